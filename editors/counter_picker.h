// CounterPicker: the dialog in which the user picks the performance counter of a system
// resource: the object, the counter and the instance, from the lists the resource's browsing
// members give (GetObjectList, GetObjectItemLists), with the counter's explain text
// (GetObjectItemExplain) under them.
//
// The lists are asked for on threads of their own and fill the boxes as they arrive, so the
// dialog opens at once and keeps answering the user while the server works; an answer that a
// later choice has overtaken is dropped.
#pragma once

#include <QDialog>
#include <QMetaObject>
#include <QString>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "client/remote_object.h"

class QComboBox;
class QLabel;

namespace orvex::console {

// A counter as a resource names it.
struct CounterPath {
  QString object;
  QString counter;
  QString instance;  // empty for an object without instances
};

class CounterPicker : public QDialog {
  Q_OBJECT

 public:
  // Starts with `initial` chosen where the server lists it.
  CounterPicker(std::shared_ptr<client::RemoteObject> resource, CounterPath initial,
                QWidget* parent = nullptr);
  // Waits for the calls under way.
  ~CounterPicker() override;

  CounterPath Picked() const;

 signals:
  // The explain text of the chosen counter has arrived (or why there is none).
  void ExplainShown();

 private:
  // Runs `work()` on a thread of its own, then `done(result)` on the GUI thread.
  template <typename Work, typename Done>
  void Ask(Work work, Done done) {
    calls_.emplace_back([this, work = std::move(work), done = std::move(done)]() mutable {
      auto result = std::make_shared<decltype(work())>(work());
      QMetaObject::invokeMethod(
          this, [done = std::move(done), result] { done(std::move(*result)); },
          Qt::QueuedConnection);
    });
  }

  void AskObjects();
  void AskItems();
  void AskExplain();

  const std::shared_ptr<client::RemoteObject> resource_;
  CounterPath initial_;
  // Raised by each new question of its kind: an answer to an older one is dropped.
  int items_asked_ = 0;
  int explain_asked_ = 0;
  QComboBox* objects_;
  QComboBox* counters_;
  QComboBox* instances_;
  QLabel* explain_;
  std::vector<std::thread> calls_;
};

}  // namespace orvex::console
