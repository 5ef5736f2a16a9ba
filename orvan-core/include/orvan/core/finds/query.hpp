#pragma once

// A saved query's definition: the records of one table grouped by some fields, with
// figures worked out per group, optionally over a find, the result rows sorted. Its JSON
// is the `definition` of a saved query and the `query` argument of run_query and
// save_query:
//
//   {"table":"people","group_by":["city"],"summaries":[{"field":"age","summary":"average",
//    "label":null}],"find":null,"sort":[{"field":"city","descending":false}]}
//
// Only `table` is required; the lists default to empty and `find` to none. The record
// also reads from an array of its members in order. User-facing messages call a saved
// query a "worksheet".

#include <optional>
#include <string>
#include <vector>

#include "orvan/core/finds/find.hpp"
#include "orvan/core/finds/total.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/schema/rule.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

struct TableDef;

struct Query {
  Identifier table;
  std::vector<Identifier> group_by;  // in the order of the result columns
  std::vector<Total> summaries;      // after the group columns, in order
  std::optional<Find> find;          // none: every record the caller may see
  std::vector<SortBy> sort;          // a term counts when its field is grouped or totalled

  // Whether the query can be run or saved over `table` (for a run, the table as the
  // caller sees it, so a hidden field is as good as missing). In this order, the first
  // failure ending the check: every group field is a field of the table; something is
  // shown; every total names a field of the table and suits its type; the find
  // translates. Sort terms are not checked. Touches no database.
  DbResult<void> check(const TableDef& table) const;

  bool operator==(const Query&) const = default;
};

// One saved query as the database lists it. One whose stored JSON no longer reads is
// listed all the same, with the `table` its JSON still names (else an empty one) and the
// member "refused" (written only then, never part of the array form) saying why.
struct SavedQuery {
  std::string name;  // unique among the database's saved queries
  Query query;
  std::string created_at;  // as stored (SQLite's datetime('now'))
  std::string updated_at;
  std::optional<schema::Refusal> refused;
  bool operator==(const SavedQuery&) const = default;
};

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::Query> {
  static constexpr std::string_view expecting = "struct Query";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(
      required("table", &core::Query::table),
      defaulted(
          "group_by", &core::Query::group_by, +[] { return std::vector<core::Identifier>{}; }),
      defaulted(
          "summaries", &core::Query::summaries, +[] { return std::vector<core::Total>{}; }),
      // Optional, and in the array form a missing element is none too.
      defaulted(
          "find", &core::Query::find, +[] { return std::optional<core::Find>(); }),
      defaulted(
          "sort", &core::Query::sort, +[] { return std::vector<core::SortBy>{}; }));
};

template <>
struct Describe<core::SavedQuery> {
  static constexpr std::string_view expecting = "struct SavedQuery";
  static constexpr bool array_form = true;
  static constexpr std::size_t array_members = 4;
  static constexpr auto members = std::make_tuple(
      required("name", &core::SavedQuery::name), required("query", &core::SavedQuery::query),
      required("created_at", &core::SavedQuery::created_at),
      required("updated_at", &core::SavedQuery::updated_at),
      omitted("refused", &core::SavedQuery::refused));
};

}  // namespace orvan::json
