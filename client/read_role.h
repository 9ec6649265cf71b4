// The reader role of a connection (connection.cpp): the right to read its stream, held by at most
// one thread at a time.
//
// A caller waiting for its reply takes the role when it is free and reads for everybody until
// its own reply has come, so that the kernel wakes it directly when that reply arrives rather
// than waking a reader thread that would then wake the caller. A caller that finds the role
// taken queues for it; the holder later hands it either its reply or the role. The connection's
// background reader takes the role only when it is free, which means that no caller queues.
//
// ReadRole keeps the books only: who holds the role and which callers queue for it, in the order
// they came. It is not thread-safe: its owner guards it with its lock, and wakes the callers that
// it names.
#pragma once

#include <deque>
#include <memory>

#include "platform/mutex.h"

namespace orvex::client {

class ReadRole {
 public:
  // A thread that waits on `wake` for its reply and may be handed the role meanwhile.
  struct Caller {
    CondVar wake;
    bool holds_role = false;
  };

  bool free() const { return holder_ == Holder::kNobody; }
  bool held_by_background() const { return holder_ == Holder::kBackground; }
  bool callers_queued() const { return !queue_.empty(); }

  // `caller` starts waiting for its reply: it takes the role when that is free, otherwise it
  // queues for it.
  void Join(std::shared_ptr<Caller> caller);
  // A queued caller no longer needs the role (its reply came, or the connection was lost);
  // nothing happens when it does not queue.
  void Withdraw(const Caller& caller);
  // `caller` stops waiting. When it held the role, the role passes to the caller that queued
  // first, returned for the owner to wake; null when nobody needs waking (the role is free, or
  // `caller` did not hold it).
  std::shared_ptr<Caller> Leave(Caller& caller);

  // The background reader takes the role; false when it is not free.
  bool TakeForBackground();
  // The background reader gives the role up: to the caller that queued first, returned for the
  // owner to wake, or, when none queues, the role is free and the result null.
  std::shared_ptr<Caller> ReleaseFromBackground();

 private:
  enum class Holder { kNobody, kCaller, kBackground };

  std::shared_ptr<Caller> PassOn();

  Holder holder_ = Holder::kNobody;
  std::deque<std::shared_ptr<Caller>> queue_;
};

}  // namespace orvex::client
