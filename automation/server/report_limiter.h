// ReportLimiter: keeps reports of misbehaving clients from flooding the event log.
//
// Reports are grouped by the client's uid and a kind of fault ("connection closed",
// "connection refused", ...). The first report of a group is written at once and opens a window
// (a minute by default); further reports of that group within the window are only counted. When
// the window ends, a group that counted any is summarised in one line ("N more ... in the last
// minute"); the next report after that opens a new window. So a client that misbehaves
// thousands of times a minute costs at most two lines a minute per kind, and one that
// misbehaves once is reported at once, in full.
//
// Time is passed in, so that the owner decides the clock. Not thread-safe: the server's I/O
// thread owns it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

class ReportLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReportLimiter(Clock::duration window = std::chrono::minutes(1)) : window_(window) {}

  // True: write this report now. False: it was counted for the window's summary.
  bool Admit(uid_t uid, const std::string& kind, Clock::time_point now);

  struct Summary {
    uid_t uid;
    std::string kind;
    uint64_t left_out;  // reports counted and not written
  };
  // The groups whose window has ended by `now` and that left reports out; every ended window
  // is forgotten.
  std::vector<Summary> TakeEnded(Clock::time_point now);
  // When the earliest open window ends; nullopt when none is open.
  std::optional<Clock::time_point> NextEnd() const;

 private:
  struct Window {
    Clock::time_point start;
    uint64_t left_out = 0;
  };

  const Clock::duration window_;
  std::map<std::pair<uid_t, std::string>, Window> windows_;
};

}  // namespace orvex
