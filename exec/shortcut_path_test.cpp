/*
 * Checks NamesShortcut for extensions at the end, in upper or mixed case, or inside a folder name,
 * and checks that a bare lnk without a dot and an empty name are not shortcuts.
 */
#include "exec/shortcut_path.h"

#include <gtest/gtest.h>

namespace orvex {

TEST(ShortcutPathTest, LnkOrDesktopAnywhereInAnyCase) {
  const struct {
    const char* name;
    bool shortcut;
  } cases[] = {
      {"/home/a/Backup.lnk", true},
      {"/home/a/BACKUP.LNK", true},
      {"/srv/tools.lnk/run", true},  // anywhere in the path
      {"/usr/share/applications/backup.Desktop", true},
      {"/usr/bin/backup", false},
      {"/usr/bin/lnk", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NamesShortcut(c.name), c.shortcut) << c.name;
}

}  // namespace orvex
