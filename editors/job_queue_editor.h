// JobQueueEditor: the property editor of a job queue. Its "Queue" tab holds the flags; "Jobs",
// "Alerts" and "Events" the objects attached to the queue, each picked from the server's objects
// of its kind; "Predecessor Queues" the queues whose outcomes let this one start, with those
// outcomes.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "editors/attached_objects.h"
#include "editors/object_editor.h"

namespace orvex::console {

class AttachedList;
class FlagBoxes;

class JobQueueEditor : public ObjectEditor {
  Q_OBJECT

 public:
  static constexpr size_t kLists = 4;  // jobs, alerts, events, predecessor queues

  JobQueueEditor(std::shared_ptr<client::OrvexSvcMgr> svc_mgr,
                 std::shared_ptr<client::RemoteObject> object, bool is_new,
                 QWidget* parent = nullptr);

 protected:
  CallFailure LoadKind() override;
  CallFailure SaveKind() override;

 private:
  int32_t stored_flags_ = 0;
  std::array<std::vector<AttachedEntry>, kLists> stored_lists_;

  FlagBoxes* flags_;
  std::array<AttachedList*, kLists> lists_{};
};

}  // namespace orvex::console
