// EditorHost: the members of the console's manager that show property editors: the creation
// methods (CreateJob and its kin) that show the new object's editor modally, and the editors of
// existing objects by ID or by name (EditJobByID, EditJobByName and their kin). They are modal
// and return when the editor closes. Failures set the thread's error information, as every
// automation call does, and return the code.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "automation/hresult.h"
#include "client/remote_object.h"
#include "client/svc_mgr.h"
#include "editors/object_kind.h"

namespace orvex::console {

class EditorHost {
 public:
  explicit EditorHost(std::shared_ptr<client::OrvexSvcMgr> svc_mgr)
      : svc_mgr_(std::move(svc_mgr)) {}

  // Creates a new object of `kind` on the server and shows its editor over `parent`. The new
  // object comes back whether the user confirmed or cancelled: a cancelled one has an empty
  // Name (nothing to publish).
  HrOr<std::shared_ptr<client::RemoteObject>> CreateWithEditor(ObjectKind kind,
                                                               QWidget* parent) const;
  // Shows the editor of the object of `kind` named `name` (E_INVALIDARG when there is none).
  HRESULT EditByName(ObjectKind kind, const std::string& name, QWidget* parent) const;
  // Shows the editor of the object of `kind` with that ID (E_INVALIDARG when there is none).
  HRESULT EditByID(ObjectKind kind, int32_t id, QWidget* parent) const;

 private:
  HRESULT Edit(ObjectKind kind, std::shared_ptr<client::RemoteObject> object, bool is_new,
               QWidget* parent) const;

  const std::shared_ptr<client::OrvexSvcMgr> svc_mgr_;
};

}  // namespace orvex::console
