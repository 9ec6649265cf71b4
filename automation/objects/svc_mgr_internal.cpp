/*
 * Serves the entry object's calls by DISPID. Version, server time, statistics and the message
 * manager come from the ObjectRuntime. Any other member fails with E_NOTIMPL, using the member's
 * name in the error text.
 */
#include "svc_mgr_internal.h"

#include <string>

#include "automation/typelib.h"

namespace orvex {
namespace {

// These values must equal the member DISPIDs of the class's interface in the type library, since
// Invoke matches on member.dispid.
enum : DISPID {
  kGetVersion = 34,
  kGetServerStatistics = 36,
  kGetMessageManager = 37,
  kGetServerTime = 38,
};

constexpr double kServerVersion = 1.04;

}  // namespace

// The lookup is dereferenced, so the library must contain this ProgID.
const ClassInfo& SvcMgrInternal::Class() {
  return *OrvexTypeLibrary().FindClass("OrvexSvc.OrvexSvcMgrInternal");
}

SvcMgrInternal::SvcMgrInternal(ObjectRuntime& runtime)
    : AutomationObject(Class(), *OrvexTypeLibrary().FindInterface(Class().interface_name)),
      runtime_(runtime) {}

HRESULT SvcMgrInternal::Invoke(const MemberInfo& member, InvokeArgs& args) {
  switch (member.dispid) {
    case kGetVersion:
      args.SetResult(Variant::FromR8(kServerVersion));
      return S_OK;
    case kGetServerTime:
      args.SetResult(Variant::FromDate(runtime_.clock().NowOle().value()));
      return S_OK;
    // Fills three outputs and then the result: the start time, the job count and the event count,
    // with the alert count as the return value. Other kinds are counted nowhere.
    case kGetServerStatistics: {
      const Catalogue& c = runtime_.catalogue();
      args.SetOutput(0, Variant::FromDate(runtime_.start_time().value()));
      args.SetOutput(1, Variant::FromI4(static_cast<int32_t>(c.Count(ObjectKind::kJob))));
      args.SetOutput(2, Variant::FromI4(static_cast<int32_t>(c.Count(ObjectKind::kEvent))));
      args.SetResult(Variant::FromI4(static_cast<int32_t>(c.Count(ObjectKind::kAlert))));
      return S_OK;
    }
    case kGetMessageManager:
      args.SetResult(Variant::FromDispatch(runtime_.message_manager()));
      return S_OK;
    default:
      // Creation, lookup, deletion and enumeration work on the object kinds, which this server
      // does not serve yet.
      return Fail(E_NOTIMPL, std::string(member.name) + " is not available on this server.");
  }
}

}  // namespace orvex
