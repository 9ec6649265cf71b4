// orvexctl, run as a program against an in-process fake server on a Unix socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "client/fake_server_testing.h"
#include "platform/file.h"
#include "platform/process.h"
#include "test_support.h"

namespace orvex::client {
namespace {

using ::orvex::testing::ReadFile;
using ::orvex::testing::ScopedEnv;
using ::orvex::testing::TempDir;
using ::orvex::testing::TestBinDir;
using ::orvex::testing::WriteFile;
using testing::FakeListener;
using testing::FakeSession;
using testing::WireObject;

// A small scheduler: managers, jobs with a Name, Publish, and events for job sinks.
class MiniServer {
 public:
  // Runs on the reader thread of whichever session got the message, and the listener passes every
  // session to this one object, so lock_ keeps the maps and invokes_ consistent across
  // connections. Only CreateInstance, Advise, Unadvise and Invoke are answered; any other message
  // gets no reply. Hello never arrives here because FakeSession answers it first.
  void Serve(FakeSession& s, const wire::Message& m) {
    std::lock_guard lock(lock_);
    // Known class names get a fresh handle. Any other name fails with REGDB_E_CLASSNOTREG and a
    // description, and the failure test looks for both in standard error.
    if (const auto* c = std::get_if<wire::CreateInstance>(&m)) {
      if (c->class_name == "OrvexSvc.OrvexSvcMgrInternal") {
        s.Reply(c->request_id, S_OK, NewObject("IOrvexSvcMgrInternal"));
      } else if (c->class_name == "OrvexSvc.OrvexJob") {
        s.Reply(c->request_id, S_OK, NewObject("IOrvexJob"));
      } else {
        s.Reply(c->request_id, REGDB_E_CLASSNOTREG, {}, {}, 0,
                ErrorInfo{"Class not registered", "", ""});
      }
      return;
    }
    // The reply carries value 11 and goes out before the two events on the same connection. The
    // watch test expects the events to print as PropertyChanged(lPropertyMask=1) and
    // MessageLogged(lLogFlags=4, ...). The last argument, "100% done", is the text the watch tests
    // wait for.
    if (const auto* a = std::get_if<wire::Advise>(&m)) {
      s.Reply(a->request_id, S_OK, {}, {}, 11);
      s.Send(wire::Event{a->handle, 11, 2, {Variant::FromI4(0x1)}});
      s.Send(wire::Event{a->handle,
                         11,
                         1,
                         {Variant::FromI4(4), Variant::FromDate(45000.5), Variant::FromDate(0),
                          Variant::FromBstr("100% done")}});
      return;
    }
    if (const auto* u = std::get_if<wire::Unadvise>(&m)) {
      s.Reply(u->request_id, S_OK);
      return;
    }
    // Every remaining message that is not an Invoke is ignored.
    const auto* i = std::get_if<wire::Invoke>(&m);
    if (i == nullptr) return;
    // Every Invoke is recorded, even ones that fail, so a test can inspect the last call's flags
    // and arguments.
    invokes_.push_back(*i);
    // operator[] inserts an empty kind for a handle this server never made, so such a call ends in
    // DISP_E_MEMBERNOTFOUND.
    const std::string kind = kinds_[i->handle];
    // Dispid 34 is GetVersion, as the help test shows. orvexctl prints its 1.04 as "pVersion =
    // 1.04 (VT_R8)".
    if (kind == "IOrvexSvcMgrInternal" && i->dispid == 34) {
      s.Reply(i->request_id, S_OK, Variant::FromR8(1.04));
    } else if (kind == "IOrvexSvcMgrInternal" && i->dispid == 6) {
      s.Reply(i->request_id, S_OK, NewObject("IOrvexJob"));
    } else if (kind == "IOrvexSvcMgrInternal" && i->dispid == 8) {
      // This always fails, whatever name is asked for. The failure and script tests look for "No
      // Job is named <name>" and E_INVALIDARG's 0x80070057 in standard error.
      s.Reply(i->request_id, E_INVALIDARG, WireObject(0, ""), {}, 0,
              ErrorInfo{"No Job is named " + i->args.at(0).GetBstr()->str(), "OrvexSvcMgrInternal",
                        "IOrvexSvcMgrInternal"});
    } else if (kind == "IOrvexJob" && i->dispid == 139 && i->flags == wire::kDispatchPropertyPut) {
      // Dispid 139 is Name. A put stores the text per job handle, and a get returns it; a job
      // whose name was never put gets a default Bstr.
      names_[i->handle] = *i->args.at(0).GetBstr();
      s.Reply(i->request_id, S_OK);
    } else if (kind == "IOrvexJob" && i->dispid == 139) {
      s.Reply(i->request_id, S_OK, Variant::FromBstr(names_[i->handle]));
    } else if (kind == "IOrvexJob" && i->dispid == 5) {
      // The reply is the job's own handle. In the script test the manager is 100 and CreateJob
      // makes 101, so the output shows "pJobID = 101".
      s.Reply(i->request_id, S_OK, Variant::FromI4(static_cast<int32_t>(i->handle)));
    } else {
      s.Reply(i->request_id, DISP_E_MEMBERNOTFOUND);
    }
  }

  // Returns a copy taken under the lock, because session threads keep appending.
  std::vector<wire::Invoke> invokes() {
    std::lock_guard lock(lock_);
    return invokes_;
  }

 private:
  // Handles start at 100 and only grow, so none is reused within a test. Serve calls this with
  // lock_ already held.
  Variant NewObject(const std::string& interface_name) {
    const uint32_t handle = next_handle_++;
    kinds_[handle] = interface_name;
    return WireObject(handle, interface_name);
  }

  std::mutex lock_;
  uint32_t next_handle_ = 100;
  std::map<uint32_t, std::string> kinds_;
  // Holds job names keyed by handle; only property puts on dispid 139 write to it.
  std::map<uint32_t, Bstr> names_;
  std::vector<wire::Invoke> invokes_;
};

// exit_code stays -1 when the child's exit is not known.
struct CtlRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// orvexctl as a child process: standard output through a pipe (read as it comes), standard
// error into a file, standard input from a file when given.
class CtlProcess {
 public:
  // Standard error goes to a file, so it needs no draining while the child runs. Standard output
  // comes through a pipe so a test can react mid-run. On any open or spawn failure the constructor
  // records a test failure and returns without a child.
  CtlProcess(const TempDir& dir, const std::vector<std::string>& args,
             const std::string& stdin_path = "")
      : err_path_(dir.File("stderr")) {
    SpawnOptions options;
    options.program = TestBinDir() + "/orvexctl";
    options.argv.push_back(options.program);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    Result<UniqueFd> err = OpenFile(err_path_, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // With no stdin path, an empty UniqueFd keeps in.ok() true, and the child's input comes from
    // /dev/null instead.
    Result<UniqueFd> in =
        stdin_path.empty() ? Result<UniqueFd>(UniqueFd()) : OpenFile(stdin_path, O_RDONLY);
    EXPECT_TRUE(err.ok() && in.ok());
    if (!err.ok() || !in.ok()) return;
    options.stdio[0] = stdin_path.empty() ? StdioAction::DevNull() : StdioAction::Fd(in->get());
    options.stdio[1] = StdioAction::Pipe();
    options.stdio[2] = StdioAction::Fd(err->get());
    Result<ChildProcess> child = Spawn(options);
    EXPECT_TRUE(child.ok()) << child.status().message();
    if (!child.ok()) return;
    child_ = std::move(*child);
    out_fd_ = child_.TakePipe(StdStream::kOut);
  }

  // Reads standard output until it holds `text` or ends (with a generous safety limit).
  bool ReadUntil(const std::string& text) {
    // out_ keeps all output read so far, so text seen by an earlier call is found at once. The 100
    // ms poll timeout lets the 20 s deadline be checked even when the child is silent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd fd{out_fd_.get(), POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(out_fd_.get(), buffer, sizeof buffer);
      // End of file or a read error ends the wait, returning false.
      if (n <= 0) return false;
      out_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  void Signal(int signo) { EXPECT_TRUE(child_.Signal(signo).ok()); }
  CtlRun Wait() {
    // The result is ignored; the read stops at end of file, a read error or the deadline.
    ReadUntil(std::string(1, '\0'));  // to the end of the output
    const std::optional<ChildExit> exit = child_.Wait(std::chrono::milliseconds(-1));
    return CtlRun{exit ? exit->exit_code : -1, out_, ReadFile(err_path_)};
  }

 private:
  const std::string err_path_;
  ChildProcess child_;  // killed and reaped on destruction if still running
  UniqueFd out_fd_;
  std::string out_;
};

// Members are destroyed in reverse order, so listener_ and its sessions go before server_, whose
// Serve their handler calls. dir_ goes last.
class OrvexctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = std::make_unique<FakeListener>(
        dir_.File("svc.sock"),
        [this](FakeSession& s, const wire::Message& m) { server_.Serve(s, m); });
    ASSERT_TRUE(listener_->ok());
  }

  // Each call is a new process and a new connection, but server_ keeps its handles, names and
  // invokes for the whole test.
  CtlRun Ctl(const std::vector<std::string>& args, const std::string& stdin_path = "") {
    return CtlProcess(dir_, args, stdin_path).Wait();
  }

  TempDir dir_;
  MiniServer server_;
  std::unique_ptr<FakeListener> listener_;
  ScopedEnv socket_{"ORVEX_SOCKET", dir_.File("svc.sock")};
  // ORVEX_TRANSPORT is removed for each test; only the --server test sets it.
  ScopedEnv transport_{"ORVEX_TRANSPORT", std::nullopt};
};

// The Name put prints nothing. invokes().back() is that put, because it was this server's last
// Invoke.
TEST_F(OrvexctlTest, CallPrintsResultsWithParameterNames) {
  CtlRun r = Ctl({"call", "OrvexSvc.OrvexSvcMgrInternal", "GetVersion"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "pVersion = 1.04 (VT_R8)\n");

  r = Ctl({"call", "OrvexSvc.OrvexJob", "Name=str:Backup"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const wire::Invoke put = server_.invokes().back();
  EXPECT_EQ(put.flags, wire::kDispatchPropertyPut);
  EXPECT_EQ(put.args.at(0), Variant::FromBstr("Backup"));

  r = Ctl({"call", "OrvexSvc.OrvexJob", "Publish"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("pJobID = "), std::string::npos) << r.out;
}

TEST_F(OrvexctlTest, FailuresPrintTheHresultAndErrorInformation) {
  // Server-side errors and argument checks exit with 1, while an unknown command or a missing
  // member name exits with 2. 99999 is rejected because it exceeds the i2 maximum of 32767.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> err_parts;
  } cases[] = {
      {{"call", "OrvexSvc.OrvexSvcMgrInternal", "GetJobFromName", "str:Nightly"},
       1,
       {"IOrvexSvcMgrInternal.GetJobFromName failed: E_INVALIDARG (0x80070057)",
        "description: No Job is named Nightly", "source: OrvexSvcMgrInternal"}},
      {{"call", "OrvexSvc.NoSuchClass", "GetVersion"},
       1,
       {"creating OrvexSvc.NoSuchClass failed: REGDB_E_CLASSNOTREG (0x80040154)",
        "Class not registered"}},
      {{"call", "OrvexSvc.OrvexSvcMgrInternal", "GetJobFromName"},
       1,
       {"takes GetJobFromName(bszJobName: str), 0 given"}},
      {{"call", "OrvexSvc.OrvexSvcMgrInternal", "Frobnicate"}, 1, {"has no member named"}},
      {{"call", "OrvexSvc.OrvexJob", "ID=5"}, 1, {"IOrvexJob.ID cannot be written"}},
      {{"call", "OrvexSvc.OrvexJob", "RetryCount=i2:99999"}, 1, {"is not an i2 value"}},
      {{"frobnicate"}, 2, {"unknown command"}},
      {{"call", "OrvexSvc.OrvexJob"}, 2, {"usage:"}},
  };
  for (const auto& c : cases) {
    // The last argument tells the cases apart in failure output.
    SCOPED_TRACE(c.args.back());
    CtlRun r = Ctl(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    for (const std::string& part : c.err_parts) {
      EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    }
  }
  // This overrides the fixture's socket path for the rest of the test with a path nobody listens
  // on.
  ScopedEnv nowhere("ORVEX_SOCKET", dir_.File("none.sock"));
  CtlRun r = Ctl({"call", "OrvexSvc.OrvexSvcMgrInternal", "GetVersion"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Cannot reach the Orvex server on this computer"), std::string::npos);
}

// The "-" prefix lets the failing lookup print its error to standard error while the script
// carries on, so the exit code is still 0. "print $j.Name" labels its output with the member name,
// and "print $n" with the variable.
TEST_F(OrvexctlTest, ScriptsChainObjectsAndStopAtTheFirstFailure) {
  WriteFile(dir_.File("ok.orvex"),
            "# make a job\n"
            "$m = new OrvexSvc.OrvexSvcMgrInternal\n"
            "$j = $m.CreateJob 0\n"
            "$j.Name = \"str:Nightly backup\"\n"
            "$j.Publish\n"
            "print $j.Name\n"
            "$n = $j.Name\n"
            "print $n\n"
            "-$m.GetJobFromName str:missing\n"
            "release $j\n"
            "print str:done\n");
  CtlRun r = Ctl({"script", dir_.File("ok.orvex")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "pJobID = 101 (VT_I4)\n"
            "Name = \"Nightly backup\" (VT_BSTR)\n"
            "$n = \"Nightly backup\" (VT_BSTR)\n"
            "\"done\" (VT_BSTR)\n");
  EXPECT_NE(r.err.find("No Job is named missing"), std::string::npos) << r.err;

  WriteFile(dir_.File("bad.orvex"),
            "$m = new OrvexSvc.OrvexSvcMgrInternal\n"
            "$m.GetJobFromName str:missing\n"
            "print str:not reached\n");
  r = Ctl({"script", "-"}, dir_.File("bad.orvex"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("line 2:"), std::string::npos) << r.err;

  // $j was never assigned in this script.
  WriteFile(dir_.File("typo.orvex"), "$j.Name = str:x\n");
  r = Ctl({"script", dir_.File("typo.orvex")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("line 1: '$j' names no value"), std::string::npos) << r.err;
}

TEST_F(OrvexctlTest, WatchPrintsEventsUntilInterrupted) {
  CtlProcess watch(dir_, {"watch", "OrvexSvc.OrvexJob"});
  // The wait is for the tail of the second event, after which both events have been printed.
  ASSERT_TRUE(watch.ReadUntil("bszMsg=\"100% done\")\n"));
  watch.Signal(SIGINT);
  CtlRun r = watch.Wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("PropertyChanged(lPropertyMask=1)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MessageLogged(lLogFlags=4, dLogTime="), std::string::npos) << r.out;

  // In a script the interrupt ends the watch and the script goes on.
  WriteFile(dir_.File("watch.orvex"), "$j = new OrvexSvc.OrvexJob\nwatch $j\nprint str:after\n");
  // In a script, the interrupt ends only the watch, so "after" still prints and the exit code is
  // 0.
  CtlProcess script(dir_, {"script", dir_.File("watch.orvex")});
  ASSERT_TRUE(script.ReadUntil("100% done"));
  script.Signal(SIGINT);
  r = script.Wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"after\" (VT_BSTR)"), std::string::npos) << r.out;
}

TEST_F(OrvexctlTest, ServerOptionRunsTheTransportCommand) {
  ScopedEnv socket_env("ORVEX_SOCKET", std::nullopt);
  // The command succeeds only if orvexctl puts the --server value, far, in place of %s. It then
  // runs orvex-bridge against the fake socket.
  ScopedEnv transport("ORVEX_TRANSPORT", "test %s = far && ORVEX_SOCKET=" + dir_.File("svc.sock") +
                                             " exec " + TestBinDir() + "/orvex-bridge");
  CtlRun r = Ctl({"--server", "far", "call", "OrvexSvc.OrvexSvcMgrInternal", "GetVersion"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "pVersion = 1.04 (VT_R8)\n");
}

TEST_F(OrvexctlTest, HelpListsTheTypeLibrary) {
  CtlRun r = Ctl({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("OrvexSvc.OrvexJob  Orvex Job  IOrvexJob  events DIOrvexJobEvents"),
            std::string::npos);
  r = Ctl({"help", "IOrvexSvcMgrInternal"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("  GetVersion() -> pVersion: r8  [34]\n"), std::string::npos) << r.out;
  r = Ctl({"help", "OrvexSvc.OrvexJob"});
  EXPECT_NE(r.out.find("  Name = str  (put)  [139]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  GetStdOut(inout pRunDate: date) -> pRunDate: date, pStdOutText: str"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  AttachMultipleEvents(saEventNames: [str], fvDeleteExisting: bool) -> "
                       "lEventsAttached: i4  [11]\n"),
            std::string::npos)
      << r.out;
  // An unknown interface name exits with 2.
  r = Ctl({"help", "INothing"});
  EXPECT_EQ(r.exit_code, 2);
}

}  // namespace
}  // namespace orvex::client
