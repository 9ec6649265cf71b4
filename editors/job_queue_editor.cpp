/*
 * Builds the job queue's property editor: a Queue tab with two flag boxes, then one AttachedList
 * tab for each entry of kQueueLists, all inserted before Security. LoadKind reads the flags, the
 * four attached lists and the objects that may be added to each, doing so off the GUI thread
 * through ReadQueueProps, and then fills the widgets and records what it read as the stored state.
 * SaveKind writes the flags only when they differ from that stored value, and hands each list's
 * wanted and stored entries to WriteAttached. The order of kQueueLists is the index into lists_,
 * stored_lists_ and QueueProps, and the predecessor list must stay last.
 */
#include "editors/job_queue_editor.h"

#include <QGroupBox>
#include <QVBoxLayout>
#include <algorithm>

#include "editors/attached_list.h"
#include "editors/flag_boxes.h"
#include "editors/kind_calls.h"
#include "editors/off_gui_call.h"
#include "orvex_proxies.h"

namespace orvex::console {
namespace {

// Outcome bits of a predecessor entry, shown as the Success and Failure columns; a newly added
// predecessor starts with kSuccess set, and ticking both gives 0x6.
constexpr int32_t kSuccess = 0x2;
constexpr int32_t kFailure = 0x4;

// The queue's lists, in the order of their tabs.
struct QueueList {
  // Names the getter, attach and detach methods for one kind; a shape of kObjectAndFlags is what
  // gives a list its outcome columns.
  AttachedMembers members;
  const char* object_name;  // of its AttachedList
  const char* tab;
  const char* heading;
};
// The predecessor queues must stay the last entry, because ReadQueueProps removes the queue's own
// name from choices[kLists - 1].
constexpr std::array<QueueList, JobQueueEditor::kLists> kQueueLists{{
    {{ObjectKind::kJob, "GetAttachedJobNames", "AttachJob", "DetachJob", AttachShape::kObject},
     "Jobs",
     "Jobs",
     "Job"},
    {{ObjectKind::kAlert, "GetAttachedAlertNames", "AttachAlert", "DetachAlert",
      AttachShape::kObject},
     "Alerts",
     "Alerts",
     "Alert"},
    {{ObjectKind::kEvent, "GetEventNames", "AttachEvent", "DetachEvent", AttachShape::kObject},
     "Events",
     "Events",
     "Event"},
    {{ObjectKind::kJobQueue, "GetPredecessorJobQueues", "AttachPredecessorJobQueue",
      "DetachPredecessorJobQueue", AttachShape::kObjectAndFlags},
     "PredecessorQueues",
     "Predecessor Queues",
     "Job Queue"},
}};

// What LoadKind reads: the flags, each list, and the objects the user may add to each.
struct QueueProps {
  // Holds the first failed call. When it is set, the fields after the point of failure are left
  // partly filled and must not be shown.
  CallFailure failure;
  std::string name;
  int32_t flags = 0;
  std::array<std::vector<AttachedEntry>, JobQueueEditor::kLists> lists;
  std::array<std::vector<std::string>, JobQueueEditor::kLists> choices;
};

// Blocking calls meant for RunOffGuiThread. It stops at the first failure, whether that comes from
// the general properties, from a list, or from listing a kind's objects.
QueueProps ReadQueueProps(const client::OrvexSvcMgr& mgr,
                          const std::shared_ptr<client::RemoteObject>& queue) {
  QueueProps props;
  Bstr name;
  Bstr comment;
  if (const HRESULT hr =
          client::OrvexJobQueueProxy(queue).GetGeneralProps(&name, &comment, &props.flags);
      Failed(hr)) {
    props.failure = TakeFailure(hr);
    return props;
  }
  props.name = name.str();
  // Each pass reads one attached list and then every server object of that list's kind. For
  // example, with three jobs on the server, choices[0] gets all three names, including any that
  // are already attached.
  for (size_t i = 0; i < JobQueueEditor::kLists; ++i) {
    props.failure = ReadAttached(*queue, kQueueLists[i].members, props.lists[i]);
    if (Failed(props.failure.hr)) return props;
    HrOr<std::vector<ListedObject>> objects = ListObjects(mgr, kQueueLists[i].members.kind);
    if (!objects.ok()) {
      props.failure = TakeFailure(objects.hr());
      return props;
    }
    for (ListedObject& object : *objects) props.choices[i].push_back(std::move(object.name));
  }
  // A queue cannot be its own predecessor.
  std::erase(props.choices[JobQueueEditor::kLists - 1], props.name);
  return props;
}

}  // namespace

JobQueueEditor::JobQueueEditor(std::shared_ptr<client::OrvexSvcMgr> svc_mgr,
                               std::shared_ptr<client::RemoteObject> object, bool is_new,
                               QWidget* parent)
    : ObjectEditor(ObjectKind::kJobQueue, std::move(svc_mgr), std::move(object), is_new, parent) {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("QueuePage"));
  auto* flags_group = new QGroupBox(tr("Flags"), page);
  flags_group->setObjectName(QStringLiteral("FlagsGroup"));
  flags_ = new FlagBoxes({{0x1, QStringLiteral("FlagEnabled"), tr("Enabled")},
                          {0x2, QStringLiteral("FlagLogHistory"), tr("Log history")}},
                         1, flags_group);
  flags_->setObjectName(QStringLiteral("JobQueueFlags"));
  auto* flags_layout = new QVBoxLayout(flags_group);
  flags_layout->addWidget(flags_);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(flags_group);
  layout->addStretch();
  AddTab(page, tr("Queue"));

  for (size_t i = 0; i < kQueueLists.size(); ++i) {
    const QueueList& list = kQueueLists[i];
    // Only the predecessor entry has kObjectAndFlags, so it alone gets the two outcome columns;
    // the other three lists get no columns and a default of 0.
    const bool with_outcomes = list.members.shape == AttachShape::kObjectAndFlags;
    std::vector<FlagColumn> columns;
    if (with_outcomes) columns = {{kSuccess, tr("Success")}, {kFailure, tr("Failure")}};
    lists_[i] = new AttachedList(QString::fromLatin1(list.object_name), tr(list.heading),
                                 std::move(columns), with_outcomes ? kSuccess : 0, this);
    AddTab(lists_[i], tr(list.tab));
  }
}

CallFailure JobQueueEditor::LoadKind() {
  // Blocks until the read finishes; the lambda owns copies of the shared pointers, so it does not
  // touch the editor's members.
  const QueueProps props = RunOffGuiThread(
      [mgr = svc_mgr(), object = object()] { return ReadQueueProps(*mgr, object); });
  if (Failed(props.failure.hr)) return props.failure;
  flags_->SetValue(props.flags);
  // The value is read back from the boxes rather than taken from props.flags, because SaveKind
  // compares against flags_->Value().
  stored_flags_ = flags_->Value();
  for (size_t i = 0; i < kLists; ++i) {
    lists_[i]->SetEntries(props.lists[i]);
    lists_[i]->SetChoices(props.choices[i]);
    // This is the baseline SaveKind diffs against, so only entries added, removed or changed since
    // this load are written.
    stored_lists_[i] = props.lists[i];
  }
  return {};
}

CallFailure JobQueueEditor::SaveKind() {
  // The widgets are read here on the GUI thread, before the worker starts; the lambda uses only
  // these copies and the members captured by reference.
  const int32_t flags = flags_->Value();
  std::array<std::vector<AttachedEntry>, kLists> wanted;
  for (size_t i = 0; i < kLists; ++i) wanted[i] = lists_[i]->Entries();
  std::array<std::vector<AttachedEntry>, kLists> stored = stored_lists_;
  bool flags_written = false;
  const CallFailure failure =
      RunOffGuiThread([&, mgr = svc_mgr(), object = object()]() -> CallFailure {
        if (flags != stored_flags_) {
          const HRESULT hr = client::OrvexJobQueueProxy(object).put_Flags(flags);
          if (Failed(hr)) return TakeFailure(hr);
          flags_written = true;
        }
        for (size_t i = 0; i < kLists; ++i) {
          CallFailure f =
              WriteAttached(*mgr, *object, kQueueLists[i].members, wanted[i], stored[i]);
          if (Failed(f.hr)) return f;
        }
        return {};
      });
  // stored_flags_ moves only once put_Flags succeeded. After a later list failure, the next OK
  // therefore does not resend the flags.
  if (flags_written) stored_flags_ = flags;
  // The copy that was given to WriteAttached replaces the stored lists even when the call failed,
  // so a retried OK diffs against it.
  stored_lists_ = std::move(stored);
  return failure;
}

}  // namespace orvex::console
