#include "user_accounts.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>

namespace orvex {
namespace {

// Upper bound of the scratch buffer of one database entry; an entry that needs more (a group
// with a very long member list) is treated as unknown rather than growing without limit.
constexpr size_t kMaxEntryBuffer = 1024 * 1024;
constexpr int kMaxGroups = 65536;

// Runs one reentrant password-database query, `get(entry, buffer, size, found)`, growing the
// scratch buffer as the database asks.
template <typename Get>
std::optional<UserAccount> QueryPasswd(Get get) {
  std::vector<char> buffer(1024);
  while (true) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = get(&entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < kMaxEntryBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return UserAccount{found->pw_name, found->pw_uid, found->pw_gid, found->pw_dir,
                       found->pw_shell};
  }
}

}  // namespace

std::optional<UserAccount> LookUpUser(uid_t uid) {
  return QueryPasswd([uid](passwd* entry, char* buffer, size_t size, passwd** found) {
    return getpwuid_r(uid, entry, buffer, size, found);
  });
}

std::optional<UserAccount> LookUpUser(const std::string& name) {
  return QueryPasswd([&name](passwd* entry, char* buffer, size_t size, passwd** found) {
    return getpwnam_r(name.c_str(), entry, buffer, size, found);
  });
}

std::optional<gid_t> LookUpGroup(const std::string& name) {
  std::vector<char> buffer(1024);
  while (true) {
    group entry{};
    group* found = nullptr;
    const int rc = getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < kMaxEntryBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return found->gr_gid;
  }
}

std::vector<gid_t> GroupsOfUser(const std::string& user, gid_t primary_gid) {
  std::vector<gid_t> groups(32);
  while (true) {
    int count = static_cast<int>(groups.size());
    if (getgrouplist(user.c_str(), primary_gid, groups.data(), &count) >= 0) {
      groups.resize(count);
      return groups;
    }
    // Too small: `count` now holds the number needed (NGROUPS_MAX bounds any real answer).
    if (count <= static_cast<int>(groups.size()) || count > kMaxGroups) return {primary_gid};
    groups.resize(count);
  }
}

}  // namespace orvex
