// The mail an alert sends about one predecessor job: the job's properties that JobPropFlags
// selects, the body, the sender, and the texts that report a failed connection or delivery.
//
// Everything here is pure text work on a snapshot of the job (JobMailFacts), so the object that
// sends never holds a job's lock while it talks to the mail server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ole_date.h"

namespace orvex {

// JobPropFlags bits, each selecting one line of the property block.
inline constexpr int32_t kMailCreateTime = 0x1;
inline constexpr int32_t kMailExitTime = 0x2;
inline constexpr int32_t kMailExitCode = 0x10;
inline constexpr int32_t kMailRetriesComplete = 0x20;
inline constexpr int32_t kMailHome = 0x40;
inline constexpr int32_t kMailName = 0x80;
inline constexpr int32_t kMailWorkingDirectory = 0x100;
inline constexpr int32_t kMailApplicationName = 0x200;
inline constexpr int32_t kMailParameters = 0x400;
inline constexpr int32_t kMailCreator = 0x800;
inline constexpr int32_t kMailAccount = 0x1000;
inline constexpr int32_t kMailComment = 0x2000;
inline constexpr int32_t kMailKeyStrokes = 0x4000;
inline constexpr int32_t kMailEnvironmentBlock = 0x8000;
inline constexpr int32_t kMailPriority = 0x10000;
inline constexpr int32_t kMailMaxRuntime = 0x20000;
inline constexpr int32_t kMailRetryCount = 0x40000;
inline constexpr int32_t kMailScript = 0x80000;
inline constexpr int32_t kMailStdout = 0x100000;  // also attaches the last run's capture file

// What a mail may tell of a job, taken at one moment.
struct JobMailFacts {
  std::string name;
  std::string home;
  std::string comment;
  uint32_t exit_code = 0;
  OleDate created = OleDate::Invalid();  // the last run's process; invalid when none ran
  OleDate exited = OleDate::Invalid();
  int32_t retries_done = 0;
  std::string application_name;
  std::string application_parameters;
  std::string working_directory;
  std::string creator;
  std::string account;
  std::string key_strokes;
  std::string environment_block;
  int32_t priority = 0;
  int32_t max_runtime = 0;
  int32_t retry_count = 0;
  std::string script;
  std::string capture_file;  // the last run's capture file; empty when it has none
};

// The lines of the bits of `job_prop_flags`, in their fixed order ("[Job Name] ...\n" first,
// "\n[Job stdout]\n" last and only when the job has a capture file). Dates read
// "YYYYMMDD HH:MM"; a date the job does not have is left empty.
std::string JobPropertyBlock(int32_t job_prop_flags, const JobMailFacts& job);

// The message text alone, or followed by the property block under "JOB PROPERTIES FOLLOW".
std::string AlertMailBody(std::string_view msg_text, std::string_view property_block);

// MsgFrom when given; otherwise "OrvexSvc@<host>", or "OrvexSvc" without a host name.
std::string AlertSender(std::string_view msg_from, std::string_view host_name);

// The report of a failed connection (Connect's result) to `server`, and of a failed delivery
// (SendMail's result).
std::string ConnectFailureText(int result, std::string_view server);
std::string SendFailureText(int result);

}  // namespace orvex
