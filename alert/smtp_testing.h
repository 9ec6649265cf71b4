// A scripted mail server on loopback for the tests of the mail client and of alerts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <string>
#include <thread>

#include "platform/tcp_socket.h"
#include "test_support.h"

namespace orvex::testing {

// Replies of the scripted server that are not text to send.
const std::string kSilent = "";           // answer nothing and read on
const std::string kHangUp = "<hang up>";  // close the connection
// Appended to a reply: after sending it, read nothing more until Received().
const std::string kThenStall = "<then stall>";

struct SmtpScript {
  std::string greeting = "220 test.example ready\r\n";
  std::map<std::string, std::string> replies = {
      {"HELO", "250 test.example\r\n"}, {"MAIL", "250 sender ok\r\n"},
      {"RCPT", "250 recipient ok\r\n"}, {"DATA", "354 go ahead\r\n"},
      {".", "250 queued\r\n"},          {"QUIT", "221 bye\r\n"},
  };
};

// A mail server on loopback that holds `conversations` conversations one after the other, in a
// thread of its own, as its script says, and records every byte it receives. It greets, then
// answers each command line with the script's reply for the command's first four letters; after a
// DATA answered with 354 it takes the data up to the final "." line and answers with the reply for
// ".". The conversation ends when the client closes its side.
class ScriptedSmtpServer {
 public:
  explicit ScriptedSmtpServer(SmtpScript script = {}, int conversations = 1)
      : script_(std::move(script)) {
    Result<TcpListener> listener = TcpListener::ListenOnLoopback();
    if (!listener.ok()) {
      ADD_FAILURE() << listener.status().message();
      return;
    }
    port_ = listener->port();
    thread_ = std::thread([this, conversations, listener = std::move(*listener)]() mutable {
      for (int i = 0; i < conversations; ++i) {
        Result<TcpConnection> connection = listener.Accept(kSafetyLimit);
        if (!connection.ok()) return;
        Converse(*connection);
      }
    });
  }
  ~ScriptedSmtpServer() {
    released_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // "127.0.0.1:<port>"
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Waits for the conversations to end (the client must have closed its side of each) and returns
  // every byte the server received.
  std::string Received() {
    released_ = true;
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void Converse(TcpConnection& connection) {
    if (!connection.SendAll(script_.greeting, kSafetyLimit).ok()) return;
    std::string pending;
    for (;;) {
      if (!ReadUntil(connection, pending, "\n")) return;
      const size_t line_end = pending.find('\n') + 1;
      std::string verb = pending.substr(0, std::min<size_t>(4, line_end));
      std::transform(verb.begin(), verb.end(), verb.begin(), ::toupper);
      pending.erase(0, line_end);
      std::string reply = ReplyTo(verb);
      if (!Answer(connection, reply)) return;
      if (verb != "DATA" || reply.rfind("354", 0) != 0) continue;
      // The data ends with a "." line; right after the headers' empty line if there is nothing.
      if (!ReadUntil(connection, pending, "\r\n.\r\n")) return;
      pending.erase(0, pending.find("\r\n.\r\n") + 5);
      if (!Answer(connection, ReplyTo("."))) return;
    }
  }

  std::string ReplyTo(const std::string& verb) const {
    const auto found = script_.replies.find(verb);
    return found == script_.replies.end() ? "500 unknown\r\n" : found->second;
  }

  // Sends `reply` or does what it stands for; false when the conversation is over.
  bool Answer(TcpConnection& connection, const std::string& reply) {
    if (reply == kHangUp) return false;
    const bool stall = reply.ends_with(kThenStall);
    const std::string text = stall ? reply.substr(0, reply.size() - kThenStall.size()) : reply;
    if (!connection.SendAll(text, kSafetyLimit).ok()) return false;
    if (!stall) return true;
    EXPECT_TRUE(WaitFor([&] { return released_.load(); }));
    std::string rest;
    while (ReadUntil(connection, rest, "\n.\r\n")) rest.clear();  // to the end of the stream
    return false;
  }

  // Receives into `pending` until it holds `marker`; false at the end of the stream.
  bool ReadUntil(TcpConnection& connection, std::string& pending, const std::string& marker) {
    char buffer[65536];
    while (pending.find(marker) == std::string::npos) {
      Result<size_t> n = connection.Receive(buffer, sizeof buffer, kSafetyLimit);
      if (!n.ok() || *n == 0) return false;
      pending.append(buffer, *n);
      received_.append(buffer, *n);
    }
    return true;
  }

  const SmtpScript script_;
  uint16_t port_ = 0;
  std::atomic<bool> released_{false};
  std::string received_;  // written by the thread, read after it ended
  std::thread thread_;
};

}  // namespace orvex::testing
