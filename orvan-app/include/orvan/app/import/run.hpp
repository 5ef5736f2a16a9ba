#pragma once

// Checking and running a planned import through a command handler: the local engine, or
// the client of a database another computer shares, so an import works the same on both
// and every change is an ordinary command with the caller's rights.
//
// A run reads the file again from the start, a batch at a time, so memory stays bounded
// whatever the file's size. A check does the same unless the rows it needs are held
// (`HeldRows`): a change of plan that keeps the file and the types answers from memory.
// A file too large to hold is read whole by its first check; later checks of it as it is
// now look at its first rows only and say so (`sample`), but for an update, which must
// match every row. A run always reads every row.
// A run sends everything it changes inside one set of changes: the new table or the
// widenings and every command of rows land together when the set is kept, and a refusal,
// a stop or a killed process leaves nothing of the import. While the set is open, other
// people's commands are refused as busy. No lock is held here: each command takes the
// handler's own lock for itself.

#include <expected>
#include <filesystem>
#include <vector>

#include "orvan/app/base/command_handler.hpp"
#include "orvan/app/import/held.hpp"
#include "orvan/app/import/kept_readings.hpp"
#include "orvan/app/import/source.hpp"
#include "orvan/import/lib/feed.hpp"
#include "orvan/import/lib/mapping.hpp"
#include "orvan/import/plan.hpp"
#include "orvan/import/words.hpp"

namespace orvan::app::import {

// What the plan would do, sending only reading commands: the values left empty per
// planned field, the widenings, the remarks and what stops it (for an update, its check,
// whose matched records are kept in `kept` for `owner`, the answer carrying their token).
std::expected<lib::ImportCheck, ImportServiceError> check(
    CommandHandler& handler, const Caller& caller, const std::filesystem::path& path,
    const ReadOptions& options, const lib::ImportPlan& plan, const lib::Progress& progress = {},
    const Readers& readers = {}, HeldRows* held = &HeldRows::shared(),
    KeptReadings& kept = KeptReadings::shared(), std::string_view owner = {});

// Carries the plan out. A stop asked through `progress` ends it between two commands
// with nothing kept. An update finds the records its check matched in `kept` by the
// plan's token, for the same `owner`, and lets them go once it has run.
std::expected<lib::ImportOutcome, ImportServiceError> run(
    CommandHandler& handler, const Caller& caller, const std::filesystem::path& path,
    const ReadOptions& options, const lib::ImportPlan& plan, const lib::Progress& progress = {},
    const Readers& readers = {}, KeptReadings& kept = KeptReadings::shared(),
    std::string_view owner = {});

// The widenings the plan needs, read from every column as the file holds it; none unless
// the plan lets fields widen and the caller is an administrator or at the host.
std::expected<std::vector<lib::Widening>, ImportServiceError> widenings_for(
    const Caller& caller, const lib::ImportPlan& plan, const Source& source,
    const lib::Mapping& mapping, const lib::Progress& progress = {});

// The same over a feed of the rows.
std::expected<std::vector<lib::Widening>, ImportServiceError> widenings_in(
    const Caller& caller, const lib::ImportPlan& plan, const lib::RowFeed& feed,
    const lib::Mapping& mapping, const lib::Progress& progress = {});

// `name` when no table is called so (display names compared as the engine compares them),
// else the first of "name 2", "name 3" … that is free; `name` as it is when the tables
// cannot be listed, the creation then saying what is wrong.
std::string free_table_name(CommandHandler& handler, const Caller& caller, const std::string& name);

// Adding to an existing table: at most one remark, that it already holds records and
// nothing unique among the fields filled stops a record arriving twice.
std::vector<lib::words::Sentence> remarks(CommandHandler& handler, const Caller& caller,
                                          const lib::Mapping& mapping);

}  // namespace orvan::app::import
