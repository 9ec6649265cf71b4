// FakeLogon: a Logon for tests that consults no PAM. It knows the accounts a test gives it with
// their passwords, logs them on without switching identity, and counts the sessions still open,
// so that a test sees every run's session closed at its close-out. Thread-safe.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/logon.h"
#include "platform/mutex.h"

namespace orvex {

class FakeLogon final : public Logon {
 public:
  void AddAccount(const std::string& user, const std::string& password) {
    MutexLock hold(lock_);
    passwords_[user] = password;
  }

  Result<std::unique_ptr<LogonSession>> LogOn(const std::string& user,
                                              const std::string& password) override {
    {
      MutexLock hold(lock_);
      ++logons_;
      const auto it = passwords_.find(user);
      if (it == passwords_.end() || it->second != password) {
        return Status::Error("authentication failure for " + user);
      }
    }
    return std::unique_ptr<LogonSession>(std::make_unique<Session>(open_sessions_));
  }

  int logons() const {
    MutexLock hold(lock_);
    return logons_;
  }
  int open_sessions() const { return open_sessions_.load(); }

 private:
  class Session final : public LogonSession {
   public:
    explicit Session(std::atomic<int>& open) : open_(open) { ++open_; }
    ~Session() override { --open_; }
    const std::optional<AccountSwitch>& account_switch() const override { return none_; }
    const std::string& home() const override { return home_; }

   private:
    std::atomic<int>& open_;
    const std::optional<AccountSwitch> none_;
    const std::string home_ = "/";
  };

  mutable Mutex lock_;
  std::map<std::string, std::string> passwords_ GUARDED_BY(lock_);
  int logons_ GUARDED_BY(lock_) = 0;
  std::atomic<int> open_sessions_{0};
};

}  // namespace orvex
