// CallRunner: runs a server window's calls to its server on a thread of its own and hands their
// results to the GUI thread, so that a slow or silent server never freezes a window.
//
// Calls run one at a time, in the order they were asked for. A result is handed to `done` on the
// GUI thread only while the object that asked for it (its owner, a window) still exists: a
// window closed while its call runs simply never hears of it. Event callbacks of the client
// library, which run on the connection's event thread, reach the GUI thread through Deliver in
// the same way.
//
// Destruction waits for the call under way; the owner of the connection closes it first, so
// that a call waiting for a lost server ends at once.
#pragma once

#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/mutex.h"

namespace orvex::console {

class CallRunner {
 public:
  // Created on the GUI thread.
  CallRunner();
  ~CallRunner();
  CallRunner(const CallRunner&) = delete;
  CallRunner& operator=(const CallRunner&) = delete;

  // Runs `work()` on the runner's thread, then `done(result)` on the GUI thread unless `owner`
  // has been destroyed by then. Called on the GUI thread.
  template <typename Work, typename Done>
  void Run(QObject* owner, Work work, Done done) {
    Submit([this, guard = QPointer<QObject>(owner), work = std::move(work),
            done = std::move(done)]() mutable {
      if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
        work();
        Deliver(guard, [done = std::move(done)]() mutable { done(); });
      } else {
        auto result = work();
        Deliver(guard, [done = std::move(done), result = std::move(result)]() mutable {
          done(std::move(result));
        });
      }
    });
  }

  // From any thread: runs `fn` on the GUI thread unless `owner` is gone by then or the runner
  // is being destroyed.
  void Deliver(const QPointer<QObject>& owner, std::function<void()> fn);

 private:
  void Submit(std::function<void()> task);
  void Loop();

  QObject relay_;  // lives on the GUI thread: what is handed over is posted to it
  Mutex lock_;
  CondVar wake_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(lock_);
  bool stopping_ GUARDED_BY(lock_) = false;
  std::thread thread_;
};

}  // namespace orvex::console
