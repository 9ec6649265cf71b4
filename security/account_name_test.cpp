/*
 * Table-checks the two account-name forms: NormalizeAccountName upper-cases the text before the
 * first backslash and lower-cases the rest, adding a leading backslash (empty domain) when there
 * is none. TrusteeKey does the same, except that a bare "everyone" in any case becomes "Everyone".
 * The second test covers the exact, case-blind Everyone match and the backslash test.
 */
#include "security/account_name.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

TEST(AccountNameTest, NormalisesDomainUpperAndUserLower) {
  struct Case {
    const char* given;
    const char* normalised;
    const char* key;
  };
  const Case cases[] = {
      {"corp\\Alice", "CORP\\alice", "CORP\\alice"},
      {"CORP\\alice", "CORP\\alice", "CORP\\alice"},
      {"Corp\\ALICE\\Extra", "CORP\\alice\\extra", "CORP\\alice\\extra"},  // first backslash
      {"Bob", "\\bob", "\\bob"},  // no backslash: empty domain
      {"\\Bob", "\\bob", "\\bob"},
      {"corp\\", "CORP\\", "CORP\\"},
      {"", "\\", "\\"},
      {"everyone", "\\everyone", "Everyone"},  // only the key form knows "Everyone"
      {"EVERYONE", "\\everyone", "Everyone"},
      {"Everyone", "\\everyone", "Everyone"},
      {"corp\\Everyone", "CORP\\everyone", "CORP\\everyone"},
      {"Everyone2", "\\everyone2", "\\everyone2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(NormalizeAccountName(c.given), c.normalised);
    EXPECT_EQ(TrusteeKey(c.given), c.key);
  }
}

TEST(AccountNameTest, TellsEveryoneAndDomainNames) {
  EXPECT_TRUE(IsEveryoneAccount("eVeRyOnE"));
  // A trailing space or a leading backslash makes the name something other than Everyone, so only
  // the whole name compared without case counts.
  EXPECT_FALSE(IsEveryoneAccount("Everyone "));
  EXPECT_FALSE(IsEveryoneAccount("\\Everyone"));
  EXPECT_TRUE(HasDomainSeparator("\\x"));
  EXPECT_FALSE(HasDomainSeparator("x"));
  EXPECT_FALSE(HasDomainSeparator(""));
}

}  // namespace
}  // namespace orvex
