// ObjectEditor: the property editor of one object, a modal dialog with a tab per group of
// properties. Each kind's editor derives from it and adds its own tabs; the base holds what
// every kind shares: "General" with the name and the comment, and "Security" with the owner and
// the trustees and their rights.
//
// Load reads the object into the tabs when the editor opens; OK writes back, through the
// object's interface, only what the user changed (a new object's name last, so that a new
// object whose editor is cancelled after a refusal stays unnamed). When the server refuses a change the editor
// shows the server's text and stays open with everything the user typed; an object that was
// deleted meanwhile is named as such. Cancel closes it and writes nothing.
//
// Server calls run off the GUI thread (RunOffGuiThread): the dialog keeps drawing while the
// server answers.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "client/remote_object.h"
#include "client/svc_mgr.h"
#include "editors/call_failure.h"
#include "editors/object_kind.h"

class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTableWidget;

namespace orvex::console {

// One trustee of an object: an account and its rights (READ 1, WRITE 2, EXECUTE 4; other bits
// are kept as they are).
struct Trustee {
  std::string account;
  int32_t rights = 0;
  bool operator==(const Trustee&) const = default;
};

class ObjectEditor : public QDialog {
  Q_OBJECT

 public:
  // `svc_mgr` finds the other objects the editor offers (events, jobs, ...); `is_new` is true
  // for an object just created and not yet published.
  ObjectEditor(ObjectKind kind, std::shared_ptr<client::OrvexSvcMgr> svc_mgr,
               std::shared_ptr<client::RemoteObject> object, bool is_new,
               QWidget* parent = nullptr);
  ~ObjectEditor() override;

  // Reads the object into the tabs. False when it cannot be read: last_failure() tells why.
  bool Load();
  // Writes what changed; true when everything was written (then the dialog is accepted). On
  // failure the server's text is shown and the dialog stays open.
  bool Save();

  ObjectKind kind() const { return kind_; }
  bool is_new() const { return is_new_; }
  const std::shared_ptr<client::RemoteObject>& object() const { return object_; }
  // The failure of the last Load or Save; hr S_OK when it succeeded.
  const CallFailure& last_failure() const { return last_failure_; }

 protected:
  // The kind's own part of Load and Save, run on the GUI thread; their server calls go through
  // RunOffGuiThread. The defaults read and write nothing.
  virtual CallFailure LoadKind();
  virtual CallFailure SaveKind();

  // The name as the user typed it. A kind whose setter writes the name with the rest (a
  // resource's SetGeneralProps) passes this one: a new object's name is not on the server yet.
  QString typed_name() const;
  // Adds a tab after "General" and before "Security".
  void AddTab(QWidget* page, const QString& title);
  const std::shared_ptr<client::OrvexSvcMgr>& svc_mgr() const { return svc_mgr_; }

 private:
  void Accept();
  void ShowFailure(const CallFailure& failure);
  std::vector<Trustee> TrusteesShown() const;

  const ObjectKind kind_;
  const std::shared_ptr<client::OrvexSvcMgr> svc_mgr_;
  const std::shared_ptr<client::RemoteObject> object_;
  const bool is_new_;
  CallFailure last_failure_;

  // What Load read, to write back only what changed.
  QString loaded_name_;
  QString loaded_comment_;
  QString loaded_owner_;
  std::vector<Trustee> loaded_trustees_;

  QTabWidget* tabs_;
  QLineEdit* name_;
  QPlainTextEdit* comment_;
  QLineEdit* owner_;
  QTableWidget* trustees_;
};

}  // namespace orvex::console
