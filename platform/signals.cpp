/*
 * Blocks the control signals and reads them from a signalfd on a watcher thread, which passes each
 * signal number to the callback. Because a signalfd only sees blocked signals, BlockControlSignals
 * must come first. Stop writes to an eventfd that the thread also polls, then joins the thread.
 */
#include "signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

namespace orvex {
namespace {

// One set serves both blocking and the signalfd, so the watcher reads exactly the signals that are
// blocked.
sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&set, s);
  return set;
}

}  // namespace

Status BlockControlSignals() {
  signal(SIGPIPE, SIG_IGN);
  const sigset_t set = ControlSignals();
  const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return rc == 0 ? Status::Ok() : Status::FromErrno("pthread_sigmask", rc);
}

SignalWatcher::~SignalWatcher() { Stop(); }

Status SignalWatcher::Start(std::function<void(int)> on_signal) {
  const sigset_t set = ControlSignals();
  const int sfd = signalfd(-1, &set, SFD_CLOEXEC);
  if (sfd < 0) return Status::FromErrno("signalfd", errno);
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    const int e = errno;
    close(sfd);
    return Status::FromErrno("eventfd", e);
  }
  // The thread owns `sfd` and closes it on exit. The eventfd stays open for Stop to write to.
  thread_ = std::thread([sfd, wake = wake_fd_, on_signal = std::move(on_signal)] {
    pollfd fds[2] = {{sfd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // A stop request ends the loop before any pending signal is read.
      if (fds[1].revents != 0) break;
      signalfd_siginfo info{};
      // A short or failed read delivers nothing.
      if (read(sfd, &info, sizeof info) == sizeof info) on_signal(static_cast<int>(info.ssi_signo));
    }
    close(sfd);
  });
  return Status::Ok();
}

void SignalWatcher::Stop() {
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  const ssize_t n = write(wake_fd_, &one, sizeof one);
  (void)n;
  // Joining before the close keeps the thread from polling a closed descriptor.
  thread_.join();
  close(wake_fd_);
  wake_fd_ = -1;
}

}  // namespace orvex
