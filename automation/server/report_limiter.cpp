/*
 * Keeps one window per (uid, kind) pair in a map. Admit opens or reopens a window and counts the
 * reports that fall inside it. TakeEnded collects and erases the windows whose time has passed,
 * and NextEnd tells the owner when to call TakeEnded next.
 */
#include "report_limiter.h"

namespace orvex {

bool ReportLimiter::Admit(uid_t uid, const std::string& kind, Clock::time_point now) {
  const auto [it, opened] = windows_.try_emplace({uid, kind}, Window{now, 0});
  if (opened) return true;
  // A window covers start up to, but not including, start + window_. With a zero window no report
  // is ever counted.
  if (now - it->second.start < window_) {
    ++it->second.left_out;
    return false;
  }
  // The window has ended without TakeEnded: its count is lost rather than reported late.
  it->second = Window{now, 0};
  return true;
}

std::vector<ReportLimiter::Summary> ReportLimiter::TakeEnded(Clock::time_point now) {
  std::vector<Summary> ended;
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (now - it->second.start < window_) {
      ++it;
      continue;
    }
    if (it->second.left_out > 0) {
      // Windows that counted nothing are erased without a summary.
      ended.push_back(Summary{it->first.first, it->first.second, it->second.left_out});
    }
    it = windows_.erase(it);
  }
  return ended;
}

std::optional<ReportLimiter::Clock::time_point> ReportLimiter::NextEnd() const {
  std::optional<Clock::time_point> next;
  for (const auto& [key, window] : windows_) {
    const Clock::time_point end = window.start + window_;
    if (!next || end < *next) next = end;
  }
  return next;
}

}  // namespace orvex
