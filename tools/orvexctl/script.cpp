// orvexctl scripts: one command per line, so that objects can be chained.
//
//   $m = new OrvexSvc.OrvexSvcMgrInternal     create an instance
//   $j = $m.CreateJob 0                       call; keep the retval (or the one out value)
//   $j.Name = str:Backup                      property put
//   $j.Publish                                call and print its results
//   print $j.Name                             the same, spelled out; also "print $v"
//   watch $j 10                               print the events of $j for 10 seconds
//   release $j                                drop the value (the server object is released)
//   $n = str:text                             name a plain value
//   # a comment
// A line that starts with "-" may fail without ending the script; any other failure ends it
// with exit status 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "client/value_text.h"
#include "tools/orvexctl/ctl.h"

namespace orvexctl {
namespace {

// A name must follow the "$", so "$" alone is not a variable.
bool IsVariable(std::string_view word) { return word.size() > 1 && word[0] == '$'; }

// "$obj.Member" split into the object's name and the member; nullopt for anything else.
std::optional<std::pair<std::string, std::string>> SplitMemberRef(std::string_view word) {
  // "$j.Name" gives ("j", "Name"). The split is at the first dot, so "$a.b.c" gives ("a", "b.c").
  if (!IsVariable(word)) return std::nullopt;
  const size_t dot = word.find('.');
  // Rejects "$.x" (dot at 1), "$j." (nothing after the dot) and "$j" (no dot).
  if (dot == std::string_view::npos || dot < 2 || dot + 1 == word.size()) return std::nullopt;
  return std::make_pair(std::string(word.substr(1, dot - 1)), std::string(word.substr(dot + 1)));
}

// Runs split lines against one Ctl, whose named values persist from line to line. line_ only
// labels messages, so set_line must come before each RunLine.
class ScriptRunner {
 public:
  explicit ScriptRunner(Ctl& ctl) : ctl_(ctl) {}

  // False when the line failed (the reason is printed).
  bool RunLine(const std::vector<std::string>& words) {
    // Precondition: words is not empty; RunScript skips lines without words.
    const std::string& first = words[0];
    if (first == "print") return Print({words.begin() + 1, words.end()});
    if (first == "release") {
      if (words.size() != 2 || !IsVariable(words[1])) return Usage("release $name");
      if (!ctl_.Release(words[1].substr(1))) return Fail("'" + words[1] + "' names no value");
      return true;
    }
    if (first == "watch") return Watch(words);
    // An assignment needs at least "$x = VALUE". A member on the left is a property put that takes
    // exactly one value.
    if (words.size() >= 3 && words[1] == "=") {
      if (SplitMemberRef(first)) {  // $obj.Member = VALUE
        if (words.size() != 3) return Usage("$obj.Property = VALUE");
        return CallMember(first, {words[2]}, /*put=*/true, PrintResults::kNo).has_value();
      }
      if (IsVariable(first)) return Assign(first.substr(1), {words.begin() + 2, words.end()});
    }
    if (SplitMemberRef(first)) {
      return CallMember(first, {words.begin() + 1, words.end()}, false, PrintResults::kYes)
          .has_value();
    }
    return Fail("cannot read '" + first +
                "': expected $name = ..., $obj.Member ..., print, watch or release");
  }

  void set_line(int line) { line_ = line; }

 private:
  // Fail always returns false, so callers return its result directly.
  bool Fail(const std::string& message) {
    ctl_.Err("orvexctl: line " + std::to_string(line_) + ": " + message);
    return false;
  }
  bool Usage(const std::string& form) { return Fail("expected " + form); }

  // Returns null after printing the reason when the name is unknown or its value is not a remote
  // object.
  std::shared_ptr<RemoteObject> ObjectNamed(const std::string& name) {
    const std::optional<Variant> value = ctl_.Value(name);
    if (!value) {
      Fail("'$" + name + "' names no value");
      return nullptr;
    }
    std::shared_ptr<RemoteObject> object = orvex::client::AsRemoteObject(*value);
    if (!object)
      Fail("'$" + name + "' holds " + orvex::client::FormatValue(*value) + ", no object");
    return object;
  }

  std::optional<InvokeResult> CallMember(const std::string& ref,
                                         const std::vector<std::string>& args, bool put,
                                         PrintResults print) {
    // Callers test SplitMemberRef first, so the dereference holds.
    const auto [name, member] = *SplitMemberRef(ref);
    std::shared_ptr<RemoteObject> object = ObjectNamed(name);
    if (!object) return std::nullopt;
    std::optional<InvokeResult> r = ctl_.Call(*object, member, args, put, print);
    // Ctl has already printed the failure itself; this adds the script line number.
    if (!r) Fail("'" + ref + "' failed");
    return r;
  }

  bool Assign(const std::string& name, const std::vector<std::string>& rhs) {
    // rhs is not empty, because RunLine calls Assign only with at least three words.
    if (rhs[0] == "new") {
      if (rhs.size() != 2) return Usage("$name = new CLASS");
      std::shared_ptr<RemoteObject> object = ctl_.New(rhs[1]);
      if (!object) return Fail("'new " + rhs[1] + "' failed");
      ctl_.SetValue(name, Variant::FromDispatch(object));
      return true;
    }
    if (SplitMemberRef(rhs[0])) {
      std::optional<InvokeResult> r =
          CallMember(rhs[0], {rhs.begin() + 1, rhs.end()}, false, PrintResults::kNo);
      if (!r) return false;
      // The kept value is the retval when the member declares one, else the single out value, else
      // an empty Variant when there are no outputs. More than one output is refused.
      if (r->member != nullptr && r->member->Retval() != nullptr) {
        ctl_.SetValue(name, std::move(r->result));
      } else if (r->outputs.size() == 1) {
        ctl_.SetValue(name, std::move(r->outputs[0]));
      } else if (r->outputs.empty()) {
        ctl_.SetValue(name, Variant());
      } else {
        return Fail("'" + rhs[0] + "' gives " + std::to_string(r->outputs.size()) +
                    " values; call it without '=' to print them");
      }
      return true;
    }
    if (rhs.size() != 1) return Usage("$name = VALUE");
    // $name references inside the value resolve from this session, so "$b = $a" copies the value
    // of a.
    auto value =
        orvex::client::ParseValue(rhs[0], [this](std::string_view n) { return ctl_.Value(n); });
    if (!value.ok()) return Fail(value.status().message());
    ctl_.SetValue(name, std::move(*value));
    return true;
  }

  bool Print(const std::vector<std::string>& words) {
    if (words.empty()) return Usage("print $obj.Member [ARG...], print $name or print VALUE");
    if (SplitMemberRef(words[0])) {
      return CallMember(words[0], {words.begin() + 1, words.end()}, false, PrintResults::kYes)
          .has_value();
    }
    if (words.size() != 1) return Usage("print $name or print VALUE");
    auto value =
        orvex::client::ParseValue(words[0], [this](std::string_view n) { return ctl_.Value(n); });
    if (!value.ok()) return Fail(value.status().message());
    // "print $v" prints "$v = ..." while "print str:x" prints only the value.
    ctl_.Out((IsVariable(words[0]) ? words[0] + " = " : std::string()) +
             orvex::client::FormatValue(*value));
    return true;
  }

  bool Watch(const std::vector<std::string>& words) {
    if (words.size() < 2 || words.size() > 3 || !IsVariable(words[1])) {
      return Usage("watch $obj [SECONDS]");
    }
    std::optional<double> seconds;
    if (words.size() == 3) {
      char* end = nullptr;
      seconds = std::strtod(words[2].c_str(), &end);
      // strtod leaves trailing text unread and the check rejects it. !(x >= 0) also rejects NaN
      // and negatives, so "1.5" passes and "-1" fails.
      if (end == words[2].c_str() || *end != '\0' || !(*seconds >= 0)) {
        return Fail("'" + words[2] + "' is no number of seconds");
      }
    }
    std::shared_ptr<RemoteObject> object = ObjectNamed(words[1].substr(1));
    if (!object) return false;
    // Fail returns false, so the line fails either way; Fail only adds the line number to the
    // message.
    return ctl_.Watch(*object, seconds) || Fail("'watch " + words[1] + "' failed");
  }

  Ctl& ctl_;
  int line_ = 0;
};

}  // namespace

// Quotes may touch plain text within a word: a"b c"d gives the single word `ab cd`.
std::optional<std::vector<std::string>> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    // Setting in_word before handling quotes makes "" or '' an empty word rather than nothing.
    in_word = true;
    if (c == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == '"') break;
        // A backslash escapes only a double quote or a backslash: "x\"y" gives x"y, while "a\nb"
        // keeps both the backslash and the n.
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
          ++i;
        }
        word += line[i];
      }
      continue;
    }
    if (c == '\'') {
      // Text between single quotes is copied as is, with no escapes.
      const size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word += line.substr(i + 1, end - i - 1);
      i = end;
      continue;
    }
    word += c;
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

int RunScript(Ctl& ctl, const std::string& path) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    file.open(path);
    if (!file) {
      ctl.Err("orvexctl: cannot read the script " + path);
      return 1;
    }
    in = &file;
  }
  ScriptRunner runner(ctl);
  std::string text;
  int line = 0;
  while (std::getline(*in, text)) {
    ++line;
    runner.set_line(line);
    std::string_view rest = text;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.empty() || rest.front() == '#') continue;
    const bool may_fail = rest.front() == '-';
    // After the "-", SplitWords skips any blanks. A lone "-" leaves no words and the line is
    // skipped.
    if (may_fail) rest.remove_prefix(1);
    std::optional<std::vector<std::string>> words = SplitWords(rest);
    if (!words) {
      ctl.Err("orvexctl: line " + std::to_string(line) + ": unterminated quote");
      if (!may_fail) return 1;
      continue;
    }
    if (words->empty()) continue;
    // A failed line ends the script with status 1 unless the line was marked with "-".
    if (!runner.RunLine(*words) && !may_fail) return 1;
  }
  // Reaching the end gives 0, even when lines marked with "-" failed.
  return 0;
}

}  // namespace orvexctl
