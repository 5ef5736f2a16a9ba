#pragma once

// The names of the stored designs of one kind (styles, or one table's forms), as the saves
// test them: a kept design is found by its exact name; a new name clashes with any other
// design's name that differs from it only in letter case. Internal to the designs module.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"
#include "storage/database.hpp"
#include "storage/db_error.hpp"
#include "storage/each_row.hpp"

namespace orvan::core {

namespace stored_names {

struct Kind {
  std::string_view design_table;  // `_sys_styles`, `_sys_forms`
  bool per_table = false;         // keyed by table_ident and name
};

// Columns `from` … `from + count - 1` of the current row, as texts.
DbResult<std::vector<std::string>> row_texts(const Statement& st, int from, int count);

// Steps `st` to its end, handing `each` the texts of columns `from` … `from + count - 1`
// of every row; the first failure, of a step, a column or `each`, is returned.
template <class Each>
DbResult<void> each_row_texts(Statement& st, int from, int count, Each&& each);

// One listed design: its row's name and stamps, and the design read from its JSON, or why
// that JSON no longer reads.
template <class T>
struct Listed {
  std::string name;
  std::expected<T, std::string> design;
  std::string created_at;
  std::string updated_at;
};

// The rows of `sql` (columns name, definition, created_at, updated_at; `table` bound as ?1
// when given), each definition read as a T.
template <class T>
DbResult<std::vector<Listed<T>>> listed(Database& db, std::string_view sql,
                                        const std::optional<std::string>& table);

struct Names {
  Kind kind;
  std::string table;  // the table_ident, for a per-table kind

  // Whether a design is stored under exactly `name`.
  DbResult<bool> has(Database& db, std::string_view name) const;
  // Whether a design other than the one stored as exactly `kept` has a name equal to
  // `name` once both are lower-cased.
  DbResult<bool> clashes(Database& db, std::string_view name,
                         const std::optional<std::string_view>& kept) const;
};

template <class Each>
DbResult<void> each_row_texts(Statement& st, int from, int count, Each&& each) {
  return each_row(st, [&](Statement& row) -> DbResult<void> {
    auto cells = row_texts(row, from, count);
    if (!cells) return std::unexpected(cells.error());
    return each(*cells);
  });
}

template <class T>
DbResult<std::vector<Listed<T>>> listed(Database& db, std::string_view sql,
                                        const std::optional<std::string>& table) {
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  if (table) st->bind(1, *table);
  std::vector<Listed<T>> out;
  auto r = each_row_texts(*st, 0, 4, [&](std::vector<std::string>& cells) -> DbResult<void> {
    auto design = json::from_text<T>(cells[1]);
    out.push_back(Listed<T>{std::move(cells[0]),
                            design ? std::expected<T, std::string>(std::move(*design))
                                   : std::unexpected(design.error().message),
                            std::move(cells[2]), std::move(cells[3])});
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace stored_names

}  // namespace orvan::core
