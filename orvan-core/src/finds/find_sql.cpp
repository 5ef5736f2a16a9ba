/*
 * Turns a find into one SQL condition with numbered parameters, and builds the LIKE patterns and
 * ORDER BY terms that go with it. `Find::to_sql` checks the limits, lets a Translation turn each
 * criterion into a condition, and joins these by AND within a request and OR between requests,
 * taking the omit requests out with NOT. Operands go into a shared parameter list and not into the
 * SQL text. A parameter's number is the length of that list after its push, so nothing may be
 * removed from it while conditions are still being built.
 */
#include "orvan/core/finds/find_sql.hpp"

#include <fmt/core.h>

#include "orvan/core/finds/find.hpp"
#include "orvan/core/overload.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/collation.hpp"
#include "orvan/core/text/joined.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

namespace {

// What a criterion reads of its column.
struct CriterionColumn {
  std::string sql;  // quoted
  FieldType type;
  std::string name;                            // for messages
  // Not owned: it points at entries held elsewhere, and null means the field has no such list.
  const std::vector<Value>* listed = nullptr;  // the several-values rule's entries
};

DbResult<CriterionColumn> column_of(const Identifier& field, const TableDef& table) {
  // The record number is answered before the table's fields are searched, and is treated as an
  // integer.
  if (field.text() == "_id")
    return CriterionColumn{"\"_id\"", field_type::Integer{}, "Record number", nullptr};
  const FieldDef* def = table.field(field);
  if (!def) {
    return std::unexpected(DbError::invalid(fmt::format("there is no field '{}' in '{}'",
                                                        field.text(), table.display_name))
                               .said(Said("schema.noSuchField", {{"field", field.text()},
                                                                 {"table", table.display_name}})));
  }
  return CriterionColumn{def->ident.quoted(), def->field_type, def->display_name, def->several()};
}

// The text SQLite's LIKE sees of a column. An amount is stored in minor units (1.50 at
// two places as 150), so a pattern is matched against its written form "1.50" instead;
// the division and remainder keep exact integers at every magnitude, and their sign is
// taken off by abs() only where it cannot overflow.
std::string pattern_subject(const CriterionColumn& c) {
  // An amount without decimal places has no point to write, so its column is matched as it is.
  if (const auto* d = std::get_if<field_type::Decimal>(&c.type); d && d->scale > 0) {
    std::string zeros(d->scale, '0');
    // 10^18 fits a 64-bit integer but 10^19 does not, so dividing by it is out. The sign is
    // removed as text, which works for the smallest integer too. At scale 20, -150 becomes "-0."
    // and the last 20 characters of the zeros followed by "150".
    if (d->scale > 18) {
      // 10^scale is past any stored magnitude: all digits are places.
      return fmt::format(
          "(CASE WHEN {0} < 0 THEN '-' ELSE '' END || '0.' || substr('{1}' || ltrim({0}, '-'), "
          "-{2}))",
          c.sql, zeros, d->scale);
    }
    std::string unit = "1" + zeros;
    // At two places -1205 gives "-", then abs(-12) as "12", then the last two characters of "00"
    // and "5": "-12.05". The sign is written separately because -5 divided by 100 is 0 and would
    // lose it.
    return fmt::format(
        "(CASE WHEN {0} < 0 THEN '-' ELSE '' END || abs({0} / {1}) || '.' || "
        "substr('{2}' || abs({0} % {1}), -{3}))",
        c.sql, unit, zeros, d->scale);
  }
  return c.sql;
}

class Translation {
 public:
  // The first parameter is numbered ?(first + 1): `first` places stand for values bound
  // before this find's.
  Translation(const TableDef& table, std::size_t first) : table_(table), first_(first) {
    // Fills the places of the earlier values so that list length and parameter number agree: with
    // `first` at 2 the first push makes the length 3, and the condition says ?3.
    params_.resize(first);
  }

  DbResult<std::string> criterion(const Criterion& cr) {
    auto column = column_of(cr.field, table_);
    if (!column) return std::unexpected(column.error());
    const CriterionColumn& c = *column;
    const bool text = is_text_like(c.type);
    const std::string_view suffix = text ? " COLLATE orvan_text" : "";
    const std::string& C = c.sql;

    // For text, a value made up of spaces counts as empty as well as NULL; `not_empty` is the
    // exact opposite.
    auto is_empty = [&] {
      return text ? fmt::format("({0} IS NULL OR trim({0}) = '')", C)
                  : fmt::format("{} IS NULL", C);
    };
    auto not_empty = [&] {
      return text ? fmt::format("({0} IS NOT NULL AND trim({0}) <> '')", C)
                  : fmt::format("{} IS NOT NULL", C);
    };
    auto compare = [&](const Value& v, std::string_view op) -> DbResult<std::string> {
      auto n = append(v, c);
      if (!n) return std::unexpected(n.error());
      return fmt::format("{}{} {} ?{}", C, suffix, op, *n);
    };
    auto pattern = [&](std::string_view pattern_text) {
      return like(pattern_subject(c), text, params_, pattern_text);
    };

    return std::visit(
        Overload{
            [&](const test::Is& t) -> DbResult<std::string> {
              // Comparing with NULL by = would match no record, so "is" with no value is taken to
              // ask for empty fields.
              if (t.value.is_null()) return is_empty();
              auto n = append(t.value, c);
              if (!n) return std::unexpected(n.error());
              return text ? fmt::format("orvan_same({}, ?{})", C, *n)
                          : fmt::format("{} = ?{}", C, *n);
            },
            [&](const test::IsNot& t) -> DbResult<std::string> {
              if (t.value.is_null()) return not_empty();
              auto n = append(t.value, c);
              if (!n) return std::unexpected(n.error());
              // In SQL, NULL <> x is NULL and would drop the record; the first half keeps records
              // whose field is missing, since they do not hold the value either.
              return text ? fmt::format("({0} IS NULL OR NOT orvan_same({0}, ?{1}))", C, *n)
                          : fmt::format("({0} IS NULL OR {0} <> ?{1})", C, *n);
            },
            [&](const test::LessThan& t) { return compare(t.value, "<"); },
            [&](const test::AtMost& t) { return compare(t.value, "<="); },
            [&](const test::MoreThan& t) { return compare(t.value, ">"); },
            [&](const test::AtLeast& t) { return compare(t.value, ">="); },
            [&](const test::Between& t) -> DbResult<std::string> {
              // Both bounds are pushed before the text is made, giving for instance ?1 and ?2.
              // BETWEEN includes both ends, and finds nothing when `from` sorts after `to`.
              auto n = append(t.from, c);
              if (!n) return std::unexpected(n.error());
              auto m = append(t.to, c);
              if (!m) return std::unexpected(m.error());
              return fmt::format("{}{} BETWEEN ?{} AND ?{}", C, suffix, *n, *m);
            },
            [&](const test::Contains& t) -> DbResult<std::string> {
              // A field of several values holds one per line. With a line feed added at both ends,
              // "Dark Red" and "Blue" can be searched for "Red" as a whole line, and "Dark Red"
              // does not match. Text that is not a listed value is sought as a part of the field.
              if (const auto* line = listed_line(t.text, c)) {
                return like(fmt::format("(char(10) || {} || char(10))", C), text, params_,
                            "%\n" + escape_like(*line) + "\n%");
              }
              return pattern("%" + escape_like(t.text) + "%");
            },
            [&](const test::StartsWith& t) -> DbResult<std::string> {
              return pattern(escape_like(t.text) + "%");
            },
            [&](const test::EndsWith& t) -> DbResult<std::string> {
              return pattern("%" + escape_like(t.text));
            },
            [&](const test::Matches& t) -> DbResult<std::string> {
              return pattern(wildcards_to_like(t.pattern));
            },
            [&](const test::Empty&) -> DbResult<std::string> { return is_empty(); },
            [&](const test::NotEmpty&) -> DbResult<std::string> { return not_empty(); },
        },
        cr.test);
  }

  std::vector<SqlValue> take_params() {
    // Drops the places that stood for the caller's values, so the first value returned belongs to
    // ?(first + 1). The list is moved out, so this is called once, after the last criterion.
    params_.erase(params_.begin(), params_.begin() + static_cast<std::ptrdiff_t>(first_));
    return std::move(params_);
  }

 private:
  DbResult<std::size_t> append(const Value& v, const CriterionColumn& c) {
    // The operand is converted to the form in which the column stores it before it is bound; if
    // that fails, nothing is pushed and the numbering is undisturbed.
    auto stored = v.to_storage(c.type, c.name);
    if (!stored) return std::unexpected(DbError::from(stored.error()));
    params_.push_back(std::move(*stored));
    return params_.size();
  }

  // The trimmed text of a contains when it names one of the field's listed values
  // (ignoring letter case); the whole line is then matched, not a part of one.
  const std::string* listed_line(const std::string& text, const CriterionColumn& c) {
    if (!c.listed) return nullptr;
    // Kept in a member because the returned pointer refers to it; the next call overwrites it. It
    // holds the text as typed in the find, not as the list spells it.
    trimmed_ = std::string(trim(text));
    const std::string folded = fold(trimmed_);
    for (const auto& v : *c.listed) {
      if (fold(v.render()) == folded) return &trimmed_;
    }
    return nullptr;
  }

  const TableDef& table_;
  std::size_t first_ = 0;
  std::vector<SqlValue> params_;
  std::string trimmed_;
};

}  // namespace

DbResult<Where> Find::to_sql(const TableDef& table, std::size_t bound_before) const {
  if (requests.size() > most_requests) {
    return std::unexpected(
        DbError::invalid(
            fmt::format("a find can have at most {} sets of criteria, and this one has {}",
                        most_requests, requests.size()))
            .said(Said("find.tooManyRequests", {{"most", std::to_string(most_requests)},
                                                {"count", std::to_string(requests.size())}})));
  }
  // This limit is on the sum over all requests, omit requests included.
  std::size_t criteria = 0;
  for (const auto& request : requests) criteria += request.criteria.size();
  if (criteria > most_criteria) {
    return std::unexpected(
        DbError::invalid(fmt::format("a find can have at most {} criteria in all, and this one "
                                     "has {}",
                                     most_criteria, criteria))
            .said(Said("find.tooManyCriteria", {{"most", std::to_string(most_criteria)},
                                                {"count", std::to_string(criteria)}})));
  }
  Translation tr(table, bound_before);
  std::vector<std::string> included;
  std::vector<std::string> omitted;
  for (const auto& request : requests) {
    std::vector<std::string> conditions;
    for (const auto& cr : request.criteria) {
      auto c = tr.criterion(cr);
      if (!c) return std::unexpected(c.error());
      conditions.push_back(std::move(*c));
    }
    std::string condition;
    // A request without criteria finds every record, written as "1".
    if (conditions.empty()) {
      if (request.omit) continue;  // takes nothing out
      condition = "1";
    } else if (conditions.size() == 1) {
      condition = std::move(conditions.front());
    } else {
      condition = "(" + joined(conditions, " AND ") + ")";
    }
    (request.omit ? omitted : included).push_back(std::move(condition));
  }

  // Stays unset when there is no request to include, and the find then starts from all records: a
  // find with just omit requests gives everything but what they match.
  std::optional<std::string> in;
  if (included.size() == 1)
    in = included.front();
  else if (!included.empty())
    in = "(" + joined(included, " OR ") + ")";
  // An omit request that SQL cannot decide (NULL: a compared value is missing) counts as
  // not met, so the record stays.
  std::optional<std::string> out;
  if (!omitted.empty()) out = "NOT coalesce((" + joined(omitted, " OR ") + "), 0)";

  Where where;
  where.params = tr.take_params();
  // A condition of plain "1" is left out, so a find for everything has no clause at all. With one
  // request A and an omit request B the clause is `A AND NOT coalesce((B), 0)`; several included
  // requests are already in brackets, so the AND applies to all of them.
  const bool everything = !in || *in == "1";
  if (!out) {
    if (!everything) where.clause = std::move(in);
  } else if (everything) {
    where.clause = std::move(out);
  } else {
    where.clause = *in + " AND " + *out;
  }
  return where;
}

// Both sides are bracketed so that an OR inside either stays inside it. The parameters are copied
// unchanged: a value that `extra` refers to must be bound by the caller.
Where Where::narrowed(const std::optional<std::string>& extra) const {
  if (!extra) return *this;
  Where out = *this;
  out.clause = clause ? fmt::format("({}) AND ({})", *clause, *extra) : fmt::format("({})", *extra);
  return out;
}

// Makes text match itself in a pattern: `50%_a` becomes `50\%\_a`. This relies on the backslash
// being the escape character, as `like` declares it.
std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Only * and ? act as wildcards here; LIKE's own are escaped, so `a*b?_` becomes `a%b_\_`.
std::string wildcards_to_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '*') {
      out.push_back('%');
    } else if (c == '?') {
      out.push_back('_');
    } else {
      if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
  }
  return out;
}

// Binds the pattern as the next parameter and returns the condition. Literal parts of the pattern
// must have been escaped beforehand. With `fold_case` the pattern is folded once here and goes
// first in the call, ahead of the expression.
std::string like(std::string_view expression, bool fold_case, std::vector<SqlValue>& params,
                 std::string_view pattern) {
  if (!fold_case) {
    params.emplace_back(std::string(pattern));
    return fmt::format("{} LIKE ?{} ESCAPE '\\'", expression, params.size());
  }
  params.emplace_back(fold(pattern));
  return fmt::format("orvan_like(?{}, {})", params.size(), expression);
}

// The column is put into the SQL as given, so it must already be quoted. Text uses the collation
// when no more than `collated_sort_rows` rows are wanted, that number included, and otherwise
// sorts by `orvan_key`; `rows_needed` is ignored when all rows are wanted. Other types sort by
// their stored value.
std::string order_term(std::string_view column, const FieldType& type, bool descending,
                       bool all_rows, std::uint64_t rows_needed) {
  std::string_view direction = descending ? "DESC" : "ASC";
  if (!is_text_like(type)) return fmt::format("{} {}", column, direction);
  if (!all_rows && rows_needed <= collated_sort_rows) {
    return fmt::format("{} COLLATE orvan_text {}", column, direction);
  }
  return fmt::format("orvan_key({}) {}", column, direction);
}

}  // namespace orvan::core
