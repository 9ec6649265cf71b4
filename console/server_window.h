// ServerWindow: the window of one server inside the console's main window. It shows the
// server's objects by kind (a tab per kind over the object list), the properties of the
// selected object, and the server log, replayed and then followed live, through filters.
//
// Every call to the server runs on the window's CallRunner; results come back to the GUI
// thread. When the server goes away the window says so and stays usable; selecting the server
// again in the main window reconnects.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

#include "client/connection.h"
#include "client/remote_object.h"
#include "client/svc_mgr.h"
#include "console/call_runner.h"
#include "console/log_pane.h"
#include "console/message_inbox.h"
#include "console/object_list_view.h"
#include "editors/object_kind.h"
#include "console/sys_con.h"

class QLabel;
class QSplitter;
class QStandardItem;
class QStandardItemModel;
class QTabBar;
class QTreeView;

namespace orvex::console {

// The object list's items hold their name as listed (the key) in Qt::UserRole and the key of
// their icon ("Job", "JobX") in this role.
inline constexpr int kIconKeyRole = Qt::UserRole + 2;

// How the object list shows its items.
enum class ObjectViewMode { kIcon, kSmallIcon, kList, kReport };

class ServerWindow : public QWidget {
  Q_OBJECT

 public:
  explicit ServerWindow(QString server_name, QWidget* parent = nullptr);
  ~ServerWindow() override;

  // Connects to the server off the GUI thread, then emits Initialized. On failure
  // failure() tells why and the window should be discarded.
  void FormInit();
  const QString& ServerName() const { return server_name_; }
  const CallFailure& failure() const { return failure_; }
  // False once the connection to the server is lost.
  bool connected() const;
  // True when the window was bound to its server and the connection has been lost since.
  bool connection_lost() const { return connection_ && !connection_->connected(); }

  ObjectKind SelectedKind() const;
  void SelectKind(ObjectKind kind);
  void SetViewMode(ObjectViewMode mode);
  ObjectViewMode view_mode() const { return view_mode_; }
  // Refills the object list of the selected tab from the server.
  void RefreshObjectList();
  // The name (key) of the selected item of the object list; empty when none is selected.
  QString SelectedName() const;
  // Fills the property list with the rows of the object of the selected tab named `name`.
  void ShowObjectInfo(const QString& name);
  // Opens an object-log window for the object of the selected tab named `name`.
  void OpenObjectLog(const QString& name);

  // The commands on the selected tab's kind and the selected object (the popup menu's entries).
  void CreateNew();
  void EditProperties();
  void CloneSelected();
  void StartRename();
  void DeleteSelected();
  void RunNow();             // jobs only
  void TerminateSelected();  // jobs only
  void ViewUsage();          // events only
  // Copies the object that a dropped text names (object_drag.h) from its server's window to
  // this window's server.
  void DropObject(const QString& text);
  // How the window finds the open window of another server (for drops).
  void SetWindowFinder(std::function<ServerWindow*(const QString& name)> find) {
    find_window_ = std::move(find);
  }

 signals:
  void Initialized(bool ok);
  // The object list holds what the server listed (also after a failure, then empty).
  void ObjectListRefreshed();
  void ObjectInfoShown();
  void ObjectLogOpened(QWidget* window);
  // A command of the object list has ended (done, refused or failed).
  void CommandDone();

 public:
  // The server log pane; null until the window is bound to its server.
  LogPane* log_pane() const { return log_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildLayout();
  void AddLogPane();
  void ShowObjectMenu(const QPoint& at);
  // Shows a failure's text; false (nothing shown) for a success.
  bool Shown(const CallFailure& failure);
  void AskToPublish(client::RemoteObject& object, ObjectKind kind);
  void Rename(QStandardItem* item);
  void RunOrTerminate(std::string_view method);
  void RestoreSplitters();
  void SaveSplitters();
  // Shows a failed call; a lost connection is shown once and stays shown.
  void ShowFailure(const CallFailure& failure);

  const QString server_name_;
  std::shared_ptr<client::OrvexSvcMgr> svc_mgr_;     // used on the runner only
  std::shared_ptr<client::Connection> connection_;   // to end the calls when the window closes
  std::shared_ptr<client::RemoteObject> message_mgr_;
  CallFailure failure_;
  ObjectViewMode view_mode_ = ObjectViewMode::kIcon;
  int list_generation_ = 0;  // a refresh's result is shown only if no later one was asked for
  int info_generation_ = 0;  // likewise for the property list
  bool splitters_restored_ = false;

  QTabBar* tabs_ = nullptr;
  ObjectListView* object_list_ = nullptr;
  ObjectListModel* objects_ = nullptr;
  std::function<ServerWindow*(const QString&)> find_window_;
  QTreeView* info_view_ = nullptr;
  QStandardItemModel* info_ = nullptr;
  QSplitter* splitter_v_ = nullptr;
  QSplitter* splitter_h_ = nullptr;
  QLabel* status_ = nullptr;
  QWidget* log_pane_ = nullptr;
  LogPane* log_ = nullptr;
  // The object-log windows opened from this window; they close with it.
  QList<QPointer<QWidget>> object_logs_;
  // Live messages on their way from the event thread to the log list.
  const std::shared_ptr<MessageInbox> inbox_ = std::make_shared<MessageInbox>();

  // Declared last: destroyed first, after the connection was closed, so that no call is left
  // running when the rest of the window goes.
  std::unique_ptr<CallRunner> runner_;
};

}  // namespace orvex::console
