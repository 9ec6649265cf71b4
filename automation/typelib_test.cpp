/*
 * Checks the automation type library against fixed expectations. Every interface and class is
 * first walked for structural rules: DISPID pairing, parameter shapes, and GUID format and
 * uniqueness. Lookups by name, IID, ProgID and DISPID are then probed, and chosen rows are
 * compared as text. Signature renders a member as one comparable string such as "put
 * RetryCount[140](in VT_I2 newVal)", so most row checks become plain string or vector equality.
 * Iface and Method report a missing entry as a non-fatal failure and hand back an empty interface
 * or null, so a test keeps running past a missing name.
 */
#include "typelib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace orvex {
namespace {

const TypeLibrary& Lib() { return OrvexTypeLibrary(); }

// Looks an interface up by name. When it is missing, the current test records a non-fatal failure
// and the caller gets an empty interface with no members, so loops over its rows run zero times
// instead of dereferencing null.
const InterfaceInfo& Iface(std::string_view name) {
  const InterfaceInfo* iface = Lib().FindInterface(name);
  EXPECT_NE(iface, nullptr) << name;
  static const InterfaceInfo kNone{"", "", false, {}};
  return iface != nullptr ? *iface : kNone;
}

// "Name[dispid](dir VT name, ...)" with the kind as a prefix for properties: a compact form to
// compare rows against.
std::string Signature(const MemberInfo& m) {
  // Indexed by the numeric value of ParamDir, so this order must follow the order of that enum's
  // enumerators.
  static const char* const kDir[] = {"in", "out", "inout", "retval"};
  // Only properties get a prefix. A method named like a getter, such as get_Password, renders
  // without one, which keeps it apart from a real "get" row.
  std::string s = m.kind == MemberKind::kPropertyGet   ? "get "
                  : m.kind == MemberKind::kPropertyPut ? "put "
                                                       : "";
  s += std::string(m.name) + "[" + std::to_string(m.dispid) + "](";
  for (size_t i = 0; i < m.params.size(); ++i) {
    const ParamInfo& p = m.params[i];
    if (i > 0) s += ", ";
    s += std::string(kDir[static_cast<int>(p.dir)]) + " " + VarTypeName(p.vt) + " " +
         std::string(p.name);
  }
  return s + ")";
}

// Renders every row of an interface in list order, so comparing two of these vectors checks both
// contents and order.
std::vector<std::string> Signatures(const InterfaceInfo& iface) {
  std::vector<std::string> out;
  for (const MemberInfo& m : iface.members) out.push_back(Signature(m));
  return out;
}

// ---- Invariants of every interface --------------------------------------------------------

TEST(TypeLibraryShapeTest, DispidsAreUniqueExceptForGetPutPairsGetFirst) {
  // Rows are grouped by DISPID in list order, so members[0] is whichever row the list holds first.
  // A DISPID shared by anything other than one get followed directly by its put fails.
  for (const InterfaceInfo& iface : Lib().interfaces()) {
    std::map<DISPID, std::vector<const MemberInfo*>> by_dispid;
    for (const MemberInfo& m : iface.members) by_dispid[m.dispid].push_back(&m);
    for (const auto& [dispid, members] : by_dispid) {
      SCOPED_TRACE(std::string(iface.name) + " DISPID " + std::to_string(dispid));
      if (members.size() == 1) continue;
      // Three or more rows on one DISPID stop the test here rather than being checked pairwise.
      ASSERT_EQ(members.size(), 2u);
      const MemberInfo& get = *members[0];
      const MemberInfo& put = *members[1];
      EXPECT_EQ(get.kind, MemberKind::kPropertyGet);
      EXPECT_EQ(put.kind, MemberKind::kPropertyPut);
      EXPECT_EQ(get.name, put.name);
      // Both pointers point into the same members vector, so adjacency in memory is adjacency in
      // the list.
      EXPECT_EQ(&put, &get + 1) << "the put follows its get directly";
      // Compares the get's retval type with the put's input type; ParametersAreWellFormed pins
      // both shapes to one parameter.
      EXPECT_EQ(get.params[0].vt, put.params[0].vt) << "get and put of one property agree";
    }
  }
}

TEST(TypeLibraryShapeTest, ParametersAreWellFormed) {
  // The eight parameter types the library may use; anything else, VT_I8 or an array type for
  // instance, fails.
  const std::set<VARTYPE> kTypes = {VT_I2,   VT_I4,   VT_R8,       VT_DATE,
                                    VT_BSTR, VT_BOOL, VT_DISPATCH, VT_VARIANT};
  for (const InterfaceInfo& iface : Lib().interfaces()) {
    // Keyed by name and kind, so a get and a put named Name may coexist, but two gets of one name,
    // or two methods of one name, may not.
    std::set<std::pair<std::string, MemberKind>> seen;
    for (const MemberInfo& m : iface.members) {
      SCOPED_TRACE(std::string(iface.name) + "." + std::string(m.name));
      EXPECT_FALSE(m.name.empty());
      EXPECT_GT(m.dispid, 0);
      EXPECT_TRUE(seen.insert({std::string(m.name), m.kind}).second) << "listed twice";
      std::set<std::string_view> names;
      for (size_t i = 0; i < m.params.size(); ++i) {
        const ParamInfo& p = m.params[i];
        EXPECT_TRUE(kTypes.count(p.vt)) << p.name << " has type " << VarTypeName(p.vt);
        EXPECT_TRUE(names.insert(p.name).second) << "parameter name repeated: " << p.name;
        if (p.dir == ParamDir::kRetval) {
          // A retval anywhere but last fails, while a member with no retval at all passes.
          EXPECT_EQ(i, m.params.size() - 1) << "retval not last";
        }
      }
      switch (m.kind) {
        case MemberKind::kPropertyGet:
          // ASSERT ends the whole test on the first property with the wrong parameter count,
          // before the next line reads params[0].
          ASSERT_EQ(m.params.size(), 1u);
          EXPECT_EQ(m.params[0].dir, ParamDir::kRetval);
          break;
        case MemberKind::kPropertyPut:
          ASSERT_EQ(m.params.size(), 1u);
          EXPECT_EQ(m.params[0].dir, ParamDir::kIn);
          break;
        case MemberKind::kMethod:
          break;
      }
      // Event interfaces may hold only methods, and every parameter of those methods must flow in.
      if (iface.is_event_interface) {
        EXPECT_EQ(m.kind, MemberKind::kMethod);
        for (const ParamInfo& p : m.params) EXPECT_EQ(p.dir, ParamDir::kIn) << p.name;
      }
    }
  }
}

// Worked numbers: IOrvexSvcMgr's 36 rows minus its ten Edit rows and SetTargetComputer give the 25
// of IOrvexSvcMgrInternal. Both top out at DISPID 38 because ManagerSlotOrder requires the shared
// rows to match exactly.
TEST(TypeLibraryShapeTest, MemberCountsAndDispidRanges) {
  // Catches a dropped or doubled row: entries (a get/put property counts twice) and the highest
  // DISPID of each interface.
  const struct {
    const char* iface;
    size_t entries;
    DISPID max_dispid;
  } kCases[] = {
      {"IOrvexSvcMgrInternal", 25, 38},
      {"IOrvexSvcMgr", 36, 38},
      {"IOrvexJob", 78, 159},
      {"IOrvexEvent", 54, 133},
      {"IOrvexResource", 37, 122},
      {"IOrvexAlert", 44, 132},
      {"IOrvexJobQueue", 47, 135},
      {"IOrvexCalendar", 0, 0},
      {"IEnumOrvexEvent", 5, 5},
      {"IEnumOrvexAlert", 5, 5},
      {"IEnumOrvexResource", 6, 6},
      {"IEnumOrvexJob", 5, 5},
      {"IEnumOrvexJobQueue", 5, 5},
      {"IOrvexMsg", 1, 1},
      {"DIOrvexSvcMgrInternalEvents", 1, 1},
      {"DIOrvexSvcMgrEvents", 1, 1},
      {"DIOrvexJobEvents", 3, 3},
      {"DIOrvexEventEvents", 2, 2},
      {"DIOrvexResourceEvents", 2, 2},
      {"DIOrvexAlertEvents", 2, 2},
      {"DIOrvexJobQueueEvents", 2, 2},
      {"DIOrvexMsgEvents", 1, 1},
  };
  // The table must name every interface, so a library with an extra interface fails on the count
  // even when every listed name resolves.
  EXPECT_EQ(Lib().interfaces().size(), std::size(kCases));
  for (const auto& c : kCases) {
    const InterfaceInfo& iface = Iface(c.iface);
    // Starting at 0 makes an interface without members, such as IOrvexCalendar, report 0.
    DISPID max_dispid = 0;
    for (const MemberInfo& m : iface.members) max_dispid = std::max(max_dispid, m.dispid);
    EXPECT_EQ(iface.members.size(), c.entries) << c.iface;
    EXPECT_EQ(max_dispid, c.max_dispid) << c.iface;
    // The "DI" prefix is the rule used here to tell event interfaces apart, so an event interface
    // named otherwise fails.
    EXPECT_EQ(iface.is_event_interface, std::string_view(c.iface).starts_with("DI")) << c.iface;
  }
}

// ---- Classes and GUIDs --------------------------------------------------------------------

TEST(TypeLibraryClassTest, ClassesNameExistingInterfacesAndEverySourceIsFired) {
  // Collects every event interface that some class names as its source; after the loop this set is
  // checked against the full interface list.
  std::set<std::string_view> sources;
  for (const ClassInfo& c : Lib().classes()) {
    SCOPED_TRACE(std::string(c.name));
    const InterfaceInfo* iface = Lib().FindInterface(c.interface_name);
    // A class pointing at an unknown interface ends the test, since the next line dereferences the
    // result.
    ASSERT_NE(iface, nullptr);
    EXPECT_FALSE(iface->is_event_interface);
    if (!c.source_interface.empty()) {
      const InterfaceInfo* source = Lib().FindInterface(c.source_interface);
      ASSERT_NE(source, nullptr);
      EXPECT_TRUE(source->is_event_interface);
      sources.insert(source->name);
    }
    // ProgIDs follow the class name, e.g. "OrvexSvc.OrvexJob" and the versioned
    // "OrvexSvc.OrvexJob.1".
    EXPECT_EQ(c.prog_id, "OrvexSvc." + std::string(c.name));
    EXPECT_EQ(c.versioned_prog_id, std::string(c.prog_id) + ".1");
    EXPECT_FALSE(c.description.empty());
    EXPECT_FALSE(c.prog_id_description.empty());
    // Every class except OrvexSvcMgr is expected to be served by the service.
    EXPECT_EQ(c.served_by_service, c.name != "OrvexSvcMgr");
  }
  // An event interface that no class names as its source fails, so none may be left without a
  // class.
  for (const InterfaceInfo& iface : Lib().interfaces()) {
    if (iface.is_event_interface) {
      EXPECT_TRUE(sources.count(iface.name)) << iface.name;
    }
  }
  EXPECT_EQ(Lib().classes().size(), 14u);
}

// Each class is found through its ProgID, and an empty source means the class has no event
// interface. The two descriptions are compared separately because they may differ, as they do for
// OrvexAlert.
TEST(TypeLibraryClassTest, ClassRowsAsRegistered) {
  const struct {
    const char* name;
    const char* description;
    const char* prog_id_description;
    const char* interface_name;
    const char* source;
  } kCases[] = {
      {"OrvexSvcMgrInternal", "Orvex Server Manager Internal", "Orvex Server Manager Internal",
       "IOrvexSvcMgrInternal", "DIOrvexSvcMgrInternalEvents"},
      {"OrvexJobQueue", "Orvex Job Queue", "Orvex Job Queue", "IOrvexJobQueue",
       "DIOrvexJobQueueEvents"},
      {"OrvexCalendar", "Orvex Calendar", "Orvex Calendar", "IOrvexCalendar", ""},
      {"OrvexAlert", "Orvex Alert", "OrvexSvc Alert", "IOrvexAlert", "DIOrvexAlertEvents"},
      {"EnumOrvexJobQueue", "Orvex JobQueue Enumerator", "Orvex JobQueue Enumerator",
       "IEnumOrvexJobQueue", ""},
      {"OrvexMsg", "Orvex Message", "Orvex Message", "IOrvexMsg", "DIOrvexMsgEvents"},
      {"OrvexSvcMgr", "Orvex Server Manager", "Orvex Server Manager", "IOrvexSvcMgr",
       "DIOrvexSvcMgrEvents"},
  };
  for (const auto& c : kCases) {
    const ClassInfo* info = Lib().FindClass(std::string("OrvexSvc.") + c.name);
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(info->description, c.description);
    EXPECT_EQ(info->prog_id_description, c.prog_id_description);
    EXPECT_EQ(info->interface_name, c.interface_name);
    EXPECT_EQ(info->source_interface, c.source);
  }
}

// The library ID, every IID and every CLSID must be braced uppercase hex in 8-4-4-4-12 groups, and
// no two may be equal. A lowercase GUID fails the pattern even though the lookups below accept
// one.
TEST(TypeLibraryClassTest, GuidsAreWellFormedAndDistinct) {
  const std::regex kGuid("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  std::vector<std::string_view> guids = {Lib().libid()};
  for (const InterfaceInfo& i : Lib().interfaces()) guids.push_back(i.iid);
  for (const ClassInfo& c : Lib().classes()) guids.push_back(c.clsid);
  std::set<std::string_view> distinct;
  for (std::string_view g : guids) {
    EXPECT_TRUE(std::regex_match(g.begin(), g.end(), kGuid)) << g;
    EXPECT_TRUE(distinct.insert(g).second) << "used twice: " << g;
  }
  // The service's application ID is a separate, fixed GUID.
  EXPECT_FALSE(distinct.count("{6B1E2C4A-93D5-4F0E-8A71-2C5D9E3F4B10}"));
}

// ---- Lookups ------------------------------------------------------------------------------

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps tolower's argument non-negative, which tolower requires for
  // characters outside ASCII.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST(TypeLibraryLookupTest, InterfacesByNameOrIidIgnoringCase) {
  const InterfaceInfo& job = Iface("IOrvexJob");
  // Names compare without regard to case, and an IID in either case finds the same interface.
  EXPECT_EQ(Lib().FindInterface("iorvexjob"), &job);
  EXPECT_EQ(Lib().FindInterface(job.iid), &job);
  EXPECT_EQ(Lib().FindInterface(Lower(job.iid)), &job);
  EXPECT_EQ(Lib().FindInterface("DIORVEXJOBEVENTS"), &Iface("DIOrvexJobEvents"));
  // Only whole keys match, so a prefix of a name finds nothing.
  EXPECT_EQ(Lib().FindInterface("IOrvexJo"), nullptr);
  EXPECT_EQ(Lib().FindInterface(""), nullptr);
  // The library's own ID is not an interface key.
  EXPECT_EQ(Lib().FindInterface(Lib().libid()), nullptr);
}

TEST(TypeLibraryLookupTest, ClassesByEitherProgIdOrClsidIgnoringCase) {
  const ClassInfo* job = Lib().FindClass("OrvexSvc.OrvexJob");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->name, "OrvexJob");
  // A class answers to its ProgID, its versioned ProgID and its CLSID, each in any case.
  for (const std::string& key :
       {std::string("orvexsvc.orvexjob"), std::string("ORVEXSVC.ORVEXJOB.1"),
        std::string(job->clsid), Lower(job->clsid)}) {
    EXPECT_EQ(Lib().FindClass(key), job) << key;
  }
  // The bare class name, another version suffix and a longer name are all misses.
  for (const char* unknown : {"OrvexJob", "OrvexSvc.OrvexJob.2", "OrvexSvc.OrvexJobs", ""}) {
    EXPECT_EQ(Lib().FindClass(unknown), nullptr) << unknown;
  }
  EXPECT_EQ(Lib().FindClass(Iface("IOrvexJob").iid), nullptr) << "an IID is not a CLSID";
}

TEST(TypeLibraryLookupTest, MembersByDispidAndKindOrByName) {
  const InterfaceInfo& job = Iface("IOrvexJob");
  // DISPID 139 holds the Name property's get and put. Kind is part of the key, so the same number
  // finds no method.
  const MemberInfo* get = job.FindMember(139, MemberKind::kPropertyGet);
  const MemberInfo* put = job.FindMember(139, MemberKind::kPropertyPut);
  ASSERT_NE(get, nullptr);
  ASSERT_NE(put, nullptr);
  EXPECT_EQ(get->name, "Name");
  EXPECT_EQ(job.FindMember(139, MemberKind::kMethod), nullptr);
  EXPECT_EQ(job.FindMember(138, MemberKind::kPropertyPut), nullptr) << "ID is read only";
  // Name lookup ignores case and returns the rows in list order, get before put.
  EXPECT_EQ(job.FindMembersByName("nAmE"), (std::vector<const MemberInfo*>{get, put}));
  // The password: a put-only property and a separate method named like a getter.
  const auto password = job.FindMembersByName("password");
  ASSERT_EQ(password.size(), 1u);
  EXPECT_EQ(password[0]->kind, MemberKind::kPropertyPut);
  const auto getter = job.FindMembersByName("GET_PASSWORD");
  ASSERT_EQ(getter.size(), 1u);
  EXPECT_EQ(getter[0]->kind, MemberKind::kMethod);
  // Name lookup needs the whole name.
  EXPECT_TRUE(job.FindMembersByName("Nam").empty());
}

// The index finds what a search through the list finds, for every member of every interface
// and for DISPIDs that no member has; a copy without the index answers the same.
TEST(TypeLibraryLookupTest, TheMemberIndexFindsWhatTheListHolds) {
  // The reference answer: a linear scan returning the first row with that DISPID and kind.
  const auto first_in_list = [](const InterfaceInfo& i, DISPID dispid,
                                MemberKind kind) -> const MemberInfo* {
    for (const MemberInfo& m : i.members) {
      if (m.dispid == dispid && m.kind == kind) return &m;
    }
    return nullptr;
  };
  for (const InterfaceInfo& i : Lib().interfaces()) {
    SCOPED_TRACE(std::string(i.name));
    // The index holds exactly one entry per row.
    ASSERT_EQ(i.member_index.size(), i.members.size());
    // The copy keeps the same rows but loses the index, so its FindMember has to answer without
    // it.
    InterfaceInfo unindexed = i;
    unindexed.member_index.clear();
    // Probes for misses with a negative, a zero and a far DISPID, plus one past each real DISPID.
    // The last hits a neighbouring row only where DISPIDs are consecutive.
    std::vector<DISPID> dispids = {-1, 0, 1 << 30};
    for (const MemberInfo& m : i.members) {
      dispids.push_back(m.dispid);
      dispids.push_back(m.dispid + 1);
    }
    for (const DISPID dispid : dispids) {
      for (const MemberKind kind :
           {MemberKind::kMethod, MemberKind::kPropertyGet, MemberKind::kPropertyPut}) {
        const MemberInfo* expected = first_in_list(i, dispid, kind);
        EXPECT_EQ(i.FindMember(dispid, kind), expected) << dispid;
        const MemberInfo* from_copy = unindexed.FindMember(dispid, kind);
        // The copy's rows are different objects from the original's, so answers are matched
        // through name.data() rather than through the row's address.
        EXPECT_EQ(from_copy == nullptr ? nullptr : from_copy->name.data(),
                  expected == nullptr ? nullptr : expected->name.data())
            << dispid;
      }
    }
  }
}

TEST(TypeLibraryLookupTest, InputOutputAndRetvalCounts) {
  const InterfaceInfo& job = Iface("IOrvexJob");
  const struct {
    const char* member;
    size_t inputs;
    size_t outputs;
    const char* retval;  // null: none
  } kCases[] = {
      {"Run", 0, 0, nullptr},
      {"GetStdOut", 1, 1, "pStdOutText"},  // the by-reference date counts both ways
      {"GetGeneralProps", 0, 12, nullptr},
      {"SetExitCodes", 5, 0, "plNumCodes"},
      {"GetResourceNames", 0, 3, "lNumResources"},
  };
  // The retval counts as neither input nor output. GetStdOut's inout date plus its retval text
  // gives 1 and 1, and SetExitCodes gives 5 and 0 besides its retval.
  for (const auto& c : kCases) {
    const auto members = job.FindMembersByName(c.member);
    ASSERT_EQ(members.size(), 1u) << c.member;
    EXPECT_EQ(members[0]->InputCount(), c.inputs) << c.member;
    EXPECT_EQ(members[0]->OutputCount(), c.outputs) << c.member;
    const ParamInfo* retval = members[0]->Retval();
    if (c.retval == nullptr) {
      EXPECT_EQ(retval, nullptr) << c.member;
    } else {
      ASSERT_NE(retval, nullptr) << c.member;
      EXPECT_EQ(retval->name, c.retval);
    }
  }
}

// ---- Rows checked one by one --------------------------------------------------------------

const MemberInfo* Method(std::string_view iface, std::string_view name) {
  // Returns the first method of that name and skips properties sharing the name. A miss is
  // reported as a non-fatal failure and returns null.
  for (const MemberInfo* m : Iface(iface).FindMembersByName(name)) {
    if (m->kind == MemberKind::kMethod) return m;
  }
  ADD_FAILURE() << iface << "." << name << " missing";
  return nullptr;
}

// One member name can differ between interfaces: IsPublished is out on the alert but inout on the
// job queue. get_Password renders without a property prefix because it is a method with an input
// parameter.
TEST(TypeLibraryRowsTest, SpotChecksOfMemberRows) {
  const struct {
    const char* iface;
    const char* member;
    const char* signature;
  } kCases[] = {
      {"IOrvexJob", "GetGeneralProps",
       "GetGeneralProps[39](out VT_BSTR bszName, out VT_BSTR bszComment, out VT_BSTR bszAppName, "
       "out VT_BSTR bszAppParams, out VT_BSTR bszAccount, out VT_BSTR bszPassword, out VT_BSTR "
       "bszKeystrokes, out VT_I2 sWindowState, out VT_I4 lPriority, out VT_I4 lMaxRuntime, out "
       "VT_BSTR bszWorkingDir, out VT_I4 lFlags)"},
      {"IOrvexJob", "GetStdOut",
       "GetStdOut[38](inout VT_DATE pRunDate, retval VT_BSTR pStdOutText)"},
      {"IOrvexJob", "get_Password",
       "get_Password[26](in VT_BSTR bszAuthCode, retval VT_BSTR pVal)"},
      {"IOrvexJob", "AttachMultiplePredecessorJobs",
       "AttachMultiplePredecessorJobs[17](in VT_VARIANT saPredJobNames, in VT_VARIANT "
       "saInterfaceFlags, in VT_VARIANT saPredJobExitCodes, in VT_BOOL fvDeleteExisting, retval "
       "VT_I4 lPredJobsAttached)"},
      {"IOrvexSvcMgrInternal", "GetServerStatistics",
       "GetServerStatistics[36](out VT_DATE pUpDateTime, out VT_I4 lTotalSvrJobs, out VT_I4 "
       "lTotalSvrEvents, retval VT_I4 lTotalSvrAlerts)"},
      {"IOrvexSvcMgrInternal", "GetVersion", "GetVersion[34](retval VT_R8 pVersion)"},
      {"IOrvexSvcMgrInternal", "DeleteJobQueue", "DeleteJobQueue[30](in VT_BSTR bstJobQueueName)"},
      {"IOrvexSvcMgr", "EditResourceByName",
       "EditResourceByName[16](in VT_BSTR bszResourceName, in VT_I4 hWnd)"},
      {"IEnumOrvexResource", "Next2",
       "Next2[6](in VT_I4 lElems, out VT_VARIANT saNames, out VT_VARIANT saTypes, retval VT_I4 "
       "plNumElems)"},
      {"IEnumOrvexAlert", "Next",
       "Next[1](in VT_I4 lElems, out VT_VARIANT saNames, retval VT_I4 plNumElems)"},
      {"IOrvexEvent", "GetProps",
       "GetProps[2](out VT_I2 sEventType, out VT_BSTR bszName, out VT_BSTR bszComment, out VT_I4 "
       "lMinuteActiveDuration, out VT_I4 lMinutePulseInterval, out VT_DATE dStartTime, out "
       "VT_DATE dBeginDate, out VT_DATE dEndDate, out VT_I4 lFlags, out VT_BSTR "
       "bszPresenceFileName, out VT_I4 lFileUnmodDuration, out VT_I2 sDaysInterval, out VT_I2 "
       "sWeeksInterval, out VT_I2 sDaysOfTheWeek, out VT_I4 lDays, out VT_I2 sMonths)"},
      {"IOrvexAlert", "IsPublished", "IsPublished[2](out VT_BOOL fvIsPublished)"},
      {"IOrvexJobQueue", "IsPublished", "IsPublished[18](inout VT_BOOL fvIsPublished)"},
      {"IOrvexResource", "GetObjectItemLists",
       "GetObjectItemLists[12](in VT_BSTR bszObjectName, out VT_VARIANT saCounterList, out "
       "VT_VARIANT saInstanceList, out VT_I4 lNumCounters, out VT_I4 lNumInstances)"},
      {"IOrvexMsg", "ReplayLog",
       "ReplayLog[1](in VT_I2 sObjTypes, in VT_I4 lRecsRequested, in VT_DATE dFromDate, in "
       "VT_DATE dToDate, out VT_VARIANT saObjName, out VT_VARIANT saObjType, out VT_VARIANT "
       "saLogTime, out VT_VARIANT saRunTime, out VT_VARIANT saMsgText, out VT_VARIANT "
       "saLogFlags, retval VT_I4 plNumRecs)"},
      {"DIOrvexMsgEvents", "MessageLogged",
       "MessageLogged[1](in VT_BSTR bszObjName, in VT_I4 lObjType, in VT_I4 lLogFlags, in "
       "VT_DATE dLogTime, in VT_DATE dRunTime, in VT_BSTR bszMsg)"},
      {"DIOrvexJobEvents", "StateChanged",
       "StateChanged[3](in VT_I2 sOldState, in VT_I2 sNewState)"},
      {"DIOrvexSvcMgrEvents", "UpdateRequired",
       "UpdateRequired[1](in VT_I4 plObjID, in VT_I4 plObjType, in VT_BSTR bszMsg)"},
  };
  for (const auto& c : kCases) {
    // Method has already reported a missing row, so only found rows are compared.
    const MemberInfo* m = Method(c.iface, c.member);
    if (m != nullptr) {
      EXPECT_EQ(Signature(*m), c.signature) << c.iface;
    }
  }
}

TEST(TypeLibraryRowsTest, PropertiesOfTheJob) {
  const InterfaceInfo& job = Iface("IOrvexJob");
  const std::vector<std::string> all = Signatures(job);
  // The job has 78 rows, so the last six start at index 72. They end at ExitCode, whose DISPID 159
  // is the interface's highest.
  const std::vector<std::string> tail(all.end() - 6, all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "get State[156](retval VT_I4 pVal)",
                      "get ScreenPosX[157](retval VT_I4 pVal)",
                      "put ScreenPosX[157](in VT_I4 newVal)",
                      "get ScreenPosY[158](retval VT_I4 pVal)",
                      "put ScreenPosY[158](in VT_I4 newVal)",
                      "get ExitCode[159](retval VT_I4 pVal)",
                  }));
  EXPECT_EQ(Signature(*job.FindMember(140, MemberKind::kPropertyPut)),
            "put RetryCount[140](in VT_I2 newVal)");
  // Password at DISPID 147 has only a put; the get_Password method is a separate row at DISPID 26.
  EXPECT_EQ(job.FindMember(147, MemberKind::kPropertyGet), nullptr) << "Password is put only";
  EXPECT_NE(job.FindMember(147, MemberKind::kPropertyPut), nullptr);
  EXPECT_EQ(Signature(*Iface("IOrvexEvent").FindMember(129, MemberKind::kPropertyGet)),
            "get StartTime[129](retval VT_DATE pVal)");
  EXPECT_EQ(Iface("IOrvexAlert").FindMember(3, MemberKind::kMethod), nullptr)
      << "the alert's DISPIDs skip 3";
}

std::vector<std::string> Names(const InterfaceInfo& iface) {
  std::vector<std::string> out;
  for (const MemberInfo& m : iface.members) out.emplace_back(m.name);
  return out;
}

TEST(TypeLibraryRowsTest, ManagerSlotOrder) {
  const std::vector<std::string> kClientManager = {
      "CreateEvent",         "GetEventFromID",      "GetEventFromName",    "EditEventByID",
      "EditEventByName",     "CreateJob",           "GetJobFromID",        "GetJobFromName",
      "EditJobByID",         "EditJobByName",       "CreateResource",      "GetResourceFromID",
      "GetResourceFromName", "EditResourceByID",    "EditResourceByName",  "CreateAlert",
      "GetAlertFromID",      "GetAlertFromName",    "EditAlertByID",       "EditAlertByName",
      "CreateJobQueue",      "GetJobQueueFromID",   "GetJobQueueFromName", "EditJobQueueByID",
      "EditJobQueueByName",  "DeleteAlert",         "DeleteEvent",         "DeleteJob",
      "DeleteJobQueue",      "DeleteResource",      "SetTargetComputer",   "GetVersion",
      "GetEnumerator",       "GetServerStatistics", "GetMessageManager",   "GetServerTime",
  };
  const InterfaceInfo& client = Iface("IOrvexSvcMgr");
  EXPECT_EQ(Names(client), kClientManager);
  // Slot and DISPID differ here: SetTargetComputer is the 31st row but has DISPID 32.
  EXPECT_EQ(Method("IOrvexSvcMgr", "SetTargetComputer")->dispid, 32);

  // The service's manager is the client's without the editors and SetTargetComputer, with the
  // same rows.
  std::vector<std::string> expected;
  // Drops the ten Edit rows and SetTargetComputer, leaving 36 - 11 = 25. Whole signatures are
  // compared, so every remaining row must keep its DISPID in both interfaces.
  for (const MemberInfo& m : client.members) {
    if (!m.name.starts_with("Edit") && m.name != "SetTargetComputer") {
      expected.push_back(Signature(m));
    }
  }
  EXPECT_EQ(Signatures(Iface("IOrvexSvcMgrInternal")), expected);
}

TEST(TypeLibraryRowsTest, EnumeratorsAndObjectEventsShareTheirRows) {
  // IEnumOrvexJob's five rows are the reference that each other enumerator must equal exactly.
  const auto enumerator = Signatures(Iface("IEnumOrvexJob"));
  for (const char* name : {"IEnumOrvexEvent", "IEnumOrvexAlert", "IEnumOrvexJobQueue"}) {
    EXPECT_EQ(Signatures(Iface(name)), enumerator) << name;
  }
  auto resource = Signatures(Iface("IEnumOrvexResource"));
  // The resource enumerator adds one row at DISPID 6 after the shared five, so that row is dropped
  // before comparing.
  resource.pop_back();  // Next2
  EXPECT_EQ(resource, enumerator);

  // The two rows shared by the object event interfaces. DIOrvexMsgEvents has a longer
  // MessageLogged, with object name and type first, so it is not part of this group.
  const std::vector<std::string> kObjectEvents = {
      "MessageLogged[1](in VT_I4 lLogFlags, in VT_DATE dLogTime, in VT_DATE dRunTime, in "
      "VT_BSTR bszMsg)",
      "PropertyChanged[2](in VT_I4 lPropertyMask)",
  };
  for (const char* name : {"DIOrvexEventEvents", "DIOrvexResourceEvents", "DIOrvexAlertEvents",
                           "DIOrvexJobQueueEvents"}) {
    EXPECT_EQ(Signatures(Iface(name)), kObjectEvents) << name;
  }
  auto job = Signatures(Iface("DIOrvexJobEvents"));
  // The job's events add StateChanged at DISPID 3 after these two rows, so the job is compared
  // once that row is dropped.
  job.pop_back();  // StateChanged
  EXPECT_EQ(job, kObjectEvents);
}

}  // namespace
}  // namespace orvex
