#pragma once

// Every way a database file breaks an invariant the program relies on, in plain English:
// SQLite's own structural check ("storage"), dangling foreign keys ("references"), the
// catalog disagreeing with the tables that exist ("catalog"), user tables lacking a system
// column ("system-columns"). JSON {"invariant":…,"detail":…}, with "said" when it has one.

#include <optional>
#include <string>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/said.hpp"

namespace orvan::core {

struct Violation {
  std::string invariant;
  std::string detail;
  std::optional<Said> said = std::nullopt;  // the same, for the pages, where they word it
  bool operator==(const Violation&) const = default;
};

// "  [storage] SQLite reports …", one line per violation, joined by line feeds.
std::string violation_lines(const std::vector<Violation>& violations);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::Violation> {
  static constexpr std::string_view expecting = "struct Violation";
  static constexpr auto members = std::make_tuple(
      required("invariant", &core::Violation::invariant),
      required("detail", &core::Violation::detail), omitted("said", &core::Violation::said));
};

}  // namespace orvan::json
