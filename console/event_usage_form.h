// frmEventUsage: the jobs and job queues that use an event, in a modal window.
#pragma once

#include <QDialog>
#include <QString>
#include <utility>
#include <vector>

#include "editors/object_kind.h"

namespace orvex::console {

class EventUsageForm : public QDialog {
  Q_OBJECT

 public:
  // `users`: the name and kind of each object that uses the event `event_name`.
  EventUsageForm(const QString& event_name, const std::vector<std::pair<QString, int>>& users,
                 QWidget* parent = nullptr);
};

}  // namespace orvex::console
