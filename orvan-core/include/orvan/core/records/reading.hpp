#pragma once

// The read side of records, always in the caller's sight: hidden fields are taken out of
// the description before any find, order or select list is built, and the row filter
// joins every condition, the counts included. Every order ends with the record id
// ascending, so it is total and a page read from the far end holds exactly the rows a
// forward read gives.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "orvan/core/finds/find.hpp"
#include "orvan/core/records/row.hpp"
#include "orvan/core/records/sight.hpp"
#include "orvan/core/records/sort_key.hpp"

namespace orvan::core {

// A page holds 1 to this many records; a limit of 0 counts as 1.
inline constexpr std::uint32_t page_limit = 1000;

struct Records {
  std::vector<Identifier> columns;
  std::vector<Row> rows;
  bool operator==(const Records&) const = default;
};

// One page of the found set with its counts. Past the middle of the found set (with sort
// keys) the page is read from the far end in the flipped order and turned round.
DbResult<RowPage> query_rows_found(Database& db, const Identifier& table, const Find& find,
                                   const std::vector<SortKey>& sort, std::uint64_t offset,
                                   std::uint32_t limit, const records::Sight& sight);
// Every id of the found set, in order.
DbResult<std::vector<std::int64_t>> found_ids(Database& db, const Identifier& table,
                                              const Find& find, const std::vector<SortKey>& sort,
                                              const records::Sight& sight);
// Every row of the found set in its order, through one statement stepped to the end that
// reads the fields of the caller's view and nothing else: column i of `row()` is field i
// of `table()`. Nothing but the current row is held.
class FoundRows {
 public:
  static DbResult<FoundRows> open(Database& db, const Identifier& table, const Find& find,
                                  const std::vector<SortKey>& sort, const records::Sight& sight);
  // The table as the caller sees it.
  const TableDef& table() const { return table_; }
  // True while a row is ready, false once every row has been read.
  DbResult<bool> step();
  const Statement& row() const { return statement_; }

 private:
  FoundRows(TableDef table, Statement statement)
      : table_(std::move(table)), statement_(std::move(statement)) {}
  TableDef table_;
  Statement statement_;
};

// The records with these ids (the first 1000 of them), in the order asked, each once;
// ids without a record in sight are left out.
DbResult<Records> read_records(Database& db, const Identifier& table,
                               const std::vector<std::int64_t>& ids, const records::Sight& sight);
// The identifiers of the table's fields in order: the columns of a page of its records.
std::vector<Identifier> field_idents(const TableDef& table);
// `sql` prepared with `params` bound as ?1, ?2, … in order.
DbResult<Statement> prepared(Database& db, const std::string& sql,
                             const std::vector<SqlValue>& params);
// "SELECT count(*) FROM {target}{condition}{extra}", `extra` joined with WHERE or AND.
DbResult<std::int64_t> count_where(Database& db, std::string_view target,
                                   std::string_view condition, std::string_view extra,
                                   const std::vector<SqlValue>& values);
// `order_by` for reading a found set of `ident`: when every text key has a sort index in
// the collation, the collation's form, which SQLite reads straight from the index.
DbResult<std::string> found_order(Database& db, const TableDef& table, const Identifier& ident,
                                  const std::vector<SortKey>& sort, bool by_key,
                                  std::uint64_t window, bool reverse);

// The ORDER BY terms for `sort` over `table`, the id last. Text keys go by the collation
// while `window` rows are needed and `by_key` is off, else by `orvan_key`; `reverse`
// flips every direction.
DbResult<std::string> order_by(const TableDef& table, const Identifier& ident,
                               const std::vector<SortKey>& sort, bool by_key,
                               std::uint64_t window, bool reverse);

}  // namespace orvan::core
