/*
 * Records which caller the client call on each thread belongs to, and derives that caller's
 * identity from socket peer credentials. ScopedCallContext puts its context into a thread-local
 * pointer and restores the saved one on destruction, so scopes must end in reverse order of
 * creation.
 */
#include "call_context.h"

#include <algorithm>

#include "platform/computer_name.h"
#include "platform/text.h"
#include "platform/user_accounts.h"

namespace orvex {
namespace {

thread_local const CallContext* t_current_call = nullptr;

}  // namespace

const CallContext* CurrentCall() { return t_current_call; }

ScopedCallContext::ScopedCallContext(const CallContext& context) : previous_(t_current_call) {
  t_current_call = &context;
}

ScopedCallContext::~ScopedCallContext() { t_current_call = previous_; }

CallContext CallContextOfPeer(const PeerCredentials& peer, const std::string& admin_group) {
  CallContext context;
  context.uid = peer.uid;
  context.gid = peer.gid;
  context.pid = peer.pid;

  const std::optional<UserAccount> account = LookUpUser(peer.uid);
  // A uid the password database doesn't know, such as 3999999, is named "#3999999".
  const std::string user = account ? AsciiLower(account->name) : "#" + std::to_string(peer.uid);
  context.account = LocalComputerName() + "\\" + user;

  context.administrator = peer.uid == 0;
  if (!context.administrator && !admin_group.empty()) {
    // An admin group name that the group database doesn't know leaves administrator false.
    if (const std::optional<gid_t> admins = LookUpGroup(admin_group)) {
      bool member = peer.gid == *admins;
      if (!member && account) {
        const std::vector<gid_t> groups = GroupsOfUser(account->name, account->primary_gid);
        member = std::find(groups.begin(), groups.end(), *admins) != groups.end();
      }
      context.administrator = member;
    }
  }
  return context;
}

}  // namespace orvex
