// The call context: who is calling, for the duration of one client call.
//
// The server sets the caller of each client call on the worker thread that runs it
// (ScopedCallContext) and clears it afterwards. Code that runs for the engine or on any other
// thread sees no context: CurrentCall() returns null there, and the access checks treat such
// calls as the service's own.
//
// Identity: the peer's Unix account from the socket's credentials (SO_PEERCRED) at connect
// time, written "DOMAIN\user" with DOMAIN the local computer name (upper case) and the user
// name in lower case; a uid that the password database does not know is named "#<uid>". A
// caller is an administrator when its uid is 0 or when it belongs to the administrators' group
// (the group named by the registry value AdminGroup, passed in by the service): as the peer's
// group at connect time, the primary group of its account, or a supplementary group that lists
// it in the group database. Membership is read when the connection is made.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/unix_socket.h"

namespace orvex {

inline constexpr const char* kDefaultAdminGroup = "orvex-admins";

struct CallContext {
  std::string account;  // "DOMAIN\user"
  uid_t uid = 0;
  gid_t gid = 0;
  pid_t pid = 0;
  bool administrator = false;
};

// The context of the client call running on this thread; null for every other code.
const CallContext* CurrentCall();

// Makes `context` the current call of this thread until destruction, which restores the
// previous one. `context` must outlive the scope, so a temporary is refused at compile time.
class ScopedCallContext {
 public:
  explicit ScopedCallContext(const CallContext& context);
  explicit ScopedCallContext(const CallContext&& context) = delete;
  ~ScopedCallContext();
  ScopedCallContext(const ScopedCallContext&) = delete;
  ScopedCallContext& operator=(const ScopedCallContext&) = delete;

 private:
  const CallContext* previous_;
};

// The context of a connected peer; `admin_group` names the administrators' group.
CallContext CallContextOfPeer(const PeerCredentials& peer, const std::string& admin_group);

}  // namespace orvex
