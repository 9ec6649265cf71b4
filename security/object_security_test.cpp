/*
 * Drives ObjectSecurity the way the automation dispatcher would: each member is looked up by name
 * in the type library, its inputs are wrapped in InvokeArgs and the typed method body is called
 * under an optional call context. The fixture starts from a published job with an owner, a reader,
 * a writer and an EXECUTE-only Everyone entry. Hooks count changes and collect log lines, so every
 * test can check the HRESULT, the rich error information, the resulting SecurityState and what the
 * hooks saw. Most tests are tables of cases run in a loop with SCOPED_TRACE.
 */
#include "security/object_security.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "automation/error_info.h"
#include "automation/safearray.h"
#include "automation/server/automation_object.h"
#include "automation/server/call_context.h"
#include "automation/typelib.h"
#include "security/account_name.h"

namespace orvex {
namespace {

constexpr const char* kNoTrusteeText =
    "You do not have the required Trustee access\nto perform the requested action on this "
    "object,\nor the connection to the Orvex Server was\nunexpectedly broken.";
constexpr const char* kNotOwnerText =
    "You may not perform this action because you do not have\nthe necessary permissions to "
    "manipulate the object as requested";

// A client call context; only the account and the administrator flag matter to the checks.
CallContext Caller(std::string account, bool administrator = false) {
  CallContext context;
  context.account = std::move(account);
  context.administrator = administrator;
  return context;
}

// Expects exactly one member of that name on the interface, so a renamed or overloaded method
// shows up as a failure here.
const MemberInfo& Member(std::string_view interface_name, std::string_view name) {
  const InterfaceInfo* info = OrvexTypeLibrary().FindInterface(interface_name);
  EXPECT_NE(info, nullptr);
  std::vector<const MemberInfo*> members = info->FindMembersByName(name);
  EXPECT_EQ(members.size(), 1u) << name;
  return *members.front();
}

// The lower bound defaults to 0 but can be moved to show that SetMultipleTrusteeAccess ignores
// bounds.
Variant Bstrs(std::vector<Bstr> values, int32_t lbound = 0) {
  return Variant::FromArray(*SafeArray::FromBstrs(std::move(values), lbound));
}
Variant I4s(std::vector<int32_t> values, int32_t lbound = 0) {
  return Variant::FromArray(*SafeArray::FromI4s(std::move(values), lbound));
}

// A published job owned by CORP\alice with a reader, a writer and an "Everyone" entry that
// grants EXECUTE only; the hooks record what a change did.
class ObjectSecurityTest : public ::testing::Test {
 protected:
  // Owner plus one entry per right: reader READ (1), writer WRITE (2), Everyone EXECUTE (4).
  static SecurityState Secured() {
    return SecurityState{"CORP\\alice",
                         {{"CORP\\reader", kAccessRead},
                          {"CORP\\writer", kAccessWrite},
                          {"Everyone", kAccessExecute}}};
  }

  // Error information belongs to the thread, so it is cleared in case an earlier test left some
  // behind.
  void SetUp() override {
    ClearErrorInfo();
    hooks_.changed = [this] { ++changes_; };
    hooks_.log_info = [this](const std::string& message) { logged_.push_back(message); };
  }

  // Runs the member's typed body on security_ with `inputs` as the dispatcher would pass them;
  // its outputs and result are left in args_.
  HRESULT Call(std::string_view name, std::vector<Variant> inputs,
               std::optional<CallContext> caller = std::nullopt) {
    // args_ is replaced on each call, so later assertions always read the outputs of the most
    // recent call.
    const MemberInfo& member = Member(object_.interface_name, name);
    args_.emplace(member, std::move(inputs));
    InvokeArgs& a = *args_;
    std::optional<ScopedCallContext> scope;
    // The call context lives only until Call returns; without a caller the body runs as the
    // service's own work.
    if (caller) scope.emplace(*caller);
    // Dispatch is by member name, and each branch copies the body's out-parameters back into args_
    // as the dispatcher would.
    if (name == "SetOwner") {
      VARIANT_BOOL success = VARIANT_FALSE;
      const HRESULT hr = security_.SetOwner(object_, hooks_, a.Str(0), &success);
      a.SetResult(Variant::FromVariantBool(success));
      return hr;
    }
    if (name == "GetOwner") {
      Bstr owner;
      const HRESULT hr = security_.GetOwner(&owner);
      a.SetResult(Variant::FromBstr(std::move(owner)));
      return hr;
    }
    if (name == "SetTrusteeAccess") {
      return security_.SetTrusteeAccess(object_, hooks_, a.Str(0).str(), a.I4(1));
    }
    if (name == "RemoveTrusteeAccess") {
      return security_.RemoveTrusteeAccess(object_, hooks_, a.Str(0).str());
    }
    if (name == "RemoveAllTrusteeAccess") return security_.RemoveAllTrusteeAccess(object_, hooks_);
    if (name == "SetMultipleTrusteeAccess") {
      int32_t count = 0;
      const HRESULT hr = security_.SetMultipleTrusteeAccess(object_, hooks_, a.Input(0), a.Input(1),
                                                            a.Bool(2), &count);
      a.SetResult(Variant::FromI4(count));
      return hr;
    }
    if (name == "GetTrustees") {
      Variant accounts;
      Variant flags;
      int32_t count = 0;
      const HRESULT hr = security_.GetTrustees(object_, &accounts, &flags, &count);
      a.SetOutput(0, std::move(accounts));
      a.SetOutput(1, std::move(flags));
      a.SetResult(Variant::FromI4(count));
      return hr;
    }
    // A name outside this list is a mistake in the test itself.
    ADD_FAILURE() << name << " is not an owner or trustee method";
    return E_UNEXPECTED;
  }

  void ExpectError(const std::string& text) {
    // TakeErrorInfo removes the error, so a later GetErrorInfo in the same case sees only errors
    // raised afterwards.
    std::optional<ErrorInfo> error = TakeErrorInfo();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->description, text);
    EXPECT_EQ(error->source, object_.prog_id);
    EXPECT_EQ(error->interface_id, object_.interface_name);
  }

  // A refused call must change neither owner nor trustees and must not run any hook.
  void ExpectUnchanged(const SecurityState& before) {
    EXPECT_EQ(security_.state(), before);
    EXPECT_EQ(changes_, 0);
    EXPECT_TRUE(logged_.empty());
  }

  // Published, so the in-line checks apply; single tests swap in other kinds.
  SecuredObject object_{"OrvexSvc.OrvexJob", "IOrvexJob", SecuredKind::kJob, true};
  SecurityChangeHooks hooks_;
  ObjectSecurity security_{Secured()};
  std::optional<InvokeArgs> args_;
  int changes_ = 0;
  std::vector<std::string> logged_;
};

TEST_F(ObjectSecurityTest, ChecksDecideByPublicationOwnerAndCaller) {
  struct Case {
    const char* what;
    bool published;
    bool owned;
    std::optional<CallContext> caller;
    uint32_t rights;
    bool trustee_passes;
    bool owner_passes;
    bool query_grants;
  };
  // Stranger: not in the table, so only the Everyone entry can grant it anything.
  const CallContext stranger = Caller("CORP\\mallory");
  // "own entry wins" is CORP\writer asking 4 with flags 2: refused though Everyone has 4.
  // "unpublished" shows the in-line checks passing while the query form still refuses the stranger
  // READ, since Everyone's 4 & 1 == 0.
  const Case cases[] = {
      {"owner, other case", true, true, Caller("corp\\ALICE"), kAccessRead, true, true, true},
      {"administrator", true, true, Caller("CORP\\root", true), kAccessRead, true, true, true},
      {"engine-internal call", true, true, std::nullopt, kAccessRead, true, true, true},
      {"caller without a name", true, true, Caller(""), kAccessRead, true, true, true},
      {"trustee with the right", true, true, Caller("corp\\Reader"), kAccessRead, true, false,
       true},
      {"trustee, any shared bit", true, true, Caller("CORP\\reader"), kAccessRead | kAccessWrite,
       true, false, true},
      {"trustee without the right", true, true, Caller("CORP\\reader"), kAccessWrite, false, false,
       false},
      {"own entry wins over Everyone", true, true, Caller("CORP\\writer"), kAccessExecute, false,
       false, false},
      {"stranger through Everyone", true, true, stranger, kAccessExecute, true, false, true},
      {"stranger", true, true, stranger, kAccessRead, false, false, false},
      {"unpublished: in-line checks pass", false, true, stranger, kAccessRead, true, true, false},
      {"no owner", true, false, stranger, kAccessRead, true, true, true},
      {"no owner, unpublished", false, false, stranger, kAccessRead, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from the fixture's state, with the owner dropped when the case is meant to
    // be unowned.
    SecurityState state = Secured();
    if (!c.owned) state.owner.clear();
    security_.set_state(state);
    object_.published = c.published;
    std::optional<ScopedCallContext> scope;
    // The scope ends with the iteration, so no caller leaks into the next case.
    if (c.caller) scope.emplace(*c.caller);

    // Each check's error text is then known to come from that check alone.
    ClearErrorInfo();
    EXPECT_EQ(security_.CheckTrusteeAuth(object_, c.rights),
              c.trustee_passes ? S_OK : E_ACCESSDENIED);
    if (c.trustee_passes) {
      EXPECT_FALSE(GetErrorInfo().has_value());
    } else {
      ExpectError(kNoTrusteeText);
    }
    EXPECT_EQ(security_.CheckOwnerAuth(object_), c.owner_passes ? S_OK : E_ACCESSDENIED);
    if (c.owner_passes) {
      EXPECT_FALSE(GetErrorInfo().has_value());
    } else {
      ExpectError(kNotOwnerText);
    }
    EXPECT_EQ(security_.CheckTrusteeAccess(c.rights), c.query_grants);

    // The method form answers the same, with S_OK and no error text.
    VARIANT_BOOL granted = VARIANT_FALSE;
    EXPECT_EQ(security_.CheckTrusteeAccess(static_cast<int32_t>(c.rights), &granted), S_OK);
    EXPECT_EQ(granted, c.query_grants ? VARIANT_TRUE : VARIANT_FALSE);
    EXPECT_FALSE(GetErrorInfo().has_value());
  }
}

TEST_F(ObjectSecurityTest, SetOwnerNullClearsOwnerAndTrustees) {
  // A null BSTR, sent by the owner, turns security off and empties the trustees as well.
  EXPECT_EQ(Call("SetOwner", {Variant::FromBstr(Bstr())}, Caller("CORP\\alice")), S_OK);
  EXPECT_EQ(args_->result(), Variant::FromBool(true));
  EXPECT_EQ(security_.state(), SecurityState{});
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(logged_, std::vector<std::string>{"Owner Modified."});

  EXPECT_EQ(Call("GetOwner", {}), S_OK);
  // With no owner GetOwner returns an empty string rather than failing.
  EXPECT_EQ(args_->result(), Variant::FromBstr(Bstr("")));
}

TEST_F(ObjectSecurityTest, SetOwnerStoresNormalisedNameAndKeepsTrustees) {
  // An administrator may hand the object to someone else; the name is stored normalised and
  // trustees stay.
  EXPECT_EQ(Call("SetOwner", {Variant::FromBstr("corp\\Bob")}, Caller("CORP\\root", true)), S_OK);
  EXPECT_EQ(args_->result(), Variant::FromBool(true));
  EXPECT_EQ(security_.owner(), "CORP\\bob");
  EXPECT_EQ(security_.state().trustees, Secured().trustees);
  // GetOwner has no check, so any caller may read the owner.
  EXPECT_EQ(Call("GetOwner", {}, Caller("CORP\\mallory")), S_OK);
  EXPECT_EQ(args_->result(), Variant::FromBstr(Bstr("CORP\\bob")));
}

// One character above the bound; the domain counts too.
const std::string kLongAccount = "CORP\\" + std::string(kMaxAccountNameLength - 4, 'x');
// The text assumes kMaxAccountNameLength is 512.
const std::string kLongNameText = "An account name may be at most 512 characters long.";

TEST_F(ObjectSecurityTest, RefusedChangesLeaveTheObjectUnchanged) {
  struct Case {
    const char* member;
    std::vector<Variant> inputs;
    CallContext caller;
    HRESULT hr;
    std::optional<std::string> text;
  };
  const CallContext owner = Caller("CORP\\alice");
  const CallContext reader = Caller("CORP\\reader");
  // Rows without text are the backslash refusals, which set no error information; a non-null empty
  // BSTR for SetOwner is refused here rather than clearing the owner as a null one would.
  const Case cases[] = {
      {"SetOwner", {Variant::FromBstr("nobackslash")}, owner, E_INVALIDARG, std::nullopt},
      {"SetOwner", {Variant::FromBstr("")}, owner, E_INVALIDARG, std::nullopt},
      {"SetOwner", {Variant::FromBstr("CORP\\reader")}, reader, E_ACCESSDENIED, kNotOwnerText},
      {"SetTrusteeAccess",
       {Variant::FromBstr("bob"), Variant::FromI4(1)},
       owner,
       E_INVALIDARG,
       std::nullopt},
      {"SetTrusteeAccess",
       {Variant::FromBstr(Bstr()), Variant::FromI4(1)},
       owner,
       E_INVALIDARG,
       std::nullopt},
      {"SetTrusteeAccess",
       {Variant::FromBstr("CORP\\reader"), Variant::FromI4(7)},
       reader,
       E_ACCESSDENIED,
       kNotOwnerText},
      {"RemoveTrusteeAccess", {Variant::FromBstr("reader")}, owner, E_INVALIDARG, std::nullopt},
      {"RemoveTrusteeAccess",
       {Variant::FromBstr("CORP\\reader")},
       reader,
       E_ACCESSDENIED,
       kNotOwnerText},
      {"RemoveAllTrusteeAccess", {}, reader, E_ACCESSDENIED, kNotOwnerText},
      {"SetMultipleTrusteeAccess",
       {Bstrs({"a\\b"}), I4s({1}), Variant::FromBool(true)},
       reader,
       E_ACCESSDENIED,
       kNotOwnerText},
      {"SetMultipleTrusteeAccess",
       {Variant::FromBstr("a\\b"), I4s({1}), Variant::FromBool(true)},
       owner,
       E_INVALIDARG,
       "Invalid Accounts Array received in IOrvexJob::SetMultipleTrusteeAccess()"},
      {"SetMultipleTrusteeAccess",
       {Variant::FromArray(*SafeArray::FromVariants({Variant::FromBstr("a\\b")})), I4s({1}),
        Variant::FromBool(true)},
       owner,
       E_INVALIDARG,
       "Invalid Accounts Array received in IOrvexJob::SetMultipleTrusteeAccess()"},
      {"SetMultipleTrusteeAccess",
       {Bstrs({"a\\b"}), Variant::FromArray(*SafeArray::FromI2s({1})), Variant::FromBool(true)},
       owner,
       E_INVALIDARG,
       "Invalid Access Flags array received in IOrvexJob::SetMultipleTrusteeAccess()"},
      {"SetMultipleTrusteeAccess",
       {Bstrs({"a\\b"}), Variant::FromI4(1), Variant::FromBool(true)},
       owner,
       E_INVALIDARG,
       "Invalid Access Flags array received in IOrvexJob::SetMultipleTrusteeAccess()"},
      {"SetMultipleTrusteeAccess",
       {Bstrs({"a\\b", "c\\d", "e\\f"}), I4s({1, 2}), Variant::FromBool(true)},
       owner,
       E_INVALIDARG,
       "Number of Account Names MUST match number of Access Flag arguments."},
      {"GetTrustees", {}, Caller("CORP\\writer"), E_ACCESSDENIED, kNoTrusteeText},
      // Account names of more than 512 characters, wherever they are set.
      {"SetOwner", {Variant::FromBstr(kLongAccount)}, owner, E_INVALIDARG, kLongNameText},
      {"SetTrusteeAccess",
       {Variant::FromBstr(kLongAccount), Variant::FromI4(1)},
       owner,
       E_INVALIDARG,
       kLongNameText},
      {"SetMultipleTrusteeAccess",
       {Bstrs({"a\\b", Bstr(kLongAccount)}), I4s({1, 2}), Variant::FromBool(true)},
       owner,
       E_INVALIDARG,
       kLongNameText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    // Also traces the first input when it is a BSTR, to tell apart rows of the same member.
    SCOPED_TRACE(c.inputs.empty() || c.inputs[0].GetBstr() == nullptr
                     ? std::string()
                     : c.inputs[0].GetBstr()->str());
    ClearErrorInfo();
    EXPECT_EQ(Call(c.member, c.inputs, c.caller), c.hr);
    if (c.text) {
      ExpectError(*c.text);
    } else {
      EXPECT_FALSE(GetErrorInfo().has_value());
    }
    // Every row is refused, so the state stays at Secured() through the whole loop.
    ExpectUnchanged(Secured());
    if (std::string_view(c.member) == "SetOwner") {
      // SetOwner reports false because *success is cleared before any check.
      EXPECT_EQ(args_->result(), Variant::FromBool(false));
    }
    if (std::string_view(c.member) == "GetTrustees") {
      // A refused GetTrustees leaves both outputs untouched.
      EXPECT_EQ(args_->Output(0).vt(), VT_EMPTY);
      EXPECT_EQ(args_->Output(1).vt(), VT_EMPTY);
    }
  }
}

TEST_F(ObjectSecurityTest, TrusteeEntriesUseNormalisedKeys) {
  const CallContext owner = Caller("CORP\\alice");
  // "everyone" overwrites the Everyone entry (4 becomes 1), and -1 is stored as 0xFFFFFFFF.
  EXPECT_EQ(Call("SetTrusteeAccess", {Variant::FromBstr("everyone"), Variant::FromI4(1)}, owner),
            S_OK);
  EXPECT_EQ(
      Call("SetTrusteeAccess", {Variant::FromBstr("corp\\Carol"), Variant::FromI4(-1)}, owner),
      S_OK);
  // corp\WRITER finds the entry stored as CORP\writer; removing the absent corp\absent still
  // succeeds, runs the hooks and logs, which makes four changes.
  EXPECT_EQ(Call("RemoveTrusteeAccess", {Variant::FromBstr("corp\\WRITER")}, owner), S_OK);
  EXPECT_EQ(Call("RemoveTrusteeAccess", {Variant::FromBstr("corp\\absent")}, owner), S_OK);
  EXPECT_EQ(security_.state().trustees,
            (TrusteeTable{{"CORP\\carol", 0xFFFFFFFFu}, {"CORP\\reader", 1}, {"Everyone", 1}}));
  EXPECT_EQ(changes_, 4);
  EXPECT_EQ(logged_,
            (std::vector<std::string>{"Trustee Access Established", "Trustee Access Established",
                                      "Trustee Access Removed.", "Trustee Access Removed."}));

  // The entry set as corp\Carol is found for the caller CORP\carol.
  const CallContext carol = Caller("CORP\\carol");
  ScopedCallContext as_carol(carol);
  // Carol's all-bits entry grants EXECUTE, looked up under the normalised caller name.
  EXPECT_EQ(security_.CheckTrusteeAuth(object_, kAccessExecute), S_OK);
}

TEST_F(ObjectSecurityTest, RemoveAllEmptiesTheTable) {
  EXPECT_EQ(Call("RemoveAllTrusteeAccess", {}, Caller("CORP\\alice")), S_OK);
  EXPECT_EQ(security_.state(), (SecurityState{"CORP\\alice", {}}));
  EXPECT_EQ(logged_, std::vector<std::string>{"All Trustee Access Removed."});
}

TEST_F(ObjectSecurityTest, SetMultipleTrusteeAccessReplacesOrMerges) {
  struct Case {
    VARIANT_BOOL delete_existing;
    TrusteeTable expected;
  };
  const TrusteeTable added = {{"CORP\\dave", 3}, {"\\erin", 4}, {"Everyone", 0}};
  TrusteeTable merged = Secured().trustees;
  for (const auto& [key, value] : added) merged[key] = value;
  const Case cases[] = {
      {VARIANT_TRUE, added}, {VARIANT_FALSE, merged}, {1, merged},  // only VARIANT_TRUE deletes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delete_existing);
    security_.set_state(Secured());
    logged_.clear();
    // The two arrays have different lower bounds; only the counts must agree.
    EXPECT_EQ(Call("SetMultipleTrusteeAccess",
                   {Bstrs({"corp\\Dave", "Erin", "EVERYONE"}, 5), I4s({3, 4, 0}, -2),
                    Variant::FromVariantBool(c.delete_existing)},
                   Caller("CORP\\alice")),
              S_OK);
    EXPECT_EQ(args_->result(), Variant::FromI4(3));
    EXPECT_EQ(security_.state().trustees, c.expected);
    EXPECT_EQ(logged_, std::vector<std::string>{"Multiple Trustee Access Established."});
  }
}

TEST_F(ObjectSecurityTest, AccountNamesUpToTheBoundAreTaken) {
  // 5 + (512 - 5) is exactly the bound, which must still be accepted for both trustee and owner.
  const std::string longest = "CORP\\" + std::string(kMaxAccountNameLength - 5, 'x');
  EXPECT_EQ(Call("SetTrusteeAccess", {Variant::FromBstr(longest), Variant::FromI4(1)},
                 Caller("CORP\\alice")),
            S_OK);
  EXPECT_TRUE(security_.state().trustees.contains(longest));
  EXPECT_EQ(Call("SetOwner", {Variant::FromBstr(longest)}, Caller("CORP\\alice")), S_OK);
  EXPECT_EQ(security_.owner(), longest);
}

TEST_F(ObjectSecurityTest, TheTrusteeTableIsBounded) {
  const CallContext owner = Caller("CORP\\alice");
  security_.set_state(SecurityState{"CORP\\alice", {}});
  std::vector<Bstr> names;
  std::vector<int32_t> flags;
  // Exactly kMaxTrustees distinct names, u0 to u1023, fill the table to the bound.
  for (size_t i = 0; i < kMaxTrustees; ++i) {
    names.emplace_back("CORP\\u" + std::to_string(i));
    flags.push_back(1);
  }
  ASSERT_EQ(
      Call("SetMultipleTrusteeAccess", {Bstrs(names), I4s(flags), Variant::FromBool(true)}, owner),
      S_OK);
  const SecurityState full = security_.state();
  ASSERT_EQ(full.trustees.size(), kMaxTrustees);
  changes_ = 0;
  logged_.clear();

  // A new entry, alone or in a batch that merges, is refused; a present one may change.
  const std::string too_many = "An object may have at most 1024 trustees.";
  ClearErrorInfo();
  EXPECT_EQ(
      Call("SetTrusteeAccess", {Variant::FromBstr("CORP\\one-more"), Variant::FromI4(1)}, owner),
      E_INVALIDARG);
  ExpectError(too_many);
  // The batch sets u0 to 2 before one-more makes 1025 entries; since it worked on a copy, u0 keeps
  // 1 and the state stays equal to full.
  EXPECT_EQ(
      Call("SetMultipleTrusteeAccess",
           {Bstrs({"CORP\\u0", "CORP\\one-more"}), I4s({2, 2}), Variant::FromBool(false)}, owner),
      E_INVALIDARG);
  ExpectError(too_many);
  ExpectUnchanged(full);
  // Changing a present entry at the bound is allowed.
  EXPECT_EQ(Call("SetTrusteeAccess", {Variant::FromBstr("CORP\\u0"), Variant::FromI4(7)}, owner),
            S_OK);
  // Replacing the table may name as many as the bound, not more.
  names.emplace_back("CORP\\one-more");
  flags.push_back(1);
  // The 1025th name fails the whole replacement, and the full table of 1024 stays in place.
  EXPECT_EQ(
      Call("SetMultipleTrusteeAccess", {Bstrs(names), I4s(flags), Variant::FromBool(true)}, owner),
      E_INVALIDARG);
  EXPECT_EQ(security_.state().trustees.size(), kMaxTrustees);
}

TEST_F(ObjectSecurityTest, ArrayTextsNameTheObjectsInterface) {
  object_ = SecuredObject{"OrvexSvc.OrvexEvent", "IOrvexEvent", SecuredKind::kEvent, true};
  // An empty Variant as flags: the accounts array passes first, then the flags text names
  // IOrvexEvent.
  EXPECT_EQ(Call("SetMultipleTrusteeAccess", {Bstrs({"a\\b"}), Variant(), Variant::FromBool(true)},
                 Caller("CORP\\alice")),
            E_INVALIDARG);
  ExpectError("Invalid Access Flags array received in IOrvexEvent::SetMultipleTrusteeAccess()");
}

TEST_F(ObjectSecurityTest, GetTrusteesReturnsParallelArrays) {
  // 0x80000001 travels as a negative I4 and is cast back unchanged; the reader has READ, so the
  // lookup passes.
  security_.set_state(
      SecurityState{"CORP\\alice", {{"CORP\\reader", 0x80000001u}, {"Everyone", 4}}});
  EXPECT_EQ(Call("GetTrustees", {}, Caller("CORP\\reader")), S_OK);
  EXPECT_EQ(args_->result(), Variant::FromI4(2));
  ASSERT_EQ(args_->Output(0).vt(), VT_ARRAY | VT_BSTR);
  ASSERT_EQ(args_->Output(1).vt(), VT_ARRAY | VT_I4);
  const SafeArray& names = *args_->Output(0).array();
  const SafeArray& flags = *args_->Output(1).array();
  EXPECT_EQ(names.GetLBound(), 0);
  EXPECT_EQ(flags.GetLBound(), 0);
  ASSERT_EQ(names.Count(), 2u);
  ASSERT_EQ(flags.Count(), 2u);
  TrusteeTable returned;
  // Pairs are rebuilt into a map, so the test relies only on the two arrays being parallel, not on
  // their order.
  for (int32_t i = 0; i < 2; ++i) {
    returned[names.GetElement(i)->GetBstr()->str()] =
        static_cast<uint32_t>(*flags.GetElement(i)->GetI4());
  }
  EXPECT_EQ(returned, security_.state().trustees);

  security_.set_state(SecurityState{});
  // Without an owner anyone may read, and the result is two empty arrays with count 0.
  EXPECT_EQ(Call("GetTrustees", {}, Caller("CORP\\mallory")), S_OK);
  EXPECT_EQ(args_->result(), Variant::FromI4(0));
  EXPECT_EQ(args_->Output(0), Bstrs({}));
  EXPECT_EQ(args_->Output(1), I4s({}));
}

TEST_F(ObjectSecurityTest, BusyJobRefusesTrusteeChangesButNotSetOwner) {
  hooks_.busy = [] { return true; };
  const CallContext owner = Caller("CORP\\alice");
  const char* kBusyText =
      "Operation not allowed when Job is Running, Pending Start or Pending Termination.";
  struct Case {
    const char* member;
    std::vector<Variant> inputs;
  };
  const Case cases[] = {
      {"SetTrusteeAccess", {Variant::FromBstr("CORP\\x"), Variant::FromI4(1)}},
      {"RemoveTrusteeAccess", {Variant::FromBstr("CORP\\reader")}},
      {"RemoveAllTrusteeAccess", {}},
      {"SetMultipleTrusteeAccess", {Bstrs({"a\\b"}), I4s({1}), Variant::FromBool(true)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    ClearErrorInfo();
    // The owner check passes, then the busy hook refuses with its own text before any input is
    // looked at.
    EXPECT_EQ(Call(c.member, c.inputs, owner), E_ACCESSDENIED);
    ExpectError(kBusyText);
    ExpectUnchanged(Secured());
  }
  // SetOwner does not consult the busy hook.
  EXPECT_EQ(Call("SetOwner", {Variant::FromBstr("CORP\\bob")}, owner), S_OK);
  EXPECT_EQ(security_.owner(), "CORP\\bob");
}

TEST_F(ObjectSecurityTest, ResourcesMarkChangesWithoutLogging) {
  object_ = SecuredObject{"OrvexSvc.OrvexResource", "IOrvexResource", SecuredKind::kResource, true};
  const CallContext owner = Caller("CORP\\alice");
  EXPECT_EQ(Call("SetTrusteeAccess", {Variant::FromBstr("CORP\\x"), Variant::FromI4(1)}, owner),
            S_OK);
  EXPECT_EQ(Call("SetOwner", {Variant::FromBstr(Bstr())}, owner), S_OK);
  // The changed hook ran for both calls, while resources log nothing.
  EXPECT_EQ(changes_, 2);
  EXPECT_TRUE(logged_.empty());
}

TEST_F(ObjectSecurityTest, OpenObjectLetsAnyCallerTakeOwnership) {
  security_.set_state(SecurityState{});
  // With no owner every caller passes the owner check, so anyone may claim the object by setting
  // an owner.
  EXPECT_EQ(Call("SetOwner", {Variant::FromBstr("corp\\Mallory")}, Caller("CORP\\mallory")), S_OK);
  EXPECT_EQ(security_.owner(), "CORP\\mallory");
  // From now on the former owner-less object is secured against others.
  EXPECT_EQ(Call("RemoveAllTrusteeAccess", {}, Caller("CORP\\alice")), E_ACCESSDENIED);
}

}  // namespace
}  // namespace orvex
