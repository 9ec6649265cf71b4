/*
 * Lets the user choose a server by name. The list is filled from the keys of the "Servers"
 * settings group, and clicking or moving to an entry copies its name into the name box. Connect,
 * or a double click on an entry, runs Confirm, which records a new name with the current date,
 * syncs the settings and accepts. GetSelectedServer runs the dialog modally and returns what
 * Confirm stored. Delete Entry removes the current entry from both the settings and the list.
 */
#include "console/target_machine_form.h"

#include <QDate>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "console/icons.h"
#include "editors/prompts.h"

namespace orvex::console {
namespace {

const QString kServers = QStringLiteral("Servers");

}  // namespace

TargetMachineForm::TargetMachineForm(QSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
  setObjectName(QStringLiteral("TargetMachineForm"));
  setWindowTitle(tr("Select Target Computer"));

  prev_conn_list_ = new QListWidget(this);
  prev_conn_list_->setObjectName(QStringLiteral("PrevConnList"));
  settings_.beginGroup(kServers);
  // Each key in the group is one remembered server; its value, the date it was first confirmed, is
  // not shown.
  for (const QString& name : settings_.childKeys()) {
    new QListWidgetItem(ConsoleIcon("Server"), name, prev_conn_list_);
  }
  settings_.endGroup();

  machine_name_ = new QLineEdit(this);
  machine_name_->setObjectName(QStringLiteral("MachineName"));
  set_machine_name_ = new QPushButton(tr("Connect"), this);
  set_machine_name_->setObjectName(QStringLiteral("SetMachineName"));
  set_machine_name_->setDefault(true);
  set_machine_name_->setEnabled(false);
  delete_entry_ = new QPushButton(tr("Delete Entry"), this);
  delete_entry_->setObjectName(QStringLiteral("btnDeleteEntry"));
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName(QStringLiteral("btnCancel"));

  // Connect is enabled whenever the box holds any text, even text that is only spaces; Confirm
  // catches that case.
  connect(machine_name_, &QLineEdit::textChanged, this,
          [this](const QString& text) { set_machine_name_->setEnabled(!text.isEmpty()); });
  connect(prev_conn_list_, &QListWidget::itemClicked, this, &TargetMachineForm::Pick);
  connect(prev_conn_list_, &QListWidget::currentItemChanged, this,
          [this](QListWidgetItem* item) { Pick(item); });
  connect(prev_conn_list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    Pick(item);
    Confirm();
  });
  connect(set_machine_name_, &QPushButton::clicked, this, &TargetMachineForm::Confirm);
  connect(delete_entry_, &QPushButton::clicked, this, &TargetMachineForm::DeleteEntry);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(delete_entry_);
  buttons->addStretch();
  buttons->addWidget(set_machine_name_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("Previous connections:"), this));
  layout->addWidget(prev_conn_list_);
  layout->addWidget(new QLabel(tr("Computer name:"), this));
  layout->addWidget(machine_name_);
  layout->addLayout(buttons);
}

QString TargetMachineForm::GetSelectedServer() {
  // Cleared first so that a cancel, which never reaches Confirm, returns an empty string even if
  // an earlier run of the dialog chose a server.
  selected_.clear();
  exec();
  return selected_;
}

void TargetMachineForm::Pick(QListWidgetItem* item) {
  // The null check matters because currentItemChanged passes null when the list is left with no
  // current item, for example after the last entry is deleted.
  if (item != nullptr) machine_name_->setText(item->text());
}

void TargetMachineForm::Confirm() {
  // Trimming makes a name made only of spaces empty, so it gets the prompt and the dialog stays
  // open.
  const QString name = machine_name_->text().trimmed();
  if (name.isEmpty()) {
    CurrentPrompts().Inform(this, QStringLiteral("You have not selected a Target Machine!"));
    return;
  }
  // Keys are stored upper-cased, so "srv1" and "SRV1" share one entry and its first date is kept,
  // while selected_ keeps the name as typed.
  const QString key = name.toUpper();
  settings_.beginGroup(kServers);
  if (!settings_.contains(key)) {
    settings_.setValue(key, QDate::currentDate().toString(Qt::ISODate));
  }
  settings_.endGroup();
  settings_.sync();
  selected_ = name;
  accept();
}

void TargetMachineForm::DeleteEntry() {
  QListWidgetItem* item = prev_conn_list_->currentItem();
  if (item == nullptr) return;
  settings_.beginGroup(kServers);
  settings_.remove(item->text());
  settings_.endGroup();
  settings_.sync();
  // Deleting the item also takes it out of the list widget. Clearing the name box then disables
  // Connect again through the textChanged handler.
  delete item;
  machine_name_->clear();
}

}  // namespace orvex::console
