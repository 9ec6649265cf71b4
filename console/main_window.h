// MainWindow: the console's main window, an MDI area with one ServerWindow per server.
//
// It remembers its place in the "Display" section of the console's settings, lets the user pick
// a server (TargetMachineForm) and opens at most one window per server name (the names compare
// case-sensitively, as typed). Help opens the console's manual; About shows the version.
#pragma once

#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>

#include "console/server_window.h"

class QAction;
class QMdiArea;

namespace orvex::console {

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // Shows TargetMachineForm and connects to the server chosen there.
  void SelectServer();
  // Opens a window for `name` unless one is open (then says so). The window appears once the
  // connection is made; a failed connection shows why and opens nothing.
  void OpenServer(const QString& name);
  // The open window of that server; null when there is none.
  ServerWindow* ServerWindowOf(const QString& name) const;
  // The server window that has the focus; null when there is none.
  ServerWindow* ActiveServerWindow() const;
  QMdiArea* mdi_area() const { return mdi_; }

 signals:
  // A selection of `name` ended: a window opened (true) or not (false).
  void ServerOpened(const QString& name, bool ok);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void RestorePlace();
  void SavePlace();
  void Bound(ServerWindow* window, bool ok);
  void ShowConnectFailure(const QString& name, const CallFailure& failure);
  void SetViewMode(ObjectViewMode mode);
  // Arranges the server windows in a row along `direction` (Qt::Vertical: one above the other).
  void Tile(Qt::Orientation direction);
  void ShowHelp();
  void ShowAbout();

  QMdiArea* mdi_;
  // The windows of the servers, by name, from the start of their connection. Held as QObjects:
  // a window that is being destroyed is no ServerWindow any more, and must not be cast to one.
  QMap<QString, QPointer<QObject>> windows_;
  QMap<ObjectViewMode, QAction*> view_actions_;
};

}  // namespace orvex::console
