/*
 * Hosts one ServerWindow per server name in an MDI area, with File, View, Window and Help menus
 * and a toolbar, and keeps the window's size and position in the console settings. A connection
 * starts in SelectServer, which asks TargetMachineForm for a name, or directly in OpenServer.
 * OpenServer refuses a second live window for that name, replaces a window whose connection was
 * lost, registers the new window in windows_ and starts FormInit. The window's Initialized signal
 * leads to Bound, which either reports the failure and drops the window or shows it as a
 * subwindow; both ends, and a refused duplicate, emit ServerOpened. The View entries act on the
 * active window, and activating a window checks the entry of its mode.
 */
#include "console/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTextBrowser>
#include <QToolBar>

#include "automation/hresult.h"
#include "console/client_settings.h"
#include "console/icons.h"
#include "editors/prompts.h"
#include "console/target_machine_form.h"

namespace orvex::console {
namespace {

// Settings group shared by RestorePlace and SavePlace; both must use the same group for a saved
// place to come back.
const QString kDisplay = QStringLiteral("Display");

// A number kept as text ("Width"...); nullopt when absent, damaged or absurd.
std::optional<int> StoredNumber(const QSettings& settings, const QString& key) {
  bool ok = false;
  // Read as text and parsed as a float because SavePlace writes the numbers that way; "900" gives
  // 900, "900.7" truncates to 900, "wide" fails the parse.
  const float value = settings.value(key).toString().toFloat(&ok);
  // The range check rejects values such as "1e30", which parse but are out of range, and keeps the
  // int cast defined.
  if (!ok || value < -100000 || value > 100000) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("OrvexClient"));
  setWindowIcon(ConsoleIcon("Server"));
  // Created before BuildMenus, because the Cascade entry, the Close entry and the activation
  // connection all use mdi_.
  mdi_ = new QMdiArea(this);
  mdi_->setObjectName(QStringLiteral("ServerWindows"));
  setCentralWidget(mdi_);
  BuildMenus();
  RestorePlace();
}

MainWindow::~MainWindow() {
  // The server windows go first, while the collection they remove themselves from still exists.
  delete mdi_;
}

void MainWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu(tr("&File"));
  // The same action goes on the toolbar below, where the text-beside-icon style shows its icon
  // text "Select Server".
  QAction* select = file->addAction(ConsoleIcon("Server"), tr("&Select Target Computer..."), this,
                                    &MainWindow::SelectServer);
  select->setIconText(tr("Select Server"));
  select->setObjectName(QStringLiteral("SelectServer"));
  select->setShortcut(QKeySequence(tr("Ctrl+O")));
  // Closes only the active subwindow and does nothing when none is active; Bound gives subwindows
  // WA_DeleteOnClose, so closing one also destroys its ServerWindow.
  QAction* close = file->addAction(tr("&Close Connection"), this, [this] {
    if (QMdiSubWindow* sub = mdi_->activeSubWindow()) sub->close();
  });
  close->setObjectName(QStringLiteral("CloseConnection"));
  close->setShortcut(QKeySequence(tr("Ctrl+W")));
  file->addSeparator();
  // Exit goes through QWidget::close, so closeEvent still saves the place and closes the
  // subwindows.
  QAction* exit = file->addAction(tr("E&xit"), this, &QWidget::close);
  exit->setObjectName(QStringLiteral("Exit"));
  exit->setShortcut(QKeySequence::Quit);

  QMenu* view = menuBar()->addMenu(tr("&View"));
  // The group is exclusive by default, so checking one mode unchecks the other three.
  auto* modes = new QActionGroup(this);
  const std::pair<ObjectViewMode, QString> entries[] = {
      {ObjectViewMode::kIcon, tr("&Icon")},
      {ObjectViewMode::kSmallIcon, tr("&Small Icon")},
      {ObjectViewMode::kList, tr("&List")},
      {ObjectViewMode::kReport, tr("&Report")},
  };
  for (const auto& [mode, text] : entries) {
    // The init-capture copies the structured binding, which a C++17 lambda cannot capture
    // directly; each action forwards only to the active window.
    QAction* action = view->addAction(text, this, [this, mode = mode] { SetViewMode(mode); });
    action->setCheckable(true);
    modes->addAction(action);
    view_actions_.insert(mode, action);
  }
  // Icon is the starting check, and Bound reads this check when it chooses the mode of a newly
  // connected window.
  view_actions_[ObjectViewMode::kIcon]->setChecked(true);

  QMenu* window = menuBar()->addMenu(tr("&Window"));
  window->addAction(tr("&Cascade"), mdi_, &QMdiArea::cascadeSubWindows);
  // "Horizontally" means horizontal strips stacked one above the other, which Tile lays out for
  // Qt::Vertical; the next entry is the reverse.
  window->addAction(tr("Tile &Horizontally"), this, [this] { Tile(Qt::Vertical); });
  window->addAction(tr("Tile &Vertically"), this, [this] { Tile(Qt::Horizontal); });

  QMenu* help = menuBar()->addMenu(tr("&Help"));
  QAction* contents = help->addAction(tr("&Contents"), this, &MainWindow::ShowHelp);
  contents->setShortcut(QKeySequence::HelpContents);
  help->addAction(tr("&About OrvexClient"), this, &MainWindow::ShowAbout);

  QToolBar* bar = addToolBar(tr("Servers"));
  bar->setObjectName(QStringLiteral("Toolbar"));
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bar->addAction(select);

  // The view menu shows the mode of the window in front.
  connect(mdi_, &QMdiArea::subWindowActivated, this, [this] {
    // No active window, or a subwindow that is not a ServerWindow, leaves the check unchanged.
    if (ServerWindow* active = ActiveServerWindow()) {
      view_actions_[active->view_mode()]->setChecked(true);
    }
  });
}

void MainWindow::RestorePlace() {
  // The settings object is owned here and released when the method returns.
  std::unique_ptr<QSettings> settings = ConsoleSettings();
  settings->beginGroup(kDisplay);
  const auto width = StoredNumber(*settings, QStringLiteral("Width"));
  const auto height = StoredNumber(*settings, QStringLiteral("Height"));
  const auto top = StoredNumber(*settings, QStringLiteral("Top"));
  const auto left = StoredNumber(*settings, QStringLiteral("Left"));
  settings->endGroup();
  // Width and height fall back independently: a stored Width of 150 is below the minimum of 200
  // and gives 1000, while a valid Height of 640 is kept.
  resize(width && *width >= 200 ? *width : 1000, height && *height >= 150 ? *height : 700);
  // The window moves only when both Top and Left are valid; otherwise the window system places it.
  if (top && left) move(*left, *top);
}

void MainWindow::SavePlace() {
  std::unique_ptr<QSettings> settings = ConsoleSettings();
  settings->beginGroup(kDisplay);
  // Written as the text of a float so that StoredNumber reads it back; a width of 900 is stored as
  // "900".
  settings->setValue(QStringLiteral("Width"), QString::number(static_cast<float>(width())));
  settings->setValue(QStringLiteral("Height"), QString::number(static_cast<float>(height())));
  settings->setValue(QStringLiteral("Top"), QString::number(static_cast<float>(y())));
  settings->setValue(QStringLiteral("Left"), QString::number(static_cast<float>(x())));
  settings->endGroup();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The place is saved first, while the window still has the geometry the user left it with.
  SavePlace();
  // Each subwindow closes; the event is accepted whatever the subwindows do.
  mdi_->closeAllSubWindows();
  event->accept();
}

void MainWindow::SelectServer() {
  std::unique_ptr<QSettings> settings = ConsoleSettings();
  // GetSelectedServer runs the form and returns the chosen name, which is empty when the form is
  // cancelled.
  TargetMachineForm form(*settings, this);
  const QString name = form.GetSelectedServer();
  // Nothing chosen means no connection attempt and no ServerOpened signal.
  if (name.isEmpty()) return;
  OpenServer(name);
}

void MainWindow::OpenServer(const QString& name) {
  // QMap keys compare exactly, so "LOCALHOST" does not find the window of "localhost" and gets its
  // own window.
  if (ServerWindow* open = ServerWindowOf(name)) {
    // A live duplicate is refused; the existing window stays, and the attempt ends as failed.
    if (!open->connection_lost()) {
      CurrentPrompts().Inform(this, QStringLiteral("Connection to ") + name +
                                        QStringLiteral(" already open.") +
                                        QStringLiteral("  You may have only one connection to a "
                                                       "machine at a time."));
      emit ServerOpened(name, false);
      return;
    }
    // The server of that window went away: selecting it again opens a new connection.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(open->parentWidget())) sub->close();
    // Removed now so that the new window can take the name; the old window's destroyed handler
    // then finds the new entry and leaves it alone.
    windows_.remove(name);
  }
  // The wait cursor stays until Bound restores it, one restore for each override set here.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  auto* window = new ServerWindow(name);
  // Gives the window a way to look up other open server windows through this map.
  window->SetWindowFinder([this](const QString& other) { return ServerWindowOf(other); });
  // Registered before the connection completes, so another OpenServer of the same name during the
  // attempt finds this window.
  windows_.insert(name, window);
  // Connected before FormInit so that a result emitted during FormInit is not missed.
  connect(window, &ServerWindow::Initialized, this, [this, window](bool ok) { Bound(window, ok); });
  window->FormInit();
}

void MainWindow::Bound(ServerWindow* window, bool ok) {
  QApplication::restoreOverrideCursor();
  const QString name = window->ServerName();
  if (!ok) {
    // The failed window was never added to the MDI area; only its map entry and the object itself
    // have to go.
    windows_.remove(name);
    ShowConnectFailure(name, window->failure());
    // Deferred deletion, because Bound runs from the window's own Initialized signal and the
    // sender must outlive the emission.
    window->deleteLater();
    emit ServerOpened(name, false);
    return;
  }
  // The MDI area wraps the window in a new subwindow, which becomes its parent.
  QMdiSubWindow* sub = mdi_->addSubWindow(window);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  connect(window, &QObject::destroyed, this, [this, name](QObject* gone) {
    const QPointer<QObject> held = windows_.value(name);
    // Removes the entry only when it is this window or already gone. After a reconnect, the entry
    // holds the replacement window, which differs from `gone`, so the old window's destruction
    // keeps it.
    if (held.isNull() || held.data() == gone) windows_.remove(name);
  });
  // Every new subwindow starts at 900 by 600.
  sub->resize(900, 600);
  // The checked action shows the mode of the window in front, so a new window takes Icon only when
  // Icon is checked and otherwise keeps its own mode.
  window->SetViewMode(view_actions_[ObjectViewMode::kIcon]->isChecked() ? ObjectViewMode::kIcon
                                                                        : window->view_mode());
  sub->show();
  emit ServerOpened(name, true);
}

void MainWindow::ShowConnectFailure(const QString& name, const CallFailure& failure) {
  (void)name;
  const QString text = QString::fromStdString(failure.text);
  // Both codes produce the "denied" text; the test shows that an unreachable socket leads to this
  // message.
  if (failure.hr == E_ACCESSDENIED || failure.hr == RPC_S_SERVER_UNAVAILABLE) {
    CurrentPrompts().Inform(
        this, QStringLiteral("Access to the remote Orvex Server has been denied.\n") + text);
    return;
  }
  // Any other code shows the transport text and the code as a signed decimal number.
  CurrentPrompts().Inform(this, QStringLiteral("Form_Init : ") + text +
                                    QStringLiteral(" Error code is:") + QString::number(failure.hr));
}

ServerWindow* MainWindow::ServerWindowOf(const QString& name) const {
  // Null when the name has no entry, when the QPointer has been cleared, or when the object is not
  // a ServerWindow.
  return qobject_cast<ServerWindow*>(windows_.value(name).data());
}

ServerWindow* MainWindow::ActiveServerWindow() const {
  QMdiSubWindow* sub = mdi_->activeSubWindow();
  // The widget inside a subwindow is the ServerWindow that Bound added.
  return sub != nullptr ? qobject_cast<ServerWindow*>(sub->widget()) : nullptr;
}

void MainWindow::Tile(Qt::Orientation direction) {
  // Windows are placed in the order of the list; with none open there is nothing to do.
  const QList<QMdiSubWindow*> subs = mdi_->subWindowList();
  if (subs.isEmpty()) return;
  const int count = static_cast<int>(subs.size());
  const QSize area = mdi_->viewport()->size();
  for (int i = 0; i < count; ++i) {
    // Restores maximized or minimized windows first so that setGeometry takes effect.
    subs[i]->showNormal();
    if (direction == Qt::Vertical) {  // one above the other
      // Integer division can leave a remainder: with a 700-pixel area and 3 windows, each window
      // gets 233 pixels and 1 row at the bottom stays empty.
      const int height = area.height() / count;
      subs[i]->setGeometry(0, i * height, area.width(), height);
    } else {  // side by side
      const int width = area.width() / count;
      subs[i]->setGeometry(i * width, 0, width, area.height());
    }
  }
}

void MainWindow::SetViewMode(ObjectViewMode mode) {
  // With no active window nothing changes, although the group has already checked the entry.
  if (ServerWindow* active = ActiveServerWindow()) active->SetViewMode(mode);
}

void MainWindow::ShowHelp() {
  // A parentless top-level window that is deleted on close; each use of Contents opens a new one.
  auto* browser = new QTextBrowser;
  browser->setObjectName(QStringLiteral("HelpContents"));
  browser->setAttribute(Qt::WA_DeleteOnClose);
  browser->setWindowTitle(tr("OrvexClient Help"));
  browser->setOpenExternalLinks(true);
  EnsureConsoleResources();
  QFile manual(QStringLiteral(":/help/console.md"));
  // If the resource cannot be opened, the browser still appears, empty.
  if (manual.open(QIODevice::ReadOnly)) browser->setMarkdown(QString::fromUtf8(manual.readAll()));
  browser->resize(800, 700);
  browser->show();
}

void MainWindow::ShowAbout() {
  // ORVEX_VERSION is a macro that the build supplies as a string.
  QMessageBox::about(this, tr("About OrvexClient"),
                     tr("OrvexClient %1\nThe administration console of the Orvex job scheduler.")
                         .arg(QStringLiteral(ORVEX_VERSION)));
}

}  // namespace orvex::console
