// The operations of orvexctl: one session with a server, named values of a script, and the
// output of results, failures and events.
//
// Output: results go to standard output, one "name = value (VT_TYPE)" line each; failures go
// to standard error as the operation, the HRESULT name and value, then the error description
// and source. Every line is flushed at once, so that output piped elsewhere arrives as it
// happens (watch).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/hresult.h"
#include "automation/typelib.h"
#include "automation/variant.h"
#include "client/connection.h"
#include "client/remote_object.h"
#include "platform/mutex.h"

namespace orvexctl {

using orvex::HRESULT;
using orvex::MemberInfo;
using orvex::Variant;
using orvex::client::InvokeResult;
using orvex::client::RemoteObject;

enum class PrintResults { kNo, kYes };

class Ctl {
 public:
  // `server`: the computer to reach; empty for this one.
  explicit Ctl(std::string server) : server_(std::move(server)) {}

  // Creates an instance of a class (ProgID or CLSID); null after printing the failure.
  std::shared_ptr<RemoteObject> New(std::string_view class_name);

  // Calls `member` of `object`: a method, else a readable property; with `put` the writable
  // property. Arguments use the syntax of client/value_text.h, `$name` naming values of this
  // session. Prints the results when asked; returns the call's outcome, nullopt after a
  // failure (printed).
  std::optional<InvokeResult> Call(RemoteObject& object, std::string_view member,
                                   const std::vector<std::string>& args, bool put,
                                   PrintResults print);

  // The line printed for an event; nullopt prints nothing.
  using EventLine =
      std::function<std::optional<std::string>(const orvex::client::EventCall& event)>;
  // Prints the events of `object` until `seconds` pass (forever when nullopt), SIGINT or
  // SIGTERM arrives, or the connection is lost: each as `line` makes it, by default its name
  // and its arguments by parameter name. False after a failure (printed).
  bool Watch(RemoteObject& object, std::optional<double> seconds, EventLine line = {});

  // Ends the connection and its threads (before the program exits, so that no event output
  // runs during exit).
  void Close();

  // Named values of a script ($name).
  void SetValue(const std::string& name, Variant value) { values_[name] = std::move(value); }
  bool Release(const std::string& name) { return values_.erase(name) == 1; }
  std::optional<Variant> Value(std::string_view name) const;

  // Writes a line to standard output / standard error, flushed.
  void Out(const std::string& line);
  void Err(const std::string& line);
  // Prints a failed HRESULT with the thread's (or the given) error information.
  void PrintFailure(const std::string& what, HRESULT hr,
                    const std::optional<orvex::ErrorInfo>& error);

 private:
  bool Connect();

  const std::string server_;
  orvex::Mutex output_lock_;  // before connection_: event output may run until it is closed
  std::shared_ptr<orvex::client::Connection> connection_;
  std::map<std::string, Variant, std::less<>> values_;
};

// The members of an interface as orvexctl shows them (help), one line each.
std::vector<std::string> DescribeMembers(const orvex::InterfaceInfo& interface);
// "name: type" of a parameter, the type in the words of the argument syntax (i4, str, ...); an
// array parameter shows its element type in brackets ("saNames: [str]").
std::string DescribeParam(const orvex::ParamInfo& param);

// list [KIND]: one line per object the caller may see, "KIND ID "NAME" enabled|disabled", jobs
// with ", state N (TEXT)". Returns the exit status.
int ListObjects(Ctl& ctl, const std::vector<std::string>& args);

// log [--kind K] [--since DATE] [--count N] [--follow]: the server-log records the caller may
// read, "TIME KIND "NAME" CATEGORY: MESSAGE" each, then live messages. Returns the exit status.
int ShowLog(Ctl& ctl, const std::vector<std::string>& args);

// Runs a script read from `path` ("-" for standard input). Returns the exit status.
int RunScript(Ctl& ctl, const std::string& path);

// Splits a script line into words: blanks separate them, double quotes group (inside them a
// backslash escapes a double quote or a backslash), single quotes group literally. nullopt for an
// unterminated quote.
std::optional<std::vector<std::string>> SplitWords(std::string_view line);

}  // namespace orvexctl
