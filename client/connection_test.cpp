#include "client/connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <numeric>
#include <thread>

#include "automation/safearray.h"
#include "client/fake_server_testing.h"
#include "client/remote_object.h"
#include "test_support.h"

namespace orvex::client {
namespace {

using testing::FakePair;
using testing::FakeSession;
using testing::MakeFakePair;
using testing::WireObject;

constexpr uint32_t kManagerHandle = 7;

// Answers the creation of any class with the manager object; leaves the rest to `next`.
FakeSession::Handler ManagerServer(FakeSession::Handler next = {}) {
  return [next](FakeSession& s, const wire::Message& m) {
    if (const auto* c = std::get_if<wire::CreateInstance>(&m)) {
      s.Reply(c->request_id, S_OK, WireObject(kManagerHandle, "IOrvexSvcMgrInternal"), {},
              kManagerHandle);
      return;
    }
    if (next) next(s, m);
  };
}

std::shared_ptr<Connection> OpenOn(FakePair& pair, ConnectionOptions options = {}) {
  auto transport = TransportFromSocket(pair.client_fd, "socketpair");
  EXPECT_TRUE(transport.ok());
  auto connection = Connection::Open(std::move(*transport), std::move(options));
  EXPECT_TRUE(connection.ok()) << connection.status().message();
  return connection.ok() ? *connection : nullptr;
}

std::shared_ptr<RemoteObject> CreateManager(Connection& connection) {
  CallResult created = connection.CreateInstance("OrvexSvc.OrvexSvcMgrInternal");
  EXPECT_EQ(created.hr, S_OK);
  return created.object();
}

TEST(ConnectionTest, GreetingGivesTheServerName) {
  FakePair pair = MakeFakePair(nullptr);
  auto connection = OpenOn(pair);
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->server_name(), "FAKESRV");
  EXPECT_TRUE(connection->connected());
  ASSERT_TRUE(pair.server->WaitForCount<wire::Hello>(1));
  const auto hello = std::get<wire::Hello>(pair.server->received().at(0));
  EXPECT_EQ(hello.version, wire::kProtocolVersion);
}

TEST(ConnectionTest, GreetingFailuresAreReported) {
  struct Case {
    const char* name;
    FakeSession::Handler server;
    const char* expected_text;
  };
  const Case cases[] = {
      {"refused",
       [](FakeSession& s, const wire::Message&) {
         s.Reply(0, E_FAIL, {}, {}, 0, ErrorInfo{"Protocol version 1 is not supported", "", ""});
       },
       "Protocol version 1 is not supported"},
      {"closed", [](FakeSession& s, const wire::Message&) { s.Close(); },
       "the server closed the connection"},
      {"silent", [](FakeSession&, const wire::Message&) {}, "did not answer the greeting"},
      // Gone before the greeting is sent: the end of the stream may be read before it.
      {"gone", nullptr, "the server closed the connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePair pair = MakeFakePair(c.server, /*answer_hello=*/false);
    if (!c.server) pair.server->Close();
    auto transport = TransportFromSocket(pair.client_fd, "socketpair");
    ASSERT_TRUE(transport.ok());
    ConnectionOptions options;
    options.hello_timeout = std::chrono::milliseconds(300);
    auto connection = Connection::Open(std::move(*transport), options);
    ASSERT_FALSE(connection.ok());
    EXPECT_NE(connection.status().message().find(c.expected_text), std::string::npos)
        << connection.status().message();
  }
}

// With a call time limit, a server that answers the greeting and then stays silent (or stops
// reading) costs the caller that limit: the call fails, the connection is lost for good and
// every later call fails at once, as on a broken stream.
TEST(ConnectionTest, ACallWithoutAReplyWithinItsTimeLimitLosesTheConnection) {
  FakePair pair = MakeFakePair(ManagerServer());  // answers no Invoke
  ConnectionOptions options;
  options.call_timeout = std::chrono::milliseconds(300);
  auto connection = OpenOn(pair, options);
  ASSERT_TRUE(connection);
  auto manager = CreateManager(*connection);
  ASSERT_TRUE(manager);
  InvokeResult r = manager->Invoke(1000, MemberKind::kMethod, {});
  EXPECT_EQ(r.hr, RPC_S_SERVER_UNAVAILABLE);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->description.find("did not answer a call within 300 ms"), std::string::npos)
      << r.error->description;
  EXPECT_FALSE(connection->connected());
  EXPECT_EQ(manager->Invoke(1000, MemberKind::kMethod, {}).hr, RPC_S_SERVER_UNAVAILABLE);
  EXPECT_TRUE(pair.server->WaitForCount<wire::Invoke>(1)) << "the request went out";
}

// Eight threads call at once, round after round; the server answers each round only when all
// eight requests are in, in reverse order. Every caller must get the answer to its own call.
TEST(ConnectionTest, ConcurrentCallersEachGetTheirOwnReply) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::mutex lock;
  std::vector<wire::Invoke> waiting;
  FakePair pair = MakeFakePair(ManagerServer([&](FakeSession& s, const wire::Message& m) {
    const auto* invoke = std::get_if<wire::Invoke>(&m);
    if (invoke == nullptr) return;
    std::vector<wire::Invoke> batch;
    {
      std::lock_guard guard(lock);
      waiting.push_back(*invoke);
      if (waiting.size() < kThreads) return;
      batch.swap(waiting);
    }
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
      s.Reply(it->request_id, S_OK, Variant::FromI4(*it->args[0].GetI4() * 2));
    }
  }));
  auto connection = OpenOn(pair);
  ASSERT_TRUE(connection);
  auto manager = CreateManager(*connection);
  ASSERT_TRUE(manager);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const int32_t value = t * 1000 + round;
        InvokeResult r = manager->Invoke(1000, MemberKind::kMethod, {Variant::FromI4(value)});
        if (r.hr != S_OK || r.result.GetI4() != value * 2) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The same with a sink advised: the server fires an event as each request comes in and after
// each reply, so that whichever thread reads (a waiting caller or the background reader) takes
// events, its own reply and other callers' replies off the stream together; then, with no call
// left, a few more. Every caller must get its own reply and every event must reach the sink
// once, in the order it was fired.
TEST(ConnectionTest, ConcurrentCallersGetTheirRepliesWhileEventsArriveInOrder) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  constexpr int kEventsWithCalls = 2 * kThreads * kRounds;
  constexpr int kEvents = kEventsWithCalls + 10;
  constexpr uint32_t kCookie = 5;
  std::mutex server_lock;
  std::vector<wire::Invoke> waiting;
  int32_t fired = 0;  // the session's reader thread's alone
  FakePair pair = MakeFakePair(ManagerServer([&](FakeSession& s, const wire::Message& m) {
    if (const auto* a = std::get_if<wire::Advise>(&m)) {
      s.Reply(a->request_id, S_OK, {}, {}, kCookie);
      return;
    }
    const auto* invoke = std::get_if<wire::Invoke>(&m);
    if (invoke == nullptr) return;
    const auto fire = [&] {
      s.Send(wire::Event{kManagerHandle, kCookie, 1, {Variant::FromI4(++fired)}});
    };
    fire();
    std::vector<wire::Invoke> batch;
    {
      std::lock_guard guard(server_lock);
      waiting.push_back(*invoke);
      if (waiting.size() < kThreads) return;
      batch.swap(waiting);
    }
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
      s.Reply(it->request_id, S_OK, Variant::FromI4(*it->args[0].GetI4() * 2));
      fire();
    }
  }));
  auto connection = OpenOn(pair);
  ASSERT_TRUE(connection);
  auto manager = CreateManager(*connection);
  ASSERT_TRUE(manager);
  std::mutex events_lock;
  std::condition_variable events_changed;
  std::vector<int32_t> events;
  HrOr<uint32_t> cookie = manager->Advise([&](const EventCall& call) {
    std::lock_guard guard(events_lock);
    events.push_back(*call.args.at(0).GetI4());
    events_changed.notify_all();
  });
  ASSERT_TRUE(cookie.ok());

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const int32_t value = t * 1000 + round;
        InvokeResult r = manager->Invoke(1000, MemberKind::kMethod, {Variant::FromI4(value)});
        if (r.hr != S_OK || r.result.GetI4() != value * 2) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  std::unique_lock guard(events_lock);
  const auto received = [&](size_t n) {
    return events_changed.wait_for(guard, orvex::testing::kSafetyLimit,
                                   [&] { return events.size() >= n; });
  };
  ASSERT_TRUE(received(kEventsWithCalls));
  for (int32_t e = kEventsWithCalls + 1; e <= kEvents; ++e) {
    pair.server->Send(wire::Event{kManagerHandle, kCookie, 1, {Variant::FromI4(e)}});
  }
  ASSERT_TRUE(received(kEvents));
  std::vector<int32_t> expected(kEvents);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(events, expected);
  EXPECT_EQ(connection->dropped_events(), 0u);
}

// An object that dies on the thread that reads (here the only caller, reading for itself: the
// event carrying it is for no sink) sends its Release, which takes the connection's lock.
TEST(ConnectionTest, AnObjectDyingOnAReadingCallersThreadIsReleased) {
  constexpr uint32_t kStrayHandle = 30;
  FakePair pair = MakeFakePair(ManagerServer([](FakeSession& s, const wire::Message& m) {
    if (const auto* i = std::get_if<wire::Invoke>(&m)) {
      s.Send(wire::Event{kManagerHandle, 99, 1, {WireObject(kStrayHandle, "IOrvexJob")}});
      s.Reply(i->request_id, S_OK, Variant::FromI4(1));
    }
  }));
  auto connection = OpenOn(pair);
  ASSERT_TRUE(connection);
  auto manager = CreateManager(*connection);
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->Invoke(1000, MemberKind::kMethod, {}).hr, S_OK);
  ASSERT_TRUE(pair.server->WaitForCount<wire::Release>(1));
  EXPECT_EQ(std::get<wire::Release>(pair.server->received().back()).handle, kStrayHandle);
  EXPECT_EQ(manager->Invoke(1000, MemberKind::kMethod, {}).hr, S_OK) << "still connected";
}

TEST(ConnectionTest, EventsRunOnTheEventThreadWithoutHoldingUpReplies) {
  FakePair pair = MakeFakePair(ManagerServer([](FakeSession& s, const wire::Message& m) {
    if (const auto* a = std::get_if<wire::Advise>(&m)) {
      s.Reply(a->request_id, S_OK, {}, {}, /*cookie=*/5);
      // UpdateRequired [1] of the manager's event interface.
      s.Send(wire::Event{
          a->handle, 5, 1, {Variant::FromI4(12), Variant::FromI4(8), Variant::FromBstr("first")}});
    }
    if (const auto* i = std::get_if<wire::Invoke>(&m)) {
      s.Reply(i->request_id, S_OK, Variant::FromR8(1.04));
    }
  }));
  auto connection = OpenOn(pair);
  ASSERT_TRUE(connection);
  auto manager = CreateManager(*connection);
  ASSERT_TRUE(manager);

  std::promise<EventCall> received;
  std::promise<std::thread::id> handler_thread;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  HrOr<uint32_t> cookie =
      manager->Advise([&received, &handler_thread, released](const EventCall& call) {
        handler_thread.set_value(std::this_thread::get_id());
        received.set_value(call);
        released.wait();  // a slow handler
      });
  ASSERT_TRUE(cookie.ok());
  EXPECT_EQ(*cookie, 5u);
  const EventCall call = received.get_future().get();
  EXPECT_NE(handler_thread.get_future().get(), std::this_thread::get_id());
  ASSERT_NE(call.member, nullptr);
  EXPECT_EQ(call.member->name, "UpdateRequired");
  ASSERT_EQ(call.args.size(), 3u);
  EXPECT_EQ(*call.args[2].GetBstr(), Bstr("first"));

  // The handler still runs; a call must complete regardless.
  InvokeResult r = manager->Invoke("GetVersion", MemberKind::kMethod, {});
  EXPECT_EQ(r.hr, S_OK);
  release.set_value();
}

// The server may fire an event to a new sink before its Advise reply is on the wire; the event
// is held back until the reply registers the sink. Events after Unadvise reach nobody.
TEST(ConnectionTest, EventsBeforeTheAdviseReplyAreDeliveredAndNoneAfterUnadvise) {
  FakePair pair = MakeFakePair(ManagerServer([](FakeSession& s, const wire::Message& m) {
    if (const auto* a = std::get_if<wire::Advise>(&m)) {
      s.Send(wire::Event{a->handle, 9, 1, {Variant::FromI4(1)}});
      s.Reply(a->request_id, S_OK, {}, {}, 9);
      s.Send(wire::Event{a->handle, 9, 1, {Variant::FromI4(2)}});
    }
    if (const auto* u = std::get_if<wire::Unadvise>(&m)) {
      s.Send(wire::Event{u->handle, 9, 1, {Variant::FromI4(3)}});  // already unadvised
      s.Reply(u->request_id, S_OK);
    }
  }));
  auto connection = OpenOn(pair);
  ASSERT_TRUE(connection);
  auto manager = CreateManager(*connection);
  ASSERT_TRUE(manager);

  std::mutex lock;
  std::condition_variable changed;
  std::vector<int32_t> seen;
  HrOr<uint32_t> cookie = manager->Advise([&](const EventCall& call) {
    std::lock_guard guard(lock);
    seen.push_back(*call.args[0].GetI4());
    changed.notify_all();
  });
  ASSERT_TRUE(cookie.ok());
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return seen.size() == 2; }));
  }
  // The server fires once more before it answers the Unadvise; that event is read (and
  // dropped) before the answer, so by the time Unadvise returns it would have been queued.
  EXPECT_EQ(manager->Unadvise(*cookie), S_OK);
  std::lock_guard guard(lock);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2}));
}

TEST(ConnectionTest, ServerGoingAwayFailsWaitingAndLaterCalls) {
  FakePair pair = MakeFakePair(ManagerServer());
  auto connection = OpenOn(pair);
  ASSERT_TRUE(connection);
  auto manager = CreateManager(*connection);
  ASSERT_TRUE(manager);

  std::vector<std::future<InvokeResult>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      return manager->Invoke("GetVersion", MemberKind::kMethod, {});
    }));
  }
  ASSERT_TRUE(pair.server->WaitForCount<wire::Invoke>(3));
  pair.server->Close();
  for (auto& call : calls) {
    InvokeResult r = call.get();
    EXPECT_EQ(r.hr, RPC_S_SERVER_UNAVAILABLE);
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->description.find("FAKESRV was lost: the server closed the connection"),
              std::string::npos)
        << r.error->description;
  }
  EXPECT_FALSE(connection->connected());
  InvokeResult later = manager->Invoke("GetVersion", MemberKind::kMethod, {});
  EXPECT_EQ(later.hr, RPC_S_SERVER_UNAVAILABLE);
  const std::optional<ErrorInfo> info = GetErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->source, kClientErrorSource);
  // The later call never reached the server (what it received is recorded before it is handled).
  EXPECT_EQ(pair.server->Count<wire::Invoke>(), 3u);
}

// Six calls wait, so one of them reads for all; the server answers three and goes away. The
// answered calls succeed, whichever thread read their replies; the others fail alike.
TEST(ConnectionTest, ServerGoingAwayWhileACallerReadsForOthers) {
  constexpr int kCalls = 6;
  std::mutex server_lock;
  std::vector<wire::Invoke> waiting;
  FakePair pair = MakeFakePair(ManagerServer([&](FakeSession& s, const wire::Message& m) {
    const auto* invoke = std::get_if<wire::Invoke>(&m);
    if (invoke == nullptr) return;
    std::lock_guard guard(server_lock);
    waiting.push_back(*invoke);
    if (waiting.size() < kCalls) return;
    for (const wire::Invoke& w : waiting) {
      const int32_t value = *w.args[0].GetI4();
      if (value % 2 == 1) s.Reply(w.request_id, S_OK, Variant::FromI4(value));
    }
    s.Close();
  }));
  auto connection = OpenOn(pair);
  ASSERT_TRUE(connection);
  auto manager = CreateManager(*connection);
  ASSERT_TRUE(manager);

  std::vector<std::future<InvokeResult>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(std::async(std::launch::async, [&, i] {
      return manager->Invoke(1000, MemberKind::kMethod, {Variant::FromI4(i)});
    }));
  }
  for (int i = 0; i < kCalls; ++i) {
    SCOPED_TRACE(i);
    const InvokeResult r = calls[i].get();
    if (i % 2 == 1) {
      EXPECT_EQ(r.hr, S_OK);
      EXPECT_EQ(r.result.GetI4(), i);
      continue;
    }
    EXPECT_EQ(r.hr, RPC_S_SERVER_UNAVAILABLE);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->description,
              "The connection to the Orvex server FAKESRV was lost: the server closed the "
              "connection.");
  }
  EXPECT_FALSE(connection->connected());
}

// Nobody calls and no sink is advised, so nothing is read; the end of the stream is noticed all
// the same, over a socket and from a transport command that exits, and after calls whose callers
// read the stream themselves, once they are done.
TEST(ConnectionTest, AnIdleConnectionNoticesTheServerGoingAway) {
  orvex::testing::TempDir dir;
  const std::string fifo = dir.File("exit-now");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  wire::Reply hello;
  hello.result = Variant::FromBstr(Bstr("FAKESRV"));
  const std::string answer = dir.File("answer");
  ASSERT_TRUE(orvex::testing::WriteFile(answer, wire::EncodeFrame(hello)));
  FakePair pair = MakeFakePair(ManagerServer());
  FakePair called = MakeFakePair(ManagerServer());
  struct Case {
    const char* name;
    std::function<Result<std::unique_ptr<Transport>>()> open;
    int calls;                  // made and answered before the server goes away
    std::function<void()> end;  // the server goes away
  };
  const Case cases[] = {
      {"socket", [&] { return TransportFromSocket(pair.client_fd, "socketpair"); }, 0,
       [&] { pair.server->Close(); }},
      // The command answers the greeting and exits once the test opened and closed the pipe.
      {"command", [&] { return StartTransportCommand("cat " + answer + "; cat " + fifo); }, 0,
       [&] { ::close(::open(fifo.c_str(), O_WRONLY)); }},
      {"socket after calls", [&] { return TransportFromSocket(called.client_fd, "socketpair"); }, 3,
       [&] { called.server->Close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = c.open();
    ASSERT_TRUE(transport.ok()) << transport.status().message();
    auto connection = Connection::Open(std::move(*transport));
    ASSERT_TRUE(connection.ok()) << connection.status().message();
    EXPECT_EQ((*connection)->server_name(), "FAKESRV");
    EXPECT_TRUE((*connection)->connected());
    for (int i = 0; i < c.calls; ++i) {
      const CallResult r = (*connection)->CreateInstance("OrvexSvc.OrvexSvcMgrInternal");
      EXPECT_EQ(r.hr, S_OK);
    }
    c.end();
    EXPECT_TRUE(orvex::testing::WaitFor([&] { return !(*connection)->connected(); }));
    const CallResult r = (*connection)->CreateInstance("OrvexSvc.OrvexSvcMgrInternal");
    EXPECT_EQ(r.hr, RPC_S_SERVER_UNAVAILABLE);
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->description.find("FAKESRV was lost: the server closed the connection"),
              std::string::npos)
        << r.error->description;
  }
}

TEST(ConnectionTest, CloseFailsWaitingCallsAndEndsTheStream) {
  FakePair pair = MakeFakePair(ManagerServer());  // never answers an Invoke
  auto connection = OpenOn(pair);
  ASSERT_TRUE(connection);
  auto manager = CreateManager(*connection);
  ASSERT_TRUE(manager);
  auto call = std::async(std::launch::async,
                         [&] { return manager->Invoke("GetVersion", MemberKind::kMethod, {}); });
  ASSERT_TRUE(pair.server->WaitForCount<wire::Invoke>(1));
  connection->Close();
  const InvokeResult r = call.get();
  EXPECT_EQ(r.hr, RPC_S_SERVER_UNAVAILABLE);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->description,
            "The connection to the Orvex server FAKESRV was closed by the client.");
  EXPECT_EQ(manager->Invoke("GetVersion", MemberKind::kMethod, {}).hr, RPC_S_SERVER_UNAVAILABLE);
  EXPECT_FALSE(connection->connected());
  EXPECT_TRUE(pair.server->WaitForEnd());
}

TEST(ConnectionTest, MisbehavingServerLosesTheConnectionWithAReason) {
  const auto frame = [](std::string payload) {
    std::string out(4, '\0');
    const uint32_t n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return out + payload;
  };
  struct Case {
    const char* name;
    std::function<std::string(uint32_t request_id)> answer;
    const char* expected_text;
  };
  const Case cases[] = {
      {"zero length", [](uint32_t) { return std::string(4, '\0'); }, "malformed frame"},
      {"huge length", [](uint32_t) { return std::string("\xff\xff\xff\xff", 4); },
       "malformed frame"},
      {"unknown type", [&](uint32_t) { return frame("\x63"); }, "malformed frame"},
      {"truncated reply", [&](uint32_t) { return frame(std::string("\x07\x01\x00", 3)); },
       "malformed frame"},
      {"client message", [](uint32_t) { return wire::EncodeFrame(wire::Release{3}); },
       "which only a client sends"},
      {"unknown request",
       [](uint32_t id) {
         wire::Reply r;
         r.request_id = id + 100;
         return wire::EncodeFrame(r);
       },
       "which is not waiting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePair pair = MakeFakePair(ManagerServer([&](FakeSession& s, const wire::Message& m) {
      if (const auto* i = std::get_if<wire::Invoke>(&m)) s.SendRaw(c.answer(i->request_id));
    }));
    auto connection = OpenOn(pair);
    ASSERT_TRUE(connection);
    auto manager = CreateManager(*connection);
    ASSERT_TRUE(manager);
    InvokeResult r = manager->Invoke("GetVersion", MemberKind::kMethod, {});
    EXPECT_EQ(r.hr, RPC_S_SERVER_UNAVAILABLE);
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->description.find(c.expected_text), std::string::npos)
        << r.error->description;
    EXPECT_TRUE(pair.server->WaitForEnd());  // the client closed the stream
  }
}

// One RemoteObject per handle; its destruction sends one Release. Objects inside arrays are
// converted too, and objects go back to the server as their handles.
TEST(ConnectionTest, ObjectReferencesMapToHandles) {
  FakePair pair = MakeFakePair(ManagerServer([](FakeSession& s, const wire::Message& m) {
    const auto* i = std::get_if<wire::Invoke>(&m);
    if (i == nullptr) return;
    if (i->dispid == 7) {  // GetJobFromID: the same job twice, once inside an array
      auto array = SafeArray::Create(VT_DISPATCH, 1, 2);
      array->PutElement(1, WireObject(20, "IOrvexJob"));
      array->PutElement(2, WireObject(0, ""));
      s.Reply(i->request_id, S_OK, {},
              {WireObject(20, "IOrvexJob"), Variant::FromArray(std::move(*array))});
      return;
    }
    s.Reply(i->request_id, S_OK);  // echoes nothing; the test reads what was sent
  }));
  auto connection = OpenOn(pair);
  ASSERT_TRUE(connection);
  auto manager = CreateManager(*connection);
  ASSERT_TRUE(manager);

  InvokeResult r = manager->Invoke(7, MemberKind::kMethod, {Variant::FromI4(1)});
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(r.outputs.size(), 2u);
  std::shared_ptr<RemoteObject> job = AsRemoteObject(r.outputs[0]);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->handle(), 20u);
  ASSERT_NE(job->interface_info(), nullptr);
  EXPECT_EQ(job->interface_info()->name, "IOrvexJob");
  ASSERT_NE(job->event_interface(), nullptr);
  EXPECT_EQ(job->event_interface()->name, "DIOrvexJobEvents");
  const SafeArray* array = r.outputs[1].array();
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(AsRemoteObject(*array->GetElement(1)), job);
  EXPECT_EQ(*array->GetElement(2)->GetDispatch(), nullptr);

  // Passed back as an argument it travels as handle 20. Given away with its last reference,
  // it is released only after the request that carries it.
  r = InvokeResult{};
  std::vector<Variant> args;
  args.push_back(Variant::FromDispatch(std::move(job)));
  ASSERT_EQ(manager->Invoke(3, MemberKind::kMethod, std::move(args)).hr, S_OK);
  ASSERT_TRUE(pair.server->WaitForCount<wire::Release>(1));
  const auto received = pair.server->received();
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(std::get<wire::Release>(received.back()).handle, 20u);
  const auto sent = std::get<wire::Invoke>(received[received.size() - 2]);
  const auto* handle = dynamic_cast<const wire::WireHandle*>(sent.args.at(0).GetDispatch()->get());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->handle(), 20u);
  manager.reset();
  ASSERT_TRUE(pair.server->WaitForCount<wire::Release>(2));
  EXPECT_EQ(pair.server->Count<wire::Release>(), 2u);
}

TEST(ConnectionTest, ObjectsOfAnotherConnectionAreRefusedBeforeSending) {
  FakePair first = MakeFakePair(ManagerServer());
  FakePair second = MakeFakePair(ManagerServer());
  auto a = OpenOn(first);
  auto b = OpenOn(second);
  ASSERT_TRUE(a && b);
  auto manager_a = CreateManager(*a);
  auto manager_b = CreateManager(*b);
  ASSERT_TRUE(manager_a && manager_b);
  InvokeResult r = manager_a->Invoke(3, MemberKind::kMethod, {Variant::FromDispatch(manager_b)});
  EXPECT_EQ(r.hr, E_INVALIDARG);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->description.find("cannot be passed to another server connection"),
            std::string::npos);
  EXPECT_EQ(first.server->Count<wire::Invoke>(), 0u);
}

TEST(ConnectionTest, TransportCommandFailureTellsExitStatusAndErrorOutput) {
  auto transport = StartTransportCommand("echo 'Permission denied (publickey).' >&2; exit 255");
  ASSERT_TRUE(transport.ok()) << transport.status().message();
  auto connection = Connection::Open(std::move(*transport));
  ASSERT_FALSE(connection.ok());
  const std::string& text = connection.status().message();
  EXPECT_NE(text.find("the server closed the connection"), std::string::npos) << text;
  EXPECT_NE(text.find("exited with status 255"), std::string::npos) << text;
  EXPECT_NE(text.find("Permission denied (publickey)."), std::string::npos) << text;
}

// True once the process `pid` has ended (gone, or a zombie its new parent has not reaped).
bool ProcessEnded(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t end_of_name = line.rfind(')');
  return end_of_name != std::string::npos && line.substr(end_of_name + 2, 1) == "Z";
}

TEST(ConnectionTest, ATransportCommandRunsAsTheIdentityItIsGiven) {
  if (geteuid() != 0) GTEST_SKIP() << "switching accounts needs root";
  CommandIdentity identity;
  identity.account = AccountSwitch{65534, 65534, {65534}};
  identity.environment = {"HOME=/nowhere", "USER=somebody", "PATH=/usr/bin:/bin"};
  auto transport = StartTransportCommand("echo $(id -u) $(id -G) $HOME $USER $(pwd)", identity);
  ASSERT_TRUE(transport.ok()) << transport.status().message();
  std::string out;
  char buffer[256];
  for (;;) {
    Result<size_t> n = (*transport)->Read(buffer, sizeof buffer);
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
    out.append(buffer, *n);
  }
  EXPECT_EQ(out, "65534 65534 /nowhere somebody /\n");
}

TEST(ConnectionTest, ATransportCommandThatOutlivesItsInputIsEndedWithItsGroup) {
  // The shell keeps running when its input ends, and so does what it started.
  auto transport = StartTransportCommand("sleep 100 & echo $!; wait");
  ASSERT_TRUE(transport.ok()) << transport.status().message();
  std::string line;
  char buffer[64];
  while (line.find('\n') == std::string::npos) {
    Result<size_t> n = (*transport)->Read(buffer, sizeof buffer);
    ASSERT_TRUE(n.ok() && *n > 0);
    line.append(buffer, *n);
  }
  const std::string background = line.substr(0, line.find('\n'));
  ASSERT_FALSE(ProcessEnded(background));
  transport->reset();
  EXPECT_TRUE(orvex::testing::WaitFor([&] { return ProcessEnded(background); }));
}

}  // namespace
}  // namespace orvex::client
