// orvex-store-dump: prints what an object store file holds, for operators and tests.
//
//   orvex-store-dump FILE
//
// Every section with its count, every object with its kind, ID, name and record version, and
// each field of its record (passwords only as "set" or "empty"). The file is only read, never
// changed; it may be the live store of a running service, a copy, or a damaged file that the
// service kept aside. Exit status: 0 when the whole file was read, 2 when it is damaged (the
// listing then ends with the damage's byte offset and reason), 1 when it cannot be read.
#include <cstdio>
#include <string_view>

#include "store/store_dump.h"
#include "store/store_file.h"
#include "store/store_format.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]).starts_with("-")) {
    std::fprintf(stderr, "usage: orvex-store-dump FILE\n");
    return 1;
  }
  const uint64_t limit = orvex::store_format::kMaxLoadSize;
  bool larger = false;
  auto bytes = orvex::ReadStoreFile(argv[1], limit, &larger);
  if (!bytes.ok()) {
    std::fprintf(stderr, "orvex-store-dump: %s\n", bytes.status().message().c_str());
    return 1;
  }
  orvex::StoreContents contents = orvex::DecodeStore(*bytes);
  if (larger) contents.damage = orvex::OversizeDamage(limit);
  std::fputs(orvex::DumpStore(contents).c_str(), stdout);
  return contents.damage ? 2 : 0;
}
