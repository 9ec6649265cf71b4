/*
 * Tests class registration against a Registry kept in a file of a temporary folder, with a
 * two-class library in which only Thing is served by the service. One test checks each value
 * RegisterClasses writes and that the client-only class gets no entries. The other checks that
 * registration wipes stale subkeys of the CLSID key, that unregistration removes every key, and
 * that a second unregistration with nothing left still succeeds.
 */
#include "service/class_registration.h"

#include <gtest/gtest.h>

#include "service/registration.h"
#include "test_support.h"

namespace orvex {
namespace {

using testing::TempDir;

// Thing is the served class and ClientOnly the one left out; the two differ only in names, IDs and
// the final true or false field.
TypeLibrary SmallLibrary() {
  return TypeLibrary(
      "{11111111-2222-3333-4444-555555555555}",
      {InterfaceInfo{"IThing", "{AAAAAAAA-0000-0000-0000-000000000001}", false, {}}},
      {ClassInfo{"Thing", "OrvexSvc.Thing", "OrvexSvc.Thing.1", "Orvex Thing", "OrvexSvc Thing",
                 "{CCCCCCCC-0000-0000-0000-000000000001}", "IThing", "", true},
       ClassInfo{"ClientOnly", "OrvexSvc.ClientOnly", "OrvexSvc.ClientOnly.1", "Client Only",
                 "Client Only", "{CCCCCCCC-0000-0000-0000-000000000002}", "IThing", "", false}});
}

class ClassRegistrationTest : public ::testing::Test {
 protected:
  // Returns "<missing>" for a failed read and for an absent value alike, so an EXPECT_EQ on a
  // missing entry fails with a readable value.
  std::string Text(const std::string& key, const std::string& name = "") {
    auto v = registry_.GetValue(key, name);
    if (!v.ok() || !v->has_value()) return "<missing>";
    return (*v)->text;
  }
  // A failed lookup counts as absent, so EXPECT_FALSE(Exists(...)) also passes on a read error.
  bool Exists(const std::string& key) {
    auto e = registry_.KeyExists(key);
    return e.ok() && *e;
  }

  TempDir dir_;
  Registry registry_{dir_.File("registry")};
  TypeLibrary library_ = SmallLibrary();
};

TEST_F(ClassRegistrationTest, WritesProgIdsAndClassKeyOfServedClassesOnly) {
  ASSERT_TRUE(RegisterClasses(registry_, library_, "/usr/sbin/OrvexSvc").ok());
  const std::string clsid = "HKCR\\CLSID\\{CCCCCCCC-0000-0000-0000-000000000001}";
  EXPECT_EQ(Text("HKCR\\OrvexSvc.Thing.1"), "OrvexSvc Thing");
  EXPECT_EQ(Text("HKCR\\OrvexSvc.Thing.1\\CLSID"), "{CCCCCCCC-0000-0000-0000-000000000001}");
  EXPECT_EQ(Text("HKCR\\OrvexSvc.Thing\\CLSID"), "{CCCCCCCC-0000-0000-0000-000000000001}");
  EXPECT_EQ(Text("HKCR\\OrvexSvc.Thing\\CurVer"), "OrvexSvc.Thing.1");
  EXPECT_EQ(Text(clsid), "Orvex Thing");
  EXPECT_EQ(Text(clsid, "AppID"), kAppId);
  EXPECT_EQ(Text(clsid + "\\ProgID"), "OrvexSvc.Thing.1");
  EXPECT_EQ(Text(clsid + "\\VersionIndependentProgID"), "OrvexSvc.Thing");
  EXPECT_TRUE(Exists(clsid + "\\Programmable"));
  EXPECT_EQ(Text(clsid + "\\LocalServer32"), "/usr/sbin/OrvexSvc");
  EXPECT_EQ(Text(clsid + "\\Version"), "1.0");
  EXPECT_EQ(Text(clsid + "\\TypeLib"), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_TRUE(Exists("HKCR\\TypeLib\\{11111111-2222-3333-4444-555555555555}\\1.0"));
  EXPECT_FALSE(Exists("HKCR\\OrvexSvc.ClientOnly"));
  EXPECT_FALSE(Exists("HKCR\\CLSID\\{CCCCCCCC-0000-0000-0000-000000000002}"));
}

TEST_F(ClassRegistrationTest, ClassKeyIsCreatedAnewAndRemovedOnUnregistration) {
  const std::string clsid = "HKCR\\CLSID\\{CCCCCCCC-0000-0000-0000-000000000001}";
  // This subkey must vanish, since RegisterClasses deletes the CLSID key before writing it again.
  ASSERT_TRUE(registry_.SetValue(clsid + "\\Stale", "", RegValue::Sz("x")).ok());
  ASSERT_TRUE(RegisterClasses(registry_, library_, "/a/OrvexSvc").ok());
  EXPECT_FALSE(Exists(clsid + "\\Stale"));
  ASSERT_TRUE(UnregisterClasses(registry_, library_).ok());
  EXPECT_FALSE(Exists(clsid));
  EXPECT_FALSE(Exists("HKCR\\OrvexSvc.Thing"));
  EXPECT_FALSE(Exists("HKCR\\OrvexSvc.Thing.1"));
  EXPECT_FALSE(Exists("HKCR\\TypeLib\\{11111111-2222-3333-4444-555555555555}"));
  EXPECT_TRUE(UnregisterClasses(registry_, library_).ok());  // nothing left: still fine
}

}  // namespace
}  // namespace orvex
