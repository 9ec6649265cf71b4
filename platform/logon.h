// Logging on a job's account: the door through which the service checks an account and its
// password and opens the session a job runs in.
//
// The real logon is PAM (service "orvex"): authenticate with the password, check the account
// (expired, locked), establish its credentials and open a non-interactive session; the session
// is closed (and the credentials deleted) when the LogonSession is destroyed, which the job does
// at the close-out of its run. PAM conversations answer only the password prompt, never block on
// a terminal, and each logon has its own PAM handle and conversation, so logons of parallel jobs
// never share state; the calls into PAM themselves take turns, since libpam and its modules are
// not all thread-safe. Once the session is open, neither the conversation nor the handle holds
// the password any more (PAM wipes its copy). A failed authentication takes as long as the PAM
// modules make it (pam_unix waits about two seconds, without holding up other logons), which
// slows the guessing of passwords through jobs.
//
// A service that is not root can switch to no other account: it logs on only its own user
// (still checking the password through PAM) and refuses every other account as a failed logon.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/status.h"

namespace orvex {

class LogonSession {
 public:
  virtual ~LogonSession() = default;  // closes the session
  // The identity the job's process takes; nullopt when the service runs as that user already
  // (not root) and no switch is needed.
  virtual const std::optional<AccountSwitch>& account_switch() const = 0;
  // The account's home folder, as the password database gives it.
  virtual const std::string& home() const = 0;
};

class Logon {
 public:
  virtual ~Logon() = default;
  // Logs `user` (a local or NSS user name, no domain) on with `password`. The failure text
  // names the failing step and PAM's reason; callers report their own text. Thread-safe.
  virtual Result<std::unique_ptr<LogonSession>> LogOn(const std::string& user,
                                                      const std::string& password) = 0;
};

// PAM logon with `service` ("orvex"); `confdir`, when not empty, is the folder PAM reads the
// service's configuration from instead of /etc/pam.d (pam_start_confdir; tests use it). The
// files it includes are looked for there too. In a build without libpam every logon fails.
std::unique_ptr<Logon> NewPamLogon(std::string service = "orvex", std::string confdir = {});

// The user name that an account of a job logs on as: "user" and "DOMAIN\user" where DOMAIN is
// empty, "." or `computer_name` (any case) name the local "user" (as written, else in lower
// case, since account names are often written with capitals); another domain names the NSS user
// "DOMAIN\user" when it resolves. nullopt when the account names no user that exists.
std::optional<std::string> LogonUserName(std::string_view account, std::string_view computer_name);

// The PAM configuration that "-Service" installs as /etc/pam.d/orvex when it is missing.
std::string_view DefaultPamConfiguration();

}  // namespace orvex
