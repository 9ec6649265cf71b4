// The data of the system's type library: every interface with its members in slot order, and
// every class with its ProgIDs, description and fixed CLSID.
//
// One line per member. Method(name, dispid, params) is one slot; Prop(name, dispid, type, bit) is a
// get/put pair (get first, result "pVal", put argument "newVal") whose put fires
// PropertyChanged(bit) when a bit is given; PropGet and PropPut are the one-sided properties.
// In/Out/Ref/Ret give a parameter's direction: in, out only, by reference, result;
// InArray/OutArray are VARIANT parameters that carry a SAFEARRAY of the given element type. The
// GUIDs below are fixed for good: clients and registrations depend on them.
#include <initializer_list>

#include "automation/typelib.h"

namespace orvex {
namespace {

using Rows = std::vector<MemberInfo>;

// The four direction helpers leave `element` at its VT_EMPTY default, so none of their parameters
// is treated as an array. In counts in InputCount, Out counts in OutputCount, Ref counts in both,
// and Ret counts in neither; Ret is what Retval returns.
ParamInfo In(std::string_view name, VARTYPE vt) { return {name, vt, ParamDir::kIn}; }
ParamInfo Out(std::string_view name, VARTYPE vt) { return {name, vt, ParamDir::kOut}; }
// Ref gives kInOut. GetStdOut's pRunDate is therefore both passed by the caller and sent back, and
// the page renders it as "[in, out] DATE pRunDate".
ParamInfo Ref(std::string_view name, VARTYPE vt) { return {name, vt, ParamDir::kInOut}; }
// Every member below puts its Ret parameter last and uses it at most once. Retval returns the
// first kRetval parameter it meets.
ParamInfo Ret(std::string_view name, VARTYPE vt) { return {name, vt, ParamDir::kRetval}; }
// A VARIANT parameter that carries a SAFEARRAY of `element`.
ParamInfo InArray(std::string_view name, VARTYPE element) {
  // The declared type stays VT_VARIANT, as a client sees it in the declaration. `element` carries
  // the SAFEARRAY's element type, which the page renders as, for example, "(array of BSTR)".
  return {name, VT_VARIANT, ParamDir::kIn, element};
}
// OutArray gives kOut, so the array counts in OutputCount and the caller passes nothing for it.
ParamInfo OutArray(std::string_view name, VARTYPE element) {
  return {name, VT_VARIANT, ParamDir::kOut, element};
}

// Every helper returns Rows rather than one MemberInfo, so methods, one-sided properties and
// two-row properties all fit into the same Concat list. With no params, the member takes and
// returns nothing, as Run or Reset do.
Rows Method(std::string_view name, DISPID dispid, std::vector<ParamInfo> params = {}) {
  // changed_bit keeps its nullopt default, so a method never carries a PropertyChanged bit.
  return {MemberInfo{name, dispid, MemberKind::kMethod, std::move(params)}};
}

// A get has a single parameter, the kRetval "pVal" of the property's type. That gives InputCount
// 0, OutputCount 0, and Retval pointing at pVal.
Rows PropGet(std::string_view name, DISPID dispid, VARTYPE vt) {
  return {MemberInfo{name, dispid, MemberKind::kPropertyGet, {Ret("pVal", vt)}}};
}

// `changed`: the PropertyChanged bit that the put fires, when it fires one.
Rows PropPut(std::string_view name, DISPID dispid, VARTYPE vt,
             std::optional<uint32_t> changed = std::nullopt) {
  // A put takes one input, "newVal". Its `changed`, when given, becomes changed_bit, and the page
  // renders it as "fires PropertyChanged `0x1`" for Name on IOrvexJob.
  return {MemberInfo{name, dispid, MemberKind::kPropertyPut, {In("newVal", vt)}, changed}};
}

// Prop("Name", 139, VT_BSTR, 0x1) gives two rows, both with DISPID 139. The first is a
// kPropertyGet with [retval] BSTR pVal and no bit; the second is a kPropertyPut with [in] BSTR
// newVal and changed_bit 0x1. FindMember tells the two apart by kind alone.
Rows Prop(std::string_view name, DISPID dispid, VARTYPE vt,
          std::optional<uint32_t> changed = std::nullopt) {
  Rows rows = PropGet(name, dispid, vt);
  // PropPut yields a one-row vector, and front() takes that row. It is appended after the get,
  // which keeps the get-first order that slot numbering and the page rely on.
  rows.push_back(PropPut(name, dispid, vt, changed).front());
  return rows;
}

// Concat copies the parts' rows in list order, so the order of the helper calls is the slot order.
// An empty list, as IOrvexCalendar passes, gives no members.
Rows Concat(std::initializer_list<Rows> parts) {
  Rows all;
  // Appending each part whole keeps the part's own row order, so a Prop's get stays before its
  // put.
  for (const Rows& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The aggregate fills name, iid, is_event_interface and members in that order. member_index takes
// its empty default and is filled only when the interface becomes part of a TypeLibrary.
InterfaceInfo Dual(std::string_view name, std::string_view iid,
                   std::initializer_list<Rows> members) {
  return {name, iid, /*is_event_interface=*/false, Concat(members)};
}

// A Source interface is one a class names as its source_interface. Every member given to it in
// this table takes only inputs.
InterfaceInfo Source(std::string_view name, std::string_view iid,
                     std::initializer_list<Rows> members) {
  return {name, iid, /*is_event_interface=*/true, Concat(members)};
}

// ---- The service manager ------------------------------------------------------------------
// Both manager interfaces share the creation, lookup and deletion methods with the same DISPIDs;
// IOrvexSvcMgr adds the editors after each kind's lookups and SetTargetComputer. The last
// parameter of every manager method that returns something is its result (retval).

Rows EventLookups() {
  // The event lookups take DISPIDs 1 to 3. Each kind's lookups and editors use consecutive numbers
  // whether or not the editors are listed: Event 1–5, Job 6–10, Resource 12–16, Alert 17–21 and
  // JobQueue 22–26. IOrvexSvcMgrInternal leaves the editor numbers out, but the lookups keep the
  // same DISPIDs in both manager interfaces.
  return Concat({
      Method("CreateEvent", 1, {In("hWnd", VT_I4), Ret("pIDispNewEvent", VT_DISPATCH)}),
      Method("GetEventFromID", 2, {In("lEventID", VT_I4), Ret("pIDispEvent", VT_DISPATCH)}),
      Method("GetEventFromName", 3, {In("bszEventName", VT_BSTR), Ret("pIDispEvent", VT_DISPATCH)}),
  });
}

// The editors take the object by ID or name plus a window handle passed as VT_I4, and return
// nothing.
Rows EventEditors() {
  return Concat({
      Method("EditEventByID", 4, {In("lEventID", VT_I4), In("hWnd", VT_I4)}),
      Method("EditEventByName", 5, {In("bszEventName", VT_BSTR), In("hWnd", VT_I4)}),
  });
}

// The job lookups have the same shape as the event lookups. Create takes hWnd, the ID lookup a
// VT_I4 and the name lookup a BSTR, and each returns the object as VT_DISPATCH.
Rows JobLookups() {
  return Concat({
      Method("CreateJob", 6, {In("hWnd", VT_I4), Ret("pIDispNewJob", VT_DISPATCH)}),
      Method("GetJobFromID", 7, {In("lJobID", VT_I4), Ret("pIDispJob", VT_DISPATCH)}),
      Method("GetJobFromName", 8, {In("bszJobName", VT_BSTR), Ret("pIDispJob", VT_DISPATCH)}),
  });
}

// DISPIDs 9 and 10, right after the job lookups.
Rows JobEditors() {
  return Concat({
      Method("EditJobByID", 9, {In("lJobID", VT_I4), In("hWnd", VT_I4)}),
      Method("EditJobByName", 10, {In("bszJobName", VT_BSTR), In("hWnd", VT_I4)}),
  });
}

// The resource lookups start at 12; no manager member in this table uses DISPID 11.
Rows ResourceLookups() {
  return Concat({
      Method("CreateResource", 12, {In("hWnd", VT_I4), Ret("pIDispNewResource", VT_DISPATCH)}),
      Method("GetResourceFromID", 13,
             {In("lResourceID", VT_I4), Ret("pIDispResource", VT_DISPATCH)}),
      Method("GetResourceFromName", 14,
             {In("bszResourceName", VT_BSTR), Ret("pIDispResource", VT_DISPATCH)}),
  });
}

// DISPIDs 15 and 16, following the resource lookups.
Rows ResourceEditors() {
  return Concat({
      Method("EditResourceByID", 15, {In("lResourceID", VT_I4), In("hWnd", VT_I4)}),
      Method("EditResourceByName", 16, {In("bszResourceName", VT_BSTR), In("hWnd", VT_I4)}),
  });
}

// The alert lookups take DISPIDs 17 to 19.
Rows AlertLookups() {
  return Concat({
      Method("CreateAlert", 17, {In("hWnd", VT_I4), Ret("pIDispNewAlert", VT_DISPATCH)}),
      Method("GetAlertFromID", 18, {In("lAlertID", VT_I4), Ret("pIDispAlert", VT_DISPATCH)}),
      Method("GetAlertFromName", 19,
             {In("bszAlertName", VT_BSTR), Ret("pIDispAlert", VT_DISPATCH)}),
  });
}

// DISPIDs 20 and 21.
Rows AlertEditors() {
  return Concat({
      Method("EditAlertByID", 20, {In("lAlertID", VT_I4), In("hWnd", VT_I4)}),
      Method("EditAlertByName", 21, {In("bszAlertName", VT_BSTR), In("hWnd", VT_I4)}),
  });
}

// The job queue lookups take DISPIDs 22 to 24.
Rows JobQueueLookups() {
  return Concat({
      Method("CreateJobQueue", 22, {In("hWnd", VT_I4), Ret("pIDispNewJobQueue", VT_DISPATCH)}),
      Method("GetJobQueueFromID", 23,
             {In("lJobQueueID", VT_I4), Ret("pIDispJobQueue", VT_DISPATCH)}),
      Method("GetJobQueueFromName", 24,
             {In("bszJobQueueName", VT_BSTR), Ret("pIDispJobQueue", VT_DISPATCH)}),
  });
}

// DISPIDs 25 and 26, the last of the per-kind editors.
Rows JobQueueEditors() {
  return Concat({
      Method("EditJobQueueByID", 25, {In("lJobQueueID", VT_I4), In("hWnd", VT_I4)}),
      Method("EditJobQueueByName", 26, {In("bszJobQueueName", VT_BSTR), In("hWnd", VT_I4)}),
  });
}

// The deletions take DISPIDs 27 to 31, ordered alphabetically by kind rather than in the order of
// the lookups. Each takes only the object's name and returns nothing.
Rows Deletions() {
  return Concat({
      Method("DeleteAlert", 27, {In("bstAlertName", VT_BSTR)}),
      Method("DeleteEvent", 28, {In("bstEventName", VT_BSTR)}),
      Method("DeleteJob", 29, {In("bstJobName", VT_BSTR)}),
      Method("DeleteJobQueue", 30, {In("bstJobQueueName", VT_BSTR)}),
      Method("DeleteResource", 31, {In("bstResourceName", VT_BSTR)}),
  });
}

// The server queries start at 34. GetServerStatistics returns three values besides its result, so
// OutputCount is 3, InputCount is 0, and Retval is lTotalSvrAlerts.
Rows ServerQueries() {
  return Concat({
      Method("GetVersion", 34, {Ret("pVersion", VT_R8)}),
      Method("GetEnumerator", 35, {In("lEnumType", VT_I4), Ret("pIDispEnum", VT_DISPATCH)}),
      Method("GetServerStatistics", 36,
             {Out("pUpDateTime", VT_DATE), Out("lTotalSvrJobs", VT_I4),
              Out("lTotalSvrEvents", VT_I4), Ret("lTotalSvrAlerts", VT_I4)}),
      Method("GetMessageManager", 37, {Ret("pIDispMessageMgr", VT_DISPATCH)}),
      Method("GetServerTime", 38, {Ret("pServerTime", VT_DATE)}),
  });
}

// Both manager event interfaces share this single event at DISPID 1, carrying an object ID, an
// object type and a message as three inputs.
Rows UpdateRequired() {
  return Method("UpdateRequired", 1,
                {In("plObjID", VT_I4), In("plObjType", VT_I4), In("bszMsg", VT_BSTR)});
}

// The internal manager has the lookups, deletions and server queries but no editors and no
// SetTargetComputer. Its rows therefore carry DISPIDs 1–3, 6–8, 12–14, 17–19, 22–24, 27–31 and
// 34–38, the same numbers those members have in IOrvexSvcMgr.
InterfaceInfo SvcMgrInternal() {
  return Dual("IOrvexSvcMgrInternal", "{53FF1450-B85A-4EAB-8FA8-366F4BD626F6}",
              {EventLookups(), JobLookups(), ResourceLookups(), AlertLookups(), JobQueueLookups(),
               Deletions(), ServerQueries()});
}

// SetTargetComputer (32) sits between the deletions (27–31) and the server queries (34–38), so
// DISPIDs keep rising through the list. A single Method call fits in the list because it returns
// Rows too.
InterfaceInfo SvcMgr() {
  return Dual("IOrvexSvcMgr", "{2A2D5A88-AB65-4D19-879F-BAF332B08069}",
              {EventLookups(), EventEditors(), JobLookups(), JobEditors(), ResourceLookups(),
               ResourceEditors(), AlertLookups(), AlertEditors(), JobQueueLookups(),
               JobQueueEditors(), Deletions(),
               Method("SetTargetComputer", 32, {In("bszComputerName", VT_BSTR)}), ServerQueries()});
}

// ---- The objects --------------------------------------------------------------------------

InterfaceInfo Job() {
  // The forty methods take slots 1 to 40 with DISPIDs 1 to 40, and the properties start at 138,
  // each Prop taking two slots. ID is slot 41, Name's get is 42 and its put is 43, and the
  // one-sided Password put lands at slot 58 with no bit, as the reference page shows. Every put
  // bit here is its own power of two, except that ScreenPosX and ScreenPosY share 0x10000, so a
  // put of either fires the same mask.
  return Dual(
      "IOrvexJob", "{EBC5935C-8288-4B2B-B386-E0C09CCDB323}",
      {
          Method("Run", 1),
          Method("Terminate", 2),
          Method("AttachEvent", 3, {In("pIDispEvent", VT_DISPATCH)}),
          Method("AttachResource", 4,
                 {In("pIDispResource", VT_DISPATCH), In("lQtyRequired", VT_I4)}),
          Method("Publish", 5, {Ret("pJobID", VT_I4)}),
          Method("AttachPredecessorJob", 6,
                 {In("pIDispPredecessorJob", VT_DISPATCH), In("lFlags", VT_I4),
                  In("bszExitCodeList", VT_BSTR)}),
          Method("DetachEvent", 7, {In("pIDispEvent", VT_DISPATCH)}),
          Method("DetachResource", 8, {In("pIDispResource", VT_DISPATCH)}),
          Method("GetEventNames", 9, {OutArray("saEventNames", VT_BSTR), Ret("lNumEvents", VT_I4)}),
          Method("DetachAllEvents", 10),
          Method("AttachMultipleEvents", 11,
                 {InArray("saEventNames", VT_BSTR), In("fvDeleteExisting", VT_BOOL),
                  Ret("lEventsAttached", VT_I4)}),
          Method("IsPublished", 12, {Ret("fvIsPublished", VT_BOOL)}),
          Method("DetachPredecessorJob", 13, {In("pIDispPredecessorJob", VT_DISPATCH)}),
          Method("AttachMultipleResources", 14,
                 {InArray("saResourceNames", VT_BSTR), InArray("saResourceQty", VT_I4),
                  In("fvDeleteExisting", VT_BOOL), Ret("lResourcesAttached", VT_I4)}),
          Method("GetResourceNames", 15,
                 {OutArray("saResourceNames", VT_BSTR), OutArray("saResourceQty", VT_I4),
                  OutArray("saResourceType", VT_I4), Ret("lNumResources", VT_I4)}),
          Method("DetachAllResources", 16),
          Method("AttachMultiplePredecessorJobs", 17,
                 {InArray("saPredJobNames", VT_BSTR), InArray("saInterfaceFlags", VT_I4),
                  InArray("saPredJobExitCodes", VT_BSTR), In("fvDeleteExisting", VT_BOOL),
                  Ret("lPredJobsAttached", VT_I4)}),
          Method("GetPredecessorJobs", 18,
                 {OutArray("saPredJobNames", VT_BSTR), OutArray("saInterfaceFlags", VT_I4),
                  OutArray("saPredJobExitCodes", VT_BSTR), Ret("lPredJobs", VT_I4)}),
          Method("GetActiveScriptValues", 19,
                 {Out("sScriptEngine", VT_I2), Out("sExecCond", VT_I2), Out("bszScript", VT_BSTR)}),
          Method("SetActiveScriptValues", 20,
                 {In("sScriptEngine", VT_I2), In("sExecCond", VT_I2), In("bszScript", VT_BSTR)}),
          Method(
              "GetExitCodes", 21,
              {OutArray("saCodes", VT_I4), OutArray("saTypes", VT_I4), OutArray("saNames", VT_BSTR),
               OutArray("saComments", VT_BSTR), Ret("plNumCodes", VT_I4)}),
          Method("SetExitCodes", 22,
                 {InArray("saCodes", VT_I4), InArray("saTypes", VT_I4), InArray("saNames", VT_BSTR),
                  InArray("saComments", VT_BSTR), In("fvDeleteExisting", VT_BOOL),
                  Ret("plNumCodes", VT_I4)}),
          Method("DetachAllPredecessorJobs", 23),
          Method("RunScript", 24),
          Method("GetSupportedScriptEngines", 25, {Ret("psEngines", VT_I2)}),
          // A method, not a property: it takes an argument that a property get could not.
          Method("get_Password", 26, {In("bszAuthCode", VT_BSTR), Ret("pVal", VT_BSTR)}),
          Method("SetOwner", 27, {In("bszNewOwner", VT_BSTR), Ret("fvSuccess", VT_BOOL)}),
          Method("RemoveTrusteeAccess", 28, {In("bszAccount", VT_BSTR)}),
          Method("SetTrusteeAccess", 29, {In("bszAccount", VT_BSTR), In("lAccessFlags", VT_I4)}),
          Method("RemoveAllTrusteeAccess", 30),
          Method("CheckTrusteeAccess", 31,
                 {In("lRightsRequested", VT_I4), Ret("fvAccessGranted", VT_BOOL)}),
          Method("SetMultipleTrusteeAccess", 32,
                 {InArray("saAccounts", VT_BSTR), InArray("saAccessFlags", VT_I4),
                  In("fvDeleteExisting", VT_BOOL), Ret("lAccountsSet", VT_I4)}),
          Method("GetTrustees", 33,
                 {OutArray("saAccounts", VT_BSTR), OutArray("saAccessFlags", VT_I4),
                  Ret("lNumTrustees", VT_I4)}),
          Method("GetOwner", 34, {Ret("bszOwner", VT_BSTR)}),
          Method("Clone", 35, {Ret("pIDispClonedJob", VT_DISPATCH)}),
          Method("CloneEx", 36,
                 {In("bszServerName", VT_BSTR), Ret("pIDispClonedJob", VT_DISPATCH)}),
          Method("ReplayLog", 37,
                 {In("lRecsRequested", VT_I4), In("dFromDate", VT_DATE), In("dToDate", VT_DATE),
                  OutArray("saLogTime", VT_DATE), OutArray("saRunTime", VT_DATE),
                  OutArray("saMsgText", VT_BSTR), OutArray("saLogFlags", VT_I4),
                  Ret("plNumRecs", VT_I4)}),
          Method("GetStdOut", 38, {Ref("pRunDate", VT_DATE), Ret("pStdOutText", VT_BSTR)}),
          Method("GetGeneralProps", 39,
                 {Out("bszName", VT_BSTR), Out("bszComment", VT_BSTR), Out("bszAppName", VT_BSTR),
                  Out("bszAppParams", VT_BSTR), Out("bszAccount", VT_BSTR),
                  Out("bszPassword", VT_BSTR), Out("bszKeystrokes", VT_BSTR),
                  Out("sWindowState", VT_I2), Out("lPriority", VT_I4), Out("lMaxRuntime", VT_I4),
                  Out("bszWorkingDir", VT_BSTR), Out("lFlags", VT_I4)}),
          Method(
              "SetGeneralProps", 40,
              {In("bszName", VT_BSTR), In("bszComment", VT_BSTR), In("bszAppName", VT_BSTR),
               In("bszAppParams", VT_BSTR), In("bszAccount", VT_BSTR), In("bszPassword", VT_BSTR),
               In("bszKeystrokes", VT_BSTR), In("sWindowState", VT_I2), In("lPriority", VT_I4),
               In("lMaxRuntime", VT_I4), In("bszWorkingDir", VT_BSTR), In("lFlags", VT_I4)}),
          PropGet("ID", 138, VT_I4),
          Prop("Name", 139, VT_BSTR, 0x1),
          Prop("RetryCount", 140, VT_I2, 0x8),
          Prop("RetryInterval", 141, VT_I4, 0x10),
          Prop("Comment", 142, VT_BSTR, 0x2),
          Prop("WorkingDirectory", 143, VT_BSTR, 0x20),
          Prop("ApplicationName", 144, VT_BSTR, 0x40),
          Prop("ApplicationParameters", 145, VT_BSTR, 0x80),
          Prop("Account", 146, VT_BSTR, 0x100),
          PropPut("Password", 147, VT_BSTR),
          Prop("KeyStrokes", 148, VT_BSTR, 0x200),
          Prop("EnvironmentBlock", 149, VT_BSTR, 0x400),
          Prop("InitialWindowState", 150, VT_I2, 0x800),
          Prop("Priority", 151, VT_I4, 0x1000),
          Prop("MaxRuntime", 152, VT_I4, 0x2000),
          Prop("Flags", 153, VT_I4, 0x4),
          PropGet("Home", 154, VT_BSTR),
          PropGet("ActiveOutputInterface", 155, VT_I4),
          PropGet("State", 156, VT_I4),
          Prop("ScreenPosX", 157, VT_I4, 0x10000),
          Prop("ScreenPosY", 158, VT_I4, 0x10000),
          PropGet("ExitCode", 159, VT_I4),
      });
}

// The properties start at 114, after sixteen methods. GetProps and SetProps list the same sixteen
// values in the same order, one as outputs and the other as inputs. Bits are numbered per
// interface: Type's 0x8 is also RetryCount's bit on IOrvexJob, so a mask is read together with the
// kind of object that fired it.
InterfaceInfo Event() {
  return Dual(
      "IOrvexEvent", "{14A42DB8-74E0-44D4-9608-5274644D0EF3}",
      {
          Method("Publish", 1, {Ret("pEventID", VT_I4)}),
          Method("GetProps", 2,
                 {Out("sEventType", VT_I2), Out("bszName", VT_BSTR), Out("bszComment", VT_BSTR),
                  Out("lMinuteActiveDuration", VT_I4), Out("lMinutePulseInterval", VT_I4),
                  Out("dStartTime", VT_DATE), Out("dBeginDate", VT_DATE), Out("dEndDate", VT_DATE),
                  Out("lFlags", VT_I4), Out("bszPresenceFileName", VT_BSTR),
                  Out("lFileUnmodDuration", VT_I4), Out("sDaysInterval", VT_I2),
                  Out("sWeeksInterval", VT_I2), Out("sDaysOfTheWeek", VT_I2), Out("lDays", VT_I4),
                  Out("sMonths", VT_I2)}),
          Method("SetProps", 3,
                 {In("sEventType", VT_I2), In("bszName", VT_BSTR), In("bszComment", VT_BSTR),
                  In("lMinuteActiveDuration", VT_I4), In("lMinutePulseInterval", VT_I4),
                  In("dStartTime", VT_DATE), In("dBeginDate", VT_DATE), In("dEndDate", VT_DATE),
                  In("lFlags", VT_I4), In("bszPresenceFileName", VT_BSTR),
                  In("lFileUnmodDuration", VT_I4), In("sDaysInterval", VT_I2),
                  In("sWeeksInterval", VT_I2), In("sDaysOfTheWeek", VT_I2), In("lDays", VT_I4),
                  In("sMonths", VT_I2)}),
          Method("IsPublished", 4, {Ret("fvIsPublished", VT_BOOL)}),
          Method("SetOwner", 5, {In("bszNewOwner", VT_BSTR), Ret("fvSuccess", VT_BOOL)}),
          Method("RemoveTrusteeAccess", 6, {In("bszAccount", VT_BSTR)}),
          Method("SetTrusteeAccess", 7, {In("bszAccount", VT_BSTR), In("lAccessFlags", VT_I4)}),
          Method("RemoveAllTrusteeAccess", 8),
          Method("CheckTrusteeAccess", 9,
                 {In("lRightsRequested", VT_I4), Ret("fvAccessGranted", VT_BOOL)}),
          Method("SetMultipleTrusteeAccess", 10,
                 {InArray("saAccounts", VT_BSTR), InArray("saAccessFlags", VT_I4),
                  In("fvDeleteExisting", VT_BOOL), Ret("lAccountsSet", VT_I4)}),
          Method("GetTrustees", 11,
                 {OutArray("saAccounts", VT_BSTR), OutArray("saAccessFlags", VT_I4),
                  Ret("lNumTrustees", VT_I4)}),
          Method("GetOwner", 12, {Ret("bszOwner", VT_BSTR)}),
          Method("Clone", 13, {Ret("pIDispClonedEvent", VT_DISPATCH)}),
          Method("CloneEx", 14,
                 {In("bszServerName", VT_BSTR), Ret("pIDispClonedEvent", VT_DISPATCH)}),
          Method("ReplayLog", 15,
                 {In("lRecsRequested", VT_I4), In("dFromDate", VT_DATE), In("dToDate", VT_DATE),
                  OutArray("saLogTime", VT_DATE), OutArray("saRunTime", VT_DATE),
                  OutArray("saMsgText", VT_BSTR), OutArray("saLogFlags", VT_I4),
                  Ret("plNumRecs", VT_I4)}),
          Method("GetUsageNames", 16,
                 {OutArray("saNames", VT_BSTR), OutArray("saObjectTypes", VT_I4),
                  Ret("lNumUsers", VT_I4)}),
          PropGet("ID", 114, VT_I4),
          Prop("Type", 115, VT_I2, 0x8),
          PropGet("Home", 116, VT_BSTR),
          Prop("Name", 117, VT_BSTR, 0x1),
          Prop("Comment", 118, VT_BSTR, 0x2),
          Prop("PresenceFileName", 119, VT_BSTR, 0x10),
          Prop("FileUnmodDuration", 120, VT_I4, 0x20),
          Prop("MinuteActiveDuration", 121, VT_I4, 0x40),
          Prop("MinutePulseInterval", 122, VT_I4, 0x80),
          Prop("Flags", 123, VT_I4, 0x4),
          Prop("DaysInterval", 124, VT_I2, 0x800),
          Prop("WeeksInterval", 125, VT_I2, 0x1000),
          Prop("DaysOfTheWeek", 126, VT_I2, 0x2000),
          Prop("Days", 127, VT_I4, 0x4000),
          Prop("Months", 128, VT_I2, 0x8000),
          Prop("StartTime", 129, VT_DATE, 0x100),
          Prop("BeginDate", 130, VT_DATE, 0x200),
          Prop("EndDate", 131, VT_DATE, 0x400),
          Prop("ScreenPosX", 132, VT_I4, 0x10000),
          Prop("ScreenPosY", 133, VT_I4, 0x10000),
      });
}

// Thirty-four methods come first, then properties from 128. Here ScreenPosX and ScreenPosY share
// bit 0x8, not the 0x10000 they use on the job and the event.
InterfaceInfo JobQueue() {
  return Dual(
      "IOrvexJobQueue", "{6D1F948D-54CC-4FEC-B2F3-CF57E3B7CA4D}",
      {
          Method("Publish", 1, {Ret("pJobQueueID", VT_I4)}),
          Method("AttachJob", 2, {In("pIDispJob", VT_DISPATCH)}),
          Method("DetachJob", 3, {In("pIDispJob", VT_DISPATCH)}),
          Method("AttachAlert", 4, {In("pIDispAlert", VT_DISPATCH)}),
          Method("DetachAlert", 5, {In("pIDispAlert", VT_DISPATCH)}),
          Method("GetEventNames", 6, {OutArray("saEventNames", VT_BSTR), Ret("lNumEvents", VT_I4)}),
          Method("GetAttachedJobNames", 7,
                 {OutArray("saAttachedJobNames", VT_BSTR), Ret("lAttachedJobs", VT_I4)}),
          Method("GetAttachedAlertNames", 8,
                 {OutArray("saAttachedAlertNames", VT_BSTR), Ret("lAttachedAlerts", VT_I4)}),
          Method("AttachPredecessorJobQueue", 9,
                 {In("pIDispPredecessorJobQueue", VT_DISPATCH), In("lFlags", VT_I4)}),
          Method("DetachPredecessorJobQueue", 10, {In("pIDispPredecessorJobQueue", VT_DISPATCH)}),
          Method("AttachMultiplePredecessorJobQueues", 11,
                 {InArray("saPredJobQueueNames", VT_BSTR), InArray("saInterfaceFlags", VT_I4),
                  In("fvDeleteExisting", VT_BOOL), Ret("lPredJobQueuesAttached", VT_I4)}),
          Method("GetPredecessorJobQueues", 12,
                 {OutArray("saPredJobQueueNames", VT_BSTR), OutArray("saInterfaceFlags", VT_I4),
                  Ret("lPredJobQueues", VT_I4)}),
          Method("DetachAllPredecessorJobQueues", 13),
          Method("AttachEvent", 14, {In("pIDispEvent", VT_DISPATCH)}),
          Method("DetachEvent", 15, {In("pIDispEvent", VT_DISPATCH)}),
          Method("DetachAllEvents", 16),
          Method("AttachMultipleEvents", 17,
                 {InArray("saEventNames", VT_BSTR), In("fvDeleteExisting", VT_BOOL),
                  Ret("lEventsAttached", VT_I4)}),
          Method("IsPublished", 18, {Ref("fvIsPublished", VT_BOOL)}),
          Method("AttachMultipleJobs", 19,
                 {InArray("saJobNames", VT_BSTR), In("fvDeleteExisting", VT_BOOL),
                  Ret("lJobsAttached", VT_I4)}),
          Method("AttachMultipleAlerts", 20,
                 {InArray("saAlertNames", VT_BSTR), In("fvDeleteExisting", VT_BOOL),
                  Ret("lAlertsAttached", VT_I4)}),
          Method("SetOwner", 21, {In("bszNewOwner", VT_BSTR), Ret("fvSuccess", VT_BOOL)}),
          Method("RemoveTrusteeAccess", 22, {In("bszAccount", VT_BSTR)}),
          Method("SetTrusteeAccess", 23, {In("bszAccount", VT_BSTR), In("lAccessFlags", VT_I4)}),
          Method("RemoveAllTrusteeAccess", 24),
          Method("CheckTrusteeAccess", 25,
                 {In("lRightsRequested", VT_I4), Ret("fvAccessGranted", VT_BOOL)}),
          Method("SetMultipleTrusteeAccess", 26,
                 {InArray("saAccounts", VT_BSTR), InArray("saAccessFlags", VT_I4),
                  In("fvDeleteExisting", VT_BOOL), Ret("lAccountsSet", VT_I4)}),
          Method("GetTrustees", 27,
                 {OutArray("saAccounts", VT_BSTR), OutArray("saAccessFlags", VT_I4),
                  Ret("lNumTrustees", VT_I4)}),
          Method("GetOwner", 28, {Ret("bszOwner", VT_BSTR)}),
          Method("Clone", 29, {Ret("pIDispClonedJobQueue", VT_DISPATCH)}),
          Method("CloneEx", 30,
                 {In("bszServerName", VT_BSTR), Ret("pIDispClonedJobQueue", VT_DISPATCH)}),
          Method("ReplayLog", 31,
                 {In("lRecsRequested", VT_I4), In("dFromDate", VT_DATE), In("dToDate", VT_DATE),
                  OutArray("saLogTime", VT_DATE), OutArray("saRunTime", VT_DATE),
                  OutArray("saMsgText", VT_BSTR), OutArray("saLogFlags", VT_I4),
                  Ret("plNumRecs", VT_I4)}),
          Method("GetGeneralProps", 32,
                 {Out("bszName", VT_BSTR), Out("bszComment", VT_BSTR), Out("lFlags", VT_I4)}),
          Method("SetGeneralProps", 33,
                 {In("bszName", VT_BSTR), In("bszComment", VT_BSTR), In("lFlags", VT_I4)}),
          Method("IsJobInAnyQueue", 34,
                 {In("bszJobName", VT_BSTR), Ret("fvJobIsAttached", VT_BOOL)}),
          PropGet("ID", 128, VT_I4),
          PropGet("Home", 129, VT_BSTR),
          Prop("Name", 130, VT_BSTR, 0x1),
          Prop("Comment", 131, VT_BSTR, 0x2),
          Prop("Flags", 132, VT_I4, 0x4),
          PropGet("ActiveOutputInterface", 133, VT_I4),
          Prop("ScreenPosX", 134, VT_I4, 0x8),
          Prop("ScreenPosY", 135, VT_I4, 0x8),
      });
}

// No members. FindMember finds nothing for any DISPID, yet the interface still has its IID and its
// own section on the reference page, which the markdown test looks for.
InterfaceInfo Calendar() {
  return Dual("IOrvexCalendar", "{1EC07BA3-2FC8-4ACF-A7F1-260FB9E7DBC3}", {});
}

// The properties start at 113. GetObjectItemLists and GetObjectItemExplain give their values only
// as outputs, without a retval: GetObjectItemLists has InputCount 1 and OutputCount 4.
InterfaceInfo Resource() {
  return Dual(
      "IOrvexResource", "{BD2EF0F7-8FDA-480B-AE53-5FA37DC980A8}",
      {
          Method("Publish", 1, {Ret("pResourceID", VT_I4)}),
          Method("IsPublished", 2, {Ret("fvIsPublished", VT_BOOL)}),
          Method("SetOwner", 3, {In("bszNewOwner", VT_BSTR), Ret("fvSuccess", VT_BOOL)}),
          Method("RemoveTrusteeAccess", 4, {In("bszAccount", VT_BSTR)}),
          Method("SetTrusteeAccess", 5, {In("bszAccount", VT_BSTR), In("lAccessFlags", VT_I4)}),
          Method("RemoveAllTrusteeAccess", 6),
          Method("CheckTrusteeAccess", 7,
                 {In("lRightsRequested", VT_I4), Ret("fvAccessGranted", VT_BOOL)}),
          Method("SetMultipleTrusteeAccess", 8,
                 {InArray("saAccounts", VT_BSTR), InArray("saAccessFlags", VT_I4),
                  In("fvDeleteExisting", VT_BOOL), Ret("lAccountsSet", VT_I4)}),
          Method("GetTrustees", 9,
                 {OutArray("saAccounts", VT_BSTR), OutArray("saAccessFlags", VT_I4),
                  Ret("lNumTrustees", VT_I4)}),
          Method("GetOwner", 10, {Ret("bszOwner", VT_BSTR)}),
          Method("GetObjectList", 11,
                 {OutArray("saObjectList", VT_BSTR), Ret("lNumObjects", VT_I4)}),
          Method("GetObjectItemLists", 12,
                 {In("bszObjectName", VT_BSTR), OutArray("saCounterList", VT_BSTR),
                  OutArray("saInstanceList", VT_BSTR), Out("lNumCounters", VT_I4),
                  Out("lNumInstances", VT_I4)}),
          Method("GetObjectItemExplain", 13,
                 {In("bszObjectName", VT_BSTR), In("bszCounterName", VT_BSTR),
                  In("bszObjInstName", VT_BSTR), Out("bszExplainText", VT_BSTR)}),
          Method("Clone", 14, {Ret("pIDispClonedResource", VT_DISPATCH)}),
          Method("CloneEx", 15,
                 {In("bszServerName", VT_BSTR), Ret("pIDispClonedResource", VT_DISPATCH)}),
          Method("ReplayLog", 16,
                 {In("lRecsRequested", VT_I4), In("dFromDate", VT_DATE), In("dToDate", VT_DATE),
                  OutArray("saLogTime", VT_DATE), OutArray("saRunTime", VT_DATE),
                  OutArray("saMsgText", VT_BSTR), OutArray("saLogFlags", VT_I4),
                  Ret("plNumRecs", VT_I4)}),
          Method("GetGeneralProps", 17,
                 {Out("bszName", VT_BSTR), Out("bszComment", VT_BSTR), Out("sType", VT_I2),
                  Out("lCurrentQty", VT_I4), Out("lMaxQty", VT_I4), Out("bszObjectName", VT_BSTR),
                  Out("bszObjInstName", VT_BSTR), Out("bszCounterName", VT_BSTR),
                  Out("lCondition", VT_I4), Out("lConditionValue", VT_I4), Out("lFlags", VT_I4)}),
          Method("SetGeneralProps", 18,
                 {In("bszName", VT_BSTR), In("bszComment", VT_BSTR), In("sType", VT_I2),
                  In("lCurrentQty", VT_I4), In("lMaxQty", VT_I4), In("bszObjectName", VT_BSTR),
                  In("bszObjInstName", VT_BSTR), In("bszCounterName", VT_BSTR),
                  In("lCondition", VT_I4), In("lConditionValue", VT_I4), In("lFlags", VT_I4)}),
          PropGet("ID", 113, VT_I4),
          Prop("Name", 114, VT_BSTR, 0x1),
          Prop("Comment", 115, VT_BSTR, 0x2),
          Prop("CurrentQty", 116, VT_I4, 0x8),
          Prop("MaxQty", 117, VT_I4, 0x10),
          Prop("Flags", 118, VT_I4, 0x4),
          Prop("ScreenPosX", 119, VT_I4, 0x40),
          Prop("ScreenPosY", 120, VT_I4, 0x40),
          Prop("Condition", 121, VT_I4, 0x400),
          Prop("ConditionValue", 122, VT_I4, 0x800),
      });
}

// The properties start at 120, with ID coming late at 130. GetGeneralProps and SetGeneralProps
// carry the same nine values in the same order.
InterfaceInfo Alert() {
  return Dual(
      "IOrvexAlert", "{259EA4EA-6D92-4BB7-9365-1AAFBB8B752E}",
      {
          Method("Publish", 1, {Ret("pAlertID", VT_I4)}),
          Method("IsPublished", 2, {Out("fvIsPublished", VT_BOOL)}),
          Method("AttachMultiplePredecessorJobs", 4,
                 {InArray("saPredJobNames", VT_BSTR), InArray("saInterfaceFlags", VT_I4),
                  InArray("saPredJobExitCodes", VT_BSTR), In("fvDeleteExisting", VT_BOOL),
                  Ret("lPredJobsAttached", VT_I4)}),
          Method("AttachPredecessorJob", 5,
                 {In("pIDispPredecessorJob", VT_DISPATCH), In("lFlags", VT_I4),
                  In("bszExitCodeList", VT_BSTR)}),
          Method("GetPredecessorJobs", 6,
                 {OutArray("saPredJobNames", VT_BSTR), OutArray("saInterfaceFlags", VT_I4),
                  OutArray("saPredJobExitCodes", VT_BSTR), Ret("lPredJobs", VT_I4)}),
          Method("DetachAllPredecessorJobs", 7),
          Method("DetachPredecessorJob", 8, {In("pIDispPredecessorJob", VT_DISPATCH)}),
          Method("SetOwner", 9, {In("bszNewOwner", VT_BSTR), Ret("fvSuccess", VT_BOOL)}),
          Method("RemoveTrusteeAccess", 10, {In("bszAccount", VT_BSTR)}),
          Method("SetTrusteeAccess", 11, {In("bszAccount", VT_BSTR), In("lAccessFlags", VT_I4)}),
          Method("RemoveAllTrusteeAccess", 12),
          Method("CheckTrusteeAccess", 13,
                 {In("lRightsRequested", VT_I4), Ret("fvAccessGranted", VT_BOOL)}),
          Method("SetMultipleTrusteeAccess", 14,
                 {InArray("saAccounts", VT_BSTR), InArray("saAccessFlags", VT_I4),
                  In("fvDeleteExisting", VT_BOOL), Ret("lAccountsSet", VT_I4)}),
          Method("GetTrustees", 15,
                 {OutArray("saAccounts", VT_BSTR), OutArray("saAccessFlags", VT_I4),
                  Ret("lNumTrustees", VT_I4)}),
          Method("GetOwner", 16, {Ret("bszOwner", VT_BSTR)}),
          Method("Clone", 17, {Ret("pIDispClonedAlert", VT_DISPATCH)}),
          Method("CloneEx", 18,
                 {In("bszServerName", VT_BSTR), Ret("pIDispClonedAlert", VT_DISPATCH)}),
          Method("ReplayLog", 19,
                 {In("lRecsRequested", VT_I4), In("dFromDate", VT_DATE), In("dToDate", VT_DATE),
                  OutArray("saLogTime", VT_DATE), OutArray("saRunTime", VT_DATE),
                  OutArray("saMsgText", VT_BSTR), OutArray("saLogFlags", VT_I4),
                  Ret("plNumRecs", VT_I4)}),
          Method("GetGeneralProps", 20,
                 {Out("bszName", VT_BSTR), Out("bszComment", VT_BSTR), Out("sType", VT_I2),
                  Out("lFlags", VT_I4), Out("lJobPropFlags", VT_I4), Out("bszMsgSubject", VT_BSTR),
                  Out("bszMsgText", VT_BSTR), Out("bszMsgRecipients", VT_BSTR),
                  Out("bszMsgFrom", VT_BSTR)}),
          Method("SetGeneralProps", 21,
                 {In("bszName", VT_BSTR), In("bszComment", VT_BSTR), In("sType", VT_I2),
                  In("lFlags", VT_I4), In("lJobPropFlags", VT_I4), In("bszMsgSubject", VT_BSTR),
                  In("bszMsgText", VT_BSTR), In("bszMsgRecipients", VT_BSTR),
                  In("bszMsgFrom", VT_BSTR)}),
          Prop("Name", 120, VT_BSTR, 0x1),
          Prop("Comment", 121, VT_BSTR, 0x2),
          PropGet("Home", 122, VT_BSTR),
          Prop("Type", 123, VT_I2, 0x8),
          Prop("Flags", 124, VT_I4, 0x4),
          Prop("JobPropFlags", 125, VT_I4, 0x10),
          Prop("MsgSubject", 126, VT_BSTR, 0x20),
          Prop("MsgText", 127, VT_BSTR, 0x40),
          Prop("MsgRecipients", 128, VT_BSTR, 0x80),
          Prop("MsgFrom", 129, VT_BSTR, 0x100),
          PropGet("ID", 130, VT_I4),
          Prop("ScreenPosX", 131, VT_I4, 0x200),
          Prop("ScreenPosY", 132, VT_I4, 0x200),
      });
}

// ---- Enumerators --------------------------------------------------------------------------

Rows EnumeratorMembers() {
  // The five enumerator interfaces share these members with DISPIDs 1 to 5. Next takes an element
  // count and returns a BSTR array of names plus a count as its result.
  return Concat({
      Method("Next", 1,
             {In("lElems", VT_I4), OutArray("saNames", VT_BSTR), Ret("plNumElems", VT_I4)}),
      Method("Skip", 2, {In("lElems", VT_I4)}),
      Method("Reset", 3),
      Method("Clone", 4, {Ret("pIDispEnum", VT_DISPATCH)}),
      Method("Count", 5, {Ret("plElemCount", VT_I4)}),
  });
}

// ---- The message manager ------------------------------------------------------------------

InterfaceInfo Msg() {
  // A single method. Besides the four arrays of an object's ReplayLog, it returns each record's
  // object name and type (a VT_I2 array), six arrays in all, after four inputs.
  return Dual(
      "IOrvexMsg", "{90F86ECD-2FF0-4FD6-ABA5-668EB8AE6C05}",
      {
          Method("ReplayLog", 1,
                 {In("sObjTypes", VT_I2), In("lRecsRequested", VT_I4), In("dFromDate", VT_DATE),
                  In("dToDate", VT_DATE), OutArray("saObjName", VT_BSTR),
                  OutArray("saObjType", VT_I2), OutArray("saLogTime", VT_DATE),
                  OutArray("saRunTime", VT_DATE), OutArray("saMsgText", VT_BSTR),
                  OutArray("saLogFlags", VT_I4), Ret("plNumRecs", VT_I4)}),
      });
}

// ---- Event interfaces ---------------------------------------------------------------------

// MessageLogged and PropertyChanged, fired alike by the five object kinds.
Rows ObjectEvents() {
  // PropertyChanged's lPropertyMask carries the changed_bit of the put that fired it. This
  // MessageLogged has four inputs, while DIOrvexMsgEvents adds the object's name and type in front
  // of the same four.
  return Concat({
      Method("MessageLogged", 1,
             {In("lLogFlags", VT_I4), In("dLogTime", VT_DATE), In("dRunTime", VT_DATE),
              In("bszMsg", VT_BSTR)}),
      Method("PropertyChanged", 2, {In("lPropertyMask", VT_I4)}),
  });
}

// interfaces() returns the interfaces in this order, and their positions are what interface_index_
// maps each name and IID to. IEnumOrvexResource alone adds Next2 (6), which also returns a VT_I4
// array of types. DIOrvexJobEvents alone adds StateChanged (3) after the shared object events.
std::vector<InterfaceInfo> Interfaces() {
  return {
      SvcMgrInternal(),
      SvcMgr(),
      Job(),
      Event(),
      JobQueue(),
      Calendar(),
      Resource(),
      Alert(),
      Dual("IEnumOrvexEvent", "{AA3D6EF8-2A52-45AC-BEFA-2B31CCE07B52}", {EnumeratorMembers()}),
      Dual("IEnumOrvexJob", "{0E2E1F6E-8663-46CB-96A7-A0E9677AAF13}", {EnumeratorMembers()}),
      Dual("IEnumOrvexResource", "{FA488E13-8037-48C2-A533-3EDE23E36DE8}",
           {EnumeratorMembers(), Method("Next2", 6,
                                        {In("lElems", VT_I4), OutArray("saNames", VT_BSTR),
                                         OutArray("saTypes", VT_I4), Ret("plNumElems", VT_I4)})}),
      Dual("IEnumOrvexJobQueue", "{7E09A034-1902-48EB-9214-F8F6FB4C4EBC}", {EnumeratorMembers()}),
      Dual("IEnumOrvexAlert", "{E9856762-1160-4042-8801-F858A5F8CB1F}", {EnumeratorMembers()}),
      Msg(),
      Source("DIOrvexSvcMgrInternalEvents", "{A982925B-F2E4-4816-B387-F2B496C4766A}",
             {UpdateRequired()}),
      Source("DIOrvexSvcMgrEvents", "{1D5589DE-3C90-49B3-8A85-2C4498FB1FAA}", {UpdateRequired()}),
      Source("DIOrvexJobEvents", "{6DEE1C2F-7FA4-4556-BEB2-B83D9594E30F}",
             {ObjectEvents(),
              Method("StateChanged", 3, {In("sOldState", VT_I2), In("sNewState", VT_I2)})}),
      Source("DIOrvexEventEvents", "{08235715-D038-46E8-B892-71C51FCBCDF5}", {ObjectEvents()}),
      Source("DIOrvexJobQueueEvents", "{A3C76C2C-FD11-4E27-82D6-619EABA19687}", {ObjectEvents()}),
      Source("DIOrvexResourceEvents", "{F10959A1-9DBC-465A-8C2F-2DD95FEB38DC}", {ObjectEvents()}),
      Source("DIOrvexAlertEvents", "{52C1B68A-32C5-403E-9897-6F6A1251B52B}", {ObjectEvents()}),
      Source("DIOrvexMsgEvents", "{FB817F9A-19D0-40AF-9AE3-607C91BD0F4F}",
             {Method("MessageLogged", 1,
                     {In("bszObjName", VT_BSTR), In("lObjType", VT_I4), In("lLogFlags", VT_I4),
                      In("dLogTime", VT_DATE), In("dRunTime", VT_DATE), In("bszMsg", VT_BSTR)})}),
  };
}

// ---- Classes ------------------------------------------------------------------------------

enum class Served : bool { kNo = false, kYes = true };

// A class whose ProgIDs carry the same description as the class itself.
ClassInfo Class(std::string_view name, std::string_view prog_id, std::string_view versioned_prog_id,
                std::string_view description, std::string_view clsid,
                std::string_view interface_name, std::string_view source_interface,
                Served served = Served::kYes) {
  // The braces follow ClassInfo's field order. `description` fills both description and
  // prog_id_description, and Served::kYes becomes served_by_service true.
  return {name,  prog_id,        versioned_prog_id, description,           description,
          clsid, interface_name, source_interface,  served == Served::kYes};
}

// Each class's position in this list is what class_index_ maps its ProgID, versioned ProgID and
// CLSID to. Every interface_name and source_interface given here names an interface of
// Interfaces(), and an empty source_interface (the calendar and the enumerators) names none.
std::vector<ClassInfo> Classes() {
  // Built ahead of the list so that one field can differ from what Class sets; it keeps its place
  // below, after the resource.
  ClassInfo alert =
      Class("OrvexAlert", "OrvexSvc.OrvexAlert", "OrvexSvc.OrvexAlert.1", "Orvex Alert",
            "{6EABDEC3-6AB9-4EA9-9F07-2101A37F46CE}", "IOrvexAlert", "DIOrvexAlertEvents");
  // Class copied "Orvex Alert" into both descriptions. Overriding this one makes the page show
  // "Orvex Alert (ProgIDs: OrvexSvc Alert)", as the markdown test expects.
  alert.prog_id_description = "OrvexSvc Alert";
  // OrvexSvcMgr comes last and is the only class built with Served::kNo.
  return {
      Class("OrvexSvcMgrInternal", "OrvexSvc.OrvexSvcMgrInternal", "OrvexSvc.OrvexSvcMgrInternal.1",
            "Orvex Server Manager Internal", "{1278908F-6415-4522-9DEA-5D22608C49D4}",
            "IOrvexSvcMgrInternal", "DIOrvexSvcMgrInternalEvents"),
      Class("OrvexJob", "OrvexSvc.OrvexJob", "OrvexSvc.OrvexJob.1", "Orvex Job",
            "{DA72A7C4-29FC-450D-90B8-C3FE3CF3D9F7}", "IOrvexJob", "DIOrvexJobEvents"),
      Class("OrvexEvent", "OrvexSvc.OrvexEvent", "OrvexSvc.OrvexEvent.1", "Orvex Event",
            "{A6FB245B-0433-4110-BA92-421072C400CA}", "IOrvexEvent", "DIOrvexEventEvents"),
      Class("OrvexJobQueue", "OrvexSvc.OrvexJobQueue", "OrvexSvc.OrvexJobQueue.1",
            "Orvex Job Queue", "{42635253-87E4-49F7-98E2-A69689EBE1C8}", "IOrvexJobQueue",
            "DIOrvexJobQueueEvents"),
      Class("OrvexCalendar", "OrvexSvc.OrvexCalendar", "OrvexSvc.OrvexCalendar.1", "Orvex Calendar",
            "{144C11E1-6DCF-4BBF-BBFA-90591A2E2C7B}", "IOrvexCalendar", ""),
      Class("OrvexResource", "OrvexSvc.OrvexResource", "OrvexSvc.OrvexResource.1", "Orvex Resource",
            "{FE1AE9C4-6D9B-418D-905F-B8A98EF50699}", "IOrvexResource", "DIOrvexResourceEvents"),
      alert,
      Class("EnumOrvexEvent", "OrvexSvc.EnumOrvexEvent", "OrvexSvc.EnumOrvexEvent.1",
            "Orvex Event Enumerator", "{91218719-CA3B-481A-9B6C-3FA872AD0676}", "IEnumOrvexEvent",
            ""),
      Class("EnumOrvexJob", "OrvexSvc.EnumOrvexJob", "OrvexSvc.EnumOrvexJob.1",
            "Orvex Job Enumerator", "{7F7C5846-DFC0-4C28-82AE-45D89323331E}", "IEnumOrvexJob", ""),
      Class("EnumOrvexResource", "OrvexSvc.EnumOrvexResource", "OrvexSvc.EnumOrvexResource.1",
            "Orvex Resource Enumerator", "{814A3D38-E545-4B1B-A9D8-5EF69961DB7C}",
            "IEnumOrvexResource", ""),
      Class("EnumOrvexJobQueue", "OrvexSvc.EnumOrvexJobQueue", "OrvexSvc.EnumOrvexJobQueue.1",
            "Orvex JobQueue Enumerator", "{1701B1C3-2C7D-49B5-AA62-A3E1525E3E79}",
            "IEnumOrvexJobQueue", ""),
      Class("EnumOrvexAlert", "OrvexSvc.EnumOrvexAlert", "OrvexSvc.EnumOrvexAlert.1",
            "Orvex Alert Enumerator", "{53F54132-3C90-4CA3-84D1-36D1170B8B59}", "IEnumOrvexAlert",
            ""),
      Class("OrvexMsg", "OrvexSvc.OrvexMsg", "OrvexSvc.OrvexMsg.1", "Orvex Message",
            "{46862A25-DD25-4BC5-B1C6-C18372C0BD3D}", "IOrvexMsg", "DIOrvexMsgEvents"),
      // The client-side manager: declared so that clients can name its interface, but created
      // only by the client library, never by this service.
      Class("OrvexSvcMgr", "OrvexSvc.OrvexSvcMgr", "OrvexSvc.OrvexSvcMgr.1", "Orvex Server Manager",
            "{26A273C4-61C7-4347-AB19-D9E415F672CD}", "IOrvexSvcMgr", "DIOrvexSvcMgrEvents",
            Served::kNo),
  };
}

}  // namespace

// The library is built once, on the first call. C++ makes concurrent first calls wait for that
// single initialization, and every later call returns the same object.
const TypeLibrary& OrvexTypeLibrary() {
  // The constructor moves both vectors in, indexes every interface's members, and fills the name,
  // IID, ProgID and CLSID lookups before any caller sees the library.
  static const TypeLibrary library("{F84841AA-2382-474A-8C3E-EABAD536DEDB}", Interfaces(),
                                   Classes());
  return library;
}

}  // namespace orvex
