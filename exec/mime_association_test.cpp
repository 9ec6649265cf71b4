/*
 * Checks both lookups against a temporary tree: data folders "high" then "low", and one config
 * folder. Each test writes only the pattern, list, cache and desktop files it needs, and the
 * fixture helpers pass the same folder lists to every call.
 */
#include "exec/mime_association.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.h"

namespace orvex {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Two data folders (the first takes precedence) and one config folder.
class MimeAssociationTest : public ::testing::Test {
 protected:
  MimeAssociationTest() {
    // Parents come before their subfolders, since mkdir creates one level at a time.
    for (const char* sub : {"high", "high/mime", "high/applications", "high/applications/kde",
                            "low", "low/mime", "low/applications", "config"}) {
      mkdir(dir_.File(sub).c_str(), 0755);
    }
  }
  void Write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(WriteFile(dir_.File(name), text)) << name;
  }
  std::string Entry(const std::string& name) { return dir_.File(name); }
  std::optional<std::string> TypeOf(std::string_view name) {
    return MimeTypeOfFileName(name, data_dirs_);
  }
  std::optional<std::string> DefaultFor(std::string_view type) {
    return DefaultApplicationEntry(type, data_dirs_, config_dirs_);
  }

  TempDir dir_;
  std::vector<std::string> data_dirs_ = {dir_.File("high"), dir_.File("low")};
  std::vector<std::string> config_dirs_ = {dir_.File("config")};
};

TEST_F(MimeAssociationTest, GlobTiersWeightsLengthAndCase) {
  // For "m.C", "*.C:cs" and the case-insensitive "*.c" tie on weight and length, so the earlier
  // line wins. "m.c" fails the case-sensitive pattern and falls to "*.c".
  Write("high/mime/globs2",
        "# comment\n"
        "50:text/x-makefile:makefile\n"
        "50:text/x-generic-file:*file\n"
        "50:application/x-compressed-tar:*.tar.gz\n"
        "50:application/gzip:*.gz\n"
        "40:text/x-low:*.doc\n"
        "60:application/msword:*.doc\n"
        "50:text/x-c++src:*.C:cs\n"
        "50:text/x-csrc:*.c\n"
        "55:application/x-sharedlib:*.so.[0-9]*\n"
        "50:application/x-wild:lib*\n");
  // "libz.so.1" matches both "*.so.[0-9]*" (55) and "lib*" (50), both in the kOther tier, so the
  // higher weight wins.
  const struct {
    const char* name;
    const char* type;  // nullptr: none
  } cases[] = {
      {"makefile", "text/x-makefile"},               // a literal pattern beats "*file"
      {"Makefile", "text/x-makefile"},               // case is ignored without "cs"
      {"a.tar.gz", "application/x-compressed-tar"},  // the longer of two equal weights
      {"b.gz", "application/gzip"},
      {"r.DOC", "application/msword"},  // the higher weight
      {"m.C", "text/x-c++src"},
      {"m.c", "text/x-csrc"},
      {"libz.so.1", "application/x-sharedlib"},  // "*.so.[0-9]*" is no "*.ext" pattern...
      {"libz", "application/x-wild"},
      {"note.txt", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> type = TypeOf(c.name);
    if (c.type == nullptr) {
      EXPECT_FALSE(type.has_value()) << c.name << " gave " << type.value_or("");
    } else {
      EXPECT_EQ(type.value_or("(none)"), c.type) << c.name;
    }
  }
  // ...so a "*.ext" pattern of lower weight beats it.
  Write("low/mime/globs2", "10:application/x-one:*.1\n");
  // Weight 10 in the lower-precedence folder, yet as a suffix pattern its tier is tried before the
  // kOther matches.
  EXPECT_EQ(TypeOf("libz.so.1"), "application/x-one");
}

TEST_F(MimeAssociationTest, EarlierFoldersWinTiesAndNoGlobsDropsLaterPatterns) {
  // The two "*.tie" lines tie on weight and length, so high's, read first, wins. The blank for
  // text/x-mine hides low's "*.mine", and text/x-other is untouched.
  Write("high/mime/globs2", "50:text/x-high:*.tie\n50:text/x-mine:__NOGLOBS__\n");
  Write("low/mime/globs2", "50:text/x-low:*.tie\n50:text/x-mine:*.mine\n50:text/x-other:*.oth\n");
  EXPECT_EQ(TypeOf("a.tie"), "text/x-high");
  EXPECT_EQ(TypeOf("a.mine"), std::nullopt);
  EXPECT_EQ(TypeOf("a.oth"), "text/x-other");
}

TEST_F(MimeAssociationTest, DefaultApplicationsComeBeforeTheCacheAndMustBeInstalled) {
  Write("high/applications/viewer.desktop", "[Desktop Entry]\nExec=viewer\n");
  Write("high/applications/editor.desktop", "[Desktop Entry]\nExec=editor\n");
  Write("low/applications/lowapp.desktop", "[Desktop Entry]\nExec=lowapp\n");
  Write("high/applications/kde/okular.desktop", "[Desktop Entry]\nExec=okular\n");
  // Also holds an ID with ".." that must be refused, and a dashed ID found only under the kde
  // subfolder.
  Write("high/applications/mimeinfo.cache",
        "[MIME Cache]\ntext/plain=editor.desktop;\napplication/pdf=viewer.desktop;\n"
        "text/x-low=missing.desktop;lowapp.desktop;\nimage/png=kde-okular.desktop;\n"
        "text/x-evil=..-..-etc-passwd;\n");
  // text/plain sits only under [Added Associations], which is never read, so it resolves through
  // the cache. gone.desktop is not installed, so the pdf lookup moves on to editor.desktop in the
  // same line.
  Write("config/mimeapps.list",
        "[Added Associations]\ntext/plain=viewer.desktop;\n"
        "[Default Applications]\napplication/pdf=gone.desktop;editor.desktop\n");
  Write("low/applications/mimeapps.list",
        "[Default Applications]\napplication/pdf=lowapp.desktop;\ntext/csv=lowapp.desktop\n");

  EXPECT_EQ(DefaultFor("application/pdf"), Entry("high/applications/editor.desktop"));
  EXPECT_EQ(DefaultFor("text/plain"), Entry("high/applications/editor.desktop"));
  // text/csv exists only in the low data folder's mimeapps.list, the second source.
  EXPECT_EQ(DefaultFor("text/csv"), Entry("low/applications/lowapp.desktop"));
  // missing.desktop is skipped, and lowapp.desktop is found in the second data folder.
  EXPECT_EQ(DefaultFor("text/x-low"), Entry("low/applications/lowapp.desktop"));
  EXPECT_EQ(DefaultFor("image/png"), Entry("high/applications/kde/okular.desktop"));
  EXPECT_EQ(DefaultFor("text/x-evil"), std::nullopt);
  EXPECT_EQ(DefaultFor("video/none"), std::nullopt);
}

}  // namespace
}  // namespace orvex
