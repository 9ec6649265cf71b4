// Alert: the mail notification object (class OrvexSvc.OrvexAlert, interface IOrvexAlert).
//
// An alert watches predecessor jobs; when one of them ends in a way the alert was attached with
// (its interface flags, or a last exit code named in its exit-code list) and the alert is
// enabled, a queue update has it send a mail composed of its message fields and the job
// properties that JobPropFlags selects. This file holds the object: its record, the publish
// validation, every property with its PropertyChanged bit and log text, the general-properties
// pair, the predecessor methods (the shared PredecessorJobList) and the clone fields. What every
// kind shares (publish, identity, clone, log replay, owner and trustees) is ScheduledObject's.
//
// Property changes of a published alert log these texts with category Info:
//
//   Name "Name Modified."            Type "Alert Type Modified."
//   Comment "Comment Modified."      JobPropFlags "Job Property Flags Modified."
//   Flags "Runtime Flags Modified."  MsgSubject "Message Subject Modified."
//   MsgText "Message Text Modified." MsgRecipients "Message Recipients Modified."
//   MsgFrom "Message From Modified." ScreenPosX/Y: nothing
//   SetGeneralProps "One or more General Properties have changed."
//
// Type, Flags and JobPropFlags are stored as given; Type is checked only by Publish.
//
// Locks: the record lives under the object's lock (lock()); the predecessors have the list's own
// lock. Neither is held while a change is committed (saved, notified, logged).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/dispatch.h"
#include "objects/predecessor_jobs.h"
#include "objects/scheduled_object.h"

namespace orvex {

class Job;

// Alert types.
inline constexpr int16_t kAlertTypeMail = 1;    // sends mail through the SMTP server
inline constexpr int16_t kAlertTypeNoMail = 2;  // activation sends nothing

// Flags bits.
inline constexpr int32_t kAlertEnabled = 0x1;
inline constexpr int32_t kAlertLogHistory = 0x2;

// PropertyChanged bits of the alert's own properties, and the value SetGeneralProps sends.
inline constexpr uint32_t kAlertTypeChanged = 0x8;
inline constexpr uint32_t kAlertJobPropFlagsChanged = 0x10;
inline constexpr uint32_t kAlertMsgSubjectChanged = 0x20;
inline constexpr uint32_t kAlertMsgTextChanged = 0x40;
inline constexpr uint32_t kAlertMsgRecipientsChanged = 0x80;
inline constexpr uint32_t kAlertMsgFromChanged = 0x100;
inline constexpr uint32_t kAlertScreenPosChanged = 0x200;
inline constexpr uint32_t kAlertGeneralPropsChanged = 0x1FF;

class Alert : public ScheduledObject, public ScheduledAlert {
 public:
  explicit Alert(ObjectRuntime& runtime);

  // OrvexSvc.OrvexAlert of the type library, and the kind's codes and texts.
  static const ClassInfo& Class();
  static const KindTraits kTraits;

  // Runs the generated stub of IOrvexAlert on the typed member functions below and the shared
  // ones of ScheduledObject.
  HRESULT InvokeMember(const MemberInfo& member, InvokeArgs& args) override;

  // --- The typed member functions of IOrvexAlert's own members.
  HRESULT AttachMultiplePredecessorJobs(const Variant& job_names, const Variant& interface_flags,
                                        const Variant& exit_codes, VARIANT_BOOL delete_existing,
                                        int32_t* attached);
  HRESULT AttachPredecessorJob(const DispatchPtr& job, int32_t flags, const Bstr& exit_codes);
  HRESULT GetPredecessorJobs(Variant* job_names, Variant* interface_flags, Variant* exit_codes,
                             int32_t* count);
  HRESULT DetachAllPredecessorJobs();
  HRESULT DetachPredecessorJob(const DispatchPtr& job);
  HRESULT GetGeneralProps(Bstr* name, Bstr* comment, int16_t* type, int32_t* flags,
                          int32_t* job_prop_flags, Bstr* msg_subject, Bstr* msg_text,
                          Bstr* msg_recipients, Bstr* msg_from);
  HRESULT SetGeneralProps(const Bstr& name, const Bstr& comment, int16_t type, int32_t flags,
                          int32_t job_prop_flags, const Bstr& msg_subject, const Bstr& msg_text,
                          const Bstr& msg_recipients, const Bstr& msg_from);
  HRESULT get_Type(int16_t* value);
  HRESULT put_Type(int16_t value);
  HRESULT get_JobPropFlags(int32_t* value);
  HRESULT put_JobPropFlags(int32_t value);
  HRESULT get_MsgSubject(Bstr* value) { return GetText(kSubject, value); }
  HRESULT put_MsgSubject(const Bstr& value) { return PutText(kSubject, value); }
  HRESULT get_MsgText(Bstr* value) { return GetText(kText, value); }
  HRESULT put_MsgText(const Bstr& value) { return PutText(kText, value); }
  HRESULT get_MsgRecipients(Bstr* value) { return GetText(kRecipients, value); }
  HRESULT put_MsgRecipients(const Bstr& value) { return PutText(kRecipients, value); }
  HRESULT get_MsgFrom(Bstr* value) { return GetText(kFrom, value); }
  HRESULT put_MsgFrom(const Bstr& value) { return PutText(kFrom, value); }

  // The queue's alert pass (alert_activation.cpp): an enabled alert with predecessors mails once
  // about each outcome of a predecessor that matches it.
  void ActivateAlert(OleDate now) override;

 protected:
  HRESULT Validate() override;
  void SaveRecord(StoreWriter& out) const override;
  bool LoadRecord(StoreReader& in, double version) override;
  void CopyKindFields(ScheduledObject& copy) const override;
  HRESULT FillRemoteCopy(const MemberCall& call, std::string_view* failure_text) const override;
  // The alert's messages carry the run time of its latest activation.
  OleDate RunTime() const override;

 private:
  // A text property of the alert: its field, PropertyChanged bit and log text.
  struct TextProperty {
    std::string AlertRecord::*field;
    uint32_t mask;
    std::string_view modified;
    std::string_view what;  // names the value in the refusals
    bool single_line;       // a header or command field: no CR or LF
  };
  static const TextProperty kSubject;
  static const TextProperty kText;
  static const TextProperty kRecipients;
  static const TextProperty kFrom;

  HRESULT GetText(const TextProperty& property, Bstr* value);
  HRESULT PutText(const TextProperty& property, const Bstr& value);
  // Length, and for a single-line property no line break: E_INVALIDARG naming it, or S_OK.
  HRESULT CheckTextValue(const TextProperty& property, const std::string& value) const;
  // The line-break refusal of the first single-line field of `record` that holds one; empty
  // when none does.
  static std::string LineBreakRefusal(const AlertRecord& record);

  // --- The activation (alert_activation.cpp).
  using Predecessors = std::vector<std::pair<Catalogue::ObjectPtr, PredecessorLink>>;
  // Sends the mails of the predecessors that match; the first failure ends the activation.
  HRESULT SendMails(const Predecessors& predecessors) REQUIRES(activation_lock_);
  // One mail about `job`.
  HRESULT SendMail(const AlertRecord& record, const AlertMailSettings& mail, const Job& job);
  // Reports a failed activation at Warning, sets it as the error and logs it as an Error.
  HRESULT ActivationFailure(HRESULT hr, const std::string& text);

  AlertRecord record_ GUARDED_BY(lock());
  // The event links of the stored record: an alert uses none, but a file written elsewhere may
  // hold some, and they are written back as they were read.
  StoreIdMap stored_event_links_ GUARDED_BY(lock());
  // Of the latest activation; the zero date before the first.
  OleDate current_run_time_ GUARDED_BY(lock());

  PredecessorJobList predecessors_;

  // Two activations of one alert run one after the other. The record is copied out under
  // lock() so that the mail dialogue never holds the lock that clients' calls take.
  Mutex activation_lock_;
  // Predecessor job ID -> the outcome (Job::outcome_serial) last mailed about.
  std::map<int32_t, uint64_t> mailed_outcomes_ GUARDED_BY(activation_lock_);
};

}  // namespace orvex
