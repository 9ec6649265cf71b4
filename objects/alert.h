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
#include <string>
#include <string_view>

#include "objects/predecessor_jobs.h"
#include "objects/scheduled_object.h"

namespace orvex {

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

class Alert : public ScheduledObject {
 public:
  explicit Alert(ObjectRuntime& runtime);

  // OrvexSvc.OrvexAlert of the type library, and the kind's codes and texts.
  static const ClassInfo& Class();
  static const KindTraits kTraits;

 protected:
  HRESULT InvokeKind(const MemberInfo& member, InvokeArgs& args) override;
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
    std::string_view member;
    std::string AlertRecord::*field;
    size_t general_param;  // its place among the general properties
    uint32_t mask;
    std::string_view modified;
    std::string_view what;  // names the value in the too-long refusal
  };
  static const TextProperty kTextProperties[4];

  HRESULT TextPropertyCall(const TextProperty& property, bool put, InvokeArgs& args);
  HRESULT GetGeneralProps(InvokeArgs& args);
  HRESULT SetGeneralProps(InvokeArgs& args);
  HRESULT PredecessorCall(std::string_view member, InvokeArgs& args);

  // Guarded by lock().
  AlertRecord record_;
  OleDate current_run_time_;  // of the latest activation; the zero date before the first

  PredecessorJobList predecessors_;
};

}  // namespace orvex
