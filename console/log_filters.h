// LogFilters: what one log view shows, kept in a section of the server's settings ("FiltersAll"
// for the server log, "FiltersObj" for object logs).
//
// A message is shown when it passes, in this order: the object filter (its kind is one of
// ShowObjMsgs), the time window (logged no earlier than the server's current time minus
// TimeLast), the date range (logged from DateFrom 00:00 to the end of DateTo) and the category
// filter (its log flags share a bit with Categories). A filter that is off passes everything.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QTime>
#include <cstdint>
#include <optional>

#include "console/log_record.h"

namespace orvex::console {

inline const QString kServerLogFilters = QStringLiteral("FiltersAll");
inline const QString kObjectLogFilters = QStringLiteral("FiltersObj");

inline constexpr uint16_t kAllKinds = 31;       // Event, Alert, Resource, Job, JobQueue
inline constexpr uint16_t kAllCategories = 15;  // Error, Warning, Info, Status
// The pickers' and the stored dates' earliest day: every later day is a positive server date,
// which the replay does not mistake for "no limit".
inline const QDate kEarliestFilterDate{1900, 1, 1};

// The filters, in the order a message meets them.
enum class LogFilter { kObject, kTime, kDate, kCategory };

struct LogFilters {
  bool use_object_filters = false;
  uint16_t show_obj_msgs = kAllKinds;  // ObjectKind bits
  bool use_date_filters = false;
  QDate date_from = QDate::currentDate();
  QDate date_to = QDate::currentDate();
  bool use_time_filters = false;
  QTime time_last{1, 0};  // a duration: hours, minutes and seconds
  bool use_category_filters = false;
  uint16_t categories = kAllCategories;  // log flag bits

  // The filters stored in `section`; each value that is missing, of the wrong type or out of
  // range reads as its default.
  static LogFilters Load(QSettings& settings, const QString& section);
  void Save(QSettings& settings, const QString& section) const;

  bool operator==(const LogFilters&) const = default;

  // The first filter that keeps `record` out, nullopt when it is shown. `server_now` is the
  // server's current time, which the time window counts back from.
  std::optional<LogFilter> FirstRejecting(const LogRecord& record,
                                          const QDateTime& server_now) const;
  bool Accepts(const LogRecord& record, const QDateTime& server_now) const {
    return !FirstRejecting(record, server_now).has_value();
  }

  // The oldest log time the time window keeps; invalid while the time window is off.
  QDateTime TimeCutoff(const QDateTime& server_now) const;

  // The arguments of the replay call: the kinds asked for (0: all) and the log dates from and
  // to (0: no limit on that side).
  int16_t ReplayKindMask() const;
  double ReplayFromDate() const;
  double ReplayToDate() const;
};

}  // namespace orvex::console
