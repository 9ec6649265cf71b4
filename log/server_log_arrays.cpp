/*
 * Adapts ServerLogRead for automation callers. It reads into local columns, turns each column into
 * a SAFEARRAY and stores it as a Variant in LogArrays. Conversion runs only after a read that
 * returned a count and filled the columns. out is assigned only once all seven arrays were built,
 * so a failure or an empty log leaves it as it was.
 */
#include "server_log_arrays.h"

#include "automation/safearray.h"
#include "platform/event_log.h"

namespace orvex {
namespace {

constexpr const char* kReportModule = "OrvexSvc";

// Moves each text out of the column into a Bstr; the column is not used after this.
std::vector<Bstr> ToBstrs(std::vector<std::string>& texts) {
  std::vector<Bstr> out;
  out.reserve(texts.size());
  for (std::string& t : texts) out.emplace_back(std::move(t));
  return out;
}

}  // namespace

int32_t ServerLogReadArrays(ServerLog& log, int16_t kind_mask, int32_t object_id, int32_t requested,
                            double from_date, double to_date, LogArrays& out,
                            const RecordFilter& visible) {
  LogColumns columns;
  const int32_t count =
      log.ServerLogRead(kind_mask, object_id, requested, from_date, to_date, columns, visible);
  // An empty log returns 0 here with out untouched, because that read leaves filled false.
  if (count < 0 || !columns.filled) return count;

  auto log_times = SafeArray::FromDates(std::move(columns.log_times));
  auto run_times = SafeArray::FromDates(std::move(columns.run_times));
  auto kinds = SafeArray::FromI2s(std::move(columns.kinds));
  auto ids = SafeArray::FromI4s(std::move(columns.object_ids));
  auto flags = SafeArray::FromI4s(std::move(columns.flags));
  auto names = SafeArray::FromBstrs(ToBstrs(columns.names));
  auto messages = SafeArray::FromBstrs(ToBstrs(columns.messages));
  // Any failed conversion returns -1 with the same report that ServerLogRead gives when it cannot
  // reserve its columns.
  if (!log_times.ok() || !run_times.ok() || !kinds.ok() || !ids.ok() || !flags.ok() ||
      !names.ok() || !messages.ok()) {
    ORVEX_REPORT(kReportWarning, "Insufficient memory to create ServerLog SAFEARRAYs");
    return -1;
  }
  out.log_times = Variant::FromArray(std::move(*log_times));
  out.run_times = Variant::FromArray(std::move(*run_times));
  out.kinds = Variant::FromArray(std::move(*kinds));
  out.object_ids = Variant::FromArray(std::move(*ids));
  out.flags = Variant::FromArray(std::move(*flags));
  out.names = Variant::FromArray(std::move(*names));
  out.messages = Variant::FromArray(std::move(*messages));
  return count;
}

}  // namespace orvex
