// A readable listing of an object store file's contents, for operators and tests
// (orvex-store-dump prints it): every section with its count, every object with its kind, ID,
// name and record version, then each field of its record in file order under the names of the
// store format. Texts are quoted with C escapes; dates show their value, status and local time;
// passwords show only their length. A damaged file ends with the damage's offset and reason.
#pragma once

#include <string>

#include "store/store_file.h"

namespace orvex {

std::string DumpStore(const StoreContents& contents);

}  // namespace orvex
