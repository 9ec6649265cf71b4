// PredecessorJobList: the predecessor jobs of a job or an alert, each with the interface flags it
// was attached with and its exit-code list, and the bodies of the predecessor methods both
// kinds share (AttachPredecessorJob, AttachMultiplePredecessorJobs, DetachPredecessorJob,
// DetachAllPredecessorJobs, GetPredecessorJobs).
//
// A predecessor is satisfied when its output interface shares a bit with the flags, or when it
// has an outcome at all and its last exit code, written "(n)" in unsigned decimal, occurs in the
// exit-code list: the list widens the flags to any finished run that ended with a listed code.
//
// The owner runs its own access check (WRITE, and for jobs the busy rule) before calling a
// method body; the bodies do the rest, including the owner's store save, PropertyChanged(0) and
// log message. The list has its own lock, held for a whole multiple attach and never while the
// owner's change is committed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "objects/attached_ids.h"
#include "objects/scheduled_object.h"
#include "platform/mutex.h"

namespace orvex {

struct PredecessorLink {
  int32_t flags = 0;
  std::string exit_codes;  // as the caller gave it, e.g. "(0)(3)"

  bool operator==(const PredecessorLink&) const = default;
};

using PredecessorJobs = AttachedIds<PredecessorLink>;

// The predecessor rule for jobs; `exit_code` is the predecessor's last exit code.
bool PredecessorSatisfied(const PredecessorLink& link, int32_t active_output_interface,
                          uint32_t exit_code);

class PredecessorJobList {
 public:
  // AttachPredecessorJob(IDispatch job, long lFlags, BSTR bszExitCodeList). A job cannot be its
  // own predecessor (E_ACCESSDENIED without a text).
  HRESULT Attach(ScheduledObject& owner, const DispatchPtr& job, int32_t flags,
                 const Bstr& exit_codes);
  // AttachMultiplePredecessorJobs(VARIANT saPredJobNames, VARIANT saInterfaceFlags,
  // VARIANT saPredJobExitCodes, VARIANT_BOOL fvDeleteExisting) -> long.
  HRESULT AttachMultiple(ScheduledObject& owner, const Variant& names, const Variant& flags,
                         const Variant& exit_codes, VARIANT_BOOL delete_existing,
                         int32_t* attached);
  // DetachPredecessorJob(IDispatch job); the ID detached, for the owner's own bookkeeping.
  HrOr<int32_t> Detach(ScheduledObject& owner, const DispatchPtr& job);
  // DetachAllPredecessorJobs().
  HRESULT DetachAll(ScheduledObject& owner);
  // GetPredecessorJobs([out] names, [out] flags, [out] exit-code lists) -> long; drops the IDs of
  // deleted jobs first.
  HRESULT Get(ScheduledObject& owner, Variant* names, Variant* flags, Variant* exit_codes,
              int32_t* count);
  // The predecessors that still exist, with their links (deleted ones are dropped, and `owner`,
  // whose list it is, marked changed).
  std::vector<std::pair<Catalogue::ObjectPtr, PredecessorLink>> Live(const ScheduledObject& owner);
  // The whole list, for the store and for clones.
  PredecessorJobs entries() const;
  void set_entries(PredecessorJobs entries);

 private:
  mutable Mutex lock_;
  PredecessorJobs jobs_ GUARDED_BY(lock_);
};

}  // namespace orvex
