#pragma once

// What the user is told: a stable message key and named text parameters. The pages word
// the message by its key; the English sentence travels beside it, never inside it.
//
// Nested messages and lists are flattened into the parameters:
//   part "expected" holding key k and parameter x  ->  expected, expectedKey = k, expected.x
//   list "values" of two items                     ->  count = 2, values.1, values.2
// Parameters are kept in byte order of their names, so values.10 sorts before values.2.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvan/core/json/codec.hpp"

namespace orvan::core {

struct SaidItem;

struct Said {
  std::string key;
  std::map<std::string, std::string> params;

  using Params = std::vector<std::pair<std::string, std::string>>;

  Said() = default;
  // A flat message; of several pairs with one name the last wins.
  explicit Said(std::string key, Params params = {});

  // Adds `name` = `text` and, when `nested` is given, folds it in under `name`
  // ("{name}Key" and "{name}.{param}"). An existing parameter of that name is replaced.
  Said part(std::string_view name, std::string text, std::optional<Said> nested = std::nullopt) &&;
  Said part(std::string_view name, std::string text,
            std::optional<Said> nested = std::nullopt) const&;

  // Adds "count" and one part "{name}.{i}" per item, numbered from 1.
  Said list(std::string_view name, std::vector<SaidItem> items) &&;
  Said list(std::string_view name, std::vector<SaidItem> items) const&;

  // The structure form for logs only: Said { key: "k", params: {"a": "1"} }.
  std::string debug_text() const;

  bool operator==(const Said&) const = default;
};

// One element of a list handed to `Said::list`.
struct SaidItem {
  std::string text;
  std::optional<Said> nested;
  bool operator==(const SaidItem&) const = default;
};
// Plain texts as list elements.
std::vector<SaidItem> items_of(std::vector<std::string> texts);

// `text` in double quotes with quotes, backslashes and control characters escaped, as
// the structure forms for logs write texts.
std::string quoted_for_logs(std::string_view text);

}  // namespace orvan::core

namespace orvan::json {

// {"key":"…","params":{…}}; "params" may be left out when read, and the two members may
// also come as an array.
template <>
struct Describe<core::Said> {
  static constexpr std::string_view expecting = "struct Said";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(
      required("key", &core::Said::key),
      defaulted(
          "params", &core::Said::params, +[] { return std::map<std::string, std::string>{}; }));
};

}  // namespace orvan::json
