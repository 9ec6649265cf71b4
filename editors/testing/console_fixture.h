// What the console's tests share: settings of the test's own, and a real daemon of the test's
// own that the console reaches as the local server ("far" reaches a second daemon as another
// computer, through the transport command).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <QSettings>
#include <QString>
#include <QTest>
#include <optional>
#include <string>

#include "job_scenario.h"
#include "scenario.h"
#include "test_support.h"

namespace orvex::console::testing {

using namespace std::chrono_literals;

// Runs the GUI's events until `condition` holds; false after `limit`.
template <typename Condition>
bool PumpUntil(Condition condition, std::chrono::milliseconds limit = 20s) {
  return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
}

// Script lines that create and publish a job named `name` (running /bin/true as root; a job
// that runs needs a real account: JobAccountScenarioTest) with `flags`, kept in $j, through the
// manager in $m.
inline std::string PublishJobLines(const std::string& name, const std::string& flags) {
  return "$j = $m.CreateJob 0\n$j.SetGeneralProps \"str:" + name +
         "\" str: str:/bin/true str: str:root str:pw str: i2:1 32 0 str:/ " + flags +
         "\n$j.Publish\n";
}
// The same for a start-up event, kept in $e.
inline std::string PublishEventLines(const std::string& name, const std::string& flags) {
  return "$e = $m.CreateEvent 0\n$e.Name = \"str:" + name + "\"\n$e.Type = i2:6\n$e.Flags = " +
         flags + "\n$e.Publish\n";
}

// Runs `answer` on the next modal dialog once it is shown (a dialog's exec() blocks the test
// until something closes it); call it before the action that opens the dialog.
template <typename Answer>
void AnswerNextModal(Answer answer) {
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, answer] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      poll->stop();
      poll->deleteLater();
      answer(modal);
    }
  });
  poll->start();
}

// `Base` is the scenario fixture: ScenarioTest, or JobAccountScenarioTest for jobs that run.
template <typename Base>
class ConsoleTestOf : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (this->IsSkipped() || this->HasFatalFailure()) return;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(settings_dir_.path()));
  }

  // Starts the daemon and points the console's local server at it.
  void StartServer() {
    this->StartDaemon();
    local_socket_.emplace("ORVEX_SOCKET", this->dir_.File("OrvexSvc.sock"));
    registry_.emplace("ORVEX_REGISTRY_DIR", this->dir_.File("registry"));
  }

  // Starts a second daemon, reached as another computer ("far", or any name that is not this
  // computer's) through the transport command. A daemon started afterwards reaches it too.
  void StartFarServer() {
    ASSERT_TRUE(orvex::testing::PrepareDaemonFolders(far_dir_.path()).ok());
    Base::StartDaemonIn(far_dir_, {}, far_daemon_);
    transport_.emplace("ORVEX_TRANSPORT", "ORVEX_SOCKET=" + far_dir_.File("OrvexSvc.sock") +
                                              " exec " + orvex::testing::BuildDir() +
                                              "/orvex-bridge");
  }

  // Runs an orvexctl script against the local daemon; fails the test when it fails.
  std::string Ctl(const std::string& text) {
    auto [status, out] = this->Script("ctl", text);
    EXPECT_EQ(status, std::optional<int>(0)) << out.out << out.err;
    return out.out;
  }

  void TearDown() override {
    if (far_daemon_) {
      EXPECT_TRUE(far_daemon_->Signal(SIGTERM).ok());
      EXPECT_EQ(far_daemon_->WaitExit(15s), std::optional<int>(0));
    }
    Base::TearDown();
  }

  orvex::testing::TempDir settings_dir_;
  orvex::testing::TempDir far_dir_;
  std::optional<orvex::testing::ChildProcess> far_daemon_;
  std::optional<orvex::testing::ScopedEnv> local_socket_;
  std::optional<orvex::testing::ScopedEnv> registry_;
  std::optional<orvex::testing::ScopedEnv> transport_;
};

using ConsoleTest = ConsoleTestOf<orvex::testing::ScenarioTest>;
// Jobs of a real account that the test makes: needs root, skipped otherwise.
using ConsoleJobTest = ConsoleTestOf<orvex::testing::JobAccountScenarioTest>;

}  // namespace orvex::console::testing
