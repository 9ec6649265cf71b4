/*
 * Each public method makes its server call through RunOffGuiThread and carries the outcome back in
 * Found. On the GUI thread it then either sets the error information again through Report, fails
 * with its own message when no object came back, or opens the editor through Edit. Method names
 * are built from the kind's word; with the word "Job" they are "CreateJob" and "GetJobFromID".
 */
#include "editors/editor_host.h"

#include "automation/error_info.h"
#include "editors/editor_factory.h"
#include "editors/kind_calls.h"
#include "editors/off_gui_call.h"

namespace orvex::console {
namespace {

// The source named in the error information that this file raises itself.
constexpr std::string_view kSource = "OrvexClient";

std::string Word(ObjectKind kind) { return std::string(InfoOf(kind).word); }

// The result of a call that returns an object, with the thread's error information carried
// to the GUI thread.
struct Found {
  HRESULT hr = S_OK;
  std::optional<ErrorInfo> error;
  std::shared_ptr<client::RemoteObject> object;
};

Found Invoked(client::InvokeResult result) {
  if (Failed(result.hr)) return {result.hr, TakeErrorInfo(), nullptr};
  // On success the object may still be null; each caller checks for it and turns null into its own
  // error.
  return {S_OK, std::nullopt, result.object()};
}

HRESULT Report(const Found& found) {
  if (found.error) SetErrorInfo(*found.error);
  return found.hr;
}

}  // namespace

HrOr<std::shared_ptr<client::RemoteObject>> EditorHost::CreateWithEditor(ObjectKind kind,
                                                                         QWidget* parent) const {
  const std::string method = "Create" + Word(kind);
  Found created = RunOffGuiThread([&, mgr = svc_mgr_] {
    return Invoked(mgr->object()->Invoke(method, MemberKind::kMethod, {Variant::FromI4(0)}));
  });
  if (Failed(created.hr)) return HrError{Report(created)};
  if (!created.object) {
    return HrError{Fail(E_UNEXPECTED, method + " returned no object", std::string(kSource), "")};
  }
  // If the editor fails to load, only the code is returned and not the created object.
  if (const HRESULT hr = Edit(kind, created.object, true, parent); Failed(hr)) return HrError{hr};
  return created.object;
}

HRESULT EditorHost::EditByName(ObjectKind kind, const std::string& name, QWidget* parent) const {
  Found lookup = RunOffGuiThread([&, mgr = svc_mgr_]() -> Found {
    HrOr<std::shared_ptr<client::RemoteObject>> object = GetObjectFromName(*mgr, kind, name);
    if (!object.ok()) return {object.hr(), TakeErrorInfo(), nullptr};
    return {S_OK, std::nullopt, *object};
  });
  if (Failed(lookup.hr)) return Report(lookup);
  if (!lookup.object) {
    return Fail(E_INVALIDARG, "There is no " + Word(kind) + " named '" + name + "'.",
                std::string(kSource), "");
  }
  return Edit(kind, lookup.object, false, parent);
}

HRESULT EditorHost::EditByID(ObjectKind kind, int32_t id, QWidget* parent) const {
  const std::string method = "Get" + Word(kind) + "FromID";
  Found found = RunOffGuiThread([&, mgr = svc_mgr_] {
    return Invoked(mgr->object()->Invoke(method, MemberKind::kMethod, {Variant::FromI4(id)}));
  });
  if (Failed(found.hr)) return Report(found);
  if (!found.object) {
    return Fail(E_INVALIDARG, "There is no " + Word(kind) + " with the ID " + std::to_string(id) + ".",
                std::string(kSource), "");
  }
  return Edit(kind, found.object, false, parent);
}

HRESULT EditorHost::Edit(ObjectKind kind, std::shared_ptr<client::RemoteObject> object,
                         bool is_new, QWidget* parent) const {
  std::unique_ptr<ObjectEditor> editor = MakeEditor(kind, svc_mgr_, object, is_new, parent);
  // Load runs before the dialog is shown, and its failure becomes error information built from the
  // editor's last_failure.
  if (!editor->Load()) {
    const CallFailure& failure = editor->last_failure();
    return Fail(failure.hr, failure.text, std::string(kSource), "");
  }
  // A new object that the user cancelled has no name: the editor names it last (ObjectEditor).
  editor->exec();
  // Cleared so that a successful return leaves no error information behind, whether the user
  // confirmed or cancelled; the result of exec is not looked at.
  ClearErrorInfo();
  return S_OK;
}

}  // namespace orvex::console
