/*
 * Shows an object's predecessor jobs in a three-column table and edits them through a small modal
 * dialog. The table is the only store: each row's job item carries the interface flags and the
 * stored exit-code string under two data roles, and Entries rebuilds AttachedEntry values from
 * those, so the Outcomes and Exit Codes columns are display text only. SetEntries fills the table,
 * SetChoices sets the jobs the Add dialog offers, and EditRow runs the dialog and writes its entry
 * into a row.
 */
#include "editors/predecessor_job_list.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "editors/exit_code_list.h"
#include "editors/flag_boxes.h"
#include "editors/prompts.h"

namespace orvex::console {
namespace {

// The raw values ride on column 0's item so that Entries never has to parse the display columns
// back.
constexpr int kFlagsRole = Qt::UserRole;          // on the job's item: the interface flags
constexpr int kExitCodesRole = Qt::UserRole + 1;  // and the stored exit-code list

// The outcomes of a job's run, as interface flags.
const std::vector<FlagBox>& OutcomeBoxes() {
  // Static, so the labels are translated once, on the first call, and every caller shares the same
  // vector.
  static const std::vector<FlagBox> boxes{
      {0x1, QStringLiteral("OutcomeUnknown"), QObject::tr("Unknown")},
      {0x2, QStringLiteral("OutcomeSuccess"), QObject::tr("Success")},
      {0x4, QStringLiteral("OutcomeFailure"), QObject::tr("Failure")},
      {0x8, QStringLiteral("OutcomeTerminated"), QObject::tr("Terminated")},
  };
  return boxes;
}

// Joins the labels of the set bits in table order: flags 0x6 give "Success, Failure". Bits outside
// the four are not named, and 0 gives an empty string.
QString OutcomeNames(int32_t flags) {
  QStringList names;
  for (const FlagBox& box : OutcomeBoxes()) {
    if ((flags & box.bit) != 0) names << box.label;
  }
  return names.join(QStringLiteral(", "));
}

// One predecessor: the job (fixed when an existing one is edited), its outcomes and exit codes.
class PredecessorJobDialog : public QDialog {
 public:
  PredecessorJobDialog(const std::vector<std::string>& choices, const AttachedEntry* editing,
                       QWidget* parent)
      : QDialog(parent) {
    setObjectName(QStringLiteral("PredecessorJobDialog"));
    setWindowTitle(editing ? tr("Edit Predecessor Job") : tr("Add Predecessor Job"));
    job_ = new QComboBox(this);
    job_->setObjectName(QStringLiteral("PredecessorJob"));
    outcomes_ = new FlagBoxes(OutcomeBoxes(), 4, this);
    outcomes_->setObjectName(QStringLiteral("PredecessorOutcomes"));
    exit_codes_ = new QPlainTextEdit(this);
    exit_codes_->setObjectName(QStringLiteral("ExitCodes"));
    exit_codes_->setPlaceholderText(tr("One exit code per line"));
    // When editing, the combo holds only the edited job and is disabled, so an edit cannot move
    // the entry to another job; `choices` is ignored.
    if (editing != nullptr) {
      job_->addItem(QString::fromStdString(editing->name));
      job_->setEnabled(false);
      outcomes_->SetValue(editing->flags);
      exit_codes_->setPlainText(QString::fromStdString(ExitCodeLines(editing->exit_codes)));
    } else {
      // With no choices the combo stays empty, and Accept then refuses with "Choose the job."
      for (const std::string& name : choices) job_->addItem(QString::fromStdString(name));
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("PredecessorOkButton"));
    buttons->button(QDialogButtonBox::Cancel)
        ->setObjectName(QStringLiteral("PredecessorCancelButton"));
    // OK goes through Accept so that bad input keeps the dialog open; Cancel rejects at once.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* form = new QFormLayout(this);
    form->addRow(tr("&Job:"), job_);
    form->addRow(tr("Satisfied when the job ends in:"), outcomes_);
    form->addRow(tr("or with one of the &exit codes:"), exit_codes_);
    form->addRow(buttons);
  }

  const AttachedEntry& entry() const { return entry_; }

 private:
  void Accept() {
    if (job_->currentText().isEmpty()) {
      CurrentPrompts().Inform(this, tr("Choose the job."));
      return;
    }
    std::string bad_line;
    // Converts the typed lines to the stored form. On nullopt, `bad_line` names the first line
    // that is not a whole number, and the user is told about it.
    const std::optional<std::string> stored =
        StoredExitCodes(exit_codes_->toPlainText().toStdString(), &bad_line);
    if (!stored) {
      CurrentPrompts().Inform(this, tr("'%1' is not an exit code. Write one whole number per line.")
                                        .arg(QString::fromStdString(bad_line)));
      return;
    }
    // entry_ is set only here, just before accept(), so entry() is meaningful only after exec()
    // returned Accepted.
    entry_ = {job_->currentText().toStdString(), outcomes_->Value(), *stored};
    accept();
  }

  QComboBox* job_;
  FlagBoxes* outcomes_;
  QPlainTextEdit* exit_codes_;
  AttachedEntry entry_;
};

}  // namespace

PredecessorJobList::PredecessorJobList(QWidget* parent) : QWidget(parent) {
  table_ = new QTableWidget(0, 3, this);
  table_->setObjectName(QStringLiteral("PredecessorJobs"));
  table_->setHorizontalHeaderLabels({tr("Job"), tr("Outcomes"), tr("Exit Codes")});
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table_->verticalHeader()->hide();
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  // No in-place editing: every change goes through the dialog, which keeps the data roles in step
  // with the visible text.
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);

  auto* add = new QPushButton(tr("&Add..."), this);
  add->setObjectName(QStringLiteral("AddPredecessorJob"));
  auto* edit = new QPushButton(tr("&Edit..."), this);
  edit->setObjectName(QStringLiteral("EditPredecessorJob"));
  auto* remove = new QPushButton(tr("&Remove"), this);
  remove->setObjectName(QStringLiteral("RemovePredecessorJob"));
  connect(add, &QPushButton::clicked, this, [this] { EditRow(-1); });
  connect(edit, &QPushButton::clicked, this, [this] {
    // Edit and Remove do nothing when no row is current.
    if (table_->currentRow() >= 0) EditRow(table_->currentRow());
  });
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row) { EditRow(row); });
  connect(remove, &QPushButton::clicked, this, [this] {
    if (table_->currentRow() >= 0) table_->removeRow(table_->currentRow());
  });

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add);
  buttons->addWidget(edit);
  buttons->addWidget(remove);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_);
  layout->addLayout(buttons);
}

void PredecessorJobList::SetEntries(const std::vector<AttachedEntry>& entries) {
  // Clears the old rows first, so each call replaces the list instead of adding to it.
  table_->setRowCount(0);
  for (const AttachedEntry& entry : entries) {
    table_->insertRow(table_->rowCount());
    ShowEntry(table_->rowCount() - 1, entry);
  }
}

void PredecessorJobList::ShowEntry(int row, const AttachedEntry& entry) {
  auto* job = new QTableWidgetItem(QString::fromStdString(entry.name));
  job->setData(kFlagsRole, entry.flags);
  job->setData(kExitCodesRole, QString::fromStdString(entry.exit_codes));
  table_->setItem(row, 0, job);
  table_->setItem(row, 1, new QTableWidgetItem(OutcomeNames(entry.flags)));
  const QString codes = QString::fromStdString(ExitCodeLines(entry.exit_codes));
  // The stored exit codes become lines through ExitCodeLines and then one comma-separated cell:
  // lines "1" and "5" show as "1, 5".
  table_->setItem(row, 2, new QTableWidgetItem(codes.split(QLatin1Char('\n')).join(", ")));
}

std::vector<AttachedEntry> PredecessorJobList::Entries() const {
  std::vector<AttachedEntry> entries;
  for (int row = 0; row < table_->rowCount(); ++row) {
    const QTableWidgetItem* job = table_->item(row, 0);
    // Relies on every row having an item in column 0, which ShowEntry always sets.
    entries.push_back({job->text().toStdString(), job->data(kFlagsRole).toInt(),
                       job->data(kExitCodesRole).toString().toStdString()});
  }
  return entries;
}

void PredecessorJobList::SetChoices(const std::vector<std::string>& job_names) {
  choices_ = job_names;
}

void PredecessorJobList::EditRow(int row) {
  std::optional<AttachedEntry> editing;
  // Rebuilds every entry only to pick out this row's; `row` must be a valid row index.
  if (row >= 0) editing = Entries()[static_cast<size_t>(row)];
  PredecessorJobDialog dialog(choices_, editing ? &*editing : nullptr, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // A job chosen again replaces its row, as attaching it again does on the server.
  int target = row;
  // Only an Add (row -1) searches. Example: adding Build while Build is on row 2 overwrites row 2
  // rather than appending a second Build row; a job not yet listed is appended.
  for (int other = 0; target < 0 && other < table_->rowCount(); ++other) {
    if (table_->item(other, 0)->text().toStdString() == dialog.entry().name) target = other;
  }
  if (target < 0) {
    target = table_->rowCount();
    table_->insertRow(target);
  }
  ShowEntry(target, dialog.entry());
  // Selects the written row, so Edit and Remove act on it next.
  table_->selectRow(target);
}

}  // namespace orvex::console
