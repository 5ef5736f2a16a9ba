#pragma once

// The command handler of a database open on this computer. Every command, from a window
// here or a desk on the LAN, runs one pipeline under the caller's identity:
//
//   1. the caller's standing and the kind's permission (`authorise_need`);
//   2. the maintenance gate: while another person holds the database closed, the writing
//      kinds other than the two maintenance kinds are refused;
//   3. the daily history prune, for the pruning kinds only, on the first of a new day;
//   4. the kind's own step, with its own checks, over the database;
//   5. after success only: `schema_changed` or `people_changed` for the kinds that raise
//      them. The write-ahead log is not checkpointed here: the connection does that as it
//      grows past its mark (see `harden`), which keeps it just as short.
//
// A set of changes (`begin_changes` … `end_changes`) holds one transaction open across
// the commands of one person, each of them a savepoint inside it, so that a failure, a
// closed window or a killed process half way leaves the file as it was. Its notices are
// held until it is kept and dropped when it is undone; meanwhile everyone else is refused
// as busy (but for ping and catch_up), and a set left without a command for longer than
// `changes_idle` is undone at the next command of anyone.
//
// The per-kind facts of 1, 3 and 5 come from the command table (`CommandFacts`). The
// engine also keeps what exists only while the file stays open: the notice journal, the
// record leases, the undelete bin and the maintenance holder. It has no lock of its own:
// the owner holds one mutex around it for each whole `execute`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/engine/applied.hpp"
#include "orvan/core/engine/bin.hpp"
#include "orvan/core/engine/caller.hpp"
#include "orvan/core/engine/clock.hpp"
#include "orvan/core/engine/journal.hpp"
#include "orvan/core/engine/leases.hpp"
#include "orvan/core/finds/pins.hpp"
#include "orvan/core/finds/query.hpp"
#include "orvan/core/protocol/command_handler.hpp"
#include "orvan/core/records/history.hpp"
#include "orvan/core/records/sight.hpp"
#include "orvan/core/reports/report.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/file_state.hpp"
#include "orvan/core/users/permissions.hpp"

namespace orvan::core {

// What a guard answers: nothing when the caller may go on, else the refusal.
using Check = std::expected<void, CommandError>;
template <class T>
using Checked = std::expected<T, CommandError>;

struct MaintenanceHolder {
  std::string name;
  bool at_host = false;
  std::int64_t user_id = 0;
};

struct EngineSetup {
  // The clock of leases, the bin and the prune day; the system's when null. Not owned.
  EngineClock* clock = nullptr;
  // Deletes change-history and sign-in rows older than the file keeps them; none takes
  // the people layer's `prune_history`. Failures are dropped.
  std::function<void(Database&)> prune;
  std::chrono::steady_clock::duration lease_for = std::chrono::seconds(60);
  std::chrono::steady_clock::duration changes_idle = std::chrono::seconds(30);
};

// The open set of changes: who holds it and on which road, when they last sent a command
// and the notices its commands raised. `lost` marks one undone behind its holder's back
// (for taking too long), whose next command is refused once so that it cannot go on
// outside the set. Only the holder's road is inside it: another window, import or desk of
// the same person is refused as any other while it is open.
struct ChangeSet {
  Caller holder;
  EngineClock::Instant last;
  HeldNotices held;
  bool lost = false;

  bool held_by(const Caller& c) const { return same_road(holder, c); }
};

// The refusal of a command from another road while a set of changes is open: nothing of it
// was done, so the user's edit stays unsaved, to save once the set has ended.
CommandError changes_under_way();

class Engine : public CommandHandler {
 public:
  // Takes the database, prunes its history once (a failure is dropped) and starts with an
  // empty journal, bin and lease map. Never fails.
  explicit Engine(Database db, EngineSetup setup = {});
  // Undoes a set of changes still open.
  ~Engine() override;
  Engine(Engine&&) = delete;

  Answer execute(const Caller& caller, Command command) override;
  // `execute` at most once per key of the caller, for a desk that sends a command again
  // after losing its reply. A key the caller applied answers what it answered then and
  // runs nothing (a key first used for another kind is refused as "applied.keyReused");
  // otherwise the command runs through `execute` and only a success is stored with the
  // key, in the transaction of its change: inside the caller's set of changes the key is
  // kept or undone with the set, and a command's notices are told only once its key is
  // kept. A key that is empty or longer than 128 bytes is refused as invalid before
  // anything runs. Kinds that change nothing in the file (see `keeps_key`) run as
  // `execute` and store nothing.
  Answer execute_once(const Caller& caller, Command command, std::string_view key);

  Database& database() { return db_; }
  // Looks at whether the file is still the one opened, as each command does first: one found
  // replaced or written over has a set of changes still open undone (none could be kept
  // into it) and its log let go (see storage/file_state.hpp).
  FileState look_at_file();
  // The latest notice number; 0 before the first.
  std::uint64_t seq() const { return journal_.seq(); }
  // The same number for readers that do not hold the engine's mutex.
  std::shared_ptr<std::atomic<std::uint64_t>> shared_seq() const { return journal_.shared_seq(); }
  const std::optional<MaintenanceHolder>& maintenance() const { return maintenance_; }
  const Leases& leases() const { return leases_; }
  const Bin& bin() const { return bin_; }
  const std::optional<ChangeSet>& changes() const { return changes_; }

  // Frees every lease a LAN desk of `user_id` holds (a window's stay), one record_freed
  // each: the sharing host calls it when that user's last connection closes.
  void release_leases_of(std::int64_t user_id);

  // ---- for the steps ----
  // Into the journal, or held with the set of changes the running command belongs to.
  void note(Notice notice);
  // The table's display name, or its identifier when it cannot be described.
  std::string label(const Identifier& table);
  News catch_up(const Caller& caller, std::uint64_t seen);
  void bin_rows(const Identifier& table, std::vector<Kept> rows);
  void sweep(const LeaseKey& key) { leases_.sweep(key, clock_->now()); }

  // ---- guards ----
  // Refuses, as a table that does not exist ("schema.noSuchTable"), a name that is not
  // exactly one of the file's user tables: identifiers are compared byte for byte, and
  // the file's own tables are no table to a command.
  Check table_known(const Identifier& table);
  Check authorise_need(std::int64_t user_id, bool at_host, const Need& need);
  Check authorise_edits(std::int64_t user_id, bool at_host, const Identifier& table,
                        const std::vector<RowEdit>& edits);
  Checked<TablePermissions> perms(std::int64_t user_id, const Identifier& table);
  Checked<bool> may_read(std::int64_t user_id, bool at_host, const Identifier& table);
  Checked<records::Sight> sight(std::int64_t user_id, bool at_host, const Identifier& table);
  Checked<std::vector<FieldDef>> hidden_from(std::int64_t user_id, bool at_host,
                                             const Identifier& table);
  Check refuse_hidden(std::int64_t user_id, bool at_host, const Identifier& table,
                      const std::vector<Request>& requests);
  // The `table` response of the table's fresh description.
  Answer table(const Identifier& table);

  // ---- saved queries and pins (arms_designs.cpp) ----
  // The table of the saved query called `name` (trimmed), none when there is none. A
  // query whose JSON no longer reads keeps the table it still names (else an empty one,
  // which only a caller with every right passes).
  Checked<std::optional<Identifier>> kept_query_table(std::string_view name);
  // The saved queries whose table the caller may read, in the database's order.
  Checked<std::vector<SavedQuery>> queries_in_sight(std::int64_t user_id, bool at_host);
  // `board` cut down to the reports and queries the caller may read, as a `pins` answer.
  Answer pins_in_sight(std::int64_t user_id, bool at_host, PinBoard board);

  // ---- saved reports (arms_reports.cpp) ----
  // The table of the saved report called exactly `name`, none when there is none; a
  // report whose JSON no longer reads keeps the table it still names.
  Checked<std::optional<Identifier>> kept_report_table(std::string_view name);
  // The saved reports whose table the caller may read, in the database's order.
  Checked<std::vector<SavedReport>> reports_in_sight(std::int64_t user_id, bool at_host);

 private:
  friend struct Arms;

  Answer run_step(const Caller& caller, const Command& command);
  void prune_if_new_day();
  // ---- the set of changes (changes.cpp) ----
  // Undoes a set left idle too long, then refuses what may not run while one is open.
  Check admit_while_changing(const Caller& caller, const Command& command);
  // The holder's command as a savepoint inside the set, its notices held.
  Answer run_inside_changes(const Caller& caller, const Command& command);
  Answer begin_changes(const Caller& caller);
  Answer end_changes(const Caller& caller, bool keep);
  // Undoes a set left without a command for longer than `changes_idle`.
  void undo_if_idle();
  // ---- commands applied once (applied.cpp) ----
  Answer stored_answer(const StoredAnswer& stored, const Command& command);
  Answer run_once(const Caller& caller, Command command, const AppliedKey& key, bool in_set);
  Answer begin_changes_once(const Caller& caller, Command command, const AppliedKey& key);
  Answer keep_changes_once(const Caller& caller, Command command, const AppliedKey& key);
  // A keyed command's notices, into the journal or held with the set it ran in.
  void release(std::vector<Notice>& notices, bool in_set);

  Database db_;
  Journal journal_;
  Bin bin_;
  std::optional<MaintenanceHolder> maintenance_;
  Leases leases_;
  EngineClock* clock_;
  std::function<void(Database&)> prune_;
  std::chrono::year_month_day day_;
  std::chrono::steady_clock::duration changes_idle_;
  std::optional<ChangeSet> changes_;
  // Holders of sets undone for silence whose place another set took before they came
  // back: each is refused once, as the holder of a lost set is. A few at most.
  std::vector<Caller> lost_holders_;
  bool holding_ = false;  // the holder's command is running: its notices wait
  // A keyed command is running: its notices wait here until its key is kept.
  std::vector<Notice>* deferred_ = nullptr;
};

// The author of a change for the audit stamps and the history.
records::Author author_of(const Caller& caller);

}  // namespace orvan::core
