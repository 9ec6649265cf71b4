// RunOffGuiThread: runs a blocking server call on a thread of its own while the GUI thread keeps
// handling events, and returns its result. The editors use it for their reads and writes: the
// editor window is modal, so the user cannot act meanwhile, but it keeps drawing, and a slow
// server never freezes the program.
#pragma once

#include <QEventLoop>
#include <QMetaObject>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace orvex::console {

template <typename Work>
auto RunOffGuiThread(Work work) -> std::invoke_result_t<Work&> {
  using Result = std::invoke_result_t<Work&>;
  QEventLoop loop;
  std::optional<Result> result;
  std::thread worker([&] {
    result.emplace(work());
    // Queued to the loop's thread, so the loop cannot miss it: it is handled by exec() below,
    // or, when the call was quicker than that, by exec() as soon as it starts.
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
  return std::move(*result);
}

}  // namespace orvex::console
