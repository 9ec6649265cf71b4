/*
 * Implements the alert object on top of ScheduledObject, which receives kTraits and the class and
 * interface found in the type library. The four message texts are described by TextProperty
 * entries. Each entry holds a member pointer into AlertRecord, a change mask, a modified text, a
 * name for refusals and whether line breaks are refused, so one getter, checker and setter serve
 * all four. Getters read record_ under lock(). Setters check write access and the value, then
 * apply it through CommitChange with a lambda run under lock(). Copies, remote copies and store
 * records move record_, the stored event links and the predecessor entries.
 */
#include "objects/alert.h"

#include <utility>

#include "alert/alert_mail.h"
#include "alert/smtp_address.h"
#include "orvex_stubs.h"
#include "store/store_records.h"

namespace orvex {
namespace {

// Looked up in the type library for the base object's interface.
constexpr std::string_view kInterface = "IOrvexAlert";

}  // namespace

// Passed to the ScheduledObject base in the constructor; Validate and SetGeneralProps use its
// empty-name text.
const KindTraits Alert::kTraits = {
    .kind = ObjectKind::kAlert,
    .secured_kind = SecuredKind::kAlert,
    .log_history_bit = kAlertLogHistory,
    .empty_name_text = "You must specify a name for the Alert",
    .not_unique_text = "Alert Name is not unique.",
    .clone_failed_text = "Unable to Clone Alert.",
    .name_modified = "Name Modified.",
    .comment_modified = "Comment Modified.",
    .flags_modified = "Runtime Flags Modified.",
    .screen_pos_mask = kAlertScreenPosChanged,
    .screen_x_modified = "",
    .screen_y_modified = "",
    .replay_checks_read = false,
    .replay_failed_hr = E_ABORT,
    .replay_failed_text = "OrvexSvc unable to retrieve Object Log events from ServerLog.",
};

// The last field marks single-line texts: subject, recipients and sender refuse line breaks, while
// the message text may hold them.
const Alert::TextProperty Alert::kSubject = {&AlertRecord::msg_subject, kAlertMsgSubjectChanged,
                                             "Message Subject Modified.", "The message subject",
                                             true};
const Alert::TextProperty Alert::kText = {&AlertRecord::msg_text, kAlertMsgTextChanged,
                                          "Message Text Modified.", "The message text", false};
const Alert::TextProperty Alert::kRecipients = {
    &AlertRecord::msg_recipients, kAlertMsgRecipientsChanged, "Message Recipients Modified.",
    "The recipient list", true};
const Alert::TextProperty Alert::kFrom = {&AlertRecord::msg_from, kAlertMsgFromChanged,
                                          "Message From Modified.", "The sender address", true};

// Looked up once: every new object asks for it.
const ClassInfo& Alert::Class() {
  // A function-local static, so the lookup runs once, on the first call.
  static const ClassInfo& info = *OrvexTypeLibrary().FindClass("OrvexSvc.OrvexAlert");
  return info;
}

Alert::Alert(ObjectRuntime& runtime)
    : ScheduledObject(runtime, kTraits, Class(), *OrvexTypeLibrary().FindInterface(kInterface)) {}

OleDate Alert::RunTime() const {
  MutexLock hold(lock());
  return current_run_time_;
}

HRESULT Alert::Validate() {
  std::string trimmed;
  RETURN_IF_FAILED(CheckNewName(name(), kTraits.empty_name_text, &trimmed));
  // Copied under the lock, so the checks see one consistent state and Fail runs without the lock
  // held.
  AlertRecord record;
  {
    MutexLock hold(lock());
    record = record_;
  }
  const int16_t type = record.type;
  const bool no_subject = record.msg_subject.empty();
  const bool no_recipients = record.msg_recipients.empty();
  // record_ can also come from LoadRecord, which applies no text checks, so line breaks are
  // checked again here.
  if (std::string refusal = LineBreakRefusal(record); !refusal.empty()) {
    return Fail(E_INVALIDARG, std::move(refusal));
  }
  // A mail alert needs a subject and a recipient, a no-mail alert needs neither, and any other
  // type value is refused.
  switch (type) {
    case kAlertTypeMail:
      if (no_subject) return Fail(E_INVALIDARG, "The Alert's Message Subject must not be blank");
      if (no_recipients) return Fail(E_INVALIDARG, "The Alert must have at least one recipient");
      return S_OK;
    case kAlertTypeNoMail:
      return S_OK;
    default:
      return Fail(E_INVALIDARG, "Invalid Alert Type");
  }
}

void Alert::CopyKindFields(ScheduledObject& copy) const {
  // Clone creates the copy from this object's class, so it is an Alert.
  auto& target = static_cast<Alert&>(copy);
  {
    // Both objects' locks are held so the record and links are copied as one state; predecessors
    // are copied through their own accessors afterwards.
    PairMutexLock hold(lock(), target.lock());
    target.record_ = record_;
    target.stored_event_links_ = stored_event_links_;
  }
  target.predecessors_.set_entries(predecessors_.entries());
}

HRESULT Alert::FillRemoteCopy(const MemberCall& call, std::string_view*) const {
  // The copy on another server gets the general properties; its predecessor jobs would name
  // jobs of this server, so none are carried.
  std::vector<Variant> values;
  {
    MutexLock hold(lock());
    // In the order of SetGeneralProps's parameters; built under the lock, with the call made after
    // it is released.
    values = {Variant::FromBstr(Bstr(name())),
              Variant::FromBstr(Bstr(comment_)),
              Variant::FromI2(record_.type),
              Variant::FromI4(flags_),
              Variant::FromI4(record_.job_prop_flags),
              Variant::FromBstr(Bstr(record_.msg_subject)),
              Variant::FromBstr(Bstr(record_.msg_text)),
              Variant::FromBstr(Bstr(record_.msg_recipients)),
              Variant::FromBstr(Bstr(record_.msg_from))};
  }
  return call("SetGeneralProps", MemberKind::kMethod, std::move(values));
}

HRESULT Alert::InvokeMember(const MemberInfo& member, InvokeArgs& args) {
  return InvokeIOrvexAlert(*this, member, args);
}

HRESULT Alert::get_Type(int16_t* value) {
  RETURN_IF_FAILED(CheckRead());
  MutexLock hold(lock());
  *value = record_.type;
  return S_OK;
}

HRESULT Alert::put_Type(int16_t value) {
  RETURN_IF_FAILED(CheckWrite());
  // Any value is accepted here; Validate refuses unknown types.
  return CommitChange(kAlertTypeChanged, "Alert Type Modified.",
                      [&]() REQUIRES(lock()) { record_.type = value; });
}

HRESULT Alert::get_JobPropFlags(int32_t* value) {
  RETURN_IF_FAILED(CheckRead());
  MutexLock hold(lock());
  *value = record_.job_prop_flags;
  return S_OK;
}

HRESULT Alert::put_JobPropFlags(int32_t value) {
  RETURN_IF_FAILED(CheckWrite());
  return CommitChange(kAlertJobPropFlagsChanged, "Job Property Flags Modified.",
                      [&]() REQUIRES(lock()) { record_.job_prop_flags = value; });
}

HRESULT Alert::GetText(const TextProperty& property, Bstr* value) {
  RETURN_IF_FAILED(CheckRead());
  MutexLock hold(lock());
  *value = Bstr(record_.*property.field);
  return S_OK;
}

HRESULT Alert::CheckTextValue(const TextProperty& property, const std::string& value) const {
  RETURN_IF_FAILED(CheckTextLength(value, property.what));
  // The length is checked first, then line breaks, only for single-line properties.
  if (property.single_line && HasLineBreak(value)) {
    return Fail(E_INVALIDARG, std::string(property.what) + " must not contain a line break.");
  }
  return S_OK;
}

std::string Alert::LineBreakRefusal(const AlertRecord& record) {
  // Returns the first refusal in the order subject, recipients, sender, or an empty string when
  // none applies.
  for (const TextProperty* property : {&kSubject, &kRecipients, &kFrom}) {
    if (HasLineBreak(record.*property->field)) {
      return std::string(property->what) + " must not contain a line break.";
    }
  }
  return "";
}

HRESULT Alert::PutText(const TextProperty& property, const Bstr& value) {
  RETURN_IF_FAILED(CheckWrite());
  const std::string& text = value.str();
  RETURN_IF_FAILED(CheckTextValue(property, text));
  // text refers into value, which outlives the CommitChange call that runs the lambda.
  return CommitChange(property.mask, property.modified,
                      [&]() REQUIRES(lock()) { record_.*property.field = text; });
}

HRESULT Alert::GetGeneralProps(Bstr* name_out, Bstr* comment, int16_t* type, int32_t* flags,
                               int32_t* job_prop_flags, Bstr* msg_subject, Bstr* msg_text,
                               Bstr* msg_recipients, Bstr* msg_from) {
  RETURN_IF_FAILED(CheckRead());
  MutexLock hold(lock());
  *name_out = Bstr(name());
  *comment = Bstr(comment_);
  *type = record_.type;
  *flags = flags_;
  *job_prop_flags = record_.job_prop_flags;
  *msg_subject = Bstr(record_.msg_subject);
  *msg_text = Bstr(record_.msg_text);
  *msg_recipients = Bstr(record_.msg_recipients);
  *msg_from = Bstr(record_.msg_from);
  return S_OK;
}

HRESULT Alert::SetGeneralProps(const Bstr& name_arg, const Bstr& comment_arg, int16_t type,
                               int32_t flags, int32_t job_prop_flags, const Bstr& msg_subject,
                               const Bstr& msg_text, const Bstr& msg_recipients,
                               const Bstr& msg_from) {
  RETURN_IF_FAILED(CheckWrite());
  // Taken before the name check and moved into CommitChange, so the checked name stays held until
  // the change is applied.
  NameLock names = LockNames();
  std::string name;
  if (HRESULT hr = CheckNewName(name_arg.str(), kTraits.empty_name_text, &name); Failed(hr)) {
    return hr;
  }
  const std::string& comment = comment_arg.str();
  RETURN_IF_FAILED(CheckTextLength(comment, "The comment"));
  // Pairs each property with its argument; the same table drives the checks and the assignments,
  // so all four stay in step.
  const struct {
    const TextProperty& property;
    const Bstr& value;
  } texts[] = {
      {kSubject, msg_subject}, {kText, msg_text}, {kRecipients, msg_recipients}, {kFrom, msg_from}};
  // Every value is checked before CommitChange, so a refusal leaves the alert unchanged.
  for (const auto& text : texts) {
    if (HRESULT hr = CheckTextValue(text.property, text.value.str()); Failed(hr)) {
      return hr;
    }
  }
  return CommitChange(
      kAlertGeneralPropsChanged, "One or more General Properties have changed.",
      [&]() REQUIRES(lock()) {
        set_name(std::move(name));
        comment_ = comment;
        record_.type = type;
        flags_ = flags;
        record_.job_prop_flags = job_prop_flags;
        for (const auto& text : texts) record_.*text.property.field = text.value.str();
      },
      std::move(names));
}

HRESULT Alert::GetPredecessorJobs(Variant* job_names, Variant* interface_flags, Variant* exit_codes,
                                  int32_t* count) {
  RETURN_IF_FAILED(CheckRead());
  return predecessors_.Get(*this, job_names, interface_flags, exit_codes, count);
}

HRESULT Alert::AttachPredecessorJob(const DispatchPtr& job, int32_t flags, const Bstr& exit_codes) {
  RETURN_IF_FAILED(CheckWrite());
  return predecessors_.Attach(*this, job, flags, exit_codes);
}

HRESULT Alert::AttachMultiplePredecessorJobs(const Variant& job_names,
                                             const Variant& interface_flags,
                                             const Variant& exit_codes,
                                             VARIANT_BOOL delete_existing, int32_t* attached) {
  RETURN_IF_FAILED(CheckWrite());
  return predecessors_.AttachMultiple(*this, job_names, interface_flags, exit_codes,
                                      delete_existing, attached);
}

HRESULT Alert::DetachPredecessorJob(const DispatchPtr& job) {
  RETURN_IF_FAILED(CheckWrite());
  auto detached = predecessors_.Detach(*this, job);
  // Only the detach result's status is passed on.
  return detached.ok() ? S_OK : detached.hr();
}

HRESULT Alert::DetachAllPredecessorJobs() {
  RETURN_IF_FAILED(CheckWrite());
  return predecessors_.DetachAll(*this);
}

// --- The object store record

void Alert::SaveRecord(StoreWriter& out) const {
  StoredAlert stored;
  stored.common = CommonRecord();
  // Read outside lock() through the predecessors' own accessor.
  const PredecessorJobs predecessors = predecessors_.entries();
  for (const auto& entry : predecessors.entries()) {
    // Each entry is split into two lists keyed by job ID, one with flags and one with exit codes.
    stored.predecessor_jobs.emplace_back(entry.id, entry.values.flags);
    stored.predecessor_exit_codes.emplace_back(entry.id, entry.values.exit_codes);
  }
  {
    MutexLock hold(lock());
    stored.alert = record_;
    stored.event_links = stored_event_links_;
  }
  WriteRecord(out, stored);
}

bool Alert::LoadRecord(StoreReader& in, double version) {
  StoredAlert stored;
  // On a failed read nothing is applied and false is returned.
  if (!ReadRecord(in, version, &stored)) return false;
  ApplyCommonRecord(stored.common);
  // Predecessors whose job is gone are dropped, with their exit-code lists. The record's event
  // links take part in nothing an alert does; they are kept as read, for the next save.
  const Catalogue& catalogue = runtime().catalogue();
  PredecessorJobs predecessors;
  for (const auto& [id, flags] : stored.predecessor_jobs) {
    // The exit codes start empty and are filled by the next loop.
    if (catalogue.Find(ObjectKind::kJob, id) != nullptr) predecessors.Set(id, {flags, ""});
  }
  for (const auto& [id, list] : stored.predecessor_exit_codes) {
    // Exit codes attach only to IDs kept above; stored exit codes for a job missing from the
    // catalogue find no link and are dropped.
    if (const PredecessorLink* link = predecessors.Find(id)) {
      predecessors.Set(id, {link->flags, list});
    }
  }
  predecessors_.set_entries(std::move(predecessors));
  MutexLock hold(lock());
  record_ = std::move(stored.alert);
  stored_event_links_ = std::move(stored.event_links);
  return true;
}

}  // namespace orvex
