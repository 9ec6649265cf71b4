// The main window against real daemons: choosing a server, the one-window-per-server rule, the
// texts of failed connections, and the object list of each kind.
#include "console/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QTextBrowser>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTimer>
#include <filesystem>

#include "console/client_settings.h"
#include "console/target_machine_form.h"
#include "editors/testing/console_fixture.h"
#include "editors/testing/scripted_prompts.h"

namespace orvex::console {
namespace {

using namespace std::chrono_literals;

using testing::ConsoleTest;
using testing::PumpUntil;
using testing::ScriptedPrompts;

// The names and icon keys of an object list, in order.
std::vector<std::pair<QString, QString>> Listed(ServerWindow& window) {
  // Assumes the list view's model is a QStandardItemModel; the icon key comes from kIconKeyRole,
  // for example "Job" or "JobX".
  auto* model = qobject_cast<QStandardItemModel*>(
      window.findChild<QListView*>(QStringLiteral("ObjListView"))->model());
  std::vector<std::pair<QString, QString>> listed;
  for (int row = 0; row < model->rowCount(); ++row) {
    const QStandardItem* item = model->item(row);
    listed.emplace_back(item->text(), item->data(kIconKeyRole).toString());
  }
  return listed;
}

class MainWindowTest : public ConsoleTest {
 protected:
  // Opens the window of `name` and waits until the attempt ended; the window or null.
  ServerWindow* Open(MainWindow& main, const QString& name) {
    // The spy exists before OpenServer because a refused duplicate emits ServerOpened before
    // OpenServer returns.
    QSignalSpy ended(&main, &MainWindow::ServerOpened);
    main.OpenServer(name);
    EXPECT_TRUE(PumpUntil([&] { return ended.count() > 0; })) << name.toStdString();
    // The second signal argument is the ok flag; a refused or failed attempt returns null.
    if (ended.isEmpty() || !ended.first().at(1).toBool()) return nullptr;
    return main.ServerWindowOf(name);
  }

  // Selects the tab of `kind` and waits for its list.
  void ShowKind(ServerWindow& window, ObjectKind kind) {
    QSignalSpy refreshed(&window, &ServerWindow::ObjectListRefreshed);
    window.SelectKind(kind);
    // If the kind was already selected and no refresh was reported, a refresh is requested so that
    // the wait below can end.
    if (window.SelectedKind() == kind && refreshed.isEmpty()) window.RefreshObjectList();
    ASSERT_TRUE(PumpUntil([&] { return refreshed.count() > 0; }));
  }

  // Records, in order, the texts that the window shows through its prompts.
  ScriptedPrompts prompts_;
};

TEST_F(MainWindowTest, SelectionStoresNewServersUpperCaseAndListsThemNextTime) {
  {
    std::unique_ptr<QSettings> settings = ConsoleSettings();
    TargetMachineForm form(*settings);
    // Runs once GetSelectedServer has started the form's event loop.
    QTimer::singleShot(0, &form, [&] {
      auto* confirm = form.findChild<QPushButton*>(QStringLiteral("SetMachineName"));
      EXPECT_FALSE(confirm->isEnabled());  // nothing typed yet
      form.findChild<QLineEdit*>(QStringLiteral("MachineName"))->setText(QStringLiteral("  "));
      confirm->click();  // blanks only: the form stays
      form.findChild<QLineEdit*>(QStringLiteral("MachineName"))->setText(QStringLiteral(" far "));
      confirm->click();
    });
    EXPECT_EQ(form.GetSelectedServer(), QStringLiteral("far"));
    ASSERT_EQ(prompts_.shown, std::vector<QString>{QStringLiteral("You have not selected a Target Machine!")});
  }
  std::unique_ptr<QSettings> settings = ConsoleSettings();
  // The stored value is the date of the selection in ISO form.
  EXPECT_EQ(settings->value(QStringLiteral("Servers/FAR")).toString(),
            QDate::currentDate().toString(Qt::ISODate));

  TargetMachineForm again(*settings);
  auto* list = again.findChild<QListWidget*>(QStringLiteral("PrevConnList"));
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("FAR"));
  QTimer::singleShot(0, &again, [&] {
    list->setCurrentRow(0);
    // Deleting the entry removes it from both the list and the settings before the form is
    // cancelled.
    again.findChild<QPushButton*>(QStringLiteral("btnDeleteEntry"))->click();
    again.reject();
  });
  EXPECT_EQ(again.GetSelectedServer(), QString());
  EXPECT_EQ(list->count(), 0);
  EXPECT_FALSE(settings->contains(QStringLiteral("Servers/FAR")));
}

TEST_F(MainWindowTest, OneWindowPerServerNameAndFailedConnectionsOpenNothing) {
  StartServer();
  MainWindow main;
  ServerWindow* local = Open(main, QStringLiteral("localhost"));
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(main.mdi_area()->subWindowList().size(), 1);

  EXPECT_EQ(Open(main, QStringLiteral("localhost")), nullptr);  // refused: the open one stays
  EXPECT_EQ(main.ServerWindowOf(QStringLiteral("localhost")), local);
  // Names compare exactly, so a differently cased name opens a second window.
  EXPECT_NE(Open(main, QStringLiteral("LOCALHOST")), nullptr) << "names compare case-sensitively";
  EXPECT_EQ(main.mdi_area()->subWindowList().size(), 2);

  // Points the socket at a file that does not exist, so the connections below fail.
  orvex::testing::ScopedEnv nowhere("ORVEX_SOCKET", dir_.File("nowhere.sock"));
  EXPECT_EQ(Open(main, QStringLiteral(".")), nullptr);
  EXPECT_EQ(Open(main, QStringLiteral("bad name!")), nullptr);
  EXPECT_EQ(main.mdi_area()->subWindowList().size(), 2);

  // Three prompts: the refused duplicate, then the texts of the two failed connections.
  ASSERT_EQ(prompts_.shown.size(), 3u);
  EXPECT_EQ(prompts_.shown[0], QStringLiteral("Connection to localhost already open.  You may have "
                                               "only one connection to a machine at a time."));
  EXPECT_TRUE(prompts_.shown[1].startsWith(
      QStringLiteral("Access to the remote Orvex Server has been denied.\n")))
      << prompts_.shown[1].toStdString();
  // The prefix must be followed by the text the transport reported.
  EXPECT_GT(prompts_.shown[1].size(), 52) << "followed by what the transport reported";
  EXPECT_TRUE(prompts_.shown[2].startsWith(QStringLiteral("Form_Init : ")));
  EXPECT_TRUE(prompts_.shown[2].endsWith(QStringLiteral(" Error code is:-2147024809")))
      << prompts_.shown[2].toStdString();
}

TEST_F(MainWindowTest, ObjectListsShowEveryObjectWithItsEnabledOrDisabledIcon) {
  StartServer();
  std::string script = "$m = new OrvexSvc.OrvexSvcMgrInternal\n";
  for (int i = 1; i <= 25; ++i) {
    // Only job107 (i == 7) is published with flag "0", which should give the disabled "JobX" icon.
    script += testing::PublishJobLines("job" + std::to_string(100 + i), i == 7 ? "0" : "1");
  }
  // A non-ASCII name, checked below to come through the UTF-8 round trip unchanged.
  script += testing::PublishEventLines("every \xc3\xa9t\xc3\xa9", "1");
  Ctl(script);

  MainWindow main;
  ServerWindow* window = Open(main, QStringLiteral("localhost"));
  ASSERT_NE(window, nullptr);
  ShowKind(*window, ObjectKind::kJob);
  const auto jobs = Listed(*window);
  ASSERT_EQ(jobs.size(), 25u);
  for (int i = 1; i <= 25; ++i) {
    const auto& [name, icon] = jobs[static_cast<size_t>(i - 1)];
    EXPECT_EQ(name, QStringLiteral("job%1").arg(100 + i));
    EXPECT_EQ(icon, i == 7 ? QStringLiteral("JobX") : QStringLiteral("Job")) << i;
  }

  ShowKind(*window, ObjectKind::kEvent);
  const auto events = Listed(*window);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, QString::fromUtf8("every \xc3\xa9t\xc3\xa9"));
  ShowKind(*window, ObjectKind::kAlert);
  EXPECT_TRUE(Listed(*window).empty());

  // Enabling the disabled job shows its enabled icon after a refresh.
  Ctl("$m = new OrvexSvc.OrvexSvcMgrInternal\n$j = $m.GetJobFromName str:job107\n$j.Flags = 1\n");
  ShowKind(*window, ObjectKind::kJob);
  // Index 6 is job107, the seventh job of the sorted list.
  EXPECT_EQ(Listed(*window)[6], std::make_pair(QStringLiteral("job107"), QStringLiteral("Job")));
}

TEST_F(MainWindowTest, SplitterPositionsAreKeptPerServer) {
  StartServer();
  int moved_to = 0;
  {
    MainWindow main;
    main.show();
    ServerWindow* window = Open(main, QStringLiteral("localhost"));
    ASSERT_NE(window, nullptr);
    auto* splitter = window->findChild<QSplitter*>(QStringLiteral("imgSplitterV"));
    splitter->setSizes({300, 400});
    // Emitted by hand because setSizes does not emit splitterMoved, which is what the window
    // reacts to.
    emit splitter->splitterMoved(300, 1);
    moved_to = splitter->sizes().value(0);
  }
  std::unique_ptr<QSettings> settings = ServerSettings(QStringLiteral("localhost"));
  EXPECT_EQ(settings->value(QStringLiteral("Display/SplitterV")).toString(), QString::number(moved_to));
  // Positions are kept per exact server name, so the upper-case name has none.
  EXPECT_FALSE(ServerSettings(QStringLiteral("LOCALHOST"))->contains(QStringLiteral("Display/SplitterV")));

  MainWindow main;
  main.show();
  ServerWindow* window = Open(main, QStringLiteral("localhost"));
  ASSERT_NE(window, nullptr);
  // A new window for the same server restores the saved position.
  EXPECT_EQ(window->findChild<QSplitter*>(QStringLiteral("imgSplitterV"))->sizes().value(0), moved_to);
}

TEST_F(MainWindowTest, AServerThatGoesAwayLeavesAUsableWindowAndSelectingItAgainReconnects) {
  StartServer();
  MainWindow main;
  ServerWindow* window = Open(main, QStringLiteral("localhost"));
  ASSERT_NE(window, nullptr);
  // Stops the daemon so that the next request over the existing connection fails.
  ASSERT_TRUE(daemon_->Signal(SIGTERM).ok());
  ASSERT_EQ(daemon_->WaitExit(15s), std::optional<int>(0));
  daemon_.reset();

  // The refresh fails, which marks the window as lost and shows its status label.
  ShowKind(*window, ObjectKind::kEvent);  // the list is asked for again and cannot be had
  EXPECT_TRUE(window->connection_lost());
  auto* status = window->findChild<QLabel*>(QStringLiteral("ConnectionStatus"));
  EXPECT_FALSE(status->isHidden());
  EXPECT_TRUE(status->text().startsWith(QStringLiteral("The connection to localhost was lost")))
      << status->text().toStdString();
  ShowKind(*window, ObjectKind::kJob);  // still usable: tabs switch, nothing hangs

  // The new daemon is ready once its own start is in the event log.
  std::filesystem::rename(dir_.File("events.log"), dir_.File("events-before.log"));
  StartDaemon();
  Ctl("$m = new OrvexSvc.OrvexSvcMgrInternal\n" + testing::PublishJobLines("after", "1"));
  // Selecting a lost server again opens a new window without the "already open" prompt.
  ServerWindow* again = Open(main, QStringLiteral("localhost"));
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(prompts_.shown.empty()) << "a lost window does not count as open";
  // Waits, because the replaced subwindow may not disappear at once.
  EXPECT_TRUE(PumpUntil([&] { return main.mdi_area()->subWindowList().size() == 1; }));
  ShowKind(*again, ObjectKind::kJob);
  EXPECT_EQ(Listed(*again).size(), 1u);
}

TEST_F(MainWindowTest, DamagedPlaceSettingsGiveTheDefaultPlaceAndClosingWritesThePlace) {
  {
    std::unique_ptr<QSettings> settings = ConsoleSettings();
    settings->setValue(QStringLiteral("Display/Width"), QStringLiteral("wide"));
    // "wide" fails the parse, "1e30" parses but is out of range, and "-" fails, so the default
    // size applies and the window is not moved.
    settings->setValue(QStringLiteral("Display/Height"), QStringLiteral("1e30"));
    settings->setValue(QStringLiteral("Display/Top"), QStringLiteral("-"));
  }
  {
    MainWindow main;
    EXPECT_EQ(main.size(), QSize(1000, 700));
    main.resize(900, 640);
    // Closing goes through closeEvent, which writes the new place.
    main.close();
  }
  std::unique_ptr<QSettings> settings = ConsoleSettings();
  EXPECT_EQ(settings->value(QStringLiteral("Display/Width")).toString(), QStringLiteral("900"));
  EXPECT_EQ(settings->value(QStringLiteral("Display/Height")).toString(), QStringLiteral("640"));
  MainWindow again;
  EXPECT_EQ(again.size(), QSize(900, 640));
}

TEST_F(MainWindowTest, ViewMenuSetsTheModeOfTheWindowInFrontAndHelpShowsTheManual) {
  StartServer();
  MainWindow main;
  main.show();
  ServerWindow* window = Open(main, QStringLiteral("localhost"));
  ASSERT_NE(window, nullptr);
  // Activation is needed because the View entries act only on the active window.
  main.mdi_area()->setActiveSubWindow(main.mdi_area()->subWindowList().first());
  auto* list = window->findChild<QListView*>(QStringLiteral("ObjListView"));
  const struct {
    const char* entry;
    ObjectViewMode mode;
    QListView::ViewMode list_mode;
    QListView::Flow flow;
  } cases[] = {
      {"&Report", ObjectViewMode::kReport, QListView::ListMode, QListView::TopToBottom},
      {"&Small Icon", ObjectViewMode::kSmallIcon, QListView::ListMode, QListView::LeftToRight},
      {"&List", ObjectViewMode::kList, QListView::ListMode, QListView::TopToBottom},
      {"&Icon", ObjectViewMode::kIcon, QListView::IconMode, QListView::LeftToRight},
  };
  for (const auto& c : cases) {
    QAction* entry = nullptr;
    for (QAction* action : main.findChildren<QAction*>()) {
      if (action->text() == QString::fromUtf8(c.entry)) entry = action;
    }
    ASSERT_NE(entry, nullptr) << c.entry;
    // Triggering checks the entry through the exclusive group and sets the mode of the active
    // window.
    entry->trigger();
    EXPECT_TRUE(entry->isChecked()) << c.entry;
    EXPECT_EQ(window->view_mode(), c.mode) << c.entry;
    EXPECT_EQ(list->viewMode(), c.list_mode) << c.entry;
    EXPECT_EQ(list->flow(), c.flow) << c.entry;
  }

  for (QAction* action : main.findChildren<QAction*>()) {
    // Contents opens a top-level browser, found below by its object name.
    if (action->text() == QStringLiteral("&Contents")) action->trigger();
  }
  QTextBrowser* help = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == QStringLiteral("HelpContents")) help = qobject_cast<QTextBrowser*>(top);
  }
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->toPlainText().startsWith(QStringLiteral("The console OrvexClient")));
  help->close();
}

}  // namespace
}  // namespace orvex::console
