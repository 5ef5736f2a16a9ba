#pragma once

// Checking and running an import that updates the records its rows match.
//
// The check reads the table's keys and the file (through a `RowFeed`, a batch at a time),
// matches the rows and answers counts, stops and the `Reading`: the file's digest and the
// choices, which the page hands back for the run, and the matched records, which the
// caller keeps behind the reading's token and puts back into it for the run. The run
// prepares first, before any field is widened and before anything is sent: it refuses a
// missing reading, other choices, a file that reads otherwise, rows that stop, and records
// matched at another version or no longer matched. Then the caller
// widens, and the commit reads the file again and sends the edits in commands of at most
// 5000 rows and the handler's batch limit in bytes, each run of rows sent only once its
// digest is the one prepared. The caller holds a set of changes open from before the
// widenings to after the commit, so a refusal or a stop half way leaves nothing.
//
// Memory: one batch of rows and the records it matches at a time, the table's keys and
// the rows' marks being in the matcher's scratch file; the ids `found_ids` answers while
// the keys are read; the matched records of the check a few bytes each (`Matched`).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvan/core/engine/caller.hpp"
#include "orvan/import/lib/feed.hpp"
#include "orvan/import/lib/mapping.hpp"
#include "orvan/import/plan.hpp"
#include "orvan/core/protocol/command_handler.hpp"
#include "orvan/import/typed.hpp"
#include "orvan/import/update/matching.hpp"
#include "orvan/import/words.hpp"

namespace orvan::import::update {

// Rows per batch read from the feed.
inline constexpr std::size_t feed_rows = 2000;

// The denied refusal when the caller may not change the table's records.
std::expected<void, ImportError> refuse_without_right(const Mapping& mapping);

// The check of an update of the mapping's (widened) table with the rows of `feed`;
// changes nothing. Reads the file a second time only to quote the rows that stop.
std::expected<UpdateCheck, ImportError> check(core::CommandHandler& handler,
                                              const core::Caller& caller, const Mapping& mapping,
                                              const Updating& updating, const RowFeed& feed,
                                              const Progress& progress = {});

// The remarks beside the check: the caller's role sees only some records, or the host
// does not say so and the caller is neither an administrator nor at the host.
std::vector<words::Sentence> remarks(const core::Caller& caller, const Mapping& mapping);

// What the run has found out before it changes anything.
struct Prepared {
  UpdateCheck update_check;  // counts and reading; stops not worded
  std::vector<std::size_t> key_columns;
  std::vector<std::uint64_t> emptied;  // per column, as the file converted
  std::unique_ptr<Matcher> matcher;
};

// Re-reads and re-matches against `updating.read`, refusing before anything is written.
std::expected<Prepared, ImportError> prepare(core::CommandHandler& handler,
                                             const core::Caller& caller, const Mapping& mapping,
                                             const Updating& updating, const RowFeed& feed,
                                             const Progress& progress = {});

// Reads the file again and sends the prepared edits, inside the caller's set of changes.
// `kept_widenings` are the fields widened that stay so when the commit is refused (none
// inside a set of changes). A stop between commands gives the `halted` sentence.
std::expected<ImportOutcome, ImportError> commit(core::CommandHandler& handler,
                                                 const core::Caller& caller, const Mapping& mapping,
                                                 const Preview& preview, const RowFeed& feed,
                                                 const Prepared& prepared,
                                                 std::span<const Widening> kept_widenings,
                                                 const Progress& progress = {});

// A refused commit in words: a stale record as changed since the check, a record held by
// another person as busy, anything else as nothing changed at the refused row. `rows`,
// `lines`, `edit_rows` and `edit_records` are those of the refused command.
ImportError refused(const Mapping& mapping, std::span<const std::vector<core::Value>> rows,
                    std::span<const std::uint64_t> lines, std::span<const std::size_t> edit_rows,
                    std::span<const std::optional<std::int64_t>> edit_records,
                    std::span<const std::size_t> key_columns, const core::CommandError& error,
                    const std::vector<std::string>& widened);

}  // namespace orvan::import::update
