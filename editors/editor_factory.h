// The editor of each kind of object.
#pragma once

#include <QWidget>
#include <memory>

#include "client/remote_object.h"
#include "client/svc_mgr.h"
#include "editors/object_editor.h"

namespace orvex::console {

// The editor of `object`, of `kind`; `is_new` for an object just created and not yet published.
std::unique_ptr<ObjectEditor> MakeEditor(ObjectKind kind,
                                         std::shared_ptr<client::OrvexSvcMgr> svc_mgr,
                                         std::shared_ptr<client::RemoteObject> object, bool is_new,
                                         QWidget* parent);

}  // namespace orvex::console
