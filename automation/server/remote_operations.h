// Bounds on the operations the server runs on other computers for its callers (copying an
// object to another server, attaching by name on another Home, calls on an object forwarded
// from another server).
//
// Such an operation may wait for tens of seconds on a computer that does not answer. So it is
// admitted only within bounds, and a call beyond them fails at once instead of waiting:
//   - each caller (by uid, administrators included) has at most `per_user` under way;
//   - the server has at most `total` under way, of which the last
//     `reserved_for_administrators` only administrators may take, so ordinary users together
//     can never lock an administrator out.
// The service's own use (no call context) is not counted. An admitted operation also stands in
// a WorkerPool::BlockingRegion, so that the shared workers keep their width while it waits; the
// server gives its pool kMaxRemoteOperations spare threads for that.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <unordered_map>

#include "automation/server/call_context.h"
#include "automation/server/worker_pool.h"
#include "platform/mutex.h"
#include "platform/status.h"

namespace orvex {

inline constexpr size_t kMaxRemoteOperationsPerUser = 4;
inline constexpr size_t kMaxRemoteOperations = 16;
inline constexpr size_t kRemoteOperationsReservedForAdministrators = 4;

struct RemoteOperationLimits {
  size_t per_user = kMaxRemoteOperationsPerUser;
  size_t total = kMaxRemoteOperations;
  size_t reserved_for_administrators = kRemoteOperationsReservedForAdministrators;
};

class RemoteOperationGate;

// One admitted operation, until destruction. Used on the thread that was admitted.
class RemoteOperation {
 public:
  RemoteOperation(RemoteOperation&& other) noexcept;
  RemoteOperation& operator=(RemoteOperation&& other) noexcept;
  RemoteOperation(const RemoteOperation&) = delete;
  ~RemoteOperation();

 private:
  friend class RemoteOperationGate;
  RemoteOperation(RemoteOperationGate* gate, uid_t uid);
  void End();

  RemoteOperationGate* gate_;  // null once moved from, and for the service's own use
  uid_t uid_;
  std::unique_ptr<WorkerPool::BlockingRegion> region_;
};

class RemoteOperationGate {
 public:
  explicit RemoteOperationGate(RemoteOperationLimits limits = {}) : limits_(limits) {}

  // The gate of this process.
  static RemoteOperationGate& Default();

  // Admits an operation of `caller` (null: the service's own) or fails with a text that says
  // which bound was reached.
  Result<RemoteOperation> Admit(const CallContext* caller);

 private:
  friend class RemoteOperation;
  void Release(uid_t uid);

  const RemoteOperationLimits limits_;
  Mutex lock_;
  size_t total_ GUARDED_BY(lock_) = 0;
  std::unordered_map<uid_t, size_t> per_user_ GUARDED_BY(lock_);
};

}  // namespace orvex
