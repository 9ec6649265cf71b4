// AttachedList: the editor of one list of attached objects (a job queue's jobs, events, alerts
// or predecessor queues): a table of the objects, with a check box per flag beside each name
// where the list has flags, a choice of the server's objects of the kind, and Add and Remove.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "editors/attached_objects.h"

class QComboBox;
class QTableWidget;

namespace orvex::console {

// A flag shown as a column of check boxes.
struct FlagColumn {
  int32_t bit;
  QString label;
};

class AttachedList : public QWidget {
  Q_OBJECT

 public:
  // `name` names the parts: the table NAME, the choice NAMEChoice, the buttons NAMEAdd and
  // NAMERemove. `heading` titles the names' column; an object added gets `added_flags`.
  AttachedList(const QString& name, const QString& heading, std::vector<FlagColumn> columns,
               int32_t added_flags, QWidget* parent = nullptr);

  void SetEntries(const std::vector<AttachedEntry>& entries);
  // The entries shown, in the table's order; flag bits without a column are kept.
  std::vector<AttachedEntry> Entries() const;
  // The objects the user may add.
  void SetChoices(const std::vector<std::string>& names);

 private:
  void AddRow(const AttachedEntry& entry);
  void AddChosen();

  const std::vector<FlagColumn> columns_;
  const int32_t added_flags_;
  QTableWidget* table_;
  QComboBox* choice_;
};

}  // namespace orvex::console
