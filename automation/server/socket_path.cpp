/*
 * Chooses the listening socket's path from the environment and the effective uid.
 */
#include "socket_path.h"

#include <unistd.h>

#include <cstdlib>

namespace orvex {

std::string DefaultSocketPath() {
  if (const char* path = std::getenv("ORVEX_SOCKET"); path && *path) return path;
  if (geteuid() == 0) return "/run/orvex/OrvexSvc.sock";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty or relative XDG_RUNTIME_DIR is passed over: for uid 1000 this gives
  // /run/user/1000/orvex/OrvexSvc.sock.
  const std::string folder = (runtime && *runtime && runtime[0] == '/')
                                 ? std::string(runtime)
                                 : "/run/user/" + std::to_string(geteuid());
  return folder + "/orvex/OrvexSvc.sock";
}

}  // namespace orvex
