/*
 * Checks the rendered reference page in two ways. It must hold known rows of the system's table: a
 * class row, and methods with by-reference, event and array parameters. It must also hold property
 * puts with and without a PropertyChanged bit, and it must equal the committed page byte for byte.
 */
#include "typelib_markdown.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace orvex {
namespace {

TEST(TypeLibraryMarkdownTest, RendersClassesAndMemberRows) {
  const std::string page = RenderTypeLibraryMarkdown(OrvexTypeLibrary());
  // The CLSID is read from the library rather than written out here, so the expected class row
  // uses the same value the page renders.
  const std::string alert_clsid(OrvexTypeLibrary().FindClass("OrvexSvc.OrvexAlert")->clsid);
  for (const std::string& line : {
           "| `OrvexAlert` | `OrvexSvc.OrvexAlert`, `OrvexSvc.OrvexAlert.1` | Orvex Alert "
           "(ProgIDs: OrvexSvc Alert) | `" +
               alert_clsid + "` | `IOrvexAlert` | `DIOrvexAlertEvents` | yes |\n",
           std::string("| 38 | `GetStdOut` | method | 38 | [in, out] DATE pRunDate, [retval] BSTR "
                       "pStdOutText |\n"),
           std::string("| 1 | `MessageLogged` | method | 1 | [in] BSTR bszObjName, [in] long "
                       "lObjType, [in] long lLogFlags, [in] DATE dLogTime, [in] DATE dRunTime, "
                       "[in] BSTR bszMsg |\n"),
           std::string("| 43 | `Name` | property put; fires PropertyChanged `0x1` | 139 | [in] "
                       "BSTR newVal |\n"),
           std::string("| 58 | `Password` | property put | 147 | [in] BSTR newVal |\n"),
           std::string("| 11 | `AttachMultipleEvents` | method | 11 | [in] VARIANT saEventNames "
                       "(array of BSTR), [in] VARIANT_BOOL fvDeleteExisting, [retval] long "
                       "lEventsAttached |\n"),
           std::string("## IOrvexCalendar\n\nIID `"),
       }) {
    EXPECT_NE(page.find(line), std::string::npos) << line;
  }
  // The page ends in exactly one newline: its last character is one and the character before it is
  // not.
  EXPECT_EQ(page.back(), '\n');
  EXPECT_NE(page[page.size() - 2], '\n');
}

TEST(TypeLibraryMarkdownTest, CommittedReferencePageIsCurrent) {
#ifdef ORVEX_SOURCE_DIR
  const std::string path = std::string(ORVEX_SOURCE_DIR) + "/docs/type-library.md";
  EXPECT_EQ(testing::ReadFile(path), RenderTypeLibraryMarkdown(OrvexTypeLibrary()))
      << path << " is stale: regenerate it with orvex-typelib-doc > docs/type-library.md";
#else
  // A build that does not define the source folder cannot read the committed page, so the test
  // skips instead of failing.
  GTEST_SKIP() << "the source folder is not known to this build";
#endif
}

}  // namespace
}  // namespace orvex
