// ResourceEditor: the property editor of a resource. Its "Resource" tab holds the type, then
// the fields of that type only: the current and maximum quantity of a pool; the performance
// counter of a system resource (typed, or picked from the server's lists in a CounterPicker)
// with the condition under which jobs may start; and the resource's flags.
//
// The type and the counter can only be written all at once with the other general properties
// (SetGeneralProps); when neither changed, each changed value is written by itself.
#pragma once

#include <cstdint>
#include <memory>

#include "editors/object_editor.h"
#include "editors/property_writes.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QSpinBox;

namespace orvex::console {

class FlagBoxes;

class ResourceEditor : public ObjectEditor {
  Q_OBJECT

 public:
  ResourceEditor(std::shared_ptr<client::OrvexSvcMgr> svc_mgr,
                 std::shared_ptr<client::RemoteObject> object, bool is_new,
                 QWidget* parent = nullptr);

 protected:
  CallFailure LoadKind() override;
  CallFailure SaveKind() override;

 private:
  // What only SetGeneralProps writes.
  struct Counter {
    int16_t type = 0;
    std::string object;
    std::string instance;
    std::string counter;
    bool operator==(const Counter&) const = default;
  };

  // What has a property of its own.
  struct Values {
    int32_t current_qty = 0;
    int32_t max_qty = 0;
    int32_t condition = 0;
    int32_t condition_value = 0;
    int32_t flags = 0;
  };

  void ShowTypeFields();
  void PickCounter();
  Counter ShownCounter() const;
  Values ShownValues() const;
  // `values` in the order they are written: the current quantity before the maximum that is
  // checked against it.
  static PropertyValues AsProperties(const Values& values);

  int16_t loaded_type_ = 0;       // kept while the type is none the box offers
  int32_t loaded_condition_ = 0;  // the same for the condition
  Counter stored_counter_;
  PropertyValues stored_;

  QComboBox* type_;
  QGroupBox* pool_;
  QSpinBox* current_qty_;
  QSpinBox* max_qty_;
  QGroupBox* counter_group_;
  QLineEdit* object_name_;
  QLineEdit* counter_name_;
  QLineEdit* instance_name_;
  QComboBox* condition_;
  QSpinBox* condition_value_;
  FlagBoxes* flags_;
};

}  // namespace orvex::console
