/*
 * Checks the capture file functions against the exact bytes of one known header, kBackupSizeField
 * followed by kBackupHeader, so that creation, close-out and reading compare as plain strings. The
 * tests follow a file through its life: creation with its mode and replacement rules, output from
 * a spawned shell, close-out and reading back. Planted names, oversized headers and damaged files
 * must fail and leave what is on disk as they found it.
 */
#include "exec/capture_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "platform/file.h"
#include "platform/process.h"
#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Local calendar fields, since the file name, the start line and the stop line all print local
// time.
OleDate Local(int year, int month, int day, int hour, int minute, int second) {
  LocalDateTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return OleDate::FromLocal(t);
}

// The texts print 14 + 10 + 7 + 12 + 4 + 0 bytes, the escaped backslash counting once.
CaptureHeader BackupHeader() {
  CaptureHeader h;
  h.name = "Nightly backup";
  h.account = "HOST\\alice";
  h.application_name = "/bin/sh";
  h.application_parameters = "-c 'echo hi'";
  h.working_directory = "/tmp";
  h.key_strokes = "";
  h.run_date = Local(2000, 3, 3, 9, 7, 45);
  return h;
}

// BackupHeader() as written: N = 542 bytes of template + 47 bytes of texts = 589 = 0x24d.
const std::string kBackupSizeField("\x4d\x02\x00\x00", 4);
// The empty keystrokes text leaves two blanks after its label, and the start line keeps the 45
// seconds that the file name drops.
const std::string kBackupHeader =
    "\r\n"
    "**********************************************************************\r\n"
    "*  Orvex Job Information \r\n"
    "**********************************************************************\r\n"
    "*  Name:         Nightly backup \r\n"
    "*  Credentials:  HOST\\alice \r\n"
    "*  AppName:      /bin/sh \r\n"
    "*  Parameters:   -c 'echo hi' \r\n"
    "*  Working Dir:  /tmp \r\n"
    "*  Keystrokes:    \r\n"
    "*  Start:        20000303 - 09:07:45         \r\n"
    "*  Stop:         YYYYMMDD - 00:00:00                 \r\n"
    "*  ExitCode:     XXXXXXXXXX                          \r\n"
    "**********************************************************************\r\n";

// `text` with its first `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced; a missing `from` fails the test and leaves the text as
  // it was.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class ScopedUmask {
 public:
  // umask returns the mask it replaces, which the destructor puts back so later tests run under
  // the usual one.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// lstat reports a planted link itself, not its target; a failed call fails the test and returns a
// zeroed stat.
struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Seconds never reach the name, the widest year and job ID are printed whole, and an invalid date
// prints day zero.
TEST(CaptureFilePathTest, NamesTheRunsMinuteAndTheJob) {
  const struct {
    OleDate run_date;
    int32_t job_id;
    const char* name;
  } cases[] = {
      {Local(2000, 3, 3, 9, 7, 45), 12, "200003030907-12.orvxlog"},
      {Local(2000, 3, 3, 9, 7, 0), 12, "200003030907-12.orvxlog"},  // same minute, same file
      {Local(1999, 1, 2, 0, 0, 59), 7, "199901020000-7.orvxlog"},
      {Local(9999, 12, 31, 23, 59, 59), 2147483647, "999912312359-2147483647.orvxlog"},
      {OleDate::Invalid(), 3, "189912300000-3.orvxlog"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CaptureFilePath("/var/lib/orvex/tmp/", c.run_date, c.job_id),
              std::string("/var/lib/orvex/tmp/") + c.name);
  }
}

TEST(CaptureFileTest, WritesTheSizeAndTheHeaderByteForByte) {
  TempDir dir;
  const std::string path = dir.File("capture.orvxlog");
  Result<UniqueFd> fd = CreateCaptureFile(path, BackupHeader());
  ASSERT_TRUE(fd.ok()) << fd.status().message();

  const std::string contents = ReadFile(path);
  EXPECT_EQ(contents, kBackupSizeField + kBackupHeader);
  // The process's output goes after the header, and the process alone inherits the descriptor.
  EXPECT_EQ(::lseek(fd->get(), 0, SEEK_CUR), static_cast<off_t>(contents.size()));
  EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(CaptureFileTest, IsPrivateWhateverTheUmask) {
  TempDir dir;
  // No mask, a common one and one that removes the owner's write bit: 0600 is expected under each,
  // so the mode cannot come from the umask.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    ScopedUmask umask(mask);
    const std::string path = dir.File("capture-" + std::to_string(mask) + ".orvxlog");
    ASSERT_TRUE(CreateCaptureFile(path, BackupHeader()).ok());
    EXPECT_EQ(Lstat(path).st_mode & 07777, 0600u) << "umask " << mask;
  }
}

TEST(CaptureFileTest, ALaterRunReplacesTheFileWithANewOne) {
  TempDir dir;
  const std::string path = dir.File("capture.orvxlog");
  const std::string old_output = "the output of an earlier run, longer than nothing at all\n";
  ASSERT_TRUE(WriteFile(path, old_output));
  // Mode 0666, a second hard link and, as root, another owner: each must be gone from the name
  // after the call.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::link(path.c_str(), dir.File("other-link").c_str()), 0);
  if (::geteuid() == 0) {  // a file of another owner, too
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }

  ASSERT_TRUE(CreateCaptureFile(path, BackupHeader()).ok());

  EXPECT_EQ(ReadFile(path), kBackupSizeField + kBackupHeader);
  const struct stat st = Lstat(path);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // A link count of 1 shows the name now refers to a new inode, while other-link keeps the old
  // file and its text.
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(ReadFile(dir.File("other-link")), old_output);  // the other name is not touched
}

TEST(CaptureFileTest, NamesPlantedInTheFolderAreNeverFollowedOrOpened) {
  TempDir dir;
  const std::string secret = dir.File("secret");
  ASSERT_TRUE(WriteFile(secret, "private\n"));
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);

  const struct {
    const char* what;
    std::function<int(const std::string&)> plant;
    mode_t type;
  } cases[] = {
      {"symbolic link", [&](const std::string& p) { return ::symlink(secret.c_str(), p.c_str()); },
       S_IFLNK},
      {"dangling symbolic link",
       [&](const std::string& p) { return ::symlink(dir.File("nowhere").c_str(), p.c_str()); },
       S_IFLNK},
      {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700); }, S_IFDIR},
      {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600); }, S_IFIFO},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each kind gets its own name; creating and reading must both fail, and the entry must still
    // be of the planted type.
    const std::string path = dir.File("planted-" + std::to_string(i++) + ".orvxlog");
    ASSERT_EQ(c.plant(path), 0);

    EXPECT_FALSE(CreateCaptureFile(path, BackupHeader()).ok());
    EXPECT_FALSE(ReadCapturedOutput(path).ok());  // a FIFO is not waited on either

    EXPECT_EQ(Lstat(path).st_mode & S_IFMT, c.type);  // still what was planted
  }
  // The secret keeps its text and the dangling link's target is never created, so nothing was
  // written through a link.
  EXPECT_EQ(ReadFile(secret), "private\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));
}

TEST(CaptureFileTest, AHeaderBeyondTheLimitIsRefused) {
  TempDir dir;
  const std::string path = dir.File("capture.orvxlog");
  CaptureHeader header = BackupHeader();
  // One MiB of parameters alone, with the 542-byte template, puts N above the 1 MiB limit, so the
  // call fails before any file is made.
  header.application_parameters.assign(1u << 20, 'p');
  EXPECT_FALSE(CreateCaptureFile(path, header).ok());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(CaptureFileTest, CloseOutFillsInStopTimeAndExitCodeInPlace) {
  // %-10lu pads short codes with blanks on the right, as for 0 and 259, while the largest uint32_t
  // fills all ten places.
  const struct {
    uint32_t exit_code;
    const char* field;
  } cases[] = {
      {0, "0         "}, {259, "259       "}, {4294967295u, "4294967295"},  // all ten places
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exit_code);
    const std::string path = dir.File("capture.orvxlog");
    Result<UniqueFd> fd = CreateCaptureFile(path, BackupHeader());
    ASSERT_TRUE(fd.ok());

    ASSERT_TRUE(PatchCaptureHeader(fd->get(), Local(2000, 3, 3, 10, 11, 2), c.exit_code).ok());

    std::string expected = Replaced(kBackupHeader, "YYYYMMDD - 00:00:00", "20000303 - 10:11:02");
    expected = Replaced(expected, "XXXXXXXXXX", c.field);
    // Four blanks take the size field's place and the header keeps its length; nothing follows,
    // since no output was written.
    EXPECT_EQ(ReadFile(path), "    " + expected);
  }
}

TEST(CaptureFileTest, CloseOutFillsTheHeadersOwnLinesNotAJobTextThatLooksLikeThem) {
  TempDir dir;
  const std::string path = dir.File("capture.orvxlog");
  CaptureHeader header = BackupHeader();
  // Job texts copy both placeholders, and the keystrokes copy a whole Stop line with its label;
  // all come before the header's own lines, so rfind below reaches those.
  header.name = "XXXXXXXXXX";
  header.application_parameters = "YYYYMMDD - 00:00:00";
  header.key_strokes = "x\r\n*  Stop:         YYYYMMDD - 00:00:00";
  Result<UniqueFd> fd = CreateCaptureFile(path, header);
  ASSERT_TRUE(fd.ok());
  const std::string written = ReadFile(path);

  ASSERT_TRUE(PatchCaptureHeader(fd->get(), Local(2001, 12, 24, 18, 0, 0), 1).ok());

  std::string expected = written;
  expected.replace(0, 4, "    ");
  const size_t stop = expected.rfind("YYYYMMDD - 00:00:00");
  expected.replace(stop, 19, "20011224 - 18:00:00");
  const size_t code = expected.rfind("XXXXXXXXXX");
  expected.replace(code, 10, "1         ");
  EXPECT_EQ(ReadFile(path), expected);
  // The name text keeps its X's: only the header's own ExitCode line was patched.
  EXPECT_NE(expected.find("*  Name:         XXXXXXXXXX \r\n"), std::string::npos);
  EXPECT_NE(expected.find("*  Stop:         20011224 - 18:00:00 "), std::string::npos);
  EXPECT_NE(expected.find("*  ExitCode:     1          "), std::string::npos);
}

TEST(CaptureFileTest, ProcessOutputFollowsTheHeaderAndIsReadBackBeforeAndAfterCloseOut) {
  TempDir dir;
  const std::string path = dir.File("capture.orvxlog");
  Result<UniqueFd> fd = CreateCaptureFile(path, BackupHeader());
  ASSERT_TRUE(fd.ok());

  SpawnOptions options;
  options.program = "/bin/sh";
  // One line on each stream, both into the capture descriptor, and exit code 3 for close-out to
  // record.
  options.argv = {"sh", "-c", "printf 'out\\n'; printf 'err\\n' >&2; exit 3"};
  options.stdio[0] = StdioAction::DevNull();
  options.stdio[1] = StdioAction::Fd(fd->get());
  options.stdio[2] = StdioAction::Fd(fd->get());
  Result<ChildProcess> child = Spawn(options);
  ASSERT_TRUE(child.ok()) << child.status().message();
  const std::optional<ChildExit> exit = child->Wait(-1ms);
  ASSERT_TRUE(exit.has_value());

  // A client reading a run that is not closed out yet sees the placeholders.
  Result<std::string> running = ReadCapturedOutput(path);
  ASSERT_TRUE(running.ok()) << running.status().message();
  // Before close-out only the 4 size bytes are skipped, so the placeholders show and the output
  // follows the header directly.
  EXPECT_EQ(*running, kBackupHeader + "out\nerr\n");

  ASSERT_TRUE(PatchCaptureHeader(fd->get(), Local(2000, 3, 3, 9, 8, 0),
                                 static_cast<uint32_t>(exit->exit_code))
                  .ok());
  Result<std::string> closed = ReadCapturedOutput(path);
  ASSERT_TRUE(closed.ok());
  std::string expected = Replaced(kBackupHeader, "YYYYMMDD - 00:00:00", "20000303 - 09:08:00");
  expected = Replaced(expected, "XXXXXXXXXX", "3         ");
  EXPECT_EQ(*closed, expected + "out\nerr\n");
  // On disk the size field is now four blanks, which the read leaves out just as it left out N.
  EXPECT_EQ(ReadFile(path), "    " + expected + "out\nerr\n");
}

TEST(CaptureFileTest, CloseOutLeavesADamagedFileAsItIs) {
  // N as four little-endian bytes, the layout of the size field.
  auto size_field = [](uint32_t n) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(n >> (8 * i));
    return s;
  };
  // Each case fails a different check: no complete size field, N below 4 or above 1 MiB, or first
  // N bytes without both placeholder lines; a closed-out file's four blanks read as an N above the
  // limit.
  const struct {
    const char* what;
    std::string contents;
  } cases[] = {
      {"empty", ""},
      {"shorter than the size field", "\x4d\x02\x00"},
      {"header cut short", kBackupSizeField + kBackupHeader.substr(0, 300)},
      {"header cut in the exit code line",
       kBackupSizeField + kBackupHeader.substr(0, kBackupHeader.rfind("XXXX"))},
      {"no header", size_field(40) + "not a header, and no placeholders in it"},
      {"N smaller than the size field", size_field(3) + kBackupHeader},
      {"N beyond the limit", size_field(0xffffffffu) + std::string(2000, 'x')},
      {"closed out already", "    " + kBackupHeader + "output\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("damaged.orvxlog");
    ASSERT_TRUE(WriteFile(path, c.contents));
    // Opened read-write so that a patch could be written; the unchanged contents afterwards show
    // that none was.
    Result<UniqueFd> fd = OpenFile(path, O_RDWR);
    ASSERT_TRUE(fd.ok());

    EXPECT_FALSE(PatchCaptureHeader(fd->get(), Local(2000, 3, 3, 9, 8, 0), 0).ok());

    EXPECT_EQ(ReadFile(path), c.contents);
  }
}

TEST(CaptureFileTest, ReadingStopsAtTheFirstNulByteAndAtTheLimit) {
  const size_t kLimit = size_t{32} << 20;
  // The first four bytes are skipped whatever they hold; 100000 bytes outrun one 64 KiB read block
  // so the NUL lies in the second, "NN" ends before offset 4 and gives an empty text, and the
  // longest case loses its last ten bytes.
  const struct {
    const char* what;
    std::string contents;
    std::string text;
  } cases[] = {
      {"NUL in the output", "NNNNheader\r\nabc" + std::string(1, '\0') + "def", "header\r\nabc"},
      {"NUL after the first read block", "NNNN" + std::string(100000, 'a') + '\0' + "b",
       std::string(100000, 'a')},
      {"shorter than the size field", "NN", ""},
      {"longer than the limit", "NNNN" + std::string(kLimit + 10, 'z'), std::string(kLimit, 'z')},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("read.orvxlog");
    ASSERT_TRUE(WriteFile(path, c.contents));
    Result<std::string> text = ReadCapturedOutput(path);
    ASSERT_TRUE(text.ok()) << text.status().message();
    // EXPECT_TRUE keeps a failure from printing 32 MiB strings; only the size is shown.
    EXPECT_TRUE(*text == c.text) << "got " << text->size() << " bytes";
  }
  Result<std::string> missing = ReadCapturedOutput(dir.File("missing.orvxlog"));
  ASSERT_FALSE(missing.ok());
  // A missing file fails with the open's ENOENT kept in the status.
  EXPECT_EQ(missing.status().sys_errno(), ENOENT);
}

}  // namespace
}  // namespace orvex
