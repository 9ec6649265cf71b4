// Prompts: every message box and question the console puts to its user goes through here, so
// that tests can answer them (editors/testing/scripted_prompts.h) instead of a person.
//
// Boxes are titled "Orvex". The default shows modal Qt message and input boxes.
#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace orvex::console {

class Prompts {
 public:
  virtual ~Prompts() = default;

  // A message with an OK button.
  virtual void Inform(QWidget* parent, const QString& text) = 0;
  // A Yes/No question; true for Yes.
  virtual bool AskYesNo(QWidget* parent, const QString& question) = 0;
  // A line of text; nullopt when cancelled.
  virtual std::optional<QString> AskText(QWidget* parent, const QString& question) = 0;
};

// The prompts in use: the message boxes unless a test installed others.
Prompts& CurrentPrompts();
// Installs `prompts` (not owned) in place of the message boxes; null restores them.
void InstallPrompts(Prompts* prompts);

}  // namespace orvex::console
