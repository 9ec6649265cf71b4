// Malformed and hostile desktop database files and command texts: whatever they hold, the
// readers end with a result of their contract and never crash, hang or read past their bounds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <set>

#include "exec/desktop_entry.h"
#include "exec/launch_command.h"
#include "exec/mime_association.h"
#include "exec/shell_words.h"
#include "exec/shortcut.h"
#include "test_support.h"

namespace orvex {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Each text is written into every database file of one run, so the same bytes are read as a
// desktop entry, a globs2 file, both mimeapps.list files, mimeinfo.cache and the document. The
// cases include unclosed groups, dangling quotes and escapes, embedded NUL bytes, very long lines,
// runs of stars and brackets for the glob matcher, and globs2 weights that are negative or too
// large for any integer type.
std::vector<std::string> HostileTexts() {
  std::vector<std::string> texts = {
      "",
      "[",
      "]",
      "[Desktop Entry",
      "[Desktop Entry]",
      "[Desktop Entry]\n=\n==\n=x\nExec\nExec==\n",
      "[Desktop Entry]\nExec=\"\n",
      "[Desktop Entry]\nExec=\\\n",
      "[Desktop Entry]\nExec=%\n",
      "[Desktop Entry]\nExec=%%%%%%%%%%%f%\n",
      "[Desktop Entry]\nExec=\"\\\"\n",
      "[Desktop Entry]\nExec=/bin/true\nPath=\n",
      "[Desktop Entry]\nExec=/bin/true\nPath=\\\n",
      std::string("[Desktop Entry]\nExec=/bin/tr\0ue\nPath=/tm\0p\n", 37),
      "[Desktop Entry]\nExec=" + std::string(100000, '"') + "\n",
      "[Desktop Entry]\nExec=" + std::string(100000, 'a'),
      std::string(200000, '\n'),
      std::string(200000, '['),
      "[Default Applications]\n[MIME Cache]\napplication/x-hostile=;;;;;\n",
      "[MIME Cache]\napplication/x-hostile=../../../../etc/passwd;..;.;/;-;--\n",
      "[Default Applications]\napplication/x-hostile=" + std::string(70000, 'x') + ".desktop\n",
      "::::\n:\n50\n50:\n50::\n50:a:\n:a:*\nx:a:*\n-1:a:*\n99999999999999999999:a:*\n",
      "50:application/x-hostile:[\n50:application/x-hostile:[!\n50:application/x-hostile:[]\n",
      "50:application/x-hostile:*:cs,,,:\n50:application/x-hostile:__NOGLOBS__\n",
      "50:application/x-hostile:" + std::string(5000, '*') + "\n",
      "50:application/x-hostile:" + std::string(5000, '[') + "\n",
  };
  std::mt19937 random(20261213);  // fixed: the same bytes on every run
  // Each of the eight rounds adds 4096 random bytes twice: once behind a valid group header, so
  // the entry parser gets past the header, and once bare.
  for (int i = 0; i < 8; ++i) {
    std::string bytes(4096, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    texts.push_back("[Desktop Entry]\n" + bytes);
    texts.push_back(bytes);
  }
  return texts;
}

TEST(HostileFilesTest, ReadersEndWithAResultOfTheirContract) {
  // The only failure texts a shortcut may end with; any other text, or a target with an empty
  // program, breaks the contract.
  const std::set<std::string> shortcut_texts = {
      "Job Startup Failure.  Unable to load LNK file.",
      "Job Startup Failure.  Unable to resolve LNK target.",
      "Job Startup Failure.  Unable to get link path from LNK file.",
      "Job Startup Failure.  Unable to get Arguments from LNK file.",
      "Job Startup Failure.  Unable to get WorkingDir from LNK file.",
  };
  int index = 0;
  for (const std::string& text : HostileTexts()) {
    // The index names the failing input, since the texts themselves are often too long or binary
    // to print usefully.
    SCOPED_TRACE("input " + std::to_string(index++));
    // A fresh folder for each input, so one text's files never carry over into the next.
    TempDir dir;
    for (const char* sub : {"share", "share/mime", "share/applications", "config"}) {
      ASSERT_EQ(mkdir(dir.File(sub).c_str(), 0755), 0);
    }
    // doc.hostile is the file whose name is matched against globs2 and that the launch then opens
    // as a document.
    for (const char* file : {"job.desktop", "share/mime/globs2", "share/applications/mimeapps.list",
                             "share/applications/mimeinfo.cache", "config/mimeapps.list",
                             "share/applications/x.desktop", "doc.hostile"}) {
      ASSERT_TRUE(WriteFile(dir.File(file), text));
    }

    auto shortcut = ResolveShortcut(dir.File("job.desktop"), "/usr/bin:/bin");
    if (auto* failure = std::get_if<LaunchCommandFailure>(&shortcut)) {
      EXPECT_EQ(shortcut_texts.count(failure->text), 1u) << failure->text;
    } else {
      EXPECT_FALSE(std::get<ShortcutTarget>(shortcut).program.empty());
    }

    const std::vector<std::string> data_dirs = {dir.File("share")};
    const std::optional<std::string> type = MimeTypeOfFileName("doc.hostile", data_dirs);
    if (type) {
      EXPECT_FALSE(type->empty());
    }
    const std::optional<std::string> entry =
        DefaultApplicationEntry("application/x-hostile", data_dirs, {dir.File("config")});
    if (entry) {
      // rfind at position 0 is a prefix check: any entry returned must lie under
      // share/applications, even when the database names paths such as "../../../../etc/passwd".
      EXPECT_EQ(entry->rfind(dir.File("share/applications/"), 0), 0u) << *entry;
    }

    LaunchContext context;
    // Every variable expands to "%", so expansion can create new percent signs that later steps
    // still have to handle.
    context.environment = [](std::string_view) { return std::optional<std::string>("%"); };
    context.path = "/usr/bin:/bin";
    context.data_dirs = data_dirs;
    context.config_dirs = {dir.File("config")};
    // The fields are the hostile document as name, the first 2000 bytes of the text as parameters,
    // and no working directory.
    auto built = BuildLaunchCommand({dir.File("doc.hostile"), text.substr(0, 2000), ""}, context);
    if (auto* command = std::get_if<LaunchCommand>(&built)) {
      EXPECT_FALSE(command->argv.empty());
      EXPECT_EQ(command->program, command->argv.front());
    }

    (void)SplitShellWords(text);
    (void)SplitExecValue(text);
    (void)JobEnvironment(text, context.environment);
  }
}

}  // namespace
}  // namespace orvex
