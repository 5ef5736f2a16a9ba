#pragma once

// The names of the stored designs of one kind (styles, reports, saved queries, or one
// table's forms or saved finds), as the saves test them, and the save of a named design
// that they share: a kept design is found by its exact name; a new name clashes with any
// other design's name that equals it, exactly or letter case aside as the kind says.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/storage/each_row.hpp"

namespace orvan::core {

namespace stored_names {

enum class Clash : std::uint8_t { letter_case, exact };

struct Kind {
  std::string_view design_table;  // `_sys_styles`, `_sys_forms`, …
  bool per_table = false;         // keyed by table_ident and name
  Clash clash = Clash::letter_case;
  bool stamped = true;  // has an `updated_at` that a rewrite of the row refreshes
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
  // `name` (once both are lower-cased, unless the kind compares them exactly).
  DbResult<bool> clashes(Database& db, std::string_view name,
                         const std::optional<std::string_view>& kept) const;
};

// One save of a named design: its trimmed name, the trimmed name of the design it keeps
// (empty for a new one), its JSON, and further columns written with it (a report's folder).
struct Saving {
  std::string_view name;
  std::string_view keep;
  std::string_view definition;
  std::vector<std::pair<std::string_view, std::optional<std::string>>> columns;
};

struct SaveRefusals {
  std::function<DbError()> not_kept;  // no design is stored exactly under the kept name
  std::function<DbError()> taken;     // another design has the name
};

// Writes a checked design in one IMMEDIATE transaction: a kept design that is not there,
// or a name another design has, is refused with nothing written; otherwise the kept row
// takes the name and definition (and `updated_at` is refreshed), or a new row is added.
// When the kept name and the new name differ in any byte, `renamed` runs inside the same
// transaction, so its rewrites and the save stand or fall together.
DbResult<void> save(Database& db, const Names& names, const Saving& saving,
                    const SaveRefusals& refusals, const std::function<DbResult<void>()>& renamed);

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
