/*
 * Chooses the editor class for an object kind. Events, resources, alerts, job queues and jobs get
 * their own ObjectEditor subclass, built through Make; any other kind gets a plain ObjectEditor
 * told its kind, so a caller always receives an editor.
 */
#include "editors/editor_factory.h"

#include "editors/alert_editor.h"
#include "editors/event_editor.h"
#include "editors/job_editor.h"
#include "editors/job_queue_editor.h"
#include "editors/resource_editor.h"

namespace orvex::console {
namespace {

// Forwards the four constructor arguments in one place, so each case in MakeEditor differs only in
// the class it names.
template <typename Editor>
std::unique_ptr<ObjectEditor> Make(std::shared_ptr<client::OrvexSvcMgr> svc_mgr,
                                   std::shared_ptr<client::RemoteObject> object, bool is_new,
                                   QWidget* parent) {
  return std::make_unique<Editor>(std::move(svc_mgr), std::move(object), is_new, parent);
}

}  // namespace

std::unique_ptr<ObjectEditor> MakeEditor(ObjectKind kind,
                                         std::shared_ptr<client::OrvexSvcMgr> svc_mgr,
                                         std::shared_ptr<client::RemoteObject> object, bool is_new,
                                         QWidget* parent) {
  switch (kind) {
    case ObjectKind::kEvent: return Make<EventEditor>(svc_mgr, object, is_new, parent);
    case ObjectKind::kResource: return Make<ResourceEditor>(svc_mgr, object, is_new, parent);
    case ObjectKind::kAlert: return Make<AlertEditor>(svc_mgr, object, is_new, parent);
    case ObjectKind::kJobQueue: return Make<JobQueueEditor>(svc_mgr, object, is_new, parent);
    case ObjectKind::kJob: return Make<JobEditor>(svc_mgr, object, is_new, parent);
    default: break;
  }
  // The base class takes the kind as an argument because no subclass supplies it here.
  return std::make_unique<ObjectEditor>(kind, std::move(svc_mgr), std::move(object), is_new,
                                        parent);
}

}  // namespace orvex::console
