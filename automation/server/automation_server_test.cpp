#include "automation/server/automation_server.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <thread>

#include "automation/server/dispatcher.h"
#include "automation/server/notification_queue.h"
#include "automation/server/server_testing.h"
#include "automation/server/socket_path.h"
#include "automation/wire/encoding.h"
#include "automation/wire/messages.h"
#include "event_capture.h"
#include "platform/computer_name.h"
#include "platform/process.h"
#include "platform/unix_socket.h"
#include "temporary_accounts.h"
#include "test_support.h"

namespace orvex {
namespace {

namespace td = testing;
using orvex::testing::EventCapture;
using orvex::testing::ScopedEnv;
using orvex::testing::TempDir;
using orvex::testing::TemporaryAccounts;
using orvex::testing::WaitFor;
using td::TestObject;

// Reports of these tests go to a temporary event-log file, not to the real state folder.
class EventLogFileEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("ORVEX_EVENTLOG_FILE") != nullptr) return;
    dir_ = std::make_unique<TempDir>();
    env_.emplace("ORVEX_EVENTLOG_FILE", dir_->File("events.log"));
  }
  void TearDown() override {
    env_.reset();
    dir_.reset();
  }

 private:
  std::unique_ptr<TempDir> dir_;
  std::optional<ScopedEnv> env_;
};
[[maybe_unused]] ::testing::Environment* const kEventLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new EventLogFileEnvironment);

Variant Str(std::string text) { return Variant::FromBstr(Bstr(std::move(text))); }

Variant Handle(uint32_t handle) {
  return Variant::FromDispatch(std::make_shared<wire::WireHandle>(handle, ""));
}

// The handle inside a VT_DISPATCH value; nullopt for anything else.
std::optional<uint32_t> HandleOf(const Variant& value) {
  const std::optional<DispatchPtr> object = value.GetDispatch();
  if (!object) return std::nullopt;
  auto wire_handle = std::dynamic_pointer_cast<wire::WireHandle>(*object);
  if (!wire_handle) return 0;
  return wire_handle->handle();
}

std::string InterfaceOf(const Variant& value) {
  auto wire_handle = std::dynamic_pointer_cast<wire::WireHandle>(value.GetDispatch().value());
  return wire_handle ? wire_handle->interface_name() : "";
}

// True once some report holds every one of `parts` (reports are written by a worker).
bool EventuallyReported(const EventCapture& reports, std::vector<std::string> parts) {
  return WaitFor([&] {
    for (const std::string& text : reports.texts()) {
      bool all = true;
      for (const std::string& part : parts) all = all && text.find(part) != std::string::npos;
      if (all) return true;
    }
    return false;
  });
}

// A client that speaks the wire protocol with nothing but the codec.
class RawClient {
 public:
  explicit RawClient(const std::string& path) {
    Result<UniqueFd> fd = ConnectUnixSocket(path);
    if (!fd.ok()) {
      ADD_FAILURE() << fd.status().message();
      return;
    }
    fd_ = std::move(*fd);
    // A safety net against a server that never answers; no test waits this long.
    timeval limit{60, 0};
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  int fd() const { return fd_.get(); }
  void Close() { fd_ = UniqueFd(); }

  bool SendBytes(std::string_view bytes) { return SendAll(fd_.get(), bytes); }
  bool Send(const wire::Message& message) { return SendBytes(wire::EncodeFrame(message)); }

  // The next frame; nullopt at the end of the stream.
  std::optional<wire::Message> Next() {
    while (true) {
      Result<std::optional<std::string_view>> frame = reader_.Next();
      if (!frame.ok()) {
        ADD_FAILURE() << frame.status().message();
        return std::nullopt;
      }
      if (frame->has_value()) {
        Result<wire::Message> message = wire::DecodePayload(**frame);
        if (!message.ok()) {
          ADD_FAILURE() << message.status().message();
          return std::nullopt;
        }
        return std::move(*message);
      }
      char buffer[16384];
      const ssize_t n = recv(fd_.get(), buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      reader_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
  }

  // The reply to request `id`; events and other replies that come first are kept.
  std::optional<wire::Reply> ReplyTo(uint32_t id) {
    while (true) {
      if (auto it = replies_.find(id); it != replies_.end()) {
        wire::Reply reply = std::move(it->second);
        replies_.erase(it);
        return reply;
      }
      std::optional<wire::Message> message = Next();
      if (!message) return std::nullopt;
      if (auto* reply = std::get_if<wire::Reply>(&*message)) {
        replies_[reply->request_id] = std::move(*reply);
      } else if (auto* event = std::get_if<wire::Event>(&*message)) {
        events_.push_back(std::move(*event));
      } else {
        ADD_FAILURE() << "the server sent a request";
        return std::nullopt;
      }
    }
  }

  wire::Reply Await(uint32_t id) {
    std::optional<wire::Reply> reply = ReplyTo(id);
    if (!reply) {
      ADD_FAILURE() << "no reply to request " << id;
      return wire::Reply{id, E_UNEXPECTED, std::nullopt, Variant(), {}, 0};
    }
    return std::move(*reply);
  }

  wire::Reply Hello(uint32_t version = wire::kProtocolVersion) {
    Send(wire::Hello{version, "raw test client"});
    return Await(0);
  }

  wire::Reply Create(const std::string& class_name) {
    const uint32_t id = next_id_++;
    Send(wire::CreateInstance{id, class_name});
    return Await(id);
  }
  // The handle of a new object; 0 on failure.
  uint32_t New(const std::string& class_name = "OrvexTest.Test") {
    const wire::Reply reply = Create(class_name);
    EXPECT_EQ(reply.hr, S_OK) << HResultName(reply.hr);
    return reply.value;
  }

  wire::Reply Invoke(uint32_t handle, DISPID dispid, std::vector<Variant> args,
                     uint16_t flags = wire::kDispatchMethod) {
    const uint32_t id = next_id_++;
    Send(wire::Invoke{id, handle, dispid, flags, std::move(args)});
    return Await(id);
  }
  wire::Reply Advise(uint32_t handle) {
    const uint32_t id = next_id_++;
    Send(wire::Advise{id, handle});
    return Await(id);
  }
  wire::Reply Unadvise(uint32_t handle, uint32_t cookie) {
    const uint32_t id = next_id_++;
    Send(wire::Unadvise{id, handle, cookie});
    return Await(id);
  }
  void Release(uint32_t handle) { Send(wire::Release{handle}); }

  // The next event, read from the connection if none has arrived yet.
  std::optional<wire::Event> NextEvent() {
    while (events_.empty()) {
      std::optional<wire::Message> message = Next();
      if (!message) return std::nullopt;
      if (auto* event = std::get_if<wire::Event>(&*message)) {
        events_.push_back(std::move(*event));
      } else if (auto* reply = std::get_if<wire::Reply>(&*message)) {
        replies_[reply->request_id] = std::move(*reply);
      }
    }
    wire::Event event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  size_t events_received() const { return events_.size(); }

  // True when the server ends the connection (whatever it sends before).
  bool ClosedByServer() {
    while (Next()) {
    }
    char byte;
    return recv(fd_.get(), &byte, 1, 0) == 0;
  }

 private:
  UniqueFd fd_;
  wire::FrameReader reader_;
  std::map<uint32_t, wire::Reply> replies_;
  std::deque<wire::Event> events_;
  uint32_t next_id_ = 1;
};

// A test object that never gets published.
class UnpublishedObject : public TestObject {
 public:
  UnpublishedObject() : TestObject(td::PlainClass()) {}
  bool awaiting_publication() const override { return true; }
};

// Resolves the test classes by name without a registry.
class TestResolver : public ClassResolver {
 public:
  HrOr<std::string> Resolve(std::string_view name) const override {
    if (!IsProgIdText(name) && !IsClsidText(name)) return HrError{CO_E_CLASSSTRING};
    const ClassInfo* found = td::TestTypeLibrary().FindClass(name);
    if (found == nullptr) return HrError{REGDB_E_CLASSNOTREG};
    return std::string(found->clsid);
  }
};

class AutomationServerTest : public td::ServiceModeTest {
 protected:
  void SetUp() override {
    td::ServiceModeTest::SetUp();
    factories_ = std::make_shared<ClassFactoryTable>();
    factories_->Register(td::TestClass(), [this]() -> HrOr<std::shared_ptr<AutomationObject>> {
      auto object = std::make_shared<TestObject>();
      std::lock_guard guard(created_lock_);
      created_.push_back(object);
      return std::shared_ptr<AutomationObject>(object);
    });
    factories_->Register(td::PlainClass(), [] {
      return HrOr<std::shared_ptr<AutomationObject>>(
          std::make_shared<TestObject>(td::PlainClass()));
    });
    factories_->Register(td::SharedClass(),
                         [this] { return HrOr<std::shared_ptr<AutomationObject>>(shared_); });
  }

  void TearDown() override {
    server_.Stop();
    td::ServiceModeTest::TearDown();
  }

  void StartServer(ServerLimits limits = {}, std::string admin_group = kDefaultAdminGroup,
                   std::shared_ptr<StartGate> gate = nullptr) {
    AutomationServerOptions options;
    options.start_gate = std::move(gate);
    options.socket_path = socket_path_;
    options.mode = ProcessMode::kService;
    options.admin_group = std::move(admin_group);
    options.factories = factories_;
    options.resolver = std::make_shared<TestResolver>();
    options.limits = limits;
    const Status started = server_.Start(std::move(options));
    ASSERT_TRUE(started.ok()) << started.message();
  }

  // A client that has said Hello.
  std::unique_ptr<RawClient> Connect() {
    auto client = std::make_unique<RawClient>(socket_path_);
    const wire::Reply hello = client->Hello();
    EXPECT_EQ(hello.hr, S_OK);
    return client;
  }

  // The objects that the Test class's factory made, in order.
  std::shared_ptr<TestObject> Created(size_t index) {
    std::lock_guard guard(created_lock_);
    return index < created_.size() ? created_[index].lock() : nullptr;
  }

  // The request id of the calls that BlockCall starts.
  static constexpr uint32_t kBlockedCall = 50;

  // Has `client` call Block on its object `handle`, the Test object Created(index), and waits
  // until the call blocks there.
  void BlockCall(RawClient& client, uint32_t handle, size_t index) {
    ASSERT_TRUE(
        client.Send(wire::Invoke{kBlockedCall, handle, td::kBlock, wire::kDispatchMethod, {}}));
    ASSERT_TRUE(WaitFor([&] { return Created(index) != nullptr; }));
    Created(index)->block_entered().Wait();
  }

  TempDir dir_;
  const std::string socket_path_ = dir_.File("orvex.sock");
  std::shared_ptr<ClassFactoryTable> factories_;
  std::shared_ptr<TestObject> shared_ = std::make_shared<TestObject>(td::SharedClass(), "shared");
  std::mutex created_lock_;
  std::vector<std::weak_ptr<TestObject>> created_;  // guarded by created_lock_
  AutomationServer server_;
};

TEST_F(AutomationServerTest, HelloCreateInvokeRelease) {
  StartServer();
  RawClient client(socket_path_);
  const wire::Reply hello = client.Hello();
  EXPECT_EQ(hello.hr, S_OK);
  EXPECT_EQ(hello.request_id, 0u);
  EXPECT_EQ(hello.result, Str(LocalComputerName()));

  // By ProgID in either form and by CLSID, through the resolver.
  const wire::Reply by_prog_id = client.Create("OrvexTest.Test");
  ASSERT_EQ(by_prog_id.hr, S_OK);
  EXPECT_EQ(by_prog_id.value, 1u);
  EXPECT_EQ(HandleOf(by_prog_id.result), 1u);
  EXPECT_EQ(InterfaceOf(by_prog_id.result), "ITest");
  EXPECT_EQ(client.Create("OrvexTest.Test.1").value, 2u);
  EXPECT_EQ(client.Create("{0f0f0f0f-0000-0000-0000-000000000004}").value, 3u);
  EXPECT_EQ(client.Create("OrvexTest.Unknown").hr, REGDB_E_CLASSNOTREG);
  EXPECT_EQ(client.Create("not a class!").hr, CO_E_CLASSSTRING);

  const wire::Reply sum = client.Invoke(1, td::kAdd, {Variant::FromI2(2), Str("5")});
  EXPECT_EQ(sum.hr, S_OK);
  EXPECT_EQ(sum.result, Variant::FromI4(7));
  EXPECT_FALSE(sum.error.has_value());

  // Outputs and by-reference parameters come back in declared order.
  const wire::Reply split = client.Invoke(1, td::kSplit, {Str("ab,cd"), Variant::FromI2(5)});
  ASSERT_EQ(split.hr, S_OK);
  EXPECT_EQ(split.outputs, (std::vector<Variant>{Str("ab"), Variant::FromI2(6)}));
  EXPECT_EQ(split.result, Variant::FromI4(5));

  // Properties.
  EXPECT_EQ(client.Invoke(1, td::kName, {Str("first")}, wire::kDispatchPropertyPut).hr, S_OK);
  EXPECT_EQ(client.Invoke(1, td::kName, {}, wire::kDispatchPropertyGet).result, Str("first"));

  // Failures carry their rich error information to the client; late-binding errors too.
  const wire::Reply failed =
      client.Invoke(1, td::kFailWith, {Variant::FromI4(E_INVALIDARG), Str("Line one\nline two")});
  EXPECT_EQ(failed.hr, E_INVALIDARG);
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_EQ(*failed.error, (ErrorInfo{"Line one\nline two", "OrvexTest.Test", "ITest"}));
  EXPECT_EQ(client.Invoke(1, 99, {}).hr, DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(client.Invoke(1, td::kAdd, {Variant::FromI4(1)}).hr, DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(client.Invoke(1, td::kAdd, {Str("x"), Variant::FromI4(1)}).hr, DISP_E_TYPEMISMATCH);

  // A released handle is gone; its number is not given out again.
  client.Release(1);
  const wire::Reply gone = client.Invoke(1, td::kAdd, {Variant::FromI4(1), Variant::FromI4(1)});
  EXPECT_EQ(gone.hr, E_HANDLE);
  ASSERT_TRUE(gone.error.has_value());
  EXPECT_NE(gone.error->description.find("handle 1"), std::string::npos);
  EXPECT_EQ(client.Create("OrvexTest.Test").value, 4u);
  // The worker that ran the last call on it may drop its own reference just after replying.
  EXPECT_TRUE(WaitFor([&] { return Created(0) == nullptr; })) << "released by its only holder";
}

// Behind a closed start gate, clients connect and say Hello, but their creations wait — without
// holding a worker, so that a later client's Hello is still answered — until the gate opens; a
// failed gate answers them with its text.
TEST_F(AutomationServerTest, CreationsWaitForTheStartGate) {
  for (const bool opens : {true, false}) {
    SCOPED_TRACE(opens ? "gate opens" : "gate fails");
    auto gate = std::make_shared<StartGate>();
    ServerLimits limits;
    limits.worker_threads = 2;
    StartServer(limits, kDefaultAdminGroup, gate);
    std::vector<std::unique_ptr<RawClient>> early;
    for (uint32_t i = 0; i < 4; ++i) {
      early.push_back(Connect());
      ASSERT_TRUE(early.back()->Send(wire::CreateInstance{1, "OrvexTest.Test"}));
    }
    ASSERT_TRUE(WaitFor([&] { return gate->waiting() == 4; }));
    auto late = Connect();  // more clients than workers: none of them is held by the gate
    EXPECT_EQ(Created(0), nullptr);
    if (opens) {
      gate->Open();
    } else {
      gate->Fail("The service could not start.");
    }
    for (auto& client : early) {
      const wire::Reply reply = client->Await(1);
      if (opens) {
        EXPECT_EQ(reply.hr, S_OK);
      } else {
        EXPECT_EQ(reply.hr, CO_E_SERVER_STOPPING);
        ASSERT_TRUE(reply.error.has_value());
        EXPECT_EQ(reply.error->description, "The service could not start.");
      }
    }
    EXPECT_EQ(late->Create("OrvexTest.Test").hr, opens ? S_OK : CO_E_SERVER_STOPPING);
    early.clear();
    late.reset();
    server_.Stop();
  }
}

TEST_F(AutomationServerTest, ObjectsTravelAsHandlesOfTheConnection) {
  StartServer();
  auto client = Connect();
  const uint32_t parent = client->New();
  const wire::Reply made = client->Invoke(parent, td::kMakeChild, {Str("kid")});
  ASSERT_EQ(made.hr, S_OK);
  const uint32_t kid = HandleOf(made.result).value();
  EXPECT_EQ(kid, 2u);
  EXPECT_EQ(InterfaceOf(made.result), "ITest");

  // Passed back in, as a handle, as null, and as a handle the connection does not hold.
  EXPECT_EQ(client->Invoke(parent, td::kAttach, {Handle(kid)}).result, Str("kid"));
  EXPECT_EQ(client->Invoke(parent, td::kAttach, {Handle(0)}).result, Str("null"));
  const wire::Reply unknown = client->Invoke(parent, td::kAttach, {Handle(77)});
  EXPECT_EQ(unknown.hr, E_HANDLE);
  ASSERT_TRUE(unknown.error.has_value());
  EXPECT_NE(unknown.error->description.find("77"), std::string::npos);
  EXPECT_EQ(client->Invoke(77, td::kAdd, {Variant::FromI4(1), Variant::FromI4(1)}).hr, E_HANDLE);

  // The same object comes back under the same handle, inside arrays too; each time it is
  // handed out counts as one reference, released by one Release.
  const wire::Reply echoed = client->Invoke(parent, td::kEcho, {Handle(kid)});
  EXPECT_EQ(HandleOf(echoed.result), kid);
  const Variant array =
      Variant::FromArray(*SafeArray::FromVariants({Handle(kid), Variant::FromI4(5)}, 1));
  const wire::Reply echoed_array = client->Invoke(parent, td::kEcho, {array});
  ASSERT_EQ(echoed_array.hr, S_OK);
  const SafeArray* back = echoed_array.result.array();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetLBound(), 1);
  EXPECT_EQ(HandleOf(back->GetElement(1).value()), kid);
  EXPECT_EQ(back->GetElement(2).value(), Variant::FromI4(5));
  for (int i = 0; i < 2; ++i) {
    client->Release(kid);
    EXPECT_EQ(client->Invoke(parent, td::kAttach, {Handle(kid)}).result, Str("kid"));
  }
  client->Release(kid);  // the third and last reference
  EXPECT_EQ(client->Invoke(parent, td::kAttach, {Handle(kid)}).hr, E_HANDLE);
  client->Release(kid);  // ignored

  // Handles are per connection: another client cannot use these numbers.
  auto other = Connect();
  EXPECT_EQ(other->Invoke(parent, td::kAdd, {Variant::FromI4(1), Variant::FromI4(1)}).hr, E_HANDLE);
}

TEST_F(AutomationServerTest, EventsReachAdvisedClientsAsynchronously) {
  StartServer();
  auto client = Connect();
  const uint32_t object = client->New();
  const wire::Reply advised = client->Advise(object);
  ASSERT_EQ(advised.hr, S_OK);
  const uint32_t cookie = advised.value;
  EXPECT_NE(cookie, 0u);

  ASSERT_EQ(client->Invoke(object, td::kSay, {Str("50% done")}).hr, S_OK);
  std::optional<wire::Event> event = client->NextEvent();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->handle, object);
  EXPECT_EQ(event->cookie, cookie);
  EXPECT_EQ(event->dispid, td::kSaid);
  EXPECT_EQ(event->args, std::vector<Variant>{Str("50% done")});

  // A second subscription gets its own cookie; both receive.
  const uint32_t second = client->Advise(object).value;
  EXPECT_GT(second, cookie);
  ASSERT_EQ(client->Invoke(object, td::kSay, {Str("twice")}).hr, S_OK);
  std::vector<uint32_t> cookies{client->NextEvent()->cookie, client->NextEvent()->cookie};
  EXPECT_EQ(cookies, (std::vector<uint32_t>{cookie, second}));

  EXPECT_EQ(client->Unadvise(object, cookie).hr, S_OK);
  EXPECT_EQ(client->Unadvise(object, cookie).hr, CONNECT_E_NOCONNECTION);
  EXPECT_EQ(client->Unadvise(object, 12345).hr, CONNECT_E_NOCONNECTION);
  EXPECT_EQ(client->Unadvise(99, second).hr, E_HANDLE);
  EXPECT_EQ(client->Advise(99).hr, E_HANDLE);
  EXPECT_EQ(client->Advise(client->New("OrvexTest.Plain")).hr, CONNECT_E_NOCONNECTION);

  // Another connection cannot end this connection's subscription.
  auto other = Connect();
  const uint32_t shared_here = client->New("OrvexTest.Shared");
  const uint32_t shared_cookie = client->Advise(shared_here).value;
  const uint32_t shared_there = other->New("OrvexTest.Shared");
  EXPECT_EQ(other->Unadvise(shared_there, shared_cookie).hr, CONNECT_E_NOCONNECTION);
  // Cookies are counted per object, across connections.
  EXPECT_EQ(other->Advise(shared_there).value, shared_cookie + 1);

  // Events go where subscriptions are: the unadvised cookie gets nothing more.
  ASSERT_EQ(client->Invoke(object, td::kSay, {Str("third")}).hr, S_OK);
  event = client->NextEvent();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->cookie, second);
  NotificationQueue::Default().Drain();
  client->Invoke(object, td::kAdd, {Variant::FromI4(0), Variant::FromI4(0)});
  EXPECT_EQ(client->events_received(), 0u);
}

TEST_F(AutomationServerTest, DisconnectedObjectAnswersRpcEDisconnected) {
  StartServer();
  auto client = Connect();
  const uint32_t handle = client->New();
  const uint32_t other = client->New();
  ASSERT_EQ(client->Advise(handle).hr, S_OK);
  std::shared_ptr<TestObject> object = Created(0);
  ASSERT_NE(object, nullptr);

  CoDisconnectObject(*object);
  EXPECT_EQ(client->Invoke(handle, td::kAdd, {Variant::FromI4(1), Variant::FromI4(1)}).hr,
            RPC_E_DISCONNECTED);
  EXPECT_EQ(client->Invoke(handle, 99, {}).hr, RPC_E_DISCONNECTED);
  EXPECT_EQ(client->Advise(handle).hr, RPC_E_DISCONNECTED);
  EXPECT_EQ(client->Unadvise(handle, 1).hr, RPC_E_DISCONNECTED);
  EXPECT_EQ(client->Invoke(other, td::kAttach, {Handle(handle)}).hr, RPC_E_DISCONNECTED);
  EXPECT_EQ(client->Invoke(other, td::kAttach, {Handle(0)}).hr, S_OK);

  // Its sinks are gone: firing reaches nobody.
  object->Fire(td::kSaid, {Str("after")});
  NotificationQueue::Default().Drain();
  client->Invoke(other, td::kAdd, {Variant::FromI4(0), Variant::FromI4(0)});  // a round trip
  EXPECT_EQ(client->events_received(), 0u);

  // The handle can still be released, and is then gone.
  client->Release(handle);
  EXPECT_EQ(client->Invoke(handle, td::kAdd, {Variant::FromI4(1), Variant::FromI4(1)}).hr,
            E_HANDLE);
}

TEST_F(AutomationServerTest, CallContextNamesTheCallerOnlyDuringClientCalls) {
  StartServer();
  auto client = Connect();
  const uint32_t handle = client->New();
  const wire::Reply who = client->Invoke(handle, td::kWhoAmI, {});
  ASSERT_EQ(who.hr, S_OK);
  const passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(who.result, Str(LocalComputerName() + "\\" + me->pw_name));
  EXPECT_EQ(who.outputs, std::vector<Variant>{Variant::FromBool(geteuid() == 0)});

  // The same object called by the engine (in process, no client): no context.
  DispatchResult internal;
  ASSERT_EQ(Dispatch(*Created(0), td::kWhoAmI, wire::kDispatchMethod, {}, internal), S_OK);
  EXPECT_EQ(internal.result, Str("(none)"));
  EXPECT_EQ(internal.outputs, std::vector<Variant>{Variant::FromBool(false)});
}

// A client for a child forked from this process. The server's threads run here, and one of
// them may hold the allocator's lock at the fork; the sanitizers' allocator does not release it
// in the child, which would hang for ever on its first allocation. So the child makes system
// calls on what was prepared before the fork and keeps what it receives on its stack: the frames
// it sends are encoded before the fork, and what it receives it hands back as bytes.
class ForkSafeClient {
 public:
  // Before the fork.
  explicit ForkSafeClient(const std::string& socket_path) {
    address_.sun_family = AF_UNIX;
    if (socket_path.size() < sizeof address_.sun_path) {
      std::memcpy(address_.sun_path, socket_path.c_str(), socket_path.size() + 1);
    }
  }

  // In the child. The connection stays open until the child ends.
  bool Connect() {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    return fd_ >= 0 &&
           connect(fd_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0;
  }
  bool Send(std::string_view bytes) { return SendAll(fd_, bytes); }
  // The next whole frame, length prefix included; empty at the end of the stream, on an error,
  // or for a frame larger than the buffer.
  std::string_view ReadFrame() {
    std::memmove(buffer_, buffer_ + taken_, have_ - taken_);
    have_ -= taken_;
    taken_ = 0;
    for (;;) {
      if (have_ >= 4) {
        const size_t length = 4 + wire::internal::LoadLittleEndian<uint32_t>(buffer_);
        if (length > sizeof buffer_) return {};
        if (have_ >= length) {
          taken_ = length;
          return std::string_view(buffer_, length);
        }
      }
      const ssize_t n = recv(fd_, buffer_ + have_, sizeof buffer_ - have_, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return {};
      have_ += static_cast<size_t>(n);
    }
  }

 private:
  sockaddr_un address_{};
  int fd_ = -1;
  char buffer_[4096];
  size_t have_ = 0;
  size_t taken_ = 0;
};

// Runs a client as `user` in a child process; returns what its WhoAmI call answered as
// "<account> <administrator>", or a description of what went wrong.
std::string WhoAmIAs(const std::string& socket_path, const std::string& user) {
  const passwd* account = getpwnam(user.c_str());
  if (account == nullptr) return "no such user";
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  ForkSafeClient client(socket_path);
  const std::string hello = wire::EncodeFrame(wire::Hello{wire::kProtocolVersion, "who"});
  const std::string create = wire::EncodeFrame(wire::CreateInstance{1, "OrvexTest.Test"});
  // The object's handle goes in after the request id, at byte 9 of the frame.
  std::string invoke =
      wire::EncodeFrame(wire::Invoke{2, 0, td::kWhoAmI, wire::kDispatchMethod, {}});
  constexpr size_t kHandleAt = 9;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "no pipe";
  Result<ChildProcess> child = ForkFunction([&] {
    close(pipe_fds[0]);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return 1;
    if (!client.Connect() || !client.Send(hello) || client.ReadFrame().empty()) return 1;
    if (!client.Send(create)) return 1;
    // The created object's handle is the reply's last field.
    const std::string_view created = client.ReadFrame();
    if (created.size() < 4) return 1;
    std::memcpy(invoke.data() + kHandleAt, created.data() + created.size() - 4, 4);
    if (!client.Send(invoke)) return 1;
    const std::string_view reply = client.ReadFrame();
    [[maybe_unused]] ssize_t written = write(pipe_fds[1], reply.data(), reply.size());
    return 0;
  });
  close(pipe_fds[1]);
  if (!child.ok()) {
    close(pipe_fds[0]);
    return child.status().message();
  }
  std::string frame;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) frame.append(buffer, n);
  close(pipe_fds[0]);
  child->Wait(std::chrono::milliseconds(-1));
  if (frame.size() < 4) return "cannot become the user, or no answer";
  Result<wire::Message> message = wire::DecodePayload(std::string_view(frame).substr(4));
  const wire::Reply* who = message.ok() ? std::get_if<wire::Reply>(&*message) : nullptr;
  if (who == nullptr) return "a broken answer";
  std::string answer = who->result.GetBstr() ? who->result.GetBstr()->str() : "no answer";
  answer +=
      who->outputs.size() == 1 && who->outputs[0] == Variant::FromBool(true) ? " admin" : " user";
  return answer;
}

TEST_F(AutomationServerTest, MembersOfTheAdministratorsGroupAreAdministrators) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a group and users";
  TemporaryAccounts accounts;
  const std::string group = accounts.MakeGroup();
  if (group.empty()) GTEST_SKIP() << "groupadd is not available";
  const std::string member = accounts.MakeUser("m", "-G " + group);
  const std::string primary = accounts.MakeUser("p", "-g " + group);
  const std::string stranger = accounts.MakeUser("s", "");
  ASSERT_FALSE(member.empty() || primary.empty() || stranger.empty());
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);  // the users must reach the socket

  StartServer(ServerLimits{}, group);
  const std::string domain = LocalComputerName() + "\\";
  EXPECT_EQ(WhoAmIAs(socket_path_, member), domain + member + " admin");
  EXPECT_EQ(WhoAmIAs(socket_path_, primary), domain + primary + " admin");
  EXPECT_EQ(WhoAmIAs(socket_path_, stranger), domain + stranger + " user");

  // Another group named as the administrators' group makes the member a plain user.
  server_.Stop();
  StartServer(ServerLimits{}, "orvex-no-such-group");
  EXPECT_EQ(WhoAmIAs(socket_path_, member), domain + member + " user");
}

TEST_F(AutomationServerTest, MisbehavingClientsAreClosedAloneWithAReport) {
  ServerLimits limits;
  limits.max_request_bytes = 4096;
  limits.report_window = std::chrono::milliseconds(0);  // every report is written
  StartServer(limits);
  auto good = Connect();
  const uint32_t handle = good->New();

  const std::string hello = wire::EncodeFrame(wire::Hello{});
  const std::string invoke = wire::EncodeFrame(wire::Invoke{1, 1, td::kAdd, 1, {}});
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;  // in the report
  };
  const Case cases[] = {
      {"garbage", std::string("\x05\0\0\0\x63garbage", 12), "malformed frame"},
      {"zero length", std::string("\0\0\0\0", 4), "unreadable frame"},
      {"length beyond the protocol", std::string("\xff\xff\xff\xff", 4), "unreadable frame"},
      {"truncated Hello", std::string("\x02\0\0\0\x01\x01", 6), "malformed frame"},
      {"first frame is no Hello", invoke, "not Hello"},
      {"second Hello", hello + hello, "unexpected Hello"},
      {"a reply from the client", hello + wire::EncodeFrame(wire::Reply{}), "unexpected Reply"},
      {"a frame above the server's limit",
       hello + wire::EncodeFrame(wire::CreateInstance{1, std::string(5000, 'x')}),
       "larger than 4096"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventCapture reports;
    RawClient bad(socket_path_);
    ASSERT_TRUE(bad.SendBytes(c.bytes));
    EXPECT_TRUE(bad.ClosedByServer());
    EXPECT_TRUE(EventuallyReported(reports, {"Automation client connection closed", c.reason}))
        << ::testing::PrintToString(reports.texts());
    // Everyone else goes on being served.
    EXPECT_EQ(good->Invoke(handle, td::kAdd, {Variant::FromI4(2), Variant::FromI4(3)}).result,
              Variant::FromI4(5));
  }

  // A Hello of another version is answered with the reason, then the connection closes.
  EventCapture reports;
  RawClient future(socket_path_);
  const wire::Reply refused = future.Hello(wire::kProtocolVersion + 1);
  EXPECT_EQ(refused.hr, E_FAIL);
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_NE(refused.error->description.find("not supported"), std::string::npos);
  EXPECT_TRUE(future.ClosedByServer());
  EXPECT_TRUE(WaitFor([&] { return server_.connection_count() == 1; }));
  EXPECT_TRUE(EventuallyReported(reports, {"unsupported protocol version 2"}));
  EXPECT_EQ(reports.records().size(), 1u);
}

// A process running as `uid` that opens `tries` connections and says Hello on each, then holds
// them until it is killed (by the handle's destructor at the latest). `admitted` is how many
// connections the server answered; the others it closed.
struct HeldConnections {
  ChildProcess process;
  int admitted = -1;
};

HeldConnections HoldConnectionsAs(const std::string& socket_path, uid_t uid, int tries) {
  HeldConnections held;
  std::vector<ForkSafeClient> clients(static_cast<size_t>(tries), ForkSafeClient(socket_path));
  const std::string hello = wire::EncodeFrame(wire::Hello{wire::kProtocolVersion, "holder"});
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return held;
  Result<ChildProcess> child = ForkFunction([&] {
    close(pipe_fds[0]);
    char admitted = 0;
    if (setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0) {
      // An admitted connection is answered; a refused one is closed at once.
      for (ForkSafeClient& client : clients) {
        if (client.Connect() && client.Send(hello) && !client.ReadFrame().empty()) ++admitted;
      }
    }
    [[maybe_unused]] ssize_t written = write(pipe_fds[1], &admitted, 1);
    pause();
    return 0;
  });
  close(pipe_fds[1]);
  char admitted = 0;
  if (child.ok() && read(pipe_fds[0], &admitted, 1) == 1) held.admitted = admitted;
  close(pipe_fds[0]);
  if (child.ok()) held.process = std::move(*child);
  return held;
}

TEST_F(AutomationServerTest, EachUserHasItsShareOfConnectionsAndAdministratorsTheReserve) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as other users";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);  // the users must reach the socket
  ServerLimits limits;
  limits.max_connections = 8;
  limits.max_connections_per_user = 3;
  limits.admin_reserved_connections = 3;
  StartServer(limits);
  EventCapture reports;

  // 54321 takes its three, and its fourth is closed at once; 54322 finds two places, as the
  // last three are kept for administrators.
  HeldConnections first = HoldConnectionsAs(socket_path_, 54321, 4);
  EXPECT_EQ(first.admitted, 3);
  EXPECT_TRUE(EventuallyReported(reports, {"uid 54321", "the most one user may hold"}));
  HeldConnections second = HoldConnectionsAs(socket_path_, 54322, 3);
  EXPECT_EQ(second.admitted, 2);
  EXPECT_TRUE(EventuallyReported(reports, {"uid 54322", "kept for administrators"}));

  // Root still connects, and is served.
  auto admin = Connect();
  const uint32_t handle = admin->New();
  EXPECT_EQ(admin->Invoke(handle, td::kAdd, {Variant::FromI4(1), Variant::FromI4(2)}).result,
            Variant::FromI4(3));
  EXPECT_EQ(server_.connection_count(), 6u);

  // A holder's connections go with it, and their places come back.
  ASSERT_TRUE(first.process.Signal(SIGKILL).ok());
  ASSERT_EQ(first.process.Wait(std::chrono::milliseconds(-1))->signal, SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return server_.connection_count() == 3; }));
  EXPECT_EQ(HoldConnectionsAs(socket_path_, 54321, 1).admitted, 1);
}

TEST_F(AutomationServerTest, AMemberOfTheAdministratorsGroupIsKnownByItsLatestHello) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a group and users";
  TemporaryAccounts accounts;
  const std::string group = accounts.MakeGroup();
  if (group.empty()) GTEST_SKIP() << "groupadd is not available";
  const std::string member = accounts.MakeUser("m", "-G " + group);
  const std::string stranger = accounts.MakeUser("s", "");
  ASSERT_FALSE(member.empty() || stranger.empty());
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ServerLimits limits;
  limits.max_connections = 3;
  limits.max_connections_per_user = 1;
  limits.admin_reserved_connections = 1;
  StartServer(limits, group);

  // The member's process does not run with the group, so its first connection is an ordinary
  // user's; its Hello finds it an administrator, and its next connection may go beyond the
  // per-user limit into the reserve.
  HeldConnections plain = HoldConnectionsAs(socket_path_, getpwnam(stranger.c_str())->pw_uid, 2);
  EXPECT_EQ(plain.admitted, 1);
  HeldConnections admin = HoldConnectionsAs(socket_path_, getpwnam(member.c_str())->pw_uid, 3);
  EXPECT_EQ(admin.admitted, 2) << "the last place is the reserve's, and then the server is full";
}

TEST_F(AutomationServerTest, PartialFramesShareABoundedBudgetAndAllComplete) {
  ServerLimits limits;
  limits.input_budget_bytes = 1u << 20;
  limits.max_request_bytes = 600 * 1024;
  StartServer(limits);

  // Four clients each send the first 100 KiB of a 500 KB request and stop there: two of them
  // get room in the budget, the other two wait without being read.
  constexpr int kHolders = 4;
  const std::string text(500 * 1000, 'b');
  std::vector<std::unique_ptr<RawClient>> holders;
  std::vector<std::string> frames;
  for (int i = 0; i < kHolders; ++i) {
    holders.push_back(Connect());
    const uint32_t handle = holders.back()->New();
    frames.push_back(wire::EncodeFrame(
        wire::Invoke{100, handle, td::kEcho, wire::kDispatchMethod, {Str(text)}}));
    ASSERT_TRUE(holders.back()->SendBytes(std::string_view(frames.back()).substr(0, 100 * 1024)));
  }
  const size_t frame_bytes = frames[0].size();
  ASSERT_TRUE(WaitFor([&] { return server_.reserved_input_bytes() == 2 * frame_bytes; }))
      << server_.reserved_input_bytes();
  EXPECT_LE(server_.reserved_input_bytes(), limits.input_budget_bytes);

  // Small requests do not wait for the budget.
  auto probe = Connect();
  const uint32_t probe_object = probe->New();
  EXPECT_EQ(probe->Invoke(probe_object, td::kAdd, {Variant::FromI4(2), Variant::FromI4(2)}).result,
            Variant::FromI4(4));

  // Once the holders send the rest, every request completes: those that waited get room as
  // the others' frames are handed out.
  std::vector<std::thread> senders;
  for (int i = 0; i < kHolders; ++i) {
    senders.emplace_back(
        [&, i] { holders[i]->SendBytes(std::string_view(frames[i]).substr(100 * 1024)); });
  }
  for (int i = 0; i < kHolders; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(holders[i]->Await(100).result, Str(text));
  }
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(server_.reserved_input_bytes(), 0u);
}

TEST_F(AutomationServerTest, OneUsersPartialFramesTakeNoMoreThanItsShareOfTheBudget) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ServerLimits limits;
  limits.input_budget_bytes = 1u << 20;
  limits.input_budget_per_user = 600 * 1024;
  limits.max_request_bytes = 600 * 1024;
  StartServer(limits);
  const std::string text(500 * 1000, 'u');
  const std::string frame =
      wire::EncodeFrame(wire::Invoke{100, 1, td::kEcho, wire::kDispatchMethod, {Str(text)}});

  // Another user starts two large requests and never ends them: one takes its share, the other
  // waits for it.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  std::vector<ForkSafeClient> clients(2, ForkSafeClient(socket_path_));
  const std::string hello = wire::EncodeFrame(wire::Hello{wire::kProtocolVersion, "hog"});
  Result<ChildProcess> hog = ForkFunction([&] {
    close(pipe_fds[0]);
    if (setgroups(0, nullptr) == 0 && setgid(54323) == 0 && setuid(54323) == 0) {
      for (ForkSafeClient& client : clients) {
        if (client.Connect() && client.Send(hello)) client.ReadFrame();
        client.Send(std::string_view(frame).substr(0, 100 * 1024));
      }
    }
    [[maybe_unused]] ssize_t written = write(pipe_fds[1], "x", 1);
    pause();
    return 0;
  });
  close(pipe_fds[1]);
  ASSERT_TRUE(hog.ok()) << hog.status().message();
  char sent;
  ASSERT_EQ(read(pipe_fds[0], &sent, 1), 1);
  close(pipe_fds[0]);
  ASSERT_TRUE(WaitFor([&] { return server_.reserved_input_bytes() == frame.size(); }))
      << server_.reserved_input_bytes();

  // The rest of the budget is there for everyone else: root's large request completes.
  auto client = Connect();
  const uint32_t handle = client->New();
  const std::string mine =
      wire::EncodeFrame(wire::Invoke{7, handle, td::kEcho, wire::kDispatchMethod, {Str(text)}});
  std::thread sender([&] { client->SendBytes(mine); });
  EXPECT_EQ(client->Await(7).result, Str(text));
  sender.join();
  EXPECT_EQ(server_.reserved_input_bytes(), frame.size()) << "the other user's frame waits on";
}

TEST_F(AutomationServerTest, AFrameAnnouncingTooMuchIsRefusedBeforeItsBody) {
  ServerLimits limits;
  limits.max_request_bytes = 4096;
  StartServer(limits);
  EventCapture reports;
  auto bad = Connect();
  // Only the length prefix of a 1 MiB frame: the server does not wait for the rest.
  const uint32_t length = 1u << 20;
  std::string prefix(4, '\0');
  for (int i = 0; i < 4; ++i) prefix[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  ASSERT_TRUE(bad->SendBytes(prefix));
  EXPECT_TRUE(bad->ClosedByServer());
  EXPECT_TRUE(EventuallyReported(reports, {"a frame larger than 4096 bytes"}));
  EXPECT_EQ(server_.reserved_input_bytes(), 0u);
}

TEST_F(AutomationServerTest, MisbehavingClientsAreReportedOncePerWindowWithASummary) {
  ServerLimits limits;
  limits.report_window = std::chrono::seconds(2);
  StartServer(limits);
  EventCapture reports;
  constexpr int kBad = 200;
  for (int i = 0; i < kBad; ++i) {
    RawClient bad(socket_path_);
    ASSERT_TRUE(bad.SendBytes(std::string("\x05\0\0\0\x63garbage", 12)));
    ASSERT_TRUE(bad.ClosedByServer());
  }
  EXPECT_TRUE(EventuallyReported(reports, {"more reports of the kind 'connection closed'",
                                           "uid " + std::to_string(geteuid())}))
      << ::testing::PrintToString(reports.texts());
  // Each window writes one report and one summary.
  size_t closed = 0;
  for (const std::string& text : reports.texts()) {
    closed += text.find("Automation client connection closed") != std::string::npos;
  }
  EXPECT_GE(closed, 1u);
  EXPECT_LT(closed, 10u) << "200 faults in a few windows";
}

TEST_F(AutomationServerTest, AConnectionHoldsABoundedNumberOfUnpublishedObjects) {
  ServerLimits limits;
  limits.max_unpublished = 2;
  factories_->Register(td::PlainClass(), [] {
    return HrOr<std::shared_ptr<AutomationObject>>(std::make_shared<UnpublishedObject>());
  });
  StartServer(limits);
  auto client = Connect();
  const uint32_t first = client->New("OrvexTest.Plain");
  client->New("OrvexTest.Plain");
  const wire::Reply third = client->Create("OrvexTest.Plain");
  EXPECT_EQ(third.hr, E_OUTOFMEMORY);
  ASSERT_TRUE(third.error.has_value());
  EXPECT_NE(third.error->description.find("2 unpublished objects"), std::string::npos);
  // Another connection has its own bound; a released one frees its place.
  EXPECT_EQ(Connect()->Create("OrvexTest.Plain").hr, S_OK);
  client->Release(first);
  EXPECT_EQ(client->Create("OrvexTest.Plain").hr, S_OK);
}

TEST_F(AutomationServerTest, AClientKilledMidCallCostsNothing) {
  StartServer();
  auto survivor = Connect();
  const uint32_t survivor_object = survivor->New();

  // A client process subscribes, starts a call that does not return, and waits to be killed.
  // Killed and reaped by the handle's destructor should the test end early.
  Result<ChildProcess> child = ForkFunction([&] {
    RawClient doomed(socket_path_);
    doomed.Hello();
    const uint32_t handle = doomed.New();
    doomed.Advise(handle);
    doomed.Send(wire::Invoke{kBlockedCall, handle, td::kBlock, wire::kDispatchMethod, {}});
    pause();
    return 0;
  });
  ASSERT_TRUE(child.ok()) << child.status().message();
  ASSERT_TRUE(WaitFor([&] { return Created(1) != nullptr; }));
  {
    std::shared_ptr<TestObject> object = Created(1);
    object->block_entered().Wait();
    EXPECT_TRUE(child->Signal(SIGKILL).ok());
    EXPECT_EQ(child->Wait(std::chrono::milliseconds(-1))->signal, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return server_.connection_count() == 1; }));
    object->ReleaseBlocked();  // the call ends; its reply has nowhere to go
  }
  // The connection's handles and subscription went with it: once the call has finished,
  // nothing holds the object.
  EXPECT_TRUE(WaitFor([&] { return Created(1) == nullptr; }));
  EXPECT_EQ(
      survivor->Invoke(survivor_object, td::kAdd, {Variant::FromI4(1), Variant::FromI4(2)}).result,
      Variant::FromI4(3));
}

// A call runs on the I/O thread that read it, and the helper reads on for that thread meanwhile:
// calls that do not return take the worker_threads I/O threads, then the workers, and what the
// server answers without running a call (Advise) is still answered when every place for a call
// is taken.
TEST_F(AutomationServerTest, CallsThatDoNotReturnLeaveAThreadReading) {
  ServerLimits limits;
  limits.worker_threads = 2;
  StartServer(limits);
  auto watcher = Connect();
  const uint32_t watched = watcher->New();  // Created(0)
  std::vector<std::unique_ptr<RawClient>> blocked;
  // Two places on I/O threads and two workers: four calls that do not return. Each client says
  // Hello and creates its object while the calls before it block.
  for (size_t i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    blocked.push_back(Connect());
    ASSERT_NO_FATAL_FAILURE(BlockCall(*blocked.back(), blocked.back()->New(), i));
  }
  EXPECT_EQ(watcher->Advise(watched).hr, S_OK);
  // A call now waits for a place; it runs once the others return.
  ASSERT_TRUE(watcher->Send(wire::Invoke{
      99, watched, td::kAdd, wire::kDispatchMethod, {Variant::FromI4(2), Variant::FromI4(3)}}));
  for (size_t i = 1; i <= 4; ++i) Created(i)->ReleaseBlocked();
  for (auto& client : blocked) EXPECT_EQ(client->Await(kBlockedCall).hr, S_OK);
  EXPECT_EQ(watcher->Await(99).result, Variant::FromI4(5));
}

// Each I/O thread serves its own share of the connections and runs the call it reads. One whose
// call does not return lends its share to the helper, which reads on and hands the calls to the
// workers: with a single I/O thread, a second call on the blocked call's connection and a new
// client's calls are answered while the first call blocks.
TEST_F(AutomationServerTest, ACallThatDoesNotReturnLeavesItsThreadsConnectionsServed) {
  ServerLimits limits;
  limits.worker_threads = 1;
  StartServer(limits);
  auto blocked = Connect();
  const uint32_t handle = blocked->New();  // Created(0)
  ASSERT_NO_FATAL_FAILURE(BlockCall(*blocked, handle, 0));
  EXPECT_EQ(blocked->Invoke(handle, td::kAdd, {Variant::FromI4(2), Variant::FromI4(3)}).result,
            Variant::FromI4(5));
  auto late = Connect();
  const uint32_t other = late->New();
  EXPECT_EQ(late->Invoke(other, td::kAdd, {Variant::FromI4(1), Variant::FromI4(1)}).result,
            Variant::FromI4(2));
  Created(0)->ReleaseBlocked();
  EXPECT_EQ(blocked->Await(kBlockedCall).hr, S_OK);
  // The thread is back and serves its connections itself.
  EXPECT_EQ(late->Invoke(other, td::kAdd, {Variant::FromI4(3), Variant::FromI4(4)}).result,
            Variant::FromI4(7));
}

TEST_F(AutomationServerTest, AThousandClientsAtOnce) {
  ServerLimits limits;
  limits.max_connections_per_user = 1000;  // one user makes them all, root or not
  StartServer(limits);
  constexpr int kClients = 1000;
  std::vector<std::unique_ptr<RawClient>> clients;
  clients.reserve(kClients);
  // Every client connects and asks for an object before any answer is read...
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(socket_path_));
    ASSERT_TRUE(
        clients.back()->SendBytes(wire::EncodeFrame(wire::Hello{}) +
                                  wire::EncodeFrame(wire::CreateInstance{1, "OrvexTest.Test"})));
  }
  // ...then calls its object (handles are known from the replies only), and all calls are
  // outstanding together.
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(clients[i]->Await(0).hr, S_OK);
    const uint32_t handle = clients[i]->Await(1).value;
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(clients[i]->Send(wire::Invoke{
        2, handle, td::kAdd, wire::kDispatchMethod, {Variant::FromI4(i), Variant::FromI4(1)}}));
  }
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(clients[i]->Await(2).result, Variant::FromI4(i + 1));
  }
  EXPECT_EQ(server_.connection_count(), static_cast<size_t>(kClients));
  clients.clear();
  EXPECT_TRUE(WaitFor([&] { return server_.connection_count() == 0; }));
}

TEST_F(AutomationServerTest, AClientThatNeverReadsItsEventsHoldsUpNobody) {
  ServerLimits limits;
  limits.event_queue_bytes = 64 * 1024;
  StartServer(limits);
  EventCapture reports;
  auto sleeper = Connect();
  const uint32_t sleeper_object = sleeper->New("OrvexTest.Shared");
  constexpr int kSleeperSinks = 1024;
  for (int i = 0; i < kSleeperSinks; ++i) ASSERT_EQ(sleeper->Advise(sleeper_object).hr, S_OK);

  // Far more events than the sleeper's socket and queue take. The talker is subscribed too
  // and takes each event before it causes the next: it receives every one, and its calls are
  // never held up.
  auto talker = Connect();
  const uint32_t shared = talker->New("OrvexTest.Shared");
  ASSERT_EQ(talker->Advise(shared).hr, S_OK);
  constexpr int kEvents = 200;
  const std::string text(8 * 1024, 'e');
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_EQ(talker->Invoke(shared, td::kSay, {Str(text)}).hr, S_OK);
    std::optional<wire::Event> event = talker->NextEvent();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->args, std::vector<Variant>{Str(text)});
  }
  NotificationQueue::Default().Drain();
  EXPECT_TRUE(EventuallyReported(reports, {"does not read its events"}));

  // The sleeper is still connected and served; it finds some events, not all.
  const wire::Reply sum =
      sleeper->Invoke(sleeper_object, td::kAdd, {Variant::FromI4(1), Variant::FromI4(1)});
  EXPECT_EQ(sum.result, Variant::FromI4(2));
  EXPECT_GT(sleeper->events_received(), 0u);
  EXPECT_LT(sleeper->events_received(), static_cast<size_t>(kEvents));

  // Its drops were reported once at first; the rest, with their count, when it goes.
  sleeper->Close();
  EXPECT_TRUE(EventuallyReported(reports, {"does not read its events;", "in all)"}));
  size_t first_reports = 0;
  for (const std::string& text : reports.texts()) {
    first_reports += text.find("events to it are dropped.") != std::string::npos;
  }
  EXPECT_EQ(first_reports, 1u);
}

// A reply is written at once as far as the socket takes it, and the rest queued: a client that
// reads only after sending its calls gets each reply whole, the large ones larger than the
// socket's buffer and the small ones that follow them (encoded in the room a large one left).
TEST_F(AutomationServerTest, RepliesLargerThanTheSocketTakesArriveWhole) {
  StartServer();
  auto client = Connect();
  const uint32_t handle = client->New();
  // Together less than the queue at which the server stops reading, so that the client may
  // send them all before it reads.
  const std::vector<std::string> texts = {std::string(400 * 1024, 'a'), "small",
                                          std::string(300 * 1024, 'b'), ""};
  for (uint32_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(client->Send(
        wire::Invoke{100 + i, handle, td::kEcho, wire::kDispatchMethod, {Str(texts[i])}}));
  }
  for (uint32_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const wire::Reply reply = client->Await(100 + i);
    EXPECT_EQ(reply.hr, S_OK) << HResultName(reply.hr);
    EXPECT_EQ(reply.result, Str(texts[i]));
  }
}

TEST_F(AutomationServerTest, AClientThatNeverReadsItsRepliesIsClosed) {
  ServerLimits limits;
  limits.hard_queue_bytes = 32 * 1024;
  StartServer(limits);
  EventCapture reports;
  auto deaf = Connect();
  const uint32_t handle = deaf->New();
  auto other = Connect();
  const uint32_t other_object = other->New();

  // Calls whose replies pile up; the sending stops when the server closes the connection.
  std::thread sender([&] {
    const std::string text(8 * 1024, 'r');
    for (uint32_t id = 100; id < 2100; ++id) {
      if (!deaf->Send(wire::Invoke{id, handle, td::kEcho, wire::kDispatchMethod, {Str(text)}})) {
        return;
      }
    }
  });
  EXPECT_TRUE(WaitFor([&] { return server_.connection_count() == 1; }));
  sender.join();
  EXPECT_TRUE(EventuallyReported(reports, {"does not read its replies"}));
  EXPECT_EQ(other->Invoke(other_object, td::kAdd, {Variant::FromI4(1), Variant::FromI4(1)}).result,
            Variant::FromI4(2));
}

TEST_F(AutomationServerTest, SocketFile) {
  StartServer();
  struct stat st;
  ASSERT_EQ(stat(socket_path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(server_.socket_path(), socket_path_);

  // A live server keeps its path.
  AutomationServerOptions options;
  options.socket_path = socket_path_;
  options.factories = factories_;
  options.resolver = std::make_shared<TestResolver>();
  AutomationServer second;
  EXPECT_FALSE(second.Start(options).ok());
  EXPECT_EQ(Connect()->Create("OrvexTest.Test").hr, S_OK);

  // Stop removes the file; a stale one left by a server that died is replaced.
  server_.Stop();
  EXPECT_NE(stat(socket_path_.c_str(), &st), 0);
  // A listener that closes leaves its socket file behind, refusing connections.
  ASSERT_TRUE(ListenUnixSocket(socket_path_, 0600).ok());
  ASSERT_EQ(stat(socket_path_.c_str(), &st), 0);
  EXPECT_TRUE(second.Start(options).ok());
  EXPECT_EQ(Connect()->Create("OrvexTest.Test").hr, S_OK);
  second.Stop();

  // Something else at the path is left alone.
  ASSERT_TRUE(orvex::testing::WriteFile(socket_path_, "not a socket"));
  EXPECT_FALSE(second.Start(options).ok());
  EXPECT_EQ(orvex::testing::ReadFile(socket_path_), "not a socket");

  // The socket's folder is made when missing.
  options.socket_path = dir_.File("run/orvex.sock");
  ASSERT_TRUE(second.Start(options).ok());
  ASSERT_EQ(stat(dir_.File("run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(SocketPathTest, EnvironmentFirstThenTheRunFolder) {
  {
    ScopedEnv env("ORVEX_SOCKET", "/tmp/elsewhere.sock");
    EXPECT_EQ(DefaultSocketPath(), "/tmp/elsewhere.sock");
  }
  ScopedEnv env("ORVEX_SOCKET", std::nullopt);
  ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242");
  EXPECT_EQ(DefaultSocketPath(),
            geteuid() == 0 ? "/run/orvex/OrvexSvc.sock" : "/run/user/4242/orvex/OrvexSvc.sock");
}

}  // namespace
}  // namespace orvex
