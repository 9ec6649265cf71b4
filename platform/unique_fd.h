// UniqueFd: sole owner of a file descriptor, closed on destruction. Move-only.
#pragma once

#include <utility>

#include "platform/status.h"

namespace orvex {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  // A caller that cares about the close error (after writing) calls Close itself; here nothing
  // is left to report it to.
  ~UniqueFd() { Close().IgnoreError(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Close().IgnoreError();  // as in the destructor
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes now; the error of close(2) when it fails (a close error can be the only sign of a
  // failed write). The descriptor is released either way, since retrying a close is wrong. OK
  // when nothing is owned.
  Status Close();

 private:
  int fd_ = -1;
};

}  // namespace orvex
