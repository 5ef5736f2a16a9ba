#pragma once

// Dialogs that answer from a script instead of asking anyone: each dialog takes the next
// scripted answer (a path, or a cancel), each question the next yes or no; with nothing
// scripted a dialog is cancelled and a question declined. Every dialog shown is recorded.

#include <deque>
#include <mutex>
#include <variant>

#include "orvan/shell/dialogs.hpp"

namespace orvan::shell {

class ScriptedDialogs final : public Dialogs {
 public:
  void choose_next(std::filesystem::path path);
  void cancel_next();
  void answer_next(bool yes);
  void set_documents(std::optional<std::filesystem::path> folder);

  std::optional<std::filesystem::path> choose(const FileDialog& dialog) override;
  bool ask(const Question& question) override;
  std::optional<std::filesystem::path> documents_folder() override;

  std::vector<FileDialog> shown() const;
  std::vector<Question> asked() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::filesystem::path>> choices_;
  std::deque<bool> answers_;
  std::optional<std::filesystem::path> documents_;
  std::vector<FileDialog> shown_;
  std::vector<Question> asked_;
};

}  // namespace orvan::shell
