// The server log pane of a server window against a real daemon: the replay and the live
// messages through the kind and category filters, and filters kept per server.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolBar>

#include "console/client_settings.h"
#include "console/log_pane.h"
#include "console/main_window.h"
#include "editors/testing/console_fixture.h"
#include "editors/testing/scripted_prompts.h"

namespace orvex::console {
namespace {

using namespace std::chrono_literals;

using testing::AnswerNextModal;
using testing::ConsoleTest;
using testing::PumpUntil;

// The object names of the log list's rows, in order.
std::vector<QString> LoggedNames(const LogPane& pane) {
  std::vector<QString> names;
  for (int row = 0; row < pane.model()->rowCount(); ++row) {
    names.push_back(pane.model()->Record(row).object_name);
  }
  return names;
}

int CountOf(const LogPane& pane, const QString& name) {
  const std::vector<QString> names = LoggedNames(pane);
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

class ServerLogTest : public ConsoleTest {
 protected:
  ServerWindow* Open(MainWindow& main, const QString& name) {
    QSignalSpy ended(&main, &MainWindow::ServerOpened);
    main.OpenServer(name);
    EXPECT_TRUE(PumpUntil([&] { return ended.count() > 0; }));
    ServerWindow* window = main.ServerWindowOf(name);
    EXPECT_NE(window, nullptr);
    if (window != nullptr) WaitRefreshed(*window);
    return window;
  }

  static void WaitRefreshed(ServerWindow& window) {
    QSignalSpy refreshed(window.log_pane(), &LogPane::Refreshed);
    ASSERT_TRUE(PumpUntil([&] { return refreshed.count() > 0; }));
  }

  // Changes the comment of the event "Ev" and the job "Jb", which log a message each.
  void ChangeComments(const std::string& comment) {
    Ctl("$m = new OrvexSvc.OrvexSvcMgrInternal\n$e = $m.GetEventFromName str:Ev\n"
        "$e.Comment = str:" + comment + "\n$j = $m.GetJobFromName str:Jb\n$j.Comment = str:" +
        comment + "\n");
  }

  testing::ScriptedPrompts prompts_;
};

TEST_F(ServerLogTest, KindFilterAppliesToReplayedAndLiveMessages) {
  StartServer();
  Ctl("$m = new OrvexSvc.OrvexSvcMgrInternal\n" + testing::PublishEventLines("Ev", "0x9") +
      testing::PublishJobLines("Jb", "0x21"));
  MainWindow main;
  ServerWindow* window = Open(main, QStringLiteral("localhost"));
  ASSERT_NE(window, nullptr);
  LogPane& pane = *window->log_pane();

  ChangeComments("first");
  ASSERT_TRUE(PumpUntil([&] { return CountOf(pane, "Ev") > 0 && CountOf(pane, "Jb") > 0; }))
      << "live messages of both kinds arrive";

  // Only job messages: pick them in the dialog, then turn the filter on.
  AnswerNextModal([](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName(), QStringLiteral("frmObjectFilter"));
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
      box->setChecked(box->objectName() == QStringLiteral("cbJobMsgs"));
    }
    dialog->findChild<QPushButton*>(QStringLiteral("btnDone"))->click();
  });
  pane.findChild<QAction*>(QStringLiteral("SelectObjects"))->trigger();
  QSignalSpy refreshed(&pane, &LogPane::Refreshed);
  pane.findChild<QAction*>(QStringLiteral("ToggleObjectFilters"))->trigger();
  ASSERT_TRUE(PumpUntil([&] { return refreshed.count() > 0; }));
  EXPECT_GT(CountOf(pane, "Jb"), 0);
  EXPECT_EQ(CountOf(pane, "Ev"), 0) << "the replay leaves the event's messages out";

  const int jobs_before = CountOf(pane, "Jb");
  ChangeComments("second");
  ASSERT_TRUE(PumpUntil([&] { return CountOf(pane, "Jb") > jobs_before; }));
  EXPECT_EQ(CountOf(pane, "Ev"), 0) << "and so does the live list";

  // Off again: everything after the refresh.
  pane.findChild<QAction*>(QStringLiteral("ToggleObjectFilters"))->trigger();
  ASSERT_TRUE(PumpUntil([&] { return CountOf(pane, "Ev") >= 2; }));
  EXPECT_GE(CountOf(pane, "Jb"), 2);

  // The filters were stored for this server and no other.
  EXPECT_EQ(ServerSettings(QStringLiteral("localhost"))
                ->value(QStringLiteral("FiltersAll/ShowObjMsgs"))
                .toInt(),
            8);
  EXPECT_FALSE(ServerSettings(QStringLiteral("far"))->contains(QStringLiteral("FiltersAll/ShowObjMsgs")));
}

TEST_F(ServerLogTest, FiltersOfOneServerDoNotReachAnotherServersWindow) {
  StartServer();
  StartFarServer();
  Ctl("$m = new OrvexSvc.OrvexSvcMgrInternal\n" + testing::PublishEventLines("Ev", "0x9") +
      testing::PublishJobLines("Jb", "0x21"));
  MainWindow main;
  ServerWindow* local = Open(main, QStringLiteral("localhost"));
  ServerWindow* far = Open(main, QStringLiteral("far"));
  ASSERT_NE(local, nullptr);
  ASSERT_NE(far, nullptr);

  // The category filter on the local window, with no category ticked: nothing passes.
  AnswerNextModal([](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName(), QStringLiteral("frmCategoryFilter"));
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) box->setChecked(false);
    dialog->findChild<QPushButton*>(QStringLiteral("btnDone"))->click();
  });
  local->log_pane()->findChild<QAction*>(QStringLiteral("SelectCategories"))->trigger();
  local->log_pane()->findChild<QAction*>(QStringLiteral("ToggleCategoryFilters"))->trigger();
  EXPECT_TRUE(local->log_pane()->filters().use_category_filters);
  EXPECT_EQ(local->log_pane()->filters().categories, 0);
  EXPECT_FALSE(far->log_pane()->filters().use_category_filters);
  EXPECT_EQ(far->log_pane()->filters().categories, kAllCategories);

  ChangeComments("quiet");
  // The replay holds the new messages, and the local window's filter keeps every one out.
  QSignalSpy refreshed(local->log_pane(), &LogPane::Refreshed);
  local->log_pane()->Refresh();
  ASSERT_TRUE(PumpUntil([&] { return refreshed.count() > 0; }));
  EXPECT_EQ(local->log_pane()->model()->rowCount(), 0);
  local->log_pane()->findChild<QAction*>(QStringLiteral("ToggleCategoryFilters"))->trigger();
  ASSERT_TRUE(PumpUntil([&] { return CountOf(*local->log_pane(), "Jb") > 0; }));

  EXPECT_FALSE(ServerSettings(QStringLiteral("far"))->contains(QStringLiteral("FiltersAll/Categories")));
  EXPECT_EQ(CountOf(*far->log_pane(), "Jb"), 0) << "the far server logged nothing";
}

}  // namespace
}  // namespace orvex::console
