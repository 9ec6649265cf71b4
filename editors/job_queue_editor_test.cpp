// The job queue editor against a real daemon: a queue made with jobs, alerts, events and a
// predecessor queue picked from the server's objects, then changed (only what changed is
// written), and a job the server refuses because another queue holds it.
#include "editors/job_queue_editor.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "editors/editor_host.h"
#include "editors/testing/editor_test.h"
#include "editors/variant_lists.h"
#include "orvex_proxies.h"

namespace orvex::console {
namespace {

using testing::AnswerNextModal;
using testing::Child;
using testing::Choose;
using testing::Confirm;

// Adds `name` to the list `list` of the editor.
void Add(QWidget* editor, const QString& list, const QString& name) {
  Choose(Child<QComboBox>(editor, list + "Choice"), name);
  Child<QPushButton>(editor, list + "Add").click();
}

// The row of `name` in the list's table; -1 when it is not there.
int RowOf(QWidget* editor, const QString& list, const QString& name) {
  const auto& table = Child<QTableWidget>(editor, list);
  for (int row = 0; row < table.rowCount(); ++row) {
    if (table.item(row, 0)->text() == name) return row;
  }
  return -1;
}

class JobQueueEditorTest : public testing::EditorTest {
 protected:
  // The names (and flags, for predecessor queues) the queue lists.
  struct Lists {
    std::vector<std::string> jobs;
    std::vector<std::string> alerts;
    std::vector<std::string> events;
    std::vector<std::string> predecessors;
    std::vector<int32_t> predecessor_flags;
    int32_t flags = 0;
  };

  Lists ListsOf(const std::string& queue_name) {
    std::shared_ptr<client::RemoteObject> object;
    EXPECT_EQ(mgr_->GetJobQueueFromName(Bstr(queue_name), &object), S_OK);
    const client::OrvexJobQueueProxy queue(object);
    Lists lists;
    Variant names, flags;
    int32_t count = 0;
    EXPECT_EQ(queue.GetAttachedJobNames(&names, &count), S_OK);
    lists.jobs = TextsOf(&names);
    EXPECT_EQ(queue.GetAttachedAlertNames(&names, &count), S_OK);
    lists.alerts = TextsOf(&names);
    EXPECT_EQ(queue.GetEventNames(&names, &count), S_OK);
    lists.events = TextsOf(&names);
    EXPECT_EQ(queue.GetPredecessorJobQueues(&names, &flags, &count), S_OK);
    lists.predecessors = TextsOf(&names);
    lists.predecessor_flags = LongsOf(&flags);
    EXPECT_EQ(queue.get_Flags(&lists.flags), S_OK);
    return lists;
  }

  // The messages of the queue's log that tell of a change made to it.
  std::vector<std::string> ChangesLogged(const std::string& queue_name) {
    std::shared_ptr<client::RemoteObject> queue;
    EXPECT_EQ(mgr_->GetJobQueueFromName(Bstr(queue_name), &queue), S_OK);
    Variant log_times, run_times, texts, log_flags;
    int32_t count = 0;
    EXPECT_EQ(client::OrvexJobQueueProxy(queue).ReplayLog(0, 0, 0, &log_times, &run_times, &texts,
                                                          &log_flags, &count),
              S_OK);
    std::vector<std::string> changes;
    for (const std::string& text : TextsOf(&texts)) {
      if (text.ends_with(" Attached.") || text.ends_with(" Detached.") ||
          text.ends_with(" Modified.")) {
        changes.push_back(text);
      }
    }
    return changes;
  }
};

using Names = std::vector<std::string>;

TEST_F(JobQueueEditorTest, CreatesAndChangesAQueueOfTheServersObjects) {
  CtlWithManager(testing::PublishJobLines("Nightly backup", "0x21") +
                 testing::PublishJobLines("Report", "0x21") +
                 testing::PublishEventLines("At startup", "0x1") +
                 "$a = $m.CreateAlert 0\n$a.Name = str:Failures\n$a.Type = i2:2\n$a.Publish\n"
                 "$q = $m.CreateJobQueue 0\n$q.Name = str:Upstream\n$q.Publish\n");
  AnswerNextModal([](QWidget* editor) {
    Child<QLineEdit>(editor, "Name").setText("Nightly");
    Child<QCheckBox>(editor, "FlagEnabled").setChecked(true);
    Child<QCheckBox>(editor, "FlagLogHistory").setChecked(true);
    Add(editor, "Jobs", "Nightly backup");
    Add(editor, "Jobs", "Report");
    Add(editor, "Jobs", "Report");  // once is enough
    Add(editor, "Alerts", "Failures");
    Add(editor, "Events", "At startup");
    // A queue is no predecessor of itself: only the others are offered.
    EXPECT_EQ(Child<QComboBox>(editor, "PredecessorQueuesChoice").count(), 1);
    Add(editor, "PredecessorQueues", "Upstream");
    // Added with Success; Failure too.
    auto& predecessors = Child<QTableWidget>(editor, "PredecessorQueues");
    EXPECT_EQ(predecessors.item(0, 1)->checkState(), Qt::Checked);
    predecessors.item(0, 2)->setCheckState(Qt::Checked);
    Confirm(editor);
  });
  HrOr<std::shared_ptr<client::RemoteObject>> created =
      EditorHost(mgr_).CreateWithEditor(ObjectKind::kJobQueue, nullptr);
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(prompts_.shown.empty()) << prompts_.shown.front().toStdString();
  int32_t id = 0;
  ASSERT_EQ(client::OrvexJobQueueProxy(*created).Publish(&id), S_OK);

  Lists lists = ListsOf("Nightly");
  EXPECT_EQ(lists.jobs, (Names{"Nightly backup", "Report"}));
  EXPECT_EQ(lists.alerts, Names{"Failures"});
  EXPECT_EQ(lists.events, Names{"At startup"});
  EXPECT_EQ(lists.predecessors, Names{"Upstream"});
  EXPECT_EQ(lists.predecessor_flags, std::vector<int32_t>{0x2 | 0x4});
  EXPECT_EQ(lists.flags, 0x3);

  // Changed: one job goes, the predecessor is satisfied by failure alone.
  AnswerNextModal([](QWidget* editor) {
    auto& jobs = Child<QTableWidget>(editor, "Jobs");
    EXPECT_EQ(jobs.rowCount(), 2);
    jobs.selectRow(RowOf(editor, "Jobs", "Report"));
    Child<QPushButton>(editor, "JobsRemove").click();
    Child<QTableWidget>(editor, "PredecessorQueues").item(0, 1)->setCheckState(Qt::Unchecked);
    Confirm(editor);
  });
  ASSERT_EQ(EditorHost(mgr_).EditByName(ObjectKind::kJobQueue, "Nightly", nullptr), S_OK);
  lists = ListsOf("Nightly");
  EXPECT_EQ(lists.jobs, Names{"Nightly backup"});
  EXPECT_EQ(lists.alerts, Names{"Failures"});
  EXPECT_EQ(lists.events, Names{"At startup"});
  EXPECT_EQ(lists.predecessor_flags, std::vector<int32_t>{0x4});
  // The queue logs its history: the edit wrote the two changes and nothing else.
  EXPECT_EQ(ChangesLogged("Nightly"), (Names{"Job Detached.", "Predecessor JobQueue Attached."}));
}

TEST_F(JobQueueEditorTest, RefusalShowsTheServersTextAndKeepsWhatWasTyped) {
  CtlWithManager(testing::PublishJobLines("Nightly backup", "0x21") +
                 "$q = $m.CreateJobQueue 0\n$q.Name = str:Other\n$q.Publish\n$q.AttachJob $j\n");
  std::string after_refusal;
  AnswerNextModal([&](QWidget* editor) {
    Child<QLineEdit>(editor, "Name").setText("Mine");
    Add(editor, "Jobs", "Nightly backup");
    Child<QPushButton>(editor, "OkButton").click();

    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(Child<QLineEdit>(editor, "Name").text(), "Mine");
    EXPECT_EQ(RowOf(editor, "Jobs", "Nightly backup"), 0);
    if (!prompts_.shown.empty()) after_refusal = prompts_.shown.back().toStdString();

    Child<QTableWidget>(editor, "Jobs").selectRow(0);
    Child<QPushButton>(editor, "JobsRemove").click();
    Confirm(editor);
  });
  HrOr<std::shared_ptr<client::RemoteObject>> created =
      EditorHost(mgr_).CreateWithEditor(ObjectKind::kJobQueue, nullptr);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(after_refusal, "Cannot attach Job - It is already assigned to another JobQueue.");
  int32_t id = 0;
  ASSERT_EQ(client::OrvexJobQueueProxy(*created).Publish(&id), S_OK);
  EXPECT_EQ(ListsOf("Mine").jobs, Names{});
  EXPECT_EQ(ListsOf("Other").jobs, Names{"Nightly backup"});
}

}  // namespace
}  // namespace orvex::console
