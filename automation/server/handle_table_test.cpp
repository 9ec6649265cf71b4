/*
 * Tests HandleTable through its public calls. Add gives each object one handle number and counts
 * every hand-out as a reference. Release drops one reference and returns the object only on the
 * last one, and Clear empties the table and returns what it held. Two bounds are exercised: the
 * total number of handles, and the number of objects whose awaiting_publication() is true. Either
 * bound makes Add fail with E_OUTOFMEMORY and leaves an error text that names the bound.
 */
#include "automation/server/handle_table.h"

#include <gtest/gtest.h>

#include "automation/error_info.h"
#include "automation/server/server_testing.h"

namespace orvex {
namespace {

using testing::TestObject;

TEST(HandleTableTest, OneHandlePerObjectCountedPerHandOut) {
  // Both bounds are 10, well above what this test adds, so only numbering and reference counting
  // are checked.
  HandleTable table(10, 10);
  auto a = std::make_shared<TestObject>();
  auto b = std::make_shared<TestObject>();
  EXPECT_EQ(*table.Add(a), 1u);
  EXPECT_EQ(*table.Add(b), 2u);
  EXPECT_EQ(*table.Add(a), 1u);  // handed out again: same handle, a second reference
  EXPECT_EQ(table.Find(1), a);

  // a was handed out twice, so the first Release finds the handle but keeps it and returns no
  // object.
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
  // The table now holds b under handle 2 and a under its new handle 3.
  EXPECT_EQ(table.size(), 2u);
}

TEST(HandleTableTest, FullTableAndClear) {
  HandleTable table(2, 2);
  auto a = std::make_shared<TestObject>();
  ASSERT_TRUE(table.Add(a).ok());
  ASSERT_TRUE(table.Add(std::make_shared<TestObject>()).ok());
  // The bound of 2 distinct objects is reached, so a third object is refused.
  EXPECT_EQ(table.Add(std::make_shared<TestObject>()).hr(), E_OUTOFMEMORY);
  EXPECT_TRUE(table.Add(a).ok()) << "another reference needs no new handle";

  std::vector<std::shared_ptr<AutomationObject>> held = table.Clear();
  EXPECT_EQ(held.size(), 2u);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.Find(1), nullptr);
  // After Clear the numbering goes on from 3, not from 1.
  EXPECT_EQ(*table.Add(a), 3u);
}

// An object that says whether it awaits publication as the test tells it.
class DraftObject : public TestObject {
 public:
  bool awaiting_publication() const override { return draft; }
  bool draft = true;
};

TEST(HandleTableTest, UnpublishedObjectsAreBoundedUntilPublishedOrReleased) {
  // The handle bound of 100 is out of reach here, so only the bound of 2 unpublished objects
  // applies.
  HandleTable table(100, 2);
  auto first = std::make_shared<DraftObject>();
  auto second = std::make_shared<DraftObject>();
  ASSERT_EQ(*table.Add(first), 1u);
  ASSERT_EQ(*table.Add(second), 2u);
  ASSERT_TRUE(table.Add(std::make_shared<TestObject>()).ok()) << "other objects are not bounded";
  EXPECT_TRUE(table.Add(first).ok()) << "another reference takes no new place";

  ClearErrorInfo();
  EXPECT_EQ(table.Add(std::make_shared<DraftObject>()).hr(), E_OUTOFMEMORY);
  const std::optional<ErrorInfo> error = TakeErrorInfo();
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->description.find("2 unpublished objects"), std::string::npos)
      << error->description;

  // Publishing one frees its place; so does releasing one (all its references).
  first->draft = false;
  // first now reports itself published, so only second counts, with no call on the table needed.
  EXPECT_EQ(table.unpublished(), 1u);
  ASSERT_TRUE(table.Add(std::make_shared<DraftObject>()).ok());
  EXPECT_FALSE(table.Add(std::make_shared<DraftObject>()).ok());
  // Handle 2 is second, which holds one reference, so this single Release removes it and frees its
  // place.
  table.Release(2);
  ASSERT_TRUE(table.Add(std::make_shared<DraftObject>()).ok());
  EXPECT_EQ(table.unpublished(), 2u);
}

TEST(HandleTableTest, AFullTableSaysSo) {
  HandleTable table(1, 1);
  ASSERT_TRUE(table.Add(std::make_shared<TestObject>()).ok());
  ClearErrorInfo();
  EXPECT_EQ(table.Add(std::make_shared<TestObject>()).hr(), E_OUTOFMEMORY);
  const std::optional<ErrorInfo> error = TakeErrorInfo();
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->description.find("1 object handles"), std::string::npos) << error->description;
}

}  // namespace
}  // namespace orvex
