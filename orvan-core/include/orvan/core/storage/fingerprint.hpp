#pragma once

// A summary of a database's content, compared before and after backups: each table's row
// count, the sum of every integer column, the shape of every column, what the catalog
// records of each field, and a digest of each table's rows (so a change of text alone, a
// design or a display name, shows too). Equal fingerprints mean nothing these measures
// see has changed.
//
// JSON, compact, members in this order: {"row_counts":{table:n},"numeric_sums":
// {"table.column":n},"schema":{table:[ColumnShape]},"catalog":{table:[[field,tag]]},
// "content":{table:"hex"}}; map keys in byte order. A stored text without "content" still
// reads (with no digests), so it simply compares unequal with a fresh one.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvan/core/json/codec.hpp"

namespace orvan::core {

struct ColumnShape {
  std::string name;
  std::string declared_type;  // as declared; empty when none
  bool not_null = false;
  std::optional<std::string> default_sql;  // the DEFAULT expression's SQL text
  bool primary_key = false;

  // Member by member: name, declared type, not null, default (absent first), primary key.
  auto operator<=>(const ColumnShape&) const = default;
  bool operator==(const ColumnShape&) const = default;
};

struct Fingerprint {
  std::map<std::string, std::int64_t> row_counts;
  std::map<std::string, std::int64_t> numeric_sums;
  std::map<std::string, std::vector<ColumnShape>> schema;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> catalog;
  // Per table: an order-independent digest of its rows, as 32 hex digits.
  std::map<std::string, std::string> content;

  bool operator==(const Fingerprint&) const = default;
};

std::string fingerprint_json(const Fingerprint& print);
json::Result<Fingerprint> read_fingerprint(std::string_view text);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::ColumnShape> {
  static constexpr std::string_view expecting = "struct ColumnShape";
  static constexpr bool array_form = true;
  static constexpr auto members =
      std::make_tuple(required("name", &core::ColumnShape::name),
                      required("declared_type", &core::ColumnShape::declared_type),
                      required("not_null", &core::ColumnShape::not_null),
                      optional("default", &core::ColumnShape::default_sql),
                      required("primary_key", &core::ColumnShape::primary_key));
};

// A two-element array of strings.
template <>
struct Codec<std::pair<std::string, std::string>> {
  static Read read(Input& in, const Token& t, std::pair<std::string, std::string>& out);
  static void write(Writer& w, const std::pair<std::string, std::string>& v);
};

template <>
struct Describe<core::Fingerprint> {
  static constexpr std::string_view expecting = "struct Fingerprint";
  static constexpr bool array_form = true;
  static constexpr auto members =
      std::make_tuple(required("row_counts", &core::Fingerprint::row_counts),
                      required("numeric_sums", &core::Fingerprint::numeric_sums),
                      required("schema", &core::Fingerprint::schema),
                      required("catalog", &core::Fingerprint::catalog),
                      defaulted(
                          "content", &core::Fingerprint::content,
                          +[] { return std::map<std::string, std::string>{}; }));
};

}  // namespace orvan::json
