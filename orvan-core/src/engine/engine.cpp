/*
 * Takes a command through a fixed row of gates (the state of the file, an open set of changes, the
 * caller's rights, the table's existence, maintenance) and hands it to the Arms::run overload for
 * its argument type, either straight or inside a savepoint of the open set. What a step raises
 * goes through note, which chooses between a deferred list, the open set and the journal. The
 * guards in the second half look up rights in the database; those that decide access and take
 * at_host let the person at the host through without asking it.
 */
#include "orvan/core/engine/engine.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <concepts>
#include <map>

#include "engine/arms.hpp"
#include "orvan/core/protocol/conversions.hpp"
#include "orvan/core/protocol/maintenance.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/file_state.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/users/accounts.hpp"
#include "orvan/core/users/logs.hpp"
#include "orvan/core/users/roles.hpp"
#include "orvan/core/users/sight.hpp"

namespace orvan::core {

namespace {

std::unexpected<CommandError> deny(std::string action, Said said) {
  return std::unexpected(CommandError::denied(std::move(action), std::move(said)));
}

// The table a command's arguments name, which must be in the catalog before any step
// reads or writes it (SQLite would take "ITEMS" for items, or a `_sys_` table).
template <class A>
const Identifier* named_table(const A& a) {
  // Matches when the member is exactly an Identifier. Arguments with no table, or with one of
  // another type such as an optional, give null, and execute then skips its catalog check for
  // them.
  if constexpr (requires {
                  { a.table } -> std::same_as<const Identifier&>;
                })
    return &a.table;
  else
    return nullptr;
}
// Letting go of a lease touches no table, and the table may have been dropped since.
const Identifier* named_table(const command::UnlockRecord&) { return nullptr; }

// A write into a file that is no longer the one opened would be lost with it, or mix two
// databases into one damaged file.
std::unexpected<CommandError> file_gone(FileState state, const std::filesystem::path& path) {
  const std::string text = path_text(path);
  if (state == FileState::replaced)
    return std::unexpected(CommandError::invalid(
        fmt::format("{} is no longer the file this window opened: another program moved or "
                    "replaced it, so nothing more is saved. Open it again to go on with what is "
                    "there now",
                    text),
        Said("file.replacedWhileOpen", {{"path", text}})));
  return std::unexpected(CommandError::invalid(
      fmt::format("{} was written by another program while it was open here, so nothing more is "
                  "saved into it. Open it again to go on with what it holds now",
                  text),
      Said("file.rewrittenWhileOpen", {{"path", text}})));
}

}  // namespace

records::Author author_of(const Caller& caller) {
  // The person at the host has no account: the history names them without a user id.
  return records::Author{caller.name,
                         caller.at_host ? std::nullopt : std::optional(caller.user_id)};
}

// History is pruned once on opening, and day_ starts at today, so the first command of the same
// day does not prune again. Without a clock or a prune in the setup, the system clock and
// prune_history stand in.
Engine::Engine(Database db, EngineSetup setup)
    : db_(std::move(db)),
      leases_(setup.lease_for),
      clock_(setup.clock ? setup.clock : &system_clock()),
      prune_(setup.prune ? std::move(setup.prune) : [](Database& db) { (void)prune_history(db); }),
      day_(clock_->today()),
      changes_idle_(setup.changes_idle) {
  if (prune_) prune_(db_);
}

// A set still open at closing is undone, not kept. A lost one has had its rollback already.
Engine::~Engine() {
  if (changes_ && !changes_->lost) (void)end_changes(changes_->holder, false);
}

// The order of the tests matters: a deferred list, when there is one, takes the notice even inside
// a set of changes. Otherwise the holder's notices wait with the set, since undoing it must leave
// no news of changes that did not happen. The rest go to the journal at once.
void Engine::note(Notice notice) {
  if (deferred_) {
    deferred_->push_back(std::move(notice));
    return;
  }
  if (holding_ && changes_) {
    changes_->held.hold(std::move(notice));
    return;
  }
  journal_.note(std::move(notice));
}

// Looks whether the open file is still the one at its path. If not, an open set is rolled back
// first, and the file is looked at a second time because its log cannot be let go of inside a
// transaction. The state returned is that of the first look.
FileState Engine::look_at_file() {
  const FileState state = file_state(db_);
  // The log is let go of once no transaction is open.
  if (state != FileState::own && changes_ && !changes_->lost &&
      sqlite3_get_autocommit(db_.handle()) == 0) {
    (void)db_.execute("ROLLBACK");
    // Dropping the set drops its held notices too, so nothing undone here is announced.
    changes_.reset();
    (void)file_state(db_);
  }
  return state;
}

// The order of the gates is part of the result. The file comes first because the rights are read
// from it as well. A command whose facts do not say checkpoints goes on even when the file has
// changed. Each refusal up to maintenance comes before the step has run.
Answer Engine::execute(const Caller& caller, Command command) {
  const CommandFacts& facts = command.facts();
  // Another connection's commit is looked for once, as the command starts.
  const Database::Steady steady = db_.steady();
  // Every command looks, so that a file found gone has its log let go of at once.
  if (const FileState state = look_at_file(); state != FileState::own && facts.checkpoints)
    return file_gone(state, db_.path());
  if (facts.checkpoints && found_damaged(db_)) return std::unexpected(file_damaged());
  // Also asked when no set is open but a lost holder is remembered, who is owed one refusal. This
  // call can undo an idle set or drop a lost one, so `inside` has to be worked out after it.
  if (changes_ || !lost_holders_.empty())
    if (Check admitted = admit_while_changing(caller, command); !admitted)
      return std::unexpected(std::move(admitted.error()));
  // Rights come before the catalog check, so a suspended caller learns nothing about which tables
  // exist.
  if (Check allowed = authorise_need(caller.user_id, caller.at_host, command.required_permission());
      !allowed)
    return std::unexpected(std::move(allowed.error()));
  if (const Identifier* table = command.visit([](const auto& a) { return named_table(a); }))
    if (Check known = table_known(*table); !known) return std::unexpected(std::move(known.error()));

  if (maintenance_ &&
      !same_person(maintenance_->at_host, maintenance_->user_id, caller.at_host, caller.user_id) &&
      stopped_by_maintenance(command))
    return std::unexpected(closed_for_maintenance(maintenance_->name));

  // Not inside a set of changes, where undoing the set would undo the day's prune too.
  if (facts.prunes && !changes_) prune_if_new_day();

  // The holder's commands run inside the set; their notices wait with it.
  const bool inside = changes_ && !changes_->lost && !command.is<command::EndChanges>() &&
                      changes_->held_by(caller);
  // Turns holding_ off on every way out of execute. It is destroyed after the notices at the end
  // have been raised, so SchemaChanged from a step inside a set waits with that set instead of
  // reaching the journal early.
  struct Holding {
    bool& on;
    ~Holding() { on = false; }
  };
  holding_ = inside;
  const Holding holding{holding_};

  Answer answer = inside ? run_inside_changes(caller, command) : run_step(caller, command);
  // A refused command raises neither of the notices below.
  if (!answer) return answer;

  // Closing refused because of others' leases changed nothing: no after-work.
  if (const auto* m = answer->get_if<response::Maintenance>();
      m && command.is<command::EnterMaintenance>() && !m->data.on)
    return answer;

  if (facts.notice == NoticeAfter::schema_changed) note(notice::SchemaChanged{});
  if (facts.notice == NoticeAfter::people_changed) note(notice::PeopleChanged{});
  return answer;
}

Answer Engine::run_step(const Caller& caller, const Command& command) {
  return command.visit([&](const auto& args) -> Answer { return Arms::run(*this, caller, args); });
}

// A date that goes back does nothing: with day_ on the 10th and the clock set back to the 9th, the
// next prune comes on the 11th.
void Engine::prune_if_new_day() {
  const auto today = clock_->today();
  if (today <= day_) return;
  if (prune_) prune_(db_);
  day_ = today;  // also after a failed prune: it is not tried again today
}

// Leases taken at the host are passed over whatever their user_id, because the host has no
// account. Each lease freed is announced, so that those waiting for the record hear of it.
void Engine::release_leases_of(std::int64_t user_id) {
  auto freed = leases_.remove_if([&](const LeaseKey&, const Lease& lease) {
    return !lease.at_host && lease.user_id == user_id;
  });
  for (LeaseKey& key : freed) note(notice::RecordFreed{std::move(key.table), key.id});
}

// Falls back to the identifier when the table cannot be described, so a refusal can still be
// worded.
std::string Engine::label(const Identifier& table) {
  auto def = db_.describe_table(table);
  return def ? def->display_name : table.text();
}

// Notices that name no table go to everyone, and the host sees the rest too. If the rights cannot
// be read, the table counts as unreadable and its notices are left out, rather than the whole call
// failing.
News Engine::catch_up(const Caller& caller, std::uint64_t seen) {
  std::map<Identifier, bool> readable;  // asked once per table for this call
  return journal_.catch_up(seen, [&](const Notice& notice) {
    const Identifier* table = notice_table(notice);
    if (!table || caller.at_host) return true;
    auto it = readable.find(*table);
    if (it == readable.end()) {
      auto rights = permissions(db_, caller.user_id, *table);
      it = readable.emplace(*table, rights && rights->read).first;
    }
    return it->second;
  });
}

void Engine::bin_rows(const Identifier& table, std::vector<Kept> rows) {
  bin_.add(table, std::move(rows), clock_->now());
}

// ---- guards ----

Check Engine::table_known(const Identifier& table) {
  auto exists = db_.table_exists(table.text());
  if (!exists) return failed(std::move(exists.error()));
  if (!*exists) return failed(DbError::no_such_table(table.text()));
  return {};
}

// Standing is checked before the level, so a suspended or removed account is refused even where
// the command needs nothing.
Check Engine::authorise_need(std::int64_t user_id, bool at_host, const Need& need) {
  if (at_host) return {};
  auto standing = user_standing(db_, user_id);
  if (!standing) return failed(std::move(standing.error()));
  if (!standing->present || !standing->active)
    return deny("use this database: your account has been suspended or removed",
                Said("denied.accountGone"));
  using L = Need::Level;
  switch (need.level) {
    case L::Nothing:
      return {};
    case L::Read:
    case L::Change: {
      auto rights = perms(user_id, need.table);
      if (!rights) return std::unexpected(std::move(rights.error()));
      if (need.level == L::Read) {
        if (rights->read) return {};
        const std::string name = label(need.table);
        return deny(fmt::format("read '{}'", name), Said("denied.read", {{"table", name}}));
      }
      // One of the three rights is enough at this point, since the need does not say what kind of
      // change is coming. authorise_edits then holds each edit against its own right: someone who
      // may only create passes here and is refused there for a delete.
      if (rights->create || rights->update || rights->delete_) return {};
      const std::string name = label(need.table);
      return deny(fmt::format("change '{}'", name), Said("denied.change", {{"table", name}}));
    }
    case L::Schema:
    case L::SchemaCheck:
      if (standing->admin) return {};
      return deny("change the tables and fields of this database", Said("denied.schema"));
    case L::Styles:
      if (standing->admin) return {};
      return deny("change the text styles", Said("denied.styles"));
    case L::Administer:
      if (standing->admin) return {};
      return deny("manage people and devices", Said("denied.administer"));
  }
  return {};
}

Check Engine::authorise_edits(std::int64_t user_id, bool at_host, const Identifier& table,
                              const std::vector<RowEdit>& edits) {
  if (at_host) return {};
  auto rights = perms(user_id, table);
  if (!rights) return std::unexpected(std::move(rights.error()));
  // Each key written out whole, so that the pages' catalogue check finds it.
  struct Wording {
    bool TablePermissions::*right;
    std::string_view verb;
    Said (*said)(const std::string& table);
  };
  // Looked up by edit.index(), so the rows must stand in the order of RowEdit's alternatives:
  // index 0 asks for create, 1 for update, 2 for delete_. A new alternative needs a row here, or
  // the lookup runs past the end.
  static constexpr Wording by_kind[] = {
      {&TablePermissions::create, "add records to",
       [](const std::string& t) {
         return Said("denied.addRecords", {{"table", t}});
       }},
      {&TablePermissions::update, "change records in",
       [](const std::string& t) {
         return Said("denied.changeRecords", {{"table", t}});
       }},
      {&TablePermissions::delete_, "delete records from",
       [](const std::string& t) {
         return Said("denied.deleteRecords", {{"table", t}});
       }},
  };
  // The first edit without its right refuses the whole batch. An empty batch passes.
  for (const RowEdit& edit : edits) {
    const Wording& w = by_kind[edit.index()];
    if ((*rights).*w.right) continue;
    const std::string name = label(table);
    return deny(fmt::format("{} '{}'", w.verb, name), w.said(name));
  }
  return {};
}

// Knows nothing of the host, who has no user id to look up, so callers deal with at_host before
// asking.
Checked<TablePermissions> Engine::perms(std::int64_t user_id, const Identifier& table) {
  auto rights = permissions(db_, user_id, table);
  if (!rights) return failed(std::move(rights.error()));
  return *rights;
}

Checked<bool> Engine::may_read(std::int64_t user_id, bool at_host, const Identifier& table) {
  if (at_host) return true;
  auto rights = perms(user_id, table);
  if (!rights) return std::unexpected(std::move(rights.error()));
  return rights->read;
}

Checked<records::Sight> Engine::sight(std::int64_t user_id, bool at_host, const Identifier& table) {
  if (at_host) return records::Sight{};
  auto seen = sight_at(db_, user_id, table);
  if (!seen) return failed(std::move(seen.error()));
  return std::move(*seen);
}

// Compares the full definition with the one the caller is shown and returns what is missing, in
// table order: of A, B and C with A and C shown, the answer is B. When no fields are shown, every
// field counts as hidden.
Checked<std::vector<FieldDef>> Engine::hidden_from(std::int64_t user_id, bool at_host,
                                                   const Identifier& table) {
  auto seen = sight(user_id, at_host, table);
  if (!seen) return std::unexpected(std::move(seen.error()));
  auto def = db_.describe_table(table);
  if (!def) return failed(std::move(def.error()));
  const TableDef veiled = seen->veiled(*def);
  std::vector<FieldDef> hidden;
  for (const FieldDef& f : def->fields) {
    if (veiled.fields.empty() || !veiled.field(f.ident)) hidden.push_back(f);
  }
  return hidden;
}

// Leaving a hidden field out of the answer is not enough: a search by it would give its value away
// through which records match. One criterion on such a field, in whichever request, refuses the
// whole search.
Check Engine::refuse_hidden(std::int64_t user_id, bool at_host, const Identifier& table,
                            const std::vector<Request>& requests) {
  if (at_host) return {};
  auto hidden = hidden_from(user_id, false, table);
  if (!hidden) return std::unexpected(std::move(hidden.error()));
  if (hidden->empty() || requests.empty()) return {};
  for (const FieldDef& f : *hidden) {
    for (const Request& request : requests) {
      for (const Criterion& c : request.criteria) {
        if (c.field != f.ident) continue;
        const std::string name = label(table);
        return deny(fmt::format("search by '{}' in '{}': your role does not show that field",
                                f.display_name, name),
                    Said("denied.searchHidden", {{"field", f.display_name}, {"table", name}}));
      }
    }
  }
  return {};
}

Answer Engine::table(const Identifier& table) {
  auto def = db_.describe_table(table);
  if (!def) return failed(std::move(def.error()));
  return Response(response::Table{std::move(*def)});
}

}  // namespace orvan::core
