/*
 * Checks list splitting and address extraction against tables of inputs and expected results.
 */
#include "alert/smtp_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex {
namespace {

// A list of only blanks still yields one empty item, while an empty list yields none.
TEST(SmtpAddressTest, ListsAreSplitAtCommasAndTrimmed) {
  const struct {
    std::string list;
    std::vector<std::string_view> items;
  } cases[] = {
      {"", {}},
      {"ann@example.org", {"ann@example.org"}},
      {" ann@example.org ,\tbob@example.org\t", {"ann@example.org", "bob@example.org"}},
      {"a@x.org,,b@x.org", {"a@x.org", "", "b@x.org"}},
      {"a@x.org,", {"a@x.org", ""}},
      {"  ", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitSmtpList(c.list), c.items) << c.list;
}

TEST(SmtpAddressTest, TheAddressOfAnItem) {
  // 488 letters plus the 12 characters of "@example.org" make exactly kSmtpMaxRecipientItem (500),
  // the longest item accepted. One more leading "a" makes it one character too long.
  const std::string longest = std::string(kSmtpMaxRecipientItem - 12, 'a') + "@example.org";
  // The item with CR LF and a second RCPT command is refused as a whole rather than cut at the
  // line break.
  const struct {
    std::string item;
    std::optional<std::string_view> address;
  } cases[] = {
      {"ann@example.org", "ann@example.org"},
      {"Ann <ann@example.org>", "ann@example.org"},
      {"<ann@example.org>", "ann@example.org"},
      {"Ann <ann@example.org", "ann@example.org"},  // no ">": to the end
      {"\"Doe <x>\" <ann@example.org>", "ann@example.org"},
      {"\"Doe; Ann\" <ann@example.org> (ops)", "ann@example.org"},
      {"ann@example.org (Ann)", "ann@example.org"},
      {"a@b", "a@b"},
      {longest, longest},
      {"ab", std::nullopt},
      {"Ann <ab>", std::nullopt},
      {"", std::nullopt},
      {"a" + longest, std::nullopt},  // one character too long
      {"ann@example.org\r\nRCPT to:<eve@example.org>", std::nullopt},
      {"ann@example.org\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SmtpRecipientAddress(c.item), c.address) << c.item;
}

}  // namespace
}  // namespace orvex
