/*
 * Turns the replies of the ReplayLog calls, the server's clock and MessageLogged events into
 * LogRecords. Each replay call sends the filters' date limits (and, for the server log, the kind
 * mask). It then reads the reply's outputs as parallel arrays, one for each record field, and
 * joins them index by index. A failed call comes back as its HRESULT. A reply that is too short or
 * has the wrong element types yields fewer records or none, not an error.
 */
#include "console/log_calls.h"

#include <span>

#include "automation/safearray.h"
#include "console/ole_datetime.h"

namespace orvex::console {
namespace {

// Bstr::str() gives a std::string, which fromStdString reads as UTF-8.
QString TextOf(const Bstr& text) { return QString::fromStdString(text.str()); }

// A message that belongs to no run carries the run date 0: no date rather than 1899-12-30.
QDateTime RunTimeOf(double ole_date) { return ole_date == 0 ? QDateTime() : FromOleDate(ole_date); }

// The elements of an output array; an empty span for an EMPTY output (no records) or an array
// of another element type.
template <typename T, typename Get>
std::span<const T> Elements(const Variant& value, Get get) {
  const SafeArray* array = value.array();
  if (array == nullptr) return {};
  // `get` is one of SafeArray's typed accessors, called through a member pointer. It yields
  // nothing when the array holds another element type.
  const auto elements = (array->*get)();
  return elements ? *elements : std::span<const T>();
}

}  // namespace

HrOr<std::vector<LogRecord>> ReplayServerLog(client::RemoteObject& message_mgr,
                                             const LogFilters& filters) {
  client::InvokeResult replay = message_mgr.Invoke(
      "ReplayLog", MemberKind::kMethod,
      {Variant::FromI2(filters.ReplayKindMask()), Variant::FromI4(0),
       Variant::FromDate(filters.ReplayFromDate()), Variant::FromDate(filters.ReplayToDate())});
  // A reply with fewer than six outputs counts as having no records, not as an error.
  if (Failed(replay.hr)) return HrError{replay.hr};
  std::vector<LogRecord> records;
  if (replay.outputs.size() < 6) return records;
  const auto names = Elements<Bstr>(replay.outputs[0], &SafeArray::BstrElements);
  const auto kinds = Elements<int16_t>(replay.outputs[1], &SafeArray::I2Elements);
  const auto log_times = Elements<double>(replay.outputs[2], &SafeArray::DateElements);
  const auto run_times = Elements<double>(replay.outputs[3], &SafeArray::DateElements);
  const auto texts = Elements<Bstr>(replay.outputs[4], &SafeArray::BstrElements);
  const auto flags = Elements<int32_t>(replay.outputs[5], &SafeArray::I4Elements);
  // The arrays are parallel; a server that sent them of unequal lengths gets the common part.
  const size_t count = std::min({names.size(), kinds.size(), log_times.size(), run_times.size(),
                                 texts.size(), flags.size()});
  records.reserve(count);
  // Example: 5 names but only 4 of every other array give 4 records, and the fifth name is
  // dropped.
  for (size_t i = 0; i < count; ++i) {
    // The log time is always converted. Only the run time maps 0 to an empty date.
    records.push_back({TextOf(names[i]), kinds[i], FromOleDate(log_times[i]),
                       RunTimeOf(run_times[i]), TextOf(texts[i]), flags[i]});
  }
  return records;
}

HrOr<std::vector<LogRecord>> ReplayObjectLog(client::RemoteObject& object,
                                             const LogFilters& filters) {
  client::InvokeResult replay = object.Invoke(
      "ReplayLog", MemberKind::kMethod,
      {Variant::FromI4(0), Variant::FromDate(filters.ReplayFromDate()),
       Variant::FromDate(filters.ReplayToDate())});
  if (Failed(replay.hr)) return HrError{replay.hr};
  std::vector<LogRecord> records;
  // An object's log sends four arrays, not six. Its records get an empty name and kind 0.
  if (replay.outputs.size() < 4) return records;
  const auto log_times = Elements<double>(replay.outputs[0], &SafeArray::DateElements);
  const auto run_times = Elements<double>(replay.outputs[1], &SafeArray::DateElements);
  const auto texts = Elements<Bstr>(replay.outputs[2], &SafeArray::BstrElements);
  const auto flags = Elements<int32_t>(replay.outputs[3], &SafeArray::I4Elements);
  const size_t count =
      std::min({log_times.size(), run_times.size(), texts.size(), flags.size()});
  records.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    records.push_back(
        {QString(), 0, FromOleDate(log_times[i]), RunTimeOf(run_times[i]), TextOf(texts[i]), flags[i]});
  }
  return records;
}

HrOr<QDateTime> ServerTime(const client::OrvexSvcMgr& mgr) {
  double now = 0;
  if (const HRESULT hr = mgr.GetServerTime(&now); Failed(hr)) return HrError{hr};
  return FromOleDate(now);
}

std::optional<LogRecord> RecordOfEvent(const client::EventCall& event) {
  if (event.member == nullptr || event.member->name != "MessageLogged") return std::nullopt;
  const std::vector<Variant>& args = event.args;
  // The message manager's event leads with the object's name and kind.
  const size_t lead = args.size() == 6 ? 2 : 0;
  // Six arguments put flags, log time, run time and text at indexes 2 to 5. Four arguments put
  // them at 0 to 3. Any other count is rejected before an index is read.
  if (args.size() != 6 && args.size() != 4) return std::nullopt;
  LogRecord record;
  if (lead == 2) {
    const Bstr* name = args[0].GetBstr();
    const std::optional<int32_t> kind = args[1].GetI4();
    // Here the kind arrives as an I4, while the replay reads kinds as I2. A missing name or a kind
    // of another type drops the whole event.
    if (name == nullptr || !kind) return std::nullopt;
    record.object_name = TextOf(*name);
    record.kind = *kind;
  }
  const std::optional<int32_t> flags = args[lead].GetI4();
  const std::optional<double> log_time = args[lead + 1].GetDate();
  const std::optional<double> run_time = args[lead + 2].GetDate();
  const Bstr* text = args[lead + 3].GetBstr();
  // An argument of the wrong type rejects the event rather than giving a partial record.
  if (!flags || !log_time || !run_time || text == nullptr) return std::nullopt;
  record.log_flags = *flags;
  record.log_time = FromOleDate(*log_time);
  record.run_time = RunTimeOf(*run_time);
  record.message = TextOf(*text);
  return record;
}

}  // namespace orvex::console
