/*
 * Reads and writes one log view's filters in a QSettings group and decides whether a log record
 * passes them. Load passes each key through a tolerant reader that falls back to the matching
 * field of a default-constructed LogFilters. Save writes booleans and masks as they are and dates
 * and the time as ISO text, which the readers accept back. FirstRejecting checks the object, time,
 * date and category filters in that order and names the first one that fails. TimeCutoff gives the
 * time window's bound, and the Replay methods turn the same fields into the replay call's
 * arguments, where 0 means no limit.
 */
#include "console/log_filters.h"

#include <QMetaType>
#include <QVariant>

#include "editors/object_kind.h"
#include "console/ole_datetime.h"

namespace orvex::console {
namespace {

const QString kUseObjectFilters = QStringLiteral("UseObjectFilters");
const QString kShowObjMsgs = QStringLiteral("ShowObjMsgs");
const QString kUseDateFilters = QStringLiteral("UseDateFilters");
const QString kDateFrom = QStringLiteral("DateFrom");
const QString kDateTo = QStringLiteral("DateTo");
const QString kUseTimeFilters = QStringLiteral("UseTimeFilters");
const QString kTimeLast = QStringLiteral("TimeLast");
const QString kUseCategoryFilters = QStringLiteral("UseCategoryFilters");
const QString kCategories = QStringLiteral("Categories");

// Settings files hold text: each reader accepts its type's own value or the text that Save
// writes for it, and nothing else.

bool ReadBool(const QSettings& settings, const QString& key, bool fallback) {
  const QVariant value = settings.value(key);
  // A value that is already typed as bool is taken as it is. Any other value is trimmed and
  // lower-cased, so " TRUE " reads as true, while "2", "banana" or an empty value reads as the
  // fallback.
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  const QString text = value.toString().trimmed().toLower();
  if (text == u"true" || text == u"1") return true;
  if (text == u"false" || text == u"0") return false;
  return fallback;
}

uint16_t ReadMask(const QSettings& settings, const QString& key, uint16_t fallback) {
  bool ok = false;
  // Parsing the text as a decimal integer rejects "3.5", "1, 2", "true", "0x10000" and anything
  // that overflows qlonglong, because ok stays false. The next line rejects negative values and
  // values above 16 bits: 65536 becomes the fallback, and 65535 is kept.
  const qlonglong mask = settings.value(key).toString().trimmed().toLongLong(&ok);
  if (!ok || mask < 0 || mask > 0xFFFF) return fallback;
  return static_cast<uint16_t>(mask);
}

QDate ReadDate(const QSettings& settings, const QString& key, QDate fallback) {
  const QVariant value = settings.value(key);
  const QDate date = value.typeId() == QMetaType::QDate
                         ? value.toDate()
                         : QDate::fromString(value.toString().trimmed(), Qt::ISODate);
  // Invalid days such as 2026-02-30, days before kEarliestFilterDate and years past 9999 all read
  // as the fallback.
  if (!date.isValid() || date < kEarliestFilterDate || date.year() > 9999) return fallback;
  return date;
}

// A time of day, or the time of day of a date-time: only hours, minutes and seconds count.
QTime ReadTime(const QSettings& settings, const QString& key, QTime fallback) {
  const QVariant value = settings.value(key);
  if (value.typeId() == QMetaType::QTime) return value.toTime();
  if (value.typeId() == QMetaType::QDateTime) return value.toDateTime().time();
  const QString text = value.toString().trimmed();
  // Plain time text is tried first. If that fails, a full ISO date-time is tried and only its time
  // of day is kept, so "2026-05-01T02:15:00" gives 02:15. Both "25:61" and "90" fail both parses.
  QTime time = QTime::fromString(text, Qt::ISODate);
  if (!time.isValid()) time = QDateTime::fromString(text, Qt::ISODate).time();
  return time.isValid() ? time : fallback;
}

// Treats a time of day as a duration by counting seconds from midnight: 01:30 gives 5400.
int SecondsOf(QTime duration) { return QTime(0, 0).secsTo(duration); }

}  // namespace

LogFilters LogFilters::Load(QSettings& settings, const QString& section) {
  // The date defaults are today's date at the moment of this call, because they come from the
  // default member initializers.
  const LogFilters defaults;
  LogFilters f;
  // beginGroup scopes every key to the section, so "FiltersAll" and "FiltersObj" keep separate
  // values in one file. The endGroup at the end must match it.
  settings.beginGroup(section);
  f.use_object_filters = ReadBool(settings, kUseObjectFilters, defaults.use_object_filters);
  f.show_obj_msgs = ReadMask(settings, kShowObjMsgs, defaults.show_obj_msgs);
  f.use_date_filters = ReadBool(settings, kUseDateFilters, defaults.use_date_filters);
  f.date_from = ReadDate(settings, kDateFrom, defaults.date_from);
  f.date_to = ReadDate(settings, kDateTo, defaults.date_to);
  f.use_time_filters = ReadBool(settings, kUseTimeFilters, defaults.use_time_filters);
  f.time_last = ReadTime(settings, kTimeLast, defaults.time_last);
  f.use_category_filters = ReadBool(settings, kUseCategoryFilters, defaults.use_category_filters);
  f.categories = ReadMask(settings, kCategories, defaults.categories);
  settings.endGroup();
  return f;
}

void LogFilters::Save(QSettings& settings, const QString& section) const {
  settings.beginGroup(section);
  settings.setValue(kUseObjectFilters, use_object_filters);
  // Masks are stored as integers and dates and the time as ISO text. For example, 8|16 is written
  // as "ShowObjMsgs=24" and 01:30 as "TimeLast=01:30:00".
  settings.setValue(kShowObjMsgs, show_obj_msgs);
  settings.setValue(kUseDateFilters, use_date_filters);
  settings.setValue(kDateFrom, date_from.toString(Qt::ISODate));
  settings.setValue(kDateTo, date_to.toString(Qt::ISODate));
  settings.setValue(kUseTimeFilters, use_time_filters);
  settings.setValue(kTimeLast, time_last.toString(Qt::ISODate));
  settings.setValue(kUseCategoryFilters, use_category_filters);
  settings.setValue(kCategories, categories);
  settings.endGroup();
}

std::optional<LogFilter> LogFilters::FirstRejecting(const LogRecord& record,
                                                    const QDateTime& server_now) const {
  // The kind must be a code that KindOfCode knows and must share a bit with show_obj_msgs. Kind 0
  // therefore fails, as does an unknown code even when its bits overlap the mask.
  if (use_object_filters &&
      !(KindOfCode(record.kind).has_value() && (record.kind & show_obj_msgs) != 0)) {
    return LogFilter::kObject;
  }
  // A record without a log time fails the window. A record exactly at the cutoff passes, because
  // only strictly earlier times are rejected.
  if (use_time_filters &&
      (!record.log_time.isValid() || record.log_time < TimeCutoff(server_now))) {
    return LogFilter::kTime;
  }
  if (use_date_filters) {
    // Only the calendar day counts, so any moment on date_to passes, up to 23:59:59.999.
    const QDate day = record.log_time.date();
    if (!day.isValid() || day < date_from || day > date_to) return LogFilter::kDate;
  }
  // log_flags of 0 never shares a bit, so such a record is rejected.
  if (use_category_filters && (record.log_flags & categories) == 0) return LogFilter::kCategory;
  return std::nullopt;
}

QDateTime LogFilters::TimeCutoff(const QDateTime& server_now) const {
  // While the window is off the cutoff is invalid, which RemoveBefore treats as "remove nothing".
  if (!use_time_filters) return {};
  // For example, time_last 02:45:10 counted back from 2026-01-01 01:00 gives 2025-12-31 22:14:50.
  return server_now.addSecs(-SecondsOf(time_last));
}

int16_t LogFilters::ReplayKindMask() const {
  return use_object_filters ? static_cast<int16_t>(show_obj_msgs) : 0;
}

double LogFilters::ReplayFromDate() const {
  if (!use_date_filters) return 0;
  // The range starts at 00:00 of date_from. If the conversion fails, the result is 0, which the
  // replay reads as no lower limit.
  return ToOleDate(date_from.startOfDay()).value_or(0);
}

double LogFilters::ReplayToDate() const {
  if (!use_date_filters) return 0;
  // endOfDay is 23:59:59.999, so the whole of date_to is requested.
  return ToOleDate(date_to.endOfDay()).value_or(0);
}

}  // namespace orvex::console
