/*
 * Builds the log pane and keeps its list in step with the filters. A table view shows a
 * LogListModel, a hidden note beneath it reports rows that the model's bound dropped, and the
 * toolbars edit filters_ in place, which are saved on every change. Refresh clears the model and
 * hands the replay to the runner, where the server's time and the records are fetched and
 * filtered; the result is appended on the GUI thread only if no later refresh has begun. The clock
 * offset measured there lets AddLive filter live messages against the server's time.
 */
#include "console/log_pane.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include "console/client_settings.h"
#include "console/log_calls.h"
#include "console/log_filter_bars.h"

namespace orvex::console {
namespace {

// What a refresh brings back to the GUI thread.
struct Replayed {
  std::vector<LogRecord> records;  // those that pass the filters
  qint64 server_offset_ms = 0;
  CallFailure failure;
};

}  // namespace

LogPane::LogPane(LogView view, const QString& server_name, CallRunner& runner,
                 std::shared_ptr<client::OrvexSvcMgr> svc_mgr, Replay replay, QWidget* parent)
    : QWidget(parent),
      view_(view),
      server_name_(server_name),
      section_(view == LogView::kServerLog ? kServerLogFilters : kObjectLogFilters),
      runner_(runner),
      svc_mgr_(std::move(svc_mgr)),
      replay_(std::move(replay)) {
  const bool server_log = view_ == LogView::kServerLog;
  filters_ = LogFilters::Load(*ServerSettings(server_name_), section_);

  model_ = new LogListModel(view_, LogListModel::kDefaultMaxRows, this);
  // A table rather than a tree view: a tree lays out every row again when rows are added, which
  // stalls the window for tens of milliseconds per batch once the list holds 100,000 rows.
  list_ = new QTableView(this);
  list_->setObjectName(server_log ? QStringLiteral("LogListView") : QStringLiteral("ObjLogList"));
  list_->setModel(model_);
  list_->setShowGrid(false);
  list_->setWordWrap(false);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // With a fixed height of font height plus 6, the view never has to size rows one by one.
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  list_->setSortingEnabled(true);
  // Column -1 sets no sort column, so no header shows a sort indicator until one is clicked.
  list_->sortByColumn(-1, Qt::AscendingOrder);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->horizontalHeader()->setStretchLastSection(true);
  // Room for a name and a date-time; measuring 100,000 rows to fit them would cost more.
  list_->setColumnWidth(0, 180);
  list_->setColumnWidth(1, 160);
  list_->horizontalHeader()->setSectionsMovable(true);

  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("LogNote"));
  note_->hide();
  // The signal's total is not used, because ShowNote reads dropped() itself.
  connect(model_, &LogListModel::RowsDropped, this, [this] { ShowNote(); });

  auto* bars = new QHBoxLayout;
  bars->setContentsMargins(0, 0, 0, 0);
  std::vector<LogFilterBar*> made;
  made.push_back(new DateTimeFilterBar(
      server_log ? QStringLiteral("LLVToolBar1") : QStringLiteral("OLToolBar1"), &filters_, this));
  if (server_log) made.push_back(MakeKindFilterBar(&filters_, this));
  made.push_back(MakeCategoryFilterBar(view_, &filters_, this));
  for (LogFilterBar* bar : made) {
    bar->ShowFilters();
    bars->addWidget(bar);
    // Each bar edits filters_ through the pointer it was given. Changes are always saved, but the
    // list is refilled only when the bar passes true.
    connect(bar, &LogFilterBar::FiltersChanged, this, [this](bool refresh) {
      SaveFilters();
      if (refresh) Refresh();
    });
  }
  bars->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(bars);
  layout->addWidget(list_);
  layout->addWidget(note_);
}

void LogPane::SaveFilters() { filters_.Save(*ServerSettings(server_name_), section_); }

void LogPane::Refresh() {
  // Numbers this refresh so that the callback at 434 can ignore the results of any earlier one
  // still running.
  const int generation = ++generation_;
  model_->Clear();
  note_->hide();
  runner_.Run(
      this,
      [replay = replay_, filters = filters_, mgr = svc_mgr_]() {
        Replayed out;
        HrOr<QDateTime> now = ServerTime(*mgr);
        if (!now.ok()) {
          out.failure = TakeFailure(now.hr());
          return out;
        }
        // Server minus local: a server 2 s ahead gives 2000, which ServerNow adds back for live
        // messages.
        out.server_offset_ms = QDateTime::currentDateTime().msecsTo(*now);
        HrOr<std::vector<LogRecord>> records = replay(filters);
        if (!records.ok()) {
          out.failure = TakeFailure(records.hr());
          return out;
        }
        // Filtering here keeps a replay of many thousand records off the GUI thread.
        out.records.reserve(records->size());
        for (LogRecord& record : *records) {
          // The time window is judged against the server's clock, not the console's.
          if (filters.Accepts(record, *now)) out.records.push_back(std::move(record));
        }
        return out;
      },
      [this, generation](Replayed replayed) {
        if (generation != generation_) return;  // a later refresh is under way
        server_offset_ms_ = replayed.server_offset_ms;
        // The whole replay is one batch. If it exceeds the bound, the model emits RowsDropped and
        // the note appears.
        model_->Append(std::move(replayed.records));
        emit Refreshed(replayed.failure);
      });
}

QDateTime LogPane::ServerNow() const {
  return QDateTime::currentDateTime().addMSecs(server_offset_ms_);
}

void LogPane::AddLive(std::vector<LogRecord> records) {
  const QDateTime now = ServerNow();
  // Filters against ServerNow. Before the first refresh completes, the offset is 0, so local time
  // is used.
  std::erase_if(records, [&](const LogRecord& record) { return !filters_.Accepts(record, now); });
  if (!records.empty()) model_->Append(std::move(records));
}

void LogPane::ShowNote() {
  note_->setText(tr("%1 older messages were dropped: the list keeps the newest %2.")
                     .arg(model_->dropped())
                     .arg(LogListModel::kDefaultMaxRows));
  note_->show();
}

}  // namespace orvex::console
