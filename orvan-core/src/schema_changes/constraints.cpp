/*
 * Puts limits on a table's fields and takes them off: a value required, a list of rules, and no
 * duplicates in one field or in a group of them. Each entry point refuses system tables first,
 * then reads the table as described now, and works from that description. Putting a limit on first
 * asks SQLite whether stored records already break it; if so, nothing is written and the refusal
 * carries both an English sentence and a Said with the same examples. What belongs to the column's
 * own declaration is changed by re-creating the table and its view in one transaction, while
 * uniqueness is mostly a matter of creating or dropping an index.
 */
#include "schema_changes/constraints.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "formula/rule_check.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/each_row.hpp"
#include "orvan/core/storage/transaction.hpp"
#include "orvan/core/text/joined.hpp"
#include "orvan/core/value.hpp"
#include "schema_changes/rebuild.hpp"
#include "schema_changes/views.hpp"

namespace orvan::core::schema_changes {

namespace {

// The most ids or repeated values a refusal spells out. The total is counted by a separate query,
// so the sentence can still say how many were left out.
constexpr std::int64_t EXAMPLES = 5;
constexpr std::size_t MOST_RULES = 8;
constexpr std::size_t MOST_GROUPED = 8;

// The English half of a refusal's list. Callers that go on to move the items into a Said must call
// this first, because the move empties the texts.
std::string item_texts(const std::vector<SaidItem>& items) {
  std::vector<std::string> texts;
  for (const SaidItem& i : items) texts.push_back(i.text);
  return joined(texts, ", ");
}

// Shared by the required and the unique checks, so both refuse a summary field in the same words.
DbError summary_refusal(const FieldDef& f) {
  return DbError::invalid(fmt::format("'{}' summarises other records, so it cannot be required "
                                      "or unique — it is whatever those records add up to.",
                                      f.display_name))
      .said(Said("schema.summaryRequired", {{"field", f.display_name}}));
}

// The SQL test for "holds nothing": blanks alone count as nothing in text.
std::string empty_test(const FieldDef& f) {
  // The result is a bare condition with an OR in it, meant to stand alone after WHERE; joined to
  // another test with AND it would need parentheses. For a text field named note it reads "note"
  // IS NULL OR trim("note") = ''. SQLite's one-argument trim strips spaces only, so a lone tab or
  // line break counts as something.
  const std::string q = f.ident.quoted();
  const bool text = std::holds_alternative<field_type::Text>(f.field_type) ||
                    std::holds_alternative<field_type::Memo>(f.field_type);
  return text ? fmt::format("{0} IS NULL OR trim({0}) = ''", q) : fmt::format("{} IS NULL", q);
}

// Re-creates `target` and its view in one transaction, `also` written inside it.
DbResult<void> rebuilt(Database& db, const TableDef& target, const InsideRebuild& also = {}) {
  // The callback runs inside the rebuild's transaction, so a failure in `also` or in the view
  // comes back as the rebuild's failure. The view is re-created last, after `also` has written.
  return rebuild_table_with(db, target, keep_every_field, std::nullopt, [&](Database& d) {
    // With no `also` given the function is empty, and calling it would throw.
    if (also) {
      if (auto r = also(d); !r) return r;
    }
    return rebuild_view(d, target.ident);
  });
}

// Works on its own copy, so the caller's description stays as it was read. A field that isn't
// there leaves the copy unchanged without an error, which is why callers look the field up first.
TableDef with_field(TableDef def, const Identifier& field, const auto& change) {
  for (FieldDef& f : def.fields)
    if (f.ident == field) change(f);
  return def;
}

DbResult<void> run(Database& db, const std::string& sql) { return db.execute(sql); }

// The stored value of column `i` as the field's type writes it.
std::string rendered(const Statement& st, int i, const FieldType& type) {
  // NULL becomes an empty string here, so a caller can't tell it from a value that renders as
  // nothing.
  if (st.is_null(i)) return {};
  return Value::from_storage(type, column_sql(st.raw(), i)).render();
}

// Every field identifier of `a` is in `b`, and they are as many.
bool same_group(const std::vector<Identifier>& a, const std::vector<Identifier>& b) {
  // Order doesn't matter: (a, b) matches (b, a). The test relies on `a` having no repeats, since
  // (a, a) would match (a, b); callers therefore pass the stored group or the index's columns
  // first and the caller's own list second.
  if (a.size() != b.size()) return false;
  return std::ranges::all_of(a, [&](const Identifier& f) { return std::ranges::count(b, f) > 0; });
}

std::string quoted_list(const std::vector<Identifier>& fields) {
  std::vector<std::string> q;
  for (const Identifier& f : fields) q.push_back(f.quoted());
  return joined(q, ", ");
}

}  // namespace

// Hands back a copy of the field, matched on the identifier's exact text, so callers can keep it
// independently of the table description.
DbResult<FieldDef> field_to_rule(const TableDef& table, const Identifier& field) {
  for (const FieldDef& f : table.fields)
    if (f.ident.text() == field.text()) return f;
  return std::unexpected(DbError::invalid(fmt::format("there is no field '{}' in '{}'",
                                                      field.text(), table.display_name))
                             .said(Said("schema.noSuchField",
                                        {{"field", field.text()}, {"table", table.display_name}})));
}

// With 12 in total and 5 shown this gives "and 7 more"; with 5 and 5 it gives nothing, so the list
// ends without a tail.
std::optional<SaidItem> more_than_shown(std::int64_t total, std::int64_t shown) {
  const std::int64_t rest = total - shown;
  if (rest < 1) return std::nullopt;
  return SaidItem{fmt::format("and {} more", rest),
                  Said("list.more", {{"count", std::to_string(rest)}})};
}

// Adds each item as a part of its own, numbered from 1: prefix "ids" with two items gives parts
// "ids.1" and "ids.2". Takes the items by value because it moves their texts and nested messages
// out.
Said numbered(Said said, std::string_view prefix, std::vector<SaidItem> items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    said = std::move(said).part(fmt::format("{}.{}", prefix, i + 1), std::move(items[i].text),
                                std::move(items[i].nested));
  }
  return said;
}

// Making a field required is refused while any record is empty there, since the re-created table
// could not take those records in. Asking for the state the field already has succeeds without
// writing.
DbResult<void> set_field_required(Database& db, const Identifier& table, const Identifier& field,
                                  bool required) {
  if (auto r = refuse_system_table(table.text()); !r) return r;
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  auto f = field_to_rule(*def, field);
  if (!f) return std::unexpected(f.error());
  // Lifting the requirement comes before the checks below because no stored record can break a
  // looser rule, so neither the data nor the kind of field matters.
  if (!required) {
    if (!f->required) return {};
    return rebuilt(db, with_field(*def, field, [](FieldDef& d) { d.required = false; }));
  }
  if (f->summarises) return std::unexpected(summary_refusal(*f));
  if (f->calculated) {
    return std::unexpected(
        DbError::invalid(fmt::format("'{}' is worked out from other fields, so it cannot also be "
                                     "required.",
                                     f->display_name))
            .said(Said("schema.formulaRequired", {{"field", f->display_name}})));
  }
  if (f->required) return {};

  const std::string test = empty_test(*f);
  // Counts every empty record, not just those listed, because the sentence and the message both
  // give the full number.
  auto n = one_integer(db, fmt::format("SELECT count(*) FROM {} WHERE {}", table.quoted(), test));
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return rebuilt(db, with_field(*def, field, [](FieldDef& d) { d.required = true; }));

  // Ordered by id so that the same data gives the same examples. With 8 empty records, five ids
  // are listed and the tail says "and 3 more".
  auto st = db.statement(fmt::format("SELECT \"_id\" FROM {} WHERE {} ORDER BY \"_id\" LIMIT {}",
                                     table.quoted(), test, EXAMPLES));
  if (!st) return std::unexpected(st.error());
  auto ids = all_rows<std::int64_t>(*st);
  if (!ids) return std::unexpected(ids.error());
  std::vector<SaidItem> items;
  for (const auto& [id] : *ids) items.push_back(SaidItem{std::to_string(id), std::nullopt});
  // Measured against the ids actually read, which may be fewer than the limit.
  if (auto more = more_than_shown(*n, std::int64_t(ids->size()))) items.push_back(*more);

  const bool one = *n == 1;
  const std::string sentence = fmt::format(
      "'{}' can't be required: {} '{}' {} {}. Fill {} in first, and then it can be.",
      f->display_name, one ? std::string("1 record in") : fmt::format("{} records in", *n),
      def->display_name, one ? "holds nothing there — record" : "hold nothing there — records",
      item_texts(items), one ? "it" : "those");
  Said said(
      "required.empty",
      {{"field", f->display_name}, {"table", def->display_name}, {"count", std::to_string(*n)}});
  // The items are given away here, which is safe only because the sentence above was already built
  // from them.
  return std::unexpected(
      DbError::invalid(sentence).said(numbered(std::move(said), "ids", std::move(items))));
}

// The list given replaces the field's whole list, so an empty one clears it. Each rule must suit
// the field, compile to an SQL check and hold for the stored records before anything is written.
DbResult<void> set_field_rules(Database& db, const Identifier& table, const Identifier& field,
                               const std::vector<Rule>& rules) {
  if (auto r = refuse_system_table(table.text()); !r) return r;
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  auto found = field_in(*def, field);
  if (!found) return std::unexpected(found.error());
  const FieldDef f = **found;
  if (rules.size() > MOST_RULES) {
    return std::unexpected(
        DbError::invalid(
            fmt::format("a field can have at most {} rules, and this one has {}", MOST_RULES, rules.size()))
            .said(Said("rules.tooMany", {{"max", std::to_string(MOST_RULES)},
                                         {"count", std::to_string(rules.size())}})));
  }
  if (f.calculated) {
    return std::unexpected(
        DbError::invalid(fmt::format("'{}' is worked out from other fields, so there is nothing "
                                     "to check. Change the formula instead.",
                                     f.display_name))
            .said(Said("rules.onFormula", {{"field", f.display_name}})));
  }
  // Asks every rule whether it fits this field before any query runs, so an unsuitable rule is
  // refused without reading the records.
  for (const Rule& rule : rules) {
    if (auto refused = rule.refused_for(f))
      return std::unexpected(DbError::invalid(refused->message).said(refused->said));
  }
  auto surroundings = around(db, *def);
  if (!surroundings) return std::unexpected(surroundings.error());
  // The checks are compiled against the field as it would be with the new rules, not as it is now.
  FieldDef carrying = f;
  carrying.rules = rules;
  // What to select from comes from the database object rather than the bare table name, and goes
  // into the query as it stands, without further quoting.
  auto source = db.read_from(table);
  if (!source) return std::unexpected(source.error());
  for (const Rule& rule : rules) {
    auto check = formula::rule_check(rule, carrying, *surroundings);
    if (!check) return std::unexpected(DbError::invalid(check.error()));
    // Each rule gets its own count, so the refusal can name the first one that is broken. A check
    // that works out to NULL isn't counted, because NOT NULL is NULL; a SQLite CHECK constraint
    // lets such a record through as well.
    auto broken =
        one_integer(db, fmt::format("SELECT count(*) FROM {} WHERE NOT ({})", *source, *check));
    if (!broken) return std::unexpected(broken.error());
    if (*broken == 0) continue;
    const std::string described = rule.describes(carrying);
    return std::unexpected(
        DbError::conflict(
            *broken == 1
                ? fmt::format("{} record in '{}' already breaks that rule: {}. Sort it out first, "
                              "and then the rule can be kept.",
                              *broken, def->display_name, described)
                : fmt::format("{} records in '{}' already break that rule: {}. Sort those out "
                              "first, and then the rule can be kept.",
                              *broken, def->display_name, described))
            .said(Said("rules.broken",
                       {{"count", std::to_string(*broken)}, {"table", def->display_name}})
                      .part("rule", described, rule.said(carrying))));
  }
  // Comes after the checks, so even an unchanged list is tested against the records; it merely
  // saves the rebuild.
  if (f.rules == rules) return {};
  // The table's new shape and the stored rules column are written in the same transaction, so one
  // can't be kept without the other.
  return rebuilt(
      db, with_field(*def, field, [&](FieldDef& d) { d.rules = rules; }),
      [&](Database& d) -> DbResult<void> {
        auto st = d.statement(
            "UPDATE _sys_field_meta SET rules = ?3 WHERE table_ident = ?1 AND "
            "field_ident = ?2");
        if (!st) return std::unexpected(st.error());
        st->bind(1, table.text()).bind(2, field.text()).bind(3, schema::rules_column(rules));
        if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
        return {};
      });
}

// Needs no rebuild: a unique index on the existing table is enough. The queries before it exist to
// explain a refusal with examples, where SQLite would only report that the index failed.
DbResult<void> set_field_unique(Database& db, const Identifier& table, const Identifier& field) {
  if (auto r = refuse_system_table(table.text()); !r) return r;
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  auto f = field_to_rule(*def, field);
  if (!f) return std::unexpected(f.error());
  if (f->summarises) return std::unexpected(summary_refusal(*f));
  if (f->unique) return {};
  const std::string q = field.quoted();
  // Counts repeated values, not records: three records with A and two with B give 2. NULLs are
  // left out because a SQLite unique index lets them repeat.
  auto g = one_integer(db, fmt::format("SELECT count(*) FROM (SELECT 1 FROM {} WHERE {} IS NOT "
                                       "NULL GROUP BY {} HAVING count(*) > 1)",
                                       table.quoted(), q, q));
  if (!g) return std::unexpected(g.error());
  if (*g == 0) {
    // Table orders and field code give idx_orders_code_unique. Should a duplicate arrive after the
    // count, creating the index still fails, so the count isn't what guarantees uniqueness.
    const Identifier index(fmt::format("idx_{}_{}_unique", table.text(), field.text()));
    return run(db,
               fmt::format("CREATE UNIQUE INDEX {} ON {} ({})", index.quoted(), table.quoted(), q));
  }
  // The worst repeats come first, and equal counts are ordered by value so the list is steady.
  auto st = db.statement(fmt::format(
      "SELECT {0}, count(*) FROM {1} WHERE {0} IS NOT NULL GROUP BY {0} HAVING count(*) > 1 "
      "ORDER BY count(*) DESC, {0} LIMIT {2}",
      q, table.quoted(), EXAMPLES));
  if (!st) return std::unexpected(st.error());
  std::vector<SaidItem> items;
  auto read = each_row(*st, [&](Statement& row) -> DbResult<void> {
    auto records = row.integer(1);
    if (!records) return std::unexpected(DbError(records.error()));
    const std::string value = rendered(row, 0, f->field_type);
    items.push_back(SaidItem{
        fmt::format("'{}' on {} records", value, *records),
        Said("unique.repeatsOn", {{"value", value}, {"count", std::to_string(*records)}})});
    return {};
  });
  if (!read) return std::unexpected(read.error());
  // Taken before the tail is added, so it counts values only. Seven repeated values with five
  // shown give "and 2 more".
  const auto shown = std::int64_t(items.size());
  if (auto more = more_than_shown(*g, shown)) items.push_back(*more);
  const std::string listed = item_texts(items);
  const std::string sentence =
      *g == 1 ? fmt::format(
                    "more than one record in '{}' already has the same {} — {}. Sort "
                    "that out first; after that, no new duplicate can be added.",
                    def->display_name, f->display_name, listed)
              : fmt::format(
                    "{} values of {} are each on more than one record in '{}' — {}. "
                    "Sort those out first; after that, no new duplicate can be added.",
                    *g, f->display_name, def->display_name, listed);
  Said said(
      "unique.repeats",
      {{"field", f->display_name}, {"table", def->display_name}, {"count", std::to_string(*g)}});
  return std::unexpected(
      DbError::conflict(sentence).said(numbered(std::move(said), "values", std::move(items))));
}

// Leaves groups of fields alone and removes only uniqueness that rests on this one field. How it
// does so depends on where that uniqueness comes from: a named index can be dropped, a column's
// UNIQUE needs the table re-created.
DbResult<void> clear_field_unique(Database& db, const Identifier& table, const Identifier& field) {
  if (auto r = refuse_system_table(table.text()); !r) return r;
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  auto f = field_to_rule(*def, field);
  if (!f) return std::unexpected(f.error());
  if (!f->unique) return {};
  // A field is unique through indexes of its own, through its column's UNIQUE, or both
  // (a rebuild writes both); clearing it takes away every one of them at once.
  auto st = db.statement(
      "SELECT name, sql IS NOT NULL FROM sqlite_schema WHERE type = 'index' AND tbl_name = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text());
  auto indexes = all_rows<std::string, std::int64_t>(*st);
  if (!indexes) return std::unexpected(indexes.error());
  // Two sources are needed: sqlite_schema tells whether an index has SQL of its own, and this list
  // tells whether it is unique. They are matched by name below.
  auto listed = db.index_list(table);
  if (!listed) return std::unexpected(listed.error());
  std::vector<std::string> drops;
  bool declared = false;
  for (const auto& [name, has_sql] : *indexes) {
    const bool unique = std::ranges::any_of(
        *listed, [&](const auto& index) { return index.first == name && index.second; });
    if (!unique) continue;
    auto columns = db.index_columns(name);
    if (!columns) return std::unexpected(columns.error());
    // An index over several fields is a group rule that merely includes this field, so it must
    // survive.
    if (columns->size() != 1 || (*columns)[0] != field.text()) continue;
    // An index SQLite made itself for a UNIQUE in the table's declaration has no SQL and can't be
    // dropped by name. It is only noted here and goes when the table is re-created without it.
    if (has_sql != 0)
      drops.push_back(fmt::format("DROP INDEX {};", Identifier(name).quoted()));
    else
      declared = true;
  }
  const std::string dropping = joined(drops, "\n");
  // With named indexes alone the table can stay as it is. The transaction makes several drops
  // count as one change, and Immediate takes the write lock at the start rather than at the first
  // drop.
  if (!declared) {
    auto tx = Transaction::begin(db.handle(), Transaction::Mode::Immediate);
    if (!tx) return std::unexpected(DbError(tx.error()));
    if (auto r = db.execute(dropping); !r) return r;
    if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));
    return {};
  }
  // The drops run inside the rebuild, so both forms of uniqueness go together. The text is empty
  // when the column's UNIQUE was the only one.
  return rebuilt(db, with_field(*def, field, [](FieldDef& d) { d.unique = false; }),
                 [&](Database& d) { return d.execute(dropping); });
}

// Like set_field_unique, it ends in a unique index and no rebuild, but it reports just one
// clashing combination rather than a list of five.
DbResult<void> add_unique_together(Database& db, const Identifier& table,
                                   const std::vector<Identifier>& fields) {
  if (auto r = refuse_system_table(table.text()); !r) return r;
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  if (fields.size() < 2) {
    return std::unexpected(
        DbError::invalid("a rule like this needs two fields or more. For one field on its own, "
                         "choose 'no duplicates' on that field")
            .said(Said("unique.needsTwo")));
  }
  if (fields.size() > MOST_GROUPED) {
    return std::unexpected(
        DbError::invalid(fmt::format("a rule like this can cover at most {} fields", MOST_GROUPED))
            .said(Said("unique.tooMany", {{"max", std::to_string(MOST_GROUPED)}})));
  }
  // Kept in the order the fields were given, because the clash query selects its columns in that
  // order and grouped[i] must describe column i.
  std::vector<FieldDef> grouped;
  for (const Identifier& id : fields) {
    auto f = field_to_rule(*def, id);
    if (!f) return std::unexpected(f.error());
    if (std::ranges::any_of(grouped,
                            [&](const FieldDef& g) { return g.display_name == f->display_name; })) {
      return std::unexpected(
          DbError::invalid(fmt::format("'{}' is in this rule twice", f->display_name))
              .said(Said("unique.fieldTwice", {{"field", f->display_name}})));
    }
    grouped.push_back(std::move(*f));
  }
  // A group counts as already there whatever the order of its fields, so (a, b) refuses a later
  // (b, a).
  for (const auto& group : def->unique_together) {
    if (same_group(group, fields)) {
      return std::unexpected(
          DbError::invalid(fmt::format("'{}' already has that rule", def->display_name))
              .said(Said("unique.alreadyHas", {{"table", def->display_name}})));
    }
  }
  // Empty values never clash in a SQLite UNIQUE index, so they are left out here too: what
  // this finds is exactly what the index would refuse.
  std::vector<std::string> present;
  // One NULL among the fields takes the record out of the comparison: two records with (1, NULL)
  // do not clash, but two with (1, 2) do.
  for (const Identifier& id : fields) present.push_back(id.quoted() + " IS NOT NULL");
  const std::string columns = quoted_list(fields);
  auto st =
      db.statement(fmt::format("SELECT {0} FROM {1} WHERE {2} GROUP BY {0} HAVING count(*) "
                               "> 1 LIMIT 1",
                               columns, table.quoted(), joined(present, " AND ")));
  if (!st) return std::unexpected(st.error());
  auto clash = st->step();
  if (!clash) return std::unexpected(DbError(clash.error()));
  if (*clash) {
    std::vector<SaidItem> items;
    for (std::size_t i = 0; i < grouped.size(); ++i) {
      const FieldDef& g = grouped[i];
      const std::string value = rendered(*st, int(i), g.field_type);
      // NULLs were filtered out by the query, so what lands here is a stored value that renders as
      // nothing, such as an empty text. It gets wording of its own instead of a bare pair of
      // quotes.
      if (value.empty()) {
        items.push_back(SaidItem{fmt::format("{} empty", g.display_name),
                                 Said("unique.pairEmpty", {{"field", g.display_name}})});
      } else {
        items.push_back(
            SaidItem{fmt::format("{} '{}'", g.display_name, value),
                     Said("unique.pair", {{"field", g.display_name}, {"value", value}})});
      }
    }
    const std::string sentence = fmt::format(
        "more than one record in '{}' already has {}. Sort those out first; after "
        "that, no new duplicate can be added.",
        def->display_name, item_texts(items));
    return std::unexpected(DbError::conflict(sentence).said(
        Said("unique.recordsClash", {{"table", def->display_name}}).list("pairs", items)));
  }
  // Table t with fields a and b gives idx_t_a_b_unique. The order given sets both the name and the
  // order of the index's columns.
  std::vector<std::string> names;
  for (const Identifier& id : fields) names.push_back(id.text());
  const Identifier index(fmt::format("idx_{}_{}_unique", table.text(), joined(names, "_")));
  return run(db, fmt::format("CREATE UNIQUE INDEX {} ON {} ({})", index.quoted(), table.quoted(),
                             columns));
}

// Finds the index by the fields it covers, not by its name, so the fields may be given in another
// order than when the rule was made.
DbResult<void> drop_unique_together(Database& db, const Identifier& table,
                                    const std::vector<Identifier>& fields) {
  if (auto r = refuse_system_table(table.text()); !r) return r;
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  // Built once because two exits use it: the table has no such group, or no unique index matches
  // it.
  const DbError none = DbError::invalid(fmt::format("'{}' has no such rule", def->display_name))
                           .said(Said("unique.noSuchRule", {{"table", def->display_name}}));
  if (std::ranges::none_of(def->unique_together,
                           [&](const auto& group) { return same_group(group, fields); }))
    return std::unexpected(none);
  auto listed = db.index_list(table);
  if (!listed) return std::unexpected(listed.error());
  for (const auto& [name, unique] : *listed) {
    if (!unique) continue;
    auto columns = db.index_columns(name);
    if (!columns) return std::unexpected(columns.error());
    std::vector<Identifier> named;
    // An index entry without a column name, as SQLite reports for an expression, adds nothing to
    // the list being compared.
    for (const auto& c : *columns)
      if (c) named.emplace_back(*c);
    // Stops at the first unique index that covers the group, so one call drops one index.
    if (same_group(named, fields))
      return run(db, fmt::format("DROP INDEX {}", Identifier(name).quoted()));
  }
  return std::unexpected(none);
}

}  // namespace orvan::core::schema_changes
