/*
 * Answers repeated questions about tables and counts from memory while the database has not
 * changed, and reads afresh otherwise. Each lookup first calls keeping, which compares the present
 * mark with the kept one and empties the store when they differ; its result decides both whether
 * kept values may be used and whether new ones may be added. The commit hook and the Steady scopes
 * feed that check through counters in the shared Remembered.
 */
#include "storage/remembered.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>

#include "orvan/core/storage/database.hpp"

namespace orvan::core {

void watch_own_commits(sqlite3* db, Remembered& kept) {
  // SQLite has room for one commit hook per connection: setting another would replace this one,
  // and the connection's own commits would go uncounted.
  sqlite3_commit_hook(
      db,
      [](void* p) {
        ++static_cast<Remembered*>(p)->own_commits;
        return 0;  // the commit goes ahead
      },
      &kept);
}

Database::Steady::Steady(Database& db) : kept_(db.kept_.get()) { ++kept_->steady; }

Database::Steady::~Steady() {
  // With nested scopes only the last one to close clears the flag, so the next command asks for
  // the data version again.
  if (--kept_->steady == 0) kept_->checked = false;
}

Database::Steady Database::steady() { return Steady(*this); }

bool keeping(Database& db, Remembered& kept) {
  // Autocommit is off from BEGIN until the transaction ends.
  if (sqlite3_get_autocommit(db.handle()) == 0) return false;
  if (kept.checked && kept.mark.own_commits == kept.own_commits) return true;
  // The pragma's table-valued form would prepare a statement of its own on every call.
  auto st = db.statement("PRAGMA data_version");
  if (!st) return false;
  if (!st->row()) return false;
  const DataMark now{st->integer(0).value_or(-1), kept.own_commits};
  // An unreadable version becomes -1, which is also the value of a fresh mark; refusing it keeps
  // the two from being taken for a match.
  if (now.data_version < 0) return false;
  if (now != kept.mark) {
    kept.forget();
    kept.mark = now;
  }
  if (kept.steady > 0) kept.checked = true;
  return true;
}

DbResult<TableDef> Database::describe_table(const Identifier& table) {
  const bool keep = keeping(*this, *kept_);
  if (keep) {
    if (auto it = kept_->descriptions.find(table.text()); it != kept_->descriptions.end())
      return it->second;
  }
  auto def = read_description(table);
  // A failed description is not kept, so the next call tries again.
  if (def && keep) kept_->descriptions.emplace(table.text(), *def);
  return def;
}

DbResult<std::uint64_t> Database::kept_count(const std::string& sql,
                                             const std::vector<SqlValue>& params) {
  const bool keep = keeping(*this, *kept_);
  if (keep) {
    auto it = std::ranges::find_if(kept_->counts, [&](const Remembered::Count& c) {
      return c.sql == sql && c.params == params;
    });
    if (it != kept_->counts.end()) return it->n;
  }
  auto st = statement(sql);
  if (!st) return std::unexpected(st.error());
  int i = 1;
  for (const SqlValue& v : params) bind_sql(st->raw(), i++, v);
  if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
  auto n = st->integer(0);
  if (!n) return std::unexpected(DbError(n.error()));
  if (keep) {
    if (kept_->counts.size() >= Remembered::most_counts) kept_->counts.clear();
    kept_->counts.push_back({sql, params, static_cast<std::uint64_t>(*n)});
  }
  return static_cast<std::uint64_t>(*n);
}

DbResult<bool> Database::collated_index_on(const Identifier& table, const Identifier& field) {
  const bool keep = keeping(*this, *kept_);
  // Looked up after keeping has run, since that may empty the map and leave an earlier iterator
  // dangling.
  auto it = kept_->collated.find(table.text());
  if (!keep || it == kept_->collated.end()) {
    std::set<std::string> fields;
    auto indexes = index_list(table);
    if (!indexes) return std::unexpected(indexes.error());
    for (const auto& [index, unique] : *indexes) {
      auto st = statement(fmt::format("PRAGMA index_xinfo({})", Identifier(index).quoted()));
      if (!st) return std::unexpected(st.error());
      // One key column in the collation: the index then holds the records in that
      // order with the id breaking ties, the order a sort by that field asks for.
      int keys = 0;
      std::optional<std::string> name;
      bool collated = false;
      while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(DbError(row.error()));
        if (!*row) break;
        // index_xinfo also lists columns that are not part of the key, such as the rowid; column 5
        // is 0 for them, and counting them would make a one-field index look like two.
        if (st->integer(5).value_or(0) == 0) continue;
        ++keys;
        name = st->optional_text(2).value_or(std::nullopt);
        auto collation = st->optional_text(4).value_or(std::nullopt);
        collated = collation && *collation == "orvan_text";
      }
      if (keys == 1 && name && collated) fields.insert(*name);
    }
    if (!keep) return fields.contains(field.text());
    // An empty set is kept as well, so a table without such an index is not searched again.
    it = kept_->collated.emplace(table.text(), std::move(fields)).first;
  }
  return it->second.contains(field.text());
}

}  // namespace orvan::core
