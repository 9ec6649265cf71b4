// ObjectLogWindow: the log of one object in a window of its own, beside its server window,
// which owns it (closing the server window closes it). It is filled by a replay of the
// object's log through the object-log filters and follows the object's MessageLogged events;
// a PropertyChanged event re-reads the object's name for the caption. From a row of a job's log
// it shows the output of that run.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>

#include "client/remote_object.h"
#include "client/svc_mgr.h"
#include "console/call_runner.h"
#include "console/log_pane.h"
#include "console/message_inbox.h"
#include "editors/object_kind.h"

namespace orvex::console {

class ObjectLogWindow : public QWidget {
  Q_OBJECT

 public:
  // `runner` (the server window's) must outlive the window; `object` is the object of `kind`
  // named `name` on `server_name`.
  ObjectLogWindow(const QString& server_name, ObjectKind kind, const QString& name,
                  std::shared_ptr<client::RemoteObject> object,
                  std::shared_ptr<client::OrvexSvcMgr> svc_mgr, CallRunner& runner,
                  QWidget* parent);
  ~ObjectLogWindow() override;

  // Subscribes to the object's events and fills the list (calls on the runner).
  void Start();
  // Shows the output of the run of the log row `row` (StdoutForm, modal).
  void ViewStdout(int row);

  LogPane* log_pane() const { return log_; }
  ObjectKind kind() const { return kind_; }

 signals:
  // The caption shows the name the object has now.
  void CaptionUpdated();

 private:
  void SetCaption(const QString& name);
  void RereadName();

  const QString server_name_;
  const ObjectKind kind_;
  const std::shared_ptr<client::RemoteObject> object_;
  CallRunner& runner_;
  const std::shared_ptr<MessageInbox> inbox_ = std::make_shared<MessageInbox>();
  LogPane* log_;
};

}  // namespace orvex::console
