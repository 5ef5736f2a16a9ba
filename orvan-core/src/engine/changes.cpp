// The set of changes: one transaction held open across the commands of one person, each
// command a savepoint inside it, kept or undone whole by `end_changes`.

#include <sqlite3.h>

#include <algorithm>

#include "engine/arms.hpp"
#include "orvan/core/storage/transaction.hpp"

namespace orvan::core {

namespace {

bool holds(const ChangeSet& set, const Caller& c) {
  return same_person(set.holder.at_host, set.holder.user_id, c.at_host, c.user_id);
}

// Whether a batch of edits deletes a record: deleted records go to the undelete bin.
bool deletes(const command::CommitEdit& a) {
  return std::ranges::any_of(
      a.edits, [](const RowEdit& e) { return std::holds_alternative<row_edit::Delete>(e); });
}

// What lives outside the file, which an undone set could not take back: leases, the
// undelete bin, maintenance, deleting record edits and accounts (suspending one frees its
// leases). Inserts and updates stay in the file, so a long import can be one set; the
// leases of the holder that a commit frees stay freed.
bool kept_outside_the_file(const Command& c) {
  if (const auto* edit = c.get_if<command::CommitEdit>()) return deletes(*edit);
  return c.is<command::RestoreDeleted>() || c.is<command::FillField>() ||
         c.is<command::LockRecord>() || c.is<command::UnlockRecord>() ||
         c.is<command::EnterMaintenance>() || c.is<command::LeaveMaintenance>() ||
         c.facts().notice == NoticeAfter::people_changed;
}

CommandError changes_lost() {
  return CommandError::conflict(
      "the set of changes was undone because no command came for it in time; nothing of it "
      "was kept",
      Said("changeSet.lost"));
}

}  // namespace

void Engine::undo_if_idle() {
  if (changes_->lost || clock_->now() - changes_->last <= changes_idle_) return;
  (void)db_.execute("ROLLBACK");
  changes_->held.clear();
  changes_->lost = true;
}

Check Engine::admit_while_changing(const Caller& caller, const Command& command) {
  const auto now = clock_->now();
  undo_if_idle();
  if (!holds(*changes_, caller)) {
    if (changes_->lost) return {};
    // Reading the news shows nothing of the set: its notices are held back.
    if (command.is<command::Ping>() || command.is<command::CatchUp>()) return {};
    return std::unexpected(CommandError::conflict(
        "another window is making a set of changes to this database; try again in a moment",
        Said("changeSet.underWay")));
  }
  if (changes_->lost) {
    // Refused once, so that the holder cannot go on as if the set were still open.
    changes_.reset();
    if (command.is<command::EndChanges>() && !command.get_if<command::EndChanges>()->keep)
      return {};
    return std::unexpected(changes_lost());
  }
  changes_->last = now;
  if (kept_outside_the_file(command))
    return std::unexpected(
        CommandError::invalid(fmt::format("{} cannot be part of a set of changes", command.word()),
                              Said("changeSet.notInside")));
  return {};
}

Answer Engine::run_inside_changes(const Caller& caller, const Command& command) {
  // Begun inside the set's transaction, this is a savepoint: a refusal undoes only its own work.
  auto step = Transaction::begin(db_.handle());
  if (!step) return failed(DbError(std::move(step.error())));
  Answer answer = run_step(caller, command);
  if (sqlite3_get_autocommit(db_.handle()) != 0) {
    // SQLite ended the whole transaction (a full disk, a lost lock): the set is gone.
    changes_->held.clear();
    changes_->lost = true;
    if (answer) return failed(changes_lost());
    return answer;
  }
  if (answer) {
    if (auto r = step->commit(); !r) return failed(DbError(std::move(r.error())));
  }
  return answer;
}

Answer Engine::begin_changes(const Caller& caller) {
  // A set undone for its holder's silence gives way; its holder is refused as busy now.
  if (changes_ && !changes_->lost)
    return failed(CommandError::conflict("a set of changes is already open in this window",
                                         Said("changeSet.open")));
  if (sqlite3_get_autocommit(db_.handle()) == 0)
    return failed(CommandError::internal("the connection is already inside a transaction"));
  if (auto r = db_.execute("BEGIN IMMEDIATE"); !r) return failed(std::move(r.error()));
  changes_ = ChangeSet{caller, clock_->now(), {}, false};
  return Response(response::Done{});
}

Answer Engine::end_changes(bool keep) {
  // A set undone for its holder's silence is told as lost when it is next met, before
  // this; here none was begun, or it has ended and been told so already.
  if (!changes_) {
    if (keep)
      return failed(CommandError::invalid("no set of changes is open, so there is nothing to keep",
                                          Said("changeSet.none")));
    return Response(response::Done{});
  }
  HeldNotices held = std::move(changes_->held);
  changes_.reset();
  if (!keep) {
    (void)db_.execute("ROLLBACK");
    return Response(response::Done{});
  }
  if (auto r = db_.execute("COMMIT"); !r) {
    if (sqlite3_get_autocommit(db_.handle()) == 0) (void)db_.execute("ROLLBACK");
    return failed(std::move(r.error()));
  }
  // Many commands raise the same notice; once is enough for those who read the news.
  held.note_into(journal_);
  return Response(response::Done{});
}

Answer Arms::run(Engine& e, const Caller& c, const command::BeginChanges&) {
  return e.begin_changes(c);
}

Answer Arms::run(Engine& e, const Caller&, const command::EndChanges& a) {
  return e.end_changes(a.keep);
}

}  // namespace orvan::core
