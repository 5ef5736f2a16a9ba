#pragma once

// What importing tells the user: each builder gives a `Sentence`, the finished English
// sentence beside its `Said` (key under "import" and named text parameters), so the pages
// can word it in the user's language. Builders are pure and cannot fail.
//
// The importer's error `ImportError` is declared with the command layer (it converts it
// into a `CommandError`); it is used here under its own name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/import_error.hpp"
#include "said.hpp"

namespace orvan::import::words {

// One import message. JSON: {"message":…,"said":{"key":…,"params":{…}}}.
struct Sentence {
  std::string message;
  core::Said said;
  bool operator==(const Sentence&) const = default;
};

// The refusal carrying a sentence: an invalid `CommandError` with its message and said.
ImportError refusal(const Sentence& sentence);

// Each name between single quotes, joined: 'A'; 'A' and 'B'; 'A', 'B' and 'C'; none
// gives the empty text.
std::string join(const std::vector<std::string>& names);
// The same for plain texts, without quotes: 3, 5 and 9.
std::string join_plain(const std::vector<std::string>& texts);

// A quoted name as a phrase: "'{}'" with "import.named" {name}.
Sentence named(std::string_view name);
// One quoted-name phrase per name, for `Said::list`.
std::vector<core::SaidItem> list_of(const std::vector<std::string>& names);

// "'{}' could not be read: it is empty, damaged, or not the kind of file its name says."
// ("import.fileUnreadable", file).
Sentence file_unreadable(std::string_view file);
// "'{}' is no longer where it was; check that it is still there and choose it again."
// ("import.fileGone", file).
Sentence file_gone(std::string_view file);
// "The file has {} {} now and had {} when it was opened — open it again."
// ("import.grew", count and then).
Sentence grew(std::uint64_t count, std::uint64_t then);
// The memo file of `file` is missing: its `fields` will not be brought in
// ("import.memoMissing", file, memo, list fields).
Sentence memo_missing(std::string_view file, const std::vector<std::string>& fields,
                      std::string_view memo);
// `count` memo pointers of `fields` lead past what `memo` holds
// ("import.memoUnreadable", count (the values), file, memo, list fields).
Sentence memo_unreadable(std::string_view file, const std::vector<std::string>& fields,
                         std::string_view memo, std::uint64_t count);
// "'{}' is not an encoding a file can be read in here; choose another."
// ("import.encodingUnknown", encoding: the label as the user gave it).
Sentence encoding_unknown(std::string_view encoding);

}  // namespace orvan::import::words

namespace orvan::json {

template <>
struct Describe<import::words::Sentence> {
  static constexpr std::string_view expecting = "struct Sentence";
  static constexpr auto members =
      std::make_tuple(required("message", &import::words::Sentence::message),
                      required("said", &import::words::Sentence::said));
};

}  // namespace orvan::json
