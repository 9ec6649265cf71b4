/*
 * Closes the owned descriptor, first marking it unowned so a failed close(2) is never retried.
 */
#include "unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace orvex {

Status UniqueFd::Close() {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0 || ::close(fd) == 0) return Status::Ok();
  return Status::FromErrno("close", errno);
}

}  // namespace orvex
