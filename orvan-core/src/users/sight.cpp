/*
 * Works out what a user, or one role alone, may see of a table: a row filter, the hidden fields
 * and the read-only ones. The reading grants are merged so that the most generous one wins, then
 * summaries that reach into tables the reader sees only in part are hidden, and last the
 * worked-out fields that read something hidden. Judging a summary needs the sight of the far
 * table, so `sight_of` and `veil_for` call each other, with a depth that ends the recursion. The
 * results also serve to strip a table's definition and to list the roles that a field is kept
 * from.
 */
#include "orvan/core/users/sight.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <vector>

#include "orvan/core/formula/formula.hpp"
#include "formula/names.hpp"
#include "orvan/core/said.hpp"
#include "orvan/core/storage/database.hpp"
#include "storage/relationship_list.hpp"
#include "orvan/core/users/accounts.hpp"
#include "users/filters.hpp"
#include "orvan/core/users/roles.hpp"
#include "users/rows_internal.hpp"

namespace orvan::core {

namespace {

using users_detail::column;
using users_detail::each_row;

// Far sights are worked out to this depth; beyond it summaries are judged by name.
constexpr std::uint8_t DEEPEST = 4;

// One role's grant on one table. No `filter` means the grant opens every record; `field_access` is
// still the stored text, read later by `read_field_access`; `role` is kept so that an error can
// say whose grant is broken.
struct ReadingGrant {
  std::optional<std::string> filter;
  std::optional<std::string> field_access;
  std::string role;
};

// Whose grants a sight is worked out from: a user's, through all their roles, or one
// role's alone.
struct Whose {
  // A user's id, or a role's when `one_role` is set. The two are looked up in different columns,
  // so the flag must travel with the id.
  std::int64_t id = 0;
  bool one_role = false;
};

DbResult<bool> admin(Database& db, Whose whose) {
  if (!whose.one_role) return is_admin(db, whose.id);
  auto st = db.statement("SELECT count(*) FROM _sys_roles WHERE id = ?1 AND is_admin = 1");
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, whose.id);
  auto n = users_detail::single_integer(*st);
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

// For one role this puts the same test on `can_read` as `reading_grants` does. It does not look at
// the role's admin flag: `sight_of` has already returned an open sight for an admin before it
// comes to summaries.
DbResult<bool> may_read(Database& db, Whose whose, const Identifier& table) {
  if (!whose.one_role) {
    auto rights = permissions(db, whose.id, table);
    if (!rights) return std::unexpected(rights.error());
    return rights->read;
  }
  auto st = db.statement(
      "SELECT count(*) FROM _sys_permissions WHERE role_id = ?1 AND table_ident = ?2 AND "
      "can_read <> 0");
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, whose.id).bind(2, table.text());
  auto n = users_detail::single_integer(*st);
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

// Only grants that let the role read the table count: a role that may only add records
// must not lift another role's filter or open the fields it holds back.
DbResult<std::vector<ReadingGrant>> reading_grants(Database& db, Whose whose,
                                                   const Identifier& table) {
  // Both statements take the same two parameters and give their columns in the same order, so the
  // binding and reading below serve either. A change to one must be made to the other.
  auto st = db.statement(
      whose.one_role ? "SELECT p.row_filter, p.field_access, r.name FROM _sys_permissions p\n"
                       "JOIN _sys_roles r ON r.id = p.role_id\n"
                       "WHERE p.role_id = ?1 AND p.table_ident = ?2 AND p.can_read <> 0"
                     : "SELECT p.row_filter, p.field_access, r.name FROM _sys_permissions p\n"
                       "JOIN _sys_user_roles ur ON ur.role_id = p.role_id\n"
                       "JOIN _sys_roles r ON r.id = p.role_id\n"
                       "WHERE ur.user_id = ?1 AND p.table_ident = ?2 AND p.can_read <> 0");
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, whose.id).bind(2, table.text());
  std::vector<ReadingGrant> out;
  auto r = each_row(*st, [&](Statement& row) -> DbResult<void> {
    auto filter = column(row.optional_text(0));
    auto access = column(row.optional_text(1));
    auto role = column(row.text(2));
    if (!filter) return std::unexpected(filter.error());
    if (!access) return std::unexpected(access.error());
    if (!role) return std::unexpected(role.error());
    out.push_back(ReadingGrant{std::move(*filter), std::move(*access), std::move(*role)});
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// The formula compiler's refusals, as against failures of the file itself.
bool is_refusal(const DbError& e) { return e.is<db_error::Invalid>() || e.is<db_error::Said>(); }

// Wraps a refusal with the role and table it concerns. The cause goes along as English text and,
// where it has one, as its own `Said`, nested as the part "why".
DbError filter_broken(const std::string& role, const std::string& table, const DbError& why) {
  std::string english = why.text();
  std::optional<Said> nested;
  if (const Said* s = why.message()) nested = *s;
  return DbError::invalid(
             fmt::format("the record filter of the role '{}' on '{}' no longer works out — {}. An "
                         "administrator can mend it on the People screen.",
                         role, table, english))
      .said(Said("sight.filterBroken", {{"role", role}, {"table", table}})
                .part("why", english, std::move(nested)));
}

// Whether the formula names one of the table's fields in `hidden`, directly or as the far
// field of a summary across a relationship back to the table itself. A formula that does
// not read as tokens may name anything.
bool names_hidden(const std::string& text, const formula::Around& around,
                  const std::set<Identifier>& hidden) {
  auto tokens = formula::tokenise_spanned(text);
  if (!tokens) return true;
  // The table is compared as well as the field, since a far table may have a field of the same
  // name that is not hidden.
  return std::ranges::any_of(formula::field_names(*tokens, around), [&](const formula::NameAt& n) {
    return n.table == around.table.ident && hidden.contains(n.field);
  });
}

// A worked-out field gives away what it reads, so one that reads a hidden field, itself
// or through other worked-out fields, is hidden with it.
DbResult<void> hide_what_reads_hidden(Database& db, const Identifier& table, Sight& sight) {
  if (sight.hidden.empty()) return {};
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  auto worked_out = [](const FieldDef& f) { return f.formula || f.calculated; };
  if (std::ranges::none_of(def->fields, worked_out)) return {};
  auto around = core::around(db, *def);
  if (!around) return std::unexpected(around.error());
  // Repeated until a pass adds nothing, because a field may read one that stands later in the
  // table. With `a` hidden and the fields in the order c = b + 1, b = a + 1, the first pass hides
  // only b, the second hides c and the third ends the loop. Hidden fields are skipped, so each
  // further pass needs a new one and the loop must end.
  for (bool grew = true; grew;) {
    grew = false;
    for (const FieldDef& f : def->fields) {
      if (!worked_out(f) || sight.hidden.contains(f.ident)) continue;
      // A calculated field without a formula does not show here what it reads, so it is hidden as
      // soon as anything in the table is.
      if (f.formula && !names_hidden(*f.formula, *around, sight.hidden)) continue;
      sight.hidden.insert(f.ident);
      grew = true;
    }
  }
  return {};
}

}  // namespace

// Highlights and must-be-true rules carry formulas, which would tell of a hidden field even with
// the field itself gone. Those that name one, or do not read as tokens, are dropped before the
// fields are veiled.
TableDef told(const Sight& sight, TableDef table) {
  if (sight.hidden.empty()) return table;
  const formula::Around whole{table, {}, true};
  auto names_kept = [&](const std::string& text) {
    return names_hidden(text, whole, sight.hidden);
  };
  for (FieldDef& f : table.fields) {
    std::erase_if(f.formatting, [&](const Highlight& h) { return names_kept(h.when); });
    std::erase_if(f.rules, [&](const Rule& r) {
      const auto* must = std::get_if<rule::MustBeTrue>(&r);
      // Rules of other kinds give a null `must` and stay.
      return must && names_kept(must->formula);
    });
  }
  return sight.veiled(std::move(table));
}

namespace {

// Declared ahead because `sight_of` and `veil_for` call each other.
DbResult<void> veil_for(Database& db, Whose whose, const Identifier& table, Sight& sight,
                        std::uint8_t depth);

// An admin gets an open sight, and so does a reader without any reading grant: the right to read
// is not judged here, so a caller must check it separately. `depth` is the number of relationships
// already crossed.
DbResult<Sight> sight_of(Database& db, Whose whose, const Identifier& table, std::uint8_t depth) {
  auto all = admin(db, whose);
  if (!all) return std::unexpected(all.error());
  if (*all) return Sight{};
  auto grants = reading_grants(db, whose, table);
  if (!grants) return std::unexpected(grants.error());
  if (grants->empty()) return Sight{};

  Sight sight;
  // One grant without a filter opens every record, so the other filters are then not even
  // compiled, and a broken one among them raises no error.
  bool every_record = std::any_of(grants->begin(), grants->end(),
                                  [](const ReadingGrant& g) { return !g.filter; });
  if (!every_record) {
    // The definition only gives the name shown in an error; if it cannot be read, the identifier
    // stands in.
    auto def = db.describe_table(table);
    std::string shown = def ? def->display_name : table.text();
    std::string joined;
    for (const auto& g : *grants) {
      auto test = compile_filter(db, table, *g.filter);
      if (!test) {
        if (is_refusal(test.error())) return std::unexpected(filter_broken(g.role, shown, test.error()));
        return std::unexpected(test.error());
      }
      if (!joined.empty()) joined += " OR ";
      // A record is seen if any one grant lets it through. The parentheses keep each test whole: x
      // and y become "(x) OR (y)".
      joined += "(" + *test + ")";
    }
    sight.row_filter = std::move(joined);
  }

  // Per field: how many grants hold it back, and whether any only makes it read-only.
  struct Held {
    std::size_t grants = 0;
    bool some_read_only = false;
  };
  std::map<Identifier, Held> held;
  for (const auto& g : *grants) {
    auto map = read_field_access(g.field_access);
    if (!map)
      return std::unexpected(DbError::invalid(fmt::format(
          "the field access rules for role '{}' on '{}' cannot be read ({}). An administrator "
          "can set them again on the People screen.",
          g.role, table.text(), map.error().message)));
    for (const auto& [field, access] : *map) {
      auto& h = held[field];
      ++h.grants;
      if (access == FieldAccess::read_only) h.some_read_only = true;
    }
  }
  // A grant that does not name a field leaves it fully open.
  for (const auto& [field, h] : held) {
    // The loosest grant wins. With three grants, a field named by two stays open (2 < 3); named by
    // all three it is read-only if at least one says so, and hidden otherwise.
    if (h.grants < grants->size()) continue;
    (h.some_read_only ? sight.read_only : sight.hidden).insert(field);
  }

  // Summaries come first, so that a formula reading a summary hidden here is caught by the step
  // after it.
  if (auto r = veil_for(db, whose, table, sight, depth); !r) return std::unexpected(r.error());
  if (auto r = hide_what_reads_hidden(db, table, sight); !r) return std::unexpected(r.error());
  return sight;
}

// Adds to `sight.hidden` the summaries that draw on a table the reader may not read or does not
// see in full. A total over such a table would give away what is held back there.
DbResult<void> veil_for(Database& db, Whose whose, const Identifier& table, Sight& sight,
                        std::uint8_t depth) {
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  if (std::none_of(def->fields.begin(), def->fields.end(),
                   [](const FieldDef& f) { return f.summarises; }))
    return {};
  TableDef plain = *def;
  std::erase_if(plain.fields, [](const FieldDef& f) { return f.summarises; });
  auto around = core::around(db, plain);
  if (!around) return std::unexpected(around.error());

  // The pointer leads into `around->reaches`, so it is good only while `around` lives; null means
  // that the name is not a relationship.
  auto reach_named = [&](const std::string& name) -> const formula::Reach* {
    for (const auto& r : around->reaches)
      if (r.name == name) return &r;
    return nullptr;
  };
  for (const auto& field : def->fields) {
    if (!field.summarises || !field.formula) continue;
    auto compiled = formula::compile(*field.formula, *around);
    // A summary that no longer compiles shows nothing to veil.
    if (!compiled || compiled->summarises.empty() || around->reaches.empty()) continue;
    bool hide = false;
    // At the limit the far table is not looked at: naming any relationship is enough to hide the
    // summary. This also ends the recursion where tables summarise each other in a circle.
    if (depth >= DEEPEST) {
      hide = std::any_of(compiled->summarises.begin(), compiled->summarises.end(),
                         [&](const std::string& n) { return reach_named(n) != nullptr; });
    } else {
      for (const auto& name : compiled->summarises) {
        const formula::Reach* reach = reach_named(name);
        if (reach == nullptr) continue;
        // Must come before `sight_of`, which answers with an open sight when there are no reading
        // grants; without this check a summary of an unreadable table would stay visible.
        auto readable = may_read(db, whose, reach->table.ident);
        if (!readable) return std::unexpected(readable.error());
        if (!*readable) {
          hide = true;
          break;
        }
        auto far = sight_of(db, whose, reach->table.ident, static_cast<std::uint8_t>(depth + 1));
        // A far table's broken filter therefore refuses the sight of this table too.
        if (!far) return std::unexpected(far.error());
        if (!far->is_open()) {
          hide = true;
          break;
        }
      }
    }
    if (hide) sight.hidden.insert(field.ident);
  }
  return {};
}

}  // namespace

DbResult<Sight> sight_at(Database& db, std::int64_t user, const Identifier& table,
                         std::uint8_t depth) {
  return sight_of(db, Whose{user, false}, table, depth);
}

// Adds to the caller's sight instead of making a new one, and deals with summaries alone: formulas
// that read them are followed only in `sight_of`.
DbResult<void> veil_summaries(Database& db, std::int64_t user, const Identifier& table,
                              Sight& sight, std::uint8_t depth) {
  return veil_for(db, Whose{user, false}, table, sight, depth);
}

// Each role is judged by itself, so a user who holds a listed role may still see the field through
// another. Admin roles and roles that cannot read the table are left out.
DbResult<std::vector<std::string>> roles_kept_from(Database& db, const Identifier& table,
                                                   const Identifier& field) {
  auto st = db.statement(
      "SELECT r.id, r.name FROM _sys_roles r JOIN _sys_permissions p ON p.role_id = r.id AND "
      "p.table_ident = ?1 WHERE r.is_admin = 0 AND p.can_read <> 0 ORDER BY r.name COLLATE "
      "NOCASE");
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, table.text());
  // The roles are gathered first, so that the walk over this statement is finished before
  // `sight_of` runs its own on the same database.
  std::vector<std::pair<std::int64_t, std::string>> readers;
  auto r = each_row(*st, [&](Statement& row) -> DbResult<void> {
    auto id = column(row.integer(0));
    auto name = column(row.text(1));
    if (!id) return std::unexpected(id.error());
    if (!name) return std::unexpected(name.error());
    readers.emplace_back(*id, std::move(*name));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  std::vector<std::string> out;
  for (auto& [id, name] : readers) {
    auto seen = sight_of(db, Whose{id, true}, table, 0);
    // A role whose sight cannot be worked out sees nothing of the table until it is mended.
    if (!seen && !is_refusal(seen.error())) return std::unexpected(seen.error());
    if (!seen || seen->hidden.contains(field)) out.push_back(std::move(name));
  }
  return out;
}

}  // namespace orvan::core
