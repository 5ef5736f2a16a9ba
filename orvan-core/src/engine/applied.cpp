// Commands applied once per key: the store of keys and the engine's road through it.

#include "orvan/core/engine/applied.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include "engine/arms.hpp"
#include "orvan/core/storage/transaction.hpp"

namespace orvan::core {

namespace {

std::int64_t seconds_of(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The first second a key is still kept at, `now` being the wall clock.
std::int64_t oldest_kept(std::chrono::system_clock::time_point now) {
  return seconds_of(now) - std::chrono::duration_cast<std::chrono::seconds>(applied_keeps).count();
}

// Kinds that put records into the undelete bin or take them out of it.
bool touches_bin(const Command& c) {
  if (const auto* edit = c.get_if<command::CommitEdit>())
    return std::ranges::any_of(
        edit->edits, [](const RowEdit& e) { return std::holds_alternative<row_edit::Delete>(e); });
  return c.is<command::RestoreDeleted>();
}

}  // namespace

std::optional<CommandError> refuse_key(std::string_view key) {
  if (!key.empty() && key.size() <= applied_key_limit) return std::nullopt;
  return CommandError::invalid(
      fmt::format("this command's retry key must be 1 to {} bytes long, so nothing was done",
                  applied_key_limit),
      Said("applied.badKey", {{"limit", std::to_string(applied_key_limit)}}));
}

bool keeps_key(const Command& command) {
  return command.facts().checkpoints && !command.is<command::LockRecord>() &&
         !command.is<command::UnlockRecord>() && !command.is<command::EnterMaintenance>() &&
         !command.is<command::LeaveMaintenance>();
}

DbResult<std::optional<StoredAnswer>> find_applied(Database& db, const AppliedKey& key,
                                                   std::chrono::system_clock::time_point now) {
  auto st = db.statement(
      "SELECT command, answer FROM _sys_applied WHERE at_host = ?1 AND user_id = ?2 AND key = ?3 "
      "AND at >= ?4");
  if (!st) return std::unexpected(st.error());
  st->bind(1, int(key.at_host)).bind(2, key.user_id).bind(3, key.key).bind(4, oldest_kept(now));
  auto row = st->step();
  if (!row) return std::unexpected(DbError(row.error()));
  if (!*row) return std::nullopt;
  auto command = st->text(0);
  if (!command) return std::unexpected(DbError(command.error()));
  auto answer = st->text(1);
  if (!answer) return std::unexpected(DbError(answer.error()));
  return StoredAnswer{std::move(*command), std::move(*answer)};
}

DbResult<void> store_applied(Database& db, const AppliedKey& key, std::string_view command,
                             std::string_view answer, std::chrono::system_clock::time_point now) {
  auto run = [&](std::string_view sql, const auto&... values) -> DbResult<void> {
    auto st = db.statement(sql);
    if (!st) return std::unexpected(st.error());
    int at = 1;
    (st->bind(at++, values), ...);
    if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
    return {};
  };
  const std::int64_t person = key.at_host ? 1 : 0;
  // First, so that a key past its day can be stored again.
  if (auto r = run("DELETE FROM _sys_applied WHERE at < ?1", oldest_kept(now)); !r) return r;
  if (auto r = run("INSERT INTO _sys_applied (at_host, user_id, key, command, answer, at) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                   person, key.user_id, key.key, command, answer, seconds_of(now));
      !r)
    return r;
  // The person's newest keys stay; the index on (at_host, user_id, at) walks them newest first.
  return run(
      "DELETE FROM _sys_applied WHERE rowid IN (SELECT rowid FROM _sys_applied WHERE at_host = "
      "?1 AND user_id = ?2 ORDER BY at DESC, rowid DESC LIMIT -1 OFFSET ?3)",
      person, key.user_id, static_cast<std::int64_t>(applied_per_person));
}

// ---- the engine's road ----

Answer Engine::execute_once(const Caller& caller, Command command, std::string_view key) {
  if (auto refused = refuse_key(key)) return failed(std::move(*refused));
  if (!keeps_key(command)) return execute(caller, std::move(command));
  const AppliedKey id{caller.at_host, caller.user_id, key};
  auto found = find_applied(db_, id, clock_->wall());
  if (!found) return failed(std::move(found.error()));
  if (*found) return stored_answer(**found, command);

  // Undone first, so that nothing below opens a savepoint of a set that is about to go.
  if (changes_) undo_if_idle();
  const bool open = changes_ && !changes_->lost;
  const bool holder = open && changes_->held_by(caller);
  // Refused as busy by the pipeline: nothing of it is stored.
  if (open && !holder) return execute(caller, std::move(command));
  if (const auto* end = command.get_if<command::EndChanges>()) {
    // An undo, or a keep without a set (refused), repeats harmlessly.
    if (!end->keep || !holder) return execute(caller, std::move(command));
    return keep_changes_once(caller, std::move(command), id);
  }
  if (command.is<command::BeginChanges>() && !open)
    return begin_changes_once(caller, std::move(command), id);
  return run_once(caller, std::move(command), id, holder);
}

Answer Engine::stored_answer(const StoredAnswer& stored, const Command& command) {
  if (stored.command != command.word()) {
    return failed(CommandError::invalid(
        fmt::format("this command's retry key was already used for another command ({}), so "
                    "nothing was done",
                    stored.command),
        Said("applied.keyReused", {{"command", stored.command}})));
  }
  auto response = json::from_text<Response>(stored.answer);
  if (!response) {
    return failed(CommandError::internal(fmt::format(
        "the stored answer of this command does not read: {}", response.error().message)));
  }
  return std::move(*response);
}

Answer Engine::run_once(const Caller& caller, Command command, const AppliedKey& key, bool in_set) {
  const std::string word(command.word());
  // What the step may change outside the file, put back when its key cannot be kept.
  struct Outside {
    Leases leases;
    std::optional<MaintenanceHolder> maintenance;
    std::optional<Bin> bin;
  } before{leases_, maintenance_, touches_bin(command) ? std::optional(bin_) : std::nullopt};
  // The day's prune goes first: undoing this command must not take it back with it.
  if (command.facts().prunes && !changes_) prune_if_new_day();

  // Outside a set this is the change's own transaction; inside, a savepoint of the set.
  auto tx = Transaction::begin(db_.handle(), Transaction::Mode::Immediate);
  if (!tx) return failed(DbError(std::move(tx.error())));
  std::vector<Notice> notices;
  struct Deferring {
    std::vector<Notice>*& slot;
    ~Deferring() { slot = nullptr; }
  };
  Answer answer = [&] {
    deferred_ = &notices;
    const Deferring deferring{deferred_};
    return execute(caller, std::move(command));
  }();
  if (!answer) {
    tx->rollback();
    release(notices, in_set);
    return answer;
  }

  auto kept = [&]() -> Check {
    // A step may succeed while SQLite ended the transaction under it (a full disk): there
    // is nothing left then to keep the key with.
    if (sqlite3_get_autocommit(db_.handle()) != 0)
      return failed(CommandError::internal("the change ended before its key could be kept"));
    if (auto r = store_applied(db_, key, word, json::to_text(*answer), clock_->wall()); !r)
      return failed(std::move(r.error()));
    if (auto r = tx->commit(); !r) return failed(DbError(std::move(r.error())));
    return {};
  }();
  if (!kept) {
    tx->rollback();
    if (in_set && changes_ && sqlite3_get_autocommit(db_.handle()) != 0) {
      // SQLite ended the whole set with the failure: its holder is told at the next command.
      changes_->held.clear();
      changes_->lost = true;
    }
    leases_ = std::move(before.leases);
    maintenance_ = std::move(before.maintenance);
    if (before.bin) bin_ = std::move(*before.bin);
    return failed(std::move(kept.error()));
  }
  release(notices, in_set);
  return answer;
}

Answer Engine::begin_changes_once(const Caller& caller, Command command, const AppliedKey& key) {
  const std::string word(command.word());
  Answer answer = execute(caller, std::move(command));
  if (!answer || !changes_ || sqlite3_get_autocommit(db_.handle()) != 0) return answer;
  // Into the set's own transaction: the key lives and dies with the set.
  if (auto r = store_applied(db_, key, word, json::to_text(*answer), clock_->wall()); !r) {
    (void)end_changes(caller, false);
    return failed(std::move(r.error()));
  }
  return answer;
}

Answer Engine::keep_changes_once(const Caller& caller, Command command, const AppliedKey& key) {
  // The set's commit is the change, so the key goes in first, in a savepoint of the set;
  // a kept set answers done.
  auto tx = Transaction::begin(db_.handle());
  if (!tx) return failed(DbError(std::move(tx.error())));
  if (auto r = store_applied(db_, key, command.word(), json::to_text(Response(response::Done{})),
                             clock_->wall());
      !r)
    return failed(std::move(r.error()));
  // Kept, the set's COMMIT took the savepoint and the key with it, and dropping `tx` finds
  // nothing left to undo; refused before its commit, dropping `tx` takes the key back out.
  return execute(caller, std::move(command));
}

void Engine::release(std::vector<Notice>& notices, bool in_set) {
  for (Notice& n : notices) {
    if (!in_set)
      journal_.note(std::move(n));
    else if (changes_ && !changes_->lost)
      changes_->held.hold(std::move(n));
  }
  notices.clear();
}

}  // namespace orvan::core
