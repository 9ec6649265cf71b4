/*
 * Converts between the server's OLE dates and QDateTime through OleDate's local date-time fields,
 * so both directions work in local time.
 */
#include "console/ole_datetime.h"

#include "platform/ole_date.h"

namespace orvex::console {

QDateTime FromOleDate(double value) {
  const std::optional<LocalDateTime> local = OleDate(value).ToLocal();
  // An OleDate that yields no local time maps to a default, invalid QDateTime.
  if (!local) return {};
  return QDateTime(QDate(local->year, local->month, local->day),
                   QTime(local->hour, local->minute, local->second, local->millisecond));
}

std::optional<double> ToOleDate(const QDateTime& time) {
  if (!time.isValid()) return std::nullopt;
  // Converted to local time first, because the OLE value is built from local fields; other times
  // would otherwise be off by their zone offset.
  const QDateTime local = time.toLocalTime();
  const QDate date = local.date();
  const QTime clock = local.time();
  const OleDate ole = OleDate::FromLocal(LocalDateTime{.year = date.year(),
                                                       .month = date.month(),
                                                       .day = date.day(),
                                                       .hour = clock.hour(),
                                                       .minute = clock.minute(),
                                                       .second = clock.second(),
                                                       .millisecond = clock.msec()});
  // FromLocal can give an invalid OleDate for fields outside its range, and that becomes nullopt.
  if (!ole.valid()) return std::nullopt;
  return ole.value();
}

}  // namespace orvex::console
