// Throughput of the mail client against a plain socket write over loopback.
//
// Sends 1,000 mails (each its own connection, as an alert sends them: Connect, SendMail to one
// recipient, Disconnect) of a 10 KB body with a 100 KB attachment, both text with LF line ends
// and some lines starting with ".", to an in-process mail sink: a thread that answers the
// dialogue and reads the data as fast as it comes. Then writes the same number of bytes as the
// sink received, in 64 KiB sends, over one loopback connection to a thread that only reads them.
// Prints mails per second and MB/s of both. Usage: orvex_smtp_client_bench [mails]
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "alert/smtp_client.h"
#include "platform/state_dir.h"
#include "platform/tcp_socket.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using orvex::Result;
using orvex::TcpConnection;
using orvex::TcpListener;

constexpr auto kWait = 30s;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// About `size` bytes of text lines ending in LF, every seventh starting with ".".
std::string Text(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    if (line % 7 == 0) text += ".";
    text += "Job 'Nightly backup' ended with exit code " + std::to_string(line) +
            " after copying the day's files\n";
  }
  text.resize(size);
  return text;
}

// Answers the dialogue of `mails` connections, one after the other; counts the bytes received.
class MailSink {
 public:
  MailSink(TcpListener listener, int mails)
      : thread_([this, listener = std::move(listener), mails]() mutable {
          for (int i = 0; i < mails; ++i) {
            Result<TcpConnection> connection = listener.Accept(kWait);
            if (!connection.ok() || !Converse(*connection)) {
              failed_ = true;
              return;
            }
          }
        }) {}
  // Waits for the last conversation to end; false when one broke off.
  bool Finish() {
    thread_.join();
    return !failed_;
  }
  uint64_t bytes() const { return bytes_; }

 private:
  // One connection, to the client's close; false on a broken dialogue.
  bool Converse(TcpConnection& connection) {
    if (!connection.SendAll("220 sink ready\r\n", kWait).ok()) return false;
    std::string pending;
    for (;;) {
      size_t line_end;
      while ((line_end = pending.find('\n')) == std::string::npos) {
        if (!Receive(connection)) return true;  // the client closed
        pending.append(buffer_, received_);
      }
      const std::string verb = pending.substr(0, 4);
      pending.erase(0, line_end + 1);
      if (verb == "DATA") {
        if (!connection.SendAll("354 go ahead\r\n", kWait).ok() || !SkipData(connection, pending))
          return false;
        if (!connection.SendAll("250 queued\r\n", kWait).ok()) return false;
      } else {
        if (!connection.SendAll(verb == "QUIT" ? "221 bye\r\n" : "250 ok\r\n", kWait).ok())
          return false;
      }
    }
  }

  // Reads past the end of the data ("\r\n.\r\n"); what follows it is left in `pending`.
  bool SkipData(TcpConnection& connection, std::string& pending) {
    static constexpr std::string_view kEnd = "\r\n.\r\n";
    // The data may begin in what came with DATA; the window keeps the last bytes of one receive
    // so that an end split over two receives is found.
    std::string window = std::move(pending);
    for (;;) {
      if (const size_t end = window.find(kEnd); end != std::string::npos) {
        pending = window.substr(end + kEnd.size());
        return true;
      }
      if (window.size() > kEnd.size()) window.erase(0, window.size() - kEnd.size());
      if (!Receive(connection)) return false;
      window.append(buffer_, received_);
    }
  }

  bool Receive(TcpConnection& connection) {
    Result<size_t> n = connection.Receive(buffer_, sizeof buffer_, kWait);
    if (!n.ok() || *n == 0) return false;
    received_ = *n;
    bytes_ += *n;
    return true;
  }

  char buffer_[256 * 1024];
  size_t received_ = 0;
  uint64_t bytes_ = 0;
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

// Writes `total` bytes in 64 KiB sends over one loopback connection to a reading thread.
bool PlainWrite(uint64_t total) {
  Result<TcpListener> listener = TcpListener::ListenOnLoopback();
  if (!listener.ok()) return false;
  std::atomic<uint64_t> read{0};
  std::thread reader([&] {
    Result<TcpConnection> connection = listener->Accept(kWait);
    if (!connection.ok()) return;
    static char buffer[256 * 1024];
    for (;;) {
      Result<size_t> n = connection->Receive(buffer, sizeof buffer, kWait);
      if (!n.ok() || *n == 0) return;
      read += *n;
    }
  });
  Result<TcpConnection> writer =
      TcpConnection::Connect("127.0.0.1", std::to_string(listener->port()), kWait);
  bool ok = writer.ok();
  const std::string block(64 * 1024, 'x');
  for (uint64_t sent = 0; ok && sent < total; sent += block.size()) {
    ok = writer
             ->SendAll(
                 std::string_view(block).substr(0, std::min<uint64_t>(block.size(), total - sent)),
                 kWait)
             .ok();
  }
  if (writer.ok()) writer->Close().IgnoreError();  // the reader's count is what is checked
  reader.join();
  return ok && read == total;
}

}  // namespace

int main(int argc, char** argv) {
  const int mails = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (mails <= 0) {
    std::fprintf(stderr, "usage: %s [mails]\n", argv[0]);
    return 2;
  }
  std::string folder = orvex::TemporaryDirectory() + "/orvex-smtp-bench-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  struct RemoveFolder {
    std::string path;
    ~RemoveFolder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } remove_folder{folder};
  const std::string attachment = folder + "/report.txt";
  if (FILE* file = std::fopen(attachment.c_str(), "wb")) {
    const std::string text = Text(100 * 1000);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) return 1;
  } else {
    std::perror(attachment.c_str());
    return 1;
  }
  const std::string body = Text(10 * 1000);

  Result<TcpListener> listener = TcpListener::ListenOnLoopback();
  if (!listener.ok()) {
    std::fprintf(stderr, "%s\n", listener.status().message().c_str());
    return 1;
  }
  const std::string server = "127.0.0.1:" + std::to_string(listener->port());
  MailSink sink(std::move(*listener), mails);
  auto started = Clock::now();
  for (int i = 0; i < mails; ++i) {
    orvex::SmtpClient client;
    int result = client.Connect(server, "bench.example");
    if (result == orvex::kSmtpConnected) {
      result = client.SendMail("Ops <ops@example.org>", "orvex@example.org", "Job failed", body, "",
                               attachment);
    }
    if (result != 0 || client.Disconnect() != 0) {
      std::fprintf(stderr, "mail %d failed: %d\n", i, result);
      return 1;
    }
  }
  if (!sink.Finish()) {
    std::fprintf(stderr, "the sink's dialogue broke off\n");
    return 1;
  }
  const double smtp_seconds = Seconds(started);
  const uint64_t bytes = sink.bytes();

  started = Clock::now();
  if (!PlainWrite(bytes)) {
    std::fprintf(stderr, "the plain write failed\n");
    return 1;
  }
  const double plain_seconds = Seconds(started);

  const double mb = bytes / 1e6;
  std::printf("%d mails, %.1f MB on the wire (10 KB body, 100 KB attachment each)\n", mails, mb);
  std::printf("mail client %10.0f mails/s %10.1f MB/s\n", mails / smtp_seconds, mb / smtp_seconds);
  std::printf("plain write %10.0f mails/s %10.1f MB/s   (same bytes, one connection)\n",
              mails / plain_seconds, mb / plain_seconds);
  std::printf("the mail client runs at %.2f of the plain write's speed\n",
              plain_seconds / smtp_seconds);
  return 0;
}
