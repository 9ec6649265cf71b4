// The server log: the service's own history of what happened to its objects.
//
// DESIGN
// One file holds every record that an object writes (layout in server_log_format.h), oldest
// first. The service keeps it open for appending for its whole run; ServerLogLock serialises
// every access to it (write, read, validation, purge, close), and each operation waits for the
// lock only as long as it can afford:
//
//   write     30 s, then the record goes to the overflow queue (50 records; more are lost)
//   read      20 s, then the read fails with -1
//   purge     30 s, then the purge fails
//   close     15 s, then the close is left to the thread holding the lock (below)
//   validate  without limit
//
// A record is built in memory and appended with one write(2), so a crash can tear at most the
// last record. Writes reach the operating system at once but are not synced one by one; the
// file is synced at close and whenever it is replaced.
//
// Two guarantees go beyond a plain append-only file:
// - A damaged log does not cost its intact records. ServerLogInit keeps the damaged file under
//   a new name beside the log ("OrvexSvrLog.Dat.damaged-YYYYMMDDhhmmss") and starts the log
//   with the complete records that precede the first damaged one.
// - A purge never leaves a truncated log. The kept records are written to the scratch file
//   beside the log, synced, and renamed over the log, so a crash at any moment leaves either
//   the old log or the purged one. The same replacement starts the log after damage.
//
// The overflow queue is guarded by its own short lock; its entry count is an atomic that is
// changed only together with the entries. Records are drained from it, oldest first, by the
// next write that gets ServerLogLock, or by the close.
//
// Close with a time-out: the thread that holds ServerLogLock at that moment closes the log when
// it releases the lock (writing out the queue first), so the descriptor is never closed under a
// thread that is using it.
//
// Thread safety: every method may be called from any thread. The object must outlive every
// call into it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/mutex.h"

namespace orvex {

// How long each operation waits for ServerLogLock.
struct ServerLogTimeouts {
  std::chrono::milliseconds write{30000};
  std::chrono::milliseconds read{20000};
  std::chrono::milliseconds purge{30000};
  std::chrono::milliseconds close{15000};
};

// Whether a reader may see the records of an object (kind code, object ID).
using RecordFilter = std::function<bool(int16_t kind, int32_t object_id)>;

// The records a read returns, one column per field, index i of each column describing the same
// record, oldest record first.
struct LogColumns {
  std::vector<double> log_times;  // OLE dates
  std::vector<double> run_times;  // OLE dates
  std::vector<int16_t> kinds;
  std::vector<int32_t> object_ids;
  std::vector<int32_t> flags;
  std::vector<std::string> names;
  std::vector<std::string> messages;
  // True once a read has replaced the columns; an empty log leaves them (and this) untouched.
  bool filled = false;
};

enum class LogDamage {
  kNone,        // the log is valid
  kMissing,     // the log file does not exist
  kUnreadable,  // the log file exists but cannot be opened or read
  kTornTail,    // the file ends inside its last record
  kCorrupt,     // a record's fields are wrong (see detail)
  kNoMemory,    // a record too large to hold in memory
};

// The verdict of a validation, and where the intact part of the file ends.
struct LogValidation {
  bool valid = false;
  LogDamage damage = LogDamage::kNone;
  uint64_t file_length = 0;
  // Bytes from the start of the file up to the first damaged record (all of it when valid).
  uint64_t intact_length = 0;
  // Complete, well-formed records in those bytes.
  int64_t intact_records = 0;
  // What is wrong, for reports: the record defect or the file error's cause text.
  std::string detail;
};

class ServerLog {
 public:
  static constexpr int32_t kQueueCapacity = 50;

  // log_path: the log file ("<ObjectStore>/OrvexSvrLog.Dat"). scratch_path: the file that a
  // purge or a restart after damage builds the new log in before renaming it over the log; it
  // must be in the same folder (same file system) as the log.
  ServerLog(std::string log_path, std::string scratch_path, ServerLogTimeouts timeouts = {});
  // Closes the log as ServerLogClose does, waiting for the lock without limit.
  ~ServerLog();
  ServerLog(const ServerLog&) = delete;
  ServerLog& operator=(const ServerLog&) = delete;

  // Validates the log and opens it for appending. A missing log is created; a damaged one is
  // kept aside and replaced by its intact records. Empties the queue. False (reported) when the
  // log cannot be opened or created; the service then stops.
  bool ServerLogInit();

  // Checks every record of the log file; waits for the lock without limit.
  LogValidation ServerLogValidate();

  // Appends one record: log time = now (ProcessClock), run time and texts as given (UTF-8; each
  // stored up to its first NUL). The message is stored as it is, never used as a format. True
  // when written or queued (or lost to a full queue, which is reported); false when the log is
  // closed, the record cannot be built, or the write fails.
  bool ServerLogWrite(int16_t kind, int32_t object_id, int32_t log_flags, std::string_view name,
                      double run_time, std::string_view message);

  // Reads matching records, oldest first. A record matches when (kind_mask is 0 or its kind
  // AND kind_mask is not 0) and (object_id is 0 or equal) and (from_date <= 0 or log time >=
  // from_date) and (to_date <= 0 or log time <= to_date). At most `requested` records when it
  // is at least 1, else at most `requested` + the number of records in the log (so 0 means
  // all). Returns the number of records placed in `out` (which is replaced), 0 with `out`
  // untouched for an empty log, or -1 (reported) on lock time-out, memory or file error, or a
  // damaged record; `out` is untouched on -1.
  //
  // `visible`, when set, hides the records it refuses as if the log did not hold them (the
  // records a caller may not read): they neither match nor count among the log's records.
  int32_t ServerLogRead(int16_t kind_mask, int32_t object_id, int32_t requested, double from_date,
                        double to_date, LogColumns& out, const RecordFilter& visible = {});

  // Drops the records whose log time is before `cutoff` (OLE date). False when the lock is not
  // obtained in time or on any error (reported); the log is unchanged then.
  bool ServerLogPurge(double cutoff);

  // Writes out the queue, syncs and closes the log.
  void ServerLogClose();

  // Records waiting in the overflow queue.
  int32_t queued_count() const { return queue_count_.load(); }

  // Holds ServerLogLock: time-outs can be tested by holding it from the test. Releasing it runs
  // a close that timed out meanwhile, as any other holder would.
  class LockHolder {
   public:
    LockHolder(LockHolder&& other) noexcept;
    LockHolder& operator=(LockHolder&&) = delete;
    ~LockHolder();
    explicit operator bool() const { return log_ != nullptr; }

   private:
    friend class ServerLog;
    explicit LockHolder(ServerLog* log) : log_(log) {}
    ServerLog* log_;  // null when the lock is not held
  };
  LockHolder TEST_HoldLock();

 private:
  // Takes ServerLogLock waiting at most `timeout`; an empty holder on time-out.
  LockHolder TryLock(std::chrono::milliseconds timeout);
  LockHolder Lock();

  // Each *Locked method requires ServerLogLock.
  LogValidation ValidateLocked();
  // Opens the log for appending (creating it when missing) as file_; file_ is unchanged on
  // failure.
  Status OpenLocked();
  // Makes the finished scratch file the log: gives it `mode`, syncs it, renames it over the
  // log, reopens the log for appending and syncs the folder. A crash at any moment leaves
  // either the old log or the new one under the log's name.
  Status InstallScratchLocked(UniqueFd scratch, mode_t mode);
  // Keeps the damaged log aside and starts the log with its intact records; *aside receives
  // the name it was kept under.
  Status RebuildLocked(const LogValidation& verdict, std::string* aside);
  // Appends the queued records and then `record` (may be empty) in one write.
  bool AppendLocked(std::string record, const char* operation);
  void CloseLocked();
  // Called by a LockHolder before it releases the lock.
  void ReleaseLocked();

  bool Enqueue(std::string&& record);
  std::string TakeQueue();

  const std::string log_path_;
  const std::string scratch_path_;
  const ServerLogTimeouts timeouts_;

  // ServerLogLock. It is held through a LockHolder, which TryLock hands back held or not; the
  // thread-safety analysis cannot follow a lock returned that way, so the two fields below are
  // documented rather than annotated.
  std::timed_mutex lock_;
  UniqueFd file_;           // guarded by lock_; open from ServerLogInit until ServerLogClose
  uint64_t file_size_ = 0;  // guarded by lock_: bytes written so far
  std::atomic<bool> close_pending_{false};

  Mutex queue_lock_;  // held only to add or take entries, never while waiting
  std::array<std::string, kQueueCapacity> queue_ GUARDED_BY(queue_lock_);
  std::atomic<int32_t> queue_count_{0};  // changed under queue_lock_
};

}  // namespace orvex
