// Local Unix accounts made for one test and removed afterwards. Creating them needs root (the
// tests that use them skip otherwise) and the shadow tools useradd, groupadd, userdel, groupdel
// and chpasswd.
#pragma once

#include <string>
#include <vector>

namespace orvex::testing {

class TemporaryAccounts {
 public:
  // Names start with "orvx" and this process's ID, so that concurrent test programs do not
  // collide.
  TemporaryAccounts();
  ~TemporaryAccounts();  // removes every user, then the group
  TemporaryAccounts(const TemporaryAccounts&) = delete;
  TemporaryAccounts& operator=(const TemporaryAccounts&) = delete;

  // Creates the one group of this set; returns its name, or "" when groupadd failed.
  std::string MakeGroup();
  // Creates a user without a home folder, a login shell or a group of its own; `options` are
  // further useradd options, e.g. "-G group". Returns its name, or "" when useradd failed.
  std::string MakeUser(const std::string& suffix, const std::string& options);
  // Sets the password of `user` (with chpasswd); false when that failed. `password` must not
  // hold a colon or a line end.
  static bool SetPassword(const std::string& user, const std::string& password);

 private:
  const std::string prefix_;
  std::string group_;
  std::vector<std::string> users_;
};

}  // namespace orvex::testing
