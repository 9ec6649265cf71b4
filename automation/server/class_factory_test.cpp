/*
 * Tests class-name syntax, registry resolution and object creation against a registry in a
 * temporary directory. The fixture writes a ProgID, a versioned ProgID and the class key for the
 * test class. It also writes broken registrations: an orphan whose class key is missing, a garbled
 * CLSID value, and a registered class with no factory in the table. Only the test class gets a
 * factory, so creation tests can tell resolution failures from missing factories.
 */
#include "automation/server/class_factory.h"

#include <gtest/gtest.h>

#include "automation/server/server_testing.h"
#include "platform/text.h"
#include "test_support.h"

namespace orvex {
namespace {

using testing::TestObject;

TEST(ClassNameSyntaxTest, ClsidAndProgIdForms) {
  EXPECT_TRUE(IsClsidText("{0F0F0F0F-0000-0000-0000-000000000004}"));
  EXPECT_TRUE(IsClsidText("{abcdef01-2345-6789-abcd-ef0123456789}"));
  EXPECT_FALSE(IsClsidText("0F0F0F0F-0000-0000-0000-000000000004"));
  EXPECT_FALSE(IsClsidText("{0F0F0F0F-0000-0000-0000-00000000000G}"));
  // One hex digit too many gives 39 characters against the pattern's 38.
  EXPECT_FALSE(IsClsidText("{0F0F0F0F-0000-0000-0000-0000000000040}"));
  // The length is right, but a hex digit stands where the first hyphen must be.
  EXPECT_FALSE(IsClsidText("{0F0F0F0F00000-0000-0000-000000000004}"));

  EXPECT_TRUE(IsProgIdText("OrvexSvc.OrvexJob"));
  EXPECT_TRUE(IsProgIdText("OrvexSvc.OrvexSvcMgrInternal.1"));
  EXPECT_FALSE(IsProgIdText(""));
  EXPECT_FALSE(IsProgIdText("1Orvex.Job"));
  EXPECT_FALSE(IsProgIdText(".Orvex"));
  EXPECT_FALSE(IsProgIdText("Orvex Job"));
  // Underscore is rejected because only letters, digits and periods pass.
  EXPECT_FALSE(IsProgIdText("Orvex_Job"));
  EXPECT_FALSE(IsProgIdText("Orvex\\Job"));
  // 40 characters exceed kMaxProgIdLength of 39, while the next line shows 39 is accepted.
  EXPECT_FALSE(IsProgIdText(std::string(40, 'a')));
  EXPECT_TRUE(IsProgIdText(std::string(39, 'a')));
}

class RegistryResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string clsid(testing::TestClass().clsid);
    ASSERT_TRUE(registry_.SetValue("HKCR\\OrvexTest.Test\\CLSID", "", RegValue::Sz(clsid)).ok());
    ASSERT_TRUE(
        registry_.SetValue("HKCR\\OrvexTest.Test\\CurVer", "", RegValue::Sz("OrvexTest.Test.1"))
            .ok());
    ASSERT_TRUE(registry_.SetValue("HKCR\\OrvexTest.Test.1\\CLSID", "", RegValue::Sz(clsid)).ok());
    // Resolution also needs the class key under CLSID, not just the ProgID's CLSID value.
    ASSERT_TRUE(registry_.CreateKey("HKCR\\CLSID\\" + clsid + "\\Programmable").ok());
    // A ProgID whose class key is missing, and one whose CLSID value is no CLSID.
    ASSERT_TRUE(registry_
                    .SetValue("HKCR\\OrvexTest.Orphan\\CLSID", "",
                              RegValue::Sz("{0F0F0F0F-0000-0000-0000-0000000000FF}"))
                    .ok());
    ASSERT_TRUE(
        registry_.SetValue("HKCR\\OrvexTest.Garbled\\CLSID", "", RegValue::Sz("garbled")).ok());
    // Registered, but no server of this process makes it.
    ASSERT_TRUE(registry_
                    .SetValue("HKCR\\OrvexTest.Plain\\CLSID", "",
                              RegValue::Sz(std::string(testing::PlainClass().clsid)))
                    .ok());
    ASSERT_TRUE(
        registry_.CreateKey("HKCR\\CLSID\\" + std::string(testing::PlainClass().clsid)).ok());

    // Only TestClass gets a factory, so PlainClass resolves yet cannot be created.
    factories_.Register(testing::TestClass(), [] {
      return HrOr<std::shared_ptr<AutomationObject>>(std::make_shared<TestObject>());
    });
  }

  orvex::testing::TempDir dir_;
  // Declared after dir_ because members initialize in declaration order, so the directory exists
  // before the registry is built on it.
  Registry registry_{dir_.path()};
  RegistryClassResolver resolver_{registry_};
  ClassFactoryTable factories_;
};

TEST_F(RegistryResolverTest, NamesResolveThroughTheRegistration) {
  const std::string clsid(testing::TestClass().clsid);
  struct Case {
    std::string name;
    HRESULT hr;
  };
  // "CLSID\..\OrvexTest.Test" fails the syntax checks before it can reach a registry path. The
  // unknown braced CLSID passes syntax and fails only at the class-key check.
  const Case cases[] = {
      {"OrvexTest.Test", S_OK},
      {"orvextest.test.1", S_OK},  // registry names ignore case
      {clsid, S_OK},
      {"{0f0f0f0f-0000-0000-0000-000000000004}", S_OK},
      {"OrvexTest.Missing", REGDB_E_CLASSNOTREG},
      {"OrvexTest.Orphan", REGDB_E_CLASSNOTREG},
      {"OrvexTest.Garbled", REGDB_E_CLASSNOTREG},
      {"{0F0F0F0F-0000-0000-0000-0000000000EE}", REGDB_E_CLASSNOTREG},
      {"", CO_E_CLASSSTRING},
      {"Orvex Test", CO_E_CLASSSTRING},
      {"{0F0F0F0F}", CO_E_CLASSSTRING},
      {"CLSID\\..\\OrvexTest.Test", CO_E_CLASSSTRING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HrOr<std::string> resolved = resolver_.Resolve(c.name);
    EXPECT_EQ(resolved.hr(), c.hr) << HResultName(resolved.hr());
    if (resolved.ok()) {
      // Compared ignoring case because a lower-case CLSID input comes back in its own case.
      EXPECT_TRUE(EqualsIgnoreCase(*resolved, clsid));
    }
  }
}

TEST_F(RegistryResolverTest, CreationUsesTheFactoryOfTheRegisteredClsid) {
  for (const char* name :
       {"OrvexTest.Test", "OrvexTest.Test.1", "{0F0F0F0F-0000-0000-0000-000000000004}"}) {
    SCOPED_TRACE(name);
    HrOr<std::shared_ptr<AutomationObject>> created =
        CreateInstanceByName(factories_, resolver_, name);
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(&(*created)->class_info(), &testing::TestClass());
  }
  EXPECT_EQ(CreateInstanceByName(factories_, resolver_, "OrvexTest.Plain").hr(),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CreateInstanceByName(factories_, resolver_, "bad name").hr(), CO_E_CLASSSTRING);

  // Re-registering the same CLSID replaces the factory, so this factory's failure HRESULT passes
  // through CreateInstanceByName unchanged.
  factories_.Register(testing::TestClass(), [] {
    return HrOr<std::shared_ptr<AutomationObject>>(HrError{E_OUTOFMEMORY});
  });
  EXPECT_EQ(CreateInstanceByName(factories_, resolver_, "OrvexTest.Test").hr(), E_OUTOFMEMORY);
}

TEST_F(RegistryResolverTest, AnUnreadableRegistryFails) {
  // Overwriting the classes-root file with text that is no hive makes the read fail, so Resolve
  // returns E_FAIL rather than REGDB_E_CLASSNOTREG.
  ASSERT_TRUE(orvex::testing::WriteFile(dir_.File("HKEY_CLASSES_ROOT.reg"), "this is no hive\n"));
  EXPECT_EQ(resolver_.Resolve("OrvexTest.Test").hr(), E_FAIL);
}

}  // namespace
}  // namespace orvex
