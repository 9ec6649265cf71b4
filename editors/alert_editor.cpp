/*
 * Edits one alert on the server through three tabs. LoadKind reads everything in one
 * ReadAlertProps call off the GUI thread, fills the widgets, and snapshots what they show in
 * stored_ and stored_predecessors_. SaveKind reads the widgets on the GUI thread and hands them,
 * with copies of those snapshots, to WriteChangedProperties and then WriteAttached off the thread.
 * It then moves the copies back into the snapshots, so each save is compared with whatever the
 * previous one left behind.
 */
#include "editors/alert_editor.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "editors/flag_boxes.h"
#include "editors/kind_calls.h"
#include "editors/off_gui_call.h"
#include "editors/predecessor_job_list.h"
#include "orvex_proxies.h"

namespace orvex::console {
namespace {

// The data values of the type box's two items; Shown sends the chosen one as the "Type" property,
// which the test reads back as 1 for "Send mail".
constexpr int16_t kMail = 1;
constexpr int16_t kNoMail = 2;

// What LoadKind reads: GetGeneralProps but the name and the comment, the predecessor jobs, and
// the jobs the user may add.
struct AlertProps {
  CallFailure failure;
  int16_t type = 0;
  int32_t flags = 0;
  int32_t job_prop_flags = 0;
  std::string subject;
  std::string text;
  std::string recipients;
  std::string from;
  std::vector<AttachedEntry> predecessors;
  std::vector<std::string> jobs;
};

// Stops at the first call that fails and returns that failure with the fields read so far. The
// name and comment are read but then dropped.
AlertProps ReadAlertProps(const client::OrvexSvcMgr& mgr,
                          const std::shared_ptr<client::RemoteObject>& alert) {
  AlertProps props;
  Bstr name;
  Bstr comment;
  Bstr subject;
  Bstr text;
  Bstr recipients;
  Bstr from;
  const HRESULT hr = client::OrvexAlertProxy(alert).GetGeneralProps(
      &name, &comment, &props.type, &props.flags, &props.job_prop_flags, &subject, &text,
      &recipients, &from);
  if (Failed(hr)) {
    props.failure = TakeFailure(hr);
    return props;
  }
  props.subject = subject.str();
  props.text = text.str();
  props.recipients = recipients.str();
  props.from = from.str();
  // The failure of the predecessor read becomes the result, so a successful read leaves a failure
  // that Failed does not report.
  props.failure = ReadAttached(*alert, kPredecessorJobMembers, props.predecessors);
  if (Failed(props.failure.hr)) return props;
  HrOr<std::vector<ListedObject>> jobs = ListObjects(mgr, ObjectKind::kJob);
  if (!jobs.ok()) {
    props.failure = TakeFailure(jobs.hr());
    return props;
  }
  // Only the names of the server's jobs are kept; they become the choices offered for new
  // predecessor rows.
  for (ListedObject& job : *jobs) props.jobs.push_back(std::move(job.name));
  return props;
}

// The job properties a mail can list, in the order it lists them.
std::vector<FlagBox> JobPropertyBoxes() {
  // The bit of each row is the value it adds to JobPropFlags. Its box is named "JobProp" plus the
  // key, so bit 0x10 gets "JobPropExitCode", the name the test ticks; the boxes appear in the
  // order of this table.
  const struct {
    int32_t bit;
    const char* key;
    const char* label;
  } properties[] = {
      {0x80, "JobName", "Job Name"},
      {0x40, "JobHomeMachine", "Job Home Machine"},
      {0x2000, "JobComment", "Job Comment"},
      {0x10, "ExitCode", "Exit Code"},
      {0x1, "CreateTime", "Create Time"},
      {0x2, "ExitTime", "Exit Time"},
      {0x20, "RetriesComplete", "Retries Complete"},
      {0x200, "ApplicationName", "Application Name"},
      {0x400, "Parameters", "Parameters"},
      {0x100, "WorkingDirectory", "Working Directory"},
      {0x800, "JobCreator", "Job Creator"},
      {0x1000, "AccountName", "Account Name"},
      {0x4000, "Keystrokes", "Keystrokes"},
      {0x8000, "EnvironmentBlock", "Environment Block"},
      {0x10000, "JobPriority", "Job Priority"},
      {0x20000, "JobMaxRuntime", "Job Max Runtime (Minutes)"},
      {0x40000, "ErrorRetryCount", "Error Retry Count"},
      {0x80000, "ActiveScriptCode", "ActiveScript Code"},
      {0x100000, "JobStdout", "Job stdout"},
  };
  std::vector<FlagBox> boxes;
  for (const auto& property : properties) {
    boxes.push_back({property.bit, QStringLiteral("JobProp") + QString::fromLatin1(property.key),
                     QObject::tr(property.label)});
  }
  return boxes;
}

QLineEdit* LineBox(const QString& object_name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(object_name);
  // Typing stops at 32767 characters; the test stores a subject of exactly that length.
  edit->setMaxLength(32767);
  return edit;
}

QString QText(const std::string& text) { return QString::fromStdString(text); }
Variant TextValue(const QString& text) { return Variant::FromBstr(Bstr(text.toStdString())); }

}  // namespace

AlertEditor::AlertEditor(std::shared_ptr<client::OrvexSvcMgr> svc_mgr,
                         std::shared_ptr<client::RemoteObject> object, bool is_new, QWidget* parent)
    : ObjectEditor(ObjectKind::kAlert, std::move(svc_mgr), std::move(object), is_new, parent) {
  auto* mail = new QWidget(this);
  mail->setObjectName(QStringLiteral("MailPage"));
  type_ = new QComboBox(mail);
  type_->setObjectName(QStringLiteral("AlertType"));
  type_->addItem(tr("Send mail"), kMail);
  type_->addItem(tr("None"), kNoMail);
  subject_ = LineBox(QStringLiteral("MsgSubject"), mail);
  // The mail's text is checked by the server, whose refusal names the bound.
  text_ = new QPlainTextEdit(mail);
  text_->setObjectName(QStringLiteral("MsgText"));
  recipients_ = LineBox(QStringLiteral("MsgRecipients"), mail);
  recipients_->setPlaceholderText(tr("ops@example.com; oncall@example.com"));
  from_ = LineBox(QStringLiteral("MsgFrom"), mail);
  auto* flags_group = new QGroupBox(tr("Flags"), mail);
  flags_group->setObjectName(QStringLiteral("FlagsGroup"));
  // Two flag boxes with bits 0x1 and 0x2; when both are ticked, the test reads Flags back as 0x3.
  flags_ = new FlagBoxes({{0x1, QStringLiteral("FlagEnabled"), tr("Enabled")},
                          {0x2, QStringLiteral("FlagLogHistory"), tr("Log history")}},
                         1, flags_group);
  flags_->setObjectName(QStringLiteral("AlertFlags"));
  auto* flags_layout = new QVBoxLayout(flags_group);
  flags_layout->addWidget(flags_);
  auto* mail_form = new QFormLayout(mail);
  mail_form->addRow(tr("&Type:"), type_);
  mail_form->addRow(tr("&Subject:"), subject_);
  mail_form->addRow(tr("Te&xt:"), text_);
  mail_form->addRow(tr("&Recipients:"), recipients_);
  mail_form->addRow(tr("&From:"), from_);
  mail_form->addRow(flags_group);
  AddTab(mail, tr("Mail"));

  auto* properties = new QWidget(this);
  properties->setObjectName(QStringLiteral("JobPropertiesPage"));
  job_props_ = new FlagBoxes(JobPropertyBoxes(), 2, properties);
  job_props_->setObjectName(QStringLiteral("JobPropFlags"));
  auto* properties_layout = new QVBoxLayout(properties);
  properties_layout->addWidget(
      new QLabel(tr("The mail lists these properties of the job:"), properties));
  properties_layout->addWidget(job_props_);
  properties_layout->addStretch();
  AddTab(properties, tr("Job Properties"));

  predecessors_ = new PredecessorJobList(this);
  predecessors_->setObjectName(QStringLiteral("PredecessorJobsPage"));
  AddTab(predecessors_, tr("Predecessor Jobs"));
}

CallFailure AlertEditor::LoadKind() {
  const AlertProps props = RunOffGuiThread(
      [mgr = svc_mgr(), object = object()] { return ReadAlertProps(*mgr, object); });
  if (Failed(props.failure.hr)) return props.failure;
  // A type the box does not offer makes findData return -1, so the box shows nothing; Shown then
  // sends this value back, and a save leaves the type unchanged.
  loaded_type_ = props.type;
  type_->setCurrentIndex(type_->findData(props.type));
  subject_->setText(QText(props.subject));
  text_->setPlainText(QText(props.text));
  recipients_->setText(QText(props.recipients));
  from_->setText(QText(props.from));
  flags_->SetValue(props.flags);
  job_props_->SetValue(props.job_prop_flags);
  predecessors_->SetEntries(props.predecessors);
  predecessors_->SetChoices(props.jobs);
  // The snapshot is taken after the widgets are filled, so it equals what Shown yields at this
  // point, and unedited fields compare equal on save.
  stored_ = Shown();
  // Both snapshots come before the new-alert default below. For a new alert, the "Send mail"
  // choice (1) then differs from the snapshot's loaded type and counts as a change on save.
  stored_predecessors_ = props.predecessors;
  // A new alert has no type yet; it sends mail unless the user chooses otherwise.
  if (is_new() && type_->currentIndex() < 0) type_->setCurrentIndex(0);
  return {};
}

PropertyValues AlertEditor::Shown() const {
  const QVariant type = type_->currentData();
  // An empty choice (index -1) gives an invalid QVariant, so the loaded type is used in its place.
  return {
      {"Type", Variant::FromI2(type.isValid() ? static_cast<int16_t>(type.toInt()) : loaded_type_)},
      {"MsgSubject", TextValue(subject_->text())},
      {"MsgText", TextValue(text_->toPlainText())},
      {"MsgRecipients", TextValue(recipients_->text())},
      {"MsgFrom", TextValue(from_->text())},
      {"JobPropFlags", Variant::FromI4(job_props_->Value())},
      {"Flags", Variant::FromI4(flags_->Value())},
  };
}

CallFailure AlertEditor::SaveKind() {
  const PropertyValues shown = Shown();
  const std::vector<AttachedEntry> predecessors = predecessors_->Entries();
  PropertyValues stored = stored_;
  std::vector<AttachedEntry> stored_predecessors = stored_predecessors_;
  // Widgets are read only here on the GUI thread; the lambda works on the local copies captured by
  // reference.
  const CallFailure failure = RunOffGuiThread([&, mgr = svc_mgr(),
                                               object = object()]() -> CallFailure {
    // The predecessors are written only after the property write succeeds, and the first failure
    // is the one returned.
    if (CallFailure f = WriteChangedProperties(*object, shown, stored); Failed(f.hr)) return f;
    return WriteAttached(*mgr, *object, kPredecessorJobMembers, predecessors, stored_predecessors);
  });
  // The copies are moved back even when a write failed, so the next save is compared with whatever
  // the writers left in them.
  stored_ = std::move(stored);
  stored_predecessors_ = std::move(stored_predecessors);
  return failure;
}

}  // namespace orvex::console
