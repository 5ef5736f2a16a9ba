/*
 * Scripting calls append to two separate queues, one for choices and one for questions; each
 * dialog call pops the front of its own queue without waiting, so its answer must be scripted
 * first. One mutex guards all the state.
 */
#include "scripted_dialogs.hpp"

namespace orvan::shell {

void ScriptedDialogs::choose_next(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  choices_.emplace_back(std::move(path));
}

void ScriptedDialogs::cancel_next() {
  std::lock_guard lock(mutex_);
  // The empty entry keeps the cancel's turn: a path, a cancel and a path answer three dialogs in
  // that order.
  choices_.emplace_back(std::nullopt);
}

void ScriptedDialogs::answer_next(bool yes) {
  std::lock_guard lock(mutex_);
  answers_.push_back(yes);
}

void ScriptedDialogs::set_documents(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(mutex_);
  documents_ = std::move(folder);
}

std::optional<std::filesystem::path> ScriptedDialogs::choose(const FileDialog& dialog) {
  std::lock_guard lock(mutex_);
  shown_.push_back(dialog);
  if (choices_.empty()) return std::nullopt;
  auto next = std::move(choices_.front());
  choices_.pop_front();
  return next;
}

bool ScriptedDialogs::ask(const Question& question) {
  std::lock_guard lock(mutex_);
  // Recorded before the queue is checked, so an unscripted question also appears in asked().
  asked_.push_back(question);
  if (answers_.empty()) return false;
  const bool yes = answers_.front();
  answers_.pop_front();
  return yes;
}

std::optional<std::filesystem::path> ScriptedDialogs::documents_folder() {
  std::lock_guard lock(mutex_);
  // Unlike the queued answers, this one is not used up by reading.
  return documents_;
}

std::vector<FileDialog> ScriptedDialogs::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::vector<Question> ScriptedDialogs::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

}  // namespace orvan::shell
