#include "orvan/app/import/run.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "orvan/app/import/held.hpp"
#include "orvan/core/protocol/new_table.hpp"
#include "orvan/core/schema/field_limit.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/text/utf8.hpp"
#include "orvan/import/adding_rules.hpp"
#include "orvan/import/lib/adding.hpp"
#include "orvan/import/lib/widening.hpp"
#include "orvan/import/update/update.hpp"

namespace orvan::app::import {

namespace {

namespace fs = std::filesystem;
using core::Answer;
using core::Command;
using core::CommandError;

// Rows per batch of the service's own reads.
constexpr std::size_t read_rows = 5000;

ImportServiceError from_importer(lib::ImportError error) {
  return import_service_error::Importer{std::move(error)};
}

template <class T>
std::expected<T, ImportServiceError> lifted(std::expected<T, lib::ImportError> r) {
  if (!r) return std::unexpected(from_importer(std::move(r.error())));
  return std::move(*r);
}

ImportServiceError refused_with(CommandError error) {
  return from_importer(lib::import_error::Command{std::move(error)});
}

// A refusal of the engine as the check's stop, in the engine's words.
lib::words::Sentence stop_of(const CommandError& refused) {
  lib::words::Phrase why = lib::words::why_part(refused);
  return {std::move(why.text), why.nested ? std::move(*why.nested) : core::Said{}};
}

ImportServiceError unexpected_response() {
  return from_importer(lib::import_error::Message{"unexpected response"});
}

// A sink that only reports rows done and stops between batches when asked.
lib::BatchSink counting(const lib::Progress& progress, std::optional<std::uint64_t> total) {
  return [&progress, total](lib::Batch& batch) -> std::expected<void, lib::ImportError> {
    if (progress.stopped()) return std::unexpected(lib::words::refusal(lib::words::halted()));
    progress.tell(batch.first + batch.rows.size(), total);
    return {};
  };
}

// One of the conversion's counts, with 0 for the columns the mapping leaves out.
std::vector<std::uint64_t> aimed_only(std::vector<std::uint64_t> counts,
                                      const lib::Mapping& mapping) {
  for (std::size_t i = 0; i < counts.size() && i < mapping.targets.size(); ++i)
    if (!mapping.targets[i]) counts[i] = 0;
  return counts;
}

// The check's counts of what the conversion empties or keeps otherwise than written.
void counts_of(lib::ImportCheck& answer, lib::Tally tally, const lib::Mapping* mapping) {
  const auto aimed = [&](std::vector<std::uint64_t>& counts) {
    return mapping != nullptr ? aimed_only(std::move(counts), *mapping) : std::move(counts);
  };
  answer.emptied = aimed(tally.emptied);
  answer.misread = aimed(tally.misread);
  answer.reshaped = aimed(tally.reshaped);
}

struct Aimed {
  lib::Mapping mapping;  // widened on paper
  std::vector<lib::Widening> widenings;
};

// Maps the columns onto the plan's table as described and works out the widenings.
std::expected<Aimed, ImportServiceError> aim(const Caller& caller, core::TableDef table,
                                             const lib::ImportPlan& plan, const lib::RowFeed& feed,
                                             const lib::Progress& progress) {
  auto mapping = lifted(lib::Mapping::of(std::move(table), plan));
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  auto widenings = widenings_in(caller, plan, feed, *mapping, progress);
  if (!widenings) return std::unexpected(std::move(widenings.error()));
  lib::Mapping widened = mapping->widened(*widenings);
  return Aimed{std::move(widened), std::move(*widenings)};
}

// A feed that keeps the tally of its first whole read.
lib::RowFeed keeping_tally(lib::RowFeed feed, std::optional<lib::Tally>& kept) {
  return [feed = std::move(feed), &kept](std::span<const core::FieldType> types,
                                         const lib::BatchSink& sink, std::size_t rows) {
    auto tally = feed(types, sink, rows);
    if (tally && !kept) kept = *tally;
    return tally;
  };
}

// Makes the widenings inside the open set; the first refused one ends the run, worded as
// nothing added (or changed) to the table. The set takes the ones made before with it, so
// none is named as widened all the same.
std::expected<void, ImportServiceError> widen(CommandHandler& handler, const Caller& caller,
                                              const lib::Mapping& mapping,
                                              const std::vector<lib::Widening>& widenings,
                                              bool updating) {
  auto made = lib::apply_widenings(handler, caller, mapping.table.ident, widenings);
  if (made) return {};
  const auto* refused = std::get_if<lib::import_error::Command>(&made.error());
  if (refused == nullptr) return std::unexpected(from_importer(std::move(made.error())));
  const std::string& name = mapping.table.display_name;
  return std::unexpected(
      refused_with(updating ? lib::words::nothing_changed(name, refused->error, std::nullopt, {})
                            : lib::words::nothing_added(name, refused->error, std::nullopt, {})));
}

// The new table the plan names, created inside the open set.
std::expected<core::TableDef, ImportServiceError> create_table(CommandHandler& handler,
                                                               const Caller& caller,
                                                               const lib::ImportPlan& plan) {
  Answer made = handler.execute(
      caller, Command(core::command::CreateTable{plan.table_name, lib::new_fields(plan)}));
  if (!made) return std::unexpected(refused_with(std::move(made.error())));
  auto* table = made->get_if<core::response::Table>();
  if (table == nullptr) return std::unexpected(unexpected_response());
  return std::move(table->data);
}

// The file as the run found it: another program writing it meanwhile changes its size, its
// time or, when it is replaced, its identity.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t seconds = 0;
  long nanoseconds = 0;
  bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// `feed` refused with `moved` once the file is no longer as it was when this was made, at
// any batch and at the end, or when a read ends with other than the `rows` the preview
// counted: an adding import that read on would keep part of one file and part of another.
lib::RowFeed watched(lib::RowFeed feed, const fs::path& path, std::uint64_t rows,
                     std::function<lib::words::Sentence()> moved) {
  return [feed = std::move(feed), path, rows, moved = std::move(moved), was = stamp_of(path)](
             std::span<const core::FieldType> types, const lib::BatchSink& sink,
             std::size_t batch_rows) -> std::expected<lib::Tally, lib::ImportError> {
    const auto same = [&] { return was && stamp_of(path) == was; };
    std::uint64_t read = 0;
    auto tally = feed(
        types,
        [&](lib::Batch& batch) -> std::expected<void, lib::ImportError> {
          if (!same()) return std::unexpected(lib::words::refusal(moved()));
          read += batch.rows.size();
          return sink(batch);
        },
        batch_rows);
    if (tally && (!same() || read != rows)) return std::unexpected(lib::words::refusal(moved()));
    return tally;
  };
}

}  // namespace

std::expected<std::vector<lib::Widening>, ImportServiceError> widenings_in(
    const Caller& caller, const lib::ImportPlan& plan, const lib::RowFeed& feed,
    const lib::Mapping& mapping, const lib::Progress& progress) {
  if (!plan.widen || !(caller.admin || caller.at_host)) return std::vector<lib::Widening>{};
  return lifted(lib::widenings_in(mapping, feed, progress));
}

std::expected<std::vector<lib::Widening>, ImportServiceError> widenings_for(
    const Caller& caller, const lib::ImportPlan& plan, const Source& source,
    const lib::Mapping& mapping, const lib::Progress& progress) {
  return widenings_in(caller, plan, source.feed(), mapping, progress);
}

std::string free_table_name(CommandHandler& handler, const Caller& caller,
                            const std::string& name) {
  Answer listed = handler.execute(caller, Command(core::command::ListTables{}));
  const auto* tables = listed ? listed->get_if<core::response::Tables>() : nullptr;
  if (tables == nullptr) return name;
  const auto taken = [&](std::string_view candidate) {
    return std::any_of(tables->data.begin(), tables->data.end(), [&](const auto& t) {
      return orvan::same_display_name(t.display_name, candidate);
    });
  };
  const std::string_view base = orvan::trim(name);
  if (!taken(base)) return name;
  // Every table takes at most one candidate, so one of these is free.
  for (std::size_t n = 2;; ++n)
    if (std::string candidate = fmt::format("{} {}", base, n); !taken(candidate)) return candidate;
}

std::vector<lib::words::Sentence> remarks(CommandHandler& handler, const Caller& caller,
                                          const lib::Mapping& mapping) {
  std::vector<core::Identifier> targets;
  for (const auto& t : mapping.targets)
    if (t) targets.push_back(*t);
  if (mapping.table.identifies_one(targets)) return {};
  core::command::QueryRows first;
  first.table = mapping.table.ident;
  first.limit = 1;
  Answer rows = handler.execute(caller, Command(std::move(first)));
  if (!rows) return {};
  const auto* page = rows->get_if<core::response::Rows>();
  if (page == nullptr || page->data.table_total == 0) return {};
  return {lib::words::doubles(mapping.table.display_name, page->data.table_total)};
}

namespace {

// Where a check of `plan`'s update of `mapping`'s table is kept.
KeptReadings::Scope scope_of(const Caller& caller, const fs::path& path, const ReadOptions& options,
                             const lib::Mapping& mapping, std::string_view owner) {
  return {std::string(owner), core::path_text(path) + '\n' + options.part.value_or(""),
          mapping.table.ident.text(), fmt::format("{}#{}", caller.name, caller.user_id)};
}

// The check of `plan` over the rows `feed` gives; an update's records kept at `scope`.
std::expected<lib::ImportCheck, ImportServiceError> checked(
    CommandHandler& handler, const Caller& caller, const lib::ImportPlan& plan,
    const lib::RowFeed& feed, const lib::Progress& progress,
    const std::function<void(lib::update::Reading&, const lib::Mapping&)>& keep) {
  lib::ImportCheck answer;

  if (!plan.into) {
    auto tally = lifted(feed(plan.types(), counting(progress, std::nullopt), read_rows));
    if (!tally) return std::unexpected(std::move(tally.error()));
    counts_of(answer, std::move(*tally), nullptr);
    // The run would be refused at its first command: the check says so first.
    const std::vector<core::NewField> fields = lib::new_fields(plan);
    if (auto refused = core::new_table_refused(plan.table_name, fields))
      answer.stops.push_back(stop_of(*refused));
    else if (std::string free = free_table_name(handler, caller, plan.table_name);
             free != plan.table_name)
      answer.stops.push_back(lib::words::table_taken(orvan::trim(plan.table_name), free));
    for (const CommandError& refused : core::field_names_refused(fields))
      answer.stops.push_back(stop_of(refused));
    if (fields.size() > core::schema::max_fields) {
      const core::DbError refused =
          core::schema_changes::too_many_fields(orvan::trim(plan.table_name), fields.size());
      answer.stops.push_back({refused.text(), *refused.message()});
    }
    return answer;
  }

  auto table = lifted(lib::describe(handler, caller, *plan.into));
  if (!table) return std::unexpected(std::move(table.error()));
  auto aimed = aim(caller, std::move(*table), plan, feed, progress);
  if (!aimed) return std::unexpected(std::move(aimed.error()));
  const lib::Mapping& mapping = aimed->mapping;
  answer.widenings = std::move(aimed->widenings);

  if (!plan.update) {
    // One read gives the values left empty, the sizes of the rows and what the table
    // would refuse of them.
    lib::AddingCheck sizes(mapping, handler.batch_limit());
    auto rules = lifted(lib::AddingRules::read(handler, caller, mapping, progress));
    if (!rules) return std::unexpected(std::move(rules.error()));
    std::uint64_t rows = 0;
    auto tally = lifted(feed(
        mapping.types,
        [&](lib::Batch& batch) -> std::expected<void, lib::ImportError> {
          sizes.add(batch.rows);
          rows += batch.rows.size();
          if (auto ruled = rules->add(batch); !ruled) return ruled;
          return counting(progress, std::nullopt)(batch);
        },
        read_rows));
    if (!tally) return std::unexpected(std::move(tally.error()));
    counts_of(answer, std::move(*tally), &mapping);
    std::vector<lib::words::Sentence> general;
    if (rows > 0 && !mapping.table.rights.create)
      general.push_back(lib::words::not_allowed_to_add(mapping.table.display_name));
    // A unique field left out takes its default in every added row: two rows repeat it.
    if (rows > 1)
      for (const core::FieldDef& f : mapping.table.fields)
        if (f.unique && f.default_value && !f.calculated && !f.summarises &&
            std::ranges::none_of(mapping.targets, [&](const auto& target) {
              return target && target->text() == f.ident.text();
            }))
          general.push_back(
              lib::words::default_repeats(mapping.table.display_name, f.display_name));
    // The run widens before it adds: a widening the table would refuse is said first.
    for (const lib::Widening& w : answer.widenings) {
      auto refused = lifted(lib::widening_refused(handler, caller, mapping.table.ident, w));
      if (!refused) return std::unexpected(std::move(refused.error()));
      if (*refused) general.push_back(std::move(**refused));
    }
    for (auto& stop : sizes.stops()) general.push_back(std::move(stop));
    auto stops = lifted(rules->stops(std::move(general)));
    if (!stops) return std::unexpected(std::move(stops.error()));
    answer.stops = std::move(*stops);
    answer.remarks = remarks(handler, caller, mapping);
    return answer;
  }

  std::optional<lib::Tally> tally;
  auto update = lifted(lib::update::check(handler, caller, mapping, *plan.update,
                                          keeping_tally(feed, tally), progress));
  if (!update) return std::unexpected(std::move(update.error()));
  keep(update->reading, mapping);
  if (tally) counts_of(answer, std::move(*tally), &mapping);
  answer.update = std::move(*update);
  answer.remarks = lib::update::remarks(caller, mapping);
  return answer;
}

}  // namespace

std::expected<lib::ImportCheck, ImportServiceError> check(
    CommandHandler& handler, const Caller& caller, const fs::path& path, const ReadOptions& options,
    const lib::ImportPlan& plan, const lib::Progress& progress, const Readers& readers,
    HeldRows* held, KeptReadings& kept, std::string_view owner) {
  auto source = Source::open(path, options, readers);
  if (!source) return std::unexpected(std::move(source.error()));
  // A change of plan is checked on the rows already read whenever they are held; on a
  // file too large to hold, on its first rows, but for an update, which matches them all.
  std::optional<lib::CheckSample> sample;
  const std::optional<std::uint64_t> counted =
      held != nullptr && !plan.update ? held->counted(*source, options) : std::nullopt;
  const lib::RowFeed feed =
      counted ? held->first_rows(*source, *counted, sample)
      : held != nullptr ? held->feed(*source, options)
                        : source->feed();
  auto answer =
      checked(handler, caller, plan, feed, progress,
              [&](lib::update::Reading& reading, const lib::Mapping& mapping) {
                kept.keep(reading, scope_of(caller, path, options, mapping, owner));
              });
  if (answer && sample && sample->rows < sample->of) answer->sample = sample;
  return answer;
}

std::expected<lib::ImportOutcome, ImportServiceError> run(
    CommandHandler& handler, const Caller& caller, const fs::path& path, const ReadOptions& options,
    const lib::ImportPlan& plan, const lib::Progress& progress, const Readers& readers,
    KeptReadings& kept, std::string_view owner) {
  auto source = Source::open(path, options, readers);
  if (!source) return std::unexpected(std::move(source.error()));
  auto preview = source->preview();
  if (!preview) return std::unexpected(std::move(preview.error()));
  // An update's reading tells a changed file by its digest; an adding import by its stamp.
  // The name of an existing table is known once it is described.
  std::string table = std::string(orvan::trim(plan.table_name));
  const lib::RowFeed feed =
      plan.update ? source->feed()
                  : watched(source->feed(), path, preview->rows, [&table, fresh = !plan.into] {
                      return lib::words::file_moved(table, fresh);
                    });

  if (!plan.into) {
    auto changes = lifted(lib::OpenChanges::begin(handler, caller));
    if (!changes) return std::unexpected(std::move(changes.error()));
    auto made = create_table(handler, caller, plan);
    if (!made) return std::unexpected(std::move(made.error()));
    auto outcome = lifted(lib::add_to_new(handler, caller, *made, plan, *preview, feed, progress));
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (auto kept = changes->keep(); !kept) return std::unexpected(from_importer(kept.error()));
    return outcome;
  }

  // Everything that can refuse without writing comes before the set of changes.
  auto described = lifted(lib::describe(handler, caller, *plan.into));
  if (!described) return std::unexpected(std::move(described.error()));
  table = described->display_name;
  auto aimed = aim(caller, std::move(*described), plan, feed, progress);
  if (!aimed) return std::unexpected(std::move(aimed.error()));
  std::optional<lib::update::Prepared> prepared;
  if (plan.update) {
    lib::update::Updating updating = *plan.update;
    if (auto ok = lib::update::refuse_without_right(aimed->mapping); !ok)
      return std::unexpected(from_importer(std::move(ok.error())));
    if (updating.read) {
      // Only the records kept by this program's check count, never any the plan brings.
      updating.read->records.reset();
      auto found =
          kept.find(*updating.read, scope_of(caller, path, options, aimed->mapping, owner),
                    aimed->mapping.table.display_name);
      if (!found) return std::unexpected(from_importer(lib::words::refusal(found.error())));
    }
    auto ready =
        lifted(lib::update::prepare(handler, caller, aimed->mapping, updating, feed, progress));
    if (!ready) return std::unexpected(std::move(ready.error()));
    prepared = std::move(*ready);
  } else if (handler.batch_limit()) {
    auto stops = lifted(lib::adding_stops(handler, aimed->mapping, feed, progress));
    if (!stops) return std::unexpected(std::move(stops.error()));
    if (!stops->empty()) return std::unexpected(from_importer(lib::words::refusal(stops->front())));
  }

  auto changes = lifted(lib::OpenChanges::begin(handler, caller));
  if (!changes) return std::unexpected(std::move(changes.error()));
  if (auto widened =
          widen(handler, caller, aimed->mapping, aimed->widenings, plan.update.has_value());
      !widened)
    return std::unexpected(std::move(widened.error()));
  const lib::Mapping& mapping = aimed->mapping;
  auto outcome =
      plan.update
          ? lifted(lib::update::commit(handler, caller, mapping, *preview, feed, *prepared, {},
                                       progress))
          : lifted(lib::add_to_widened(handler, caller, mapping, *preview, feed, {}, progress));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (auto made = changes->keep(); !made) return std::unexpected(from_importer(made.error()));
  // The records have moved on: a second run of the same check could only be refused.
  if (plan.update && plan.update->read) kept.drop(plan.update->read->token);
  return outcome;
}

}  // namespace orvan::app::import
