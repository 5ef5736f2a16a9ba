#include "words.hpp"

#include <fmt/core.h>

namespace orvan::import::words {

using core::Said;

ImportError refusal(const Sentence& sentence) {
  return import_error::Command{core::CommandError::invalid(sentence.message, sentence.said)};
}

std::string join_plain(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += i + 1 == texts.size() ? " and " : ", ";
    out += texts[i];
  }
  return out;
}

std::string join(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  quoted.reserve(names.size());
  for (const auto& n : names) quoted.push_back(fmt::format("'{}'", n));
  return join_plain(quoted);
}

Sentence named(std::string_view name) {
  return {fmt::format("'{}'", name), Said("import.named", {{"name", std::string(name)}})};
}

std::vector<core::SaidItem> list_of(const std::vector<std::string>& names) {
  std::vector<core::SaidItem> items;
  items.reserve(names.size());
  for (const auto& n : names) {
    Sentence s = named(n);
    items.push_back({std::move(s.message), std::move(s.said)});
  }
  return items;
}

Sentence file_unreadable(std::string_view file) {
  return {fmt::format("'{}' could not be read: it is empty, damaged, or not the kind of file its "
                      "name says.",
                      file),
          Said("import.fileUnreadable", {{"file", std::string(file)}})};
}

Sentence file_gone(std::string_view file) {
  return {fmt::format("'{}' is no longer where it was; check that it is still there and choose it "
                      "again.",
                      file),
          Said("import.fileGone", {{"file", std::string(file)}})};
}

Sentence grew(std::uint64_t count, std::uint64_t then) {
  return {fmt::format("The file has {} {} now and had {} when it was opened — open it again.",
                      count, count == 1 ? "column" : "columns", then),
          Said("import.grew", {{"count", std::to_string(count)}, {"then", std::to_string(then)}})};
}

Sentence memo_missing(std::string_view file, const std::vector<std::string>& fields,
                      std::string_view memo) {
  return {fmt::format("The long text in {} is kept in a separate file ('{}') that is not beside "
                      "'{}', so it will not be brought in. To bring it in, copy that file beside "
                      "this one and open it again.",
                      join(fields), memo, file),
          Said("import.memoMissing", {{"file", std::string(file)}, {"memo", std::string(memo)}})
              .list("fields", list_of(fields))};
}

Sentence memo_unreadable(std::string_view file, const std::vector<std::string>& fields,
                         std::string_view memo, std::uint64_t count) {
  const bool one = count == 1;
  std::string values = one ? "1 long-text value" : fmt::format("{} long-text values", count);
  return {
      fmt::format("{} in {} {} at text that '{}' does not hold, so {} will arrive empty. "
                  "Everything else in '{}' will be imported.",
                  values, join(fields), one ? "points" : "point", memo, one ? "it" : "they", file),
      Said("import.memoUnreadable", {{"count", std::to_string(count)},
                                     {"file", std::string(file)},
                                     {"memo", std::string(memo)}})
          .list("fields", list_of(fields))
          .part("count", std::to_string(count))};
}

Sentence encoding_unknown(std::string_view encoding) {
  return {
      fmt::format("'{}' is not an encoding a file can be read in here; choose another.", encoding),
      Said("import.encodingUnknown", {{"encoding", std::string(encoding)}})};
}

}  // namespace orvan::import::words
