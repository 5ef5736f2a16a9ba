// The set of changes: one transaction held open across the commands of one road (a window,
// an import's run, a desk's connection), each command a savepoint inside it, kept or undone
// whole by `end_changes`. Another road's writes never join it: they are refused while it is
// open, so whatever is answered as done outside it is in the file.

#include <sqlite3.h>

#include <algorithm>

#include "engine/arms.hpp"
#include "orvan/core/storage/transaction.hpp"

namespace orvan::core {

namespace {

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

// The holders of lost sets remembered for their one refusal; older ones are forgotten.
constexpr std::size_t lost_holders_kept = 16;

CommandError changes_lost() {
  return CommandError::conflict(
      "the changes were undone because the next one took too long to come; none of them was "
      "kept",
      Said("changeSet.lost"));
}

}  // namespace

CommandError changes_under_way() {
  return CommandError::conflict(
      "an import or a template being applied is changing this database right now, so this change "
      "was not made. Try again once it has finished",
      Said("changeSet.underWay"));
}

void Engine::undo_if_idle() {
  if (changes_->lost || clock_->now() - changes_->last <= changes_idle_) return;
  (void)db_.execute("ROLLBACK");
  changes_->held.clear();
  changes_->lost = true;
}

Check Engine::admit_while_changing(const Caller& caller, const Command& command) {
  const auto now = clock_->now();
  if (changes_) undo_if_idle();
  if (!changes_ || !changes_->held_by(caller)) {
    // The holder of a set lost to silence, whose place another set took meanwhile.
    if (auto was = std::ranges::find_if(lost_holders_,
                                        [&](const Caller& h) { return same_road(h, caller); });
        was != lost_holders_.end()) {
      lost_holders_.erase(was);
      if (command.is<command::EndChanges>() && !command.get_if<command::EndChanges>()->keep)
        return {};
      return std::unexpected(changes_lost());
    }
    if (!changes_ || changes_->lost) return {};
    // Reading the news shows nothing of the set: its notices are held back.
    if (command.is<command::Ping>() || command.is<command::CatchUp>()) return {};
    return std::unexpected(changes_under_way());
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
        CommandError::invalid("deleting or restoring records, filling a field, record locks, "
                              "maintenance and accounts cannot be part of changes made together",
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
  // A set undone for its holder's silence gives way; its holder is told it was lost when
  // it comes back, whoever began the new one.
  if (changes_ && !changes_->lost)
    return failed(
        CommandError::conflict("changes that belong together are already being made in this window",
                               Said("changeSet.open")));
  if (changes_ && !changes_->held_by(caller)) {
    if (lost_holders_.size() >= lost_holders_kept) lost_holders_.erase(lost_holders_.begin());
    lost_holders_.push_back(changes_->holder);
  }
  if (sqlite3_get_autocommit(db_.handle()) == 0)
    return failed(CommandError::internal("the connection is already inside a transaction"));
  if (auto r = db_.execute("BEGIN IMMEDIATE"); !r) return failed(std::move(r.error()));
  changes_ = ChangeSet{caller, clock_->now(), {}, false};
  return Response(response::Done{});
}

Answer Engine::end_changes(const Caller& caller, bool keep) {
  // A set undone for its holder's silence is told as lost when it is next met, before
  // this; here none was begun, or it has ended and been told so already. Another road's
  // set is none of this caller's to end (the holder of a lost set whose place it took).
  if (!changes_ || !changes_->held_by(caller)) {
    if (keep)
      return failed(
          CommandError::invalid("no changes that belong together are being made in this window, so "
                                "there is nothing to keep",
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

Answer Arms::run(Engine& e, const Caller& c, const command::EndChanges& a) {
  return e.end_changes(c, a.keep);
}

}  // namespace orvan::core
