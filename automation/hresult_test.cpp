#include "hresult.h"

#include <gtest/gtest.h>

#include <string>

namespace orvex {
namespace {

static_assert(Succeeded(S_OK) && Succeeded(S_FALSE) && !Failed(S_FALSE));
static_assert(Failed(E_FAIL) && Failed(RPC_E_DISCONNECTED) && !Succeeded(E_INVALIDARG));

TEST(HResultNameTest, NamesEveryKnownCodeAndWritesOthersInHex) {
  // Every constant gets its own name back, which also proves no two share a number.
  const struct {
    HRESULT hr;
    const char* name;
  } kCases[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_POINTER, "E_POINTER"},
      {E_ABORT, "E_ABORT"},
      {E_FAIL, "E_FAIL"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_ACCESSDENIED, "E_ACCESSDENIED"},
      {E_HANDLE, "E_HANDLE"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND"},
      {DISP_E_PARAMNOTFOUND, "DISP_E_PARAMNOTFOUND"},
      {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
      {DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME"},
      {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE"},
      {DISP_E_EXCEPTION, "DISP_E_EXCEPTION"},
      {DISP_E_OVERFLOW, "DISP_E_OVERFLOW"},
      {DISP_E_BADINDEX, "DISP_E_BADINDEX"},
      {DISP_E_ARRAYISLOCKED, "DISP_E_ARRAYISLOCKED"},
      {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT"},
      {RPC_E_DISCONNECTED, "RPC_E_DISCONNECTED"},
      {RPC_S_SERVER_UNAVAILABLE, "RPC_S_SERVER_UNAVAILABLE"},
      {CONNECT_E_NOCONNECTION, "CONNECT_E_NOCONNECTION"},
      {CONNECT_E_ADVISELIMIT, "CONNECT_E_ADVISELIMIT"},
      {CONNECT_E_CANNOTCONNECT, "CONNECT_E_CANNOTCONNECT"},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
      {CO_E_CLASSSTRING, "CO_E_CLASSSTRING"},
      {static_cast<HRESULT>(0x80001234), "0x80001234"},
      {static_cast<HRESULT>(0x8007000D), "0x8007000D"},
      {7, "0x00000007"},
  };
  for (const auto& c : kCases) EXPECT_EQ(HResultName(c.hr), c.name);
}

TEST(HrOrTest, HoldsValueOrFailure) {
  HrOr<int32_t> value = 42;
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.hr(), S_OK);
  EXPECT_EQ(*value, 42);

  // An int32_t value equal to a failure code is still a value: the two are never confused.
  HrOr<int32_t> looks_like_code = E_FAIL;
  EXPECT_TRUE(looks_like_code.ok());

  HrOr<int32_t> failure = HrError{DISP_E_OVERFLOW};
  EXPECT_FALSE(failure.ok());
  EXPECT_EQ(failure.hr(), DISP_E_OVERFLOW);

  // A success code given as an error cannot make a result that is neither.
  HrOr<int32_t> misuse = HrError{S_FALSE};
  EXPECT_FALSE(misuse.ok());
  EXPECT_EQ(misuse.hr(), E_UNEXPECTED);
}

}  // namespace
}  // namespace orvex
