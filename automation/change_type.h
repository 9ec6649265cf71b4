// ChangeType: converts a Variant to another VARTYPE by the automation coercion rules.
//
//   same type        an unchanged copy (a null BSTR stays null; arrays deep-copied)
//   EMPTY            to 0 of any number type, DATE 0.0, "" (not null), VARIANT_FALSE, NULL
//   NULL             to nothing but NULL: DISP_E_TYPEMISMATCH
//   numbers          I2, I4, I8, UI1, UI4, R4, R8, DATE and BOOL (as its raw value, -1 for
//                    VARIANT_TRUE) convert among each other; fractions round half to even
//                    (2.5 -> 2, 3.5 -> 4); a value outside the target's range, a NaN or
//                    infinity to an integer, and a DATE outside the OLE date range give
//                    DISP_E_OVERFLOW. To BOOL: nonzero -> VARIANT_TRUE, zero -> VARIANT_FALSE.
//   BSTR -> number   decimal text, optionally signed, with fraction and exponent, blanks
//                    around it allowed ("42", " -1.5e3 "); anything else, also a null or empty
//                    BSTR, is DISP_E_TYPEMISMATCH; a parsed value out of range DISP_E_OVERFLOW.
//   BSTR -> BOOL     "True"/"False" in any case, else a number as above.
//   BSTR <-> DATE    "YYYY-MM-DD", "HH:MM[:SS[.mmm]]" (a time of day on 1899-12-30) or both
//                    separated by a blank or "T"; dates are written in the same forms: the
//                    time alone when the date is 1899-12-30, the date alone at midnight;
//                    a plain number is no date text.
//   number -> BSTR   integers in decimal, R4/R8 as the shortest text that reads back to the
//                    same value ("0.1", "1e+20"), BOOL as "True"/"False".
//   ERROR, DISPATCH  only to their own type.
//   arrays           only to the identical array type.
// A target VARTYPE that IsValidVarType rejects gives DISP_E_BADVARTYPE; every other
// impossible conversion DISP_E_TYPEMISMATCH. Text is read and written in the C locale.
#pragma once

#include "hresult.h"
#include "variant.h"

namespace orvex {

HrOr<Variant> ChangeType(const Variant& value, VARTYPE to);

}  // namespace orvex
