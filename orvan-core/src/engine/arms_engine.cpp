// The steps of the kinds whose state lives in the engine itself: ping, catch_up, record
// leases, the undelete bin and maintenance.

#include <algorithm>

#include "engine/arms.hpp"
#include "orvan/core/protocol/maintenance.hpp"
#include "orvan/core/records/locate.hpp"
#include "records/restore.hpp"

namespace orvan::core {

namespace {

// Keeps people from overwriting each other's work, through leases on records, a bin of deleted
// rows and a single maintenance holder. Time is applied on demand: locking, restoring and entering
// maintenance first clear what has lapsed by the engine's clock, then read the state. Changes to
// leases and maintenance are followed by a notice for the other desks. Entering maintenance ties
// the parts together, since other people's leases can block it and force takes them away.
std::unexpected<CommandError> denied_on(Engine& e, const Identifier& table, std::string_view verb,
                                        std::string key) {
  const std::string name = e.label(table);
  return std::unexpected(CommandError::denied(fmt::format("{} '{}'", verb, name),
                                              Said(std::move(key), {{"table", name}})));
}

}  // namespace

Answer Arms::run(Engine&, const Caller&, const command::Ping& a) {
  return Response(response::Pong{a.token});
}

Answer Arms::run(Engine& e, const Caller& c, const command::CatchUp& a) {
  return Response(response::News{e.catch_up(c, a.seen)});
}

Answer Arms::run(Engine& e, const Caller& c, const command::LockRecord& a) {
  if (!c.at_host) {
    auto rights = e.perms(c.user_id, a.table);
    if (!rights) return failed(std::move(rights.error()));
    // Taking a lease is for editing: one who may only add records cannot.
    if (!rights->update && !rights->delete_)
      return denied_on(e, a.table, "change records in", "denied.changeRecords");
  }
  auto seen = e.sight(c.user_id, c.at_host, a.table);
  if (!seen) return failed(std::move(seen.error()));
  // A record outside the caller's row filter gets the same answer as one that does not exist, so
  // trying to lock it does not give it away.
  auto there = record_in_sight(e.db_, a.table, a.id, seen->row_filter);
  if (!there) return failed(std::move(there.error()));
  if (!*there) {
    const std::string name = e.label(a.table);
    return failed(CommandError::invalid(
        fmt::format("there is no record {} in '{}' that you can see", a.id, name),
        Said("sight.noSuchRecord", {{"id", std::to_string(a.id)}, {"table", name}})));
  }
  const LeaseKey key{a.table, a.id};
  const auto now = e.clock_->now();
  e.leases_.sweep(key, now);
  // A record held by someone else is an ordinary answer, not an error: the lock is marked as not
  // granted and names the holder.
  if (const Lease* lease = e.leases_.find(key); lease && !lease->held_by(c))
    return Response(response::Lock{core::Lock{false, lease->holder}});
  // A caller who already holds the lease comes through here too. Whether others are told depends
  // on what the take reports, but the answer is granted either way.
  if (e.leases_.take(key, c, now)) e.note(notice::RecordBusy{a.table, a.id, c.name});
  return Response(response::Lock{core::Lock{true, c.name}});
}

Answer Arms::run(Engine& e, const Caller& c, const command::UnlockRecord& a) {
  const LeaseKey key{a.table, a.id};
  // Unlocking a record that is free, or that someone else now holds, changes nothing and still
  // answers done, so a page may repeat the call.
  if (const Lease* lease = e.leases_.find(key); lease && lease->held_by(c)) {
    e.leases_.remove(key);
    e.note(notice::RecordFreed{a.table, a.id});
  }
  return Response(response::Done{});
}

Answer Arms::run(Engine& e, const Caller& c, const command::RestoreDeleted& a) {
  if (!c.at_host) {
    auto rights = e.perms(c.user_id, a.table);
    if (!rights) return failed(std::move(rights.error()));
    // Putting a record back adds a row, so the right to create is asked and not the right to
    // delete.
    if (!rights->create) return denied_on(e, a.table, "add records to", "denied.addRecords");
  }
  e.bin_.drop_stale(e.clock_->now());
  // All the rows are gathered before any is restored. If 3, 5 and 8 are asked for and 5 is gone,
  // the command fails there and 3 is not put back alone.
  std::vector<Kept> back;
  back.reserve(a.ids.size());
  for (std::int64_t id : a.ids) {
    const Kept* kept = e.bin_.find(a.table, id);
    if (!kept) {
      const std::string name = e.label(a.table);
      return failed(CommandError::invalid(
          fmt::format("record {} in '{}' can no longer be put back — it was deleted too long "
                      "ago, or the database has been reopened since",
                      id, name),
          Said("undelete.gone", {{"id", std::to_string(id)}, {"table", name}})));
    }
    // Copied, not moved, so the bin still has the row if a later id or the restore itself fails.
    back.push_back(*kept);
  }
  auto seen = e.sight(c.user_id, c.at_host, a.table);
  if (!seen) return failed(std::move(seen.error()));
  auto outcome = restore_rows(e.db_, a.table, back, *seen, author_of(c));
  if (!outcome) return failed(std::move(outcome.error()));
  // Emptied only after the restore has succeeded, which lets a failed attempt be tried again.
  e.bin_.remove(a.table, a.ids);
  for (std::int64_t id : outcome->inserted) e.note(notice::RowChanged{a.table, id});
  return Response(response::Committed{std::move(*outcome)});
}

Answer Arms::run(Engine& e, const Caller& c, const command::EnterMaintenance& a) {
  if (e.maintenance_) {
    const MaintenanceHolder& holder = *e.maintenance_;
    // Entering twice is answered as success with no second notice. Someone else's hold is refused
    // even with force, which applies to leases only.
    if (same_person(holder.at_host, holder.user_id, c.at_host, c.user_id))
      return Response(response::Maintenance{MaintenanceState::closed_by(c.name)});
    return failed(already_closed(holder.name));
  }
  e.leases_.sweep_all(e.clock_->now());
  std::vector<std::string> blocking;
  for (const auto& [key, lease] : e.leases_.all()) {
    if (!lease.held_by(c)) blocking.push_back(lease.holder);
  }
  // Without force nothing is changed beyond the sweep, and the answer names who is in the way so
  // the caller can decide whether to ask again.
  if (!blocking.empty() && !a.force)
    return Response(response::Maintenance{MaintenanceState::refused(std::move(blocking))});
  // With nobody blocking this removes nothing. The caller's own leases stay in either case.
  auto freed = e.leases_.remove_if(
      [&](const LeaseKey&, const Lease& lease) { return !lease.held_by(c); });
  for (LeaseKey& key : freed) e.note(notice::RecordFreed{std::move(key.table), key.id});
  e.maintenance_ = MaintenanceHolder{c.name, c.at_host, c.user_id};
  e.note(notice::MaintenanceOn{c.name});
  return Response(response::Maintenance{MaintenanceState::closed_by(c.name)});
}

Answer Arms::run(Engine& e, const Caller&, const command::LeaveMaintenance&) {
  // Anyone the pipeline lets through may reopen, not only the holder.
  if (e.maintenance_) {
    // The notice goes out only when maintenance was really on; leaving it when already open just
    // answers open.
    e.maintenance_.reset();
    e.note(notice::MaintenanceOff{});
  }
  return Response(response::Maintenance{MaintenanceState::open()});
}

}  // namespace orvan::core
