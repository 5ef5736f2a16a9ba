#include "orvan/shell/words.hpp"

#include <utility>

namespace orvan::shell {

std::string with_path(const std::string& question, const std::string& path) {
  constexpr std::string_view placeholder = "{path}";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = question.find(placeholder); at != std::string::npos;
       at = question.find(placeholder, from)) {
    out.append(question, from, at - from);
    out += path;
    from = at + placeholder.size();
  }
  out.append(question, from);
  return out;
}

// A replacement copies whole strings before the swap, so a failure part-way cannot leave
// the held words half replaced: the lock only guards the swap and the copy out.
ShellWords Words::now() const {
  std::lock_guard lock(mutex_);
  return words_;
}

void Words::replace(ShellWords words) {
  std::lock_guard lock(mutex_);
  std::swap(words_, words);
}

}  // namespace orvan::shell

namespace orvan::json {

std::string text_files_word() { return shell::ShellWords{}.text_files; }
std::string import_folder_question_word() { return shell::ShellWords{}.import_folder_question; }
std::string web_pages_word() { return shell::ShellWords{}.web_pages; }

}  // namespace orvan::json
