// The typed proxies generated from the type library (orvex_proxies.h) and the late-bound calls
// of RemoteObject beneath them, against a fake server that plays a job and the manager.
#include <gtest/gtest.h>

#include <future>

#include "client/fake_server_testing.h"
#include "client/remote_object.h"
#include "orvex_proxies.h"

namespace orvex::client {
namespace {

using testing::FakePair;
using testing::FakeSession;
using testing::MakeFakePair;
using testing::WireObject;

// Handles the fake server gives out: the manager from CreateInstance and the job from CreateJob.
constexpr uint32_t kManager = 1;
constexpr uint32_t kJob = 2;

// A server with a manager (handle 1) whose CreateJob gives a job (handle 2) holding a Name.
class ProxiesTest : public ::testing::Test {
 protected:
  // The proxies go through a real Connection over one end of a socketpair, with Serve answering on
  // the other end.
  void SetUp() override {
    pair_ = MakeFakePair([this](FakeSession& s, const wire::Message& m) { Serve(s, m); });
    auto transport = TransportFromSocket(pair_.client_fd, "socketpair");
    ASSERT_TRUE(transport.ok());
    auto connection = Connection::Open(std::move(*transport));
    ASSERT_TRUE(connection.ok());
    connection_ = *connection;
    CallResult created = connection_->CreateInstance("OrvexSvc.OrvexSvcMgrInternal");
    ASSERT_EQ(created.hr, S_OK);
    manager_ = OrvexSvcMgrInternalProxy(created.object());
  }

  // Runs on the fake server's side. CreateInstance, Advise and Invoke each get their own reply,
  // and other messages are ignored.
  void Serve(FakeSession& s, const wire::Message& m) {
    if (const auto* c = std::get_if<wire::CreateInstance>(&m)) {
      s.Reply(c->request_id, S_OK, WireObject(kManager, "IOrvexSvcMgrInternal"), {}, kManager);
      return;
    }
    if (const auto* a = std::get_if<wire::Advise>(&m)) {
      s.Reply(a->request_id, S_OK, {}, {}, 3);
      // Three events follow the advise reply: a state change from 0 to 2, a property change whose
      // argument is text, and a property change with mask 0x1. Only the first and last can reach
      // the typed handlers.
      s.Send(wire::Event{a->handle, 3, 3, {Variant::FromI2(0), Variant::FromI2(2)}});
      s.Send(wire::Event{a->handle, 3, 2, {Variant::FromBstr("not a number")}});  // ignored
      s.Send(wire::Event{a->handle, 3, 2, {Variant::FromI4(0x1)}});
      return;
    }
    const auto* i = std::get_if<wire::Invoke>(&m);
    if (i == nullptr) return;
    // Serve runs apart from the test thread, which reads `last_invoke_` through LastInvoke.
    std::lock_guard lock(lock_);
    last_invoke_ = *i;
    // Matching includes the flags: handle 2 with DISPID 139 stores the name on a put and returns
    // it on a get.
    const auto key = std::make_tuple(i->handle, i->dispid, i->flags);
    if (key == std::make_tuple(kManager, 34, uint16_t{wire::kDispatchMethod})) {  // GetVersion
      s.Reply(i->request_id, S_OK, Variant::FromR8(1.04));
    } else if (key == std::make_tuple(kManager, 36, uint16_t{wire::kDispatchMethod})) {
      // GetServerStatistics; counts as text and as a 16-bit value on purpose
      s.Reply(i->request_id, S_OK, Variant::FromI2(5),
              {Variant::FromDate(45000.25), Variant::FromI4(3), Variant::FromBstr("4")});
    } else if (key == std::make_tuple(kManager, 6, uint16_t{wire::kDispatchMethod})) {
      // The interface name must be IOrvexJob, or OrvexJobProxy's Check would refuse the object.
      s.Reply(i->request_id, S_OK, WireObject(kJob, "IOrvexJob"));  // CreateJob
    } else if (key == std::make_tuple(kManager, 7, uint16_t{wire::kDispatchMethod})) {
      // A failure that still carries an object shows that the proxy nulls object out parameters by
      // HRESULT, not by what came back.
      s.Reply(i->request_id, E_INVALIDARG, WireObject(0, ""));  // GetJobFromID
    } else if (key == std::make_tuple(kManager, 38, uint16_t{wire::kDispatchMethod})) {
      // Succeeds with text where a date is declared, so the proxy turns this into
      // DISP_E_TYPEMISMATCH.
      s.Reply(i->request_id, S_OK, Variant::FromBstr("soon"));  // GetServerTime: bad
    } else if (key == std::make_tuple(kJob, 139, uint16_t{wire::kDispatchPropertyPut})) {
      name_ = *i->args.at(0).GetBstr();
      s.Reply(i->request_id, S_OK);
    } else if (key == std::make_tuple(kJob, 139, uint16_t{wire::kDispatchPropertyGet})) {
      s.Reply(i->request_id, S_OK, Variant::FromBstr(name_));
    } else if (key == std::make_tuple(kJob, 38, uint16_t{wire::kDispatchMethod})) {
      // GetStdOut: the run date goes in and comes back moved to the run found.
      const double asked = *i->args.at(0).GetDate();
      // The in/out date comes back one day later: 45000 in, 45001 out.
      s.Reply(i->request_id, S_OK, Variant::FromBstr("output"), {Variant::FromDate(asked + 1)});
    } else if (key == std::make_tuple(kJob, 5, uint16_t{wire::kDispatchMethod})) {
      // This error information reaches the test through Reply::Finish and GetErrorInfo.
      s.Reply(i->request_id, E_ACCESSDENIED, {}, {}, 0,
              ErrorInfo{"You may not publish this Job", "OrvexSvc.OrvexJob", "IOrvexJob"});
    } else {
      // Any unlisted member, including a job's Publish-like calls not matched above, gets
      // DISP_E_MEMBERNOTFOUND.
      s.Reply(i->request_id, DISP_E_MEMBERNOTFOUND);
    }
  }

  wire::Invoke LastInvoke() {
    std::lock_guard lock(lock_);
    return last_invoke_;
  }

  FakePair pair_;
  std::shared_ptr<Connection> connection_;
  OrvexSvcMgrInternalProxy manager_;
  std::mutex lock_;
  wire::Invoke last_invoke_;  // guarded by lock_
  Bstr name_;                 // guarded by lock_
};

TEST_F(ProxiesTest, TypedCallsPassAndReadDeclaredTypes) {
  double version = 0;
  ASSERT_EQ(manager_.GetVersion(&version), S_OK);
  EXPECT_EQ(version, 1.04);

  double up = 0;
  int32_t jobs = 0, events = 0, alerts = 0;
  // The reply's retval I2 5 becomes `alerts`, and the outputs fill `up`, `jobs` and `events` in
  // order. The BSTR "4" is converted to 4 by ChangeType.
  ASSERT_EQ(manager_.GetServerStatistics(&up, &jobs, &events, &alerts), S_OK);
  EXPECT_EQ(up, 45000.25);
  EXPECT_EQ(jobs, 3);
  EXPECT_EQ(events, 4);  // converted from the text the server sent
  EXPECT_EQ(alerts, 5);

  std::shared_ptr<RemoteObject> object;
  ASSERT_EQ(manager_.CreateJob(0, &object), S_OK);
  OrvexJobProxy job(object);
  ASSERT_EQ(job.put_Name(Bstr("Backup")), S_OK);
  // put_Name must go out as a property put, not a method call with the same DISPID.
  EXPECT_EQ(LastInvoke().flags, wire::kDispatchPropertyPut);
  Bstr name;
  ASSERT_EQ(job.get_Name(&name), S_OK);
  EXPECT_EQ(name, Bstr("Backup"));

  double run_date = 45000;
  Bstr output;
  // `run_date` is in/out: 45000 is sent, and the returned 45001 is written back into it.
  ASSERT_EQ(job.GetStdOut(&run_date, &output), S_OK);
  EXPECT_EQ(*LastInvoke().args.at(0).GetDate(), 45000);  // in/out travels both ways
  EXPECT_EQ(run_date, 45001);
  EXPECT_EQ(output, Bstr("output"));
}

TEST_F(ProxiesTest, FailuresCarryErrorInformation) {
  std::shared_ptr<RemoteObject> object;
  ASSERT_EQ(manager_.CreateJob(0, &object), S_OK);
  OrvexJobProxy job(object);
  int32_t id = 99;
  EXPECT_EQ(job.Publish(&id), E_ACCESSDENIED);
  // After a failed call Reply reads nothing, so a non-object out parameter keeps its prior value.
  EXPECT_EQ(id, 99);
  std::optional<ErrorInfo> info = GetErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->description, "You may not publish this Job");
  EXPECT_EQ(info->source, "OrvexSvc.OrvexJob");

  // Preset to a live object to show that the failure resets it.
  std::shared_ptr<RemoteObject> found = object;
  EXPECT_EQ(manager_.GetJobFromID(0, &found), E_INVALIDARG);
  EXPECT_EQ(found, nullptr);  // object out parameters are null after a failure

  double time = 0;
  // The server answered S_OK, yet conversion of its value turns the call into a failure.
  EXPECT_EQ(manager_.GetServerTime(&time), DISP_E_TYPEMISMATCH);
  info = GetErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_NE(info->description.find("GetServerTime: pServerTime came back as VT_BSTR"),
            std::string::npos)
      << info->description;

  // A proxy of another interface refuses the object before anything is sent: the same DISPID
  // would mean another member.
  const size_t invokes = pair_.server->Count<wire::Invoke>();
  // The job object reports IOrvexJob, so a proxy of another interface gets E_NOINTERFACE.
  OrvexEventProxy wrong(object);
  Bstr name;
  EXPECT_EQ(wrong.get_Name(&name), E_NOINTERFACE);
  // A default-constructed proxy holds no object.
  EXPECT_EQ(OrvexJobProxy().get_Name(&name), E_POINTER);
  EXPECT_EQ(job.get_Name(nullptr), E_POINTER);
  // None of the three refused calls reached the server.
  EXPECT_EQ(pair_.server->Count<wire::Invoke>(), invokes);
}

TEST_F(ProxiesTest, EventSinkCallsTypedHandlers) {
  std::shared_ptr<RemoteObject> object;
  ASSERT_EQ(manager_.CreateJob(0, &object), S_OK);
  std::promise<std::pair<int16_t, int16_t>> state;
  std::promise<int32_t> mask;
  OrvexJobEventsSink sink;
  sink.OnStateChanged = [&](int16_t from, int16_t to) { state.set_value({from, to}); };
  sink.OnPropertyChanged = [&](int32_t m) { mask.set_value(m); };
  // Events arrive on another thread, so each handler fulfils a promise that the test waits on.
  HrOr<uint32_t> cookie = sink.AdviseOn(*object);
  ASSERT_TRUE(cookie.ok());
  EXPECT_EQ(state.get_future().get(), std::make_pair(int16_t{0}, int16_t{2}));
  // Setting `mask` twice would throw, so this also shows that the text event never reached the
  // handler.
  EXPECT_EQ(mask.get_future().get(), 0x1);  // the event with a text argument was skipped
}

TEST_F(ProxiesTest, LateBoundCallsResolveNamesThroughTheTypeLibrary) {
  std::shared_ptr<RemoteObject> job;
  ASSERT_EQ(manager_.CreateJob(0, &job), S_OK);

  // The lowercase "name" still resolves, because member names are looked up ignoring case.
  InvokeResult put = job->Invoke("name", MemberKind::kPropertyPut, {Variant::FromBstr("x")});
  ASSERT_EQ(put.hr, S_OK);
  EXPECT_EQ(LastInvoke().dispid, 139);
  EXPECT_EQ(LastInvoke().flags, wire::kDispatchPropertyPut);

  InvokeResult std_out = job->Invoke("GetStdOut", MemberKind::kMethod, {Variant::FromDate(1)});
  ASSERT_EQ(std_out.hr, S_OK);
  // Only one out or in/out parameter is listed, so index 1 has none.
  ASSERT_NE(std_out.OutputParam(0), nullptr);
  EXPECT_EQ(std_out.OutputParam(0)->name, "pRunDate");
  EXPECT_EQ(std_out.OutputParam(1), nullptr);

  // The refused calls below fail locally, so the server's invoke count must not change.
  const size_t invokes = pair_.server->Count<wire::Invoke>();
  const struct {
    const char* name;
    MemberKind kind;
    HRESULT expected;
    const char* text;
  } refused[] = {
      {"NoSuchMember", MemberKind::kMethod, DISP_E_UNKNOWNNAME, "has no member named"},
      {"ID", MemberKind::kPropertyPut, DISP_E_MEMBERNOTFOUND, "IOrvexJob.ID is not a writable"},
      {"Run", MemberKind::kPropertyGet, DISP_E_MEMBERNOTFOUND, "is not a readable property"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // "ID" exists but cannot be written, and "Run" exists but is not a readable property, hence
    // DISP_E_MEMBERNOTFOUND rather than DISP_E_UNKNOWNNAME.
    InvokeResult r = job->Invoke(c.name, c.kind, {});
    EXPECT_EQ(r.hr, c.expected);
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->description.find(c.text), std::string::npos) << r.error->description;
  }
  EXPECT_EQ(pair_.server->Count<wire::Invoke>(), invokes);
}

}  // namespace
}  // namespace orvex::client
