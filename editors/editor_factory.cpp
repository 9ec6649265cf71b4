#include "editors/editor_factory.h"

namespace orvex::console {

std::unique_ptr<ObjectEditor> MakeEditor(ObjectKind kind,
                                         std::shared_ptr<client::OrvexSvcMgr> svc_mgr,
                                         std::shared_ptr<client::RemoteObject> object, bool is_new,
                                         QWidget* parent) {
  return std::make_unique<ObjectEditor>(kind, std::move(svc_mgr), std::move(object), is_new,
                                        parent);
}

}  // namespace orvex::console
