/*
 * Counts open connections in total and per uid. Admit checks the bounds against these counts and
 * counts each connection it admits. Leave uncounts one, and a uid whose count reaches zero is
 * removed from the map.
 */
#include "connection_admission.h"

#include <algorithm>

namespace orvex {

ConnectionAdmission::ConnectionAdmission(size_t max_connections, size_t per_user,
                                         size_t admin_reserve)
    : max_connections_(max_connections),
      per_user_(per_user),
      admin_reserve_(std::min(admin_reserve, max_connections)) {}

ConnectionAdmission::Verdict ConnectionAdmission::Admit(uid_t uid, bool administrator) {
  if (administrator) {
    if (total_ >= max_connections_) return Verdict::kServerFull;
  } else {
    // This cannot underflow because the constructor clamps the reserve to max_connections. With 10
    // and 2, ordinary users stop at 8.
    if (total_ >= max_connections_ - admin_reserve_) return Verdict::kServerFull;
    if (of_user(uid) >= per_user_) return Verdict::kUserLimit;
  }
  ++total_;
  ++per_uid_[uid];
  return Verdict::kAdmitted;
}

void ConnectionAdmission::Leave(uid_t uid) {
  const auto found = per_uid_.find(uid);
  if (found == per_uid_.end()) return;
  if (--found->second == 0) per_uid_.erase(found);
  --total_;
}

size_t ConnectionAdmission::of_user(uid_t uid) const {
  const auto found = per_uid_.find(uid);
  return found == per_uid_.end() ? 0 : found->second;
}

}  // namespace orvex
