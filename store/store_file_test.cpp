/*
 * Tests the whole-file layer against hand-built files. HandMade writes one object of each kind
 * with FileBytes, field by field, together with the StoreContents that decoding should give. The
 * tests decode it with and without version fields and round-trip it through EncodeStore. They also
 * compare the encoding with the bytes in the format documentation, and cut the file at every
 * length to check where damage is reported and that earlier entries survive.
 */
#include "store/store_file.h"

#include <gtest/gtest.h>

#include <string>

#include "store/password_scramble.h"
#include "store/store_testing.h"
#include "test_support.h"

namespace orvex {
namespace {

using testing::FileBytes;
using testing::SampleRecord;

// One object of each kind, written by hand field after field in the order of the format's
// tables, with the version field and the 1.03 maps or without them.
struct HandMadeFile {
  std::string bytes;
  StoreContents expected;
};

HandMadeFile HandMade(bool versioned) {
  FileBytes f;
  StoreContents expected;
  // Called after each entry's ID is written and before its fields, so a versioned file puts the
  // eight-byte 1.04 between the ID and the record. Unversioned entries are expected at 1.02.
  const auto version = [&](StoreSection& section, int32_t id, StoredRecord record) {
    if (versioned) f.F64(1.04);
    section.entries.push_back({id, versioned ? 1.04 : 1.02, std::move(record)});
  };

  // Resources.
  f.Count(1).I32(4);
  StoredResource resource;
  resource.common = {{{"Everyone", 1}}, 4, "cpu", "c", 3, "HOST\\al", 10, 20};
  resource.resource.type = 2;
  resource.resource.current_qty = 3;
  resource.resource.max_qty = 5;
  resource.resource.object_name = "Processor";
  resource.resource.obj_inst_name = "_Total";
  resource.resource.counter_name = "% Processor Time";
  resource.resource.condition = 1;
  resource.resource.condition_value = 90;
  version(expected.sections[0], 4, resource);
  // The record starts with the one-entry trustee list: a count, then an account text followed by
  // its flags.
  f.Count(1).Ansi("Everyone").I32(1).I32(4).I16(2).Ansi("cpu").Ansi("c").I32(3).I32(5);
  f.Ansi("Processor").Ansi("_Total").Ansi("% Processor Time").I32(1).I32(90).I32(3);
  f.Ansi("HOST\\al").I32(10).I32(20);

  // Events.
  f.Count(1).I32(2);
  StoredEvent event;
  event.common = {{}, 2, "nightly", "", 9, "", 0, 0};
  event.schedule.type = 2;
  event.schedule.minute_active_duration = 60;
  event.schedule.minute_pulse_interval = 3;
  event.schedule.start_time = OleDate(0.125);
  event.schedule.begin_date = OleDate(46000.0);
  event.schedule.end_date = OleDate::Null();
  event.schedule.days_interval = 1;
  event.schedule.weeks_interval = 1;
  version(expected.sections[1], 2, event);
  f.Count(0).I32(2).Ansi("nightly").Ansi("").I16(2).Ansi("").I32(0).I32(60).I32(3);
  // Dates are written as a status and then a value. Status 0 gives the valid start time and begin
  // date; status 2 gives the null end date.
  f.Date(0, 0.125).Date(0, 46000.0).Date(2, 0.0).I32(9).I16(1).I16(1).I16(0).I32(0).I16(0);
  f.Ansi("");

  // Jobs.
  f.Count(1).I32(7);
  StoredJob job;
  job.common = {{}, 7, "backup", "", 1, "", 1, 2};
  job.attached_events = {{2, 0}};
  job.attached_resources = {{4, 2}};
  job.exit_codes = {{0, 0, 2, "OK", ""}};
  job.job.working_directory = "/srv";
  job.job.application_name = "/bin/true";
  job.job.creator = "HOST\\al";
  job.job.account = "HOST\\al";
  job.job.password = "pw";
  job.job.initial_window_state = 1;
  job.job.priority = 32;
  // The predecessor exit-code map exists only from 1.03, so the unversioned file neither writes it
  // nor expects it.
  if (versioned) job.predecessor_exit_codes = {{7, "(0)"}};
  version(expected.sections[2], 7, job);
  f.Count(1).I32(2).I32(0).Count(1).I32(4).I32(2).Count(0);
  f.Count(1).I32(0).I32(0).I32(2).Ansi("OK").Ansi("");
  f.Count(0).I32(7).Ansi("backup").Ansi("/srv").Ansi("/bin/true").Ansi("").Ansi("HOST\\al");
  // The password is stored as UTF-16 after PasswordScramble, while the expected record holds the
  // plain "pw", so decoding must undo the scramble.
  f.Ansi("HOST\\al").Utf16(PasswordScramble(u"pw")).Ansi("").Ansi("").Ansi("");
  f.I16(1).I32(32).I32(0).I16(0).I32(0).I32(1).Ansi("").I16(0).I16(0).Ansi("").I32(1).I32(2);
  // The versioned job ends with its 1.03 map: one entry, ID 7 with the text "(0)".
  if (versioned) f.Count(1).I32(7).Ansi("(0)");

  // Alerts.
  f.Count(1).I32(1);
  StoredAlert alert;
  alert.common = {{}, 1, "mail", "", 1, "", 0, 0};
  alert.predecessor_jobs = {{7, 4}};
  alert.alert.type = 1;
  alert.alert.job_prop_flags = 0xFF;
  alert.alert.msg_subject = "s";
  alert.alert.msg_text = "t";
  alert.alert.msg_recipients = "r";
  alert.alert.msg_from = "f";
  version(expected.sections[3], 1, alert);
  f.Count(0).Count(1).I32(7).I32(4).Count(0).I32(1).Ansi("mail").Ansi("").I16(1).I32(1);
  f.I32(0xFF).Ansi("s").Ansi("t").Ansi("r").Ansi("f").Ansi("").I32(0).I32(0);
  // The alert's 1.03 field is an empty map, just a count of 0, written only in the versioned file.
  if (versioned) f.Count(0);

  // Job queues.
  f.Count(1).I32(3);
  StoredJobQueue queue;
  queue.common = {{}, 3, "q", "", 1, "", 5, 6};
  queue.attached_jobs = {{7, 0}};
  queue.attached_alerts = {{1, 0}};
  queue.attached_events = {{2, 0}};
  version(expected.sections[4], 3, queue);
  f.Count(1).I32(7).I32(0).Count(1).I32(1).I32(0).Count(1).I32(2).I32(0).Count(0);
  f.Count(0).I32(3).Ansi("q").Ansi("").I32(1).Ansi("").I32(5).I32(6);
  return {f.str(), std::move(expected)};
}

void ExpectSameEntries(const StoreContents& actual, const StoreContents& expected) {
  for (size_t s = 0; s < expected.sections.size(); ++s) {
    const auto& a = actual.sections[s].entries;
    const auto& e = expected.sections[s].entries;
    ASSERT_EQ(a.size(), e.size()) << "section " << s;
    for (size_t i = 0; i < e.size(); ++i) {
      EXPECT_EQ(a[i].id, e[i].id) << "section " << s;
      EXPECT_EQ(a[i].version, e[i].version) << "section " << s;
      // Records are compared with == inside EXPECT_TRUE, so a mismatch reports the section and
      // index but not the values.
      EXPECT_TRUE(a[i].record == e[i].record) << "section " << s << " entry " << i;
    }
  }
}

TEST(StoreFileTest, HandMadeFilesOfBothLayoutsDecodeFieldForField) {
  for (bool versioned : {false, true}) {
    const HandMadeFile file = HandMade(versioned);
    const StoreContents contents = DecodeStore(file.bytes);
    // The streamed reason is evaluated only when the expectation fails, that is, only when damage
    // exists.
    EXPECT_FALSE(contents.damage) << contents.damage->reason;
    ExpectSameEntries(contents, file.expected);
  }
}

TEST(StoreFileTest, EncodeWritesTheCurrentVersionAndDecodesBack) {
  StoreContents contents;
  for (StoreSection& section : contents.sections) {
    for (int id : {1, 2, 9}) {
      // Every kind gets IDs 1, 2 and 9 at 1.04, the version EncodeStore writes.
      section.entries.push_back({id, 1.04, SampleRecord(section.kind, id)});
    }
  }
  const std::string bytes = EncodeStore(contents);
  const StoreContents back = DecodeStore(bytes);
  EXPECT_FALSE(back.damage);
  ExpectSameEntries(back, contents);

  // A version-less file comes back as version 1.04 with the same fields.
  const HandMadeFile old = HandMade(false);
  // Decoding, encoding and decoding again gives the 1.02 entries version fields, so they come back
  // at 1.04 with unchanged records.
  const StoreContents rewritten = DecodeStore(EncodeStore(DecodeStore(old.bytes)));
  EXPECT_FALSE(rewritten.damage);
  StoreContents expected = old.expected;
  for (StoreSection& section : expected.sections) {
    for (StoreEntry& entry : section.entries) entry.version = 1.04;
  }
  ExpectSameEntries(rewritten, expected);
}

// The format's documentation shows the bytes of a store that holds one job queue, and of an
// empty store.
TEST(StoreFileTest, TheDocumentedExamplesAreWhatEncodeWrites) {
  StoreContents contents;
  StoredJobQueue queue;
  queue.common = {{{"Everyone", 1}}, 1, "Q", "", 1, "", 0, 0};
  queue.attached_events = {{2, 0}};
  contents.sections[4].entries.push_back({1, 1.04, queue});
  // DocHexBytes takes the hex bytes under that heading in the documentation file; they must be 94
  // bytes long and match the encoding byte for byte.
  const std::string documented = testing::DocHexBytes(
      std::string(ORVEX_SOURCE_DIR) + "/docs/object-store.md", "A store holding one job queue");
  EXPECT_EQ(documented.size(), 94u);
  EXPECT_EQ(EncodeStore(contents), documented);
  // Empty contents encode as five two-byte zero counts, which is ten zero bytes.
  EXPECT_EQ(EncodeStore(StoreContents{}), std::string(10, '\0'));
}

TEST(StoreFileTest, EveryCutOfAFileIsDamageThatKeepsTheEntriesBeforeIt) {
  const HandMadeFile file = HandMade(true);
  size_t entries_before = 0;
  // Every prefix shorter than the whole file, the empty one included, must be damaged, with an
  // offset no later than the cut.
  for (size_t cut = 0; cut < file.bytes.size(); ++cut) {
    const StoreContents contents = DecodeStore(std::string_view(file.bytes).substr(0, cut));
    ASSERT_TRUE(contents.damage) << cut;
    EXPECT_LE(contents.damage->offset, cut);
    EXPECT_FALSE(contents.damage->reason.empty());
    size_t entries = 0;
    for (const StoreSection& section : contents.sections) entries += section.entries.size();
    EXPECT_GE(entries, entries_before) << cut;  // a longer cut never loses an entry
    entries_before = entries;
  }
  // The longest cut lacks only the final byte, so every object except the last job queue survives.
  EXPECT_EQ(entries_before, 4u);  // all but the last object
}

TEST(StoreFileTest, DamageSaysWhereAndWhy) {
  const HandMadeFile file = HandMade(true);
  const StoreContents whole = DecodeStore(file.bytes);
  ASSERT_FALSE(whole.damage);
  struct Case {
    const char* what;
    std::string bytes;
    uint64_t offset;
    std::string reason;
  };
  // Ten zero bytes are a complete store with five empty sections.
  const std::string empty_sections(10, '\0');
  // In the section-count case, the resources count 0 fills bytes 0 and 1, and FF FF with
  // 0x0FFFFFFF starts at byte 2. In the cut-name case, two counts end at byte 4 and the ID at byte
  // 8. No version field is taken there. The empty trustee count ends at byte 10 and the event's ID
  // at byte 14, so Name's length byte 7 sits at 14 with one of its seven bytes present.
  const Case cases[] = {
      {"empty file", "", 0, "the file ends inside the count of resources"},
      {"bytes after the last section", empty_sections + "xyz", 10,
       "3 bytes follow the last section"},
      {"section count beyond the file", std::string("\0\0\xFF\xFF\xFF\xFF\xFF\x0F", 8), 2,
       "the count of events is 268435455, more than the rest of the file can hold"},
      {"record cut inside a name",
       FileBytes().Count(0).Count(1).I32(5).Count(0).I32(5).Ansi("nightly").str().substr(0, 16), 14,
       "the length 7 of Name runs past the end of the file (in event entry 1 of 1, ID 5)"},
  };
  for (const Case& c : cases) {
    const StoreContents contents = DecodeStore(c.bytes);
    ASSERT_TRUE(contents.damage) << c.what;
    // The offset must match exactly: it is the start of the field that failed, not the end of the
    // data.
    EXPECT_EQ(contents.damage->offset, c.offset) << c.what;
    EXPECT_EQ(contents.damage->reason, c.reason) << c.what;
  }
}

}  // namespace
}  // namespace orvex
