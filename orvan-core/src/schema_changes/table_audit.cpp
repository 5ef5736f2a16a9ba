#include "orvan/core/schema_changes/table_audit.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "orvan/core/field_type.hpp"
#include "orvan/core/schema/field_limit.hpp"
#include "orvan/core/schema/rule.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/each_row.hpp"
#include "orvan/core/storage/schema_audit.hpp"
#include "schema_changes/rebuild.hpp"
#include "storage/catalog_internal.hpp"
#include "storage/sql_text.hpp"

namespace orvan::core {

namespace {

// No value the program writes into its catalog comes near this (a formula holds at most
// 30,000 characters); a larger one is read no further.
constexpr int most_value_bytes = 16 << 20;
// Relationships the catalog may hold before it is taken for something the program did not keep.
constexpr std::int64_t most_relationships = 100'000;

// A limit of the connection for as long as this lives, then the one before.
class Limited {
 public:
  // sqlite3_limit answers the value it replaces, so this one call both sets the new limit and
  // remembers the old one.
  Limited(sqlite3* db, int which, int value)
      : db_(db), which_(which), before_(sqlite3_limit(db, which, value)) {}
  ~Limited() { sqlite3_limit(db_, which_, before_); }
  // A copy would put the old limit back when it went, while the first object was still meant to
  // hold the new one.
  Limited(const Limited&) = delete;
  Limited& operator=(const Limited&) = delete;

 private:
  sqlite3* db_;
  int which_;
  int before_;
};

// The SQLite error may sit under several layers that add a place or a message, so the layers are
// followed down to the cause. An error that ends in something other than an SQLite failure is not
// too big.
bool too_big(const DbError& e) {
  if (const auto* at = e.get_if<db_error::At>()) return too_big(*at->error);
  if (const auto* said = e.get_if<db_error::Said>()) return too_big(*said->cause);
  const auto* failed = e.get_if<db_error::Sqlite>();
  return failed != nullptr && failed->error.code == SQLITE_TOOBIG;
}

Violation found(std::string detail, Said said) {
  return {"schema", std::move(detail), std::move(said)};
}

Violation catalog_too_large() {
  return found(
      "this backup's description of its tables and fields is far larger than any Orvanta keeps, "
      "so it was not read further",
      Said("backup.catalogTooLarge"));
}

bool same(std::span<const sql_text::Token> a, std::span<const sql_text::Token> b) {
  return std::ranges::equal(a, b);
}

// Takes the first constraint of `expected` not yet `used` that `stored` is; false when none is.
bool take(const sql_text::Tokens& stored, const std::vector<sql_text::Tokens>& expected,
          std::vector<bool>& used) {
  // An expected constraint is used up by its first match, so a second copy of it in the stored
  // table finds nothing left and is reported as not made.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The assignment is meant: it marks the constraint as used and answers true.
    if (!used[i] && same(stored, expected[i])) return used[i] = true;
  }
  return false;
}

// Both are named constraints of the same name.
bool same_name(const sql_text::Tokens& a, const sql_text::Tokens& b) {
  // The size test comes first because the name is read from the second token.
  auto named = [](const sql_text::Tokens& t) {
    return t.size() > 1 && t[0].kind == sql_text::Kind::word &&
           sql_text::folded(t[0].text) == "CONSTRAINT";
  };
  return named(a) && named(b) && sql_text::folded(a[1].text) == sql_text::folded(b[1].text);
}

bool ends_with_word(const sql_text::Tokens& t, std::string_view word) {
  return !t.empty() && t.back().kind == sql_text::Kind::word &&
         sql_text::folded(t.back().text) == word;
}

// The items of a declaration, keyed by folded column name, and its constraints.
struct Declared {
  std::map<std::string, sql_text::Tokens> columns;
  std::vector<sql_text::Tokens> constraints;
};

// Column names are folded so that letter case makes no difference; of two items with the same
// folded name the first is kept. Constraints stay in a list, since they are matched by their whole
// text.
Declared declared_of(const std::vector<sql_text::Item>& items) {
  Declared out;
  for (const sql_text::Item& item : items) {
    if (item.constraint)
      out.constraints.push_back(item.rest);
    else
      out.columns.emplace(sql_text::folded(item.name), item.rest);
  }
  return out;
}

// The program's own declarations by folded name: its tables, and its indexes as CREATE
// INDEX tokens without IF NOT EXISTS.
struct Own {
  std::map<std::string, sql_text::TableDeclaration> tables;
  std::map<std::string, sql_text::Tokens> indexes;
};

// An index statement with its name and table as plain folded names and without IF NOT
// EXISTS: how SQLite keeps it, whatever quotes a rename gave its names.
sql_text::Tokens index_form(sql_text::Tokens t) {
  // Written as i + 2 < size, and not as a subtraction from the size, because the size is unsigned
  // and would wrap round for a statement of fewer than two tokens.
  for (std::size_t i = 0; i + 2 < t.size(); ++i) {
    if (t[i].kind == sql_text::Kind::word && sql_text::folded(t[i].text) == "IF" &&
        sql_text::folded(t[i + 1].text) == "NOT" && sql_text::folded(t[i + 2].text) == "EXISTS") {
      t.erase(t.begin() + static_cast<std::ptrdiff_t>(i),
              t.begin() + static_cast<std::ptrdiff_t>(i) + 3);
      break;
    }
  }
  // Runs after IF NOT EXISTS is gone, or the token after INDEX would be IF and not the name. An
  // index named "a" in quotes and one named a without them both come out as the same folded name
  // token.
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    const bool named =
        (t[i].kind == sql_text::Kind::word &&
         (sql_text::folded(t[i].text) == "INDEX" || sql_text::folded(t[i].text) == "ON"));
    if (named && (t[i + 1].kind == sql_text::Kind::name || t[i + 1].kind == sql_text::Kind::word))
      t[i + 1] = sql_text::Token{sql_text::Kind::name, sql_text::folded(t[i + 1].text)};
  }
  return t;
}

// Parsed on the first call and kept for the life of the process, since the program's SQL does not
// change while it runs. The initialisation of a local static is safe across threads.
const Own& own() {
  static const Own made = [] {
    Own out;
    for (std::string_view sql : catalog_sql::own_objects) {
      for (const sql_text::Tokens& statement : sql_text::statements(sql_text::tokens_of(sql))) {
        if (auto table = sql_text::read_table(statement)) {
          out.tables.emplace(sql_text::folded(table->name), std::move(*table));
        } else if (statement.size() > 3) {
          // Whatever is not a table is taken for an index only if it holds the word INDEX with a
          // token after it. The key is that token, which index_form has already folded, so lookups
          // must fold their name as well.
          const sql_text::Tokens form = index_form(statement);
          const auto at = std::find_if(form.begin(), form.end(), [](const sql_text::Token& t) {
            return t.kind == sql_text::Kind::word && sql_text::folded(t.text) == "INDEX";
          });
          if (at != form.end() && at + 1 != form.end()) out.indexes.emplace((at + 1)->text, form);
        }
      }
    }
    // Added to the sign-in log by ALTER TABLE, in new files and old ones alike.
    const sql_text::Tokens added =
        sql_text::statements(sql_text::tokens_of(catalog_sql::sign_in_counts)).front();
    // What follows COLUMN in the ALTER TABLE statement reads like a column item of CREATE TABLE,
    // so it can be appended to the table's items as it stands. The key below is written in upper
    // case because the map is keyed by folded names.
    const auto column = std::find_if(added.begin(), added.end(), [](const sql_text::Token& t) {
      return t.kind == sql_text::Kind::word && sql_text::folded(t.text) == "COLUMN";
    });
    if (column != added.end())
      out.tables["_SYS_SIGNINS"].items.push_back(
          sql_text::item_of(sql_text::Tokens(column + 1, added.end())));
    return out;
  }();
  return made;
}

class Audit {
 public:
  explicit Audit(Database& db) : db_(db) {}

  std::vector<Violation> out;

  Violation unreadable(const std::string& table) {
    return found(
        fmt::format("the declaration of the table '{}' cannot be read as one Orvanta makes", table),
        Said("backup.tableUnreadable", {{"table", table}}));
  }
  void column_not_made(const std::string& table, const std::string& column) {
    out.push_back(
        found(fmt::format("the table '{}' has a field '{}' that Orvanta did not make", table, column),
              Said("backup.columnNotMade", {{"table", table}, {"column", column}})));
  }
  void column_otherwise(const std::string& table, const std::string& column,
                        std::span<const sql_text::Token> rest) {
    const std::string declared = sql_text::shown(rest);
    out.push_back(found(
        fmt::format("the field '{}' of the table '{}' is declared as \"{}\", which is not how "
                    "Orvanta declares it",
                    column, table, declared),
        Said("backup.columnOtherwise",
             {{"table", table}, {"column", column}, {"declared", declared}})));
  }
  void check_not_made(const std::string& table, std::span<const sql_text::Token> check) {
    const std::string text = sql_text::shown(check);
    out.push_back(
        found(fmt::format("the table '{}' carries a check that Orvanta did not make: {}", table, text),
              Said("backup.checkNotMade", {{"table", table}, {"check", text}})));
  }
  void options_not_made(const std::string& table, std::span<const sql_text::Token> options) {
    const std::string text = sql_text::shown(options);
    out.push_back(
        found(fmt::format("the table '{}' is declared with \"{}\", which Orvanta never uses",
                          table, text),
              Said("backup.tableOptions", {{"table", table}, {"options", text}})));
  }

  // A user table against the declaration the program makes of its description.
  DbResult<void> user_table(const std::string& table, const sql_text::TableDeclaration& stored) {
    // Read apart from the description, which can also hold columns that the catalog has no row
    // for; this set tells the two kinds apart.
    auto catalogued =
        first_texts(db_, "SELECT field_ident FROM _sys_field_meta WHERE table_ident = ?1", {table});
    if (!catalogued) return std::unexpected(catalogued.error());
    std::set<std::string> in_catalog;
    for (const std::string& f : *catalogued) in_catalog.insert(sql_text::folded(f));

    auto description = db_.read_description(Identifier(table));
    if (!description) {
      // A value over the length limit is passed up, for audit_tables to turn into its single
      // answer about the whole catalog. Another failure to read the description counts against
      // this table alone, and the audit goes on with the next.
      if (too_big(description.error())) return std::unexpected(std::move(description.error()));
      out.push_back(unreadable(table));
      return {};
    }
    TableDef def = std::move(*description);
    // A column the catalog does not describe is the file's own, not one to expect.
    std::erase_if(def.fields, [&](const FieldDef& f) {
      // Once dropped here, such a column is missing from the expected ones, so the loop over the
      // stored items reports it as not made.
      return !in_catalog.contains(sql_text::folded(f.ident.text()));
    });
    // A default the program would refuse to give a field (one that changes from one record
    // to the next, reads a table, or takes more than a default may) is none it made.
    for (FieldDef& f : def.fields) {
      // An answer from check is a refusal. Without the default, the expected column has no DEFAULT
      // clause, so a stored column that carries one differs and is reported.
      if (f.default_value && f.default_value->check(f.field_type, f.display_name))
        f.default_value.reset();
    }
    auto items = schema_changes::declaration_items(db_, def);
    if (!items) {
      if (too_big(items.error())) return std::unexpected(std::move(items.error()));
      out.push_back(unreadable(table));
      return {};
    }
    std::vector<sql_text::Item> made;
    for (const std::string& text : *items)
      made.push_back(sql_text::item_of(sql_text::tokens_of(text)));
    Declared expected = declared_of(made);
    // What a field added since the table was made carries in its column instead.
    std::map<std::string, sql_text::Tokens> type_checks;
    // The same check in its two places: type_checks holds the bare expression, as found inside a
    // column, and this map holds the named constraint, as found at the end of the table.
    std::map<std::string, sql_text::Tokens> type_constraints;
    for (const FieldDef& f : def.fields) {
      // Summarising and formula fields are not expected to have a type check, so the search for
      // missing checks below must not ask for one.
      if (f.summarises || f.formula) continue;
      if (auto check = check_expr(f.field_type, f.ident)) {
        type_checks[sql_text::folded(f.ident.text())] = sql_text::tokens_of(*check);
        type_constraints[sql_text::folded(f.ident.text())] = sql_text::tokens_of(
            schema::constraint_clause(schema::type_check_name(def.ident, f.ident), *check));
      }
    }

    std::set<std::string> seen;
    std::set<std::string> checked_in_column;
    std::vector<bool> used(expected.constraints.size(), false);
    // The object's name and the name inside its own SQL text should agree; when they differ even
    // after folding, the declaration is not one to rely on. The items are compared all the same.
    if (sql_text::folded(stored.name) != sql_text::folded(table)) out.push_back(unreadable(table));
    for (const sql_text::Item& item : stored.items) {
      if (item.constraint) {
        if (!take(item.rest, expected.constraints, used)) check_not_made(table, item.rest);
        continue;
      }
      const std::string key = sql_text::folded(item.name);
      const auto want = expected.columns.find(key);
      if (want == expected.columns.end()) {
        column_not_made(table, item.name);
        continue;
      }
      // Noted before the comparison, so a column that is declared otherwise is still asked for its
      // type check further down.
      seen.insert(key);
      if (same(item.rest, want->second)) continue;
      // Three forms of a column are accepted. If `TEXT UNIQUE` is expected, then `TEXT UNIQUE`,
      // plain `TEXT`, and `TEXT CHECK (...)` with exactly the field's type check all pass. The
      // last two are for a column added later, because SQLite's ADD COLUMN does not take UNIQUE
      // and cannot add a table constraint.
      sql_text::Tokens added = want->second;
      if (ends_with_word(added, "UNIQUE")) added.pop_back();
      if (same(item.rest, added)) continue;
      if (const auto check = type_checks.find(key); check != type_checks.end()) {
        // The expression is kept without its outer brackets, so they are put round it here, token
        // by token, as the stored text would have them.
        added.push_back({sql_text::Kind::word, "CHECK"});
        added.push_back({sql_text::Kind::other, "("});
        added.insert(added.end(), check->second.begin(), check->second.end());
        added.push_back({sql_text::Kind::other, ")"});
        if (same(item.rest, added)) {
          // The check is in the column, so the loop below must not look for it again among the
          // table's constraints.
          checked_in_column.insert(key);
          continue;
        }
      }
      column_otherwise(table, item.name, item.rest);
    }
    for (const auto& [column, constraint] : type_constraints) {
      // A field with no stored column, or with its check inside the column, needs no table
      // constraint.
      if (!seen.contains(column) || checked_in_column.contains(column)) continue;
      // Present, or under its name saying something else, which is named already.
      const bool present = std::ranges::any_of(stored.items, [&](const sql_text::Item& i) {
        // A constraint of the right name but other content did not match in the loop above and was
        // reported there; counting it as present avoids a second violation for the same check.
        return i.constraint && (same(i.rest, constraint) || same_name(i.rest, constraint));
      });
      if (present) continue;
      out.push_back(found(
          fmt::format("the table '{}' lacks the check that its field '{}' holds only what its "
                      "type allows",
                      table, column_name(stored, column)),
          Said("backup.checkMissing",
               {{"table", table}, {"column", column_name(stored, column)}})));
    }
    // A table made from a description has no options, so any that are stored, such as WITHOUT
    // ROWID, are reported. The program's own tables may have some, and own_table compares them
    // with the expected ones.
    if (!stored.options.empty()) options_not_made(table, stored.options);
    return {};
  }

  // One of the program's own tables against its declaration; columns an older format lacks
  // may be missing.
  void own_table(const std::string& table, const sql_text::TableDeclaration& stored,
                 const sql_text::TableDeclaration& made) {
    Declared expected = declared_of(made.items);
    std::vector<bool> used(expected.constraints.size(), false);
    for (const sql_text::Item& item : stored.items) {
      if (item.constraint) {
        if (!take(item.rest, expected.constraints, used)) check_not_made(table, item.rest);
        continue;
      }
      // The walk goes over the stored items, not the expected ones, which is why a column that an
      // older file lacks raises nothing here.
      const auto want = expected.columns.find(sql_text::folded(item.name));
      if (want == expected.columns.end())
        column_not_made(table, item.name);
      else if (!same(item.rest, want->second))
        column_otherwise(table, item.name, item.rest);
    }
    if (!same(stored.options, made.options)) options_not_made(table, stored.options);
  }

  void own_index(const SchemaObject& index, const sql_text::Tokens& made) {
    // Text that is absent or cannot be split into tokens gives no value, and the index is then
    // reported like one that differs.
    auto stored = index.sql ? sql_text::tokens(*index.sql) : std::nullopt;
    if (stored && same(index_form(*stored), made)) return;
    index_not_made(index);
  }

  void index_not_made(const SchemaObject& index) {
    out.push_back(found(
        fmt::format("the index '{}' on the table '{}' sorts by something other than the fields "
                    "themselves, which Orvanta never does",
                    index.name, index.table),
        Said("backup.indexNotMade", {{"index", index.name}, {"table", index.table}})));
  }

  // An index on a user table: plain columns, in their own order or the text order, whole.
  DbResult<void> user_index(const SchemaObject& index) {
    auto partial = db_.statement("SELECT \"partial\" FROM pragma_index_list(?1) WHERE name = ?2");
    if (!partial) return std::unexpected(partial.error());
    partial->bind(1, index.table).bind(2, index.name);
    auto row = partial->step();
    if (!row) return std::unexpected(DbError(row.error()));
    // A value that cannot be read counts as 1, that is, as partial, so doubt leads to a violation
    // and not to a pass.
    if (*row && partial->integer(0).value_or(1) != 0) {
      index_not_made(index);
      return {};
    }
    // index_xinfo also lists the columns SQLite adds to find the record, such as the rowid; key =
    // 1 leaves those out. DESC is an SQL keyword, so the column of that name needs its quotes.
    auto keys =
        db_.statement("SELECT cid, \"desc\", coll FROM pragma_index_xinfo(?1) WHERE key = 1");
    if (!keys) return std::unexpected(keys.error());
    keys->bind(1, index.name);
    while (true) {
      auto key = keys->step();
      if (!key) return std::unexpected(DbError(key.error()));
      if (!*key) return {};
      // SQLite gives a cid of -1 for the rowid and -2 for an expression, so a plain column is 0 or
      // more. The fallbacks of -1, 1 and the empty collation all fail the test below, so a key
      // that cannot be read is reported.
      const auto cid = keys->integer(0).value_or(-1);
      const auto descending = keys->integer(1).value_or(1);
      const std::string collation = keys->optional_text(2).value_or(std::nullopt).value_or("");
      if (cid < 0 || descending != 0 || (collation != "BINARY" && collation != "orvan_text")) {
        index_not_made(index);
        // One unsuitable key is enough; stopping here keeps it to one violation for the index.
        return {};
      }
    }
  }

 private:
  // Finds the spelling the stored table uses, since messages should not show the folded key. The
  // key itself is the answer when no column matches.
  static std::string column_name(const sql_text::TableDeclaration& stored, const std::string& key) {
    for (const sql_text::Item& i : stored.items)
      if (!i.constraint && sql_text::folded(i.name) == key) return i.name;
    return key;
  }

  Database& db_;
};

DbResult<std::vector<Violation>> audit(Database& db) {
  auto objects = schema_objects(db);
  if (!objects) return std::unexpected(objects.error());
  std::set<std::string> user_tables;
  for (const SchemaObject& o : *objects) {
    // CREATE VIRTUAL is 14 characters long, so the first 20 are enough to tell and the rest of a
    // long declaration need not be folded.
    const bool virtual_table =
        o.sql && sql_text::folded(o.sql->substr(0, 20)).starts_with("CREATE VIRTUAL");
    if (o.type == "table" && !virtual_table && !o.name.starts_with("sqlite_") &&
        !schema::system_tables::is_system(o.name))
      user_tables.insert(o.name);
  }
  // Bounded before anything is described: the program keeps at most one catalog row per
  // field of each table.
  auto fields = one_integer(db, "SELECT count(*) FROM _sys_field_meta");
  auto joins =
      one_integer(db,
                  "SELECT (SELECT count(*) FROM _sys_relationships) + (SELECT count(*) FROM "
                  "_sys_relationship_fields)");
  if (!fields) return std::unexpected(fields.error());
  if (!joins) return std::unexpected(joins.error());
  // The spare table in the product leaves some room: with 3 user tables, up to 4 times max_fields
  // rows are allowed. The joins figure adds up two tables, hence twice the limit, 200,000 rows.
  // The cast makes both sides unsigned, and a count is not negative.
  if (static_cast<std::uint64_t>(*fields) > (user_tables.size() + 1) * schema::max_fields ||
      *joins > 2 * most_relationships)
    return std::vector<Violation>{catalog_too_large()};

  Audit audit(db);
  const Own& program = own();
  for (const SchemaObject& o : *objects) {
    // SQLite keeps no text for the indexes it makes itself for UNIQUE and PRIMARY KEY; those
    // clauses are compared as part of their table.
    if (!o.sql) continue;
    if (o.type == "table" && user_tables.contains(o.name)) {
      auto tokens = sql_text::tokens(*o.sql);
      auto stored = tokens ? sql_text::read_table(*tokens) : std::nullopt;
      if (!stored) {
        audit.out.push_back(audit.unreadable(o.name));
        // An unreadable table is one violation, and the objects after it are still looked at.
        continue;
      }
      if (auto r = audit.user_table(o.name, *stored); !r) return std::unexpected(r.error());
    } else if (o.type == "table") {
      const auto made = program.tables.find(sql_text::folded(o.name));
      if (made == program.tables.end()) continue;  // named by the schema audit
      auto tokens = sql_text::tokens(*o.sql);
      auto stored = tokens ? sql_text::read_table(*tokens) : std::nullopt;
      if (!stored) {
        audit.out.push_back(audit.unreadable(o.name));
        continue;
      }
      audit.own_table(o.name, *stored, made->second);
    } else if (o.type == "index") {
      // The program's own index names are tried first, whichever table the index is on. An index
      // on a user table that bears such a name must therefore match the program's declaration in
      // full, table included.
      if (const auto made = program.indexes.find(sql_text::folded(o.name));
          made != program.indexes.end()) {
        audit.own_index(o, made->second);
      } else if (user_tables.contains(o.table)) {
        if (auto r = audit.user_index(o); !r) return std::unexpected(r.error());
      }
    }
  }
  // A member is not moved from by a plain return, so without std::move the list would be copied.
  return std::move(audit.out);
}

}  // namespace

DbResult<std::vector<Violation>> audit_tables(Database& db) {
  // The limit must have a name to last until the function returns; a temporary would restore the
  // old one at the end of this line. 16 << 20 is 16,777,216 bytes.
  const Limited values(db.handle(), SQLITE_LIMIT_LENGTH, most_value_bytes);
  auto found = audit(db);
  // When a value is over the limit, the violations gathered so far are given up for this single
  // one. Other failures reach the caller as errors.
  if (!found && too_big(found.error())) return std::vector<Violation>{catalog_too_large()};
  return found;
}

}  // namespace orvan::core
