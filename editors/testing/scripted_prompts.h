// Prompts for tests: records every message and question and answers from a script, so that a
// test drives the console's dialogues without a person. Installed for its lifetime.
#pragma once

#include <QString>
#include <deque>
#include <optional>
#include <vector>

#include "editors/prompts.h"

namespace orvex::console::testing {

class ScriptedPrompts final : public Prompts {
 public:
  ScriptedPrompts() { InstallPrompts(this); }
  ~ScriptedPrompts() override { InstallPrompts(nullptr); }

  void Inform(QWidget*, const QString& text) override { shown.push_back(text); }
  bool AskYesNo(QWidget*, const QString& question) override {
    shown.push_back(question);
    if (yes_no.empty()) return false;
    const bool answer = yes_no.front();
    yes_no.pop_front();
    return answer;
  }
  std::optional<QString> AskText(QWidget*, const QString& question) override {
    shown.push_back(question);
    if (texts.empty()) return std::nullopt;
    const QString answer = texts.front();
    texts.pop_front();
    if (answer.isNull()) return std::nullopt;
    return answer;
  }

  std::vector<QString> shown;                   // every message and question, in order
  std::deque<bool> yes_no;                      // answers to AskYesNo (No when empty)
  std::deque<QString> texts;  // answers to AskText; a null QString, or none left, cancels
};

}  // namespace orvex::console::testing
