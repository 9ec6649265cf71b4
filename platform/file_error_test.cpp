/*
 * Tests pin each file-error cause to its numeric value and fixed text, check that values outside
 * the enum fall back to the kNone text, and check that errno values fold onto causes while
 * unmapped ones give kNone. Each test walks a table of cases under SCOPED_TRACE, so a failure
 * names the code or errno that broke.
 */
#include "file_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace orvex {
namespace {

// Comparing the cast value with the listed code catches any renumbering of the enum, and comparing
// the text pins every cause's wording exactly, trailing punctuation included.
TEST(FileErrorTest, EveryCauseHasItsFixedText) {
  const struct {
    FileErrorCause cause;
    int code;
    const char* text;
  } cases[] = {
      {FileErrorCause::kGeneric, 1, "An unspecified error occurred."},
      {FileErrorCause::kFileNotFound, 2, "The file could not be located."},
      {FileErrorCause::kBadPath, 3, "All or part of the path is invalid."},
      {FileErrorCause::kTooManyOpenFiles, 4, "The permitted number of open files was exceeded."},
      {FileErrorCause::kAccessDenied, 5, "The file could not be accessed."},
      {FileErrorCause::kInvalidFile, 6, "There was an attempt to use an invalid file handle."},
      {FileErrorCause::kRemoveCurrentDir, 7, "The current working directory cannot be removed."},
      {FileErrorCause::kDirectoryFull, 8, "There are no more directory entries."},
      {FileErrorCause::kBadSeek, 9, "There was an error trying to set the file pointer."},
      {FileErrorCause::kHardIO, 10, "There was a hardware error."},
      {FileErrorCause::kSharingViolation, 11,
       "SHARE.EXE was not loaded, or a shared region was locked."},
      {FileErrorCause::kLockViolation, 12,
       "There was an attempt to lock a region that was already locked."},
      {FileErrorCause::kDiskFull, 13, "The disk is full."},
      {FileErrorCause::kEndOfFile, 14, "The end of file was reached"},
      {FileErrorCause::kNone, 0, "Unknown error occured."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(static_cast<int>(c.cause), c.code);
    EXPECT_STREQ(FileErrorCauseText(c.cause), c.text);
  }
  // -1 and 15 lie just outside the range 0 to 14 and 99 lies far past it; each must give the kNone
  // text, as the header promises for any value out of range.
  for (int out_of_range : {-1, 15, 99}) {
    EXPECT_STREQ(FileErrorCauseText(static_cast<FileErrorCause>(out_of_range)),
                 "Unknown error occured.");
  }
}

// Several errno values share one cause: ENOTDIR and ENAMETOOLONG both give kBadPath, and EACCES,
// EPERM and EROFS all give kAccessDenied. EINVAL lands on kGeneric rather than on a cause of its
// own.
TEST(FileErrorTest, ErrnoValuesMapToTheirCause) {
  const struct {
    int sys_errno;
    FileErrorCause cause;
  } cases[] = {
      {ENOENT, FileErrorCause::kFileNotFound},
      {ENOTDIR, FileErrorCause::kBadPath},
      {ENAMETOOLONG, FileErrorCause::kBadPath},
      {EMFILE, FileErrorCause::kTooManyOpenFiles},
      {ENFILE, FileErrorCause::kTooManyOpenFiles},
      {EACCES, FileErrorCause::kAccessDenied},
      {EPERM, FileErrorCause::kAccessDenied},
      {EROFS, FileErrorCause::kAccessDenied},
      {EBADF, FileErrorCause::kInvalidFile},
      {ESPIPE, FileErrorCause::kBadSeek},
      {EIO, FileErrorCause::kHardIO},
      {EWOULDBLOCK, FileErrorCause::kLockViolation},
      {ENOSPC, FileErrorCause::kDiskFull},
      {EDQUOT, FileErrorCause::kDiskFull},
      {EINVAL, FileErrorCause::kGeneric},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sys_errno);
    EXPECT_EQ(FileErrorCauseFromErrno(c.sys_errno), c.cause);
    // FileErrorText must agree with the two-step lookup for every mapped value.
    EXPECT_STREQ(FileErrorText(c.sys_errno), FileErrorCauseText(c.cause));
  }
}

TEST(FileErrorTest, UnmappedErrnoGivesTheUnknownText) {
  // Zero, ordinary errno values with no mapping, a number far past any errno and a negative one
  // all give kNone and its text.
  for (int sys_errno : {0, ECHILD, EPIPE, ECONNREFUSED, 9999, -5}) {
    SCOPED_TRACE(sys_errno);
    EXPECT_EQ(FileErrorCauseFromErrno(sys_errno), FileErrorCause::kNone);
    EXPECT_STREQ(FileErrorText(sys_errno), "Unknown error occured.");
  }
}

}  // namespace
}  // namespace orvex
