// The client library, orvex-bridge and orvexctl against the real automation server
// (automation/server/automation_server.h) serving the server tests' test class and a small
// service manager of the system's own type library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "automation/safearray.h"
#include "automation/server/automation_server.h"
#include "automation/server/server_testing.h"
#include "client/remote_object.h"
#include "client/svc_mgr.h"
#include "client/target_computer.h"
#include "platform/computer_name.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/text.h"
#include "test_support.h"

namespace orvex::client {
namespace {

namespace td = ::orvex::testing;
using td::ScopedEnv;
using td::TempDir;
using td::TestBinDir;
using td::TestObject;

// Starts orvexctl with `args`, its standard output into the file `out`.
Result<ChildProcess> StartCtl(const std::vector<std::string>& args, const std::string& out) {
  // The file is truncated on every start, so a later read sees only this run's output; if it
  // cannot be opened, the error is returned and nothing is spawned.
  Result<UniqueFd> out_fd = OpenFile(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!out_fd.ok()) return out_fd.status();
  SpawnOptions options;
  options.program = TestBinDir() + "/orvexctl";
  // The program's own path is passed as its first argument, ahead of the caller's `args`.
  options.argv.push_back(options.program);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  // Slot 1 is standard output, so everything orvexctl prints lands in `out`.
  options.stdio[1] = StdioAction::Fd(out_fd->get());
  return Spawn(options);
}

// The service manager's GetVersion and CreateJob, enough for the typed and command-line paths.
class MiniManager : public AutomationObject {
 public:
  // The class and interface come from the system's type library and are dereferenced unchecked, so
  // both names must exist there.
  MiniManager()
      : AutomationObject(*OrvexTypeLibrary().FindClass("OrvexSvc.OrvexSvcMgrInternal"),
                         *OrvexTypeLibrary().FindInterface("IOrvexSvcMgrInternal")) {}

  // Only GetVersion is answered, always with the double 1.04. Any other member fails with
  // E_NOTIMPL and a description naming the member, which ManagerProxyAndOrvexctl checks for
  // CreateJob.
  HRESULT Invoke(const MemberInfo& member, InvokeArgs& args) override {
    if (member.name == "GetVersion") {
      args.SetResult(Variant::FromR8(1.04));
      return S_OK;
    }
    return Fail(E_NOTIMPL, std::string(member.name) + " is not part of this test");
  }
};

// Resolves the test classes and the system's manager by name, without a registry.
class Resolver : public ClassResolver {
 public:
  HrOr<std::string> Resolve(std::string_view name) const override {
    // The test library is searched before the system's library, so a class name found in both
    // resolves to the test class's clsid.
    for (const TypeLibrary* library : {&td::TestTypeLibrary(), &OrvexTypeLibrary()}) {
      if (const ClassInfo* found = library->FindClass(name)) return std::string(found->clsid);
    }
    // An unknown name such as "OrvexTest.Nothing" ends here, and the server reports
    // REGDB_E_CLASSNOTREG to the client.
    return HrError{REGDB_E_CLASSNOTREG};
  }
};

class EndToEndTest : public td::ServiceModeTest {
 protected:
  void SetUp() override {
    td::ServiceModeTest::SetUp();
    auto factories = std::make_shared<ClassFactoryTable>();
    // The factory can run on server threads, so each new TestObject is recorded under `lock_`.
    // Created(i) then finds objects by creation order: the first NewTest of a test is 0, the next
    // is 1.
    factories->Register(td::TestClass(), [this]() -> HrOr<std::shared_ptr<AutomationObject>> {
      auto object = std::make_shared<TestObject>();
      std::lock_guard guard(lock_);
      created_.push_back(object);
      return std::shared_ptr<AutomationObject>(object);
    });
    // Each creation of the manager class gets a fresh MiniManager.
    factories->Register(*OrvexTypeLibrary().FindClass("OrvexSvc.OrvexSvcMgrInternal"), [] {
      return HrOr<std::shared_ptr<AutomationObject>>(std::make_shared<MiniManager>());
    });
    AutomationServerOptions options;
    options.socket_path = socket_path_;
    options.mode = ProcessMode::kService;
    options.factories = factories;
    options.resolver = std::make_shared<Resolver>();
    // If the server cannot start, the ASSERT ends SetUp, so the test body does not run against a
    // missing server.
    const Status started = server_.Start(std::move(options));
    ASSERT_TRUE(started.ok()) << started.message();
  }

  void TearDown() override {
    // The server is stopped before the base class's teardown, which runs once per test even when
    // the test has already stopped it.
    server_.Stop();
    td::ServiceModeTest::TearDown();
  }

  std::shared_ptr<Connection> Connect() {
    auto transport = ConnectUnixSocket(socket_path_);
    EXPECT_TRUE(transport.ok()) << transport.status().message();
    ConnectionOptions options;
    // The connection is given the test type library, so objects of the test class come back with
    // interface information such as "ITest".
    options.type_library = &td::TestTypeLibrary();
    auto connection = Connection::Open(std::move(*transport), options);
    EXPECT_TRUE(connection.ok()) << connection.status().message();
    // On failure the EXPECTs have already recorded why; callers get nullptr and check it with
    // ASSERT_TRUE.
    return connection.ok() ? *connection : nullptr;
  }

  std::shared_ptr<RemoteObject> NewTest(Connection& connection) {
    CallResult created = connection.CreateInstance("OrvexTest.Test");
    EXPECT_EQ(created.hr, S_OK);
    return created.object();
  }

  std::shared_ptr<TestObject> Created(size_t i) {
    std::lock_guard guard(lock_);
    // An index past the end gives nullptr rather than undefined behaviour.
    return i < created_.size() ? created_[i] : nullptr;
  }

  TempDir dir_;
  // `dir_` is declared first, so it is built before this initializer and `socket_path_` call
  // dir_.File. Moving it below them would use an unconstructed TempDir.
  ScopedEnv event_log_{"ORVEX_EVENTLOG_FILE", dir_.File("events.log")};
  const std::string socket_path_ = dir_.File("OrvexSvc.sock");
  AutomationServer server_;
  std::mutex lock_;
  std::vector<std::shared_ptr<TestObject>> created_;  // guarded by lock_
};

TEST_F(EndToEndTest, LateBoundCallsCarryEveryType) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->server_name(), LocalComputerName());
  auto test = NewTest(*connection);
  ASSERT_TRUE(test);
  ASSERT_NE(test->interface_info(), nullptr);
  EXPECT_EQ(test->interface_info()->name, "ITest");

  // The second argument is text; the result 42 shows the server converted "40" to a number before
  // adding.
  InvokeResult r =
      test->Invoke("add", MemberKind::kMethod, {Variant::FromI4(2), Variant::FromBstr("40")});
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.result, Variant::FromI4(42));  // the text was coerced by the server

  // Split returns two outputs: the first piece "a" and the counter raised from 6 to 7.
  // OutputParam(1) names the second one.
  r = test->Invoke("Split", MemberKind::kMethod, {Variant::FromBstr("a,b"), Variant::FromI2(6)});
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(r.outputs.size(), 2u);
  EXPECT_EQ(r.outputs[0], Variant::FromBstr("a"));
  EXPECT_EQ(r.outputs[1], Variant::FromI2(7));
  EXPECT_EQ(r.OutputParam(1)->name, "counter");

  // Each value must come back equal, type included. An empty BSTR, an empty string, Null, a date
  // and an array holding an empty element each make their own round trip.
  for (const Variant& v : {Variant::FromBstr(Bstr()), Variant::FromBstr(""), Variant::Null(),
                           Variant::FromDate(45000.75),
                           Variant::FromArray(*SafeArray::FromBstrs({Bstr("x"), Bstr()}, -1))}) {
    r = test->Invoke("Echo", MemberKind::kMethod, {v});
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.result, v) << VarTypeName(v.vt());
  }

  ASSERT_EQ(test->Invoke("Name", MemberKind::kPropertyPut, {Variant::FromBstr("first")}).hr, S_OK);
  r = test->Invoke("Name", MemberKind::kPropertyGet, {});
  EXPECT_EQ(r.result, Variant::FromBstr("first"));

  // Objects come back as RemoteObjects and go out again as handles.
  r = test->Invoke("MakeChild", MemberKind::kMethod, {Variant::FromBstr("kid")});
  ASSERT_EQ(r.hr, S_OK);
  // The returned child is a RemoteObject; passing it back below sends only its handle.
  std::shared_ptr<RemoteObject> child = r.object();
  ASSERT_TRUE(child);
  // The server answers with the child's name, so the handle reached the same object that MakeChild
  // created.
  r = test->Invoke("Attach", MemberKind::kMethod, {Variant::FromDispatch(child)});
  EXPECT_EQ(r.result, Variant::FromBstr("kid"));
}

TEST_F(EndToEndTest, FailuresDisconnectionAndServerStop) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  auto test = NewTest(*connection);
  ASSERT_TRUE(test);

  // The HRESULT and text chosen by the caller come back unchanged, with the class's progid as the
  // source. The last error info then equals what the call returned.
  InvokeResult r = test->Invoke("FailWith", MemberKind::kMethod,
                                {Variant::FromI4(E_ACCESSDENIED), Variant::FromBstr("Not yours")});
  EXPECT_EQ(r.hr, E_ACCESSDENIED);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->description, "Not yours");
  EXPECT_EQ(r.error->source, "OrvexTest.Test");
  EXPECT_EQ(GetErrorInfo(), r.error);

  CallResult missing = connection->CreateInstance("OrvexTest.Nothing");
  EXPECT_EQ(missing.hr, REGDB_E_CLASSNOTREG);

  auto second = NewTest(*connection);
  ASSERT_TRUE(second);
  // Only the second object (index 1) is disconnected. Its calls fail with RPC_E_DISCONNECTED while
  // the connection stays up.
  CoDisconnectObject(*Created(1));
  EXPECT_EQ(second->Invoke("Add", MemberKind::kMethod, {Variant::FromI4(1), Variant::FromI4(1)}).hr,
            RPC_E_DISCONNECTED);
  EXPECT_TRUE(connection->connected());

  // A call in progress when the server stops fails instead of waiting forever.
  auto blocked = std::async(std::launch::async,
                            [&] { return test->Invoke("Block", MemberKind::kMethod, {}); });
  // The wait confirms that Block is running on the server, so the stop below hits a call that is
  // really in progress.
  ASSERT_TRUE(Created(0)->block_entered().Wait(std::chrono::seconds(20)));
  // Stop runs on its own thread because the blocked object is released only after the failed call
  // has been collected.
  auto stopping = std::async(std::launch::async, [&] { server_.Stop(); });
  r = blocked.get();
  EXPECT_EQ(r.hr, RPC_S_SERVER_UNAVAILABLE);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->description.find("was lost: the server closed the connection"),
            std::string::npos)
      << r.error->description;
  // Block may return only now; afterwards the stopping thread is joined.
  Created(0)->ReleaseBlocked();
  stopping.get();
  // After the stop, a new call fails at once with RPC_S_SERVER_UNAVAILABLE instead of waiting.
  EXPECT_EQ(test->Invoke("Add", MemberKind::kMethod, {}).hr, RPC_S_SERVER_UNAVAILABLE);
}

TEST_F(EndToEndTest, EventsAndConcurrentCalls) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  auto test = NewTest(*connection);
  ASSERT_TRUE(test);

  std::promise<EventCall> said;
  // The promise is fulfilled by the Said event that Say fires.
  HrOr<uint32_t> cookie = test->Advise([&said](const EventCall& call) { said.set_value(call); });
  ASSERT_TRUE(cookie.ok());
  ASSERT_EQ(test->Invoke("Say", MemberKind::kMethod, {Variant::FromBstr("100% done")}).hr, S_OK);
  const EventCall call = said.get_future().get();
  ASSERT_NE(call.member, nullptr);
  EXPECT_EQ(call.member->name, "Said");
  EXPECT_EQ(call.args, std::vector<Variant>{Variant::FromBstr("100% done")});
  EXPECT_EQ(test->Unadvise(*cookie), S_OK);
  // The cookie was already removed, so a second Unadvise finds no connection.
  EXPECT_EQ(test->Unadvise(*cookie), CONNECT_E_NOCONNECTION);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // Eight threads make 50 calls each on one object. Any reply that is not t+i for its own
  // arguments counts as wrong, so a reply delivered to the wrong thread is caught.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        InvokeResult r =
            test->Invoke(td::kAdd, MemberKind::kMethod, {Variant::FromI4(t), Variant::FromI4(i)});
        if (r.result != Variant::FromI4(t + i)) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The remote path without ssh: orvex-bridge as the transport command. The server names the
// caller after the bridge's user, as it would name the user that ssh logged in as.
TEST_F(EndToEndTest, ThroughTheBridgeTheCallerIsTheBridgeUser) {
  // ORVEX_TRANSPORT becomes the command that ConnectToComputer runs. It starts orvex-bridge with
  // ORVEX_SOCKET set to this fixture's socket.
  ScopedEnv transport("ORVEX_TRANSPORT",
                      "ORVEX_SOCKET=" + socket_path_ + " exec " + TestBinDir() + "/orvex-bridge");
  ConnectionOptions options;
  options.type_library = &td::TestTypeLibrary();
  auto connection = ConnectToComputer("farhost", options);
  ASSERT_TRUE(connection.ok()) << connection.status().message();
  auto test = NewTest(**connection);
  ASSERT_TRUE(test);
  InvokeResult r = test->Invoke("WhoAmI", MemberKind::kMethod, {});
  ASSERT_EQ(r.hr, S_OK);
  // The expected caller is the local computer name, a backslash, and the lowercased name of the
  // effective user running the bridge.
  const passwd* user = getpwuid(geteuid());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(r.result, Variant::FromBstr(LocalComputerName() + "\\" + AsciiLower(user->pw_name)));
}

TEST_F(EndToEndTest, ManagerProxyAndOrvexctl) {
  // While this lives, both the manager proxy and orvexctl, which is started inside this scope,
  // find the fixture's socket through ORVEX_SOCKET.
  ScopedEnv socket_env("ORVEX_SOCKET", socket_path_);
  OrvexSvcMgr manager;
  ASSERT_EQ(manager.SetTargetComputer(Bstr("localhost")), S_OK);
  double version = 0;
  ASSERT_EQ(manager.GetVersion(&version), S_OK);
  EXPECT_EQ(version, 1.04);
  std::shared_ptr<RemoteObject> job;
  // CreateJob reaches MiniManager, which refuses it. Its description becomes the last error info.
  EXPECT_EQ(manager.CreateJob(0, &job), E_NOTIMPL);
  EXPECT_EQ(GetErrorInfo()->description, "CreateJob is not part of this test");

  const std::string out = dir_.File("out");
  Result<ChildProcess> ctl = StartCtl({"call", "OrvexSvc.OrvexSvcMgrInternal", "GetVersion"}, out);
  ASSERT_TRUE(ctl.ok()) << ctl.status().message();
  ASSERT_EQ(ctl->Wait(std::chrono::milliseconds(-1))->exit_code, 0);
  // orvexctl prints the output parameter with its name, value and variant type.
  EXPECT_EQ(td::ReadFile(out), "pVersion = 1.04 (VT_R8)\n");
}

}  // namespace
}  // namespace orvex::client

namespace orvex::client {
namespace {

// A test-only source of the message manager's event, served under the manager's class so that
// orvexctl knows its event interface.
class TestMessageSource : public AutomationObject {
 public:
  // The source is registered under the message manager's class, so orvexctl knows its event
  // interface. Every method call fails; only events fired through Fire matter.
  TestMessageSource()
      : AutomationObject(*OrvexTypeLibrary().FindClass("OrvexSvc.OrvexMsg"),
                         *OrvexTypeLibrary().FindInterface("IOrvexMsg")) {}
  HRESULT Invoke(const MemberInfo&, InvokeArgs&) override { return E_NOTIMPL; }
};

// This test runs a second server on its own socket, separate from the fixture's.
TEST_F(EndToEndTest, EventOfATestClassReachesAWatchingOrvexctl) {
  auto source = std::make_shared<TestMessageSource>();
  AutomationServer server;
  auto factories = std::make_shared<ClassFactoryTable>();
  // Every creation returns the same `source`, so events fired on it reach whatever sink the
  // watcher advised.
  factories->Register(source->class_info(),
                      [source] { return HrOr<std::shared_ptr<AutomationObject>>(source); });
  AutomationServerOptions options;
  options.socket_path = dir_.File("watch.sock");
  options.mode = ProcessMode::kService;
  options.factories = factories;
  options.resolver = std::make_shared<Resolver>();
  ASSERT_TRUE(server.Start(std::move(options)).ok());

  const std::string out = dir_.File("watch.out");
  // The lambda limits ORVEX_SOCKET to the start of the watcher. The child keeps the environment it
  // started with after the variable is restored.
  Result<ChildProcess> watcher = [&] {
    ScopedEnv socket_env("ORVEX_SOCKET", dir_.File("watch.sock"));
    return StartCtl({"watch", "OrvexSvc.OrvexMsg", "4"}, out);
  }();
  ASSERT_TRUE(watcher.ok()) << watcher.status().message();
  // Fire until the watcher has connected and printed one event.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Events fired before the watcher has advised reach nobody, so one is fired every 50 ms until
  // the output shows one, for at most 30 seconds.
  while (td::ReadFile(out).find("MessageLogged(") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    // Member 1 takes six arguments; the two integers 8 and 0x8 are printed as lObjType=8 and
    // lLogFlags=8.
    source->Fire(1, {Variant::FromBstr("Backup"), Variant::FromI4(8), Variant::FromI4(0x8),
                     Variant::FromDate(46000.5), Variant::FromDate(46000.25),
                     Variant::FromBstr("Job Running 100%")});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The watcher must end by itself with exit code 0 before its output is checked.
  EXPECT_EQ(watcher->Wait(std::chrono::milliseconds(-1))->exit_code, 0);
  // This is the test's own server, so it is stopped here; the fixture stops only `server_`.
  server.Stop();
  const std::string printed = td::ReadFile(out);
  EXPECT_NE(printed.find("MessageLogged(bszObjName=\"Backup\", lObjType=8, lLogFlags=8"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("bszMsg=\"Job Running 100%\")"), std::string::npos) << printed;
}

}  // namespace
}  // namespace orvex::client
