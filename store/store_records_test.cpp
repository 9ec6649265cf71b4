/*
 * Checks the record codec on whole records: every kind at several seeds survives a write and read
 * at 1.04, the exit-code-list maps are skipped for 1.02 records, passwords appear in the bytes
 * only scrambled, and exit-code texts are trimmed both ways.
 */
#include "store/store_records.h"

#include <gtest/gtest.h>

#include "platform/utf.h"
#include "store/password_scramble.h"
#include "store/store_testing.h"

namespace orvex {
namespace {

using testing::SampleRecord;

// Goes through the StoredRecord overload, which dispatches to the kind the variant holds.
std::string Encoded(const StoredRecord& record) {
  std::string bytes;
  StoreWriter out(bytes);
  WriteRecord(out, record);
  return bytes;
}

TEST(StoreRecordsTest, EveryFieldOfEveryKindRoundTrips) {
  for (ObjectKind kind : kAllObjectKinds) {
    for (int seed : {1, 2, 70000}) {
      const StoredRecord record = SampleRecord(kind, seed);
      const std::string bytes = Encoded(record);
      StoreReader in(bytes);
      // Holds `kind`, so ReadRecord follows that kind's layout.
      StoredRecord back = NewStoredRecord(kind);
      ASSERT_TRUE(ReadRecord(in, 1.04, &back)) << in.FailureMessage();
      // Nothing left over shows the reader consumed exactly what the writer wrote.
      EXPECT_EQ(in.remaining(), 0u) << KindCode(kind);
      EXPECT_EQ(KindOf(back), kind);
      EXPECT_TRUE(back == record) << "kind " << KindCode(kind) << " seed " << seed;
    }
  }
}

template <typename Record>
void ExpectExitCodeListsSkippedBefore103(ObjectKind kind) {
  const Record record = std::get<Record>(SampleRecord(kind, 1));
  ASSERT_FALSE(record.predecessor_exit_codes.empty());
  const std::string bytes = Encoded(record);
  // A 1.02 record ends before the exit-code-list map: those bytes are left unread.
  StoreReader in(bytes);
  Record back;
  ASSERT_TRUE(ReadRecord(in, 1.02, &back));
  EXPECT_GT(in.remaining(), 0u);
  EXPECT_TRUE(back.predecessor_exit_codes.empty());
  // With the skipped map copied over, equality shows every other field read unchanged.
  back.predecessor_exit_codes = record.predecessor_exit_codes;
  EXPECT_TRUE(back == record);
}

TEST(StoreRecordsTest, ExitCodeListsAreReadOnlyFromVersion103On) {
  ExpectExitCodeListsSkippedBefore103<StoredJob>(ObjectKind::kJob);
  ExpectExitCodeListsSkippedBefore103<StoredAlert>(ObjectKind::kAlert);
}

TEST(StoreRecordsTest, PasswordIsStoredScrambled) {
  StoredJob job;
  job.job.password = "secret";
  const std::string bytes = Encoded(job);
  const std::u16string scrambled = PasswordScramble(u"secret");
  // 12 bytes are the six UTF-16 units of the scrambled text; the next check shows the plain units
  // never appear.
  const std::string scrambled_bytes(reinterpret_cast<const char*>(scrambled.data()), 12);
  const std::u16string plain = u"secret";
  EXPECT_NE(bytes.find(scrambled_bytes), std::string::npos);
  EXPECT_EQ(bytes.find(std::string(reinterpret_cast<const char*>(plain.data()), 12)),
            std::string::npos);
  StoreReader in(bytes);
  StoredJob back;
  ASSERT_TRUE(ReadRecord(in, 1.04, &back));
  EXPECT_EQ(back.job.password, "secret");
}

TEST(StoreRecordsTest, ExitCodeNamesAndCommentsAreTrimmedOnWritingAndReading) {
  StoredJob job;
  job.exit_codes = {{3, 3, 4, "  Disk full\t", " \n "}};
  const std::string bytes = Encoded(job);
  // The nine UTF-16LE units of the trimmed name, 18 bytes, show trimming happened before writing.
  EXPECT_NE(bytes.find(std::string("D\0i\0s\0k\0 \0f\0u\0l\0l\0", 18)), std::string::npos);
  StoreReader in(bytes);
  StoredJob back;
  ASSERT_TRUE(ReadRecord(in, 1.04, &back));
  ASSERT_EQ(back.exit_codes.size(), 1u);
  EXPECT_EQ(back.exit_codes[0].name, "Disk full");
  EXPECT_EQ(back.exit_codes[0].comment, "");

  // A file written elsewhere with blanks around them reads trimmed too.
  testing::FileBytes legacy;
  // Three empty ID maps (attached events, resources, predecessor jobs) and one exit code with
  // single-byte texts, then nothing: the bytes end where the trustee list would start.
  legacy.Count(0).Count(0).Count(0).Count(1).I32(3).I32(3).I32(4).Ansi(" Disk full ").Ansi(" x ");
  StoreReader legacy_in(legacy.str());
  StoredJob partial;
  // The rest of the record is missing: reading stops after the exit codes.
  EXPECT_FALSE(ReadRecord(legacy_in, 1.02, &partial));
  ASSERT_EQ(partial.exit_codes.size(), 1u);
  EXPECT_EQ(partial.exit_codes[0].name, "Disk full");
  EXPECT_EQ(partial.exit_codes[0].comment, "x");
  EXPECT_EQ(legacy_in.FailureMessage(), "the file ends inside trustee list");
}

}  // namespace
}  // namespace orvex
