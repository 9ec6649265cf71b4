/*
 * Tests for spawning child processes: their exit status and resource usage, the wiring of the
 * standard and extra descriptors, the environment, working folder, nice value, account and process
 * group, set-up errors, ending and reaping, forked functions, quiet shell commands and writes
 * without SIGPIPE. The helpers build a /bin/sh command line, read a pipe to its end or to one
 * line, and run a child while collecting its standard output. Each reader has a time limit or
 * stops at end of file, so a child that hangs shows up as a failed expectation and does not stall
 * the run.
 */
#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::TempDir;

// Builds options that run `script` through "sh -c"; any argv entries added later reach the script
// as $0, $1 and so on.
SpawnOptions Shell(const std::string& script) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.argv = {"sh", "-c", script};
  return options;
}

// Reads `fd` until end of file or `timeout` without data; returns what came.
std::string ReadToEnd(int fd, std::chrono::milliseconds timeout = 10s) {
  std::string text;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A poll timeout appends a visible marker, so a child that never closes its end fails the
    // comparison rather than hanging the test.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return text + "<timed out>";
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// Reads `fd` until a whole line has come; the line without its end.
std::string ReadLine(int fd) {
  // Reads one byte at a time so nothing past the newline is taken; the rest stays in the pipe for
  // a later ReadToEnd. End of file or a read error also ends the line.
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Spawns `options` with standard output into a pipe, waits for its end and returns the output.
std::string OutputOf(SpawnOptions options) {
  // A spawn error comes back as "<message>" so a comparison prints it. The pipe is drained before
  // Wait, because a child blocked on a full pipe would never exit.
  options.stdio[1] = StdioAction::Pipe();
  Result<ChildProcess> child = Spawn(options);
  if (!child.ok()) return "<" + child.status().message() + ">";
  UniqueFd out = child->TakePipe(StdStream::kOut);
  std::string text = ReadToEnd(out.get());
  child->Wait(-1ms);
  return text;
}

// A signal death is reported like the shell reports it: exit_code 128 plus the signal number, with
// `signal` set, while a normal exit leaves `signal` empty.
TEST(ProcessTest, ExitCodesFollowTheShellConvention) {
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
    Result<ChildProcess> child = Spawn(Shell(c.script));
    ASSERT_TRUE(child.ok()) << child.status().message();
    const std::optional<ChildExit> exit = child->Wait(-1ms);
    ASSERT_TRUE(exit.has_value()) << c.script;
    EXPECT_EQ(exit->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(exit->signal, c.signal) << c.script;
    EXPECT_GT(exit->usage.ru_maxrss, 0) << c.script;  // the resource usage is the child's
    // exit() still returns the recorded result after Wait has reaped the child.
    EXPECT_EQ(child->exit()->exit_code, c.exit_code);
  }
}

TEST(ProcessTest, StandardDescriptorsTakeTheirActions) {
  TempDir dir;
  const std::string err_file = dir.File("err");
  // The descriptor is close-on-exec in this process, yet it must become the child's standard
  // error, so the Fd action has to duplicate it onto descriptor 2.
  UniqueFd err(::open(err_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(err.valid());

  SpawnOptions options = Shell("read line; echo \"got $line\"; echo oops >&2");
  options.stdio[0] = StdioAction::Pipe();
  options.stdio[1] = StdioAction::Pipe();
  options.stdio[2] = StdioAction::Fd(err.get());
  Result<ChildProcess> child = Spawn(options);
  ASSERT_TRUE(child.ok()) << child.status().message();
  UniqueFd in = child->TakePipe(StdStream::kIn);
  UniqueFd out = child->TakePipe(StdStream::kOut);
  EXPECT_FALSE(child->TakePipe(StdStream::kOut).valid());  // taken once
  EXPECT_FALSE(child->TakePipe(StdStream::kErr).valid());  // not a pipe
  // The script blocks on `read` until this line arrives, then writes its answer and ends, which
  // closes the output pipe.
  ASSERT_TRUE(WriteNoSigpipe(in.get(), "hello\n").ok());
  EXPECT_EQ(ReadToEnd(out.get()), "got hello\n");
  EXPECT_EQ(child->Wait(-1ms)->exit_code, 0);
  EXPECT_EQ(ReadFile(err_file), "oops\n");

  // /dev/null reads as empty and swallows what is written.
  SpawnOptions quiet = Shell("cat; echo gone >&2");
  quiet.stdio[0] = StdioAction::DevNull();
  quiet.stdio[2] = StdioAction::DevNull();
  // cat sees end of file at once and the echo to standard error is discarded, so the piped output
  // stays empty.
  EXPECT_EQ(OutputOf(quiet), "");
}

// Without close-on-exec, this descriptor would show up in the child as an extra entry beyond 3.
TEST(ProcessTest, TheProgramInheritsOnlyItsStandardDescriptors) {
  // A descriptor left without close-on-exec by careless code is still not inherited.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  SpawnOptions options = Shell("ls /proc/self/fd");
  const std::string fds = OutputOf(options);
  ::close(leaked);
  EXPECT_EQ(fds, "0\n1\n2\n3\n");  // 3 is the folder ls reads
}

// extra_fds become descriptors 3, 4 and so on in list order, so second_write becomes 3 and "three"
// lands in the second pipe.
TEST(ProcessTest, ExtraDescriptorsArriveInOrderAfterTheStandardOnes) {
  // Two result pipes; the second one's write end is given first, so the order is the caller's.
  int first[2];
  int second[2];
  ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
  UniqueFd first_read(first[0]), first_write(first[1]);
  UniqueFd second_read(second[0]), second_write(second[1]);
  SpawnOptions options = Shell("echo three >&3; echo four >&4; ls /proc/self/fd");
  options.extra_fds = {second_write.get(), first_write.get()};
  const std::string fds = OutputOf(options);
  // Closing the parent's write ends leaves no writer once the child has exited, so the reads below
  // reach end of file.
  first_write = UniqueFd();
  second_write = UniqueFd();
  EXPECT_EQ(ReadToEnd(second_read.get()), "three\n");
  EXPECT_EQ(ReadToEnd(first_read.get()), "four\n");
  EXPECT_EQ(fds, "0\n1\n2\n3\n4\n5\n");  // 5 is the folder ls reads
}

TEST(ProcessTest, EnvironmentIsExactOrInherited) {
  SpawnOptions exact;
  exact.program = "/usr/bin/env";
  // Only the listed entries reach the program, in the listed order; nothing of this process's
  // environment is added.
  exact.environment = std::vector<std::string>{"A=1", "B=two words"};
  EXPECT_EQ(OutputOf(exact), "A=1\nB=two words\n");

  // With no environment set, the child inherits this process's variables, including this one set
  // for the scope.
  testing::ScopedEnv marker("ORVEX_PROCESS_TEST", "inherited");
  EXPECT_EQ(OutputOf(Shell("echo $ORVEX_PROCESS_TEST")), "inherited\n");
}

TEST(ProcessTest, WorkingDirectoryNiceAndArgumentsReachTheProgram) {
  TempDir dir;
  // Field 19 of /proc/self/stat is the nice value; cut inherits it from the shell. The expected
  // folder is canonical, since the printed one has its links resolved.
  SpawnOptions options = Shell("pwd; echo \"$0|$1\"; cut -d' ' -f19 /proc/self/stat");
  options.argv.push_back("zero");
  options.argv.push_back("one two");
  options.working_directory = dir.path();
  options.nice = 7;
  EXPECT_EQ(OutputOf(options),
            std::filesystem::canonical(dir.path()).string() + "\nzero|one two\n7\n");
}

// A failure inside the child before or at exec comes back from Spawn as an error carrying the
// errno, the step name between ": " and ": ", and the program path. A script file without the
// execute bit fails execve with EACCES.
TEST(ProcessTest, ASetUpFailureNamesTheStepAndItsError) {
  TempDir dir;
  SpawnOptions missing;
  missing.program = dir.File("no-such-program");
  SpawnOptions not_executable;
  not_executable.program = dir.File("plain");
  ASSERT_TRUE(testing::WriteFile(not_executable.program, "#!/bin/sh\n"));
  SpawnOptions bad_folder = Shell("true");
  bad_folder.working_directory = dir.File("no-such-folder");
  const struct {
    SpawnOptions options;
    const char* step;
    int sys_errno;
  } cases[] = {
      {missing, "execve", ENOENT},
      {not_executable, "execve", EACCES},
      {bad_folder, "chdir", ENOENT},
  };
  for (const auto& c : cases) {
    Result<ChildProcess> child = Spawn(c.options);
    ASSERT_FALSE(child.ok()) << c.step;
    EXPECT_EQ(child.status().sys_errno(), c.sys_errno) << child.status().message();
    EXPECT_NE(child.status().message().find(std::string(": ") + c.step + ": "), std::string::npos)
        << child.status().message();
    EXPECT_NE(child.status().message().find(c.options.program), std::string::npos);
  }
}

TEST(ProcessTest, AnAccountSwitchGivesTheChildThatIdentity) {
  Result<AccountSwitch> nobody = AccountSwitchFor("nobody");
  ASSERT_TRUE(nobody.ok()) << nobody.status().message();
  EXPECT_FALSE(AccountSwitchFor("no-such-user-orvex").ok());
  SpawnOptions options;
  options.program = "/usr/bin/id";
  options.account = *nobody;
  // Without root the identity switch fails in the child with EPERM, and that is all that can be
  // checked.
  if (geteuid() != 0) {
    Result<ChildProcess> child = Spawn(options);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.status().sys_errno(), EPERM) << child.status().message();
    return;
  }
  const std::string id = OutputOf(options);
  EXPECT_NE(id.find("uid=" + std::to_string(nobody->uid) + "("), std::string::npos) << id;
  EXPECT_NE(id.find("gid=" + std::to_string(nobody->gid) + "("), std::string::npos) << id;
  // The check relies on the root group appearing as "(root)" in id's output.
  EXPECT_EQ(id.find("(root)"), std::string::npos) << id;  // no group of root is kept
}

// Since sh is exec'd directly, $$ is the child's pid; fields 5 and 6 of its stat are the process
// group and the session. A new session makes both equal the pid, while a new group makes only the
// group equal it.
TEST(ProcessTest, ANewGroupOrSessionIsLedByTheChild) {
  for (ProcessGroup group : {ProcessGroup::kNewGroup, ProcessGroup::kNewSession}) {
    SpawnOptions options = Shell("cut -d' ' -f5,6 /proc/$$/stat");
    options.group = group;
    options.stdio[1] = StdioAction::Pipe();
    Result<ChildProcess> child = Spawn(options);
    ASSERT_TRUE(child.ok()) << child.status().message();
    EXPECT_TRUE(child->leads_group());
    UniqueFd out = child->TakePipe(StdStream::kOut);
    const std::string pgid_and_session = ReadToEnd(out.get());
    const std::string pid = std::to_string(child->pid());
    const std::string own_session = pid + " " + pid + "\n";
    if (group == ProcessGroup::kNewSession) {
      EXPECT_EQ(pgid_and_session, own_session);
    } else {
      EXPECT_EQ(pgid_and_session.substr(0, pid.size() + 1), pid + " ");
      EXPECT_NE(pgid_and_session, own_session);
    }
  }
  Result<ChildProcess> plain = Spawn(Shell("exit 0"));
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->leads_group());
  // A child that leads no group cannot have a group signalled.
  EXPECT_FALSE(plain->SignalGroup(SIGTERM).ok());
}

TEST(ProcessTest, EndingGracefullyEndsTheWholeGroup) {
  // The shell's background child holds the output pipe too: its end of file shows that the
  // whole group is gone.
  SpawnOptions polite = Shell("sleep 100 & echo started; wait");
  // The ignored TERM is inherited by the background sleep as well, so only the escalation to
  // SIGKILL after the 100 ms grace can end this group.
  SpawnOptions stubborn = Shell("trap '' TERM; sleep 100 & echo started; wait; wait");
  const struct {
    SpawnOptions* options;
    int signal;
  } cases[] = {{&polite, SIGTERM}, {&stubborn, SIGKILL}};
  for (const auto& c : cases) {
    c.options->group = ProcessGroup::kNewGroup;
    c.options->stdio[1] = StdioAction::Pipe();
    Result<ChildProcess> child = Spawn(*c.options);
    ASSERT_TRUE(child.ok()) << child.status().message();
    UniqueFd out = child->TakePipe(StdStream::kOut);
    ASSERT_EQ(ReadLine(out.get()), "started");
    // While the group runs, a zero wait and TryReap both report nothing rather than blocking.
    EXPECT_FALSE(child->Wait(0ms).has_value());
    EXPECT_FALSE(child->TryReap().has_value());
    const ChildExit exit = child->EndGracefully(100ms);
    EXPECT_EQ(exit.signal, c.signal);
    EXPECT_EQ(exit.exit_code, 128 + c.signal);
    // Empty output with end of file shows the background sleep, which also held the pipe, has died
    // too.
    EXPECT_EQ(ReadToEnd(out.get()), "");
    EXPECT_FALSE(child->Signal(SIGTERM).ok());  // reaped: its pid is no longer ours
  }
}

// Destroying a ChildProcess that still runs must kill it and reap it, and a moved-from object is
// no longer valid and owns nothing.
TEST(ProcessTest, DestroyingARunningChildKillsAndReapsIt) {
  pid_t pid;
  {
    SpawnOptions options;
    options.program = "/bin/sleep";
    options.argv = {"sleep", "100"};
    Result<ChildProcess> child = Spawn(options);
    ASSERT_TRUE(child.ok());
    pid = child->pid();
    ChildProcess moved = std::move(*child);
    EXPECT_FALSE(child->valid());
    EXPECT_EQ(moved.pid(), pid);
  }
  // Reaped: no zombie is left under the pid.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

TEST(ProcessTest, AForkedFunctionRunsInAChild) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  const pid_t parent = ::getpid();
  // The function's return value becomes the child's exit code; the byte 'c' shows it ran under a
  // pid other than the parent's.
  Result<ChildProcess> child = ForkFunction([&] {
    const char byte = ::getpid() != parent ? 'c' : 'p';
    return ::write(write_end.get(), &byte, 1) == 1 ? 5 : 1;
  });
  ASSERT_TRUE(child.ok());
  // Once the parent's write end is closed, the child's copy is the last one, so end of file
  // follows the child's exit.
  write_end = UniqueFd();
  EXPECT_EQ(ReadToEnd(read_end.get()), "c");
  EXPECT_EQ(child->Wait(-1ms)->exit_code, 5);

  // pause only returns on a signal, so this child runs until SIGKILL ends it.
  Result<ChildProcess> waiting = ForkFunction([] {
    ::pause();
    return 0;
  });
  ASSERT_TRUE(waiting.ok());
  ASSERT_TRUE(waiting->Signal(SIGKILL).ok());
  EXPECT_EQ(waiting->Wait(-1ms)->signal, SIGKILL);
}

TEST(ProcessTest, AQuietShellCommandSearchesPathAndReportsItsExit) {
  const struct {
    const char* command;
    int exit_code;
  } cases[] = {{"true", 0}, {"echo noise; echo more >&2; exit 4", 4}, {"no-such-command-x", 127}};
  // A command that cannot be found exits with 127, following the shell convention; the output of
  // the other commands is discarded.
  for (const auto& c : cases) {
    Result<ChildExit> exit = RunQuietShellCommand(c.command);
    ASSERT_TRUE(exit.ok()) << exit.status().message();
    EXPECT_EQ(exit->exit_code, c.exit_code) << c.command;
  }
}

TEST(ProcessTest, WritingToAPipeWithoutReaderFailsWithoutSigpipe) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd write_end(pipe_fds[1]);
  ::close(pipe_fds[0]);
  Result<size_t> written = WriteNoSigpipe(write_end.get(), "x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.status().sys_errno(), EPIPE);
  sigset_t pending;
  // No SIGPIPE is left pending, so the failed write raised no signal that could still be
  // delivered.
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

}  // namespace
}  // namespace orvex
