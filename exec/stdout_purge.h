// Removal of old output capture files ("*.orvxlog" in the TemporaryStore folder).
#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/ole_date.h"

namespace orvex {

// Deletes every capture file in `folder` whose time is earlier than `cutoff`. The file's time
// is its last modification (a capture that a running job still writes is never old), read
// through `clock` so that a scaled clock ages files at its own pace. A file error ends the
// purge and is reported as a Warning ("PurgeStdoutLogs : Error Cleaning stdout Logfiles: %s").
// Returns true in every case.
bool PurgeStdoutLogs(const std::string& folder, OleDate cutoff, const Clock& clock);

}  // namespace orvex
