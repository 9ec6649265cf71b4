// The commands of a server window on its objects: the object list's popup menu (create,
// properties, clone, rename, delete, run now, terminate, view usage), the rename by label edit
// and the drop of an object from another server's window.
//
// Each command's server calls run off the GUI thread (RunOffGuiThread) and in order; the
// questions between them are asked on the GUI thread. A failing call stops the command and
// shows the text the server or the client library gave; the list is refreshed only after a
// command that may have changed it and did not fail.
#include <QApplication>

#include "automation/error_info.h"
#include "automation/safearray.h"
#include "console/event_usage_form.h"
#include "console/object_drag.h"
#include "console/server_window.h"
#include "editors/editor_host.h"
#include "editors/kind_calls.h"
#include "editors/off_gui_call.h"
#include "editors/prompts.h"

namespace orvex::console {
namespace {

// Turns the kind's word into a QString with an explicit length, since a string_view need not end
// in a null.
QString Word(ObjectKind kind) {
  const std::string_view word = InfoOf(kind).word;
  return QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()));
}

// The outcome of a step of a command: a failure, or the object it produced.
struct Step {
  // Success is a succeeding hr; text is taken from the client library by TakeFailure when a call
  // fails.
  CallFailure failure;
  std::shared_ptr<client::RemoteObject> object;
  // Checks only the failure, so a successful Step may still hold a null object; callers that need
  // the object check it themselves.
  bool ok() const { return Succeeded(failure.hr); }
};

// Folds one member call into a Step: a failed hr keeps the failure and drops any object, and a
// success keeps whatever object the call returned, possibly none.
Step Invoked(client::RemoteObject& object, std::string_view member, MemberKind kind,
             std::vector<Variant> args = {}) {
  client::InvokeResult result = object.Invoke(member, kind, std::move(args));
  if (Failed(result.hr)) return {TakeFailure(result.hr), nullptr};
  return {{}, result.object()};
}

// The object of `kind` named `name`; a failure with the server's words when there is none.
Step Lookup(const client::OrvexSvcMgr& mgr, ObjectKind kind, const QString& name) {
  // Two cases end in failure: the lookup call failing keeps the client's failure, while a lookup
  // that succeeds with no object becomes E_INVALIDARG with a readable text, e.g. ending "named
  // 'Nightly' on the server." for the name Nightly.
  HrOr<std::shared_ptr<client::RemoteObject>> found =
      GetObjectFromName(mgr, kind, name.toStdString());
  if (!found.ok()) return {TakeFailure(found.hr()), nullptr};
  if (!*found) {
    return {{E_INVALIDARG, "There is no " + std::string(InfoOf(kind).word) + " named '" +
                               name.toStdString() + "' on the server."},
            nullptr};
  }
  return {{}, *found};
}

}  // namespace

// Returns true only when something was shown, so callers write "if (!Shown(f))" to go on after a
// success.
bool ServerWindow::Shown(const CallFailure& failure) {
  if (Succeeded(failure.hr)) return false;
  QString text = QString::fromStdString(failure.text);
  if (text.isEmpty()) {
    // With no text, the hr is printed as eight zero-padded hex digits; the cast to uint32_t keeps
    // a negative HRESULT unsigned, e.g. 0x80004005 rather than a minus sign.
    text = tr("The server refused the command (error 0x%1).")
               .arg(static_cast<uint32_t>(failure.hr), 8, 16, QLatin1Char('0'));
  }
  CurrentPrompts().Inform(this, text);
  return true;
}

// Declining leaves the object unpublished; a failed Publish is shown but not returned, so callers
// go on to refresh the list either way.
void ServerWindow::AskToPublish(client::RemoteObject& object, ObjectKind kind) {
  if (!CurrentPrompts().AskYesNo(
          this, QStringLiteral("Do you wish to Publish this %1?").arg(Word(kind)))) {
    return;
  }
  // The object is captured by reference, which holds because the call's result is awaited here
  // before the method returns.
  Shown(RunOffGuiThread([&] { return Invoked(object, "Publish", MemberKind::kMethod); }).failure);
}

// The editor makes the object; publishing is offered only when the object then reports a non-empty
// Name, and the list is refreshed whatever the publish outcome.
void ServerWindow::CreateNew() {
  if (!svc_mgr_) return;
  const ObjectKind kind = SelectedKind();
  HrOr<std::shared_ptr<client::RemoteObject>> created =
      EditorHost(svc_mgr_).CreateWithEditor(kind, this);
  if (!created.ok()) {
    Shown(TakeFailure(created.hr()));
    return;
  }
  std::shared_ptr<client::RemoteObject> object = *created;
  const std::optional<std::string> name = RunOffGuiThread([&]() -> std::optional<std::string> {
    client::InvokeResult got = object->Invoke("Name", MemberKind::kPropertyGet, {});
    const Bstr* text = got.result.GetBstr();
    // A failed read and a Name that is not a string both give nullopt, which skips the publish
    // question.
    if (Failed(got.hr) || text == nullptr) return std::nullopt;
    return text->str();
  });
  if (name && !name->empty()) AskToPublish(*object, kind);
  RefreshObjectList();
  emit CommandDone();
}

// The editor finds the object by name itself; the list is refreshed only after a successful edit,
// and CommandDone is emitted either way.
void ServerWindow::EditProperties() {
  const QString name = SelectedName();
  if (name.isEmpty() || !svc_mgr_) return;
  if (const HRESULT hr = EditorHost(svc_mgr_).EditByName(SelectedKind(), name.toStdString(), this);
      Failed(hr)) {
    Shown(TakeFailure(hr));
  } else {
    RefreshObjectList();
  }
  emit CommandDone();
}

void ServerWindow::CloneSelected() {
  const QString name = SelectedName();
  if (name.isEmpty() || !svc_mgr_) return;
  const ObjectKind kind = SelectedKind();
  // The manager is captured by value so the lambda holds its own reference while it runs off the
  // GUI thread; a failed lookup is passed through as the Step.
  const Step copy = RunOffGuiThread([&, mgr = svc_mgr_] {
    Step original = Lookup(*mgr, kind, name);
    return original.ok() ? Invoked(*original.object, "Clone", MemberKind::kMethod) : original;
  });
  // A Clone that succeeds without returning an object ends the command silently: nothing is named
  // or published.
  if (Shown(copy.failure) || !copy.object) {
    emit CommandDone();
    return;
  }
  // Asked until a name that is not blank is given. Cancelling drops the copy, which was never
  // published: the user can always back out.
  QString new_name;
  for (;;) {
    const std::optional<QString> answer =
        CurrentPrompts().AskText(this, QStringLiteral("Enter the new Name of the object."));
    if (!answer) {
      emit CommandDone();
      return;
    }
    new_name = answer->trimmed();
    if (!new_name.isEmpty()) break;
    CurrentPrompts().Inform(this, QStringLiteral("You must enter a name for the object!"));
  }
  // The name is set before publishing; if setting it fails, the copy stays unpublished and the
  // list is not refreshed.
  const CallFailure named = RunOffGuiThread([&] {
    return Invoked(*copy.object, "Name", MemberKind::kPropertyPut,
                   {Variant::FromBstr(Bstr(new_name.toStdString()))})
        .failure;
  });
  if (!Shown(named)) {
    AskToPublish(*copy.object, kind);
    RefreshObjectList();
  }
  emit CommandDone();
}

// Only opens the label editor of the current item; the new name is applied by Rename, which reads
// the edited item.
void ServerWindow::StartRename() {
  const QModelIndex current = object_list_->currentIndex();
  if (current.isValid()) object_list_->edit(current);
}

// The key in Qt::UserRole is the name the server knows; an empty key or unchanged text makes no
// call.
void ServerWindow::Rename(QStandardItem* item) {
  const QString old_name = item->data(Qt::UserRole).toString();
  const QString new_name = item->text();
  if (old_name.isEmpty() || new_name == old_name) return;
  const ObjectKind kind = SelectedKind();
  const CallFailure renamed = RunOffGuiThread([&, mgr = svc_mgr_] {
    Step found = Lookup(*mgr, kind, old_name);
    if (!found.ok()) return found.failure;
    return Invoked(*found.object, "Name", MemberKind::kPropertyPut,
                   {Variant::FromBstr(Bstr(new_name.toStdString()))})
        .failure;
  });
  // Both item changes below are made with the model's signals blocked, so they raise no
  // item-change signal of their own.
  const QSignalBlocker quiet(objects_);
  if (Shown(renamed)) {
    item->setText(old_name);  // the item keeps its old name and key
  } else {
    item->setData(new_name, Qt::UserRole);
  }
  emit CommandDone();
}

void ServerWindow::DeleteSelected() {
  const QString name = SelectedName();
  if (name.isEmpty() || !svc_mgr_) return;
  if (!CurrentPrompts().AskYesNo(
          this, QStringLiteral("Are you SURE you wish to delete this object? (There is NO Undo)"))) {
    return;
  }
  // The method name is built from the kind's word, e.g. a word "Job" gives "DeleteJob"; it is
  // called on the manager's own object with the name as its only argument.
  const std::string method = "Delete" + std::string(InfoOf(SelectedKind()).word);
  const CallFailure deleted = RunOffGuiThread([&, mgr = svc_mgr_] {
    return Invoked(*mgr->object(), method, MemberKind::kMethod,
                   {Variant::FromBstr(Bstr(name.toStdString()))})
        .failure;
  });
  if (!Shown(deleted)) RefreshObjectList();
  emit CommandDone();
}

// Guards allow only the job tab. After the call, the properties are shown again rather than the
// list refreshed, even when the call failed.
void ServerWindow::RunOrTerminate(std::string_view method) {
  const QString name = SelectedName();
  if (name.isEmpty() || !svc_mgr_ || SelectedKind() != ObjectKind::kJob) return;
  Shown(RunOffGuiThread([&, mgr = svc_mgr_] {
          Step job = Lookup(*mgr, ObjectKind::kJob, name);
          return job.ok() ? Invoked(*job.object, method, MemberKind::kMethod).failure : job.failure;
        }));
  ShowObjectInfo(name);  // the job's state, as the server has it now
  emit CommandDone();
}

void ServerWindow::RunNow() { RunOrTerminate("Run"); }
void ServerWindow::TerminateSelected() { RunOrTerminate("Terminate"); }

void ServerWindow::ViewUsage() {
  const QString name = SelectedName();
  if (name.isEmpty() || !svc_mgr_ || SelectedKind() != ObjectKind::kEvent) return;
  // Carries the failure and the (name, kind) pairs out of the off-GUI call.
  struct Usage {
    CallFailure failure;
    std::vector<std::pair<QString, int>> users;
  };
  const Usage usage = RunOffGuiThread([&, mgr = svc_mgr_] {
    Usage out;
    Step event = Lookup(*mgr, ObjectKind::kEvent, name);
    if (!event.ok()) return Usage{event.failure, {}};
    client::InvokeResult got = event.object->Invoke("GetUsageNames", MemberKind::kMethod, {});
    if (Failed(got.hr)) return Usage{TakeFailure(got.hr), {}};
    // Fewer than two outputs is taken as no users, not a failure, so an empty form is still shown.
    if (got.outputs.size() < 2) return out;
    const SafeArray* names = got.outputs[0].array();
    const SafeArray* kinds = got.outputs[1].array();
    // A missing array, or one whose elements are of another type, becomes an empty span; pairs are
    // made up to the shorter list, so 3 names and 2 kinds give 2 users.
    const std::span<const Bstr> name_list =
        names ? names->BstrElements().value_or(std::span<const Bstr>()) : std::span<const Bstr>();
    const std::span<const int32_t> kind_list =
        kinds ? kinds->I4Elements().value_or(std::span<const int32_t>()) : std::span<const int32_t>();
    for (size_t i = 0; i < std::min(name_list.size(), kind_list.size()); ++i) {
      out.users.emplace_back(QString::fromStdString(name_list[i].str()), kind_list[i]);
    }
    return out;
  });
  if (!Shown(usage.failure)) {
    EventUsageForm form(name, usage.users, this);
    form.exec();
  }
  emit CommandDone();
}

// A copy between two servers: the source window is found by its server name, the object is looked
// up and cloned through the source's manager with this server's name, and the copy is published.
void ServerWindow::DropObject(const QString& text) {
  const std::optional<DraggedObject> dropped = ParseDragText(text);
  if (!dropped) return;  // not an object of a server window
  if (dropped->server == server_name_) {
    CurrentPrompts().Inform(this,
                            QStringLiteral("Source and Destination Orvex Servers must be different."));
    emit CommandDone();
    return;
  }
  ServerWindow* source = find_window_ ? find_window_(dropped->server) : nullptr;
  // The source needs an open, bound window, since only its manager can reach the object being
  // copied.
  if (source == nullptr || !source->svc_mgr_) {
    CurrentPrompts().Inform(
        this, tr("The window of %1 is no longer open: open it again to copy its objects.")
                  .arg(dropped->server));
    emit CommandDone();
    return;
  }
  const CallFailure copied = RunOffGuiThread([&, mgr = source->svc_mgr_,
                                              target = server_name_.toStdString()] {
    Step original = Lookup(*mgr, dropped->kind, dropped->name);
    if (!original.ok()) return original.failure;
    Step copy = Invoked(*original.object, "CloneEx", MemberKind::kMethod,
                        {Variant::FromBstr(Bstr(target))});
    if (!copy.ok()) return copy.failure;
    // A CloneEx that succeeds with no object is turned into an E_UNEXPECTED failure so that it is
    // shown rather than silently ignored.
    if (!copy.object) return CallFailure{E_UNEXPECTED, "CloneEx returned no object."};
    return Invoked(*copy.object, "Publish", MemberKind::kMethod).failure;
  });
  // The list is refreshed only when the selected tab shows the dropped object's kind, since only
  // then can the copy appear in it.
  if (!Shown(copied) && SelectedKind() == dropped->kind) RefreshObjectList();
  emit CommandDone();
}

}  // namespace orvex::console
