/*
 * Edits one list of attached objects as a table with a read-only name and a check box per flag
 * column in each row. SetEntries rebuilds the rows, and AddChosen appends the object named in the
 * combo box, selecting the existing row instead when that name is already listed. Remove deletes
 * the current row. Entries rebuilds each entry's flags from its check boxes plus the bits that
 * have no column, which the name item carries under kKeptBitsRole so that they come back
 * unchanged.
 */
#include "editors/attached_list.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace orvex::console {
namespace {

constexpr int kKeptBitsRole = Qt::UserRole;  // on the name's item: the flags without a column

}  // namespace

AttachedList::AttachedList(const QString& name, const QString& heading,
                           std::vector<FlagColumn> columns, int32_t added_flags, QWidget* parent)
    : QWidget(parent), columns_(std::move(columns)), added_flags_(added_flags) {
  // One column for the name plus one per flag, in the order of columns_.
  table_ = new QTableWidget(0, 1 + static_cast<int>(columns_.size()), this);
  table_->setObjectName(name);
  QStringList headings{heading};
  for (const FlagColumn& column : columns_) headings << column.label;
  table_->setHorizontalHeaderLabels(headings);
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table_->verticalHeader()->hide();
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);

  choice_ = new QComboBox(this);
  choice_->setObjectName(name + QStringLiteral("Choice"));
  choice_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  auto* add = new QPushButton(tr("&Add"), this);
  add->setObjectName(name + QStringLiteral("Add"));
  auto* remove = new QPushButton(tr("&Remove"), this);
  remove->setObjectName(name + QStringLiteral("Remove"));
  connect(add, &QPushButton::clicked, this, &AttachedList::AddChosen);
  // Remove does nothing while no row is current.
  connect(remove, &QPushButton::clicked, this, [this] {
    if (table_->currentRow() >= 0) table_->removeRow(table_->currentRow());
  });

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(choice_, 1);
  buttons->addWidget(add);
  buttons->addWidget(remove);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_);
  layout->addLayout(buttons);
}

void AttachedList::SetEntries(const std::vector<AttachedEntry>& entries) {
  table_->setRowCount(0);
  for (const AttachedEntry& entry : entries) AddRow(entry);
}

void AttachedList::AddRow(const AttachedEntry& entry) {
  const int row = table_->rowCount();
  table_->insertRow(row);
  auto* name = new QTableWidgetItem(QString::fromStdString(entry.name));
  // Without ItemIsEditable the name cannot be typed over, which matters because Entries reads it
  // back as the object's name.
  name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  int32_t shown_bits = 0;
  for (const FlagColumn& column : columns_) shown_bits |= column.bit;
  // For example, with columns for 0x2 and 0x4 and entry flags 0x7, 0x1 is kept here and both boxes
  // are ticked; Entries then gives 0x1 | 0x2 | 0x4 = 0x7 again.
  name->setData(kKeptBitsRole, entry.flags & ~shown_bits);
  table_->setItem(row, 0, name);
  for (size_t i = 0; i < columns_.size(); ++i) {
    auto* flag = new QTableWidgetItem;
    flag->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    flag->setCheckState((entry.flags & columns_[i].bit) != 0 ? Qt::Checked : Qt::Unchecked);
    table_->setItem(row, static_cast<int>(i) + 1, flag);
  }
}

void AttachedList::AddChosen() {
  const QString chosen = choice_->currentText();
  // The text is empty when no choices are loaded, and then nothing is added.
  if (chosen.isEmpty()) return;
  for (int row = 0; row < table_->rowCount(); ++row) {
    // Names are compared as exact text, so names that differ only in case count as different
    // objects.
    if (table_->item(row, 0)->text() == chosen) {
      table_->selectRow(row);
      return;
    }
  }
  // A new row starts with added_flags_; any of its bits that have no column go to the kept role
  // like any other entry's.
  AddRow({chosen.toStdString(), added_flags_, {}});
  table_->selectRow(table_->rowCount() - 1);
}

std::vector<AttachedEntry> AttachedList::Entries() const {
  std::vector<AttachedEntry> entries;
  for (int row = 0; row < table_->rowCount(); ++row) {
    const QTableWidgetItem* name = table_->item(row, 0);
    // These are the bits AddRow stored because they have no column; the ticked columns are ORed
    // onto them.
    int32_t flags = name->data(kKeptBitsRole).toInt();
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (table_->item(row, static_cast<int>(i) + 1)->checkState() == Qt::Checked) {
        flags |= columns_[i].bit;
      }
    }
    entries.push_back({name->text().toStdString(), flags, {}});
  }
  return entries;
}

void AttachedList::SetChoices(const std::vector<std::string>& names) {
  // Replacing the choices leaves the rows already in the table untouched.
  choice_->clear();
  for (const std::string& name : names) choice_->addItem(QString::fromStdString(name));
}

}  // namespace orvex::console
