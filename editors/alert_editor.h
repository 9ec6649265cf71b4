// AlertEditor: the property editor of an alert. Its "Mail" tab holds the type, the mail's
// subject, text, recipients and sender, and the alert's flags; "Job Properties" the properties
// of the job that the mail lists; "Predecessor Jobs" the jobs whose endings activate the alert.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "editors/attached_objects.h"
#include "editors/object_editor.h"
#include "editors/property_writes.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace orvex::console {

class FlagBoxes;
class PredecessorJobList;

class AlertEditor : public ObjectEditor {
  Q_OBJECT

 public:
  AlertEditor(std::shared_ptr<client::OrvexSvcMgr> svc_mgr,
              std::shared_ptr<client::RemoteObject> object, bool is_new, QWidget* parent = nullptr);

 protected:
  CallFailure LoadKind() override;
  CallFailure SaveKind() override;

 private:
  PropertyValues Shown() const;

  int16_t loaded_type_ = 0;  // kept while the type is none the box offers
  PropertyValues stored_;
  std::vector<AttachedEntry> stored_predecessors_;

  QComboBox* type_;
  QLineEdit* subject_;
  QPlainTextEdit* text_;
  QLineEdit* recipients_;
  QLineEdit* from_;
  FlagBoxes* flags_;
  FlagBoxes* job_props_;
  PredecessorJobList* predecessors_;
};

}  // namespace orvex::console
