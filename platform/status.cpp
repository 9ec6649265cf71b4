/*
 * Builds an errno-carrying Status whose message appends the strerror text to `what`.
 */
#include "status.h"

#include <cstring>

namespace orvex {

Status Status::FromErrno(const std::string& what, int sys_errno) {
  return Status(what + ": " + std::strerror(sys_errno), sys_errno);
}

}  // namespace orvex
