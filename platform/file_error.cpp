/*
 * Turns an errno value into one of a fixed set of file error causes, each with a fixed English
 * sentence; FileErrorText chains the two steps. Several errno values share a cause, and any errno
 * not listed, 0 included, maps to kNone and the catch-all text.
 */
#include "file_error.h"

#include <cerrno>

namespace orvex {

// Causes are shared: ENOTDIR, ENAMETOOLONG, ELOOP and EXDEV all give kBadPath, and ENOSPC, EDQUOT
// and EFBIG all give kDiskFull.
FileErrorCause FileErrorCauseFromErrno(int sys_errno) {
  switch (sys_errno) {
    case EINVAL:
    case EFAULT:
    case ENOMEM:
      return FileErrorCause::kGeneric;
    case ENOENT:
      return FileErrorCause::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EXDEV:
      return FileErrorCause::kBadPath;
    case EMFILE:
    case ENFILE:
      return FileErrorCause::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    // EEXIST, such as from an exclusive create on a taken name, counts as access denied.
    case EEXIST:
      return FileErrorCause::kAccessDenied;
    case EBADF:
      return FileErrorCause::kInvalidFile;
    case EBUSY:
      return FileErrorCause::kRemoveCurrentDir;
    case EMLINK:
      return FileErrorCause::kDirectoryFull;
    case ESPIPE:
    case EOVERFLOW:
      return FileErrorCause::kBadSeek;
    case EIO:
    case ENXIO:
    case ENODEV:
      return FileErrorCause::kHardIO;
    case ETXTBSY:
      return FileErrorCause::kSharingViolation;
    case EDEADLK:
    case ENOLCK:
    // EWOULDBLOCK, as from a non-blocking flock on a lock already held, is a lock violation.
    case EWOULDBLOCK:
      return FileErrorCause::kLockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FileErrorCause::kDiskFull;
    default:
      return FileErrorCause::kNone;
  }
}

// Each cause has one fixed sentence; kNone breaks out of the switch to the catch-all text.
const char* FileErrorCauseText(FileErrorCause cause) {
  switch (cause) {
    case FileErrorCause::kGeneric:
      return "An unspecified error occurred.";
    case FileErrorCause::kFileNotFound:
      return "The file could not be located.";
    case FileErrorCause::kBadPath:
      return "All or part of the path is invalid.";
    case FileErrorCause::kTooManyOpenFiles:
      return "The permitted number of open files was exceeded.";
    case FileErrorCause::kAccessDenied:
      return "The file could not be accessed.";
    case FileErrorCause::kInvalidFile:
      return "There was an attempt to use an invalid file handle.";
    case FileErrorCause::kRemoveCurrentDir:
      return "The current working directory cannot be removed.";
    case FileErrorCause::kDirectoryFull:
      return "There are no more directory entries.";
    case FileErrorCause::kBadSeek:
      return "There was an error trying to set the file pointer.";
    case FileErrorCause::kHardIO:
      return "There was a hardware error.";
    case FileErrorCause::kSharingViolation:
      return "SHARE.EXE was not loaded, or a shared region was locked.";
    case FileErrorCause::kLockViolation:
      return "There was an attempt to lock a region that was already locked.";
    case FileErrorCause::kDiskFull:
      return "The disk is full.";
    case FileErrorCause::kEndOfFile:
      return "The end of file was reached";
    case FileErrorCause::kNone:
      break;
  }
  return "Unknown error occured.";
}

// For example, ENOSPC passes through kDiskFull to "The disk is full.".
const char* FileErrorText(int sys_errno) {
  return FileErrorCauseText(FileErrorCauseFromErrno(sys_errno));
}

}  // namespace orvex
