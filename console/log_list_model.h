// LogListModel: the rows of a log list, in one of two layouts: the server log ("Object Name",
// "Log Date", "Message") or one object's log ("Log Date", "Run Date", "Message").
//
// Messages come in batches (a replay of any size, then live messages as they arrive), each
// batch added at the end with one insertion. The model keeps at most `max_rows` rows: beyond
// that the rows that came in first are dropped, counted, and reported by RowsDropped so that
// the window can say that the list is not the whole log.
//
// Clicking a header sorts by that column; rows added later go to the end until the next sort.
// The log date sorts by its key "yyyymmdd hh:nn" (day and minute, two-digit hours, compared as
// text), then by the time itself.
#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <cstdint>
#include <deque>
#include <vector>

#include "console/log_record.h"

namespace orvex::console {

class LogListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kDefaultMaxRows = 200000;

  // `max_rows` below 1 counts as 1.
  explicit LogListModel(LogView view, int max_rows = kDefaultMaxRows,
                        QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // Adds `batch` after the last row, dropping the earliest rows beyond the bound.
  void Append(std::vector<LogRecord> batch);
  void Clear();
  // Removes the rows logged before `cutoff` (the time window moved on).
  void RemoveBefore(const QDateTime& cutoff);
  const LogRecord& Record(int row) const { return rows_.at(static_cast<size_t>(row)).record; }
  // How many rows the bound has dropped since the model was made or last cleared.
  int64_t dropped() const { return dropped_; }

  // The sort key of a log date: "20261213 09:05".
  static QString LogDateSortKey(const QDateTime& time);

 signals:
  // Rows were dropped to keep the bound; `total` is dropped().
  void RowsDropped(qint64 total);

 private:
  struct Row {
    uint64_t arrival;  // counts up as rows come in: the smallest came in first
    LogRecord record;
  };
  enum class Column { kObjectName, kLogDate, kRunDate, kMessage };

  Column ColumnAt(int section) const;
  QVariant Icon(const LogRecord& record, Column column) const;
  // Drops the `count` rows that came in first.
  void DropEarliest(size_t count);
  // Removes the rows that `remove` picks: with one removal when they are one run of rows, with
  // a reset when they are spread over the list (after a sort).
  template <typename Predicate>
  void RemoveRowsWhere(Predicate remove);

  const LogView view_;
  const size_t max_rows_;
  std::deque<Row> rows_;
  bool in_arrival_order_ = true;  // false after a sort: the earliest rows may be anywhere
  uint64_t next_arrival_ = 0;
  int64_t dropped_ = 0;
};

}  // namespace orvex::console
