/*
 * Tests the registry store and the hive text format behind it, plus the orvex-reg tool that
 * operates on them. RegistryTest gives each test a Registry over a folder that does not exist yet;
 * writes go through registry_, and most reads go through a new Registry object, so what they see
 * is what the hive file holds. HiveFormat drives HiveTree directly with cut and corrupted text.
 * The damaged-file, oversize, permission and concurrency tests check that a hive file is never
 * half-written, never lost and never overwritten when it cannot be parsed. OrvexRegTool runs the
 * built tool as a child process against a temporary registry and checks its effects through a
 * Registry on the same folder.
 */
#include "registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "registry_format.h"
#include "test_support.h"

namespace orvex {

// Readable failure messages.
void PrintTo(const RegValue& v, std::ostream* os) {
  *os << "{type " << static_cast<uint32_t>(v.type) << ", text " << ::testing::PrintToString(v.text)
      << ", dword " << v.dword << ", multi " << ::testing::PrintToString(v.multi) << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using ::testing::UnorderedElementsAre;
using testing::WriteFile;

// The hive file's first line with its newline; hand-written hives start with it, and a serialized
// file must begin with it.
const std::string kHeader = "ORVEX REGISTRY 1\n";
// A key path names its hive first; inside the hive file the hive name is dropped and the
// backslashes are doubled, so this key's section is written as [Software\\Orvex].
constexpr char kKey[] = "HKEY_LOCAL_MACHINE\\Software\\Orvex";

// Names in `dir` other than "." and "..". A folder that cannot be opened, such as one that does
// not exist, yields an empty list, which is how tests check that nothing was created.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// Each test gets its own temporary folder, and registry_ points below it at a path that does not
// exist until the first write.
class RegistryTest : public ::testing::Test {
 protected:
  // A folder below the temporary one, so that the first write has to create it.
  std::string Root() const { return dir_.path() + "/state/registry"; }
  // Each hive is its own file named after the full hive name; a ".lock" file appears beside it
  // once the hive has been used.
  std::string LocalMachineFile() const { return Root() + "/HKEY_LOCAL_MACHINE.reg"; }
  // mkdir fails when a folder already exists, so this runs at most once per test and before
  // anything is written through registry_.
  void WriteHive(const std::string& text) {
    ASSERT_EQ(mkdir((dir_.path() + "/state").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Root().c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(LocalMachineFile(), text));
  }
  // Returns nullopt both for a missing value and for a failed read; a failed read also records a
  // test failure, so the two cases cannot be confused.
  std::optional<RegValue> Get(const std::string& key, const std::string& name) {
    auto v = Registry(Root()).GetValue(key, name);  // a fresh object: what the file holds
    EXPECT_TRUE(v.ok()) << v.status().message();
    return v.ok() ? *v : std::nullopt;
  }

  TempDir dir_;
  // Members are built in declaration order, so dir_ exists before Root() reads its path here.
  Registry registry_{Root()};
};

TEST_F(RegistryTest, EveryTypeAndAwkwardTextRoundTripsThroughTheFile) {
  // Each entry stresses one rule of the format: quotes and backslashes in text, raw control bytes,
  // UTF-8, a name full of the format's own punctuation, both dword extremes and the empty and
  // one-empty-item lists. The "Controls" string is built with an explicit length of 7 because its
  // embedded NUL would end a plain C string.
  const std::vector<std::pair<std::string, RegValue>> values = {
      {"", RegValue::Sz("the default")},
      {"Empty", RegValue::Sz("")},
      {"Quotes", RegValue::Sz("say \"hi\" \\ back\\\\slash \\n not a newline")},
      {"Lines", RegValue::Sz("a\nb\r\nc\td")},
      {"Controls", RegValue::Sz(std::string("x\x01\x1f\x7fy\0z", 7))},
      {"Utf8", RegValue::Sz("Grüße – 日本 🙂")},
      {"name \"with\" \\ ]=; @", RegValue::Sz("odd name")},
      {"Expand", RegValue::ExpandSz("%HOME%\\bin;\"x\"")},
      {"DwordZero", RegValue::Dword(0)},
      {"DwordMax", RegValue::Dword(0xFFFFFFFF)},
      {"Start", RegValue::Dword(0x48)},
      {"MultiNone", RegValue::MultiSz({})},
      {"MultiOneEmpty", RegValue::MultiSz({""})},
      {"Multi", RegValue::MultiSz({"a,b", "\"q\"", "", "ü\n"})},
  };
  // Every SetValue rewrites the whole hive file, so all values are written first and then read
  // back from the file by Get.
  for (const auto& [name, value] : values) {
    ASSERT_TRUE(registry_.SetValue(kKey, name, value).ok()) << name;
  }
  for (const auto& [name, value] : values) EXPECT_EQ(Get(kKey, name), value) << name;

  // The file reads as documented, with UTF-8 kept as it is.
  const std::string text = ReadFile(LocalMachineFile());
  // rfind with position 0 only matches at the start, so this checks that the file begins with the
  // header.
  EXPECT_EQ(text.rfind(kHeader, 0), 0u);
  // The default value's folded name "" sorts before every other name, so its '@' line comes
  // directly after the section line.
  EXPECT_THAT(text, HasSubstr("\n[Software\\\\Orvex]\n@=\"the default\"\n"));
  EXPECT_THAT(text, HasSubstr("\n\"Start\"=dword:00000048\n"));
  EXPECT_THAT(text, HasSubstr("\n\"Utf8\"=\"Grüße – 日本 🙂\"\n"));
  // Every control character, including 0x7F and the NUL, becomes \xHH with upper-case hex digits;
  // other bytes are written as they are.
  EXPECT_THAT(text, HasSubstr("\n\"Controls\"=\"x\\x01\\x1F\\x7Fy\\x00z\"\n"));
  // Each list item is quoted on its own, so a comma inside an item stays inside its quotes and
  // does not split it.
  EXPECT_THAT(text, HasSubstr("\n\"Multi\"=multi:\"a,b\",\"\\\"q\\\"\",\"\",\"ü\\n\"\n"));
  EXPECT_THAT(text, HasSubstr("\n\"MultiNone\"=multi:\n"));
  EXPECT_THAT(text, HasSubstr("\n\"Expand\"=expand:\"%HOME%\\\\bin;\\\"x\\\"\"\n"));

  // An empty text is a value of its own, not the default value.
  const std::string other = std::string(kKey) + "\\Other";
  ASSERT_TRUE(registry_.SetValue(other, "Empty", RegValue::Sz("")).ok());
  // The key holds a value named "Empty" with empty text; looking up the default value (name "")
  // must not find it.
  EXPECT_EQ(Get(other, ""), std::nullopt);
  EXPECT_EQ(Get(other, "Empty"), RegValue::Sz(""));
  // Only the field of the value's type is kept.
  ASSERT_TRUE(registry_.SetValue(other, "Mixed", RegValue{RegType::kDword, "x", 7, {"y"}}).ok());
  EXPECT_EQ(Get(other, "Mixed"), RegValue::Dword(7));
}

TEST_F(RegistryTest, NamesMatchIgnoringCaseAndKeepTheirFirstCase) {
  ASSERT_TRUE(
      registry_.SetValue("HKLM\\Software\\OrvexCorp\\MixedCase", "ValueName", RegValue::Sz("1"))
          .ok());
  // Both the key path (including the hive alias) and the value name differ only in case, so this
  // replaces the value written above instead of adding a second one.
  ASSERT_TRUE(
      registry_.SetValue("hklm\\SOFTWARE\\orvexcorp\\MIXEDCASE", "VALUENAME", RegValue::Sz("2"))
          .ok());
  EXPECT_EQ(Get("hkey_local_machine\\software\\ORVEXCORP\\mixedcase", "valuename"),
            RegValue::Sz("2"));
  auto values = registry_.ValueNames("HKLM\\Software\\OrvexCorp\\MixedCase");
  ASSERT_TRUE(values.ok());
  // The second write's "VALUENAME" matched the existing value, which keeps the case it was first
  // written with.
  EXPECT_THAT(*values, ElementsAre("ValueName"));
  auto keys = registry_.SubkeyNames("HKLM\\software");
  ASSERT_TRUE(keys.ok());
  EXPECT_THAT(*keys, ElementsAre("OrvexCorp"));
  auto top = registry_.SubkeyNames("HKLM");
  ASSERT_TRUE(top.ok());
  EXPECT_THAT(*top, ElementsAre("Software"));

  // The hives are separate files.
  ASSERT_TRUE(
      registry_
          .SetValue("HKCR\\Software\\OrvexCorp\\MixedCase", "ValueName", RegValue::Sz("classes"))
          .ok());
  EXPECT_EQ(Get("HKEY_CLASSES_ROOT\\Software\\OrvexCorp\\MixedCase", "ValueName"),
            RegValue::Sz("classes"));
  EXPECT_EQ(Get("HKLM\\Software\\OrvexCorp\\MixedCase", "ValueName"), RegValue::Sz("2"));
  // Two hives were written, so there are two .reg files, each with its .lock file.
  EXPECT_THAT(FilesIn(Root()),
              UnorderedElementsAre("HKEY_LOCAL_MACHINE.reg", "HKEY_LOCAL_MACHINE.lock",
                                   "HKEY_CLASSES_ROOT.reg", "HKEY_CLASSES_ROOT.lock"));
}

TEST_F(RegistryTest, KeysExistWithoutValuesAndEnumerateSorted) {
  // Nothing written yet: the hive root exists, nothing else, and no folder is made.
  EXPECT_TRUE(*registry_.KeyExists("HKLM"));
  EXPECT_FALSE(*registry_.KeyExists(kKey));
  EXPECT_TRUE(registry_.ValueNames(kKey)->empty());
  EXPECT_TRUE(registry_.SubkeyNames(kKey)->empty());
  EXPECT_EQ(Get(kKey, "x"), std::nullopt);
  // Reading creates nothing, not even the state folder above the registry folder.
  EXPECT_TRUE(FilesIn(dir_.path()).empty());

  // Keys are created in the order b, A, c, B2.
  for (const char* name : {"b", "A", "c", "B2"}) {
    ASSERT_TRUE(registry_.CreateKey(std::string(kKey) + "\\" + name).ok());
  }
  ASSERT_TRUE(
      registry_.SetValue(std::string(kKey) + "\\Deep\\Er\\Est", "v", RegValue::Dword(1)).ok());
  // A second Registry on the same root shows that the keys, including the parents of Deep\Er\Est,
  // were stored in the file.
  const Registry fresh(Root());
  EXPECT_TRUE(*fresh.KeyExists("HKLM\\Software"));
  EXPECT_TRUE(*fresh.KeyExists(std::string(kKey) + "\\DEEP\\er"));
  EXPECT_TRUE(*fresh.KeyExists(std::string(kKey) + "\\c"));
  EXPECT_FALSE(*fresh.KeyExists(std::string(kKey) + "\\d"));
  // Sorted by folded name (a, b, b2, c, deep), each shown in its own case.
  EXPECT_THAT(*fresh.SubkeyNames(kKey), ElementsAre("A", "b", "B2", "c", "Deep"));
  EXPECT_TRUE(fresh.ValueNames(std::string(kKey) + "\\A")->empty());
  // CreateKey of an existing key and a repeated SetValue change nothing on disk.
  struct stat before, after;
  ASSERT_EQ(stat(LocalMachineFile().c_str(), &before), 0);
  // "a" matches the existing "A", and "V" with the same dword matches "v"; neither call changes
  // anything.
  ASSERT_TRUE(registry_.CreateKey(std::string(kKey) + "\\a").ok());
  ASSERT_TRUE(
      registry_.SetValue(std::string(kKey) + "\\Deep\\Er\\Est", "V", RegValue::Dword(1)).ok());
  ASSERT_EQ(stat(LocalMachineFile().c_str(), &after), 0);
  // The inode only stays the same if the file was not replaced by a newly written one, so neither
  // call rewrote the hive.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(RegistryTest, DeleteRemovesWholeSubtreesAndAbsentThingsAreNoError) {
  // Deleting in a registry that has no folder yet succeeds and creates nothing.
  EXPECT_TRUE(registry_.DeleteKey(kKey).ok());
  EXPECT_TRUE(registry_.DeleteValue(kKey, "x").ok());
  EXPECT_TRUE(FilesIn(dir_.path()).empty());

  const std::string a = std::string(kKey) + "\\A";
  ASSERT_TRUE(registry_.SetValue(a, "keep", RegValue::Sz("a")).ok());
  ASSERT_TRUE(registry_.SetValue(a + "\\B", "gone", RegValue::Sz("b")).ok());
  ASSERT_TRUE(registry_.SetValue(a + "\\B\\C", "gone", RegValue::Sz("c")).ok());
  ASSERT_TRUE(registry_.CreateKey(a + "\\B\\C\\D").ok());
  ASSERT_TRUE(registry_.SetValue(a + "\\Other", "keep", RegValue::Sz("o")).ok());

  // The path's case differs from the one used to create the keys; the delete still takes B
  // together with C, D and their values.
  ASSERT_TRUE(registry_.DeleteKey(std::string(kKey) + "\\a\\b").ok());
  EXPECT_FALSE(*registry_.KeyExists(a + "\\B"));
  EXPECT_FALSE(*registry_.KeyExists(a + "\\B\\C"));
  EXPECT_THAT(*registry_.SubkeyNames(a), ElementsAre("Other"));
  EXPECT_EQ(Get(a, "keep"), RegValue::Sz("a"));
  EXPECT_EQ(Get(a + "\\Other", "keep"), RegValue::Sz("o"));
  // None of the deleted values is left anywhere in the file.
  EXPECT_THAT(ReadFile(LocalMachineFile()), ::testing::Not(HasSubstr("gone")));

  // Deleting a key or value that no longer exists, or never did, is not an error.
  EXPECT_TRUE(registry_.DeleteKey(a + "\\B").ok());
  EXPECT_TRUE(registry_.DeleteValue(a + "\\B", "gone").ok());
  EXPECT_TRUE(registry_.DeleteValue(a, "absent").ok());
  ASSERT_TRUE(registry_.DeleteValue(a, "KEEP").ok());
  EXPECT_EQ(Get(a, "keep"), std::nullopt);
  // Removing a key's last value leaves the key in place.
  EXPECT_TRUE(*registry_.KeyExists(a));  // a key without values stays

  // A deleted key can be made again, empty.
  ASSERT_TRUE(registry_.CreateKey(a + "\\B").ok());
  EXPECT_TRUE(registry_.SubkeyNames(a + "\\B")->empty());
  EXPECT_TRUE(registry_.ValueNames(a + "\\B")->empty());
}

TEST_F(RegistryTest, BadKeysAndValuesAreRefused) {
  const std::string long_name(kMaxKeyNameBytes + 1, 'k');
  std::string too_deep = "HKLM";
  // The loop runs kMaxKeyDepth + 1 times, so the path has 513 key names below the hive, one more
  // than allowed.
  for (size_t i = 0; i <= kMaxKeyDepth; ++i) too_deep += "\\k";
  // Refused paths: empty, a hive name the registry refuses, no hive name, empty key names from
  // doubled, leading or trailing separators, an over-long name, a control character, and a path
  // that is too deep.
  for (const std::string& key :
       {std::string(), std::string("HKCU\\Software"), std::string("Software\\Orvex"),
        std::string("HKLM\\"), std::string("HKLM\\\\Software"), std::string("\\HKLM\\Software"),
        std::string("HKLM\\Software\\"), "HKLM\\" + long_name, std::string("HKLM\\a\nb"),
        too_deep}) {
    auto read = registry_.GetValue(key, "x");
    ASSERT_FALSE(read.ok()) << key;
    // A read of an invalid key reports the path error, not a missing value.
    EXPECT_THAT(read.status().message(), HasSubstr("invalid registry key")) << key;
    EXPECT_FALSE(registry_.SetValue(key, "x", RegValue::Sz("y")).ok()) << key;
    EXPECT_FALSE(registry_.CreateKey(key).ok()) << key;
    EXPECT_FALSE(registry_.DeleteKey(key).ok()) << key;
  }
  // The hive root exists and holds no values.
  EXPECT_TRUE(registry_.CreateKey("HKLM").ok());
  EXPECT_FALSE(registry_.SetValue("HKLM", "x", RegValue::Sz("y")).ok());
  EXPECT_FALSE(registry_.DeleteKey("HKEY_LOCAL_MACHINE").ok());

  // Data beyond the format's limits is refused before anything is written.
  EXPECT_FALSE(
      registry_.SetValue(kKey, "big", RegValue::Sz(std::string(kMaxValueDataBytes + 1, 'x'))).ok());
  EXPECT_FALSE(
      registry_
          .SetValue(kKey, "list", RegValue::MultiSz(std::vector<std::string>(kMaxMultiItems + 1)))
          .ok());
  EXPECT_FALSE(
      registry_.SetValue(kKey, std::string(kMaxValueNameBytes + 1, 'n'), RegValue::Dword(1)).ok());
  EXPECT_FALSE(registry_.SetValue(kKey, "t", RegValue{static_cast<RegType>(3), "", 0, {}}).ok());
  // Every refused write was rejected before anything was stored, so the key was never created.
  EXPECT_FALSE(*registry_.KeyExists(kKey));

  // A registry folder below a file.
  ASSERT_TRUE(WriteFile(dir_.File("file"), "x"));
  // The registry folder cannot be created under a regular file, and the message names the registry
  // folder.
  const Status s = Registry(dir_.File("file") + "/registry").SetValue(kKey, "x", RegValue::Sz("y"));
  EXPECT_FALSE(s.ok());
  EXPECT_THAT(s.message(), HasSubstr("registry folder"));
}

TEST_F(RegistryTest, HandEditedFileIsRead) {
  // Exercises the relaxed rules: trailing blanks and CRLF, comments, blank lines, an indented
  // section, blanks around '=', ',' and after "expand:"/"multi:", a raw tab inside text, a
  // repeated section, a section without values, and a last line without a newline.
  WriteHive(
      "ORVEX REGISTRY 1  \r\n"
      "; written by hand\r\n"
      "\r\n"
      "  [Software\\\\Orvex]  \r\n"
      "\"Name\" = \"Value\" ; a comment\n"
      "@=\"def\"\n"
      "\t\"Count\"=dword:1f\n"
      "\"Big\"=dword:FFFFFFFF\n"
      "\"Path\"=expand: \"%TEMP%\\\\x\"\n"
      "\"List\"=multi: \"a\" , \"b\",\"\"   ;;\n"
      "\"Tab\"=\"a\tb\"\n"
      "\"Esc\"=\"\\x41\\x00\\x7e\\xC3\\xBC\"\n"
      "\"Empty\"=multi:;\n"
      "\n"
      "[Software\\\\Orvex\\\\Sub]\n"
      "[Software\\\\Orvex]\n"
      "\"Later\"=\"a section may come again\"\n"
      "\"Utf\"=\"ü\"");
  // The name is matched case-insensitively against "Name" as written in the file.
  EXPECT_EQ(Get(kKey, "name"), RegValue::Sz("Value"));
  EXPECT_EQ(Get(kKey, ""), RegValue::Sz("def"));
  // dword:1f is hexadecimal 0x1F, which is 31.
  EXPECT_EQ(Get(kKey, "Count"), RegValue::Dword(31));
  EXPECT_EQ(Get(kKey, "Big"), RegValue::Dword(0xFFFFFFFF));
  EXPECT_EQ(Get(kKey, "Path"), RegValue::ExpandSz("%TEMP%\\x"));
  EXPECT_EQ(Get(kKey, "List"), RegValue::MultiSz({"a", "b", ""}));
  EXPECT_EQ(Get(kKey, "Tab"), RegValue::Sz("a\tb"));
  // The five escapes give five bytes, so the NUL in the middle is kept.
  EXPECT_EQ(Get(kKey, "Esc"), RegValue::Sz(std::string("A\0~ü", 5)));
  EXPECT_EQ(Get(kKey, "Empty"), RegValue::MultiSz({}));
  EXPECT_EQ(Get(kKey, "Later"), RegValue::Sz("a section may come again"));
  EXPECT_EQ(Get(kKey, "Utf"), RegValue::Sz("ü"));
  EXPECT_THAT(*registry_.SubkeyNames(kKey), ElementsAre("Sub"));
  EXPECT_TRUE(*registry_.KeyExists("HKLM\\Software"));

  // A change rewrites the file in the canonical form, keeping everything.
  ASSERT_TRUE(registry_.SetValue(kKey, "Added", RegValue::Dword(2)).ok());
  EXPECT_EQ(Get(kKey, "Esc"), RegValue::Sz(std::string("A\0~ü", 5)));
  EXPECT_EQ(Get(kKey, "List"), RegValue::MultiSz({"a", "b", ""}));
  // Eleven values from the file plus "Added": Name, @, Count, Big, Path, List, Tab, Esc, Empty,
  // Later, Utf, Added.
  EXPECT_EQ(registry_.ValueNames(kKey)->size(), 12u);
  // The hand-written dword:1f comes back padded to 8 upper-case hex digits.
  EXPECT_THAT(ReadFile(LocalMachineFile()), HasSubstr("\n\"Count\"=dword:0000001F\n"));
}

// Every prefix of a canonical hive, and the hive with any one byte replaced, either parses or
// fails with a line number; what parses serializes to text that parses to the same tree.
TEST(HiveFormat, CutAndCorruptedTextNeverCrashes) {
  HiveTree tree;
  bool created;
  // Create returns a Result, dereferenced here to get the key.
  auto* key = *tree.Create({"Software", "Orvex"}, created);
  // The default value mixes a quote, a backslash, a newline, a control byte and UTF-8, so the text
  // contains every kind of escape.
  ASSERT_TRUE(tree.SetValue(*key, "", RegValue::Sz("d\"\\\n\x01ü")).ok());
  ASSERT_TRUE(tree.SetValue(*key, "Start", RegValue::Dword(0x48)).ok());
  ASSERT_TRUE(tree.SetValue(*key, "E", RegValue::ExpandSz("%X%")).ok());
  ASSERT_TRUE(tree.SetValue(*key, "M", RegValue::MultiSz({"a", "", "b"})).ok());
  // A key with neither values nor subkeys still gets its own section in the serialized text.
  ASSERT_TRUE(tree.Create({"Software", "Orvex", "Empty"}, created).ok());
  const std::string text = tree.Serialize();
  auto reparsed = HiveTree::Parse(text, "hive");
  ASSERT_TRUE(reparsed.ok()) << reparsed.status().message();
  // Canonical text parses and serializes back to itself, byte for byte.
  EXPECT_EQ(reparsed->Serialize(), text);

  // A variant may fail, but only with the standard damaged message that carries a line number. If
  // it parses, its serialization must itself be canonical: serializing what that text parses to
  // gives the same text again.
  const auto check = [](const std::string& variant) {
    auto parsed = HiveTree::Parse(variant, "hive");
    if (!parsed.ok()) {
      EXPECT_THAT(parsed.status().message(),
                  HasSubstr("registry hive \"hive\" is damaged at line "));
      return;
    }
    const std::string again = parsed->Serialize();
    auto second = HiveTree::Parse(again, "hive");
    ASSERT_TRUE(second.ok()) << second.status().message();
    EXPECT_EQ(second->Serialize(), again);
  };
  // n runs from 0 to text.size() inclusive, so both the empty text and the whole text are checked.
  for (size_t n = 0; n <= text.size(); ++n) check(text.substr(0, n));
  for (size_t i = 0; i < text.size(); ++i) {
    // Each byte position is replaced in turn by each of nine bytes that matter to the grammar, or
    // are NUL or not ASCII: 9 × text.size() variants.
    for (const char c : {'\0', '"', '\\', '\n', '[', ']', ',', 'x', '\xff'}) {
      std::string variant = text;
      variant[i] = c;
      check(variant);
    }
  }
}

// what labels the case, text is the whole file, line is the line number the message must name, and
// reason is a part of the message.
struct DamagedCase {
  const char* what;
  std::string text;
  int line;
  const char* reason;
};

std::string Big(size_t n, char c) { return std::string(n, c); }

// One first name plus kMaxKeyDepth more makes 513 names, one past the limit; each separator is
// written doubled as the file requires.
std::string TooDeepSection() {
  std::string s = "[k";
  for (size_t i = 0; i < kMaxKeyDepth; ++i) s += "\\\\k";
  return s + "]\n";
}

TEST_F(RegistryTest, DamagedFilesAreReportedAndNeverOverwritten) {
  const std::string k = kHeader + "[K]\n";  // values start at line 3
  const std::vector<DamagedCase> cases = {
      {"empty file", "", 1, "empty"},
      {"foreign header", "REGEDIT4\n", 1, "first line must be"},
      {"newer version", "ORVEX REGISTRY 2\n[K]\n", 1, "first line must be"},
      {"cut header", "ORVEX REG", 1, "first line must be"},
      {"value before any section", kHeader + "\"A\"=\"x\"\n", 2, "before the first"},
      {"unterminated text", k + "\"A\"=\"abc\n[L]\n", 3, "no closing quote"},
      {"unterminated name", k + "\"A=\"abc\"\n", 3, "expected '='"},
      {"escape cut at end of file", k + "\"A\"=\"abc\\", 3, "inside an escape"},
      {"unknown escape", k + "\"A\"=\"\\q\"\n", 3, "unknown escape"},
      {"\\x with one digit", k + "\"A\"=\"\\x4\"\n", 3, "two hex digits"},
      {"\\x at end of line", k + "\"A\"=\"\\x", 3, "two hex digits"},
      {"dword with 9 digits", k + "\"A\"=dword:000000048\n", 3, "at most 8"},
      {"dword with a million digits", k + "\"A\"=dword:" + Big(1'000'000, '9') + "\n", 3,
       "at most 8"},
      {"dword without digits", k + "\"A\"=dword:\n", 3, "1 to 8"},
      {"dword with 0x", k + "\"A\"=dword:0x10\n", 3, "unexpected text"},
      {"unknown type", k + "\"A\"=hex:00\n", 3, "unknown value data"},
      {"missing =", k + "\"A\" \"x\"\n", 3, "expected '='"},
      {"text after the value", k + "\"A\"=\"x\" y\n", 3, "unexpected text"},
      {"list ending in a comma", k + "\"A\"=multi:\"a\",\n", 3, "expected a quoted list item"},
      {"list without comma", k + "\"A\"=multi:\"a\" \"b\"\n", 3, "unexpected text"},
      {"NUL in text", k + "\"A\"=\"a" + std::string(1, '\0') + "b\"\n", 3, "control character"},
      {"NUL line", k + std::string(1, '\0') + "\n", 3, "expected a [key] section"},
      {"raw control in a name", k + "\"A\x01\"=\"\"\n", 3, "control character"},
      {"unclosed section", kHeader + "[Software\n", 2, "end with ']'"},
      {"single backslash", kHeader + "[Software\\Orvex]\n", 2, "must be doubled"},
      {"empty section", kHeader + "[]\n", 2, "key name is empty"},
      {"empty key name", kHeader + "[A\\\\\\\\B]\n", 2, "key name is empty"},
      {"trailing separator", kHeader + "[A\\\\]\n", 2, "key name is empty"},
      {"control in key name", kHeader + "[A\tB]\n", 2, "control character"},
      {"long key name", kHeader + "[" + Big(kMaxKeyNameBytes + 1, 'k') + "]\n", 2,
       "longer than 255"},
      {"key path too deep", kHeader + TooDeepSection(), 2, "deeper than 512"},
      {"value twice", k + "\"A\"=\"1\"\n\"a\"=dword:2\n", 4, "\"a\" appears twice"},
      {"default value twice", k + "@=\"1\"\n\"\"=\"2\"\n", 4, "default value appears twice"},
      {"huge garbage line", kHeader + Big(2'000'000, 'x') + "\n", 2, "expected a [key] section"},
      {"text over the limit", k + "\"A\"=\"" + Big(kMaxValueDataBytes + 1, 'x') + "\"\n", 3,
       "longer than 1048576"},
      {"list over the limit",
       k + "\"A\"=multi:\"" + Big(kMaxValueDataBytes / 2, 'x') + "\",\"" +
           Big(kMaxValueDataBytes / 2 + 1, 'x') + "\"\n",
       3, "longer than"},
      {"name over the limit", k + "\"" + Big(kMaxValueNameBytes + 1, 'n') + "\"=\"\"\n", 3,
       "longer than 16383"},
      {"line count with CRLF and comments",
       "ORVEX REGISTRY 1\r\n; c\r\n\r\n[K]\r\n\"A\"=\"ok\"\r\n\"B\"=bad\r\n", 6,
       "unknown value data"},
  };
  // Each case has its own folder with the hive file directly in it.
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string file = dir.File("HKEY_LOCAL_MACHINE.reg");
    ASSERT_TRUE(WriteFile(file, c.text));
    Registry registry(dir.path());
    const std::string expected =
        "registry hive \"" + file + "\" is damaged at line " + std::to_string(c.line) + ": ";

    auto read = registry.GetValue("HKLM\\K", "A");
    ASSERT_FALSE(read.ok());
    EXPECT_THAT(read.status().message(), HasSubstr(expected));
    EXPECT_THAT(read.status().message(), HasSubstr(c.reason));
    // Every read entry point fails with exactly the same message as GetValue.
    EXPECT_EQ(registry.KeyExists("HKLM\\K").status().message(), read.status().message());
    EXPECT_EQ(registry.ValueNames("HKLM").status().message(), read.status().message());
    EXPECT_EQ(registry.SubkeyNames("HKLM").status().message(), read.status().message());

    // Writes must fail with the same message too, so a damaged hive cannot be replaced by a tree
    // parsed from part of it.
    for (const Status& write :
         {registry.SetValue("HKLM\\K", "A", RegValue::Sz("x")), registry.CreateKey("HKLM\\New"),
          registry.DeleteKey("HKLM\\K"), registry.DeleteValue("HKLM\\K", "A")}) {
      EXPECT_EQ(write.message(), read.status().message());
    }
    // The damaged file must still hold its original bytes.
    EXPECT_TRUE(ReadFile(file) == c.text) << "the damaged hive was changed";
    // Apart from a possible lock file, nothing else, such as a temporary file, is left in the
    // folder.
    EXPECT_THAT(FilesIn(dir.path()),
                ::testing::IsSubsetOf({"HKEY_LOCAL_MACHINE.reg", "HKEY_LOCAL_MACHINE.lock"}));
    // The other hive is not affected.
    EXPECT_TRUE(registry.SetValue("HKCR\\K", "A", RegValue::Sz("x")).ok());
  }
}

TEST_F(RegistryTest, OversizedHiveIsRefusedWithoutReadingIt) {
  WriteHive(kHeader);
  // Extending the file with truncate sets its size one byte past the limit without writing the
  // bytes, so the check must be made on the size alone.
  ASSERT_EQ(truncate(LocalMachineFile().c_str(), kMaxHiveFileBytes + 1), 0);  // sparse
  auto read = registry_.GetValue(kKey, "x");
  ASSERT_FALSE(read.ok());
  EXPECT_THAT(read.status().message(), HasSubstr(LocalMachineFile()));
  EXPECT_THAT(read.status().message(), HasSubstr("too large"));
  EXPECT_FALSE(registry_.SetValue(kKey, "x", RegValue::Sz("y")).ok());
  struct stat st;
  ASSERT_EQ(stat(LocalMachineFile().c_str(), &st), 0);
  // The refused write left the oversized file at the same size.
  EXPECT_EQ(static_cast<size_t>(st.st_size), kMaxHiveFileBytes + 1);
}

TEST_F(RegistryTest, ReplacedHiveKeepsItsPermissions) {
  WriteHive(kHeader);
  ASSERT_EQ(chmod(LocalMachineFile().c_str(), 0600), 0);
  // The write replaces the hive file, which must still have the mode set just before it.
  ASSERT_TRUE(registry_.SetValue(kKey, "x", RegValue::Sz("y")).ok());
  struct stat st;
  ASSERT_EQ(stat(LocalMachineFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Writers in several threads and several processes change one hive at once: every update
// survives, and a reader never sees a half-written file.
TEST_F(RegistryTest, ConcurrentWritersLoseNothingAndReadersSeeWholeVersions) {
  // 3 processes and 3 threads write 30 values each, and every one must be stored: 180 values in
  // all.
  constexpr int kProcesses = 3;
  constexpr int kThreads = 3;
  constexpr int kWrites = 30;
  const std::string key = std::string(kKey) + "\\Concurrency";
  ASSERT_TRUE(registry_.CreateKey(key).ok());

  // The children wait until the parent's threads run too: they start when the pipe closes.
  int go[2];
  // Children block reading the pipe; read returns 0 only after every write end is closed, which
  // the parent does once its threads are started.
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Without closing its own copy of the write end, the child would never see end of file.
      close(go[1]);
      char c;
      while (read(go[0], &c, 1) > 0) {
      }
      Registry registry(Root());
      for (int n = 0; n < kWrites; ++n) {
        const std::string name = "p" + std::to_string(p) + "_" + std::to_string(n);
        // _exit skips atexit handlers and static destructors, which belong to the parent's test
        // run; a failure shows up as exit code 1 in the parent.
        if (!registry.SetValue(key, name, RegValue::Dword(p * 1000 + n)).ok()) _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(go[0]);

  std::atomic<bool> writers_done{false};
  std::atomic<int> reads{0};
  // Written only by the reader thread and read after reader.join(), which orders the two accesses.
  std::string reader_error;
  std::thread reader([&] {
    const Registry registry(Root());
    // A read of a half-written or otherwise damaged file would fail to parse and stop the reader
    // with an error.
    while (!writers_done) {
      auto names = registry.ValueNames(key);
      if (!names.ok()) {
        reader_error = names.status().message();
        return;
      }
      ++reads;
    }
  });
  std::vector<std::thread> writers;
  std::mutex errors_lock;
  std::vector<std::string> errors;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable changes while the thread runs.
    writers.emplace_back([&, t] {
      Registry registry(Root());
      for (int n = 0; n < kWrites; ++n) {
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(n);
        const Status s = registry.SetValue(key, name, RegValue::Sz(name));
        if (!s.ok()) {
          std::lock_guard<std::mutex> hold(errors_lock);
          errors.push_back(s.message());
        }
      }
    });
  }
  // Closing the last write end releases the children while the threads already run, so processes
  // and threads write at the same time.
  close(go[1]);
  for (auto& w : writers) w.join();
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer process failed";
  }
  // Set only after all writers have finished and every child has been reaped, so the reader runs
  // during all writes.
  writers_done = true;
  reader.join();

  EXPECT_THAT(errors, ::testing::IsEmpty());
  EXPECT_EQ(reader_error, "");
  EXPECT_GT(reads.load(), 0);
  // The key was created empty, so it holds exactly (3 + 3) × 30 = 180 values.
  EXPECT_EQ(registry_.ValueNames(key)->size(), size_t{(kProcesses + kThreads) * kWrites});
  for (int n = 0; n < kWrites; ++n) {
    for (int p = 0; p < kProcesses; ++p) {
      EXPECT_EQ(Get(key, "p" + std::to_string(p) + "_" + std::to_string(n)),
                RegValue::Dword(p * 1000 + n));
    }
    for (int t = 0; t < kThreads; ++t) {
      const std::string name = "t" + std::to_string(t) + "_" + std::to_string(n);
      EXPECT_EQ(Get(key, name), RegValue::Sz(name));
    }
  }
  // No temporary file is left behind.
  EXPECT_THAT(FilesIn(Root()),
              UnorderedElementsAre("HKEY_LOCAL_MACHINE.reg", "HKEY_LOCAL_MACHINE.lock"));
}

TEST(RegistryDefaultRoot, FollowsTheEnvironment) {
  {
    // A trailing slash in the variable is dropped from the root.
    ScopedEnv dir("ORVEX_REGISTRY_DIR", "/srv/orvex/reg/");
    EXPECT_EQ(Registry::DefaultRoot(), "/srv/orvex/reg");
  }
  // With the registry variable unset, the root depends on the effective user: a fixed system
  // folder for root, otherwise the folder under XDG_STATE_HOME. STATE_DIRECTORY is set only to
  // show that it is not used.
  ScopedEnv unset("ORVEX_REGISTRY_DIR", std::nullopt);
  ScopedEnv xdg("XDG_STATE_HOME", "/home/u/.state");
  ScopedEnv systemd("STATE_DIRECTORY", "/elsewhere");  // the registry is found without it
  EXPECT_EQ(Registry::DefaultRoot(),
            geteuid() == 0 ? "/var/lib/orvex/registry" : "/home/u/.state/orvex/registry");
}

// The operator tool, run as a program against a temporary registry.
class OrvexRegTool : public ::testing::Test {
 protected:
  // exit_code is -1 when the tool did not exit normally.
  struct Run {
    int exit_code;
    std::string out;
    std::string err;
  };

  // The tool is looked for in ORVEX_TEST_BIN_DIR, else in the folder of this test program; the
  // test is skipped when it is not there or not executable.
  void SetUp() override {
    const char* bin_dir = std::getenv("ORVEX_TEST_BIN_DIR");
    std::string dir;
    if (bin_dir && *bin_dir) {
      dir = bin_dir;
    } else {
      char self[4096];
      // readlink does not add a terminating NUL, so the string is built from the n bytes it
      // returns.
      const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      if (n > 0) dir = std::string(self, n).substr(0, std::string(self, n).rfind('/'));
    }
    tool_ = dir + "/orvex-reg";
    if (access(tool_.c_str(), X_OK) != 0) GTEST_SKIP() << "orvex-reg is not built: " << tool_;
  }

  // The child sends stdout and stderr to files and execs the tool; 127 means the redirect or the
  // exec failed. args is taken by value so data() gives the writable char* that execv needs.
  Run Tool(std::vector<std::string> args) {
    const std::string out = dir_.File("out"), err = dir_.File("err");
    const pid_t pid = fork();
    if (pid == 0) {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
      std::vector<char*> argv{tool_.data()};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(tool_.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
  }

  TempDir dir_;
  // Declared after dir_ and before registry_; the forked tool inherits this environment, so the
  // tool and registry_ use the same folder.
  ScopedEnv env_{"ORVEX_REGISTRY_DIR", dir_.File("registry")};
  Registry registry_{dir_.File("registry")};
  std::string tool_;
};

TEST_F(OrvexRegTool, AddsQueriesAndDeletes) {
  const std::string key = "HKLM\\Software\\Orvex";
  // Dword data is accepted in hex with 0x and, below, in decimal up to 4294967295; the options
  // also work with '-' and in either case.
  EXPECT_EQ(Tool({"add", key, "/v", "Start", "/t", "REG_DWORD", "/d", "0x48"}).exit_code, 0);
  EXPECT_EQ(Tool({"add", key, "-V", "Count", "-T", "reg_dword", "-d", "4294967295"}).exit_code, 0);
  // The C++ string holds a backslash and a '0', which separate the items, so the list is "a" and
  // "b c".
  EXPECT_EQ(Tool({"add", key, "/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b c"}).exit_code, 0);
  EXPECT_EQ(Tool({"add", key, "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%HOME%"}).exit_code, 0);
  EXPECT_EQ(Tool({"add", key, "/ve", "/d", "déf"}).exit_code, 0);
  // With /f and no value, add only creates the key.
  EXPECT_EQ(Tool({"add", key + "\\Sub", "/f"}).exit_code, 0);
  EXPECT_EQ(*registry_.GetValue(key, "Start"), RegValue::Dword(0x48));
  EXPECT_EQ(*registry_.GetValue(key, "Count"), RegValue::Dword(0xFFFFFFFF));
  EXPECT_EQ(*registry_.GetValue(key, "List"), RegValue::MultiSz({"a", "b c"}));
  EXPECT_EQ(*registry_.GetValue(key, "Path"), RegValue::ExpandSz("%HOME%"));
  EXPECT_EQ(*registry_.GetValue(key, ""), RegValue::Sz("déf"));
  EXPECT_TRUE(*registry_.KeyExists(key + "\\sub"));

  const Run one = Tool({"query", key, "start"});
  EXPECT_EQ(one.exit_code, 0);
  // The output is the key path, then one indented line with the name as given on the command line,
  // the type, and the dword in hex and decimal.
  EXPECT_EQ(one.out, key + "\n    start    REG_DWORD    0x48 (72)\n");
  const Run all = Tool({"query", key});
  EXPECT_EQ(all.exit_code, 0);
  EXPECT_THAT(all.out, HasSubstr("    (Default)    REG_SZ    déf\n"));
  EXPECT_THAT(all.out, HasSubstr("    List    REG_MULTI_SZ    a\\0b c\n"));
  EXPECT_THAT(all.out, HasSubstr("\n" + key + "\\Sub\n"));

  EXPECT_EQ(Tool({"delete", key, "/v", "Start"}).exit_code, 0);
  EXPECT_EQ(*registry_.GetValue(key, "Start"), std::nullopt);
  EXPECT_EQ(Tool({"delete", key, "/ve"}).exit_code, 0);
  EXPECT_EQ(*registry_.GetValue(key, ""), std::nullopt);
  // Deleting a parent key removes the key created below it together with its values.
  EXPECT_EQ(Tool({"delete", "HKLM\\Software"}).exit_code, 0);
  EXPECT_FALSE(*registry_.KeyExists(key));
}

TEST_F(OrvexRegTool, FailuresExitWithOneAndSayWhy) {
  // Each case pairs an argument list with a part of the error message the tool must print.
  const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
      {{}, "usage"},
      {{"list", "HKLM"}, "unknown command"},
      {{"query", "HKLM\\Absent"}, "does not exist"},
      {{"query", "HKLM", "/v", "Absent"}, "is not set"},
      {{"query", "HKCU\\Software"}, "invalid registry key"},
      {{"add", "HKLM\\K", "/v", "D", "/t", "REG_DWORD", "/d", "4294967296"}, "REG_DWORD data"},
      {{"add", "HKLM\\K", "/v", "D", "/t", "REG_DWORD", "/d", "-1"}, "REG_DWORD data"},
      {{"add", "HKLM\\K", "/v", "D", "/t", "REG_DWORD"}, "needs /d"},
      {{"add", "HKLM\\K", "/v", "D", "/t", "REG_BINARY", "/d", "00"}, "unknown type"},
      {{"add", "HKLM\\K", "/d", "x"}, "need /v NAME or /ve"},
      {{"add", "HKLM\\K", "/v"}, "needs a value"},
      {{"add", "HKLM\\K", "/v", "a", "/ve"}, "either /v NAME or /ve"},
      {{"add", "HKLM\\K", "/x"}, "unexpected argument"},
      {{"delete", "HKLM"}, "hive root"},
  };
  for (const auto& [args, reason] : cases) {
    std::string command_line = "orvex-reg";
    for (const auto& a : args) command_line += " " + a;
    SCOPED_TRACE(command_line);
    const Run run = Tool(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, HasSubstr(reason));
  }
  // None of the failed add commands created the key.
  EXPECT_FALSE(*registry_.KeyExists("HKLM\\K"));
}

}  // namespace
}  // namespace orvex
