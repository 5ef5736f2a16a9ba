#pragma once

// A saved find as a table's list of them shows it, and where one is used:
//
//   SavedFind  {"name":"Bergen","find":{…},"created_at":"2024-05-01 12:00:00"}
//   FindUsage  {"reports":[…],"forms":[…],"macros":[…]}  ("macros" defaults to empty)
//
// A saved find does not name its table: a list of them is always one table's. Both also
// read from an array of their members in order. Time stamps are read as any text.
//
// A stored find whose JSON no longer reads is still listed, so the user can see it and
// save over it or forget it: its `find` is then empty and the member "refused" (written
// only then, and never part of the array form) says why.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/finds/find.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/schema/rule.hpp"

namespace orvan::core {

struct SavedFind {
  std::string name;  // unique within its table
  Find find;         // never none
  std::string created_at;
  std::optional<schema::Refusal> refused;  // the stored JSON did not read
  bool operator==(const SavedFind&) const = default;
};

struct FindUsage {
  std::vector<std::string> reports;  // saved reports on the table whose records are the find
  std::vector<std::string> forms;    // the table's forms with a button that runs it
  std::vector<std::string> macros;   // the table's macros that run it
  bool operator==(const FindUsage&) const = default;
};

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::SavedFind> {
  static constexpr std::string_view expecting = "struct SavedFind";
  static constexpr bool array_form = true;
  static constexpr std::size_t array_members = 3;
  static constexpr auto members = std::make_tuple(
      required("name", &core::SavedFind::name), required("find", &core::SavedFind::find),
      required("created_at", &core::SavedFind::created_at),
      omitted("refused", &core::SavedFind::refused));
};

template <>
struct Describe<core::FindUsage> {
  static constexpr std::string_view expecting = "struct FindUsage";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(
      required("reports", &core::FindUsage::reports), required("forms", &core::FindUsage::forms),
      defaulted(
          "macros", &core::FindUsage::macros, +[] { return std::vector<std::string>{}; }));
};

}  // namespace orvan::json
