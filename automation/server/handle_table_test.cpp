#include "automation/server/handle_table.h"

#include <gtest/gtest.h>

#include "automation/server/server_testing.h"

namespace orvex {
namespace {

using testing::TestObject;

TEST(HandleTableTest, OneHandlePerObjectCountedPerHandOut) {
  HandleTable table(10);
  auto a = std::make_shared<TestObject>();
  auto b = std::make_shared<TestObject>();
  EXPECT_EQ(*table.Add(a), 1u);
  EXPECT_EQ(*table.Add(b), 2u);
  EXPECT_EQ(*table.Add(a), 1u);  // handed out again: same handle, a second reference
  EXPECT_EQ(table.Find(1), a);

  HandleTable::Released first = table.Release(1);
  EXPECT_TRUE(first.found);
  EXPECT_EQ(first.dropped, nullptr);
  EXPECT_EQ(table.Find(1), a);
  HandleTable::Released last = table.Release(1);
  EXPECT_TRUE(last.found);
  EXPECT_EQ(last.dropped, a);  // handed back so the caller lets go of it outside its lock
  EXPECT_EQ(table.Find(1), nullptr);
  EXPECT_FALSE(table.Release(1).found);
  EXPECT_FALSE(table.Release(0).found);

  // Numbers are never reused: the object gets a new one when handed out again.
  EXPECT_EQ(*table.Add(a), 3u);
  EXPECT_EQ(table.size(), 2u);
}

TEST(HandleTableTest, FullTableAndClear) {
  HandleTable table(2);
  auto a = std::make_shared<TestObject>();
  ASSERT_TRUE(table.Add(a).ok());
  ASSERT_TRUE(table.Add(std::make_shared<TestObject>()).ok());
  EXPECT_EQ(table.Add(std::make_shared<TestObject>()).hr(), E_OUTOFMEMORY);
  EXPECT_TRUE(table.Add(a).ok()) << "another reference needs no new handle";

  std::vector<std::shared_ptr<AutomationObject>> held = table.Clear();
  EXPECT_EQ(held.size(), 2u);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.Find(1), nullptr);
  EXPECT_EQ(*table.Add(a), 3u);
}

}  // namespace
}  // namespace orvex
