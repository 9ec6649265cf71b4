// Draws the console's windows, connected to a real daemon whose job runs, into the PNG files
// that docs/console.md shows: into $ORVEX_SCREENSHOT_DIR when it is set
// (scripts/console-screenshots.sh sets it to docs/images and runs this under Xvfb), else into
// the test's own folder. As a test it checks that each window draws what it should show.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QListView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QSignalSpy>
#include <QTabWidget>

#include "console/client_settings.h"
#include "console/main_window.h"
#include "console/mask_dialog.h"
#include "console/object_log_window.h"
#include "console/target_machine_form.h"
#include "editors/editor_host.h"
#include "editors/testing/console_fixture.h"
#include "editors/testing/scripted_prompts.h"

namespace orvex::console {
namespace {

using namespace std::chrono_literals;

using testing::ConsoleJobTest;
using testing::PumpUntil;

// Adds a PNG writer, scripted prompts and a client service manager of its own to the job-running
// console fixture.
class ScreenshotTest : public ConsoleJobTest {
 protected:
  void Save(QWidget& widget, const QString& file) {
    // Pending events are handled first, so that layouts and queued updates are in place before the
    // grab.
    QCoreApplication::processEvents();
    const QString dir = qEnvironmentVariableIsSet("ORVEX_SCREENSHOT_DIR")
                            ? qEnvironmentVariable("ORVEX_SCREENSHOT_DIR")
                            : QString::fromStdString(dir_.path());
    // grab() renders the widget itself into a pixmap, so the picture does not depend on what else
    // is on the screen.
    const QImage image = widget.grab().toImage();
    // A width of 100 pixels or less counts as a window that did not lay out; the file is still
    // written.
    EXPECT_GT(image.width(), 100) << file.toStdString();
    EXPECT_TRUE(image.save(QDir(dir).filePath(file))) << file.toStdString();
  }

  testing::ScriptedPrompts prompts_;
  std::shared_ptr<client::OrvexSvcMgr> client_ = std::make_shared<client::OrvexSvcMgr>();
};

TEST_F(ScreenshotTest, WindowsOfAServerWithARunningJob) {
  StartServer();
  // Publishes a job whose command prints two lines, attaches it to the queue, and adds a resource
  // and an alert, so that each editor below has an object to open.
  Ctl(JobScript(orvex::testing::kJobPassword,
                "-c 'echo Report for $(date +%F); echo 42 rows exported'") +
      testing::PublishJobLines("Cleanup", "0") + "$q.AttachJob $j\n"
      "$r = $m.CreateResource 0\n$r.SetGeneralProps \"str:Tape drives\" \"str:The library's drives\" "
      "i2:1 2 4 str: str: str: 0 0 0x1\n$r.Publish\n"
      "$a = $m.CreateAlert 0\n$a.Name = str:Operators\n$a.Type = i2:1\n$a.MsgSubject = \"str:Report failed\"\n$a.MsgRecipients = str:ops@example.com\n$a.Flags = 0x3\n$a.Publish\n");
  {
    std::unique_ptr<QSettings> settings = ConsoleSettings();
    // Two remembered servers, so that the server-selection form has entries to show.
    settings->setValue(QStringLiteral("Servers/LOCALHOST"), QStringLiteral("2026-12-01"));
    settings->setValue(QStringLiteral("Servers/SCHEDULER1"), QStringLiteral("2026-12-07"));
  }

  ASSERT_EQ(client_->SetTargetComputer(Bstr("")), S_OK);
  MainWindow main;
  main.resize(1180, 780);
  main.show();
  QSignalSpy ended(&main, &MainWindow::ServerOpened);
  main.OpenServer(QStringLiteral("localhost"));
  // OpenServer finishes asynchronously, and ServerOpened marks the end.
  ASSERT_TRUE(PumpUntil([&] { return ended.count() > 0; }));
  ServerWindow* window = main.ServerWindowOf(QStringLiteral("localhost"));
  ASSERT_NE(window, nullptr);
  // The server window sits in an MDI subwindow; maximizing it makes it fill the main window's
  // picture.
  qobject_cast<QMdiSubWindow*>(window->parentWidget())->showMaximized();
  QSignalSpy lists(window, &ServerWindow::ObjectListRefreshed);
  window->SelectKind(ObjectKind::kJobQueue);
  ASSERT_TRUE(PumpUntil([&] { return lists.count() > 0; }));
  auto* objects = window->findChild<QListView*>(QStringLiteral("ObjListView"));
  ASSERT_GT(objects->model()->rowCount(), 0);
  // Wait for the job's first outcome, so that the queue shows its state and the log has rows.
  ASSERT_TRUE(PumpUntil([&] { return window->log_pane()->model()->rowCount() >= 3; }, 60s));
  QSignalSpy info(window, &ServerWindow::ObjectInfoShown);
  // Selecting the first object starts an asynchronous info read, and ObjectInfoShown marks its
  // arrival.
  objects->setCurrentIndex(objects->model()->index(0, 0));
  ASSERT_TRUE(PumpUntil([&] { return info.count() > 0; }));
  Save(main, QStringLiteral("console-server-window.png"));

  {
    std::unique_ptr<QSettings> settings = ConsoleSettings();
    TargetMachineForm form(*settings, &main);
    form.show();
    Save(form, QStringLiteral("console-select-server.png"));
  }
  {
    std::unique_ptr<MaskDialog> dialog = MakeObjectFilterDialog(&main);
    // Two mask bits set, so that the dialog shows a mix of ticked and unticked boxes.
    dialog->SetMask(8 | 16);
    dialog->show();
    Save(*dialog, QStringLiteral("console-object-filter.png"));
  }

  lists.clear();
  // Switching to the jobs tab refreshes the list, and OpenObjectLog uses the selected kind for the
  // lookup.
  window->SelectKind(ObjectKind::kJob);
  ASSERT_TRUE(PumpUntil([&] { return lists.count() > 0; }));
  QSignalSpy opened(window, &ServerWindow::ObjectLogOpened);
  window->OpenObjectLog(QStringLiteral("Report"));
  ASSERT_TRUE(PumpUntil([&] { return opened.count() > 0; }));
  // The signal's first argument is the new log window, passed as a QWidget pointer.
  auto* log = qobject_cast<ObjectLogWindow*>(opened.first().at(0).value<QWidget*>());
  ASSERT_NE(log, nullptr);
  // The object log is filled by its own replay, so it gets its own wait for at least four rows.
  ASSERT_TRUE(PumpUntil([&] { return log->log_pane()->model()->rowCount() >= 4; }, 60s));
  Save(*log, QStringLiteral("console-object-log.png"));

  // Each kind's editor, opened on an object of the server.
  const struct {
    ObjectKind kind;
    const char* name;
    const char* file;
  } editors[] = {
      {ObjectKind::kJob, "Report", "console-editor-job.png"},
      {ObjectKind::kEvent, "EveryMinute", "console-editor-event.png"},
      {ObjectKind::kJobQueue, "Reports", "console-editor-job-queue.png"},
      {ObjectKind::kAlert, "Operators", "console-editor-alert.png"},
      {ObjectKind::kResource, "Tape drives", "console-editor-resource.png"},
  };
  for (const auto& editor : editors) {
    // The editor opens modally inside EditByName, so the handler has to be armed before the call.
    // It sizes the dialog, saves the picture, and rejects the dialog so that the call can return.
    testing::AnswerNextModal([&](QWidget* dialog) {
      dialog->resize(640, 560);
      // The kind's own first tab, after "General".
      if (auto* tabs = dialog->findChild<QTabWidget*>()) tabs->setCurrentIndex(1);
      Save(*dialog, QString::fromLatin1(editor.file));
      qobject_cast<QDialog*>(dialog)->reject();
    });
    // A rejected dialog is still expected to give S_OK.
    EXPECT_EQ(EditorHost(client_).EditByName(editor.kind, editor.name, &main), S_OK) << editor.name;
  }
}

}  // namespace
}  // namespace orvex::console
