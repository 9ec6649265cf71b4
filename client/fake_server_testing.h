// Test fixture: an in-process automation server that speaks the wire protocol and lets each
// test decide every answer. Only the client tests include it.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "automation/wire/messages.h"
#include "platform/unix_socket.h"
#include "test_support.h"

namespace orvex::client::testing {

// A VT_DISPATCH value as the server sends it.
inline Variant WireObject(uint32_t handle, std::string interface_name) {
  return Variant::FromDispatch(
      std::make_shared<wire::WireHandle>(handle, std::move(interface_name)));
}

// The server end of one connection. Its reader thread answers Hello by itself (unless told
// not to), records every message and passes each to the handler, which may answer at once
// (Send) or leave the answer to the test.
class FakeSession {
 public:
  using Handler = std::function<void(FakeSession&, const wire::Message&)>;

  FakeSession(int fd, Handler handler, bool answer_hello = true)
      : fd_(fd), handler_(std::move(handler)), answer_hello_(answer_hello) {
    reader_ = std::thread([this] { ReadLoop(); });
  }
  ~FakeSession() {
    Close();
    reader_.join();
    ::close(fd_);
  }
  FakeSession(const FakeSession&) = delete;
  FakeSession& operator=(const FakeSession&) = delete;

  void Send(const wire::Message& message) { SendRaw(wire::EncodeFrame(message)); }
  void SendRaw(std::string_view bytes) {
    std::lock_guard lock(write_lock_);
    // A client that has gone simply misses the rest.
    [[maybe_unused]] const bool sent = SendAll(fd_, bytes);
  }
  void Reply(uint32_t request_id, HRESULT hr, Variant result = {},
             std::vector<Variant> outputs = {}, uint32_t value = 0,
             std::optional<ErrorInfo> error = std::nullopt) {
    wire::Reply reply;
    reply.request_id = request_id;
    reply.hr = hr;
    reply.error = std::move(error);
    reply.result = std::move(result);
    reply.outputs = std::move(outputs);
    reply.value = value;
    Send(reply);
  }
  // Ends the connection as a server going away would.
  void Close() { ::shutdown(fd_, SHUT_RDWR); }

  std::vector<wire::Message> received() const {
    std::lock_guard lock(lock_);
    return received_;
  }
  // Waits (at most the tests' safety limit) until `done` holds for the messages received.
  bool WaitUntil(const std::function<bool(const std::vector<wire::Message>&)>& done) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, orvex::testing::kSafetyLimit, [&] { return done(received_); });
  }
  template <typename T>
  size_t Count() const {
    std::lock_guard lock(lock_);
    size_t n = 0;
    for (const wire::Message& m : received_) n += std::holds_alternative<T>(m) ? 1 : 0;
    return n;
  }
  template <typename T>
  bool WaitForCount(size_t n) {
    return WaitUntil([n](const std::vector<wire::Message>& all) {
      size_t count = 0;
      for (const wire::Message& m : all) count += std::holds_alternative<T>(m) ? 1 : 0;
      return count >= n;
    });
  }
  bool WaitForEnd() {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, orvex::testing::kSafetyLimit, [&] { return ended_; });
  }

 private:
  void ReadLoop() {
    wire::FrameReader frames;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      frames.Feed(std::string_view(buffer, static_cast<size_t>(n)));
      for (;;) {
        auto payload = frames.Next();
        if (!payload.ok() || !payload->has_value()) break;
        auto message = wire::DecodePayload(**payload);
        if (!message.ok()) break;
        {
          std::lock_guard lock(lock_);
          received_.push_back(*message);
        }
        changed_.notify_all();
        if (answer_hello_ && std::holds_alternative<wire::Hello>(*message)) {
          Reply(0, S_OK, Variant::FromBstr(Bstr("FAKESRV")));
          continue;
        }
        if (handler_) handler_(*this, *message);
      }
    }
    {
      std::lock_guard lock(lock_);
      ended_ = true;
    }
    changed_.notify_all();
  }

  const int fd_;
  const Handler handler_;
  const bool answer_hello_;
  std::mutex write_lock_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<wire::Message> received_;  // guarded by lock_
  bool ended_ = false;                   // guarded by lock_
  std::thread reader_;
};

// A socketpair: `client_fd` for the client, the other end served by a FakeSession.
struct FakePair {
  int client_fd = -1;
  std::unique_ptr<FakeSession> server;
};

inline FakePair MakeFakePair(FakeSession::Handler handler, bool answer_hello = true) {
  auto fds = UnixSocketPair();
  if (!fds.ok()) return {};
  return FakePair{
      fds->first.release(),
      std::make_unique<FakeSession>(fds->second.release(), std::move(handler), answer_hello)};
}

// A listening Unix socket whose every connection becomes a FakeSession with one handler.
class FakeListener {
 public:
  FakeListener(std::string path, FakeSession::Handler handler)
      : path_(std::move(path)), handler_(std::move(handler)) {
    auto fd = ListenUnixSocket(path_, 0666);
    // The accept loop blocks; the destructor's shutdown wakes it.
    if (!fd.ok() || ::fcntl(fd->get(), F_SETFL, 0) != 0) return;
    fd_ = fd->release();
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~FakeListener() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
    std::lock_guard lock(lock_);
    sessions_.clear();
  }

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  size_t session_count() const {
    std::lock_guard lock(lock_);
    return sessions_.size();
  }
  FakeSession* session(size_t i) {
    std::lock_guard lock(lock_);
    return i < sessions_.size() ? sessions_[i].get() : nullptr;
  }
  bool WaitForSessions(size_t n) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, orvex::testing::kSafetyLimit,
                             [&] { return sessions_.size() >= n; });
  }

 private:
  void AcceptLoop() {
    for (;;) {
      Result<UniqueFd> client = AcceptConnection(fd_, SocketMode::kBlocking);
      if (!client.ok()) return;
      {
        std::lock_guard lock(lock_);
        sessions_.push_back(std::make_unique<FakeSession>(client->release(), handler_));
      }
      changed_.notify_all();
    }
  }

  const std::string path_;
  const FakeSession::Handler handler_;
  int fd_ = -1;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<FakeSession>> sessions_;  // guarded by lock_
  std::thread acceptor_;
};

}  // namespace orvex::client::testing
