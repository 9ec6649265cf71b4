/*
 * Checks LogListModel through its public calls: the headers of each view, texts and icons, one
 * rowsInserted per non-empty batch, a bound that drops the earliest arrivals even after a sort,
 * sorting every column both ways with persistent indexes kept, and RemoveBefore on contiguous and
 * scattered rows. Rows are read back as message texts, so expected orders are compared as string
 * lists.
 */
#include "console/log_list_model.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <algorithm>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QtGlobal>
#include <QStringList>
#include <vector>

#include "console/icons.h"
#include "log/log_flags.h"

namespace orvex::console {
namespace {

// Builds a record of object "nightly", kind 8, whose log and run times both equal `log_time`. The
// default leaves them null, which suits tests that only count rows or order them by arrival.
LogRecord Message(const QString& text, QDateTime log_time = {}) {
  LogRecord r;
  r.object_name = QStringLiteral("nightly");
  r.kind = 8;
  r.log_time = log_time;
  r.run_time = log_time;
  r.message = text;
  return r;
}

// Texts run from "m<from>" to "m<from+count-1>": Numbered(3, 4) gives m3 to m6, so a test can tell
// which arrivals survived the bound.
std::vector<LogRecord> Numbered(int from, int count) {
  std::vector<LogRecord> batch;
  for (int i = from; i < from + count; ++i) batch.push_back(Message(QStringLiteral("m%1").arg(i)));
  return batch;
}

QStringList Messages(const LogListModel& model) {
  QStringList messages;
  for (int row = 0; row < model.rowCount(); ++row) messages << model.Record(row).message;
  return messages;
}

QStringList Headers(const LogListModel& model) {
  QStringList headers;
  for (int column = 0; column < model.columnCount(); ++column) {
    headers << model.headerData(column, Qt::Horizontal).toString();
  }
  return headers;
}

TEST(LogListModelTest, ColumnsOfEachView) {
  EXPECT_EQ(Headers(LogListModel(LogView::kServerLog)),
            QStringList({"Object Name", "Log Date", "Message"}));
  EXPECT_EQ(Headers(LogListModel(LogView::kObjectLog)),
            QStringList({"Log Date", "Run Date", "Message"}));
}

// In the server view, column 0 carries an icon chosen by kind and flags: kind 8 gives Job, the
// error flag turns it to JobX, and kind 0 gets none. In the object view, column 0 is the log date
// and shows Info or Stop instead.
TEST(LogListModelTest, ShowsTheRecordsTextsAndIcons) {
  const QDateTime logged(QDate(2026, 5, 10), QTime(9, 5, 42));
  LogRecord job = Message(QStringLiteral("Job Started"), logged);
  job.run_time = logged.addSecs(-3);
  LogRecord failed = job;
  failed.log_flags = kLogWarning | kLogError;
  LogRecord no_object = job;
  no_object.kind = 0;

  LogListModel server(LogView::kServerLog);
  server.Append({job, failed, no_object});
  EXPECT_EQ(server.data(server.index(0, 0)).toString(), QStringLiteral("nightly"));
  EXPECT_TRUE(server.data(server.index(0, 1)).toString().contains(QStringLiteral(":05:42")));
  EXPECT_EQ(server.data(server.index(0, 2)).toString(), QStringLiteral("Job Started"));
  const auto icon_at = [](const LogListModel& model, int row, int column) {
    return model.data(model.index(row, column), Qt::DecorationRole).value<QIcon>().cacheKey();
  };
  ASSERT_FALSE(ConsoleIcon("Job").isNull());
  EXPECT_EQ(icon_at(server, 0, 0), ConsoleIcon("Job").cacheKey());
  EXPECT_EQ(icon_at(server, 1, 0), ConsoleIcon("JobX").cacheKey());
  EXPECT_FALSE(server.data(server.index(2, 0), Qt::DecorationRole).isValid());
  EXPECT_FALSE(server.data(server.index(0, 1), Qt::DecorationRole).isValid());

  LogListModel object(LogView::kObjectLog);
  object.Append({job, failed});
  EXPECT_TRUE(object.data(object.index(0, 0)).toString().contains(QStringLiteral(":05:42")));
  // run_time is 3 s before the log time, so Run Date reads :05:39 where Log Date reads :05:42.
  EXPECT_TRUE(object.data(object.index(0, 1)).toString().contains(QStringLiteral(":05:39")));
  EXPECT_EQ(icon_at(object, 0, 0), ConsoleIcon("Info").cacheKey());
  EXPECT_EQ(icon_at(object, 1, 0), ConsoleIcon("Stop").cacheKey());
  EXPECT_FALSE(object.data(object.index(5, 0)).isValid());
}

TEST(LogListModelTest, EachBatchIsOneInsertion) {
  LogListModel model(LogView::kServerLog);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  model.Append(Numbered(0, 150000));
  // The empty batch must emit nothing, so three Append calls give two signals. 150,001 rows stay
  // under the default bound of 200,000, so nothing is dropped.
  model.Append({});
  model.Append(Numbered(150000, 1));
  ASSERT_EQ(inserted.size(), 2);
  EXPECT_EQ(inserted[0][1].toInt(), 0);
  EXPECT_EQ(inserted[0][2].toInt(), 149999);
  EXPECT_EQ(inserted[1][1].toInt(), 150000);
  EXPECT_EQ(inserted[1][2].toInt(), 150000);
  EXPECT_EQ(model.rowCount(), 150001);
  EXPECT_EQ(model.Record(150000).message, QStringLiteral("m150000"));
  EXPECT_EQ(model.dropped(), 0);
}

TEST(LogListModelTest, DropsTheEarliestRowsBeyondTheBound) {
  LogListModel model(LogView::kServerLog, 5);
  QSignalSpy dropped(&model, &LogListModel::RowsDropped);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

  model.Append(Numbered(0, 3));
  EXPECT_EQ(dropped.size(), 0);
  // 3 rows plus 4 make 7 against a bound of 5, so the 2 earliest arrivals, m0 and m1, go, and
  // RowsDropped carries the running total 2.
  model.Append(Numbered(3, 4));
  EXPECT_EQ(Messages(model), QStringList({"m2", "m3", "m4", "m5", "m6"}));
  EXPECT_EQ(model.dropped(), 2);
  ASSERT_EQ(dropped.size(), 1);
  EXPECT_EQ(dropped[0][0].toLongLong(), 2);

  // A batch larger than the bound keeps its own last rows only.
  model.Append(Numbered(7, 8));
  // The 5 held rows and the batch's own first 3 (m7 to m9) are dropped: 2 + 5 + 3 = 10. The batch
  // is still a single insertion, the third in all.
  EXPECT_EQ(Messages(model), QStringList({"m10", "m11", "m12", "m13", "m14"}));
  EXPECT_EQ(model.dropped(), 10);
  EXPECT_EQ(inserted.size(), 3);

  model.Clear();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.dropped(), 0);
}

TEST(LogListModelTest, TheBoundDropsTheEarliestRowsWhereverASortPutThem) {
  LogListModel model(LogView::kServerLog, 4);
  // Arrivals 0 to 3 are b, d, a, c, and sorting puts them as a, b, c, d. The new rows e and f go
  // to the end. The bound then drops b and d, the two earliest arrivals, although they sit at rows
  // 1 and 3.
  model.Append({Message("b"), Message("d"), Message("a"), Message("c")});
  model.sort(2, Qt::AscendingOrder);
  ASSERT_EQ(Messages(model), QStringList({"a", "b", "c", "d"}));
  model.Append({Message("e"), Message("f")});
  EXPECT_EQ(Messages(model), QStringList({"a", "c", "e", "f"}));
  EXPECT_EQ(model.dropped(), 2);
}

TEST(LogListModelTest, SortsByEachColumn) {
  // The log date sorts by its key, the day and the minute with two-digit hours, then by the
  // time within the minute.
  struct Row {
    const char* name;
    QDateTime logged;
    int run_order;
    const char* message;
  };
  // The message column expects a, B, c, d, so it does not sort by plain character codes, where B
  // would come first. On the log date, c and d share the key "20260510 10:05", and their seconds
  // put c before d.
  const std::vector<Row> rows = {
      {"beta", QDateTime(QDate(2026, 5, 10), QTime(10, 5, 0)), 3, "c"},
      {"Alpha", QDateTime(QDate(2026, 5, 10), QTime(9, 5, 0)), 1, "a"},
      {"gamma", QDateTime(QDate(2026, 5, 9), QTime(23, 0, 0)), 4, "B"},
      {"delta", QDateTime(QDate(2026, 5, 10), QTime(10, 5, 30)), 2, "d"},
  };
  std::vector<LogRecord> records;
  for (const Row& row : rows) {
    LogRecord r = Message(QString::fromLatin1(row.message), row.logged);
    r.object_name = QString::fromLatin1(row.name);
    r.run_time = QDateTime(QDate(2026, 1, 1), QTime(row.run_order, 0));
    records.push_back(r);
  }
  struct Case {
    LogView view;
    int column;
    QStringList ascending;  // messages
  };
  // Run times are 01:00 to 04:00 on one day, by run_order, so Run Date gives a, d, c, B.
  const std::vector<Case> cases = {
      {LogView::kServerLog, 0, {"a", "c", "d", "B"}},
      {LogView::kServerLog, 1, {"B", "a", "c", "d"}},
      {LogView::kServerLog, 2, {"a", "B", "c", "d"}},
      {LogView::kObjectLog, 0, {"B", "a", "c", "d"}},
      {LogView::kObjectLog, 1, {"a", "d", "c", "B"}},
      {LogView::kObjectLog, 2, {"a", "B", "c", "d"}},
  };
  for (const Case& c : cases) {
    LogListModel model(c.view);
    model.Append(records);
    model.sort(c.column, Qt::AscendingOrder);
    EXPECT_EQ(Messages(model), c.ascending) << "column " << c.column;
    model.sort(c.column, Qt::DescendingOrder);
    QStringList descending = c.ascending;
    std::reverse(descending.begin(), descending.end());
    EXPECT_EQ(Messages(model), descending) << "column " << c.column;
  }
  EXPECT_EQ(LogListModel::LogDateSortKey(rows[1].logged), QStringLiteral("20260510 09:05"));
}

TEST(LogListModelTest, SortKeepsSelectedRowsAndEqualRowsInOrder) {
  LogListModel model(LogView::kServerLog);
  // Two rows are equal on their message and told apart by object name. They check that equal rows
  // keep their arrival order in both directions, even when sorting descending.
  std::vector<LogRecord> records = {Message("x"), Message("y"), Message("x"), Message("a")};
  records[0].object_name = QStringLiteral("first x");
  records[2].object_name = QStringLiteral("second x");
  model.Append(records);
  // The persistent index on y must follow its row through each sort: row 1, then row 0 descending,
  // then row 3 ascending.
  const QPersistentModelIndex y(model.index(1, 2));
  QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);

  model.sort(2, Qt::DescendingOrder);
  EXPECT_EQ(Messages(model), QStringList({"y", "x", "x", "a"}));
  EXPECT_EQ(model.Record(1).object_name, QStringLiteral("first x"));
  EXPECT_EQ(y.row(), 0);
  EXPECT_EQ(y.data().toString(), QStringLiteral("y"));
  EXPECT_EQ(layout.size(), 1);

  model.sort(2, Qt::AscendingOrder);
  EXPECT_EQ(model.Record(1).object_name, QStringLiteral("first x"));
  EXPECT_EQ(y.row(), 3);
}

TEST(LogListModelTest, RemoveBeforeTakesTheRowsLoggedBeforeTheCutoff) {
  const QDateTime t0(QDate(2026, 5, 10), QTime(8, 0));
  LogListModel model(LogView::kServerLog);
  std::vector<LogRecord> records;
  for (int i = 0; i < 5; ++i) records.push_back(Message(QStringLiteral("m%1").arg(i), t0.addSecs(60 * i)));
  model.Append(records);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

  // An invalid cutoff, and one before every row, remove nothing and emit no rowsRemoved.
  model.RemoveBefore(QDateTime());
  model.RemoveBefore(t0.addSecs(-1));
  EXPECT_EQ(model.rowCount(), 5);
  // The cutoff 08:02 removes m0 and m1 as one run, rows 0 to 1. m2, logged exactly at 08:02,
  // stays, because only earlier times go.
  model.RemoveBefore(t0.addSecs(120));
  EXPECT_EQ(Messages(model), QStringList({"m2", "m3", "m4"}));
  ASSERT_EQ(removed.size(), 1);
  EXPECT_EQ(removed[0][1].toInt(), 0);
  EXPECT_EQ(removed[0][2].toInt(), 1);

  // Spread over the list by a sort.
  model.Append({Message("m5", t0.addSecs(600)), Message("m6", t0)});
  // After this sort the rows read m6, m5, m4, m3, m2, with "old" appended last. The rows before
  // 08:03:20 (m6, m3, m2 and old) are therefore not one run, and only m5 and m4 remain.
  model.sort(2, Qt::DescendingOrder);
  model.Append({Message("old", t0)});
  model.RemoveBefore(t0.addSecs(200));
  EXPECT_EQ(Messages(model), QStringList({"m5", "m4"}));
}

}  // namespace
}  // namespace orvex::console
