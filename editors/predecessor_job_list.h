// PredecessorJobList: the editor of an object's predecessor jobs (an alert's, a job's): a table
// of the jobs with the outcomes and the exit codes that satisfy the object, and Add, Edit and
// Remove. Add and Edit open a dialog with the job, a check box per outcome and the exit codes,
// one per line.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "editors/attached_objects.h"

class QTableWidget;

namespace orvex::console {

// The members that read and write predecessor jobs; alerts and jobs have the same.
inline constexpr AttachedMembers kPredecessorJobMembers{
    ObjectKind::kJob, "GetPredecessorJobs", "AttachPredecessorJob", "DetachPredecessorJob",
    AttachShape::kPredecessorJob};

class PredecessorJobList : public QWidget {
  Q_OBJECT

 public:
  explicit PredecessorJobList(QWidget* parent = nullptr);

  void SetEntries(const std::vector<AttachedEntry>& entries);
  std::vector<AttachedEntry> Entries() const;
  // The jobs the user may add.
  void SetChoices(const std::vector<std::string>& job_names);

 private:
  // Shows the dialog for `row`, or for a new predecessor when row is -1.
  void EditRow(int row);
  void ShowEntry(int row, const AttachedEntry& entry);

  std::vector<std::string> choices_;
  QTableWidget* table_;
};

}  // namespace orvex::console
