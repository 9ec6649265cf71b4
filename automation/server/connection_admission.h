// ConnectionAdmission: who may open one more connection to the automation server.
//
// Every local user may connect, so one user could otherwise take every connection the server
// allows and lock everyone else out. Two bounds stop that:
//   - a per-user limit: an ordinary user holds at most `per_user` connections at a time;
//   - a reserve for administrators: the last `admin_reserve` of the `max_connections` places
//     are taken only by administrators, who are not subject to the per-user limit either, so an
//     administrator can always connect and look at what is going on.
// A refused connection is closed by the server at once.
//
// Not thread-safe: the server keeps it under its lock of server-wide state.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <unordered_map>

namespace orvex {

class ConnectionAdmission {
 public:
  ConnectionAdmission(size_t max_connections, size_t per_user, size_t admin_reserve);

  enum class Verdict {
    kAdmitted,
    kUserLimit,   // the user holds `per_user` connections already
    kServerFull,  // no place left that this caller may take
  };
  // Admits one more connection of `uid` (counted until Leave) or says why not.
  Verdict Admit(uid_t uid, bool administrator);
  // A connection that Admit counted has closed.
  void Leave(uid_t uid);

  size_t total() const { return total_; }
  size_t of_user(uid_t uid) const;

 private:
  const size_t max_connections_;
  const size_t per_user_;
  const size_t admin_reserve_;
  size_t total_ = 0;
  std::unordered_map<uid_t, size_t> per_uid_;
};

}  // namespace orvex
