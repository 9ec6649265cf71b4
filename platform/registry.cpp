// Design: a Registry holds nothing but its folder. Each read opens the hive file as it is now
// and parses all of it; writers replace the file only by renaming a complete new one over it, so
// a reader needs no lock and always sees one whole version. Each change runs under an exclusive
// flock on "<hive>.lock" (one open file description per change, so threads of one process
// exclude each other as separate processes do), re-reads the hive inside the lock, applies the
// change, writes "<hive>.reg.tmp.<pid>.<tid>", fsyncs it, renames it over the hive and fsyncs
// the folder. The lock file is never removed: removing it would let two writers lock two
// different files.
#include "registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <utility>

#include "file.h"
#include "registry_format.h"
#include "state_dir.h"

namespace orvex {
namespace {

constexpr std::string_view kLocalMachine = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kClassesRoot = "HKEY_CLASSES_ROOT";

struct KeyPath {
  std::string_view hive;           // the hive's full name, which is also its file's name
  std::vector<std::string> names;  // key names below the hive root
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && FoldCase(a) == FoldCase(b);
}

Result<KeyPath> ParseKeyPath(std::string_view key) {
  const auto invalid = [&](const std::string& reason) {
    return Status::Error("invalid registry key \"" + std::string(key) + "\": " + reason);
  };
  const size_t end_of_hive = std::min(key.find('\\'), key.size());
  const std::string_view hive_name = key.substr(0, end_of_hive);
  KeyPath path;
  if (EqualsIgnoringCase(hive_name, kLocalMachine) || EqualsIgnoringCase(hive_name, "HKLM")) {
    path.hive = kLocalMachine;
  } else if (EqualsIgnoringCase(hive_name, kClassesRoot) || EqualsIgnoringCase(hive_name, "HKCR")) {
    path.hive = kClassesRoot;
  } else {
    return invalid("it must start with HKEY_LOCAL_MACHINE (HKLM) or HKEY_CLASSES_ROOT (HKCR)");
  }
  size_t pos = end_of_hive;
  while (pos < key.size()) {
    const size_t start = pos + 1;  // past the backslash
    const size_t end = std::min(key.find('\\', start), key.size());
    if (path.names.size() >= kMaxKeyDepth) {
      return invalid("deeper than " + std::to_string(kMaxKeyDepth) + " keys");
    }
    const std::string_view name = key.substr(start, end - start);
    if (Status s = CheckKeyName(name); !s.ok()) return invalid(s.message());
    path.names.emplace_back(name);
    pos = end;
  }
  return path;
}

std::string HiveFile(const std::string& root, std::string_view hive) {
  return root + "/" + std::string(hive) + ".reg";
}

std::string Quoted(const std::string& file) { return "\"" + file + "\""; }

// The hive as its file holds it now; a missing file is an empty hive.
Result<HiveTree> LoadHive(const std::string& file) {
  UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return HiveTree();
    return Status::FromErrno("cannot open registry hive " + Quoted(file), errno);
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    return Status::FromErrno("cannot examine registry hive " + Quoted(file), errno);
  }
  if (!S_ISREG(st.st_mode)) {
    return Status::Error("registry hive " + Quoted(file) + " is not a regular file");
  }
  const auto too_large = [&]() {
    return Status::Error("registry hive " + Quoted(file) + " is too large: it holds more than " +
                         std::to_string(kMaxHiveFileBytes) + " bytes");
  };
  if (static_cast<uint64_t>(st.st_size) > kMaxHiveFileBytes) return too_large();
  // The size is only a hint: an editor may change the file in place while we read it.
  std::string text;
  text.resize(static_cast<size_t>(st.st_size) + 1);
  size_t used = 0;
  while (true) {
    if (used == text.size()) {
      if (text.size() > kMaxHiveFileBytes) return too_large();
      text.resize(std::min(text.size() * 2, kMaxHiveFileBytes + 1));
    }
    const ssize_t n = read(fd.get(), text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno("cannot read registry hive " + Quoted(file), errno);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  text.resize(used);
  return HiveTree::Parse(text, file);
}

Status MakeDirectories(const std::string& dir) {
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string prefix = dir.substr(0, slash);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return Status::FromErrno("cannot create the registry folder " + Quoted(prefix), errno);
    }
    if (slash == std::string::npos) break;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    return Status::FromErrno("cannot examine the registry folder " + Quoted(dir), errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    return Status::Error("the registry folder " + Quoted(dir) + " is not a folder");
  }
  return Status::Ok();
}

// Replaces the hive file with `text`: temporary file, fsync, rename, fsync of the folder. A
// replaced hive keeps its permission bits.
Status ReplaceHiveFile(const std::string& root, const std::string& file, const std::string& text) {
  const std::string tmp =
      file + ".tmp." + std::to_string(getpid()) + "." + std::to_string(gettid());
  const auto fail = [&](const std::string& what, int sys_errno) {
    unlink(tmp.c_str());
    return Status::FromErrno("cannot write registry hive " + Quoted(file) + " (" + what + ")",
                             sys_errno);
  };
  UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return fail("creating " + tmp, errno);
  if (struct stat st; stat(file.c_str(), &st) == 0 && fchmod(fd.get(), st.st_mode & 07777) != 0) {
    return fail("setting the permissions of " + tmp, errno);
  }
  if (Status s = WriteAll(fd.get(), text); !s.ok()) return fail("writing " + tmp, s.sys_errno());
  if (fsync(fd.get()) != 0) return fail("flushing " + tmp, errno);
  if (Status s = fd.Close(); !s.ok()) return fail("closing " + tmp, s.sys_errno());
  if (rename(tmp.c_str(), file.c_str()) != 0) return fail("renaming " + tmp, errno);
  UniqueFd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || fsync(dir.get()) != 0) {
    return Status::FromErrno("cannot flush the registry folder " + Quoted(root), errno);
  }
  return Status::Ok();
}

// Applies `change` to the hive under its lock and stores the result when `change` reports that
// something changed. A hive that cannot be read or parsed is left as it is.
Status UpdateHive(const std::string& root, std::string_view hive,
                  const std::function<Result<bool>(HiveTree&)>& change) {
  if (Status s = MakeDirectories(root); !s.ok()) return s;
  const std::string lock_file = root + "/" + std::string(hive) + ".lock";
  UniqueFd lock(open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lock.get() < 0) {
    return Status::FromErrno("cannot open the registry lock file " + Quoted(lock_file), errno);
  }
  while (flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return Status::FromErrno("cannot lock the registry lock file " + Quoted(lock_file), errno);
    }
  }
  // Locked until `lock` closes on return.
  const std::string file = HiveFile(root, hive);
  auto tree = LoadHive(file);
  if (!tree.ok()) return tree.status();
  auto changed = change(*tree);
  if (!changed.ok()) return changed.status();
  if (!*changed) return Status::Ok();
  const std::string text = tree->Serialize();
  if (text.size() > kMaxHiveFileBytes) {
    return Status::Error("registry hive " + Quoted(file) + " would grow beyond " +
                         std::to_string(kMaxHiveFileBytes) + " bytes");
  }
  return ReplaceHiveFile(root, file, text);
}

}  // namespace

Registry::Registry(std::string root) : root_(std::move(root)) {}

std::string Registry::DefaultRoot() {
  if (const char* dir = std::getenv("ORVEX_REGISTRY_DIR"); dir && *dir) {
    std::string root(dir);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
  }
  return StateDirectoryForUser() + "/registry";
}

Result<std::optional<RegValue>> Registry::GetValue(std::string_view key,
                                                   std::string_view name) const {
  auto path = ParseKeyPath(key);
  if (!path.ok()) return path.status();
  auto tree = LoadHive(HiveFile(root_, path->hive));
  if (!tree.ok()) return tree.status();
  const HiveTree::Key* found = std::as_const(*tree).Find(path->names);
  if (found == nullptr) return std::optional<RegValue>();
  const auto it = found->values.find(FoldCase(name));
  if (it == found->values.end()) return std::optional<RegValue>();
  return std::optional<RegValue>(it->second.data);
}

Result<bool> Registry::KeyExists(std::string_view key) const {
  auto path = ParseKeyPath(key);
  if (!path.ok()) return path.status();
  auto tree = LoadHive(HiveFile(root_, path->hive));
  if (!tree.ok()) return tree.status();
  return std::as_const(*tree).Find(path->names) != nullptr;
}

Result<std::vector<std::string>> Registry::ValueNames(std::string_view key) const {
  auto path = ParseKeyPath(key);
  if (!path.ok()) return path.status();
  auto tree = LoadHive(HiveFile(root_, path->hive));
  if (!tree.ok()) return tree.status();
  std::vector<std::string> names;
  if (const HiveTree::Key* found = std::as_const(*tree).Find(path->names)) {
    for (const auto& [folded, value] : found->values) names.push_back(value.name);
  }
  return names;
}

Result<std::vector<std::string>> Registry::SubkeyNames(std::string_view key) const {
  auto path = ParseKeyPath(key);
  if (!path.ok()) return path.status();
  auto tree = LoadHive(HiveFile(root_, path->hive));
  if (!tree.ok()) return tree.status();
  std::vector<std::string> names;
  if (const HiveTree::Key* found = std::as_const(*tree).Find(path->names)) {
    for (const auto& [folded, sub] : found->subkeys) names.push_back(sub->name);
  }
  return names;
}

Status Registry::CreateKey(std::string_view key) {
  auto path = ParseKeyPath(key);
  if (!path.ok()) return path.status();
  return UpdateHive(root_, path->hive, [&](HiveTree& tree) -> Result<bool> {
    bool created;
    auto found = tree.Create(path->names, created);
    if (!found.ok()) return found.status();
    return created;
  });
}

Status Registry::SetValue(std::string_view key, std::string_view name, const RegValue& value) {
  auto path = ParseKeyPath(key);
  if (!path.ok()) return path.status();
  if (path->names.empty()) {
    return Status::Error("cannot store a value in \"" + std::string(key) +
                         "\": a hive root holds no values");
  }
  if (Status s = CheckValue(name, value); !s.ok()) {
    return Status::Error("cannot store the value \"" + std::string(name.substr(0, 100)) +
                         "\" in \"" + std::string(key) + "\": " + s.message());
  }
  return UpdateHive(root_, path->hive, [&](HiveTree& tree) -> Result<bool> {
    bool created;
    auto found = tree.Create(path->names, created);
    if (!found.ok()) return found.status();
    auto changed = tree.SetValue(**found, name, value);
    if (!changed.ok()) return changed.status();
    return created || *changed;
  });
}

Status Registry::DeleteValue(std::string_view key, std::string_view name) {
  auto path = ParseKeyPath(key);
  if (!path.ok()) return path.status();
  // Nothing to delete needs no lock and no folder; a damaged hive is reported here.
  auto current = LoadHive(HiveFile(root_, path->hive));
  if (!current.ok()) return current.status();
  if (!current->DeleteValue(path->names, name)) return Status::Ok();
  return UpdateHive(root_, path->hive, [&](HiveTree& tree) -> Result<bool> {
    return tree.DeleteValue(path->names, name);
  });
}

Status Registry::DeleteKey(std::string_view key) {
  auto path = ParseKeyPath(key);
  if (!path.ok()) return path.status();
  if (path->names.empty()) {
    return Status::Error("cannot delete \"" + std::string(key) + "\": a hive root stays");
  }
  // Nothing to delete needs no lock and no folder; a damaged hive is reported here.
  auto current = LoadHive(HiveFile(root_, path->hive));
  if (!current.ok()) return current.status();
  if (!current->DeleteKey(path->names)) return Status::Ok();
  return UpdateHive(root_, path->hive,
                    [&](HiveTree& tree) -> Result<bool> { return tree.DeleteKey(path->names); });
}

}  // namespace orvex
