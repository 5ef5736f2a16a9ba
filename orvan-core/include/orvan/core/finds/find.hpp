#pragma once

// A find: records of one table selected by example. Requests are alternatives; the
// criteria of one request must all hold; a record that meets an omit request is left out.
// The one JSON form of a find, wherever it travels or is stored:
//
//   {"requests":[{"criteria":[{"field":"city","test":"is","value":{"type":"text",…}},
//                             {"field":"notes","test":"empty"}],"omit":false}]}
//
// A criterion is one flat object: the test's kind is the member "test" and its operand
// the member "value" beside "field" (no "value" for empty and not_empty). `Find` and
// `Request` also read from arrays of their members in order; a criterion only from an
// object. Reading checks the form only: whether a field exists and whether an operand
// suits it is settled when the find is translated for a table (`Find::to_sql`).

#include <string>
#include <variant>
#include <vector>

#include "orvan/core/finds/find_sql.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {

struct TableDef;

// The thirteen kinds of test, in their fixed order (a refusal of an unknown kind lists
// them in this order).
namespace test {

struct Is {
  Value value;
  bool operator==(const Is&) const = default;
};
struct IsNot {
  Value value;
  bool operator==(const IsNot&) const = default;
};
struct LessThan {
  Value value;
  bool operator==(const LessThan&) const = default;
};
struct AtMost {
  Value value;
  bool operator==(const AtMost&) const = default;
};
struct MoreThan {
  Value value;
  bool operator==(const MoreThan&) const = default;
};
struct AtLeast {
  Value value;
  bool operator==(const AtLeast&) const = default;
};
// Both ends included; `from` above `to` finds nothing.
struct Between {
  Value from;
  Value to;
  bool operator==(const Between&) const = default;
};
// The four text tests take their text literally: `%`, `_` and `\` are plain characters.
struct Contains {
  std::string text;
  bool operator==(const Contains&) const = default;
};
struct StartsWith {
  std::string text;
  bool operator==(const StartsWith&) const = default;
};
struct EndsWith {
  std::string text;
  bool operator==(const EndsWith&) const = default;
};
// A whole-value pattern: `*` any run of characters, `?` exactly one.
struct Matches {
  std::string pattern;
  bool operator==(const Matches&) const = default;
};
struct Empty {
  bool operator==(const Empty&) const = default;
};
struct NotEmpty {
  bool operator==(const NotEmpty&) const = default;
};

}  // namespace test

using Test = std::variant<test::Is, test::IsNot, test::LessThan, test::AtMost, test::MoreThan,
                          test::AtLeast, test::Between, test::Contains, test::StartsWith,
                          test::EndsWith, test::Matches, test::Empty, test::NotEmpty>;

// "is", "is_not", … "not_empty": the JSON word of the test's kind.
std::string_view test_word(const Test& test);

struct Criterion {
  // A field of the table by identifier, or `_id` for the record number.
  Identifier field;
  Test test;
  bool operator==(const Criterion&) const = default;
};

struct Request {
  std::vector<Criterion> criteria;
  // True: the records meeting the request are taken out of what the others found.
  bool omit = false;
  bool operator==(const Request&) const = default;
};

struct Find {
  std::vector<Request> requests;

  // The most requests, and the most criteria in all its requests together, that a find
  // may have. A request and a criterion each nest the condition one level deeper and a
  // criterion binds up to two values, so these keep a find well inside what SQLite
  // takes in one statement (expressions 1,000 deep, 32,766 values).
  static constexpr std::size_t most_requests = 400;
  static constexpr std::size_t most_criteria = 400;

  // The selection of this find over `table` (as the caller may see it: hidden fields
  // already taken out), every operand as a numbered parameter. Refused: more than
  // `most_requests` requests ("find.tooManyRequests") or `most_criteria` criteria
  // ("find.tooManyCriteria"), a criterion on a field the table does not have
  // ("schema.noSuchField"), an operand that does not suit its field (the value's own
  // refusal). Nothing else fails. The parameters are numbered on from `bound_before`, for
  // a condition joined after one with that many values.
  DbResult<Where> to_sql(const TableDef& table, std::size_t bound_before = 0) const;

  bool operator==(const Find&) const = default;
};

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::Find> {
  static constexpr std::string_view expecting = "struct Find";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(defaulted(
      "requests", &core::Find::requests, +[] { return std::vector<core::Request>{}; }));
};

template <>
struct Describe<core::Request> {
  static constexpr std::string_view expecting = "struct Request";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(
      defaulted(
          "criteria", &core::Request::criteria, +[] { return std::vector<core::Criterion>{}; }),
      defaulted(
          "omit", &core::Request::omit, +[] { return false; }));
};

// An object only. "field" is read where it stands and its faults come first; "test" and
// "value" are set aside and read at the end, so "value" may come before "test". The kind
// is a word, or a one-member object {"empty":null} ({} in place of null too).
template <>
struct Codec<core::Criterion> {
  static Read read(Input& in, const Token& t, core::Criterion& out);
  static void write(Writer& w, const core::Criterion& v);
};

template <>
struct Describe<core::test::Between> {
  static constexpr std::string_view expecting = "struct variant Test::Between";
  static constexpr auto members = std::make_tuple(required("from", &core::test::Between::from),
                                                  required("to", &core::test::Between::to));
};

}  // namespace orvan::json
