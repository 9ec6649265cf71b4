/*
 * Tests the file helpers on real files in a fresh TempDir per test: UniqueFd ownership and its
 * close errors, OpenFile's close-on-exec flag and error text, positional reads and writes,
 * copying, truncation and mode changes, the regular-file-only opens, the exclusive lock, and
 * keeping a damaged file under a new name. Each helper returns a Status or Result whose sys_errno
 * lets a test check the exact errno.
 */
#include "file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "test_support.h"

namespace orvex {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// An empty UniqueFd closes successfully, and a second Close after the first owns nothing and also
// succeeds.
TEST(UniqueFdTest, CloseReportsTheErrorAndReleasesTheDescriptor) {
  UniqueFd none;
  EXPECT_TRUE(none.Close().ok());

  int fds[2];
  // A pipe gives two descriptors without touching any file.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  EXPECT_TRUE(write_end.Close().ok());
  EXPECT_FALSE(write_end.valid());
  EXPECT_TRUE(write_end.Close().ok());  // nothing owned any more

  // A descriptor closed behind the owner's back: the error comes back, ownership ends anyway.
  const int raw = read_end.get();
  ASSERT_EQ(::close(raw), 0);
  const Status closed = read_end.Close();
  EXPECT_EQ(closed.sys_errno(), EBADF);
  EXPECT_FALSE(read_end.valid());

  // After the move only moved_to owns the descriptor; release hands back the raw value without
  // closing it, so the test's own close succeeding shows it was still open.
  UniqueFd moved_from(::dup(STDIN_FILENO));
  const int kept = moved_from.get();
  UniqueFd moved_to = std::move(moved_from);
  EXPECT_FALSE(moved_from.valid());
  EXPECT_EQ(moved_to.release(), kept);
  EXPECT_EQ(::close(kept), 0);
}

TEST(FileTest, OpenedFilesAreCloseOnExecAndErrorsNameTheFile) {
  TempDir dir;
  Result<UniqueFd> fd = OpenFile(dir.File("a"), O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(fd.ok()) << fd.status().message();
  // F_GETFD reads the descriptor flags, where close-on-exec lives.
  EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);

  Result<UniqueFd> missing = OpenFile(dir.File("missing"), O_RDONLY);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().sys_errno(), ENOENT);
  // The failure message contains the path, so reports name the file that failed.
  EXPECT_NE(missing.status().message().find(dir.File("missing")), std::string::npos);
}

TEST(FileTest, ReadsWritesAndCopies) {
  TempDir dir;
  Result<UniqueFd> from = OpenFile(dir.File("from"), O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(from.ok());
  ASSERT_TRUE(WriteAll(from->get(), "0123456789").ok());
  EXPECT_EQ(StatFile(from->get())->size, 10u);

  char buffer[8];
  // Asking for 8 bytes at offset 6 of a 10-byte file returns 4, since 10 - 6 = 4; a read comes
  // back short only where the file ends.
  Result<size_t> n = ReadAt(from->get(), buffer, sizeof buffer, 6);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buffer, *n), "6789");  // short only at the end

  Result<UniqueFd> to = OpenFile(dir.File("to"), O_WRONLY | O_CREAT, 0600);
  ASSERT_TRUE(to.ok());
  // WriteAll left the position at 10, yet the copy yields "0123", so CopyBytes reads from the
  // start of the source, not from its position.
  ASSERT_TRUE(CopyBytes(from->get(), to->get(), 4).ok());
  EXPECT_EQ(ReadFile(dir.File("to")), "0123");
  // Asking for 11 bytes from a 10-byte source fails with ENODATA instead of copying fewer.
  EXPECT_EQ(CopyBytes(from->get(), to->get(), 11).sys_errno(), ENODATA);

  ASSERT_TRUE(TruncateFile(from->get(), 3).ok());
  ASSERT_TRUE(ChangeMode(from->get(), 0640).ok());
  EXPECT_EQ(StatFile(from->get())->size, 3u);
  // The mode equals 0640 exactly, so StatFile's mode carries the permission bits without the
  // file-type bits.
  EXPECT_EQ(StatFile(from->get())->mode, 0640u);
}

// WriteAll leaves the position at 10; WriteAllAt overwrites "23" at offset 2 without moving it, so
// the next WriteAll appends "!" at offset 10, giving eleven bytes.
TEST(FileTest, WritingAtAnOffsetLeavesThePositionAlone) {
  TempDir dir;
  Result<UniqueFd> fd = OpenFile(dir.File("f"), O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(fd.ok());
  ASSERT_TRUE(WriteAll(fd->get(), "0123456789").ok());
  ASSERT_TRUE(WriteAllAt(fd->get(), "ab", 2).ok());
  ASSERT_TRUE(WriteAll(fd->get(), "!").ok());
  ASSERT_TRUE(SyncFileData(fd->get()).ok());
  EXPECT_EQ(ReadFile(dir.File("f")), "01ab456789!");
}

// OpenRegularFile refuses a symlink with ELOOP, so it does not follow it, and a folder or fifo
// with EINVAL. CreateReplacingFile refuses the link with ELOOP and the others with EEXIST, and the
// target's bytes stay "kept", so no link was followed to replace it.
TEST(FileTest, NamesOtherThanRegularFilesAreNeitherFollowedNorOpened) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("target"), "kept"));
  ASSERT_EQ(::symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    int open_errno;
    int create_errno;
  } cases[] = {
      {"link", ELOOP, ELOOP},
      {"folder", EINVAL, EEXIST},
      {"fifo", EINVAL, EEXIST},  // opening does not wait for a writer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenRegularFile(dir.File(c.name), O_RDONLY).status().sys_errno(), c.open_errno);
    EXPECT_EQ(CreateReplacingFile(dir.File(c.name), 0600).status().sys_errno(), c.create_errno);
  }
  EXPECT_EQ(ReadFile(dir.File("target")), "kept");

  Result<UniqueFd> regular = OpenRegularFile(dir.File("target"), O_RDONLY);
  ASSERT_TRUE(regular.ok());
  // The regular file's descriptor comes back blocking and close-on-exec.
  EXPECT_EQ(::fcntl(regular->get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(regular->get(), F_GETFD) & FD_CLOEXEC, 0);
}

// The second descriptor comes from its own open of the same file, so the first one's lock refuses
// it with EWOULDBLOCK; closing the first descriptor lets the lock go.
TEST(FileTest, TheExclusiveLockRefusesASecondHolder) {
  TempDir dir;
  Result<UniqueFd> first = OpenFile(dir.File("log"), O_RDWR | O_CREAT, 0600);
  Result<UniqueFd> second = OpenFile(dir.File("log"), O_RDWR);
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(LockExclusive(first->get()).ok());
  EXPECT_EQ(LockExclusive(second->get()).sys_errno(), EWOULDBLOCK);
  EXPECT_TRUE(first->Close().ok());
  EXPECT_TRUE(LockExclusive(second->get()).ok());
}

// Two calls on the same file give two different names, each starting with the path plus
// ".damaged-" (rfind at position 0 is a prefix test), and both copies hold the original bytes.
TEST(FileTest, ADamagedFileIsKeptUnderANewNameEachTime) {
  TempDir dir;
  const std::string path = dir.File("store");
  ASSERT_TRUE(WriteFile(path, "damaged bytes"));
  Result<std::string> first = KeepDamagedCopy(path, 0600);
  Result<std::string> second = KeepDamagedCopy(path, 0600);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->rfind(path + ".damaged-", 0), 0u) << *first;
  EXPECT_EQ(second->rfind(path + ".damaged-", 0), 0u) << *second;
  EXPECT_NE(*second, *first);  // "-2" appended when both fall in the same second
  EXPECT_EQ(ReadFile(*first), "damaged bytes");
  EXPECT_EQ(ReadFile(*second), "damaged bytes");

  // Renames and links within the folder.
  ASSERT_TRUE(RenameFile(*first, dir.File("renamed")).ok());
  // LinkFile does not replace an existing name; it fails with EEXIST.
  EXPECT_EQ(LinkFile(*second, dir.File("renamed")).sys_errno(), EEXIST);
  EXPECT_TRUE(SyncParentFolder(dir.File("renamed")).ok());
}

}  // namespace
}  // namespace orvex
