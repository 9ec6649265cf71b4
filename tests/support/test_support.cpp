/*
 * Gives the tests a self-removing temporary folder, a scoped environment variable, the folder of
 * the built programs, whole-file reads and writes, bytes taken from a hex example in a markdown
 * file, and a replay of a fuzz corpus through a check function.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace orvex::testing {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, which is why the string's own buffer is passed.
  std::string templ = (std::filesystem::temp_directory_path() / "orvex-test-XXXXXX").string();
  // A constructor has no other way to report the failure, so it throws.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // A variable that was not set leaves previous_ empty, so the destructor unsets it again.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::string TestBinDir() {
  // An empty value counts as unset.
  if (const char* dir = std::getenv("ORVEX_TEST_BIN_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Reads the Linux /proc link to the running program and falls back to "." when it cannot be
  // read.
  return ec ? "." : self.parent_path().string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  return static_cast<bool>(out);
}

std::string DocHexBytes(const std::string& path, const std::string& marker) {
  std::istringstream doc(ReadFile(path));
  std::string line;
  // Skips up to and including the marker line; with no marker the input runs out and the result is
  // empty.
  while (std::getline(doc, line) && line.find(marker) == std::string::npos) {
  }
  std::vector<std::string> block;
  while (std::getline(doc, line)) {
    // The first block after the marker is used, fenced or indented; prose lines before it are
    // skipped.
    if (line.starts_with("```")) {
      while (std::getline(doc, line) && !line.starts_with("```")) block.push_back(line);
      break;
    }
    if (line.starts_with("    ")) {
      // An indented block ends at its first line without four leading blanks.
      do block.push_back(line);
      while (std::getline(doc, line) && line.starts_with("    "));
      break;
    }
  }
  const auto is_hex = [](const std::string& word) {
    return std::all_of(word.begin(), word.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  };
  std::string bytes;
  for (const std::string& text : block) {
    std::istringstream words(text);
    std::string word;
    for (bool first = true; words >> word; first = false) {
      // For example, "0010 0a ff -- note" skips the offset "0010", yields the bytes 0x0a and 0xff
      // and stops at "--".
      if (first && word.size() == 4 && is_hex(word)) continue;  // a dump's offset column
      if (word.size() != 2 || !is_hex(word)) break;
      bytes += static_cast<char>(std::stoi(word, nullptr, 16));
    }
  }
  return bytes;
}

void ExpectCorpusHolds(const std::string& folder,
                       const std::function<std::string(const std::string& bytes)>& check) {
  std::error_code error;
  std::filesystem::directory_iterator files(folder, error);
  // ASSERT returns from this function only; the calling test carries the failure.
  ASSERT_FALSE(error) << folder << ": " << error.message();
  size_t inputs = 0;
  for (const auto& entry : files) {
    if (!entry.is_regular_file()) continue;
    ++inputs;
    // The file name is attached to each failure so the input that broke the check can be found.
    EXPECT_EQ(check(ReadFile(entry.path().string())), "") << entry.path().filename();
  }
  EXPECT_GT(inputs, 0u) << "no corpus in " << folder;
}

}  // namespace orvex::testing
