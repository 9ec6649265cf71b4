/*
 * Fills the three boxes in a chain. AskObjects lists the resource's objects, AskItems lists the
 * chosen object's counters and instances, and AskExplain fetches the picked counter's explain
 * text. Each question runs through Ask on its own thread and its answer is applied on the GUI
 * thread. items_asked_ and explain_asked_ count questions so that a stale answer is dropped. A
 * change in a box asks the next stage again, and ExplainShown is emitted each time the label is
 * settled.
 */
#include "editors/counter_picker.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "editors/call_failure.h"
#include "editors/variant_lists.h"
#include "orvex_proxies.h"

namespace orvex::console {
namespace {

// Each answer carries its failure beside the data; an hr of S_OK marks success, and only then is
// the data filled.
struct Names {
  CallFailure failure;
  std::vector<std::string> names;
};

struct Items {
  CallFailure failure;
  std::vector<std::string> counters;
  std::vector<std::string> instances;
};

struct Explain {
  CallFailure failure;
  std::string text;
};

// Fills `box` with `names` and chooses `wanted` when it is among them, else the first.
void Fill(QComboBox& box, const std::vector<std::string>& names, const QString& wanted) {
  // Blocks currentTextChanged while the box is rebuilt, so clearing and adding items do not start
  // a question per item; callers ask for the next stage themselves.
  const QSignalBlocker quiet(&box);
  box.clear();
  for (const std::string& name : names) box.addItem(QString::fromStdString(name));
  const int index = box.findText(wanted);
  // On an empty list index 0 does not exist, so the box is left without a current item and is
  // disabled below.
  box.setCurrentIndex(index >= 0 ? index : 0);
  box.setEnabled(!names.empty());
}

}  // namespace

CounterPicker::CounterPicker(std::shared_ptr<client::RemoteObject> resource, CounterPath initial,
                             QWidget* parent)
    : QDialog(parent), resource_(std::move(resource)), initial_(std::move(initial)) {
  setObjectName(QStringLiteral("CounterPicker"));
  setWindowTitle(tr("Choose a Performance Counter"));
  objects_ = new QComboBox(this);
  objects_->setObjectName(QStringLiteral("PickObject"));
  counters_ = new QComboBox(this);
  counters_->setObjectName(QStringLiteral("PickCounter"));
  instances_ = new QComboBox(this);
  instances_->setObjectName(QStringLiteral("PickInstance"));
  explain_ = new QLabel(this);
  explain_->setObjectName(QStringLiteral("CounterExplain"));
  explain_->setWordWrap(true);
  explain_->setMinimumHeight(60);
  explain_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  for (QComboBox* box : {objects_, counters_, instances_}) box->setEnabled(false);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("PickerOkButton"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("PickerCancelButton"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* form = new QFormLayout(this);
  form->addRow(tr("&Object:"), objects_);
  form->addRow(tr("&Counter:"), counters_);
  form->addRow(tr("&Instance:"), instances_);
  form->addRow(explain_);
  form->addRow(buttons);

  connect(objects_, &QComboBox::currentTextChanged, this, [this] { AskItems(); });
  connect(counters_, &QComboBox::currentTextChanged, this, [this] { AskExplain(); });
  connect(instances_, &QComboBox::currentTextChanged, this, [this] { AskExplain(); });
  // Only the objects are asked for here; their answer asks for the items, which in turn ask for
  // the explain text.
  AskObjects();
}

CounterPicker::~CounterPicker() {
  // Joins every worker thread, so closing waits for calls still running on the server.
  for (std::thread& call : calls_) call.join();
}

CounterPath CounterPicker::Picked() const {
  // An object without instances leaves instances_ disabled, and the instance is then returned
  // empty.
  return {objects_->currentText(), counters_->currentText(),
          instances_->isEnabled() ? instances_->currentText() : QString()};
}

void CounterPicker::AskObjects() {
  explain_->setText(tr("Asking the server for its performance objects..."));
  Ask(
      [resource = resource_] {
        Names listed;
        Variant names;
        int32_t count = 0;
        const HRESULT hr = client::OrvexResourceProxy(resource).GetObjectList(&names, &count);
        if (Failed(hr)) {
          listed.failure = TakeFailure(hr);
        } else {
          listed.names = TextsOf(&names);
        }
        return listed;
      },
      [this](Names listed) {
        if (Failed(listed.failure.hr)) {
          explain_->setText(QString::fromStdString(listed.failure.text));
          emit ExplainShown();
          return;
        }
        Fill(*objects_, listed.names, initial_.object);
        // Called directly because Fill blocked the signal that would otherwise have asked.
        AskItems();
      });
}

void CounterPicker::AskItems() {
  // Example: the user picks object A, then B before A's lists arrive; items_asked_ is then 2, A's
  // answer carries 1, and it is dropped.
  const int asked = ++items_asked_;
  const QString object = objects_->currentText();
  Ask(
      [resource = resource_, object = object.toStdString()] {
        Items items;
        Variant counters;
        Variant instances;
        int32_t counter_count = 0;
        int32_t instance_count = 0;
        const HRESULT hr = client::OrvexResourceProxy(resource).GetObjectItemLists(
            Bstr(object), &counters, &instances, &counter_count, &instance_count);
        if (Failed(hr)) {
          items.failure = TakeFailure(hr);
        } else {
          items.counters = TextsOf(&counters);
          items.instances = TextsOf(&instances);
        }
        return items;
      },
      [this, asked, object](Items items) {
        if (asked != items_asked_) return;
        if (Failed(items.failure.hr)) {
          explain_->setText(QString::fromStdString(items.failure.text));
          emit ExplainShown();
          return;
        }
        // What the resource had is chosen again while its object is shown.
        const bool initial_object = object == initial_.object;
        // For any other object the wanted text is empty, so Fill falls back to the first counter
        // and instance.
        Fill(*counters_, items.counters, initial_object ? initial_.counter : QString());
        Fill(*instances_, items.instances, initial_object ? initial_.instance : QString());
        AskExplain();
      });
}

void CounterPicker::AskExplain() {
  // Counted before the empty-counter check, so even clearing the label drops a pending older
  // explain answer.
  const int asked = ++explain_asked_;
  const CounterPath path = Picked();
  // With no counter there is nothing to ask, so the label is cleared without calling the server.
  if (path.counter.isEmpty()) {
    explain_->clear();
    emit ExplainShown();
    return;
  }
  Ask(
      [resource = resource_, path] {
        Explain explain;
        Bstr text;
        const HRESULT hr = client::OrvexResourceProxy(resource).GetObjectItemExplain(
            Bstr(path.object.toStdString()), Bstr(path.counter.toStdString()),
            Bstr(path.instance.toStdString()), &text);
        if (Failed(hr)) {
          explain.failure = TakeFailure(hr);
        } else {
          explain.text = text.str();
        }
        return explain;
      },
      [this, asked](Explain explain) {
        if (asked != explain_asked_) return;
        explain_->setText(QString::fromStdString(Failed(explain.failure.hr) ? explain.failure.text
                                                                            : explain.text));
        emit ExplainShown();
      });
}

}  // namespace orvex::console
