// The steps of the commands that change records: a batch of edits and a fill.

#include <algorithm>

#include "engine/arms.hpp"
#include "orvan/core/records/commit.hpp"
#include "records/fill.hpp"
#include "records/related.hpp"

namespace orvan::core {

// Writes a batch of edits or a fill to one table and keeps the engine's leases, bin and notices in
// step with it. Refusals come first, then the write, and notices are made only once the write has
// succeeded, so a refused command announces nothing. A batch stops at the first edit whose record
// someone else has leased, while a fill hands the write a lookup of busy records. Both pass on the
// caller's sight and the author of the change.
Answer Arms::run(Engine& e, const Caller& c, const command::CommitEdit& a) {
  if (Check ok = e.authorise_edits(c.user_id, c.at_host, a.table, a.edits); !ok)
    return failed(std::move(ok.error()));

  const auto now = e.clock_->now();
  for (std::size_t i = 0; i < a.edits.size(); ++i) {
    const RowEdit& edit = a.edits[i];
    std::int64_t id = 0;
    if (const auto* u = std::get_if<row_edit::Update>(&edit))
      id = u->id;
    else if (const auto* d = std::get_if<row_edit::Delete>(&edit))
      id = d->id;
    else
      continue;  // inserts touch no held record
    const LeaseKey key{a.table, id};
    // The lookup below is given no time, so whether a lapsed lease still counts has to be settled
    // here, before it.
    e.leases_.sweep(key, now);
    const Lease* lease = e.leases_.find(key);
    if (!lease || lease->held_by(c)) continue;
    CommandError held = CommandError::invalid(
        fmt::format("this record is being edited by {} — try again when they have finished",
                    lease->holder),
        Said("lock.held", {{"holder", lease->holder}}));
    // The position counts every edit sent, skipped inserts included: in a batch of an insert, an
    // update of 7 and an update of 9, a lease on 9 gives 2.
    std::get<command_error::Invalid>(held).at = i;
    return failed(std::move(held));
  }

  // Records added under another record take its join values, never the sender's word.
  std::vector<RowEdit> filled;
  const bool adds = std::ranges::any_of(
      a.edits, [](const RowEdit& edit) { return std::holds_alternative<row_edit::Insert>(edit); });
  // A parent named on a batch without inserts plays no part, so no right on it is asked.
  if (a.related_to && adds) {
    const args::RelatedTo& parent = *a.related_to;
    if (Check ok = e.authorise_need(c.user_id, c.at_host, Need::read(parent.table)); !ok)
      return failed(std::move(ok.error()));
    // The join values come out of the parent record, so the caller's sight of the parent table
    // applies to them as well as the read right above.
    auto near = e.sight(c.user_id, c.at_host, parent.table);
    if (!near) return failed(std::move(near.error()));
    auto fills = related_fills(e.db_, parent.relationship, parent.table, parent.id, a.table, *near);
    if (!fills) return failed(std::move(fills.error()));
    filled = a.edits;
    for (RowEdit& edit : filled)
      if (auto* insert = std::get_if<row_edit::Insert>(&edit))
        for (const auto& [field, value] : *fills) insert->values[field] = value;
  }
  // A batch that was copied holds at least one insert, so an empty copy can only mean that nothing
  // was filled in and the edits go as sent.
  const std::vector<RowEdit>& edits = filled.empty() ? a.edits : filled;

  auto seen = e.sight(c.user_id, c.at_host, a.table);
  if (!seen) return failed(std::move(seen.error()));
  auto done = commit_edits_keeping(e.db_, a.table, edits, *seen, author_of(c));
  if (!done) return failed(std::move(done.error()));
  auto& [outcome, kept] = *done;

  e.bin_rows(a.table, std::move(kept));
  for (std::int64_t id : outcome.inserted) e.note(notice::RowChanged{a.table, id});
  // The edits as sent will do here, because filling alters only inserts. The ids of inserts are
  // known only from the outcome, which is why they are noted separately above.
  for (const RowEdit& edit : a.edits) {
    if (const auto* u = std::get_if<row_edit::Update>(&edit))
      e.note(notice::RowChanged{a.table, u->id});
    else if (const auto* d = std::get_if<row_edit::Delete>(&edit))
      e.note(notice::RowDeleted{a.table, d->id});
  }
  // A successful commit ends all the caller's leases on this table, not just those on the edited
  // records: one who holds 4 and 9 and commits a change to 4 gives up both.
  auto freed = e.leases_.remove_if([&](const LeaseKey& key, const Lease& lease) {
    return key.table == a.table && lease.held_by(c);
  });
  for (LeaseKey& key : freed) e.note(notice::RecordFreed{std::move(key.table), key.id});
  return Response(response::Committed{std::move(outcome)});
}

Answer Arms::run(Engine& e, const Caller& c, const command::FillField& a) {
  if (!c.at_host) {
    auto rights = e.perms(c.user_id, a.table);
    if (!rights) return failed(std::move(rights.error()));
    if (!rights->update) {
      const std::string name = e.label(a.table);
      return failed(CommandError::denied(fmt::format("change records in '{}'", name),
                                         Said("denied.changeRecords", {{"table", name}})));
    }
  }
  // Only others' live leases stand in the way; lapsed ones stay in the map.
  std::map<std::int64_t, std::string> busy;
  const auto now = e.clock_->now();
  for (const auto& [key, lease] : e.leases_.all()) {
    if (key.table == a.table && !lease.held_by(c) && lease.live_at(now))
      busy.emplace(key.id, lease.holder);
  }
  auto seen = e.sight(c.user_id, c.at_host, a.table);
  if (!seen) return failed(std::move(seen.error()));
  const fill::Request request{a.find.value_or(Find{}), a.field, a.formula, a.expect};
  // The lookup answers the holder's name for a busy record and nothing for a free one. It refers
  // to the map built above, which is a picture of the leases at one moment.
  auto changed = fill_field(e.db_, a.table, request, *seen, author_of(c),
                            [&](std::int64_t id) -> std::optional<std::string> {
                              auto it = busy.find(id);
                              if (it == busy.end()) return std::nullopt;
                              return it->second;
                            });
  if (!changed) return failed(std::move(changed.error()));
  for (std::int64_t id : *changed) e.note(notice::RowChanged{a.table, id});
  return Response(response::Filled{changed->size()});
}

}  // namespace orvan::core
