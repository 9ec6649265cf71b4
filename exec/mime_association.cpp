/*
 * Finds a file's MIME type from the globs2 pattern files of the data folders, then the desktop
 * entry of that type's default application. MimeTypeOfFileName parses each line with ParseGlobLine
 * and sorts matching patterns into three tiers with TierOf. It keeps one best candidate per tier,
 * and carries a set across folders of the types blanked by "__NOGLOBS__" lines.
 * DefaultApplicationEntry walks the list and cache files in a fixed order through FirstInstalled,
 * which splits a key's value with SplitIds and maps each ID to an installed file with
 * DesktopEntryOfId.
 */
#include "exec/mime_association.h"

#include <set>

#include "exec/glob_match.h"
#include "exec/key_file.h"
#include "exec/program_file.h"
#include "exec/text_lines.h"
#include "platform/text.h"

namespace orvex {
namespace {

// A pattern field equal to this blanks its type's patterns instead of adding a pattern; it is
// checked before any matching.
constexpr std::string_view kNoGlobs = "__NOGLOBS__";

// The tiers of patterns, tried in this order.
enum class GlobTier { kLiteral = 0, kSuffix = 1, kOther = 2 };

// No "*", "?" or "[" gives kLiteral. A leading "*" with none after it ("*.tar.gz", "*file") gives
// kSuffix. Anything else ("*.so.[0-9]*", "lib*") gives kOther. Needs a non-empty pattern, which
// ParseGlobLine guarantees.
GlobTier TierOf(std::string_view pattern) {
  constexpr std::string_view kWildcards = "*?[";
  if (pattern.find_first_of(kWildcards) == std::string_view::npos) return GlobTier::kLiteral;
  if (pattern.front() == '*' && pattern.find_first_of(kWildcards, 1) == std::string_view::npos) {
    return GlobTier::kSuffix;
  }
  return GlobTier::kOther;
}

// type and pattern view into the parsed line's text, so a GlobLine must not outlive that string.
struct GlobLine {
  int weight = 0;
  std::string_view type;
  std::string_view pattern;
  bool case_sensitive = false;
};

// Splits one "weight:type:pattern[:flags[:...]]" line; nullopt for comments and malformed lines.
std::optional<GlobLine> ParseGlobLine(std::string_view line) {
  if (line.empty() || line.front() == '#') return std::nullopt;
  // At most four fields are split off; once the fourth is taken, anything after a further colon is
  // dropped.
  std::string_view fields[4];
  size_t count = 0;
  while (count < 4) {
    const size_t colon = line.find(':');
    fields[count++] = line.substr(0, colon);
    if (colon == std::string_view::npos) break;
    line.remove_prefix(colon + 1);
  }
  // One to three decimal digits, so the weight lies in 0 to 999 and cannot overflow int.
  if (count < 3 || fields[0].empty() || fields[0].size() > 3) return std::nullopt;
  GlobLine out;
  for (const char c : fields[0]) {
    if (c < '0' || c > '9') return std::nullopt;
    out.weight = out.weight * 10 + (c - '0');
  }
  out.type = fields[1];
  out.pattern = fields[2];
  if (out.type.empty() || out.pattern.empty()) return std::nullopt;
  // Flags are comma-separated, and "cs" anywhere sets case sensitivity: "cs,foo" sets it, "foo"
  // does not, and other flags are ignored.
  for (std::string_view flags = count == 4 ? fields[3] : ""; !flags.empty();) {
    const size_t comma = flags.find(',');
    out.case_sensitive = out.case_sensitive || flags.substr(0, comma) == "cs";
    flags.remove_prefix(comma == std::string_view::npos ? flags.size() : comma + 1);
  }
  return out;
}

struct BestGlob {
  std::string type;
  // -1 marks an empty tier, so the first match of any weight, even 0, takes the slot.
  int weight = -1;
  size_t length = 0;
};

std::vector<std::string_view> SplitIds(std::string_view list) {
  std::vector<std::string_view> ids;
  while (!list.empty()) {
    const size_t semicolon = list.find(';');
    const std::string_view id = list.substr(0, semicolon);
    if (!id.empty()) ids.push_back(id);
    list.remove_prefix(semicolon == std::string_view::npos ? list.size() : semicolon + 1);
  }
  return ids;
}

bool IsFile(const std::string& path) { return ProbePath(path).kind == PathProbe::Kind::kFile; }

// The installed desktop entry of a desktop file ID, in the data folders in order. An ID with "/"
// or ".." is refused, so that none leads out of the applications folders.
std::optional<std::string> DesktopEntryOfId(std::string_view id,
                                            const std::vector<std::string>& data_dirs) {
  if (id.empty() || id.find('/') != std::string_view::npos ||
      id.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  // Every dash variant is tried in one data folder before the next folder: "a-b-c.desktop" tries
  // a-b-c.desktop, then a/b-c.desktop, then a/b/c.desktop.
  for (const std::string& dir : data_dirs) {
    std::string relative(id);
    for (;;) {
      std::string file = dir + "/applications/" + relative;
      if (IsFile(file)) return file;
      const size_t dash = relative.find('-');
      if (dash == std::string::npos) break;
      relative[dash] = '/';  // one more leading part of the ID read as a subfolder
    }
  }
  return std::nullopt;
}

// The first installed entry among the IDs that `group`'s key `mime_type` lists in `file`.
std::optional<std::string> FirstInstalled(const std::string& file, size_t limit,
                                          std::string_view group, std::string_view mime_type,
                                          const std::vector<std::string>& data_dirs) {
  Result<std::vector<std::string>> lines = ReadTextLines(file, limit);
  if (!lines.ok()) return std::nullopt;
  const std::optional<KeyFileKeys> keys = KeyFileGroup(*lines, group);
  if (!keys) return std::nullopt;
  const auto it = keys->find(mime_type);
  if (it == keys->end()) return std::nullopt;
  // IDs are tried in listed order, and an uninstalled or refused ID is passed over rather than
  // ending the search.
  for (const std::string_view id : SplitIds(it->second)) {
    if (std::optional<std::string> entry = DesktopEntryOfId(id, data_dirs)) return entry;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> MimeTypeOfFileName(std::string_view file_name,
                                              const std::vector<std::string>& data_dirs) {
  if (file_name.empty()) return std::nullopt;
  const std::string lower_name = AsciiLower(file_name);
  BestGlob best[3];
  std::set<std::string, std::less<>> no_globs;  // types whose patterns later folders lose
  for (const std::string& dir : data_dirs) {
    Result<std::vector<std::string>> lines =
        ReadTextLines(dir + "/mime/globs2", kMaxMimeGlobsBytes);
    if (!lines.ok()) continue;
    // Blanks from this folder are merged only after the whole file is read. They hide the type's
    // patterns in later folders but not in this one, whatever the line order.
    std::set<std::string, std::less<>> dropped_here;
    for (const std::string& text : *lines) {
      const std::optional<GlobLine> line = ParseGlobLine(text);
      if (!line) continue;
      if (line->pattern == kNoGlobs) {
        dropped_here.emplace(line->type);
        continue;
      }
      if (no_globs.count(line->type) != 0) continue;
      const bool matches = line->case_sensitive
                               ? GlobMatches(line->pattern, file_name)
                               : GlobMatches(AsciiLower(line->pattern), lower_name);
      if (!matches) continue;
      BestGlob& tier = best[static_cast<int>(TierOf(line->pattern))];
      // Only a strictly higher weight, or a strictly longer pattern at equal weight, replaces the
      // slot; a full tie keeps the earlier line, so earlier folders win.
      if (line->weight > tier.weight ||
          (line->weight == tier.weight && line->pattern.size() > tier.length)) {
        tier = BestGlob{std::string(line->type), line->weight, line->pattern.size()};
      }
    }
    no_globs.merge(dropped_here);
  }
  // The first tier holding any match decides, however high a later tier's weight: a literal match
  // beats every suffix match.
  for (const BestGlob& tier : best) {
    if (tier.weight >= 0) return tier.type;
  }
  return std::nullopt;
}

std::optional<std::string> DefaultApplicationEntry(std::string_view mime_type,
                                                   const std::vector<std::string>& data_dirs,
                                                   const std::vector<std::string>& config_dirs) {
  constexpr std::string_view kDefaults = "Default Applications";
  // First installed entry wins across all three sources. A type whose listed IDs are all
  // uninstalled falls through to the next file.
  for (const std::string& dir : config_dirs) {
    if (auto entry = FirstInstalled(dir + "/mimeapps.list", kMaxMimeAppsListBytes, kDefaults,
                                    mime_type, data_dirs)) {
      return entry;
    }
  }
  for (const std::string& dir : data_dirs) {
    if (auto entry = FirstInstalled(dir + "/applications/mimeapps.list", kMaxMimeAppsListBytes,
                                    kDefaults, mime_type, data_dirs)) {
      return entry;
    }
  }
  for (const std::string& dir : data_dirs) {
    if (auto entry = FirstInstalled(dir + "/applications/mimeinfo.cache", kMaxMimeInfoCacheBytes,
                                    "MIME Cache", mime_type, data_dirs)) {
      return entry;
    }
  }
  return std::nullopt;
}

}  // namespace orvex
