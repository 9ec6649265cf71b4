// orvex-reg: reads and changes the registry from a shell.
//
//   orvex-reg query  KEY [NAME | /v NAME | /ve]
//   orvex-reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   orvex-reg delete KEY [/v NAME | /ve] [/f]
//
// Options may also start with '-'; option and type names are case-insensitive. The hive files
// are those of Registry::DefaultRoot(). Success prints nothing except query's answer; a failure
// prints one line to stderr and exits with 1.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace {

using orvex::Registry;
using orvex::RegType;
using orvex::RegValue;

// Two characters, a backslash and a zero, not a NUL byte; the same text splits /d data and joins
// items in query output, so what query prints can be given back to add.
constexpr std::string_view kMultiSeparator = "\\0";

// Goes to stdout for an explicit help request, which exits with 0, and to stderr when no arguments
// are given, which exits with 1.
void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: orvex-reg query  KEY [NAME | /v NAME | /ve]\n"
               "       orvex-reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
               "       orvex-reg delete KEY [/v NAME | /ve] [/f]\n"
               "\n"
               "KEY     HKEY_LOCAL_MACHINE\\... or HKEY_CLASSES_ROOT\\... (HKLM, HKCR)\n"
               "/v      the value NAME; /ve the key's default value\n"
               "/t      REG_SZ (default), REG_EXPAND_SZ, REG_DWORD or REG_MULTI_SZ\n"
               "/d      the data: a REG_DWORD in decimal or 0x hex; REG_MULTI_SZ items\n"
               "        separated by \\0\n"
               "/f      accepted for habit's sake; orvex-reg never asks before a change\n"
               "add without /v or /ve creates the key; delete without them removes the key\n"
               "with all its subkeys and values. Options may start with '-' instead of '/'.\n"
               "\n"
               "Hive files: %s (ORVEX_REGISTRY_DIR overrides)\n",
               Registry::DefaultRoot().c_str());
}

// Always returns 1 so that callers can write "return Fail(...)".
int Fail(const std::string& message) {
  std::fprintf(stderr, "orvex-reg: %s\n", message.c_str());
  return 1;
}

// The whole text after the prefix must match, case-insensitively: "-VE" matches "ve", "/verbose"
// does not match "v", and a lone "/" or "-" matches nothing.
bool IsOption(std::string_view arg, const char* name) {
  return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') &&
         strcasecmp(std::string(arg.substr(1)).c_str(), name) == 0;
}

// An empty optional means the option was not given.
struct Options {
  std::string key;
  std::optional<std::string> name;  // "" for /ve
  std::optional<std::string> type;
  std::optional<std::string> data;
};

// Parses what follows the command; `positional_name` allows "query KEY NAME".
std::optional<std::string> ParseOptions(const std::vector<std::string_view>& args,
                                        bool positional_name, Options& options) {
  // The key is always the first word after the command.
  if (args.empty()) return "a KEY is needed";
  options.key = std::string(args[0]);
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Takes the following argument as the value and moves i past it, so the value is never parsed
    // as an option; "/d /x" gives the data "/x".
    const auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return std::string(args[++i]);
    };
    std::optional<std::string>* slot = nullptr;
    if (IsOption(arg, "ve")) {
      // /ve after /v NAME, a positional name or another /ve is rejected.
      if (options.name) return "give either /v NAME or /ve, once";
      options.name = "";
      continue;
    }
    if (IsOption(arg, "f")) continue;
    if (IsOption(arg, "v")) {
      if (options.name) return "give either /v NAME or /ve, once";
      slot = &options.name;
    } else if (IsOption(arg, "t")) {
      slot = &options.type;
    } else if (IsOption(arg, "d")) {
      slot = &options.data;
    } else if (positional_name && !options.name && !arg.empty() && arg[0] != '/' && arg[0] != '-') {
      options.name = std::string(arg);
      continue;
    } else {
      return "unexpected argument \"" + std::string(arg) + "\"";
    }
    // The name slot skips this check because the /v branch has already rejected a second name.
    if (*slot && slot != &options.name) return std::string(arg) + " is given twice";
    *slot = next();
    // An option that comes last, with nothing after it, has no value.
    if (!*slot) return std::string(arg) + " needs a value";
  }
  return std::nullopt;
}

// Accepts unsigned decimal or 0x hex, with no sign or blanks. "0x1F" gives 31, while "0x" alone
// fails the length test, stays base 10 and is rejected at 'x'. "4294967296" is rejected by the
// overflow check after each digit, which a uint64_t can hold because v never exceeds UINT32_MAX
// before the multiply.
std::optional<uint32_t> ParseDword(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = v * base + digit;
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Empty data gives no items rather than one empty item; "a\0b\0" gives "a", "b" and "".
std::vector<std::string> SplitMulti(std::string_view data) {
  std::vector<std::string> items;
  if (data.empty()) return items;
  while (true) {
    const size_t sep = data.find(kMultiSeparator);
    items.emplace_back(data.substr(0, sep));
    if (sep == std::string_view::npos) return items;
    data.remove_prefix(sep + kMultiSeparator.size());
  }
}

// The fallback covers values outside the enumerators.
const char* TypeName(RegType type) {
  switch (type) {
    case RegType::kSz:
      return "REG_SZ";
    case RegType::kExpandSz:
      return "REG_EXPAND_SZ";
    case RegType::kDword:
      return "REG_DWORD";
    case RegType::kMultiSz:
      return "REG_MULTI_SZ";
  }
  return "REG_UNKNOWN";
}

// A DWORD is shown in hex and in decimal; 255 prints as "0xff (255)".
std::string DataText(const RegValue& value) {
  switch (value.type) {
    case RegType::kSz:
    case RegType::kExpandSz:
      return value.text;
    case RegType::kDword: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "0x%x (%u)", value.dword, value.dword);
      return buf;
    }
    case RegType::kMultiSz: {
      std::string out;
      for (size_t i = 0; i < value.multi.size(); ++i) {
        if (i > 0) out += kMultiSeparator;
        out += value.multi[i];
      }
      return out;
    }
  }
  return "";
}

// The columns are separated by four blanks; the empty name is shown as "(Default)".
void PrintValue(const std::string& name, const RegValue& value) {
  std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : name.c_str(),
              TypeName(value.type), DataText(value).c_str());
}

// The key's existence is checked first so that a missing key gets its own message. With a name,
// one value is printed under the key; without one, all values are printed and then the full subkey
// paths.
int Query(Registry& registry, const Options& options) {
  if (options.type || options.data) return Fail("query takes no /t or /d");
  auto exists = registry.KeyExists(options.key);
  if (!exists.ok()) return Fail(exists.status().message());
  if (!*exists) return Fail("the key \"" + options.key + "\" does not exist");
  if (options.name) {
    auto value = registry.GetValue(options.key, *options.name);
    if (!value.ok()) return Fail(value.status().message());
    // An ok result holding no value means the value is not set, which differs from a read error.
    if (!value->has_value()) {
      return Fail((options.name->empty() ? std::string("the default value")
                                         : "the value \"" + *options.name + "\"") +
                  " of \"" + options.key + "\" is not set");
    }
    std::printf("%s\n", options.key.c_str());
    PrintValue(*options.name, **value);
    return 0;
  }
  auto names = registry.ValueNames(options.key);
  if (!names.ok()) return Fail(names.status().message());
  std::printf("%s\n", options.key.c_str());
  for (const auto& name : *names) {
    auto value = registry.GetValue(options.key, name);
    if (!value.ok()) return Fail(value.status().message());
    if (value->has_value()) PrintValue(name, **value);  // absent: deleted meanwhile
  }
  auto subkeys = registry.SubkeyNames(options.key);
  if (!subkeys.ok()) return Fail(subkeys.status().message());
  // The blank line appears only when a subkey list follows.
  if (!subkeys->empty()) std::printf("\n");
  for (const auto& subkey : *subkeys) std::printf("%s\\%s\n", options.key.c_str(), subkey.c_str());
  return 0;
}

// Without a name only the key is created. Otherwise the type defaults to REG_SZ and the data to
// "", so "/ve" alone stores an empty default string.
int Add(Registry& registry, const Options& options) {
  if (!options.name) {
    if (options.type || options.data) return Fail("/t and /d need /v NAME or /ve");
    const orvex::Status s = registry.CreateKey(options.key);
    return s.ok() ? 0 : Fail(s.message());
  }
  const std::string type = options.type.value_or("REG_SZ");
  const std::string data = options.data.value_or("");
  RegValue value;
  if (strcasecmp(type.c_str(), "REG_SZ") == 0) {
    value = RegValue::Sz(data);
  } else if (strcasecmp(type.c_str(), "REG_EXPAND_SZ") == 0) {
    value = RegValue::ExpandSz(data);
  } else if (strcasecmp(type.c_str(), "REG_MULTI_SZ") == 0) {
    // REG_MULTI_SZ without /d stores an empty list.
    value = RegValue::MultiSz(SplitMulti(data));
  } else if (strcasecmp(type.c_str(), "REG_DWORD") == 0) {
    // Unlike the string types, REG_DWORD has no default data.
    if (!options.data) return Fail("REG_DWORD needs /d DATA");
    const auto dword = ParseDword(data);
    if (!dword) {
      return Fail("REG_DWORD data must be a number from 0 to 4294967295, decimal or 0x hex: \"" +
                  data + "\"");
    }
    value = RegValue::Dword(*dword);
  } else {
    return Fail("unknown type \"" + type +
                "\" (use REG_SZ, REG_EXPAND_SZ, REG_DWORD or REG_MULTI_SZ)");
  }
  const orvex::Status s = registry.SetValue(options.key, *options.name, value);
  return s.ok() ? 0 : Fail(s.message());
}

// /ve gives the name "", so it deletes the key's default value and not the key.
int Delete(Registry& registry, const Options& options) {
  if (options.type || options.data) return Fail("delete takes no /t or /d");
  const orvex::Status s = options.name ? registry.DeleteValue(options.key, *options.name)
                                       : registry.DeleteKey(options.key);
  return s.ok() ? 0 : Fail(s.message());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) {
    PrintUsage(stderr);
    return 1;
  }
  const std::string_view command = args[0];
  // Help is recognized only in the command position.
  if (command == "-h" || command == "--help" || command == "/?") {
    PrintUsage(stdout);
    return 0;
  }
  // Commands are matched case-insensitively, like options and type names.
  const bool query = strcasecmp(std::string(command).c_str(), "query") == 0;
  const bool add = strcasecmp(std::string(command).c_str(), "add") == 0;
  const bool del = strcasecmp(std::string(command).c_str(), "delete") == 0;
  if (!query && !add && !del) {
    return Fail("unknown command \"" + std::string(command) +
                "\" (use query, add or delete; --help shows the usage)");
  }
  Options options;
  // Only query allows a positional value name.
  if (auto error = ParseOptions({args.begin() + 1, args.end()}, query, options)) {
    return Fail(*error + " (--help shows the usage)");
  }
  // The registry is opened only after the command line has been parsed without errors.
  Registry registry(Registry::DefaultRoot());
  if (query) return Query(registry, options);
  if (add) return Add(registry, options);
  return Delete(registry, options);
}
