#pragma once

// Adding a file's rows to a table as insert edits of commit_edit commands, sent through
// the window's command handler (the local engine or the client of a shared database).
//
// A file of any size is read a batch at a time from a `RowFeed` and sent in commands of
// at most `max_batch_rows` edits and at most the handler's batch limit in bytes, measured
// without building the text. The commands go inside a set of changes (`OpenChanges`) that
// the caller holds open around the whole import, so a refused command, a stop or a killed
// process leaves nothing of the import behind. With a batch limit only a row that alone
// cannot fit in a command stops the import before anything is sent.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orvan/core/engine/caller.hpp"
#include "orvan/import/lib/feed.hpp"
#include "orvan/import/lib/mapping.hpp"
#include "orvan/core/protocol/command_handler.hpp"
#include "orvan/core/records/row_edit.hpp"
#include "orvan/import/typed.hpp"
#include "orvan/import/words.hpp"

namespace orvan::import {

inline constexpr std::size_t max_batch_rows = 5000;

// The table as the handler describes it; its refusal as the error holding it unchanged.
std::expected<core::TableDef, ImportError> describe(core::CommandHandler& handler,
                                                    const core::Caller& caller,
                                                    const core::Identifier& table);

// A row as an insert: each (target, value) pair by column position, as far as the
// shorter goes, without left-out columns and null values.
core::RowEdit insert_of(std::span<const std::optional<core::Identifier>> targets,
                        std::span<const core::Value> row);
core::RowEdit insert_of(const Mapping& mapping, std::span<const core::Value> row);

// A byte sink that keeps only the count of the compact JSON written into it.
class Counter {
 public:
  template <class T>
  void write(const T& value) {
    count_ += json::text_size(value);
  }
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
};

// The size of one commit_edit command being put together: `bytes` is exactly the length
// of its compact JSON with the edits added so far.
struct EditBatch {
  std::uint64_t bytes = 0;
  std::uint64_t rows = 0;

  explicit EditBatch(const core::Identifier& table);
  // Grows the batch by one edit (and its comma); gives the new `bytes`.
  std::uint64_t add(const core::RowEdit& edit);
  // What `add` would make of `bytes`, without adding.
  std::uint64_t with(std::uint64_t edit_bytes) const { return bytes + edit_bytes + (rows > 0); }
  // Counts in an edit already measured as `edit_bytes`.
  void take(std::uint64_t edit_bytes) {
    bytes = with(edit_bytes);
    ++rows;
  }
  // Whether the command must be sent before an edit of `edit_bytes` joins it: it holds
  // `max_rows` edits, or the edit would take it past `limit`.
  bool full_before(std::uint64_t edit_bytes, std::optional<std::uint64_t> limit,
                   std::size_t max_rows = max_batch_rows) const {
    return rows >= max_rows || (limit && rows > 0 && with(edit_bytes) > *limit);
  }
};

// How many edits the next command of a series takes: `max_batch_rows`, or, when the
// handler asks for turns, about as many as it took in one turn before, so that the
// commands of others wait one turn at most. It starts small and follows the handler's
// speed as it changes (a table grows, the machine is busy).
class Pace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t first_rows = 100;
  static constexpr std::size_t least_rows = 10;

  explicit Pace(std::optional<std::chrono::milliseconds> turn);
  std::size_t rows() const { return rows_; }
  // A command of `rows` edits took `spent`.
  void took(std::size_t rows, Clock::duration spent);

 private:
  std::optional<std::chrono::milliseconds> turn_;
  std::size_t rows_;
};

// The too-big sentence when `batch` exceeds `limit`, advising files of the rows that fit
// (cut to two significant digits, at least 1); none when it fits or is empty.
std::optional<words::Sentence> too_big(std::uint64_t limit, const EditBatch& batch,
                                       std::uint64_t rows);

// What stops adding rows as planned, seen a batch at a time: with a batch limit, a row
// whose command alone would exceed it. Without a limit nothing is measured.
class AddingCheck {
 public:
  AddingCheck(const Mapping& mapping, std::optional<std::uint64_t> limit);
  void add(std::span<const std::vector<core::Value>> rows);
  // The too-big sentence alone, or nothing.
  std::vector<words::Sentence> stops() const;

 private:
  const Mapping& mapping_;
  std::optional<std::uint64_t> limit_;
  std::uint64_t rows_ = 0;
  std::optional<EditBatch> largest_;
};

// `AddingCheck` over whole rows, or over the file read through `feed`.
std::vector<words::Sentence> adding_stops(const core::CommandHandler& handler,
                                          const Mapping& mapping,
                                          std::span<const std::vector<core::Value>> rows);
std::expected<std::vector<words::Sentence>, ImportError> adding_stops(
    const core::CommandHandler& handler, const Mapping& mapping, const RowFeed& feed,
    const Progress& progress = {});

// The columns of a refusal: (field display name, column position) pairs.
using RefusalColumns = std::vector<std::pair<std::string, std::size_t>>;
// Each column aimed at a field of the mapping's table, in plan order.
RefusalColumns refusal_columns(const Mapping& mapping);
// Every field of a new table, by position.
RefusalColumns refusal_columns(const core::TableDef& made);

// The place of the edit a conflict or invalid refusal names by `at`, among `rows` (with
// their file row numbers `lines`) counted from `start`; the values of the fields its
// `Said` names ("field", "fields.N"). None for other refusals or a position past the rows.
std::optional<words::Where> where_of(const RefusalColumns& columns,
                                     std::span<const std::vector<core::Value>> rows,
                                     std::span<const std::uint64_t> lines, std::uint64_t start,
                                     const core::CommandError& refusal);
// The place of row `position` refused in an update: its row number (else position + 1)
// and, for a refusal with a `Said` but stale or internal, the values it names.
words::Where where_in(const Mapping& mapping, std::span<const std::vector<core::Value>> rows,
                      std::span<const std::uint64_t> lines, std::uint64_t position,
                      const core::CommandError& refusal);

// A set of changes held open on the handler: what is sent meanwhile lands on `keep` or
// not at all. Undone when dropped unkept. The handler and caller must outlive it. The
// engine undoes a set that waits too long for its next command (30 seconds), and refuses
// everyone else as busy meanwhile: make the passes that only read the file (widenings,
// stops, matching) before it begins. Beginning one asks for the right to change the schema.
class OpenChanges {
 public:
  static std::expected<OpenChanges, ImportError> begin(core::CommandHandler& handler,
                                                       const core::Caller& caller);
  OpenChanges(OpenChanges&& other) noexcept;
  OpenChanges& operator=(OpenChanges&&) = delete;
  ~OpenChanges();

  // Lands everything sent since `begin`; a refusal leaves nothing of it.
  std::expected<void, ImportError> keep();
  // Takes back everything sent since `begin`; its answer is not used.
  void undo();

 private:
  OpenChanges(core::CommandHandler& handler, const core::Caller& caller)
      : handler_(&handler), caller_(&caller) {}
  core::CommandHandler* handler_;
  const core::Caller* caller_;
  bool open_ = true;
};

// A refused command of inserts: the handler's refusal and the refused row's place.
struct RefusedRows {
  core::CommandError error;
  std::optional<words::Where> where;
};

// Sends edits to `table` in commit_edit commands of at most `max_batch_rows` edits and at
// most the handler's limit in bytes, keeping the rows of the command being put together
// to place a refusal; reports rows sent of `total` after each command and stops between
// commands when asked (the `halted` refusal). An edit too big for any command alone is
// the too-big refusal. Inserts and updates alike; the caller holds the set of changes.
class EditSender {
 public:
  using Failure = std::variant<RefusedRows, ImportError>;

  EditSender(core::CommandHandler& handler, const core::Caller& caller, core::Identifier table,
             RefusalColumns columns, const Progress& progress, std::optional<std::uint64_t> total);

  // One edit and the converted row it came from, with its number in the file; the
  // command is sent first when the edit would not fit in it.
  std::expected<void, Failure> add(core::RowEdit edit, std::vector<core::Value> row,
                                   std::uint64_t line);
  // Sends the command being put together.
  std::expected<void, Failure> finish();
  // Edits the handler took, and edits added so far.
  std::uint64_t sent() const { return sent_; }
  std::uint64_t added() const { return added_; }

 private:
  std::expected<void, Failure> flush();

  core::CommandHandler& handler_;
  const core::Caller& caller_;
  core::Identifier table_;
  RefusalColumns columns_;
  Progress progress_;
  std::optional<std::uint64_t> total_;
  std::optional<std::uint64_t> limit_;
  Pace pace_;
  EditBatch size_;
  std::vector<core::RowEdit> edits_;
  std::vector<std::vector<core::Value>> rows_;
  std::vector<std::uint64_t> lines_;
  std::uint64_t sent_ = 0;
  std::uint64_t added_ = 0;
};

// Every row of `feed`, converted to `types`, as an insert of its values into `targets`
// through `sender`, then the rest sent; a row of another width than `targets` stops it
// with a message. Gives the tally of the read.
std::expected<Tally, EditSender::Failure> send_inserts(
    EditSender& sender, const RowFeed& feed, std::span<const core::FieldType> types,
    std::span<const std::optional<core::Identifier>> targets);

// The tally's counts (emptied, misread, reshaped) into the outcome, one per column of
// `targets`, 0 for a column that goes into no field.
void counts_into(ImportOutcome& outcome, Tally tally,
                 std::span<const std::optional<core::Identifier>> targets);

// Adds the file's rows to the mapping's (widened) table, inside a set of changes the
// caller holds open. A refusal is the nothing-added sentence with the refused row's place,
// naming `kept_widenings` (those that stay made when the rows are refused: none inside a
// set of changes); a stop is the `halted` sentence. A row holding another number of values
// than the mapping has columns stops it with a message.
std::expected<ImportOutcome, ImportError> add_to_widened(
    core::CommandHandler& handler, const core::Caller& caller, const Mapping& mapping,
    const Preview& preview, const RowFeed& feed, std::span<const Widening> kept_widenings,
    const Progress& progress = {});

// Fills the new table `made` (as create_table answered it) with the file's rows converted
// to the plan's types, inside the caller's set of changes; a refusal is the not-kept
// sentence with the refused row's place.
std::expected<ImportOutcome, ImportError> add_to_new(core::CommandHandler& handler,
                                                     const core::Caller& caller,
                                                     const core::TableDef& made,
                                                     const ImportPlan& plan, const Preview& preview,
                                                     const RowFeed& feed,
                                                     const Progress& progress = {});

}  // namespace orvan::import
