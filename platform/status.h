// Errors as values for the layers below the automation boundary.
//
// A Status is either OK or carries a message and, where the error came from the operating
// system, the errno value (the one place where errno becomes an error is the platform call that
// saw it). Result<T> is a value or a Status. Neither ever throws.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace orvex {

class [[nodiscard]] Status {
 public:
  Status() = default;  // OK
  static Status Ok() { return Status(); }
  static Status Error(std::string message, int sys_errno = 0) {
    return Status(std::move(message), sys_errno);
  }
  // An error from a failed system call: `what` names the operation and its object, the errno
  // text is appended.
  static Status FromErrno(const std::string& what, int sys_errno);

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }
  int sys_errno() const { return sys_errno_; }
  // Marks a failure that the caller has decided does not matter (a descriptor closed on
  // destruction, a best-effort signal); the call site says why beside it.
  void IgnoreError() const {}

 private:
  Status(std::string message, int sys_errno)
      : failed_(true), message_(std::move(message)), sys_errno_(sys_errno) {}
  bool failed_ = false;
  std::string message_;
  int sys_errno_ = 0;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}       // NOLINT: implicit by design
  Result(Status error) : error_(std::move(error)) {}  // NOLINT: implicit by design
  bool ok() const { return value_.has_value(); }
  const Status& status() const { return error_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

 private:
  std::optional<T> value_;
  Status error_;
};

}  // namespace orvex
