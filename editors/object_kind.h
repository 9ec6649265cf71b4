// The five kinds of scheduled objects as the console shows them: the tab of each kind in a
// server window, its kind code (the enumerator type and the ObjectKind bit), its icons and the
// words that name it in questions.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace orvex::console {

enum class ObjectKind : int { kEvent = 1, kAlert = 2, kResource = 4, kJob = 8, kJobQueue = 16 };

struct KindInfo {
  ObjectKind kind;
  std::string_view tab_key;        // "JobTab"
  std::string_view tab_caption;    // "Jobs"
  std::string_view icon;           // "Job": the icon of an enabled object of the kind
  std::string_view disabled_icon;  // "JobX": the icon of a disabled one
  std::string_view word;           // "Job": the kind in the console's texts
};

// In the order of the tabs of a server window.
inline constexpr std::array<KindInfo, 5> kKinds{{
    {ObjectKind::kAlert, "AlertTab", "Alerts", "Alert", "AlertX", "Alert"},
    {ObjectKind::kEvent, "EventTab", "Events", "Event", "EventX", "Event"},
    {ObjectKind::kJobQueue, "JobQueueTab", "Job Queues", "JobQueue", "JobQueueX", "JobQueue"},
    {ObjectKind::kResource, "ResourceTab", "Resources", "Resource", "ResourceX", "Resource"},
    {ObjectKind::kJob, "JobTab", "Jobs", "Job", "JobX", "Job"},
}};

inline const KindInfo& InfoOf(ObjectKind kind) {
  for (const KindInfo& info : kKinds) {
    if (info.kind == kind) return info;
  }
  return kKinds[0];  // not reached: every ObjectKind is in the table
}

// The kind of a kind code from the server (a log record's object type); nullopt for any other
// value.
inline std::optional<ObjectKind> KindOfCode(int code) {
  for (const KindInfo& info : kKinds) {
    if (static_cast<int>(info.kind) == code) return info.kind;
  }
  return std::nullopt;
}

}  // namespace orvex::console
