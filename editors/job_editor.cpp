/*
 * Builds the job editor's Program, Options, Exit Codes, Links and Script tabs, loads them from the
 * server and writes back what the user changed. LoadKind runs ReadJob off the GUI thread, fills
 * the widgets from the JobRead it returns, then records Shown() in stored_ as the baseline.
 * SaveKind takes Shown() again and runs WriteJob off the GUI thread, which writes the properties,
 * script and exit codes that differ from that baseline and hands each attached list with its
 * baseline to WriteAttached, stopping at the first failure. Exit codes live in a read-only table
 * edited through ExitCodeDialog, each row keeping its code, type and comment in item data.
 */
#include "editors/job_editor.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <charconv>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "automation/safearray.h"
#include "editors/attached_list.h"
#include "editors/exit_code_list.h"
#include "editors/flag_boxes.h"
#include "editors/kind_calls.h"
#include "editors/off_gui_call.h"
#include "editors/predecessor_job_list.h"
#include "editors/prompts.h"
#include "editors/spin_box.h"
#include "editors/variant_lists.h"
#include "orvex_proxies.h"

namespace orvex::console {
namespace {

constexpr int kMaxText = 32767;       // the server's bound on a text
constexpr int kMaxKeyStrokes = 1023;  // and on the keystrokes

// The server members the shared attached-list helpers call to list, attach and detach a job's
// events, each entry being just an object.
constexpr AttachedMembers kEventMembers{ObjectKind::kEvent, "GetEventNames", "AttachEvent",
                                        "DetachEvent", AttachShape::kObject};
// The quantity a job takes of a resource comes and goes where other lists have their flags.
constexpr AttachedMembers kResourceMembers{ObjectKind::kResource, "GetResourceNames",
                                           "AttachResource", "DetachResource",
                                           AttachShape::kObjectAndFlags};

// The codes a combo box offers, with their names.
struct Code {
  int value;
  const char* name;
};
constexpr Code kWindowStates[] = {{1, "Normal"}, {2, "Minimized"}, {3, "Maximized"}};
constexpr Code kPriorities[] = {{64, "Idle"}, {32, "Normal"}, {128, "High"}, {256, "Real-Time"}};
constexpr Code kExitCodeTypes[] = {{1, "SUCCESS"}, {2, "FAILURE"}};
constexpr Code kScriptEngines[] = {{1, "VBScript"}, {2, "JScript"}, {4, "PerlScript"}};
constexpr Code kScriptConditions[] = {{0, "Only when run on its own"},
                                      {1, "After the program ends"},
                                      {2, "Before the program starts"}};

QString QText(const std::string& text) { return QString::fromStdString(text); }
Variant TextValue(const QString& text) { return Variant::FromBstr(Bstr(text.toStdString())); }

// Each entry shows the translated name and carries its code as item data, which CodeOf reads back;
// the order of `codes` is the order the box offers.
template <size_t N>
QComboBox* CodeBox(const QString& object_name, const Code (&codes)[N], QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setObjectName(object_name);
  for (const Code& code : codes) box->addItem(QObject::tr(code.name), code.value);
  return box;
}

// Selects the entry of `box` for `value`. A value the box does not offer is added, so that it is
// shown and kept until the user chooses another.
void SelectCode(QComboBox& box, int value) {
  // findData matches the code held as item data. For example a window state of 5 adds "Other (5)"
  // carrying 5, so Shown() yields 5 again and, equal to stored_, it is not rewritten. A later call
  // with the same value finds the added entry instead of adding another.
  int index = box.findData(value);
  if (index < 0) {
    box.addItem(QObject::tr("Other (%1)").arg(value), value);
    index = box.count() - 1;
  }
  box.setCurrentIndex(index);
}

// The code of the selected entry; with no entry selected, currentData is invalid and this gives 0.
int CodeOf(const QComboBox& box) { return box.currentData().toInt(); }

QLineEdit* LineEdit(const QString& object_name, int max_length, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(object_name);
  edit->setMaxLength(max_length);
  return edit;
}

QPushButton* Button(const QString& object_name, const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(object_name);
  return button;
}

// Fills the table's Type column: the name from kExitCodeTypes, untranslated, or "Other (n)" for a
// type that list lacks, as SelectCode labels one.
QString ExitCodeTypeName(int32_t type) {
  for (const Code& code : kExitCodeTypes) {
    if (code.value == type) return QString::fromLatin1(code.name);
  }
  return QObject::tr("Other (%1)").arg(type);
}

// The exit code written in `text`, read as a line of an exit-code list is (negative and
// hexadecimal numbers too); nullopt when it is none.
std::optional<uint32_t> ExitCodeIn(const QString& text) {
  // Any newline is refused because StoredExitCodes would take several lines as several codes:
  // "3\n4", and even "3\n", is no single code here.
  if (text.contains(QLatin1Char('\n'))) return std::nullopt;
  const std::optional<std::string> stored = StoredExitCodes(text.toStdString(), nullptr);
  // An empty stored form means the text held only blanks.
  if (!stored || stored->empty()) return std::nullopt;
  const std::string digits = ExitCodeLines(*stored);  // the one code, unsigned
  uint32_t code = 0;
  // The digits come from std::to_string of a uint32_t, so they always parse: "-1" becomes
  // "(4294967295)", then "4294967295", then 4294967295.
  std::from_chars(digits.data(), digits.data() + digits.size(), code);
  return code;
}

// One row of the exit-code table: its code, type and name (the comment is kept as it was).
class ExitCodeDialog : public QDialog {
 public:
  // entry_ starts as a copy of the row edited, so its comment, which has no field in this dialog,
  // survives the edit; a new row starts from ExitCodeRow's defaults.
  ExitCodeDialog(const ExitCodeRow* editing, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ExitCodeDialog"));
    setWindowTitle(editing != nullptr ? tr("Edit Exit Code") : tr("Add Exit Code"));
    if (editing != nullptr) entry_ = *editing;
    code_ = LineEdit(QStringLiteral("ExitCodeValue"), 32, this);
    type_ = CodeBox(QStringLiteral("ExitCodeType"), kExitCodeTypes, this);
    name_ = LineEdit(QStringLiteral("ExitCodeName"), kMaxText, this);
    if (editing != nullptr) {
      // The code is shown as its unsigned decimal value, so a stored -1 appears as 4294967295,
      // which ExitCodeIn reads back to the same code.
      code_->setText(QString::number(editing->code));
      SelectCode(*type_, editing->type);
      name_->setText(QText(editing->name));
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ExitCodeOkButton"));
    buttons->button(QDialogButtonBox::Cancel)
        ->setObjectName(QStringLiteral("ExitCodeCancelButton"));
    // OK runs Accept rather than accept(), so text that is no exit code keeps the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* form = new QFormLayout(this);
    form->addRow(tr("&Exit code:"), code_);
    form->addRow(tr("&Type:"), type_);
    form->addRow(tr("&Name:"), name_);
    form->addRow(buttons);
  }

  const ExitCodeRow& entry() const { return entry_; }

 private:
  // entry_ changes only once the code parses, so after a refusal entry() still holds the row as it
  // was.
  void Accept() {
    const std::optional<uint32_t> code = ExitCodeIn(code_->text());
    if (!code) {
      CurrentPrompts().Inform(
          this,
          tr("'%1' is not an exit code. Write one whole number.").arg(code_->text().trimmed()));
      return;
    }
    entry_.code = *code;
    entry_.type = CodeOf(*type_);
    entry_.name = name_->text().toStdString();
    accept();
  }

  QLineEdit* code_;
  QComboBox* type_;
  QLineEdit* name_;
  ExitCodeRow entry_;
};

// On the code's item of an exit-code row.
constexpr int kCodeRole = Qt::UserRole;
constexpr int kTypeRole = Qt::UserRole + 1;
constexpr int kCommentRole = Qt::UserRole + 2;

// What the job's tabs show, as the server gave it.
struct JobRead {
  CallFailure failure;
  Bstr name;
  Bstr application_name;
  Bstr application_parameters;
  Bstr account;
  Bstr key_strokes;
  Bstr working_directory;
  Bstr environment_block;
  int16_t window_state = 0;
  int32_t priority = 0;
  int32_t max_runtime = 0;
  int32_t flags = 0;
  int16_t retry_count = 0;
  int32_t retry_interval = 0;
  ScriptValues script;
  int16_t script_engines = 0;  // the bits of the engines the server has
  std::vector<ExitCodeRow> exit_codes;
  std::vector<AttachedEntry> events;
  std::vector<AttachedEntry> resources;
  std::vector<AttachedEntry> predecessors;
  // The server's objects that may be attached.
  std::vector<std::string> all_events;
  std::vector<std::string> all_resources;
  std::vector<std::string> all_jobs;
};

// The four arrays run in parallel with one row per code; a shorter type, name or comment array
// gives 0 or an empty text to the rows past its end. Each signed code is reinterpreted as
// unsigned, so -1 becomes 4294967295.
std::vector<ExitCodeRow> ExitCodeRowsOf(const Variant& codes, const Variant& types,
                                        const Variant& names, const Variant& comments) {
  const std::vector<int32_t> code_values = LongsOf(&codes);
  const std::vector<int32_t> type_values = LongsOf(&types);
  const std::vector<std::string> name_values = TextsOf(&names);
  const std::vector<std::string> comment_values = TextsOf(&comments);
  std::vector<ExitCodeRow> rows;
  for (size_t i = 0; i < code_values.size(); ++i) {
    rows.push_back({static_cast<uint32_t>(code_values[i]),
                    i < type_values.size() ? type_values[i] : 0,
                    i < name_values.size() ? name_values[i] : std::string(),
                    i < comment_values.size() ? comment_values[i] : std::string()});
  }
  return rows;
}

// Makes its calls one after another and returns at the first failure, held in `failure`; LoadKind
// runs it off the GUI thread and touches no widget until it returns.
JobRead ReadJob(const client::OrvexSvcMgr& mgr,
                const std::shared_ptr<client::RemoteObject>& object) {
  JobRead read;
  // True when `hr` failed, after recording that failure in `read`; chained with || below so the
  // first failure skips the remaining calls.
  const auto failed = [&read](HRESULT hr) {
    if (Succeeded(hr)) return false;
    read.failure = TakeFailure(hr);
    return true;
  };
  const client::OrvexJobProxy job(object);
  Bstr comment;
  Bstr password;  // scrambled for owners, never shown
  Bstr script;
  Variant codes;
  Variant types;
  Variant names;
  Variant comments;
  int32_t code_count = 0;
  if (failed(job.GetGeneralProps(&read.name, &comment, &read.application_name,
                                 &read.application_parameters, &read.account, &password,
                                 &read.key_strokes, &read.window_state, &read.priority,
                                 &read.max_runtime, &read.working_directory, &read.flags)) ||
      failed(job.get_EnvironmentBlock(&read.environment_block)) ||
      failed(job.get_RetryCount(&read.retry_count)) ||
      failed(job.get_RetryInterval(&read.retry_interval)) ||
      failed(job.GetActiveScriptValues(&read.script.engine, &read.script.condition, &script)) ||
      failed(job.GetSupportedScriptEngines(&read.script_engines)) ||
      failed(job.GetExitCodes(&codes, &types, &names, &comments, &code_count))) {
    // Returning here leaves the lists empty; LoadKind checks `failure` before using any field.
    return read;
  }
  read.script.text = script.str();
  read.exit_codes = ExitCodeRowsOf(codes, types, names, comments);
  // The job's attached events, resources and predecessors, each read through the shared
  // attached-list reader into its vector.
  for (const auto& [members, entries] :
       {std::pair{&kEventMembers, &read.events}, std::pair{&kResourceMembers, &read.resources},
        std::pair{&kPredecessorJobMembers, &read.predecessors}}) {
    read.failure = ReadAttached(*object, *members, *entries);
    if (Failed(read.failure.hr)) return read;
  }
  // Then every event, resource and job on the server, by name, as the choices the lists offer.
  for (const auto& [kind, all] : {std::pair{ObjectKind::kEvent, &read.all_events},
                                  std::pair{ObjectKind::kResource, &read.all_resources},
                                  std::pair{ObjectKind::kJob, &read.all_jobs}}) {
    HrOr<std::vector<ListedObject>> listed = ListObjects(mgr, kind);
    if (failed(listed.ok() ? S_OK : listed.hr())) return read;
    for (ListedObject& entry : *listed) all->push_back(std::move(entry.name));
  }
  return read;
}

// Replaces the whole list with one SetExitCodes call of four parallel arrays. Codes go back to
// signed, so 4294967295 is sent as -1, the form ExitCodeRowsOf reads it in. If any array cannot be
// built, no call is made and E_OUTOFMEMORY is reported.
CallFailure WriteExitCodes(const client::OrvexJobProxy& job, const std::vector<ExitCodeRow>& rows) {
  std::vector<int32_t> codes;
  std::vector<int32_t> types;
  std::vector<Bstr> names;
  std::vector<Bstr> comments;
  for (const ExitCodeRow& row : rows) {
    codes.push_back(static_cast<int32_t>(row.code));
    types.push_back(row.type);
    names.emplace_back(row.name);
    comments.emplace_back(row.comment);
  }
  HrOr<SafeArray> code_array = SafeArray::FromI4s(std::move(codes));
  HrOr<SafeArray> type_array = SafeArray::FromI4s(std::move(types));
  HrOr<SafeArray> name_array = SafeArray::FromBstrs(std::move(names));
  HrOr<SafeArray> comment_array = SafeArray::FromBstrs(std::move(comments));
  if (!code_array.ok() || !type_array.ok() || !name_array.ok() || !comment_array.ok()) {
    return {E_OUTOFMEMORY, "Too many exit codes."};
  }
  int32_t written = 0;
  const HRESULT hr = job.SetExitCodes(
      Variant::FromArray(std::move(*code_array)), Variant::FromArray(std::move(*type_array)),
      Variant::FromArray(std::move(*name_array)), Variant::FromArray(std::move(*comment_array)),
      VARIANT_TRUE, &written);
  // The count SetExitCodes reports is not used; only its result decides success.
  return Failed(hr) ? TakeFailure(hr) : CallFailure{};
}

// Writes what differs between `shown` and `stored`, in the order of the tabs, and the password
// when one was typed that this editor has not written yet. `stored` and `password_written`
// follow every write that succeeded; the first failure stops it.
CallFailure WriteJob(const client::OrvexSvcMgr& mgr,
                     const std::shared_ptr<client::RemoteObject>& object, const JobValues& shown,
                     const std::string& password, JobValues& stored,
                     std::string& password_written) {
  if (CallFailure failure = WriteChangedProperties(*object, shown.properties, stored.properties);
      Failed(failure.hr)) {
    return failure;
  }
  const client::OrvexJobProxy job(object);
  // The password box starts empty and is never loaded, so empty means unchanged. password_written
  // keeps a retried save from sending the same password again after a later step failed.
  if (!password.empty() && password != password_written) {
    if (const HRESULT hr = job.put_Password(Bstr(password)); Failed(hr)) return TakeFailure(hr);
    password_written = password;
  }
  // Engine, condition and text go in one call, so a change to any of them rewrites all three.
  if (shown.script != stored.script) {
    const HRESULT hr = job.SetActiveScriptValues(shown.script.engine, shown.script.condition,
                                                 Bstr(shown.script.text));
    if (Failed(hr)) return TakeFailure(hr);
    stored.script = shown.script;
  }
  // Exit codes are compared and written as one whole list, never row by row.
  if (shown.exit_codes != stored.exit_codes) {
    if (CallFailure failure = WriteExitCodes(job, shown.exit_codes); Failed(failure.hr)) {
      return failure;
    }
    stored.exit_codes = shown.exit_codes;
  }
  // Events, resources and predecessors in that order, each handed with its baseline to
  // WriteAttached; a failure stops the lists after it.
  for (const auto& [members, wanted, held] :
       {std::tuple{&kEventMembers, &shown.events, &stored.events},
        std::tuple{&kResourceMembers, &shown.resources, &stored.resources},
        std::tuple{&kPredecessorJobMembers, &shown.predecessors, &stored.predecessors}}) {
    if (CallFailure failure = WriteAttached(mgr, *object, *members, *wanted, *held);
        Failed(failure.hr)) {
      return failure;
    }
  }
  return {};
}

}  // namespace

JobEditor::JobEditor(std::shared_ptr<client::OrvexSvcMgr> svc_mgr,
                     std::shared_ptr<client::RemoteObject> object, bool is_new, QWidget* parent)
    : ObjectEditor(ObjectKind::kJob, std::move(svc_mgr), std::move(object), is_new, parent) {
  AddTab(MakeProgramPage(), tr("Program"));
  AddTab(MakeOptionsPage(), tr("Options"));
  AddTab(MakeExitCodesPage(), tr("Exit Codes"));
  AddTab(MakeLinksPage(), tr("Links"));
  AddTab(MakeScriptPage(), tr("Script"));
}

QWidget* JobEditor::MakeProgramPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("ProgramPage"));
  application_name_ = LineEdit(QStringLiteral("ApplicationName"), kMaxText, page);
  application_name_->setPlaceholderText(tr("/path/to/program, or a .desktop shortcut"));
  application_parameters_ = LineEdit(QStringLiteral("ApplicationParameters"), kMaxText, page);
  working_directory_ = LineEdit(QStringLiteral("WorkingDirectory"), kMaxText, page);
  account_ = LineEdit(QStringLiteral("Account"), kMaxText, page);
  account_->setPlaceholderText(tr("user or DOMAIN\\user"));
  password_ = LineEdit(QStringLiteral("Password"), kMaxText, page);
  password_->setEchoMode(QLineEdit::Password);
  // LoadKind never fills this box; the placeholder tells the user that leaving it empty keeps the
  // stored password.
  password_->setPlaceholderText(tr("(unchanged)"));
  environment_block_ = new QPlainTextEdit(page);
  environment_block_->setObjectName(QStringLiteral("EnvironmentBlock"));
  environment_block_->setPlaceholderText(tr("NAME=value, one per line"));
  window_state_ = CodeBox(QStringLiteral("InitialWindowState"), kWindowStates, page);
  priority_ = CodeBox(QStringLiteral("Priority"), kPriorities, page);
  // The maximum run time goes up to the largest int32_t, the width Shown() writes it with.
  max_runtime_ = SpinBox(QStringLiteral("MaxRuntime"), std::numeric_limits<int32_t>::max(),
                         tr(" minute(s)"), page);

  auto* form = new QFormLayout(page);
  form->addRow(tr("&Application:"), application_name_);
  form->addRow(tr("&Parameters:"), application_parameters_);
  form->addRow(tr("&Working directory:"), working_directory_);
  form->addRow(tr("A&ccount:"), account_);
  form->addRow(tr("Pass&word:"), password_);
  form->addRow(tr("&Environment:"), environment_block_);
  form->addRow(tr("Wi&ndow:"), window_state_);
  form->addRow(tr("P&riority:"), priority_);
  form->addRow(tr("&Max run time:"), max_runtime_);
  return page;
}

QWidget* JobEditor::MakeOptionsPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("OptionsPage"));
  auto* flags_group = new QGroupBox(tr("Flags"), page);
  // One column of boxes. Bits with no box, such as 0x4 and 0x10, are kept by FlagBoxes and written
  // back as loaded.
  flags_ = new FlagBoxes(
      {{0x1, QStringLiteral("FlagEnabled"), tr("Enabled")},
       {0x2, QStringLiteral("FlagInteractive"), tr("Interactive")},
       {0x8, QStringLiteral("FlagSkipIfUsersLoggedOn"), tr("Skip while users are logged on")},
       {0x20, QStringLiteral("FlagLogHistory"), tr("Log history")},
       {0x40, QStringLiteral("FlagUsesOwnVm"), tr("Run in its own virtual machine")},
       {0x80, QStringLiteral("FlagAutoTerminate"), tr("End the run at the maximum run time")},
       {0x100, QStringLiteral("FlagCaptureOutput"), tr("Capture standard output")}},
      1, flags_group);
  flags_->setObjectName(QStringLiteral("JobFlags"));
  auto* flags_layout = new QVBoxLayout(flags_group);
  flags_layout->addWidget(flags_);

  // Bounded to int16_t's maximum because Shown() casts the retry count to a 16-bit value; a larger
  // spin value would not survive that cast.
  retry_count_ = SpinBox(QStringLiteral("RetryCount"), std::numeric_limits<int16_t>::max(),
                         tr(" time(s)"), page);
  retry_interval_ = SpinBox(QStringLiteral("RetryInterval"), std::numeric_limits<int32_t>::max(),
                            tr(" minute(s)"), page);
  key_strokes_ = LineEdit(QStringLiteral("KeyStrokes"), kMaxKeyStrokes, page);

  auto* form = new QFormLayout;
  form->addRow(tr("Retry a failed run:"), retry_count_);
  form->addRow(tr("Retry &after:"), retry_interval_);
  form->addRow(tr("&Keystrokes:"), key_strokes_);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(flags_group);
  layout->addLayout(form);
  layout->addStretch();
  return page;
}

QWidget* JobEditor::MakeExitCodesPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("ExitCodesPage"));
  exit_codes_ = new QTableWidget(0, 3, page);
  exit_codes_->setObjectName(QStringLiteral("ExitCodeTable"));
  exit_codes_->setHorizontalHeaderLabels({tr("Code"), tr("Type"), tr("Name")});
  exit_codes_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
  exit_codes_->verticalHeader()->hide();
  exit_codes_->setSelectionBehavior(QAbstractItemView::SelectRows);
  exit_codes_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Cells cannot be edited in place; rows change only through ExitCodeDialog, which checks the
  // code first.
  exit_codes_->setEditTriggers(QAbstractItemView::NoEditTriggers);

  QPushButton* add = Button(QStringLiteral("AddExitCode"), tr("&Add..."), page);
  QPushButton* edit = Button(QStringLiteral("EditExitCode"), tr("&Edit..."), page);
  QPushButton* remove = Button(QStringLiteral("RemoveExitCode"), tr("&Remove"), page);
  // Row -1 asks EditExitCode for a new row.
  connect(add, &QPushButton::clicked, this, [this] { EditExitCode(-1); });
  connect(edit, &QPushButton::clicked, this, [this] {
    if (exit_codes_->currentRow() >= 0) EditExitCode(exit_codes_->currentRow());
  });
  connect(exit_codes_, &QTableWidget::cellDoubleClicked, this,
          [this](int row) { EditExitCode(row); });
  connect(remove, &QPushButton::clicked, this, [this] {
    // Removing only drops the table row; nothing reaches the server until the editor saves.
    if (exit_codes_->currentRow() >= 0) exit_codes_->removeRow(exit_codes_->currentRow());
  });

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add);
  buttons->addWidget(edit);
  buttons->addWidget(remove);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(exit_codes_);
  layout->addLayout(buttons);
  return page;
}

QWidget* JobEditor::MakeLinksPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("LinksPage"));

  auto* events_group = new QGroupBox(tr("Events"), page);
  events_ = new AttachedList(QStringLiteral("Events"), tr("Event"), {}, 0, events_group);
  auto* events_layout = new QVBoxLayout(events_group);
  events_layout->addWidget(events_);

  auto* resources_group = new QGroupBox(tr("Resources"), page);
  // Resource rows hold a read-only name and a quantity spin box whose value travels as the entry's
  // flags.
  resources_ = new QTableWidget(0, 2, resources_group);
  resources_->setObjectName(QStringLiteral("Resources"));
  resources_->setHorizontalHeaderLabels({tr("Resource"), tr("Quantity")});
  resources_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  resources_->verticalHeader()->hide();
  resources_->setSelectionBehavior(QAbstractItemView::SelectRows);
  resources_->setSelectionMode(QAbstractItemView::SingleSelection);
  resource_choice_ = new QComboBox(resources_group);
  resource_choice_->setObjectName(QStringLiteral("ResourcesChoice"));
  QPushButton* add = Button(QStringLiteral("ResourcesAdd"), tr("&Add"), resources_group);
  QPushButton* remove = Button(QStringLiteral("ResourcesRemove"), tr("&Remove"), resources_group);
  connect(add, &QPushButton::clicked, this, [this] {
    const QString chosen = resource_choice_->currentText();
    // An empty choice adds nothing, and a resource already listed is selected rather than added
    // twice; a new one starts with quantity 1.
    if (chosen.isEmpty()) return;
    for (int row = 0; row < resources_->rowCount(); ++row) {
      if (resources_->item(row, 0)->text() == chosen) {
        resources_->selectRow(row);
        return;
      }
    }
    AddResourceRow({chosen.toStdString(), 1, {}});
    resources_->selectRow(resources_->rowCount() - 1);
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    if (resources_->currentRow() >= 0) resources_->removeRow(resources_->currentRow());
  });
  auto* resource_buttons = new QHBoxLayout;
  resource_buttons->addWidget(resource_choice_, 1);
  resource_buttons->addWidget(add);
  resource_buttons->addWidget(remove);
  auto* resources_layout = new QVBoxLayout(resources_group);
  resources_layout->addWidget(resources_);
  resources_layout->addLayout(resource_buttons);

  auto* predecessors_group = new QGroupBox(tr("Predecessor Jobs"), page);
  predecessors_ = new PredecessorJobList(predecessors_group);
  auto* predecessors_layout = new QVBoxLayout(predecessors_group);
  predecessors_layout->addWidget(predecessors_);

  auto* layout = new QVBoxLayout(page);
  layout->addWidget(events_group);
  layout->addWidget(resources_group);
  layout->addWidget(predecessors_group);
  return page;
}

QWidget* JobEditor::MakeScriptPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("ScriptPage"));
  // Left empty here; LoadKind fills it from the engines the server reports.
  script_engine_ = new QComboBox(page);
  script_engine_->setObjectName(QStringLiteral("ScriptEngine"));
  script_condition_ = CodeBox(QStringLiteral("ScriptCondition"), kScriptConditions, page);
  script_ = new QPlainTextEdit(page);
  script_->setObjectName(QStringLiteral("Script"));
  auto* form = new QFormLayout(page);
  form->addRow(tr("&Engine:"), script_engine_);
  form->addRow(tr("&Runs:"), script_condition_);
  form->addRow(tr("&Script:"), script_);
  return page;
}

// Sets all three cells of `row`, which must already exist; the code is stored as text for display
// and, with type and comment, as item data.
void JobEditor::ShowExitCode(int row, const ExitCodeRow& entry) {
  auto* code = new QTableWidgetItem(QString::number(entry.code));
  code->setData(kCodeRole, entry.code);
  code->setData(kTypeRole, entry.type);
  code->setData(kCommentRole, QText(entry.comment));
  exit_codes_->setItem(row, 0, code);
  exit_codes_->setItem(row, 1, new QTableWidgetItem(ExitCodeTypeName(entry.type)));
  exit_codes_->setItem(row, 2, new QTableWidgetItem(QText(entry.name)));
}

// Rebuilds the rows in display order: the name from the Name column's text, everything else from
// the code item's data.
std::vector<ExitCodeRow> JobEditor::ExitCodesShown() const {
  std::vector<ExitCodeRow> rows;
  for (int row = 0; row < exit_codes_->rowCount(); ++row) {
    const QTableWidgetItem* code = exit_codes_->item(row, 0);
    rows.push_back({code->data(kCodeRole).toUInt(), code->data(kTypeRole).toInt(),
                    exit_codes_->item(row, 2)->text().toStdString(),
                    code->data(kCommentRole).toString().toStdString()});
  }
  return rows;
}

// Row -1 adds, any other row edits that row. The edited row is copied out through ExitCodesShown
// so the dialog starts from its code, type, name and comment.
void JobEditor::EditExitCode(int row) {
  std::optional<ExitCodeRow> editing;
  if (row >= 0) editing = ExitCodesShown()[static_cast<size_t>(row)];
  ExitCodeDialog dialog(editing ? &*editing : nullptr, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // A code has one row, as it has one entry on the server: a code given again takes the place
  // of its row.
  const uint32_t code = dialog.entry().code;
  // Example: adding code 3 while row 1 holds 3 makes row 1 the target, so it is replaced. Editing
  // row 2 into code 3 while row 0 holds 3 removes row 0 and moves the target to row 1, the same
  // row shifted up. Only the first other row holding the code is handled.
  for (int other = 0; other < exit_codes_->rowCount(); ++other) {
    if (other == row || exit_codes_->item(other, 0)->data(kCodeRole).toUInt() != code) continue;
    if (row < 0) {
      row = other;
    } else {
      exit_codes_->removeRow(other);
      if (other < row) --row;
    }
    break;
  }
  // No row matched, so the entry goes into a new last row.
  if (row < 0) {
    row = exit_codes_->rowCount();
    exit_codes_->insertRow(row);
  }
  ShowExitCode(row, dialog.entry());
  exit_codes_->selectRow(row);
}

// The name cell is selectable but not editable; the quantity is a spin box placed in the cell,
// starting at the entry's flags.
void JobEditor::AddResourceRow(const AttachedEntry& entry) {
  const int row = resources_->rowCount();
  resources_->insertRow(row);
  auto* name = new QTableWidgetItem(QText(entry.name));
  name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  resources_->setItem(row, 0, name);
  QSpinBox* quantity = SpinBox(QStringLiteral("ResourceQuantity"),
                               std::numeric_limits<int32_t>::max(), QString(), resources_);
  quantity->setValue(entry.flags);
  resources_->setCellWidget(row, 1, quantity);
}

std::vector<AttachedEntry> JobEditor::ResourcesShown() const {
  std::vector<AttachedEntry> entries;
  for (int row = 0; row < resources_->rowCount(); ++row) {
    // A row without a spin box in its Quantity cell gives quantity 0.
    const auto* quantity = qobject_cast<const QSpinBox*>(resources_->cellWidget(row, 1));
    entries.push_back({resources_->item(row, 0)->text().toStdString(),
                       quantity != nullptr ? quantity->value() : 0,
                       {}});
  }
  return entries;
}

CallFailure JobEditor::LoadKind() {
  // The server is read off the GUI thread. The widgets are filled here, on the GUI thread, only
  // once the whole read succeeded, so a failure leaves them as they were.
  const JobRead read =
      RunOffGuiThread([object = object(), mgr = svc_mgr()] { return ReadJob(*mgr, object); });
  if (Failed(read.failure.hr)) return read.failure;

  application_name_->setText(QText(read.application_name.str()));
  application_parameters_->setText(QText(read.application_parameters.str()));
  working_directory_->setText(QText(read.working_directory.str()));
  account_->setText(QText(read.account.str()));
  environment_block_->setPlainText(QText(read.environment_block.str()));
  SelectCode(*window_state_, read.window_state);
  SelectCode(*priority_, read.priority);
  max_runtime_->setValue(read.max_runtime);

  flags_->SetValue(read.flags);
  retry_count_->setValue(read.retry_count);
  retry_interval_->setValue(read.retry_interval);
  key_strokes_->setText(QText(read.key_strokes.str()));

  // The table, the resource choices and the script engines are cleared first, so a second load
  // does not add to what an earlier one showed.
  exit_codes_->setRowCount(0);
  for (const ExitCodeRow& entry : read.exit_codes) {
    exit_codes_->insertRow(exit_codes_->rowCount());
    ShowExitCode(exit_codes_->rowCount() - 1, entry);
  }

  events_->SetEntries(read.events);
  events_->SetChoices(read.all_events);
  resources_->setRowCount(0);
  for (const AttachedEntry& entry : read.resources) AddResourceRow(entry);
  resource_choice_->clear();
  for (const std::string& name : read.all_resources) resource_choice_->addItem(QText(name));
  predecessors_->SetEntries(read.predecessors);
  // A job cannot be its own predecessor.
  std::vector<std::string> other_jobs;
  for (const std::string& name : read.all_jobs) {
    // Names are compared without case, so the job is left out of its own predecessor choices
    // whatever the case of its name in the list.
    if (QText(name).compare(QText(read.name.str()), Qt::CaseInsensitive) != 0) {
      other_jobs.push_back(name);
    }
  }
  predecessors_->SetChoices(other_jobs);

  // The engine box offers "(none)" as 0 and then only the engines whose bits the server reported;
  // a stored engine outside those shows as "Other (n)".
  script_engine_->clear();
  script_engine_->addItem(tr("(none)"), 0);
  for (const Code& engine : kScriptEngines) {
    if ((read.script_engines & engine.value) != 0) {
      script_engine_->addItem(QString::fromLatin1(engine.name), engine.value);
    }
  }
  SelectCode(*script_engine_, read.script.engine);
  SelectCode(*script_condition_, read.script.condition);
  script_->setPlainText(QText(read.script.text));

  // What the widgets show now stands for what the server holds: a value they show otherwise (a
  // negative count, line ends) is not written back unless the user changes it.
  stored_ = Shown();
  return {};
}

// The named properties are compared one by one with stored_ by WriteChangedProperties; script,
// exit codes and lists are compared as whole parts in WriteJob.
JobValues JobEditor::Shown() const {
  JobValues shown;
  // The application before the working directory, whose check depends on it (a shortcut needs
  // none); the flags before the window state, which only an interactive job must have valid;
  // the retry count before the interval, which only retries need.
  shown.properties = {
      {"ApplicationName", TextValue(application_name_->text())},
      {"ApplicationParameters", TextValue(application_parameters_->text())},
      {"WorkingDirectory", TextValue(working_directory_->text())},
      {"Account", TextValue(account_->text())},
      {"EnvironmentBlock", TextValue(environment_block_->toPlainText())},
      {"Flags", Variant::FromI4(flags_->Value())},
      {"InitialWindowState", Variant::FromI2(static_cast<int16_t>(CodeOf(*window_state_)))},
      {"Priority", Variant::FromI4(CodeOf(*priority_))},
      {"MaxRuntime", Variant::FromI4(max_runtime_->value())},
      {"RetryCount", Variant::FromI2(static_cast<int16_t>(retry_count_->value()))},
      {"RetryInterval", Variant::FromI4(retry_interval_->value())},
      {"KeyStrokes", TextValue(key_strokes_->text())},
  };
  shown.script = {static_cast<int16_t>(CodeOf(*script_engine_)),
                  static_cast<int16_t>(CodeOf(*script_condition_)),
                  script_->toPlainText().toStdString()};
  shown.exit_codes = ExitCodesShown();
  shown.events = events_->Entries();
  shown.resources = ResourcesShown();
  shown.predecessors = predecessors_->Entries();
  return shown;
}

CallFailure JobEditor::SaveKind() {
  // The shown values and copies of the baselines are taken on the GUI thread; the worker writes
  // into the copies by reference.
  const JobValues shown = Shown();
  const std::string password = password_->text().toStdString();
  JobValues stored = stored_;
  std::string password_written = password_written_;
  // Capturing locals by reference holds because the call returns the lambda's result, so it has
  // finished with them by then.
  const CallFailure failure = RunOffGuiThread([&, object = object(), mgr = svc_mgr()] {
    return WriteJob(*mgr, object, shown, password, stored, password_written);
  });
  // The copies are moved back even when the save failed, since they record every write that did
  // succeed, and the next save then does not repeat those writes.
  stored_ = std::move(stored);
  password_written_ = std::move(password_written);
  return failure;
}

}  // namespace orvex::console
