/*
 * Runs each launcher test against both the pidfd-watching launcher and the polling one, using real
 * shell children. A pipe gate holds the children back, so the manual clock can be set before they
 * end. The tests check the recorded exit codes, signals, end times and resource usage, and that
 * many ends arriving at once are all reaped. They also check that a signal reaches the whole group
 * and is refused after the reap, that destroying the launcher leaves children running, and that a
 * program that cannot start fails the launch. A last test drives the fake launcher, which starts
 * nothing.
 */
#include "platform/process_launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/process_launcher_testing.h"
#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::WaitFor;

// A fixed instant far from zero, so clock readings can be compared exactly with the recorded start
// and end times.
const TimePoint kStart = TimePoint() + std::chrono::hours(24 * 365 * 50);

SpawnOptions Shell(const std::string& script, std::vector<std::string> args = {}) {
  SpawnOptions options;
  options.program = "/bin/sh";
  // The trailing "sh" becomes the script's $0, so each extra argument lands in $1 onward.
  options.argv = {"sh", "-c", script, "sh"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return options;
}

// A pipe whose read end the children take as standard input: they block in `read` until the
// test closes the write end.
struct Gate {
  Gate() {
    int fds[2];
    // Close-on-exec keeps the write end out of the children; if a child inherited it, its own copy
    // would keep the pipe open and its read would never see end of file.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = UniqueFd(fds[0]);
    write_end = UniqueFd(fds[1]);
  }
  SpawnOptions Behind(SpawnOptions options) const {
    options.stdio[0] = StdioAction::Fd(read_end.get());
    return options;
  }
  // Closing the only write end gives every blocked reader end of file at once, which releases all
  // gated children together.
  void Open() { write_end = UniqueFd(); }

  UniqueFd read_end;
  UniqueFd write_end;
};

// Reads `fd` until a whole line has come; the line without its end.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

bool HasEnded(const LaunchedProcess& process) { return process.end().has_value(); }

struct LauncherKind {
  const char* name;
  std::function<std::unique_ptr<ProcessLauncher>(const Clock&)> make;
};

class ProcessLauncherTest : public ::testing::TestWithParam<LauncherKind> {
 protected:
  std::shared_ptr<LaunchedProcess> Launch(const SpawnOptions& options) {
    Result<std::shared_ptr<LaunchedProcess>> process = launcher_->Launch(options);
    EXPECT_TRUE(process.ok()) << process.status().message();
    return process.ok() ? *process : nullptr;
  }

  ManualClock clock_{kStart};
  // Declared after clock_, so the launcher is built from a constructed clock and destroyed before
  // it, as the launcher requires.
  std::unique_ptr<ProcessLauncher> launcher_ = GetParam().make(clock_);
};

TEST_P(ProcessLauncherTest, EndsAreRecordedWithoutAnyoneWaiting) {
  const struct {
    const char* script;
    int exit_code;
    std::optional<int> signal;
  } cases[] = {
      {"exit 0", 0, std::nullopt},
      {"exit 3", 3, std::nullopt},
      {"kill -KILL $$", 128 + SIGKILL, SIGKILL},
      {"kill -TERM $$", 128 + SIGTERM, SIGTERM},
  };
  for (const auto& c : cases) {
    // Each case resets the clock, so every start reads kStart and every end reads kStart + 5s.
    clock_.Set(kStart);
    Gate gate;
    const auto process = Launch(gate.Behind(Shell(std::string("read line; ") + c.script)));
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->start_time(), kStart);
    EXPECT_FALSE(process->end().has_value());
    // The child is blocked until the gate opens, so its end comes after this reading.
    clock_.Set(kStart + 5s);
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return HasEnded(*process); })) << c.script;
    const ProcessEnd end = *process->end();
    EXPECT_EQ(end.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(end.signal, c.signal) << c.script;
    EXPECT_EQ(end.exit_time, kStart + 5s) << c.script;
    // A zero-initialised usage would fail here, so this shows that the reap filled the usage in.
    EXPECT_GT(end.usage.ru_maxrss, 0) << c.script;
  }
}

TEST_P(ProcessLauncherTest, ABusyChildHasUsedProcessorTime) {
  // Counts to 300000 in the shell, enough work to register measurable processor time.
  const auto process = Launch(Shell("i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done"));
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(WaitFor([&] { return HasEnded(*process); }));
  const rusage usage = process->end()->usage;
  // Converts a timeval to microseconds: 1 s and 250 us give 1000250.
  const auto micros = [](const timeval& t) { return t.tv_sec * 1'000'000 + t.tv_usec; };
  EXPECT_GT(micros(usage.ru_utime) + micros(usage.ru_stime), 0);
}

TEST_P(ProcessLauncherTest, ManyChildrenEndingAtOnceAreAllReaped) {
  // 200 children is more than the 64 events the reaper takes from one epoll_wait, so a single
  // wake-up cannot report them all.
  constexpr int kChildren = 200;
  Gate gate;
  std::vector<std::shared_ptr<LaunchedProcess>> processes;
  for (int i = 0; i < kChildren; ++i) {
    processes.push_back(Launch(gate.Behind(Shell("read line; exit \"$1\"", {std::to_string(i)}))));
    ASSERT_NE(processes.back(), nullptr) << i;
  }
  gate.Open();
  for (int i = 0; i < kChildren; ++i) {
    ASSERT_TRUE(WaitFor([&] { return HasEnded(*processes[i]); })) << i;
    // Each child exits with its own index, so an end given to the wrong process would show here.
    EXPECT_EQ(processes[i]->end()->exit_code, i);
    // Reaped: no zombie is left for anyone else to collect.
    errno = 0;
    EXPECT_EQ(::waitpid(processes[i]->pid(), nullptr, WNOHANG), -1) << i;
    EXPECT_EQ(errno, ECHILD) << i;
  }
}

// Makes this process the reaper of its orphaned descendants for the scope, so that a test can
// collect a grandchild's status.
class ScopedSubreaper {
 public:
  ScopedSubreaper() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  ~ScopedSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST_P(ProcessLauncherTest, SignalGroupReachesTheWholeSessionUntilReaped) {
  // Without this, the orphaned background sleep would be reparented elsewhere, and this test could
  // not collect it with waitpid.
  ScopedSubreaper subreaper;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd out_read(fds[0]);
  UniqueFd out_write(fds[1]);
  // The shell starts a background sleep, prints its pid and then replaces itself with a second
  // sleep, so the group holds two processes.
  SpawnOptions options = Shell("sleep 1000 & echo $!; exec sleep 1000");
  options.stdio[1] = StdioAction::Fd(out_write.get());
  const auto process = Launch(options);
  ASSERT_NE(process, nullptr);
  // Dropping the test's copy of the write end lets ReadLine see end of file if the child dies
  // before it prints.
  out_write = UniqueFd();
  const pid_t grandchild = std::stoi(ReadLine(out_read.get()));
  EXPECT_EQ(::getsid(process->pid()), process->pid());  // it leads a session of its own

  ASSERT_TRUE(process->SignalGroup(SIGTERM).ok());
  ASSERT_TRUE(WaitFor([&] { return HasEnded(*process); }));
  // The exec'd sleep keeps the child's pid, and its death by SIGTERM is recorded as 128 plus the
  // signal number.
  EXPECT_EQ(process->end()->exit_code, 128 + SIGTERM);
  int status = 0;
  // The grandchild is collected here; its death by SIGTERM shows that the signal reached the whole
  // group and not just the leader.
  ASSERT_TRUE(WaitFor([&] { return ::waitpid(grandchild, &status, WNOHANG) == grandchild; }));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;

  // Reaped: the pid may name another process by now, so nothing is sent.
  EXPECT_FALSE(process->SignalGroup(SIGKILL).ok());
}

TEST_P(ProcessLauncherTest, DestroyingTheLauncherLeavesChildrenRunning) {
  Gate gate;
  const auto process = Launch(gate.Behind(Shell("read line; exit 7")));
  ASSERT_NE(process, nullptr);
  // Destroys the launcher while the child is still held at the gate.
  launcher_.reset();
  EXPECT_EQ(::waitpid(process->pid(), nullptr, WNOHANG), 0);  // running, unreaped
  EXPECT_FALSE(process->end().has_value());
  EXPECT_FALSE(process->SignalGroup(SIGKILL).ok());  // no longer watched
  // It ends on its own, neither signalled nor reaped by anyone but this test.
  gate.Open();
  int status = 0;
  ASSERT_EQ(::waitpid(process->pid(), &status, 0), process->pid());
  // Exit status 7 shows that the child finished its script normally rather than being killed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

TEST_P(ProcessLauncherTest, AProgramThatCannotStartFailsTheLaunch) {
  SpawnOptions options;
  // The path does not exist, so the execve step fails with ENOENT, and that error becomes the
  // launch's status.
  options.program = "/nonexistent/program";
  const Result<std::shared_ptr<LaunchedProcess>> process = launcher_->Launch(options);
  ASSERT_FALSE(process.ok());
  EXPECT_EQ(process.status().sys_errno(), ENOENT);
  EXPECT_NE(process.status().message().find("execve"), std::string::npos)
      << process.status().message();
}

// The name function suffixes each test instance with Pidfd or Polling.
INSTANTIATE_TEST_SUITE_P(Launchers, ProcessLauncherTest,
                         ::testing::Values(LauncherKind{"Pidfd", NewReapingLauncher},
                                           LauncherKind{"Polling", TEST_NewPollingLauncher}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FakeProcessLauncherTest, RecordsLaunchesFailsOnRequestAndEndsAsTold) {
  ManualClock clock(kStart);
  FakeProcessLauncher launcher(clock);
  // The failed launch is still recorded, which is why two launches are counted below while only
  // one process exists.
  launcher.FailNextLaunch(EACCES, "chdir");
  const auto failed = launcher.Launch(Shell("exit 1"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().sys_errno(), EACCES);
  EXPECT_NE(failed.status().message().find("chdir"), std::string::npos);

  clock.Set(kStart + 1s);
  const auto launched = launcher.Launch(Shell("exit 2"));
  ASSERT_TRUE(launched.ok());
  ASSERT_EQ(launcher.launches().size(), 2u);
  EXPECT_EQ(launcher.launches()[1].argv[2], "exit 2");
  EXPECT_EQ(launcher.launches()[1].group, ProcessGroup::kNewSession);
  const std::shared_ptr<FakeLaunchedProcess> process = launcher.last();
  ASSERT_EQ(launcher.processes().size(), 1u);
  EXPECT_EQ(process->start_time(), kStart + 1s);

  // Told to end only when killed: a close request is recorded and ignored.
  process->EndOn(SIGKILL);
  EXPECT_TRUE(process->SignalGroup(SIGTERM).ok());
  EXPECT_FALSE(process->end().has_value());
  clock.Set(kStart + 2s);
  EXPECT_TRUE(process->SignalGroup(SIGKILL).ok());
  ASSERT_TRUE(process->end().has_value());
  EXPECT_EQ(process->end()->exit_code, 128 + SIGKILL);
  // The end takes the clock's reading at the time of the signal, kStart + 2s, not the start time.
  EXPECT_EQ(process->end()->exit_time, kStart + 2s);
  EXPECT_FALSE(process->SignalGroup(SIGKILL).ok());  // ended: refused, not recorded
  EXPECT_EQ(process->signals(), (std::vector<int>{SIGTERM, SIGKILL}));

  const auto second = launcher.Launch(Shell("exit 3"));
  ASSERT_TRUE(second.ok());
  // End sets the exit code and time directly, so no signal is part of this end.
  launcher.last()->End(3, kStart + 3s);
  EXPECT_EQ((*second)->end()->exit_code, 3);
  EXPECT_EQ((*second)->end()->exit_time, kStart + 3s);
  // The fake numbers pids upward from 10000, so each launch gets a pid of its own.
  EXPECT_NE((*second)->pid(), process->pid());
}

}  // namespace
}  // namespace orvex
