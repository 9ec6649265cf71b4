// File-error causes: the operating system's errno values folded into the fourteen causes that
// the service's reports name, each with its fixed text.
#pragma once

namespace orvex {

enum class FileErrorCause {
  kNone = 0,  // no cause known: "Unknown error occured."
  kGeneric = 1,
  kFileNotFound = 2,
  kBadPath = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidFile = 6,
  kRemoveCurrentDir = 7,
  kDirectoryFull = 8,
  kBadSeek = 9,
  kHardIO = 10,
  kSharingViolation = 11,
  kLockViolation = 12,
  kDiskFull = 13,
  kEndOfFile = 14,
};

// Maps an errno value; unmapped values give kNone.
FileErrorCause FileErrorCauseFromErrno(int sys_errno);

// The fixed text of a cause; "Unknown error occured." for kNone and any value out of range.
const char* FileErrorCauseText(FileErrorCause cause);

// Shorthand for FileErrorCauseText(FileErrorCauseFromErrno(sys_errno)).
const char* FileErrorText(int sys_errno);

}  // namespace orvex
