// TargetMachineForm: the modal dialog in which the user picks the server to connect to, from the
// servers remembered in the "Servers" section of the console's settings or by typing a name.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSettings;

namespace orvex::console {

class TargetMachineForm : public QDialog {
  Q_OBJECT

 public:
  // `settings` (not owned) holds the "Servers" section; it must outlive the dialog.
  TargetMachineForm(QSettings& settings, QWidget* parent = nullptr);

  // Shows the dialog modally; the name chosen, as typed and trimmed, or an empty string when
  // the user cancelled.
  QString GetSelectedServer();

 private:
  void Confirm();
  void DeleteEntry();
  void Pick(QListWidgetItem* item);

  QSettings& settings_;
  QListWidget* prev_conn_list_;
  QLineEdit* machine_name_;
  QPushButton* set_machine_name_;
  QPushButton* delete_entry_;
  QString selected_;
};

}  // namespace orvex::console
