/*
 * Keeps one append-only record file under a timed mutex, plus a bounded in-memory queue for
 * records whose writer could not get that mutex in time. Every operation takes the mutex through a
 * LockHolder, whose destructor runs a close that another thread asked for while the mutex was
 * held. A write encodes the record, puts any queued records ahead of it and appends them with one
 * WriteAll; on failure it cuts the file back to its last known size. Init, validation, read and
 * purge walk the file with LogScanner. Purge and the restart after damage build a scratch file,
 * which InstallScratchLocked renames over the log.
 */
#include "server_log.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>
#include <utility>

#include "log/server_log_format.h"
#include "log/server_log_scanner.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "platform/file_error.h"

namespace orvex {
namespace {

constexpr const char* kReportModule = "OrvexSvc";

// Files that the log creates.
constexpr mode_t kLogFileMode = 0640;

const char* CauseText(const Status& s) { return FileErrorText(s.sys_errno()); }

std::string PurgeCause(const char* cause) { return std::string("ServerLogPurge : ") + cause; }

}  // namespace

// ---- ServerLogLock ------------------------------------------------------------------------

ServerLog::LockHolder::LockHolder(LockHolder&& other) noexcept : log_(other.log_) {
  // Empties the moved-from holder, so only one destructor unlocks and runs a pending close.
  other.log_ = nullptr;
}

ServerLog::LockHolder::~LockHolder() {
  if (log_ == nullptr) return;
  // ReleaseLocked runs before the unlock, so a pending close still happens while this thread owns
  // the descriptor.
  log_->ReleaseLocked();
  log_->lock_.unlock();
}

ServerLog::LockHolder ServerLog::TryLock(std::chrono::milliseconds timeout) {
  // A holder built from nullptr converts to false; callers test the result with its operator bool.
  if (!lock_.try_lock_for(timeout)) return LockHolder(nullptr);
  return LockHolder(this);
}

ServerLog::LockHolder ServerLog::Lock() {
  lock_.lock();
  return LockHolder(this);
}

ServerLog::LockHolder ServerLog::TEST_HoldLock() { return Lock(); }

void ServerLog::ReleaseLocked() {
  // exchange clears the flag as it reads it, so a requested close runs once even when several
  // holders release in turn.
  if (close_pending_.exchange(false)) CloseLocked();
}

// ---- Overflow queue -------------------------------------------------------------------------

bool ServerLog::Enqueue(std::string&& record) {
  MutexLock guard(queue_lock_);
  // The count is read and raised under queue_lock_, so two writers cannot claim the same slot.
  // With 50 entries present the record is refused.
  const int32_t n = queue_count_.load();
  if (n >= kQueueCapacity) return false;
  queue_[static_cast<size_t>(n)] = std::move(record);
  queue_count_.fetch_add(1);
  return true;
}

std::string ServerLog::TakeQueue() {
  // This unlocked check avoids queue_lock_ when the queue is empty. An entry added just after the
  // check stays queued for a later call.
  if (queue_count_.load() == 0) return {};
  MutexLock guard(queue_lock_);
  std::string batch;
  const int32_t n = queue_count_.load();
  for (int32_t i = 0; i < n; ++i) {
    std::string& entry = queue_[static_cast<size_t>(i)];
    batch += entry;
    // Swapping with a fresh string frees each entry's buffer instead of keeping its capacity.
    std::string().swap(entry);
  }
  // The count is reset still under queue_lock_, after all entries were taken, so Enqueue cannot
  // fill a slot while it is being emptied.
  queue_count_.exchange(0);
  return batch;
}

// ---- Life cycle -----------------------------------------------------------------------------

ServerLog::ServerLog(std::string log_path, std::string scratch_path, ServerLogTimeouts timeouts)
    : log_path_(std::move(log_path)), scratch_path_(std::move(scratch_path)), timeouts_(timeouts) {}

ServerLog::~ServerLog() {
  // Waits without limit, unlike ServerLogClose, so the file is closed and the queue written before
  // the members are destroyed.
  LockHolder held = Lock();
  CloseLocked();
}

Status ServerLog::OpenLocked() {
  // O_APPEND places every write at the current end of the file. O_CREAT makes a missing log an
  // empty one.
  auto f = OpenFile(log_path_, O_WRONLY | O_APPEND | O_CREAT, kLogFileMode);
  if (!f.ok()) return f.status();
  if (Status s = LockExclusive(f->get()); !s.ok()) return s;
  auto info = StatFile(f->get());
  if (!info.ok()) return info.status();
  // file_ is replaced only after the open, lock and stat have all succeeded. On failure the new
  // descriptor goes out of scope here.
  file_ = std::move(*f);
  // AppendLocked cuts the file back to this size when a write fails, so it must start at the real
  // size.
  file_size_ = info->size;
  return Status::Ok();
}

Status ServerLog::InstallScratchLocked(UniqueFd scratch, mode_t mode) {
  // Each step runs only if the one before succeeded: mode, sync, close, then rename. The log's
  // name therefore only ever points at a scratch file whose bytes were synced.
  Status s = ChangeMode(scratch.get(), mode);
  if (s.ok()) s = SyncFile(scratch.get());
  if (s.ok()) s = scratch.Close();
  if (s.ok()) s = RenameFile(scratch_path_, log_path_);
  if (!s.ok()) return s;
  // The open descriptor still refers to the file that was just replaced, whose records are all
  // in the new one: an error closing it loses nothing.
  file_.Close().IgnoreError();
  // Both the reopen and the folder sync run; a reopen error is returned ahead of a sync error.
  s = OpenLocked();
  Status synced = SyncParentFolder(log_path_);
  return s.ok() ? synced : s;
}

Status ServerLog::RebuildLocked(const LogValidation& verdict, std::string* aside) {
  // The damaged file is kept aside first; if that fails, neither the log nor the scratch file is
  // touched.
  auto kept = KeepDamagedCopy(log_path_, kLogFileMode);
  if (!kept.ok()) return kept.status();
  *aside = *kept;

  auto scratch = OpenFile(scratch_path_, O_WRONLY | O_CREAT | O_TRUNC, kLogFileMode);
  if (!scratch.ok()) return scratch.status();
  // With intact_length 0 (the first record already damaged) nothing is copied, and the truncated
  // scratch file makes the log start empty.
  if (verdict.intact_length > 0) {
    auto src = OpenFile(log_path_, O_RDONLY);
    if (!src.ok()) return src.status();
    if (Status s = CopyBytes(src->get(), scratch->get(), verdict.intact_length); !s.ok()) {
      return s;
    }
  }
  return InstallScratchLocked(std::move(*scratch), kLogFileMode);
}

bool ServerLog::ServerLogInit() {
  LockHolder held = Lock();
  // An open log is closed first, writing its queue, so validation reads a file that nothing is
  // appending to.
  CloseLocked();
  const LogValidation verdict = ValidateLocked();
  static constexpr const char* kRecreating =
      "ServerLogInit : Orvex ServerLog was corrupt or not present.  Creating new log file.";
  Status s;
  // A valid log and a missing one are simply opened, and a missing one is created. A torn,
  // corrupt, unreadable or too-large log goes through RebuildLocked.
  if (verdict.valid || verdict.damage == LogDamage::kMissing) {
    if (!verdict.valid) ORVEX_REPORT(kReportWarning, kRecreating);
    s = OpenLocked();
  } else {
    std::string aside;
    s = RebuildLocked(verdict, &aside);
    if (s.ok()) {
      ORVEX_REPORT(kReportWarning,
                   std::string(kRecreating) + "  The damaged log was kept as '" + aside + "'; " +
                       std::to_string(verdict.intact_records) +
                       " intact records were kept.  The first damaged record starts at byte " +
                       std::to_string(verdict.intact_length) + " (" + verdict.detail + ").");
    } else {
      ORVEX_REPORT(kReportWarning, kRecreating);
    }
  }
  // Records queued while the lock was held here are dropped, whether or not the open succeeded.
  TakeQueue();
  if (!s.ok()) {
    ORVEX_REPORT(kReportWarning,
                 std::string("ServerLogInit : Unable to create ServerLog.  Error description: ") +
                     CauseText(s));
    return false;
  }
  return true;
}

void ServerLog::CloseLocked() {
  if (!file_.valid()) {
    // Without an open file, queued records are dropped.
    TakeQueue();  // nothing can be written any more
    return;
  }
  // An empty record makes AppendLocked write only the queued records, if any.
  AppendLocked(std::string(), "ServerLogClose");
  Status s = SyncFile(file_.get());
  Status closed = file_.Close();
  // The close runs even after a failed sync; a sync error is reported ahead of a close error.
  if (s.ok()) s = closed;
  file_size_ = 0;
  if (!s.ok()) {
    ORVEX_REPORT(kReportWarning,
                 std::string("ServerLogClose : Error writing to ServerLog.  Error description: ") +
                     CauseText(s));
  }
}

void ServerLog::ServerLogClose() {
  // The holder lives only inside the if, so it releases the lock, and runs ReleaseLocked, before
  // the return.
  if (LockHolder held = TryLock(timeouts_.close)) {
    CloseLocked();
    return;
  }
  // The holder of the lock closes the log when it lets go. It may have let go between the
  // time-out and now: then this thread takes the lock and the holder it builds does the close.
  close_pending_.store(true);
  if (lock_.try_lock()) {
    LockHolder held(this);
  }
}

// ---- Validation -----------------------------------------------------------------------------

LogValidation ServerLog::ServerLogValidate() {
  LockHolder held = Lock();
  return ValidateLocked();
}

LogValidation ServerLog::ValidateLocked() {
  LogValidation v;
  // Every read error is reported and yields kUnreadable. A missing file, handled below, is not
  // reported.
  auto reading_failed = [&](const char* cause) {
    v.damage = LogDamage::kUnreadable;
    v.detail = cause;
    ORVEX_REPORT(kReportWarning,
                 std::string("ServerLogValidate : Error reading from ServerLog.  Error "
                             "description: ") +
                     cause);
    return v;
  };
  auto f = OpenFile(log_path_, O_RDONLY);
  if (!f.ok()) {
    if (f.status().sys_errno() != ENOENT) return reading_failed(CauseText(f.status()));
    v.damage = LogDamage::kMissing;
    v.detail = CauseText(f.status());
    return v;
  }
  auto info = StatFile(f->get());
  if (!info.ok()) return reading_failed(CauseText(info.status()));
  v.file_length = info->size;

  LogScanner scan(f->get(), info->size);
  LogScanner::Step step;
  // The loop stops at the first step that is not a record. offset and records then describe the
  // intact prefix: three good 40-byte records followed by a damaged one give intact_length 120 and
  // intact_records 3.
  while ((step = scan.Next()) == LogScanner::Step::kRecord) {
  }
  v.intact_length = scan.offset();
  v.intact_records = scan.records();
  switch (step) {
    case LogScanner::Step::kEnd:
      v.valid = true;
      break;
    case LogScanner::Step::kDamaged:
      // A defect accepted by IsTornTail means the file ends inside its last record; any other
      // defect marks the log corrupt.
      v.damage = log_format::IsTornTail(scan.defect()) ? LogDamage::kTornTail : LogDamage::kCorrupt;
      v.detail = log_format::RecordDefectText(scan.defect());
      break;
    case LogScanner::Step::kFileError:
      return reading_failed(FileErrorCauseText(scan.cause()));
    case LogScanner::Step::kNoMemory:
      v.damage = LogDamage::kNoMemory;
      v.detail = "a record too large for memory";
      ORVEX_REPORT(kReportWarning,
                   "ServerLogValidate : Error allocating memory for OrvexServerLog read.");
      break;
    case LogScanner::Step::kRecord:
      // The loop above never exits on kRecord; this case only completes the switch.
      break;
  }
  return v;
}

// ---- Writing --------------------------------------------------------------------------------

bool ServerLog::AppendLocked(std::string record, const char* operation) {
  // Queued records go ahead of `record` in the same write, so they keep their place before it in
  // the file.
  std::string batch = TakeQueue();
  if (batch.empty()) {
    batch = std::move(record);
  } else {
    batch += record;
  }
  // An empty queue with an empty record, as from CloseLocked, writes nothing and counts as
  // success.
  if (batch.empty()) return true;
  if (Status s = WriteAll(file_.get(), batch); !s.ok()) {
    // Cut off whatever part of the batch did reach the file, so that the next record does not
    // follow a torn one. The write error is reported below; should the cut fail as well, the
    // torn record stays and the check of the file at its next opening finds it.
    TruncateFile(file_.get(), file_size_).IgnoreError();
    ORVEX_REPORT(kReportWarning,
                 std::string(operation) +
                     " : Error writing to ServerLog.  Error description: " + CauseText(s));
    return false;
  }
  // file_size_ advances only after a complete write, so it marks where the last whole batch ended.
  file_size_ += batch.size();
  return true;
}

bool ServerLog::ServerLogWrite(int16_t kind, int32_t object_id, int32_t log_flags,
                               std::string_view name, double run_time, std::string_view message) {
  log_format::RecordView view;
  // The time is taken before the lock, so a record that waits or is queued keeps the moment of the
  // call.
  view.header.log_time = ProcessClock().NowOle().value();
  view.header.run_time = run_time;
  view.header.kind = kind;
  view.header.object_id = object_id;
  view.header.flags = log_flags;
  view.name = name;
  view.message = message;
  std::string record;
  const auto size = log_format::EncodedRecordSize(name, message);
  // No size means the record cannot be encoded. That case and a failed allocation both get the
  // memory report and return false.
  bool built = size.has_value();
  if (built) {
    try {
      record.reserve(*size);
      log_format::AppendRecord(view, &record);
    } catch (const std::bad_alloc&) {
      built = false;
    }
  }
  if (!built) {
    ORVEX_REPORT(kReportError, "Unable to allocate memory for OrvexServerLog entry.");
    return false;
  }

  LockHolder held = TryLock(timeouts_.write);
  if (!held) {
    // A timed-out writer returns true even when a full queue drops the record; only the report
    // shows the loss.
    if (!Enqueue(std::move(record))) {
      ORVEX_REPORT(kReportWarning,
                   "Internal ServerLog Message Queue is full!  Please report this problem!");
    }
    return true;
  }
  // file_ is guarded by the lock, so it is checked only once the lock is held.
  if (!file_.valid()) {
    ORVEX_REPORT(kReportWarning,
                 "ServerLogWrite : LogFile file pointer is NULL!  Unable to continue operation.");
    return false;
  }
  return AppendLocked(std::move(record), "ServerLogWrite");
}

// ---- Reading --------------------------------------------------------------------------------

int32_t ServerLog::ServerLogRead(int16_t kind_mask, int32_t object_id, int32_t requested,
                                 double from_date, double to_date, LogColumns& out,
                                 const RecordFilter& visible) {
  static constexpr const char* kReadError = "Error reading from OrvexServerLog Archive.";
  static constexpr const char* kNoMemory = "Error allocating memory for OrvexServerLog read.";
  const bool from_active = from_date > 0;
  const bool to_active = to_date > 0;

  LockHolder held = TryLock(timeouts_.read);
  if (!held) {
    ORVEX_REPORT(kReportWarning, "Unable to lock ServerLog for Read access");
    return -1;
  }
  auto f = OpenFile(log_path_, O_RDONLY);
  // A failed open is carried into info, so one check covers both the open and the stat.
  auto info = f.ok() ? StatFile(f->get()) : Result<FileInfo>(f.status());
  if (!info.ok()) {
    ORVEX_REPORT(kReportWarning, kReadError);
    return -1;
  }
  // An empty file returns 0 before any scan, leaving out untouched and filled false.
  if (info->size == 0) return 0;

  auto scan_failed = [](LogScanner::Step step) {
    ORVEX_REPORT(kReportWarning, step == LogScanner::Step::kNoMemory ? kNoMemory : kReadError);
    return -1;
  };

  int64_t capacity = requested;
  // For requested below 1 the log is counted first. With 120 records of which visible hides 20,
  // requested 0 gives capacity 0 + 120 - 20 = 100, every visible record, and requested -5 gives
  // 95.
  if (requested < 1) {
    LogScanner counter(f->get(), info->size);
    LogScanner::Step step;
    int64_t hidden = 0;
    if (visible) {
      while ((step = counter.Next()) == LogScanner::Step::kRecord) {
        const log_format::RecordHeader& h = counter.record().header;
        hidden += visible(h.kind, h.object_id) ? 0 : 1;
      }
    } else {
      while ((step = counter.Skip()) == LogScanner::Step::kRecord) {
      }
    }
    // Any damage or error met while counting fails the whole read.
    if (step != LogScanner::Step::kEnd) return scan_failed(step);
    // The count is returned as a 32-bit number.
    capacity = std::min<int64_t>(static_cast<int64_t>(requested) + counter.records() - hidden,
                                 std::numeric_limits<int32_t>::max());
  }

  LogColumns columns;
  bool reserved = capacity >= 0;
  if (reserved) {
    // No more records than the file can hold, whatever was requested.
    const auto n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(capacity),
                                                          info->size / log_format::kMinRecordSize));
    try {
      columns.log_times.reserve(n);
      columns.run_times.reserve(n);
      columns.kinds.reserve(n);
      columns.object_ids.reserve(n);
      columns.flags.reserve(n);
      columns.names.reserve(n);
      columns.messages.reserve(n);
    } catch (const std::bad_alloc&) {
      reserved = false;
    }
  }
  if (!reserved) {
    ORVEX_REPORT(kReportWarning, "Insufficient memory to create ServerLog SAFEARRAYs");
    return -1;
  }

  LogScanner scan(f->get(), info->size);
  int64_t accepted = 0;
  // Only matching records count toward capacity; the scan stops once capacity records match or the
  // file ends.
  while (accepted < capacity) {
    const LogScanner::Step step = scan.Next();
    if (step == LogScanner::Step::kEnd) break;
    if (step != LogScanner::Step::kRecord) return scan_failed(step);
    const log_format::RecordView& r = scan.record();
    const log_format::RecordHeader& h = r.header;
    if (kind_mask != 0 && (h.kind & kind_mask) == 0) continue;
    if (object_id != 0 && h.object_id != object_id) continue;
    // The negated comparisons also reject a NaN log time while that bound is active.
    if (from_active && !(h.log_time >= from_date)) continue;
    if (to_active && !(h.log_time <= to_date)) continue;
    if (visible && !visible(h.kind, h.object_id)) continue;
    // The rows go into local columns, so a failed push returns -1 with out untouched.
    try {
      columns.log_times.push_back(h.log_time);
      columns.run_times.push_back(h.run_time);
      columns.kinds.push_back(h.kind);
      columns.object_ids.push_back(h.object_id);
      columns.flags.push_back(h.flags);
      columns.names.emplace_back(r.name);
      columns.messages.emplace_back(r.message);
    } catch (const std::bad_alloc&) {
      ORVEX_REPORT(kReportWarning, kNoMemory);
      return -1;
    }
    ++accepted;
  }
  // filled is set even when nothing matched, which tells callers that out was replaced.
  columns.filled = true;
  out = std::move(columns);
  return static_cast<int32_t>(accepted);
}

// ---- Purge ----------------------------------------------------------------------------------

bool ServerLog::ServerLogPurge(double cutoff) {
  LockHolder held = TryLock(timeouts_.purge);
  // A lock time-out returns false without a report.
  if (!held) return false;

  // O_TRUNC discards whatever an earlier purge left in the scratch file.
  auto scratch = OpenFile(scratch_path_, O_WRONLY | O_CREAT | O_TRUNC, kLogFileMode);
  if (!scratch.ok()) {
    ORVEX_REPORT(kReportWarning,
                 "ServerLogPurge : Unable to create temp ServerLog for purge operation.  Error "
                 "description: " +
                     PurgeCause(CauseText(scratch.status())));
    return false;
  }
  if (!file_.valid()) {
    ORVEX_REPORT(kReportWarning,
                 "ServerLogPurge : Flush failed! LogFile file pointer is NULL!  Unable to "
                 "continue operation.");
    return false;
  }

  auto reading_failed = [](const char* cause) {
    ORVEX_REPORT(kReportWarning,
                 "ServerLogPurge : Error reading from ServerLog in purge operation.  Error "
                 "description: " +
                     PurgeCause(cause));
    return false;
  };
  auto reader = OpenFile(log_path_, O_RDONLY);
  auto info = reader.ok() ? StatFile(reader->get()) : Result<FileInfo>(reader.status());
  if (!info.ok()) return reading_failed(CauseText(info.status()));
  // An empty log is left as it is and counts as success.
  if (info->size == 0) return true;

  // Kept records are gathered into blocks before they are written to the scratch file.
  std::string block;
  LogScanner scan(reader->get(), info->size);
  for (;;) {
    const LogScanner::Step step = scan.Next();
    if (step == LogScanner::Step::kEnd) break;
    switch (step) {
      case LogScanner::Step::kDamaged:
        // A torn tail is reported with the end-of-file cause and any other damage with the generic
        // cause. Either way the log is left unchanged.
        return reading_failed(FileErrorCauseText(log_format::IsTornTail(scan.defect())
                                                     ? FileErrorCause::kEndOfFile
                                                     : FileErrorCause::kGeneric));
      case LogScanner::Step::kFileError:
        return reading_failed(FileErrorCauseText(scan.cause()));
      case LogScanner::Step::kNoMemory:
        ORVEX_REPORT(kReportWarning,
                     "ServerLogPurge : Error allocating memory for ObjectName in Purge "
                     "operation.");
        return false;
      case LogScanner::Step::kRecord:
      case LogScanner::Step::kEnd:
        break;
    }
    // Records at or after cutoff are kept; the negation also drops a record whose time is NaN.
    if (!(scan.record().header.log_time >= cutoff)) continue;
    block += scan.raw();
    // Flushing each time the block reaches kBlockSize keeps memory near one block plus one record.
    if (block.size() >= LogScanner::kBlockSize) {
      if (Status s = WriteAll(scratch->get(), block); !s.ok()) return reading_failed(CauseText(s));
      block.clear();
    }
  }
  // The last, possibly empty, block is written before the install.
  if (Status s = WriteAll(scratch->get(), block); !s.ok()) return reading_failed(CauseText(s));

  // The purged log gets the mode the old file had, taken from its stat.
  if (Status s = InstallScratchLocked(std::move(*scratch), info->mode); !s.ok()) {
    ORVEX_REPORT(kReportWarning,
                 "ServerLogPurge : Unable to copy TmpFile data back to ServerLog in purge "
                 "operation.  Error description: " +
                     PurgeCause(CauseText(s)));
    return false;
  }
  return true;
}

}  // namespace orvex
