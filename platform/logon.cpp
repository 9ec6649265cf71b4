// PAM logon.
//
// Each LogOn runs one PAM transaction of its own: pam_start (or pam_start_confdir), then
// pam_authenticate, pam_acct_mgmt, pam_setcred(PAM_ESTABLISH_CRED) and pam_open_session. The
// handle then lives in the LogonSession for the job's run, whose destruction closes the session,
// deletes the credentials and ends the transaction. The conversation answers a hidden prompt
// with the password and a visible one with the user name, never waits for a terminal, and
// refuses anything else; once the session is open it knows the password no more, and PAM's own
// copy (PAM_AUTHTOK, which PAM wipes when it drops it) is dropped, so that the long-lived handle
// keeps no secret.
//
// Threads: libpam and its modules are not all safe to call from several threads at once, even
// on separate handles (Debian's libpam writes its audit records through libaudit, which formats
// them in one static buffer; each transaction loads and unloads its modules). So every call into
// PAM is made under one process-wide lock. The delay that PAM imposes after a failed
// authentication is not waited under it: a delay function records it, and the failing LogOn
// waits it after letting the lock go, so that one wrong password does not hold up other logons.
#include "platform/logon.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/mutex.h"
#include "platform/text.h"
#include "platform/user_accounts.h"

#if ORVEX_HAVE_PAM
#include <security/pam_appl.h>
#endif

namespace orvex {
namespace {

#if ORVEX_HAVE_PAM

// A service that is not root can start processes only as its own user.
Status RefuseOtherUsers(const UserAccount& account) {
  const uid_t self = ::geteuid();
  if (self == 0 || account.uid == self) return Status::Ok();
  const std::optional<UserAccount> service_user = LookUpUser(self);
  return Status::Error("logon of " + account.name + " refused: the service runs as " +
                       (service_user ? service_user->name : std::to_string(self)) +
                       ", not root, and runs jobs only as that user");
}

// Held for every call into PAM (see the top of this file).
Mutex pam_lock;

// What the conversation answers; it outlives the PAM handle that points to it.
struct Conversation {
  std::string user;
  const std::string* password = nullptr;    // null once the session is open
  std::chrono::microseconds fail_delay{0};  // the delay PAM asked for after a failure
};

// PAM's failure delay function: records the delay instead of sleeping under the lock.
extern "C" void RecordFailDelay(int status, unsigned microseconds, void* data) {
  if (status != PAM_SUCCESS) {
    static_cast<Conversation*>(data)->fail_delay = std::chrono::microseconds(microseconds);
  }
}

void FreeReplies(pam_response* replies, int count) {
  for (int i = 0; i < count; ++i) {
    if (replies[i].resp != nullptr) {
      ::explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
      std::free(replies[i].resp);
    }
  }
  std::free(replies);
}

extern "C" int Converse(int count, const pam_message** messages, pam_response** replies_out,
                        void* data) {
  const auto& conversation = *static_cast<const Conversation*>(data);
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* replies = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const char* answer = nullptr;
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        if (conversation.password == nullptr) {
          FreeReplies(replies, i);
          return PAM_CONV_ERR;
        }
        answer = conversation.password->c_str();
        break;
      case PAM_PROMPT_ECHO_ON:
        answer = conversation.user.c_str();
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        continue;  // nobody to show them to
      default:
        FreeReplies(replies, i);
        return PAM_CONV_ERR;
    }
    if ((replies[i].resp = ::strdup(answer)) == nullptr) {
      FreeReplies(replies, i);
      return PAM_BUF_ERR;
    }
  }
  *replies_out = replies;
  return PAM_SUCCESS;
}

// An open session; destroying it closes the session, deletes the credentials and ends the
// transaction.
class PamSession final : public LogonSession {
 public:
  PamSession(std::unique_ptr<Conversation> conversation, pam_handle_t* pam)
      : conversation_(std::move(conversation)), pam_(pam) {}
  ~PamSession() override {
    MutexLock hold(pam_lock);
    ::pam_close_session(pam_, PAM_SILENT);
    ::pam_end(pam_, ::pam_setcred(pam_, PAM_DELETE_CRED | PAM_SILENT));
  }
  PamSession(const PamSession&) = delete;
  PamSession& operator=(const PamSession&) = delete;

  void SetIdentity(std::optional<AccountSwitch> account_switch, std::string home) {
    account_switch_ = std::move(account_switch);
    home_ = std::move(home);
  }

  const std::optional<AccountSwitch>& account_switch() const override { return account_switch_; }
  const std::string& home() const override { return home_; }

 private:
  const std::unique_ptr<Conversation> conversation_;  // the handle points to it
  pam_handle_t* const pam_;
  std::optional<AccountSwitch> account_switch_;
  std::string home_;
};

// A transaction whose session is open.
struct OpenTransaction {
  pam_handle_t* pam;
  std::string user;  // the account PAM logged on (a module may have mapped the name)
};

class PamLogon final : public Logon {
 public:
  PamLogon(std::string service, std::string confdir)
      : service_(std::move(service)), confdir_(std::move(confdir)) {}

  Result<std::unique_ptr<LogonSession>> LogOn(const std::string& user,
                                              const std::string& password) override;

 private:
  // Runs the transaction up to the open session; on failure it has been ended.
  Result<OpenTransaction> Open(const std::string& user, Conversation& conversation) const;

  const std::string service_;
  const std::string confdir_;
};

Result<OpenTransaction> PamLogon::Open(const std::string& user, Conversation& conversation) const {
  MutexLock hold(pam_lock);
  const pam_conv conv{&Converse, &conversation};
  pam_handle_t* pam = nullptr;
  int rc = confdir_.empty()
               ? ::pam_start(service_.c_str(), user.c_str(), &conv, &pam)
               : ::pam_start_confdir(service_.c_str(), user.c_str(), &conv, confdir_.c_str(), &pam);
  if (rc != PAM_SUCCESS) {
    return Status::Error("logon of " + user + ": pam_start: " + ::pam_strerror(pam, rc));
  }
  const auto fail = [&](const char* step, int step_rc) {
    Status failure =
        Status::Error("logon of " + user + ": " + step + ": " + ::pam_strerror(pam, step_rc));
    ::pam_end(pam, step_rc);
    return failure;
  };
  // Function and object pointers share one representation on every platform PAM runs on.
  rc = ::pam_set_item(pam, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&RecordFailDelay));
  if (rc != PAM_SUCCESS) return fail("pam_set_item", rc);
  constexpr int kFlags = PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK;
  if ((rc = ::pam_authenticate(pam, kFlags)) != PAM_SUCCESS) return fail("pam_authenticate", rc);
  if ((rc = ::pam_acct_mgmt(pam, kFlags)) != PAM_SUCCESS) return fail("pam_acct_mgmt", rc);
  if ((rc = ::pam_setcred(pam, PAM_ESTABLISH_CRED | PAM_SILENT)) != PAM_SUCCESS) {
    return fail("pam_setcred", rc);
  }
  if ((rc = ::pam_open_session(pam, PAM_SILENT)) != PAM_SUCCESS) {
    ::pam_setcred(pam, PAM_DELETE_CRED | PAM_SILENT);
    return fail("pam_open_session", rc);
  }
  conversation.password = nullptr;
  ::pam_set_item(pam, PAM_AUTHTOK, nullptr);
  const void* item = nullptr;
  return OpenTransaction{pam, ::pam_get_item(pam, PAM_USER, &item) == PAM_SUCCESS && item != nullptr
                                  ? static_cast<const char*>(item)
                                  : user};
}

Result<std::unique_ptr<LogonSession>> PamLogon::LogOn(const std::string& user,
                                                      const std::string& password) {
  const std::optional<UserAccount> account = LookUpUser(user);
  if (!account) return Status::Error("logon of " + user + ": unknown account");
  if (Status refused = RefuseOtherUsers(*account); !refused.ok()) return refused;

  auto conversation = std::make_unique<Conversation>(Conversation{user, &password});
  Result<OpenTransaction> opened = Open(user, *conversation);
  if (!opened.ok()) {
    std::this_thread::sleep_for(conversation->fail_delay);
    return opened.status();
  }
  // From here on, returning without the session closes it.
  auto session = std::make_unique<PamSession>(std::move(conversation), opened->pam);
  const std::optional<UserAccount> session_account =
      opened->user == user ? account : LookUpUser(opened->user);
  if (!session_account) {
    return Status::Error("logon of " + user + ": PAM names the unknown account " + opened->user);
  }
  if (Status refused = RefuseOtherUsers(*session_account); !refused.ok()) return refused;
  std::optional<AccountSwitch> account_switch;
  if (::geteuid() == 0) {
    Result<AccountSwitch> identity = AccountSwitchFor(session_account->name);
    if (!identity.ok()) {
      return Status::Error("logon of " + user + ": " + identity.status().message());
    }
    account_switch = std::move(*identity);
  }
  session->SetIdentity(std::move(account_switch), session_account->home);
  return std::unique_ptr<LogonSession>(std::move(session));
}

#else  // !ORVEX_HAVE_PAM

class NoPamLogon final : public Logon {
 public:
  Result<std::unique_ptr<LogonSession>> LogOn(const std::string& user,
                                              const std::string&) override {
    return Status::Error("logon of " + user +
                         ": this build has no PAM support (libpam0g-dev was missing)");
  }
};

#endif

}  // namespace

std::unique_ptr<Logon> NewPamLogon([[maybe_unused]] std::string service,
                                   [[maybe_unused]] std::string confdir) {
#if ORVEX_HAVE_PAM
  return std::make_unique<PamLogon>(std::move(service), std::move(confdir));
#else
  return std::make_unique<NoPamLogon>();
#endif
}

std::optional<std::string> LogonUserName(std::string_view account, std::string_view computer_name) {
  const size_t slash = account.find('\\');
  std::string_view name = account;
  if (slash != std::string_view::npos) {
    const std::string_view domain = account.substr(0, slash);
    const bool local = domain.empty() || domain == "." ||
                       (!computer_name.empty() && EqualsIgnoreCase(domain, computer_name));
    if (!local) {
      // Another domain: a name the NSS resolves as written (winbind or sssd style), or none.
      if (!LookUpUser(std::string(account))) return std::nullopt;
      return std::string(account);
    }
    name = account.substr(slash + 1);
  }
  if (name.empty() || name.find('\\') != std::string_view::npos) return std::nullopt;
  // Account names are often written with capitals; local user names are lower-case.
  for (std::string candidate : {std::string(name), AsciiLower(name)}) {
    if (LookUpUser(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string_view DefaultPamConfiguration() {
  return "# Orvex: checks the accounts of jobs and opens their non-interactive sessions with the\n"
         "# system's common rules.\n"
         "@include common-auth\n"
         "@include common-account\n"
         "@include common-session-noninteractive\n";
}

}  // namespace orvex
