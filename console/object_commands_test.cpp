// The object commands of a server window against real daemons: create through the editor and
// publish after the question, cancel, clone, rename, delete, run now and terminate, view usage,
// drag and drop between two servers, and the keys that reach them.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include "console/main_window.h"
#include "console/object_drag.h"
#include "editors/testing/console_fixture.h"
#include "editors/testing/scripted_prompts.h"

namespace orvex::console {
namespace {

using namespace std::chrono_literals;
using testing::AnswerNextModal;
using testing::PumpUntil;

// Shared helpers for both fixtures. Each test drives a MainWindow against the daemon its fixture
// started and answers prompts through prompts_.
template <typename Fixture>
class CommandsTestOf : public Fixture {
 protected:
  ServerWindow* Open(MainWindow& main, const QString& name) {
    QSignalSpy ended(&main, &MainWindow::ServerOpened);
    main.OpenServer(name);
    // This is EXPECT rather than ASSERT because gtest's fatal assertions need a function returning
    // void; after a failed open the caller gets what ServerWindowOf returns for the name.
    EXPECT_TRUE(PumpUntil([&] { return ended.count() > 0; }));
    return main.ServerWindowOf(name);
  }

  static void ShowKind(ServerWindow& window, ObjectKind kind) {
    // The spy exists before the call, so a refresh emitted during the call is counted.
    QSignalSpy refreshed(&window, &ServerWindow::ObjectListRefreshed);
    // The wait below needs an ObjectListRefreshed either way, so a kind that is already shown is
    // refreshed rather than selected again.
    if (window.SelectedKind() == kind) {
      window.RefreshObjectList();
    } else {
      window.SelectKind(kind);
    }
    ASSERT_TRUE(PumpUntil([&] { return refreshed.count() > 0; }));
  }

  static QListView* List(ServerWindow& window) {
    return window.findChild<QListView*>(QStringLiteral("ObjListView"));
  }

  static QStringList Names(ServerWindow& window) {
    QStringList names;
    QAbstractItemModel* model = List(window)->model();
    // Reads column 0's display text of each row, top to bottom.
    for (int row = 0; row < model->rowCount(); ++row) names << model->index(row, 0).data().toString();
    return names;
  }

  static void Select(ServerWindow& window, const QString& name) {
    QAbstractItemModel* model = List(window)->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      if (model->index(row, 0).data().toString() == name) {
        List(window)->setCurrentIndex(model->index(row, 0));
        return;
      }
    }
    // A non-fatal failure: the test goes on with the current index unchanged.
    ADD_FAILURE() << "no item " << name.toStdString();
  }

  // Runs a command and waits until it ended, and until the list refresh it may have asked for.
  template <typename Command>
  static void Do(ServerWindow& window, Command command) {
    // Created before the command runs, so a CommandDone emitted inside command() is still counted.
    QSignalSpy done(&window, &ServerWindow::CommandDone);
    command();
    ASSERT_TRUE(PumpUntil([&] { return done.count() > 0; }));
    // Its result is ignored; the wait only lets a refresh land before the caller reads the list.
    QSignalSpy refreshed(&window, &ServerWindow::ObjectListRefreshed);
    PumpUntil([&] { return refreshed.count() > 0; }, 2s);  // a command that refreshes nothing
  }

  // Scripted answers: yes_no and texts are consumed by the prompts in order, and shown collects
  // each prompt's text.
  testing::ScriptedPrompts prompts_;
};

using ObjectCommandsTest = CommandsTestOf<testing::ConsoleTest>;
using JobCommandsTest = CommandsTestOf<testing::ConsoleJobTest>;

TEST_F(ObjectCommandsTest, CreateThroughTheEditorPublishesOnYesAndCancelPublishesNothing) {
  StartServer();
  MainWindow main;
  ServerWindow* window = Open(main, QStringLiteral("localhost"));
  ASSERT_NE(window, nullptr);
  ShowKind(*window, ObjectKind::kJobQueue);

  // Answers the editor that CreateNew opens: it names the queue and presses OK, which leads to the
  // publish question.
  AnswerNextModal([](QWidget* editor) {
    editor->findChild<QLineEdit*>(QStringLiteral("Name"))->setText(QStringLiteral("Nightly"));
    editor->findChild<QPushButton*>(QStringLiteral("OkButton"))->click();
  });
  // The single Yes goes to that question, so the queue is published and appears in the list.
  prompts_.yes_no = {true};
  Do(*window, [&] { window->CreateNew(); });
  EXPECT_EQ(prompts_.shown, (std::vector<QString>{QStringLiteral("Do you wish to Publish this JobQueue?")}));
  EXPECT_EQ(Names(*window), QStringList{QStringLiteral("Nightly")});

  // A new job whose editor is cancelled: no question, nothing published.
  ShowKind(*window, ObjectKind::kJob);
  prompts_.shown.clear();
  AnswerNextModal([](QWidget* editor) {
    editor->findChild<QLineEdit*>(QStringLiteral("Name"))->setText(QStringLiteral("Never"));
    editor->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
  });
  Do(*window, [&] { window->CreateNew(); });
  EXPECT_TRUE(prompts_.shown.empty());
  EXPECT_TRUE(Names(*window).isEmpty());
}

TEST_F(ObjectCommandsTest, CloneRenameAndDeleteAskAndRefuseAsTheServerSays) {
  StartServer();
  // Two events are published through the control script before the window opens, so the first list
  // already holds them.
  Ctl("$m = new OrvexSvc.OrvexSvcMgrInternal\n" + testing::PublishEventLines("Start", "1") +
      testing::PublishEventLines("Other", "1"));
  MainWindow main;
  ServerWindow* window = Open(main, QStringLiteral("localhost"));
  ASSERT_NE(window, nullptr);
  ShowKind(*window, ObjectKind::kEvent);

  // Clone: the name is asked again after blanks, and trimmed.
  Select(*window, QStringLiteral("Start"));
  // The blank answer is rejected with a message and the name is asked again. The second answer is
  // trimmed from "  Start copy " to "Start copy", and the Yes publishes the clone.
  prompts_.texts = {QStringLiteral("   "), QStringLiteral("  Start copy ")};
  prompts_.yes_no = {true};
  Do(*window, [&] { window->CloneSelected(); });
  EXPECT_EQ(prompts_.shown, (std::vector<QString>{
                                QStringLiteral("Enter the new Name of the object."),
                                QStringLiteral("You must enter a name for the object!"),
                                QStringLiteral("Enter the new Name of the object."),
                                QStringLiteral("Do you wish to Publish this Event?")}));
  EXPECT_TRUE(Names(*window).contains(QStringLiteral("Start copy")));

  // Rename onto a taken name: the server's text, and the item keeps its name and key.
  prompts_.shown.clear();
  Select(*window, QStringLiteral("Other"));
  QStandardItem* item = qobject_cast<QStandardItemModel*>(List(*window)->model())
                            ->itemFromIndex(List(*window)->currentIndex());
  // Editing the item's text is the rename. "start" is refused against "Start", so the server
  // compares the names without regard to case.
  Do(*window, [&] { item->setText(QStringLiteral("start")); });
  ASSERT_EQ(prompts_.shown.size(), 1u);
  EXPECT_EQ(prompts_.shown[0], QStringLiteral("Event Name is not unique."));
  EXPECT_EQ(item->text(), QStringLiteral("Other"));
  // UserRole holds the key the item is known by; it follows the name only after a rename the
  // server accepts.
  EXPECT_EQ(item->data(Qt::UserRole).toString(), QStringLiteral("Other"));
  Do(*window, [&] { item->setText(QStringLiteral("Renamed")); });
  EXPECT_EQ(item->data(Qt::UserRole).toString(), QStringLiteral("Renamed"));

  // Delete asks first; No keeps the object, Yes deletes it. The Delete key asks too.
  prompts_.shown.clear();
  prompts_.yes_no = {false};
  Select(*window, QStringLiteral("Renamed"));
  // The key press goes straight to the list, not through Do; with No answered, the object must
  // still be listed.
  QTest::keyClick(List(*window), Qt::Key_Delete);
  EXPECT_EQ(prompts_.shown, (std::vector<QString>{QStringLiteral(
                                "Are you SURE you wish to delete this object? (There is NO Undo)")}));
  EXPECT_TRUE(Names(*window).contains(QStringLiteral("Renamed")));
  prompts_.yes_no = {true};
  Do(*window, [&] { window->DeleteSelected(); });
  EXPECT_FALSE(Names(*window).contains(QStringLiteral("Renamed")));
}

TEST_F(ObjectCommandsTest, ViewUsageListsTheJobsAndQueuesOfAnEvent) {
  StartServer();
  // Builds an event Start with a job Load and a queue Nightly both attached to it, so its usage
  // has one of each.
  Ctl("$m = new OrvexSvc.OrvexSvcMgrInternal\n" + testing::PublishEventLines("Start", "1") +
      testing::PublishJobLines("Load", "1") + "$j.AttachEvent $e\n"
      "$q = $m.CreateJobQueue 0\n$q.Name = str:Nightly\n$q.Publish\n$q.AttachEvent $e\n");
  MainWindow main;
  ServerWindow* window = Open(main, QStringLiteral("localhost"));
  ASSERT_NE(window, nullptr);
  ShowKind(*window, ObjectKind::kEvent);
  Select(*window, QStringLiteral("Start"));
  QStringList listed;
  // The usage form is modal: its list is copied out, then bOK closes it so that ViewUsage can
  // return.
  AnswerNextModal([&](QWidget* form) {
    EXPECT_EQ(form->objectName(), QStringLiteral("frmEventUsage"));
    auto* list = form->findChild<QListWidget*>(QStringLiteral("UsageList"));
    for (int row = 0; row < list->count(); ++row) listed << list->item(row)->text();
    form->findChild<QPushButton*>(QStringLiteral("bOK"))->click();
  });
  Do(*window, [&] { window->ViewUsage(); });
  listed.sort();
  // Sorted first, since the order of the usage entries is not checked. Each entry is the name, two
  // spaces and the kind in parentheses.
  EXPECT_EQ(listed, (QStringList{QStringLiteral("Load  (Job)"), QStringLiteral("Nightly  (JobQueue)")}));

  // Run now and View usage do nothing on the other tabs.
  ShowKind(*window, ObjectKind::kJobQueue);
  Select(*window, QStringLiteral("Nightly"));
  prompts_.shown.clear();
  // Called directly: on the JobQueue tab neither command shows a prompt, which the empty shown
  // list confirms.
  window->RunNow();
  window->ViewUsage();
  EXPECT_TRUE(prompts_.shown.empty());
}

TEST_F(ObjectCommandsTest, DraggingAnEventToAnotherServerPublishesItThere) {
  StartFarServer();  // first: the local daemon reaches "far" through the same transport
  StartServer();
  // An event whose dates are set, which its copy's setter needs.
  Ctl("$m = new OrvexSvc.OrvexSvcMgrInternal\n$e = $m.CreateEvent 0\n"
      "$e.SetProps i2:6 str:Start str:copied 0 0 date:10:00 date:2026-12-12 date:2026-12-12 1 str: "
      "0 i2:1 i2:1 i2:0 0 i2:0\n$e.Publish\n");
  MainWindow main;
  ServerWindow* local = Open(main, QStringLiteral("localhost"));
  ServerWindow* far = Open(main, QStringLiteral("far"));
  ASSERT_NE(local, nullptr);
  ASSERT_NE(far, nullptr);
  ShowKind(*local, ObjectKind::kEvent);
  ShowKind(*far, ObjectKind::kEvent);
  ASSERT_TRUE(Names(*far).isEmpty());

  // Row 0 is Start, the only event published on the local daemon.
  const QModelIndex start = List(*local)->model()->index(0, 0);
  std::unique_ptr<QMimeData> dragged(List(*local)->model()->mimeData({start}));
  ASSERT_NE(dragged, nullptr);
  // The text joins the server name, the kind code the model writes for events, and the object name
  // with colons.
  EXPECT_EQ(dragged->text(), QStringLiteral("localhost:1:Start"));

  // Only the text is dropped, as the far window would get it from the drag; it publishes a copy
  // there with no prompt.
  Do(*far, [&] { far->DropObject(dragged->text()); });
  EXPECT_TRUE(prompts_.shown.empty()) << prompts_.shown.front().toStdString();
  EXPECT_EQ(Names(*far), QStringList{QStringLiteral("Start")});

  // Dropping back on its own server is refused with a message.
  Do(*local, [&] { local->DropObject(dragged->text()); });
  EXPECT_EQ(prompts_.shown,
            (std::vector<QString>{QStringLiteral("Source and Destination Orvex Servers must be different.")}));
}

TEST_F(JobCommandsTest, RunNowTerminateAndDeletingARunningJob) {
  StartServer();
  // The job runs /bin/sleep 30, long enough to be seen Running, to be refused deletion and to be
  // terminated.
  Ctl("$m = new OrvexSvc.OrvexSvcMgrInternal\n$j = $m.CreateJob 0\n"
      "$j.SetGeneralProps str:Long str: str:/bin/sleep str:30 str:" + user_ + " str:" +
      orvex::testing::kJobPassword + " str: i2:1 32 0 str:/ 0x1\n$j.Publish\n"
      "$q = $m.CreateJobQueue 0\n$q.Name = str:Queue\n$q.Flags = 0\n$q.Publish\n$q.AttachJob $j\n");
  // The queue is disabled, so that only Run now starts the job (an enabled queue would start a
  // job without events again at every engine minute).
  MainWindow main;
  ServerWindow* window = Open(main, QStringLiteral("localhost"));
  ASSERT_NE(window, nullptr);
  ShowKind(*window, ObjectKind::kJob);
  Select(*window, QStringLiteral("Long"));
  Do(*window, [&] { window->RunNow(); });
  EXPECT_TRUE(prompts_.shown.empty()) << prompts_.shown.front().toStdString();

  // The queue's rows show the job's state.
  const auto state_in_queue = [&] {
    // Reads column 2 of the "Attached Job #1" row, where the queue's info shows the job's last
    // state; the result is empty when the row is missing.
    auto* info = window->findChild<QTreeView*>(QStringLiteral("ObjInfoView"));
    for (int row = 0; row < info->model()->rowCount(); ++row) {
      if (info->model()->index(row, 0).data().toString() == QStringLiteral("Attached Job #1")) {
        return info->model()->index(row, 2).data().toString();
      }
    }
    return QString();
  };
  ShowKind(*window, ObjectKind::kJobQueue);
  // Each pass asks for the queue's info afresh and waits for it, until the job shows Running or 30
  // seconds pass.
  ASSERT_TRUE(PumpUntil([&] {
    QSignalSpy shown(window, &ServerWindow::ObjectInfoShown);
    window->ShowObjectInfo(QStringLiteral("Queue"));
    PumpUntil([&] { return shown.count() > 0; });
    return state_in_queue() == QStringLiteral("Running");
  }, 30s));

  ShowKind(*window, ObjectKind::kJob);
  Select(*window, QStringLiteral("Long"));
  prompts_.yes_no = {true};
  Do(*window, [&] { window->DeleteSelected(); });
  // Two prompts: the delete confirmation answered Yes, then the server's refusal for a running
  // job.
  ASSERT_EQ(prompts_.shown.size(), 2u);
  EXPECT_EQ(prompts_.shown[1], QStringLiteral("You may not delete a Job while it is running, or pending "
                                              "termination, pending retry or pending resources"));
  // The refused delete leaves the job listed.
  EXPECT_EQ(Names(*window), QStringList{QStringLiteral("Long")});

  Do(*window, [&] { window->TerminateSelected(); });
  // Terminating adds no prompt, so the count stays at two.
  EXPECT_EQ(prompts_.shown.size(), 2u) << prompts_.shown.back().toStdString();
  ShowKind(*window, ObjectKind::kJobQueue);
  EXPECT_TRUE(PumpUntil([&] {
    QSignalSpy shown(window, &ServerWindow::ObjectInfoShown);
    window->ShowObjectInfo(QStringLiteral("Queue"));
    PumpUntil([&] { return shown.count() > 0; });
    // SIGTERM ends the sleep: its run is classified by how it ended.
    const QString state = state_in_queue();
    // Any state other than Running, once one is shown, counts as ended.
    return !state.isEmpty() && state != QStringLiteral("Running");
  }, 30s));
}

}  // namespace
}  // namespace orvex::console
