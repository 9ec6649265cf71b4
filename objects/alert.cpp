#include "objects/alert.h"

#include <utility>

#include "store/store_records.h"

namespace orvex {
namespace {

constexpr std::string_view kInterface = "IOrvexAlert";

// GetGeneralProps / SetGeneralProps parameters in declared order.
enum GeneralParam : size_t {
  kGName,
  kGComment,
  kGType,
  kGFlags,
  kGJobPropFlags,
  kGMsgSubject,
  kGMsgText,
  kGMsgRecipients,
  kGMsgFrom,
};

}  // namespace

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

const Alert::TextProperty Alert::kTextProperties[4] = {
    {"MsgSubject", &AlertRecord::msg_subject, kGMsgSubject, kAlertMsgSubjectChanged,
     "Message Subject Modified.", "The message subject"},
    {"MsgText", &AlertRecord::msg_text, kGMsgText, kAlertMsgTextChanged, "Message Text Modified.",
     "The message text"},
    {"MsgRecipients", &AlertRecord::msg_recipients, kGMsgRecipients, kAlertMsgRecipientsChanged,
     "Message Recipients Modified.", "The recipient list"},
    {"MsgFrom", &AlertRecord::msg_from, kGMsgFrom, kAlertMsgFromChanged, "Message From Modified.",
     "The sender address"},
};

const ClassInfo& Alert::Class() { return *OrvexTypeLibrary().FindClass("OrvexSvc.OrvexAlert"); }

Alert::Alert(ObjectRuntime& runtime)
    : ScheduledObject(runtime, kTraits, Class(), *OrvexTypeLibrary().FindInterface(kInterface)) {}

OleDate Alert::RunTime() const {
  std::lock_guard guard(lock());
  return current_run_time_;
}

HRESULT Alert::Validate() {
  std::string trimmed;
  if (HRESULT hr = CheckNewName(name(), kTraits.empty_name_text, &trimmed); Failed(hr)) return hr;
  int16_t type = 0;
  bool no_subject = false;
  bool no_recipients = false;
  {
    std::lock_guard guard(lock());
    type = record_.type;
    no_subject = record_.msg_subject.empty();
    no_recipients = record_.msg_recipients.empty();
  }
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
    std::scoped_lock guard(lock(), target.lock());
    target.record_ = record_;
  }
  target.predecessors_.set_entries(predecessors_.entries());
}

HRESULT Alert::FillRemoteCopy(const MemberCall& call, std::string_view*) const {
  // The copy on another server gets the general properties; its predecessor jobs would name
  // jobs of this server, so none are carried.
  std::vector<Variant> values;
  {
    std::lock_guard guard(lock());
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

HRESULT Alert::InvokeKind(const MemberInfo& member, InvokeArgs& args) {
  const std::string_view name = member.name;
  const bool put = member.kind == MemberKind::kPropertyPut;
  for (const TextProperty& property : kTextProperties) {
    if (property.member == name) return TextPropertyCall(property, put, args);
  }
  if (name == "Type") {
    if (!put) {
      if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
      std::lock_guard guard(lock());
      args.SetResult(Variant::FromI2(record_.type));
      return S_OK;
    }
    if (HRESULT hr = CheckWrite(); Failed(hr)) return hr;
    const int16_t value = args.I2(0);
    return CommitChange(kAlertTypeChanged, "Alert Type Modified.", [&] { record_.type = value; });
  }
  if (name == "JobPropFlags") {
    if (!put) {
      if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
      std::lock_guard guard(lock());
      args.SetResult(Variant::FromI4(record_.job_prop_flags));
      return S_OK;
    }
    if (HRESULT hr = CheckWrite(); Failed(hr)) return hr;
    const int32_t value = args.I4(0);
    return CommitChange(kAlertJobPropFlagsChanged, "Job Property Flags Modified.",
                        [&] { record_.job_prop_flags = value; });
  }
  if (name == "GetGeneralProps") return GetGeneralProps(args);
  if (name == "SetGeneralProps") return SetGeneralProps(args);
  return PredecessorCall(name, args);
}

HRESULT Alert::TextPropertyCall(const TextProperty& property, bool put, InvokeArgs& args) {
  if (!put) {
    if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
    std::lock_guard guard(lock());
    args.SetResult(Variant::FromBstr(Bstr(record_.*property.field)));
    return S_OK;
  }
  if (HRESULT hr = CheckWrite(); Failed(hr)) return hr;
  const std::string& value = args.Str(0).str();
  if (HRESULT hr = CheckTextLength(value, property.what); Failed(hr)) return hr;
  return CommitChange(property.mask, property.modified, [&] { record_.*property.field = value; });
}

HRESULT Alert::GetGeneralProps(InvokeArgs& args) {
  if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
  std::lock_guard guard(lock());
  args.SetOutput(kGName, Variant::FromBstr(Bstr(name())));
  args.SetOutput(kGComment, Variant::FromBstr(Bstr(comment_)));
  args.SetOutput(kGType, Variant::FromI2(record_.type));
  args.SetOutput(kGFlags, Variant::FromI4(flags_));
  args.SetOutput(kGJobPropFlags, Variant::FromI4(record_.job_prop_flags));
  for (const TextProperty& property : kTextProperties) {
    args.SetOutput(property.general_param, Variant::FromBstr(Bstr(record_.*property.field)));
  }
  return S_OK;
}

HRESULT Alert::SetGeneralProps(InvokeArgs& args) {
  if (HRESULT hr = CheckWrite(); Failed(hr)) return hr;
  NameLock names = LockNames();
  std::string name;
  if (HRESULT hr = CheckNewName(args.Str(kGName).str(), kTraits.empty_name_text, &name);
      Failed(hr)) {
    return hr;
  }
  const std::string& comment = args.Str(kGComment).str();
  if (HRESULT hr = CheckTextLength(comment, "The comment"); Failed(hr)) return hr;
  for (const TextProperty& property : kTextProperties) {
    if (HRESULT hr = CheckTextLength(args.Str(property.general_param).str(), property.what);
        Failed(hr)) {
      return hr;
    }
  }
  return CommitChange(
      kAlertGeneralPropsChanged, "One or more General Properties have changed.",
      [&] {
        set_name(std::move(name));
        comment_ = comment;
        record_.type = args.I2(kGType);
        flags_ = args.I4(kGFlags);
        record_.job_prop_flags = args.I4(kGJobPropFlags);
        for (const TextProperty& property : kTextProperties) {
          record_.*property.field = args.Str(property.general_param).str();
        }
      },
      std::move(names));
}

HRESULT Alert::PredecessorCall(std::string_view member, InvokeArgs& args) {
  if (member == "GetPredecessorJobs") {
    if (HRESULT hr = CheckRead(); Failed(hr)) return hr;
    return predecessors_.Get(*this, args);
  }
  if (member == "AttachPredecessorJob") {
    if (HRESULT hr = CheckWrite(); Failed(hr)) return hr;
    return predecessors_.Attach(*this, args);
  }
  if (member == "AttachMultiplePredecessorJobs") {
    if (HRESULT hr = CheckWrite(); Failed(hr)) return hr;
    return predecessors_.AttachMultiple(*this, args);
  }
  if (member == "DetachPredecessorJob") {
    if (HRESULT hr = CheckWrite(); Failed(hr)) return hr;
    auto detached = predecessors_.Detach(*this, args);
    return detached.ok() ? S_OK : detached.hr();
  }
  if (member == "DetachAllPredecessorJobs") {
    if (HRESULT hr = CheckWrite(); Failed(hr)) return hr;
    return predecessors_.DetachAll(*this);
  }
  return E_NOTIMPL;
}

// --- The object store record

void Alert::SaveRecord(StoreWriter& out) const {
  StoredAlert stored;
  stored.common = CommonRecord();
  const PredecessorJobs predecessors = predecessors_.entries();
  for (const auto& entry : predecessors.entries()) {
    stored.predecessor_jobs.emplace_back(entry.id, entry.values.flags);
    stored.predecessor_exit_codes.emplace_back(entry.id, entry.values.exit_codes);
  }
  {
    std::lock_guard guard(lock());
    stored.alert = record_;
  }
  WriteRecord(out, stored);
}

bool Alert::LoadRecord(StoreReader& in, double version) {
  StoredAlert stored;
  if (!ReadRecord(in, version, &stored)) return false;
  ApplyCommonRecord(stored.common);
  // Predecessors whose job is gone are dropped, with their exit-code lists. The record's event
  // links take part in nothing an alert does, so they are not kept.
  const Catalogue& catalogue = runtime().catalogue();
  PredecessorJobs predecessors;
  for (const auto& [id, flags] : stored.predecessor_jobs) {
    if (catalogue.Find(ObjectKind::kJob, id) != nullptr) predecessors.Set(id, {flags, ""});
  }
  for (const auto& [id, list] : stored.predecessor_exit_codes) {
    if (const PredecessorLink* link = predecessors.Find(id)) {
      predecessors.Set(id, {link->flags, list});
    }
  }
  predecessors_.set_entries(std::move(predecessors));
  std::lock_guard guard(lock());
  record_ = std::move(stored.alert);
  return true;
}

}  // namespace orvex
