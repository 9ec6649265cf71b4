/*
 * A Qt table model that holds the records of one log view in a deque with a fixed maximum size. It
 * has three columns, and which three depends on the view. Append adds each batch at the end; when
 * the bound would be passed, it first drops the rows that arrived earliest and then emits the
 * running drop count. sort reorders rows in place and remaps persistent indexes. RemoveBefore and
 * DropEarliest both go through RemoveRowsWhere, which signals one row removal for a single
 * contiguous run and a model reset otherwise. Each row keeps its arrival number, so the earliest
 * arrivals can still be found after a sort. in_arrival_order_ records whether the deque is still
 * in arrival order.
 */
#include "console/log_list_model.h"

#include <QIcon>
#include <QLocale>
#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <utility>

#include "console/icons.h"
#include "editors/object_kind.h"
#include "log/log_flags.h"

namespace orvex::console {
namespace {

// A date and a time with seconds, in the user's short format.
QString DateTimeText(const QDateTime& time) {
  // A missing time shows as an empty cell.
  if (!time.isValid()) return {};
  // The format is built once, from the locale in effect at the first call. A short time format
  // without seconds gets ":ss" after its minutes, so "h:mm AP" becomes "h:mm:ss AP".
  static const QString format = [] {
    const QLocale locale;
    QString clock = locale.timeFormat(QLocale::ShortFormat);
    if (!clock.contains(u's')) clock.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
    return locale.dateFormat(QLocale::ShortFormat) + u' ' + clock;
  }();
  return QLocale().toString(time, format);
}

// What a row sorts by in one column: text first, then a time.
struct SortKey {
  QString text;
  qint64 msecs = 0;
};

qint64 MsecsOf(const QDateTime& time) {
  // An invalid time takes the smallest value, so it sorts before every valid time when the order
  // is ascending.
  return time.isValid() ? time.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

}  // namespace

LogListModel::LogListModel(LogView view, int max_rows, QObject* parent)
    : QAbstractTableModel(parent),
      view_(view),
      max_rows_(static_cast<size_t>(std::max(max_rows, 1))) {}

int LogListModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent index has no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LogListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

LogListModel::Column LogListModel::ColumnAt(int section) const {
  static constexpr std::array<Column, 3> kServerLog{Column::kObjectName, Column::kLogDate,
                                                    Column::kMessage};
  static constexpr std::array<Column, 3> kObjectLog{Column::kLogDate, Column::kRunDate,
                                                    Column::kMessage};
  // at() checks its range. headerData and sort check the section before calling, and data checks
  // it through checkIndex.
  return (view_ == LogView::kServerLog ? kServerLog : kObjectLog).at(
      static_cast<size_t>(section));
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
  // Rejects indexes that are out of range or have a parent, before Record and ColumnAt use the row
  // and column.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const LogRecord& record = Record(index.row());
  const Column column = ColumnAt(index.column());
  // The icon is decided before the display role. Icon returns an empty value for columns that have
  // no icon.
  if (role == Qt::DecorationRole) return Icon(record, column);
  if (role != Qt::DisplayRole) return {};
  switch (column) {
    case Column::kObjectName:
      return record.object_name;
    case Column::kLogDate:
      return DateTimeText(record.log_time);
    case Column::kRunDate:
      return DateTimeText(record.run_time);
    case Column::kMessage:
      return record.message;
  }
  return {};
}

// Server log: the object's kind, its "X" icon for an error. Object log: the log date shows
// whether the message is an error.
QVariant LogListModel::Icon(const LogRecord& record, Column column) const {
  const bool error = (record.log_flags & kLogError) != 0;
  if (view_ == LogView::kServerLog && column == Column::kObjectName) {
    const std::optional<ObjectKind> kind = KindOfCode(record.kind);
    if (!kind) return {};
    const KindInfo& info = InfoOf(*kind);
    // An error row shows its kind's disabled icon. A kind code that KindOfCode does not know shows
    // no icon at all.
    return ConsoleIcon(error ? info.disabled_icon : info.icon);
  }
  if (view_ == LogView::kObjectLog && column == Column::kLogDate) {
    return ConsoleIcon(error ? "Stop" : "Info");
  }
  return {};
}

QVariant LogListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= columnCount()) {
    return {};
  }
  switch (ColumnAt(section)) {
    case Column::kObjectName:
      return QStringLiteral("Object Name");
    case Column::kLogDate:
      return QStringLiteral("Log Date");
    case Column::kRunDate:
      return QStringLiteral("Run Date");
    case Column::kMessage:
      return QStringLiteral("Message");
  }
  return {};
}

// The text has minute precision. sort pairs it with the millisecond count, so times within the
// same minute still order correctly. An invalid time gives empty text and sorts first.
QString LogListModel::LogDateSortKey(const QDateTime& time) {
  return time.toString(QStringLiteral("yyyyMMdd HH:mm"));
}

void LogListModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= columnCount()) return;
  const Column sorted_by = ColumnAt(column);
  std::vector<SortKey> keys;
  keys.reserve(rows_.size());
  for (const Row& row : rows_) {
    const LogRecord& r = row.record;
    switch (sorted_by) {
      case Column::kObjectName:
        keys.push_back({r.object_name});
        break;
      case Column::kLogDate:
        keys.push_back({LogDateSortKey(r.log_time), MsecsOf(r.log_time)});
        break;
      case Column::kRunDate:
        // The run date has no text key, so only the milliseconds decide the order. Object-name and
        // message keys leave msecs at 0, so rows with equal text stay tied.
        keys.push_back({{}, MsecsOf(r.run_time)});
        break;
      case Column::kMessage:
        keys.push_back({r.message});
        break;
    }
  }
  const auto less = [&keys](size_t a, size_t b) {
    // Text is compared without regard to case. If the texts are equal, the time decides.
    const int text = QString::compare(keys[a].text, keys[b].text, Qt::CaseInsensitive);
    return text != 0 ? text < 0 : keys[a].msecs < keys[b].msecs;
  };
  // new_order[i]: the old row that becomes row i; equal rows keep their order either way.
  std::vector<size_t> new_order(rows_.size());
  std::iota(new_order.begin(), new_order.end(), size_t{0});
  // Descending order reverses the comparison rather than the result, so stable_sort still keeps
  // tied rows in their previous relative order.
  if (order == Qt::AscendingOrder) {
    std::stable_sort(new_order.begin(), new_order.end(), less);
  } else {
    std::stable_sort(new_order.begin(), new_order.end(),
                     [&less](size_t a, size_t b) { return less(b, a); });
  }

  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // new_row_of is the inverse of new_order. For example, new_order {2,0,1} gives new_row_of
  // {1,2,0}, which is used to move each persistent index from its old row.
  std::vector<int> new_row_of(rows_.size());
  std::deque<Row> sorted;
  for (size_t i = 0; i < new_order.size(); ++i) {
    new_row_of[new_order[i]] = static_cast<int>(i);
    sorted.push_back(std::move(rows_[new_order[i]]));
  }
  rows_ = std::move(sorted);
  // After any sort the deque may no longer be in arrival order, so DropEarliest has to search for
  // the earliest arrivals.
  in_arrival_order_ = false;
  // Persistent indexes are remapped between layoutAboutToBeChanged and layoutChanged, using the
  // row numbers they had before the move.
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& index : before) {
    after.push_back(index.isValid()
                        ? createIndex(new_row_of[static_cast<size_t>(index.row())], index.column())
                        : index);
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void LogListModel::Append(std::vector<LogRecord> batch) {
  if (batch.empty()) return;
  // A batch larger than the bound keeps only its last rows; what is there already goes first.
  const size_t skipped = batch.size() > max_rows_ ? batch.size() - max_rows_ : 0;
  const size_t incoming = batch.size() - skipped;
  const size_t overflow =
      rows_.size() + incoming > max_rows_ ? rows_.size() + incoming - max_rows_ : 0;
  // Rows are dropped before the insertion, so the row count never passes max_rows_ while the
  // signals are emitted.
  if (overflow > 0) DropEarliest(overflow);

  const int first = static_cast<int>(rows_.size());
  // New rows always go at the end and no sort is applied again. Their arrival numbers are larger
  // than any held, so in_arrival_order_ stays correct.
  beginInsertRows({}, first, first + static_cast<int>(incoming) - 1);
  for (auto it = batch.begin() + static_cast<std::ptrdiff_t>(skipped); it != batch.end(); ++it) {
    // next_arrival_ only ever grows, even across Clear, so arrival numbers stay unique and
    // increasing.
    rows_.push_back(Row{next_arrival_++, std::move(*it)});
  }
  endInsertRows();

  if (overflow + skipped > 0) {
    dropped_ += static_cast<int64_t>(overflow + skipped);
    // The count sent is the total dropped since the last Clear, not just this batch.
    emit RowsDropped(dropped_);
  }
}

void LogListModel::Clear() {
  beginResetModel();
  rows_.clear();
  // The deque is empty, so it is trivially in arrival order again. dropped_ restarts its count
  // from zero.
  in_arrival_order_ = true;
  dropped_ = 0;
  endResetModel();
}

template <typename Predicate>
void LogListModel::RemoveRowsWhere(Predicate remove) {
  // If the matching rows form one contiguous run, a precise row removal is signalled. For example,
  // matches at rows 0 to 2 remove rows 0..2, while matches at rows 0 and 4 cause a model reset.
  const auto first = std::find_if(rows_.begin(), rows_.end(), remove);
  if (first == rows_.end()) return;
  const auto run_end = std::find_if_not(first, rows_.end(), remove);
  if (std::find_if(run_end, rows_.end(), remove) == rows_.end()) {
    beginRemoveRows({}, static_cast<int>(first - rows_.begin()),
                    static_cast<int>(run_end - rows_.begin()) - 1);
    rows_.erase(first, run_end);
    endRemoveRows();
  } else {
    beginResetModel();
    std::erase_if(rows_, remove);
    endResetModel();
  }
  // An empty deque counts as being in arrival order again.
  if (rows_.empty()) in_arrival_order_ = true;
}

void LogListModel::RemoveBefore(const QDateTime& cutoff) {
  if (!cutoff.isValid()) return;
  RemoveRowsWhere([&cutoff](const Row& row) {
    // Rows without a valid log time go as well, just as the time filter rejects them.
    return !row.record.log_time.isValid() || row.record.log_time < cutoff;
  });
}

void LogListModel::DropEarliest(size_t count) {
  // Every row matches, so RemoveRowsWhere sees one contiguous run and signals a plain removal.
  if (count >= rows_.size()) {
    RemoveRowsWhere([](const Row&) { return true; });
    return;
  }
  // The arrival number of the count-th row to come in: it and every smaller one go.
  uint64_t last_dropped = 0;
  if (in_arrival_order_) {
    // Arrival numbers increase along an unsorted deque, so the count-th row holds the largest
    // number to drop.
    last_dropped = rows_[count - 1].arrival;
  } else {
    std::vector<uint64_t> arrivals;
    arrivals.reserve(rows_.size());
    for (const Row& row : rows_) arrivals.push_back(row.arrival);
    // nth_element puts the count-th smallest arrival number at count-1. Arrival numbers are
    // unique, so exactly count rows are at or below it.
    std::nth_element(arrivals.begin(), arrivals.begin() + static_cast<std::ptrdiff_t>(count - 1),
                     arrivals.end());
    last_dropped = arrivals[count - 1];
  }
  RemoveRowsWhere([last_dropped](const Row& row) { return row.arrival <= last_dropped; });
}

}  // namespace orvex::console
