// Automation values as people type and read them (orvexctl's arguments and output).
//
// Argument syntax (ParseValue):
//   i2:5  i4:-7  i4:0x80070057     VT_I2 / VT_I4; decimal or 0x hex (hex gives the bit pattern)
//   5  0x10                        a bare integer is VT_I4
//   r8:1.5  r8:-2e3                VT_R8
//   date:2026-12-12T10:00:00       VT_DATE from local date and/or time ("2026-12-12",
//   date:10:30  date:45000.5       "10:30[:15[.250]]", both joined by "T" or a blank), or the
//                                  OLE date number itself
//   bool:true  bool:false          VT_BOOL (VARIANT_TRUE / VARIANT_FALSE), any case
//   str:text  str:                 VT_BSTR (str: alone is the empty string)
//   nullstr                        a null VT_BSTR, which some members tell apart from ""
//   null  empty                    VT_NULL, VT_EMPTY
//   $name                          the value held by a name (a script variable, often an object)
//   [i4:1,i4:2]  [a,b]  @1:[x,y]   a one-dimensional array; "@N:" sets the lower bound (else
//                                  0). Elements are values of this syntax, blanks around them
//                                  ignored; "\," "\]" "\[" and "\\" write those characters in
//                                  an element. When all elements have one type the array has
//                                  that element type, otherwise (and when empty) VT_VARIANT.
//   anything else                  VT_BSTR of the text as it is
// Values with an unspecified type (bare text) are converted by the server to the member's
// declared parameter type.
//
// Output (FormatValue): the value and its type, "1.04 (VT_R8)", "\"Backup\" (VT_BSTR)",
// "nullstr (VT_BSTR)", "2026-12-12T10:00:00 (VT_DATE)", "[1, 2] (VT_ARRAY|VT_I4)",
// "object IOrvexJob (VT_DISPATCH)", "nothing (VT_DISPATCH)" for a null object.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "automation/variant.h"
#include "platform/status.h"

namespace orvex::client {

// The value of `$name` (name without the "$"), or nullopt when there is no such name.
using ValueLookup = std::function<std::optional<Variant>(std::string_view name)>;

// Parses one argument; the error names the text and what was expected.
Result<Variant> ParseValue(std::string_view text, const ValueLookup& lookup = {});

// The value followed by its type in parentheses.
std::string FormatValue(const Variant& value);
// The value alone: 1.04, "Backup" (quoted, with C escapes), nullstr, true, [1, 2].
std::string FormatBareValue(const Variant& value);

}  // namespace orvex::client
