// Every command example of the operator docs (README.md and docs/*.md), run against the real
// programs. A doc's examples run in the order the doc shows them, by /bin/sh in the test's folder
// with the build's programs first on PATH, and what a command prints (standard output and error
// together) is compared with what the doc shows, by the rules of doc_examples.h. A doc that
// shows an example which no test here runs fails EveryDocWithExamplesIsRunHere, so a new
// example cannot go untested.
//
// The docs name the default paths (/run/orvex/OrvexSvc.sock, /var/lib/orvex/...); the programs
// here use the test's folders. Each doc's run lists the test paths that stand for documented
// ones: a documented path in a command is replaced by its stand-in before the command runs, and
// a stand-in in the output by the documented path before the comparison.
//
// Examples that need state get it from the doc's earlier examples where they can, otherwise
// from a hook the test runs before them or while they run; each hook says which example needs
// what. A hook that matches no example fails the test, so hooks do not outlive their examples.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <compare>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "doc_examples.h"
#include "platform/registry.h"
#include "scenario.h"
#include "service/configuration.h"
#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::BuildDir;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::DocExample;
using testing::DocExamples;
using testing::DocFile;
using testing::OutputLines;
using testing::OutputMatches;
using testing::ReadFile;
using testing::WaitFor;
using testing::WriteFile;

// The docs whose examples a test below runs.
const std::set<std::string> kDocsRun = {
    "docs/object-store.md", "docs/objects.md",  "docs/operations.md",
    "docs/orvexctl.md",     "docs/registry.md", "docs/remote-servers.md",
};

constexpr const char* kDocumentedSocket = "/run/orvex/OrvexSvc.sock";

std::string SourcePath(const std::string& relative) {
  return std::string(ORVEX_SOURCE_DIR) + "/" + relative;
}

DocExamples ExamplesOf(const std::string& doc) {
  return testing::ParseDocExamples(ReadFile(SourcePath(doc)));
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string Shown(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Which example a hook belongs to: its command (the first line) and, when the doc shows the
// same command more than once, which of them (counted from 1).
struct ExampleKey {
  std::string command;
  int occurrence = 1;
  auto operator<=>(const ExampleKey&) const = default;
};

struct Hook {
  std::function<void()> before;  // runs before the command starts
  // Runs once the command has started; `printed` gives what it has printed so far.
  std::function<void(const std::function<std::string()>& printed)> during;
  std::function<void()> after;             // runs once the command has ended
  std::map<std::string, std::string> env;  // the command's environment besides the doc's
};

// A path of the test and the documented path it stands for.
struct StandIn {
  std::string test;
  std::string doc;
};

class DocExamplesScenarioTest : public testing::ScenarioTest {
 protected:
  // The environment of a doc's examples: the daemon's, with the build's programs first on PATH.
  std::map<std::string, std::string> ExampleEnv() const {
    std::map<std::string, std::string> env = Env();
    const char* path = std::getenv("PATH");
    env["PATH"] = BuildDir() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    return env;
  }

  // The daemon's socket stands for the documented one.
  std::vector<StandIn> SocketStandIn() const {
    return {{dir_.File("OrvexSvc.sock"), kDocumentedSocket}};
  }

  // Runs the examples of `doc` in order and compares what each prints with the doc.
  void RunDoc(const std::string& doc, const std::map<ExampleKey, Hook>& hooks,
              const std::vector<StandIn>& stand_ins,
              const std::map<std::string, std::string>& env) {
    const DocExamples examples = ExamplesOf(doc);
    ASSERT_FALSE(examples.examples.empty()) << doc << " shows no example";
    for (const DocFile& file : examples.files) {
      ASSERT_TRUE(WriteFile(dir_.File(file.name), file.text)) << file.name;
    }
    std::map<std::string, int> seen;
    std::set<ExampleKey> used;
    const Hook no_hook;
    for (const DocExample& example : examples.examples) {
      const std::string first_line = example.command.substr(0, example.command.find('\n'));
      const ExampleKey key{first_line, ++seen[first_line]};
      const auto hook = hooks.find(key);
      if (hook != hooks.end()) used.insert(key);
      SCOPED_TRACE(doc + ":" + std::to_string(example.line) + ": $ " + first_line);
      RunExample(example, hook != hooks.end() ? hook->second : no_hook, stand_ins, env);
      if (HasFatalFailure()) return;
    }
    for (const auto& [key, hook] : hooks) {
      EXPECT_TRUE(used.count(key) != 0)
          << doc << " no longer shows `" << key.command << "` (#" << key.occurrence << ")";
    }
  }

  void RunExample(const DocExample& example, const Hook& hook,
                  const std::vector<StandIn>& stand_ins,
                  const std::map<std::string, std::string>& doc_env) {
    if (hook.before) {
      ASSERT_NO_FATAL_FAILURE(hook.before());
    }
    std::string command = example.command;
    for (const StandIn& s : stand_ins) command = ReplaceAll(command, s.doc, s.test);
    std::map<std::string, std::string> env = doc_env;
    for (const auto& [name, value] : hook.env) env[name] = value;
    const std::string out_file = dir_.File("example.out");
    ChildOptions options;
    options.stdout_file = out_file;
    options.stderr_file = out_file;
    options.working_directory = dir_.path();
    options.own_group = true;
    // The shell catches Ctrl-C (the command does not inherit the catching) so that it waits for
    // the interrupted command to finish printing, as a terminal's shell does.
    ChildProcess shell("/bin/sh", {"-c", "trap : INT\n" + command}, env, options);
    const auto printed = [&] {
      std::string text = ReadFile(out_file);
      for (const StandIn& s : stand_ins) text = ReplaceAll(text, s.test, s.doc);
      return text;
    };
    if (hook.during) {
      ASSERT_NO_FATAL_FAILURE(hook.during(printed));
    }
    // A Ctrl-C comes once the lines before it are there, or can no longer come; the comparison
    // below tells which.
    if (const auto before_ctrl_c = testing::LinesBeforeInterrupt(example.output)) {
      WaitFor([&] { return testing::DueForInterrupt(*before_ctrl_c, printed()); });
      ASSERT_TRUE(shell.SignalGroup(SIGINT).ok());
    }
    ASSERT_TRUE(WaitFor([&] { return shell.Ended(); })) << "the command did not end";
    const std::string text = printed();
    EXPECT_TRUE(OutputMatches(example.output, OutputLines(text)))
        << "the doc shows:\n"
        << Shown(example.output) << "the command printed:\n"
        << text;
    if (hook.after) {
      ASSERT_NO_FATAL_FAILURE(hook.after());
    }
  }

  // Runs an orvexctl script as root that must succeed.
  void MustRun(const std::string& name, const std::string& script) {
    auto [status, out] = Script(name, script);
    ASSERT_EQ(status, std::optional<int>(0)) << out.err;
  }

  void StopDaemon() {
    ASSERT_TRUE(daemon_->Signal(SIGTERM).ok());
    ASSERT_EQ(daemon_->WaitExit(15s), std::optional<int>(0)) << Events();
    daemon_.reset();
  }
};

TEST_F(DocExamplesScenarioTest, EveryDocWithExamplesIsRunHere) {
  std::vector<std::string> docs = {"README.md"};
  for (const auto& entry : std::filesystem::directory_iterator(SourcePath("docs"))) {
    if (entry.path().extension() == ".md") {
      docs.push_back("docs/" + entry.path().filename().string());
    }
  }
  for (const std::string& doc : docs) {
    const DocExamples examples = ExamplesOf(doc);
    if (examples.examples.empty() && examples.files.empty()) continue;
    EXPECT_TRUE(kDocsRun.count(doc) != 0)
        << doc << " shows " << examples.examples.size() << " command examples and "
        << examples.files.size()
        << " script files that no test runs: add the doc to kDocsRun and a test of it here";
  }
}

// The client's examples run against one daemon, in the doc's order: the service manager's
// calls on a fresh server, the failures, then nightly.orvex, which publishes the job that the
// later examples show.
TEST_F(DocExamplesScenarioTest, Orvexctl) {
  StartDaemon();
  const std::string job =
      "$m = new OrvexSvc.OrvexSvcMgrInternal\n"
      "$j = $m.GetJobFromName \"str:Nightly backup\"\n";
  std::map<ExampleKey, Hook> hooks;
  // "Cannot reach": nothing listens on the socket this example is given.
  const std::string no_server = dir_.File("stopped/OrvexSvc.sock");
  hooks[{"orvexctl call OrvexSvc.OrvexSvcMgrInternal GetVersion", 2}].env = {
      {"ORVEX_SOCKET", no_server}};
  // The watch prints the comment change made "elsewhere": made again until the watch, which
  // prints nothing while it connects, has printed it.
  hooks[{"orvexctl watch OrvexSvc.OrvexMsg"}].during = [&](const auto& printed) {
    ASSERT_TRUE(WaitFor(
        [&] {
          MustRun("comment", job + "$j.Comment = \"str:Full backup\"");
          return WaitFor([&] { return !printed().empty(); }, 1s);
        },
        30s));
  };
  // The list shows a job queue beside the job.
  hooks[{"orvexctl list"}].before = [&] {
    MustRun("queue",
            "$m = new OrvexSvc.OrvexSvcMgrInternal\n$q = $m.CreateJobQueue 0\n"
            "$q.Name = \"str:Night queue\"\n$q.Publish");
  };
  // The log's newest job records: the comment changed above, then the application.
  hooks[{"orvexctl log --kind job --count 2"}].before = [&] {
    MustRun("application", job + "$j.ApplicationName = str:/usr/local/bin/backup-all");
  };
  std::vector<StandIn> stand_ins = SocketStandIn();
  stand_ins.push_back({no_server, kDocumentedSocket});
  RunDoc("docs/orvexctl.md", hooks, stand_ins, ExampleEnv());
}

// The foreground start of the operations guide, on a store that holds two objects (made by an
// earlier start) and with a mail server set, so that the start has nothing to warn of.
TEST_F(DocExamplesScenarioTest, Operations) {
  std::map<ExampleKey, Hook> hooks;
  hooks[{"ORVEX_FOREGROUND=1 OrvexSvc"}].before = [&] {
    ASSERT_TRUE(Registry(dir_.File("registry"))
                    .SetValue(kServiceKey, "SMTPServer", RegValue::Sz("mail.example.com"))
                    .ok());
    StartDaemon();
    MustRun("objects",
            "$m = new OrvexSvc.OrvexSvcMgrInternal\n"
            "$q = $m.CreateJobQueue 0\n$q.Name = str:Day\n$q.Publish\n"
            "$n = $m.CreateJobQueue 0\n$n.Name = str:Night\n$n.Publish");
    StopDaemon();
  };
  RunDoc("docs/operations.md", hooks, SocketStandIn(), ExampleEnv());
}

// orvex-reg in a registry folder of its own, which stands for the default one; /tmp/reg of the
// last example is another.
TEST_F(DocExamplesScenarioTest, Registry) {
  const std::string hives = dir_.File("hives");
  const std::string hive = hives + "/HKEY_LOCAL_MACHINE.reg";
  std::map<ExampleKey, Hook> hooks;
  // The damaged hive: a dword of nine digits on line 12. Removed after the example.
  Hook& damaged = hooks[{"orvex-reg query HKLM"}];
  damaged.before = [&] {
    ASSERT_EQ(mkdir(hives.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(hive,
                          "ORVEX REGISTRY 1\n"
                          "; Orvex service settings\n"
                          "[SYSTEM\\\\CurrentControlSet\\\\Services\\\\OrvexSvc]\n"
                          "\"ObjectStore\"=\"/var/lib/orvex\"\n"
                          "\"TemporaryStore\"=\"/var/lib/orvex/temp\"\n"
                          "\"LogfileHours\"=dword:00000048\n"
                          "\"SMTPServer\"=\"mail.example.com\"\n"
                          "\n"
                          "[SOFTWARE\\\\Orvex]\n"
                          "\"LogLevel\"=dword:00000003\n"
                          "; raised by hand\n"
                          "\"Retries\"=dword:000000010\n"));
  };
  damaged.after = [&] { ASSERT_EQ(unlink(hive.c_str()), 0); };
  std::map<std::string, std::string> env = ExampleEnv();
  env["ORVEX_REGISTRY_DIR"] = hives;
  RunDoc("docs/registry.md", hooks,
         {{hives, "/var/lib/orvex/registry"}, {dir_.File("tmp-reg"), "/tmp/reg"}}, env);
}

// The worked session: an event pulsing every three engine minutes, on a clock of one engine
// minute per second so that the watch's Ctrl-C falls well between two pulses.
TEST_F(DocExamplesScenarioTest, Objects) {
  StartDaemon({{"ORVEX_TIME_SCALE", "60"}});
  std::map<ExampleKey, Hook> hooks;
  // The replay reads three records: the log must hold them.
  hooks[{"orvexctl script - <<'EOF'", 2}].before = [&] {
    ASSERT_TRUE(WaitFor([&] {
      const std::string log = ReadFile(dir_.File("data/OrvexSvrLog.Dat"));
      size_t pulses = 0;
      for (size_t at = log.find("Event Pulsed"); at != std::string::npos;
           at = log.find("Event Pulsed", at + 1)) {
        ++pulses;
      }
      return pulses >= 3;
    }));
  };
  RunDoc("docs/objects.md", hooks, SocketStandIn(), ExampleEnv());
}

// orvex-store-dump on a stopped daemon's store: the event "Boot" and the queue "Nightly" that
// it gates.
TEST_F(DocExamplesScenarioTest, ObjectStore) {
  std::map<ExampleKey, Hook> hooks;
  hooks[{"orvex-store-dump /var/lib/orvex/OrvexSvc.Dat"}].before = [&] {
    StartDaemon();
    MustRun("objects",
            "$m = new OrvexSvc.OrvexSvcMgrInternal\n"
            "$e = $m.CreateEvent 0\n$e.Name = str:Boot\n$e.Type = i2:6\n$e.Publish\n"
            "$q = $m.CreateJobQueue 0\n$q.Name = str:Nightly\n$q.Publish\n"
            "$q.AttachEvent $e");
    StopDaemon();
  };
  RunDoc("docs/object-store.md", hooks, {{dir_.File("data/"), "/var/lib/orvex/"}}, ExampleEnv());
}

// The failed remote connection: an ssh that answers as a server without this user's key does.
TEST_F(DocExamplesScenarioTest, RemoteServers) {
  const std::string bin = dir_.File("bin");
  std::map<std::string, std::string> env = ExampleEnv();
  env["PATH"] = bin + ":" + env["PATH"];
  std::map<ExampleKey, Hook> hooks;
  hooks[{"orvexctl --server scheduler1 call OrvexSvc.OrvexSvcMgrInternal GetVersion"}].before =
      [&] {
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        ASSERT_TRUE(WriteFile(bin + "/ssh",
                              "#!/bin/sh\n"
                              "echo 'ops@scheduler1: Permission denied (publickey).' >&2\n"
                              "exit 255\n"));
        ASSERT_EQ(chmod((bin + "/ssh").c_str(), 0755), 0);
      };
  RunDoc("docs/remote-servers.md", hooks, {}, env);
}

}  // namespace
}  // namespace orvex
