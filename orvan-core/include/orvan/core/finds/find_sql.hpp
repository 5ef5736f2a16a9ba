#pragma once

// The SQL side of finds: the translated selection (`Where`), the LIKE patterns it binds,
// and the ORDER BY term of a sort on one field. No value a user typed ever becomes part
// of the SQL text: it is a parameter ?1, ?2, … numbered across the whole find. The SQL
// names `orvan_fold`, `orvan_key` and `orvan_text` are registered on every connection
// by the storage layer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/field_type.hpp"
#include "orvan/core/finds/total.hpp"  // is_text_like
#include "orvan/core/value.hpp"

namespace orvan::core {

// A find translated for one table.
struct Where {
  // The value at index k - 1 is bound to the parameter ?k.
  std::vector<SqlValue> params;
  // The condition; none when every record is selected.
  std::optional<std::string> clause;

  // This selection with `extra` (a condition without parameters, such as a role's
  // compiled record filter) joined in: "(extra)" without a clause, else
  // "(clause) AND (extra)". The parameters stay as they are.
  Where narrowed(const std::optional<std::string>& extra) const;

  bool operator==(const Where&) const = default;
};

// `text` with a backslash before every `%`, `_` and `\`: a LIKE pattern matching the
// text itself under ESCAPE '\'.
std::string escape_like(std::string_view text);
// A whole-value pattern: `*` becomes `%`, `?` becomes `_`, and the text's own `%`, `_`
// and `\` are escaped.
std::string wildcards_to_like(std::string_view text);
// Appends `pattern` to `params` and gives "{expression} LIKE ?n ESCAPE '\'" for the new
// parameter's number n; when `fold`, the pattern is folded and the match, "orvan_like(?n,
// {expression})", ignores letter case as `orvan_fold` does.
std::string like(std::string_view expression, bool fold, std::vector<SqlValue>& params,
                 std::string_view pattern);

// Past this many rows a text sort goes by `orvan_key`, whose keys are worked out once per
// row, rather than by the collation, which compares texts anew at every step.
inline constexpr std::uint64_t collated_sort_rows = 2000;

// One ORDER BY term for a sort on `column` (already quoted) of a field of `type`. A text
// or memo field sorts by " COLLATE orvan_text" while at most `collated_sort_rows` rows
// are needed and `all_rows` is off, else by `orvan_key(column)`; both give the same
// order, ties included. Other fields sort by their stored form.
std::string order_term(std::string_view column, const FieldType& type, bool descending,
                       bool all_rows, std::uint64_t rows_needed);

}  // namespace orvan::core
