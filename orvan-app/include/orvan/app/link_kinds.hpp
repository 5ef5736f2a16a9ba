#pragma once

// Which kinds of link in a record the program hands to the desktop. A kind is the scheme,
// the text before a link's first ":". Six kinds are always opened, 45 never (they can run
// something or read what is on the computer), the program's own "orvan" is followed inside
// the window, and the user may add up to 40 more, kept in "link-kinds.json":
//
//   {
//     "added": [
//       "ssh"
//     ]
//   }
//
// (two blanks per level, no line break at the end; an empty list stays on its member's
// line). The file is the only state: every operation reads it afresh.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvan/core/json/codec.hpp"

namespace orvan::app {

inline constexpr std::size_t most_added_kinds = 40;

std::span<const std::string_view>
built_in_kinds();  // "https", "http", "mailto", "tel", "file", "orvan"
std::span<const std::string_view> never_kinds();         // the 45, in their fixed order
std::span<const std::string_view> program_extensions();  // the 53 that make a file a program

// What the pages are shown.
struct LinkKinds {
  std::vector<std::string> built_in;
  std::vector<std::string> added;  // valid, lower-cased, in file order, each once
  std::vector<std::string> never;
  std::vector<std::string> ignored;  // file entries set aside, exactly as stored, each once
  bool operator==(const LinkKinds&) const = default;
};

// Why a link is not handed to the desktop.
namespace why {
struct NotALink {
  bool operator==(const NotALink&) const = default;
};
struct Never {
  std::string kind;
  bool operator==(const Never&) const = default;
};
struct Unknown {
  std::string kind;
  bool operator==(const Unknown&) const = default;
};
struct OwnScheme {
  bool operator==(const OwnScheme&) const = default;
};
}  // namespace why
using Why = std::variant<why::NotALink, why::Never, why::Unknown, why::OwnScheme>;

// The sentence shown for a refused link.
std::string said(const Why& why, std::string_view link);

namespace opening {
struct Web {
  bool operator==(const Web&) const = default;
};
struct File {
  bool operator==(const File&) const = default;
};
struct Refused {
  Why why;
  bool operator==(const Refused&) const = default;
};
}  // namespace opening
using Opening = std::variant<opening::Web, opening::File, opening::Refused>;

// Classifies a link text against the user's added kinds; only the kind is examined.
Opening opens(std::string_view link, std::span<const std::string> added);

// 1 to 40 bytes: an ASCII letter, then ASCII letters, digits, "+", "-" and ".".
bool is_scheme_name(std::string_view text);
bool is_never(std::string_view text);
// Trimmed, then without trailing "//" pairs, then without trailing ":".
std::string bare(std::string_view text);
// None when `name` may be added to `added`, else the refusal's message.
std::optional<std::string> refusal(std::string_view name, std::span<const std::string> added);

// True when opening the file would run a program: its extension (or, through a symbolic
// link, its target's) is a program extension, or it is a regular file with an execute bit.
bool would_run(const std::filesystem::path& path);

class LinkKindsFile {
 public:
  explicit LinkKindsFile(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

  // Never fails: a missing or damaged file has no added kinds.
  LinkKinds read() const;
  std::vector<std::string> added() const { return read().added; }
  // The file's "added" list as it stands, or an empty list.
  std::vector<std::string> stored() const;

  std::expected<LinkKinds, std::string> add(std::string_view name) const;
  std::expected<LinkKinds, std::string> remove(std::string_view name) const;
  // Replaces the file whole through "link-kinds.json.part".
  std::expected<void, std::string> write(const std::vector<std::string>& kinds) const;

 private:
  std::filesystem::path path_;
};

}  // namespace orvan::app

namespace orvan::json {
template <>
struct Describe<app::LinkKinds> {
  static constexpr std::string_view expecting = "struct LinkKinds";
  static constexpr auto members = std::make_tuple(
      required("built_in", &app::LinkKinds::built_in), required("added", &app::LinkKinds::added),
      required("never", &app::LinkKinds::never), required("ignored", &app::LinkKinds::ignored));
};
}  // namespace orvan::json
