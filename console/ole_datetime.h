// The server's dates (OLE automation dates, local time) as Qt date-times and back.
#pragma once

#include <QDateTime>
#include <optional>

namespace orvex::console {

// The local date-time of an OLE date; an invalid QDateTime when the value is not a valid date.
QDateTime FromOleDate(double value);
// The OLE date of a local date-time, to the millisecond; nullopt when `time` is invalid or
// outside the years 100 to 9999.
std::optional<double> ToOleDate(const QDateTime& time);

}  // namespace orvex::console
