// EventEditor: the property editor of an event. Its "Schedule" tab holds the type first and
// then only the fields that type uses: the interval of a daily event, the weeks and weekdays of
// a weekly one, the days and months of a monthly one, the file pattern of a file-presence one;
// the window (start time, active duration, pulse interval) and the dates of every type but
// Startup; and the event's flags.
#pragma once

#include <cstdint>
#include <memory>

#include "editors/object_editor.h"
#include "editors/property_writes.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLineEdit;
class QSpinBox;
class QTimeEdit;

namespace orvex::console {

class FlagBoxes;

class EventEditor : public ObjectEditor {
  Q_OBJECT

 public:
  EventEditor(std::shared_ptr<client::OrvexSvcMgr> svc_mgr,
              std::shared_ptr<client::RemoteObject> object, bool is_new, QWidget* parent = nullptr);

 protected:
  CallFailure LoadKind() override;
  CallFailure SaveKind() override;

 private:
  // Shows the groups of the type chosen and hides the others.
  void ShowTypeFields();
  // The values shown, in the order they are written: the type first, so that each later value
  // is checked against it, the dates before the flags that may ask for the end date, the
  // duration before the pulse interval that must fit in it.
  PropertyValues Shown() const;

  int16_t loaded_type_ = 0;  // kept while the type is none the box offers
  PropertyValues stored_;    // what the server holds, as Shown() gives it

  QComboBox* type_;
  QGroupBox* daily_;
  QSpinBox* days_interval_;
  QGroupBox* weekly_;
  QSpinBox* weeks_interval_;
  FlagBoxes* weekdays_;
  QGroupBox* monthly_;
  FlagBoxes* month_days_;
  FlagBoxes* months_;
  QGroupBox* window_;
  QTimeEdit* start_time_;
  QSpinBox* active_duration_;
  QSpinBox* pulse_interval_;
  QGroupBox* dates_;
  QDateEdit* begin_date_;
  QWidget* end_date_row_;
  QCheckBox* use_end_date_;
  QDateEdit* end_date_;
  QGroupBox* file_presence_;
  QLineEdit* presence_file_name_;
  QSpinBox* file_unmod_duration_;
  FlagBoxes* flags_;
};

}  // namespace orvex::console
