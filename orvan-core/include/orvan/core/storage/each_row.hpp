#pragma once

// Reading a statement's rows to the end, each failure a storage error.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/storage/statement.hpp"

namespace orvan::core {

// Calls `each(statement)` for every row; the first failure of stepping or of `each`
// ends the reading with its error.
template <class F>
DbResult<void> each_row(Statement& st, F&& each) {
  while (true) {
    auto more = st.step();
    if (!more) return std::unexpected(DbError(more.error()));
    if (!*more) return {};
    if (DbResult<void> r = each(st); !r) return r;
  }
}

class Database;

// The integer in the first column of the one row `sql` gives.
DbResult<std::int64_t> one_integer(Database& db, std::string_view sql);

// The texts in the first column of every row of `sql`, run with ?1, ?2, … bound to
// `params` in order.
DbResult<std::vector<std::string>> first_texts(Database& db, std::string_view sql,
                                               std::initializer_list<std::string_view> params = {});

// Every row `st` still gives, its first columns read as `Columns` (std::int64_t,
// std::string or std::optional<std::string>, strict about the storage class). The first
// failure of a step or of a column is the result.
template <class... Columns>
DbResult<std::vector<std::tuple<Columns...>>> all_rows(Statement& st);

namespace rows_detail {
inline SqlResult<void> cell(const Statement& st, int i, std::int64_t& out) {
  auto v = st.integer(i);
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}
inline SqlResult<void> cell(const Statement& st, int i, std::string& out) {
  auto v = st.text(i);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}
inline SqlResult<void> cell(const Statement& st, int i, std::optional<std::string>& out) {
  auto v = st.optional_text(i);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}
}  // namespace rows_detail

template <class... Columns>
DbResult<std::vector<std::tuple<Columns...>>> all_rows(Statement& st) {
  std::vector<std::tuple<Columns...>> out;
  while (true) {
    auto more = st.step();
    if (!more) return std::unexpected(DbError(more.error()));
    if (!*more) return out;
    std::tuple<Columns...> row;
    SqlResult<void> read;
    int i = 0;
    std::apply([&](auto&... c) { ((read = read ? rows_detail::cell(st, i++, c) : read), ...); },
               row);
    if (!read) return std::unexpected(DbError(read.error()));
    out.push_back(std::move(row));
  }
}

}  // namespace orvan::core
