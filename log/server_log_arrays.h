// The server log read as the seven arrays that the replay methods hand to clients: log times
// and run times (VT_ARRAY|VT_DATE), kinds (VT_ARRAY|VT_I2), object IDs and log flags
// (VT_ARRAY|VT_I4), object names and messages (VT_ARRAY|VT_BSTR), zero-based, oldest first.
#pragma once

#include <cstdint>

#include "automation/variant.h"
#include "log/server_log.h"

namespace orvex {

struct LogArrays {
  Variant log_times;
  Variant run_times;
  Variant kinds;
  Variant object_ids;
  Variant flags;
  Variant names;
  Variant messages;
};

// ServerLogRead into the seven arrays. Returns the record count (the arrays hold that many
// elements) or -1; on -1, and on 0 from an empty log, the outputs are left as they were.
// `visible` as for ServerLogRead.
int32_t ServerLogReadArrays(ServerLog& log, int16_t kind_mask, int32_t object_id, int32_t requested,
                            double from_date, double to_date, LogArrays& out,
                            const RecordFilter& visible = {});

}  // namespace orvex
