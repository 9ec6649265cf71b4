/*
 * Implements the predecessor methods that jobs and alerts share, on top of an AttachedIds table
 * keyed by job ID and guarded by lock_. Single attach and detach resolve the job through
 * AttachTarget; multiple attach resolves each name through HomeManager::IdOf. Each writer changes
 * the table under the lock, then releases it before calling owner.CommitChange. Get reads through
 * Live, so only jobs still in the catalogue are reported. entries and set_entries copy the whole
 * table under the lock for the store and for clones.
 */
#include "objects/predecessor_jobs.h"

#include <string_view>

#include "objects/attach.h"

namespace orvex {
namespace {

// The attach and detach texts differ only in no_interface.
constexpr AttachTexts kAttachTexts{
    .no_interface = "Unable to attach predecessor Job.",
    .unpublished = "The Predecessor Job must be Published before it may be used",
    .no_id = "Unable to get Predecessor Job ID from Orvex Server.",
};
constexpr AttachTexts kDetachTexts{
    .no_interface = "Unable to detach predecessor Job.",
    .unpublished = "The Predecessor Job must be Published before it may be used",
    .no_id = "Unable to get Predecessor Job ID from Orvex Server.",
};
constexpr MultipleAttachTexts kMultipleTexts{
    .not_found =
        "Job called '%s' does not exist on Orvex Server,\nor caller does not have needed Trustee "
        "rights on the object.",
    .no_interface = "Unable to get Interface for Job called '%s'.",
    .no_id = "Unable to get Predecessor Job ID from Orvex Server.",
};

// "Invalid JobNames Array received in IOrvexJob::AttachMultiplePredecessorJobs()" and its kin,
// naming the owner's interface.
std::string ArrayText(const ScheduledObject& owner, std::string_view what) {
  return std::string(what) + " received in " + std::string(owner.interface_info().name) +
         "::AttachMultiplePredecessorJobs()";
}

// What CheckTextLength names when an exit-code list is too long.
constexpr std::string_view kExitCodeListWhat = "An exit-code list";

}  // namespace

bool PredecessorSatisfied(const PredecessorLink& link, int32_t active_output_interface,
                          uint32_t exit_code) {
  // Worked examples. With flags 0x2 and active interface 0x6, the shared bit satisfies the link.
  // With active interface 0 the link fails even when the code is listed. With exit code 3, the
  // list "(0)(3)" matches; "3" alone does not, because the code is searched as "(3)". A code of
  // 0xFFFFFFFF is searched as "(4294967295)".
  if ((active_output_interface & link.flags) != 0) return true;
  if (active_output_interface == 0) return false;
  return link.exit_codes.find("(" + std::to_string(exit_code) + ")") != std::string::npos;
}

HRESULT PredecessorJobList::Attach(ScheduledObject& owner, const DispatchPtr& job, int32_t flags,
                                   const Bstr& exit_codes) {
  // The length check runs before the target is resolved, so a list that is too long fails without
  // touching the table.
  RETURN_IF_FAILED(owner.CheckTextLength(exit_codes.str(), kExitCodeListWhat));
  auto target = AttachTarget(owner, job, ObjectKind::kJob, kAttachTexts);
  if (!target.ok()) return target.hr();
  // The resolved object is compared with the owner itself. This rejects self-attachment with
  // E_ACCESSDENIED and no error text.
  if (target.value().get() == &owner) return E_ACCESSDENIED;
  {
    MutexLock hold(lock_);
    // The lock covers only the table write. It is released before CommitChange runs.
    jobs_.Set(target.value()->id(), PredecessorLink{flags, exit_codes.str()});
  }
  return owner.CommitChange(0, "New Predecessor Job Attached.", [] {});
}

HRESULT PredecessorJobList::AttachMultiple(ScheduledObject& owner, const Variant& names_arg,
                                           const Variant& flags_arg, const Variant& exit_codes_arg,
                                           VARIANT_BOOL delete_existing, int32_t* attached_out) {
  auto names = BstrElementsOf(names_arg);
  if (!names) return owner.Fail(E_INVALIDARG, ArrayText(owner, "Invalid JobNames Array"));
  auto flags = I4ElementsOf(flags_arg);
  if (!flags) return owner.Fail(E_INVALIDARG, ArrayText(owner, "Invalid Interface Flags array"));
  auto exit_codes = BstrElementsOf(exit_codes_arg);
  if (!exit_codes) {
    return owner.Fail(E_INVALIDARG,
                      ArrayText(owner, "Invalid Predecessor Job Exit Code List array"));
  }
  // All three arrays must be the same length, so element i of each describes the same job.
  if (names->size() != flags->size() || names->size() != exit_codes->size()) {
    return owner.Fail(E_INVALIDARG,
                      "Number of Job Names, Interface Flags, and Exit Code Lists MUST match.");
  }
  // Every exit-code list is checked before the table changes, so one list that is too long leaves
  // the table as it was.
  for (const std::string& list : *exit_codes) {
    RETURN_IF_FAILED(owner.CheckTextLength(list, kExitCodeListWhat));
  }
  int32_t attached = 0;
  {
    MutexLock hold(lock_);
    auto manager = HomeManager::Open(owner);
    if (!manager.ok()) return manager.hr();
    // The table is cleared before any name is resolved. If a later name fails, the list stays
    // cleared and partly filled, and CommitChange is not called.
    if (delete_existing == VARIANT_TRUE) jobs_.Clear();
    for (size_t i = 0; i < names->size(); ++i) {
      auto id = manager.value().IdOf(ObjectKind::kJob, (*names)[i], kMultipleTexts);
      // attached_out reports the entries set before the failure. For example, with three names and
      // the second unknown, it is 1 and the first entry stays.
      if (!id.ok()) {
        *attached_out = attached;
        return id.hr();
      }
      // A job cannot be its own predecessor.
      if (owner.kind() == ObjectKind::kJob && owner.published() && id.value() == owner.id()) {
        *attached_out = attached;
        return E_ACCESSDENIED;
      }
      jobs_.Set(id.value(), PredecessorLink{(*flags)[i], (*exit_codes)[i]});
      ++attached;
    }
  }
  *attached_out = attached;
  return owner.CommitChange(0, "Multiple Predecessor Jobs Attached.", [] {});
}

HrOr<int32_t> PredecessorJobList::Detach(ScheduledObject& owner, const DispatchPtr& job) {
  auto target = AttachTarget(owner, job, ObjectKind::kJob, kDetachTexts);
  if (!target.ok()) return HrError{target.hr()};
  const int32_t id = target.value()->id();
  {
    MutexLock hold(lock_);
    jobs_.Remove(id);
  }
  // The ID is returned whatever CommitChange reports.
  owner.CommitChange(0, "Predecessor Job Detached.", [] {});
  return id;
}

HRESULT PredecessorJobList::DetachAll(ScheduledObject& owner) {
  {
    MutexLock hold(lock_);
    jobs_.Clear();
  }
  // This commits even when the list was already empty.
  return owner.CommitChange(0, "All Predecessor Jobs Detached.", [] {});
}

HRESULT PredecessorJobList::Get(ScheduledObject& owner, Variant* names_out, Variant* flags_out,
                                Variant* exit_codes_out, int32_t* count_out) {
  std::vector<std::string> names;
  std::vector<int32_t> flags;
  std::vector<std::string> exit_codes;
  // Names come from the live job objects, so a renamed job shows its current name.
  for (const auto& [job, link] : Live(owner)) {
    names.push_back(job->name());
    flags.push_back(link.flags);
    exit_codes.push_back(link.exit_codes);
  }
  // The count is taken before flags is moved. count_out is written only after all three arrays are
  // built.
  const auto count = static_cast<int32_t>(names.size());
  if (!SetBstrArray(names, names_out)) {
    return owner.Fail(E_FAIL, "OrvexSvc unable to create PredecessorJob Name SAFEARRAY");
  }
  if (!SetI4Array(std::move(flags), flags_out)) {
    return owner.Fail(E_FAIL, "OrvexSvc unable to create PredecessorJob Flag SAFEARRAY");
  }
  if (!SetBstrArray(exit_codes, exit_codes_out)) {
    return owner.Fail(E_FAIL, "OrvexSvc unable to create PredecessorJob ExitCodes SAFEARRAY");
  }
  *count_out = count;
  return S_OK;
}

std::vector<std::pair<Catalogue::ObjectPtr, PredecessorLink>> PredecessorJobList::Live(
    const ScheduledObject& owner) {
  MutexLock hold(lock_);
  // The lock is held while AttachedIds::Live consults the catalogue and drops deleted IDs.
  return jobs_.Live(owner.runtime().catalogue(), ObjectKind::kJob, owner);
}

PredecessorJobs PredecessorJobList::entries() const {
  MutexLock hold(lock_);
  // This returns a copy, so the caller can use it after the lock is released.
  return jobs_;
}

void PredecessorJobList::set_entries(PredecessorJobs entries) {
  MutexLock hold(lock_);
  jobs_ = std::move(entries);
}

}  // namespace orvex
