// Users and groups from the system's account databases (the password and group files or
// whatever NSS is configured to consult). Thread-safe; each call asks the databases afresh.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace orvex {

struct UserAccount {
  std::string name;
  uid_t uid = 0;
  gid_t primary_gid = 0;
  std::string home;   // the home folder
  std::string shell;  // the login shell
};

// The account of `uid`; nullopt when the databases do not know it.
std::optional<UserAccount> LookUpUser(uid_t uid);
// The account named `name`; nullopt when the databases do not know it.
std::optional<UserAccount> LookUpUser(const std::string& name);

// The id of the group named `name`; nullopt when there is none.
std::optional<gid_t> LookUpGroup(const std::string& name);

// Every group of the user: `primary_gid` and each group that lists `user` as a member.
std::vector<gid_t> GroupsOfUser(const std::string& user, gid_t primary_gid);

}  // namespace orvex
