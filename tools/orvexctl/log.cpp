// orvexctl log [--kind K] [--since DATE] [--count N] [--follow]: the server log as the caller may
// read it, one record per line, then (with --follow) the messages logged from now on.
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "automation/safearray.h"
#include "client/value_text.h"
#include "log/log_flags.h"
#include "tools/orvexctl/ctl.h"

namespace orvexctl {
namespace {

using orvex::MemberKind;

// These are the same bit codes that list.cpp uses. Here they serve as the words of --kind and as
// labels for records.
struct KindWord {
  const char* word;
  int16_t code;
};
constexpr std::array<KindWord, 5> kKindWords = {
    {{"event", 1}, {"alert", 2}, {"resource", 4}, {"job", 8}, {"queue", 16}}};

// A code outside the table still prints: 32 gives "kind 32".
std::string KindText(int32_t code) {
  for (const KindWord& k : kKindWords) {
    if (k.code == code) return k.word;
  }
  return "kind " + std::to_string(code);
}

// Error outranks Warning, which outranks Status, so flags with both the error and warning bits
// print "Error". The output-kept suffix is added whatever the category.
std::string CategoryText(int32_t flags) {
  std::string text = (flags & orvex::kLogError)     ? "Error"
                     : (flags & orvex::kLogWarning) ? "Warning"
                     : (flags & orvex::kLogStatus)  ? "Status"
                                                    : "Info";
  if (flags & orvex::kLogStdoutAvailable) text += " (output kept)";
  return text;
}

// "TIME KIND "NAME" CATEGORY: MESSAGE", the form of a replayed record and of a live message.
std::string RecordLine(double log_time, int32_t kind, const std::string& name, int32_t flags,
                       const std::string& message) {
  // The time is formatted as a date Variant, so replayed records and live messages share one
  // format.
  return orvex::client::FormatBareValue(Variant::FromDate(log_time)) + " " + KindText(kind) +
         " \"" + name + "\" " + CategoryText(flags) + ": " + message;
}

struct LogOptions {
  int16_t kinds = 0;  // 0: every kind
  double since = 0;   // OLE date; 0: from the start of the log
  int32_t count = 0;  // the newest records to show; 0: every record
  bool follow = false;
};

// Parses the options; a usage text when they are wrong.
std::optional<std::string> ParseOptions(const std::vector<std::string>& args, LogOptions* out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--follow") {
      out->follow = true;
      continue;
    }
    // Every option except --follow takes the next word as its value, so a trailing "--count" gives
    // "log: --count needs a value".
    if (i + 1 >= args.size()) return "log: " + a + " needs a value";
    const std::string& v = args[++i];
    if (a == "--kind") {
      bool known = false;
      for (const KindWord& k : kKindWords) {
        if (v == k.word || v == std::string(k.word) + "s") {
          // Repeated --kind options are ORed together: --kind job --kind events gives 8 | 1 = 9.
          out->kinds = static_cast<int16_t>(out->kinds | k.code);
          known = true;
        }
      }
      if (!known) return "log: unknown kind '" + v + "' (event, alert, resource, job, queue)";
    } else if (a == "--since") {
      // The word is parsed as a value with the "date:" prefix, so --since accepts whatever that
      // syntax reads as a date.
      auto date = orvex::client::ParseValue("date:" + v);
      if (!date.ok() || !date->GetDate()) return "log: '" + v + "' is no date (2026-12-12T10:00)";
      out->since = *date->GetDate();
    } else if (a == "--count") {
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      // Rejects an empty word, trailing text ("5x"), zero, negatives and anything above INT32_MAX.
      if (end == v.c_str() || *end != '\0' || n < 1 || n > INT32_MAX) {
        return "log: '" + v + "' is no count of records (1 or more)";
      }
      out->count = static_cast<int32_t>(n);
    } else {
      return "log: unknown option " + a;
    }
  }
  return std::nullopt;
}

// Copies the elements of a Variant's array through the given SafeArray getter. A value that is not
// an array, or a getter that yields nullopt, gives an empty vector.
template <typename T>
std::vector<T> Elements(const Variant& value,
                        std::optional<std::span<const T>> (orvex::SafeArray::*get)() const) {
  std::vector<T> out;
  if (const orvex::SafeArray* array = value.array()) {
    if (auto elements = (array->*get)()) out.assign(elements->begin(), elements->end());
  }
  return out;
}

}  // namespace

int ShowLog(Ctl& ctl, const std::vector<std::string>& args) {
  LogOptions options;
  if (auto problem = ParseOptions(args, &options)) {
    ctl.Err("orvexctl: " + *problem);
    return 2;
  }
  auto manager = ctl.New("OrvexSvc.OrvexMsg");
  if (!manager) return 1;
  // The replay counts from the oldest record; --count keeps the newest, so all are asked for.
  InvokeResult r = manager->Invoke("ReplayLog", MemberKind::kMethod,
                                   {Variant::FromI2(options.kinds), Variant::FromI4(0),
                                    Variant::FromDate(options.since), Variant::FromDate(0)});
  if (orvex::Failed(r.hr)) {
    ctl.PrintFailure("IOrvexMsg.ReplayLog", r.hr, r.error);
    return 1;
  }
  // Records print only when the call reports a positive I4 result and exactly six out values.
  // Otherwise nothing is replayed, yet the command still succeeds.
  if (r.result.GetI4().value_or(0) > 0 && r.outputs.size() == 6) {
    const auto names = Elements<orvex::Bstr>(r.outputs[0], &orvex::SafeArray::BstrElements);
    const auto kinds = Elements<int16_t>(r.outputs[1], &orvex::SafeArray::I2Elements);
    const auto times = Elements<double>(r.outputs[2], &orvex::SafeArray::DateElements);
    const auto texts = Elements<orvex::Bstr>(r.outputs[4], &orvex::SafeArray::BstrElements);
    const auto flags = Elements<int32_t>(r.outputs[5], &orvex::SafeArray::I4Elements);
    // Taking the shortest column keeps every index in range if the arrays differ in length.
    const size_t n =
        std::min({names.size(), kinds.size(), times.size(), texts.size(), flags.size()});
    // With n = 10 and --count 3, first = 7 and records 7, 8 and 9 print. With --count 20, first =
    // 0 and all ten print.
    const size_t first =
        options.count > 0 && n > static_cast<size_t>(options.count) ? n - options.count : 0;
    for (size_t i = first; i < n; ++i) {
      ctl.Out(RecordLine(times[i], kinds[i], names[i].str(), flags[i], texts[i].str()));
    }
  }
  if (!options.follow) return 0;
  // MessageLogged(bszObjName, lObjType, lLogFlags, dLogTime, dRunTime, bszMsg).
  const auto line =
      [kinds = options.kinds](const orvex::client::EventCall& event) -> std::optional<std::string> {
    // An event with any other argument count prints nothing.
    if (event.args.size() != 6) return std::nullopt;
    const int32_t kind = event.args[1].GetI4().value_or(0);
    // With kinds = 9 (event and job), a kind-4 message gives 4 & 9 = 0 and is skipped. With kinds
    // = 0 nothing is filtered.
    if (kinds != 0 && (kind & kinds) == 0) return std::nullopt;
    const orvex::Bstr* name = event.args[0].GetBstr();
    const orvex::Bstr* message = event.args[5].GetBstr();
    // A missing name or message prints as empty text, and a time that is not a date prints as date
    // 0.
    return RecordLine(event.args[3].GetDate().value_or(0), kind, name ? name->str() : "",
                      event.args[2].GetI4().value_or(0), message ? message->str() : "");
  };
  // Passing nullopt as the time watches until a signal arrives or the connection is lost. A false
  // from Watch becomes exit status 1.
  return ctl.Watch(*manager, std::nullopt, line) ? 0 : 1;
}

}  // namespace orvexctl
