/*
 * Adds the rows of an import to a table through the command handler. A feed delivers batches of
 * cell values; a row becomes an insert of its non-null targeted values, and a sender gathers
 * inserts until the size limit or the row pace calls for a CommitEdit command. Answer times adjust
 * that pace, and a refusal is traced back to a source line and the values it names. The size sums
 * can also be run beforehand to find a row too large to send. A separate guard brackets work
 * between BeginChanges and EndChanges; the sending functions do not open one themselves.
 */
#include "orvan/import/lib/adding.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/scan.hpp"
#include "orvan/core/protocol/command.hpp"

namespace orvan::import {

namespace ce = core::command_error;
using Failure = EditSender::Failure;

std::expected<core::TableDef, ImportError> describe(core::CommandHandler& handler,
                                                    const core::Caller& caller,
                                                    const core::Identifier& table) {
  core::Answer answer = handler.execute(caller, core::command::DescribeTable{table});
  // A refusal keeps its core error inside the import error, so it can later be worded or unwrapped
  // again.
  if (!answer) return std::unexpected(import_error::Command{std::move(answer.error())});
  if (auto* t = answer->get_if<core::response::Table>()) return std::move(t->data);
  return std::unexpected(import_error::Message{"unexpected response"});
}

core::RowEdit insert_of(std::span<const std::optional<core::Identifier>> targets,
                        std::span<const core::Value> row) {
  core::row_edit::Insert insert;
  const std::size_t n = std::min(targets.size(), row.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Nulls and untargeted columns are left out of the insert altogether: targets {a, none, b}
    // with row {1, 2, null} set only a. If two columns shared a target, the later value would win.
    if (targets[i] && !row[i].is_null()) insert.values.insert_or_assign(*targets[i], row[i]);
  }
  return insert;
}

core::RowEdit insert_of(const Mapping& mapping, std::span<const core::Value> row) {
  return insert_of(mapping.targets, row);
}

// ---- sizes ----

EditBatch::EditBatch(const core::Identifier& table) {
  // An empty batch already counts the bytes of a CommitEdit without edits, so the table name and
  // the wrapping are part of what is held against the limit.
  Counter c;
  c.write(core::Command(core::command::CommitEdit{table, {}}));
  bytes = c.count();
}

// Without a turn the row count stays at max_batch_rows, as took() then returns at once. With one
// it starts at first_rows and follows the measured times.
Pace::Pace(std::optional<std::chrono::milliseconds> turn)
    : turn_(turn), rows_(turn ? first_rows : max_batch_rows) {}

void Pace::took(std::size_t rows, Clock::duration spent) {
  if (!turn_ || rows < rows_) return;  // a short last command says little
  // Scales the rows by the turn over the time spent: with a turn of 100 ms, 400 rows in 160 ms
  // give 250. A duration of zero cannot be divided by, so it counts as room for twice as many.
  const double fits = spent <= Clock::duration::zero()
                          ? static_cast<double>(rows) * 2
                          : static_cast<double>(rows) * std::chrono::duration<double>(*turn_) /
                                std::chrono::duration<double>(spent);
  // At most twice as many or half as many: one slow or quick command does not swing it.
  const double next = std::clamp(fits, static_cast<double>(rows) / 2, static_cast<double>(rows) * 2);
  // The fixed bounds are applied last, so they win over the halving and doubling.
  rows_ = std::clamp(static_cast<std::size_t>(next), least_rows, max_batch_rows);
}

// Returns the batch's running byte count, not the size of this edit alone.
std::uint64_t EditBatch::add(const core::RowEdit& edit) {
  Counter c;
  c.write(edit);
  take(c.count());
  return bytes;
}

namespace {

// `n` cut down to two significant digits: 12,345 gives 12,000 and 987 gives 980.
std::uint64_t two_digits(std::uint64_t n) {
  std::uint64_t step = 1;
  while (n / step >= 100) {
    // Grows by two digits a round, or by one where that is enough: for 12,345 the step goes 1,
    // 100, 1,000, and 12 * 1,000 is returned. Numbers below 100 come back unchanged.
    if (n / (step * 10) < 100) {
      step *= 10;
      break;
    }
    step *= 100;
  }
  return n / step * step;
}

std::uint64_t whole_of(double x) {
  if (std::isnan(x) || x <= 0) return 0;
  // As a double the maximum rounds up to 2^64, so this test catches every value too large for the
  // cast below, which would be undefined behaviour.
  if (x >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

}  // namespace

std::optional<words::Sentence> too_big(std::uint64_t limit, const EditBatch& batch,
                                       std::uint64_t rows) {
  if (batch.bytes <= limit || batch.rows == 0) return std::nullopt;
  // The mean includes the command's own wrapping. With a limit of 1,000,000 bytes and 1,000 rows
  // taking 2,500,000, it is 2,500, and 900,000 / 2,500 gives 360 rows. The tenth held back leaves
  // room for rows above the mean.
  const double mean = static_cast<double>(batch.bytes) / static_cast<double>(batch.rows);
  std::uint64_t fit = whole_of(static_cast<double>(limit) * 0.9 / mean);
  // A single row over the limit works out below one and is cut to 0, so the sentence is given 1
  // instead.
  if (fit == 0) fit = 1;
  return words::too_big(rows, two_digits(fit));
}

AddingCheck::AddingCheck(const Mapping& mapping, std::optional<std::uint64_t> limit)
    : mapping_(mapping), limit_(limit) {}

void AddingCheck::add(std::span<const std::vector<core::Value>> rows) {
  // Can be called once per batch of rows. The row count grows even without a limit, when no sizes
  // are measured.
  rows_ += rows.size();
  if (!limit_) return;
  for (const auto& row : rows) {
    // Each row is measured as if it were sent in a command of its own, and only the largest is
    // kept.
    EditBatch one(mapping_.table.ident);
    one.add(insert_of(mapping_, row));
    if (!largest_ || one.bytes > largest_->bytes) largest_ = one;
  }
}

std::vector<words::Sentence> AddingCheck::stops() const {
  if (!limit_ || !largest_) return {};
  // Asks only whether the largest row fits by itself. Rows that are too big merely together are no
  // reason to stop, since EditSender divides them over several commands.
  auto sentence = too_big(*limit_, *largest_, rows_);
  if (!sentence) return {};
  return {std::move(*sentence)};
}

std::vector<words::Sentence> adding_stops(const core::CommandHandler& handler,
                                          const Mapping& mapping,
                                          std::span<const std::vector<core::Value>> rows) {
  AddingCheck check(mapping, handler.batch_limit());
  check.add(rows);
  return check.stops();
}

std::expected<std::vector<words::Sentence>, ImportError> adding_stops(
    const core::CommandHandler& handler, const Mapping& mapping, const RowFeed& feed,
    const Progress& progress) {
  // Returns before the feed is touched, so without a limit the source is not read for this check.
  if (!handler.batch_limit()) return std::vector<words::Sentence>{};
  AddingCheck check(mapping, handler.batch_limit());
  auto read = scan(feed, mapping.types, progress, [&](auto rows) { check.add(rows); });
  if (!read) return std::unexpected(std::move(read.error()));
  return check.stops();
}

// ---- places of refusals ----

RefusalColumns refusal_columns(const Mapping& mapping) {
  RefusalColumns out;
  for (std::size_t i = 0; i < mapping.targets.size(); ++i) {
    // Skipped columns still advance `i`, so the stored position indexes the source row directly.
    if (!mapping.targets[i]) continue;
    if (const core::FieldDef* f = mapping.table.field(*mapping.targets[i]))
      out.emplace_back(f->display_name, i);
  }
  return out;
}

// In a table just made from the plan, field order stands for column order, so the field's index
// serves as its position in the row.
RefusalColumns refusal_columns(const core::TableDef& made) {
  RefusalColumns out;
  for (std::size_t i = 0; i < made.fields.size(); ++i)
    out.emplace_back(made.fields[i].display_name, i);
  return out;
}

namespace {

// "field" or "fields." followed by one or more ASCII digits.
bool names_a_field(std::string_view param) {
  if (param == "field") return true;
  constexpr std::string_view prefix = "fields.";
  // "fields.12" passes, while "fields." and "fields.1a" do not.
  if (!param.starts_with(prefix) || param.size() == prefix.size()) return false;
  return std::ranges::all_of(param.substr(prefix.size()),
                             [](char c) { return c >= '0' && c <= '9'; });
}

// The non-null values of the fields that `said` names, in the order it keeps them.
std::vector<std::pair<std::string, std::string>> held_values(const RefusalColumns& columns,
                                                             std::span<const core::Value> row,
                                                             const core::Said& said) {
  std::vector<std::pair<std::string, std::string>> held;
  for (const auto& [param, name] : said.params) {
    if (!names_a_field(param)) continue;
    auto column = std::ranges::find_if(columns, [&](const auto& c) { return c.first == name; });
    // A name without a column, or a column beyond the end of a short row, is passed over. The rest
    // of the refusal can still be described.
    if (column == columns.end() || column->second >= row.size()) continue;
    const core::Value& value = row[column->second];
    if (!value.is_null()) held.emplace_back(name, value.render());
  }
  return held;
}

}  // namespace

std::optional<words::Where> where_of(const RefusalColumns& columns,
                                     std::span<const std::vector<core::Value>> rows,
                                     std::span<const std::uint64_t> lines, std::uint64_t start,
                                     const core::CommandError& refusal) {
  std::optional<std::uint64_t> at;
  // A place is looked for only in these two kinds of refusal; for the others, or when the position
  // is not set, there is no answer.
  if (const auto* c = std::get_if<ce::Conflict>(&refusal)) at = c->at;
  if (const auto* i = std::get_if<ce::Invalid>(&refusal)) at = i->at;
  if (!at) return std::nullopt;
  // `at` counts edits within the refused command and `start` is where that command began in
  // `rows`: 200 and 5 point to index 205. This needs exactly one edit per row, in the same order.
  const std::uint64_t position = start + *at;
  if (position >= rows.size() || position >= lines.size()) return std::nullopt;
  words::Where where{{}, lines[position]};
  if (const core::Said* said = refusal.said())
    where.held = held_values(columns, rows[position], *said);
  return where;
}

words::Where where_in(const Mapping& mapping, std::span<const std::vector<core::Value>> rows,
                      std::span<const std::uint64_t> lines, std::uint64_t position,
                      const core::CommandError& refusal) {
  // The caller already knows the position, so unlike where_of() this always gives a place. If no
  // line was recorded, index 4 is reported as 5.
  words::Where where{{}, position < lines.size() ? lines[position] : position + 1};
  // Stale and Internal refusals get the line alone, without values from the row.
  const bool names_fields =
      !std::holds_alternative<ce::Stale>(refusal) && !std::holds_alternative<ce::Internal>(refusal);
  const core::Said* said = refusal.said();
  if (names_fields && said != nullptr && position < rows.size())
    where.held = held_values(refusal_columns(mapping), rows[position], *said);
  return where;
}

// ---- the set of changes ----

std::expected<OpenChanges, ImportError> OpenChanges::begin(core::CommandHandler& handler,
                                                           const core::Caller& caller) {
  core::Answer answer = handler.execute(caller, core::command::BeginChanges{});
  if (!answer) return std::unexpected(import_error::Command{std::move(answer.error())});
  return OpenChanges(handler, caller);
}

OpenChanges::OpenChanges(OpenChanges&& other) noexcept
    : handler_(other.handler_), caller_(other.caller_), open_(other.open_) {
  // The moved-from object must count as closed, or its destructor would take back the set this one
  // now holds.
  other.open_ = false;
}

// A set that was not kept is taken back when it leaves scope, which covers early error returns.
OpenChanges::~OpenChanges() { undo(); }

std::expected<void, ImportError> OpenChanges::keep() {
  if (!open_) return std::unexpected(import_error::Message{"the set of changes is not open"});
  // Cleared before sending, so the destructor sends no further end command, whatever the answer
  // is.
  open_ = false;
  core::Answer answer = handler_->execute(*caller_, core::command::EndChanges{true});
  if (!answer) {
    // A failed keep may leave the set open on a remote host: take it back.
    (void)handler_->execute(*caller_, core::command::EndChanges{false});
    // The caller gets the reason the keep failed; the answer to taking it back is dropped.
    return std::unexpected(import_error::Command{std::move(answer.error())});
  }
  return {};
}

void OpenChanges::undo() {
  if (!open_) return;
  // Cleared first, so a second undo(), or the destructor after an explicit one, sends nothing.
  open_ = false;
  (void)handler_->execute(*caller_, core::command::EndChanges{false});
}

// ---- sending inserts ----

EditSender::EditSender(core::CommandHandler& handler, const core::Caller& caller,
                       core::Identifier table, RefusalColumns columns, const Progress& progress,
                       std::optional<std::uint64_t> total)
    : handler_(handler),
      caller_(caller),
      table_(std::move(table)),
      columns_(std::move(columns)),
      progress_(progress),
      total_(total),
      limit_(handler.batch_limit()),
      pace_(handler.turn()),
      size_(table_) {}

std::expected<void, Failure> EditSender::flush() {
  if (edits_.empty()) return {};
  // Counted now, because the edits are moved into the command below.
  const std::size_t rows = edits_.size();
  const auto started = Pace::Clock::now();
  core::Answer answer =
      handler_.execute(caller_, core::command::CommitEdit{table_, std::move(edits_)});
  // The time is recorded for refused commands as well as accepted ones.
  pace_.took(rows, Pace::Clock::now() - started);
  if (!answer) {
    // `rows_` and `lines_` still match the sent edits index for index, hence a start of 0. The
    // place has to be worked out before the next line moves the error away.
    auto where = where_of(columns_, rows_, lines_, 0, answer.error());
    return std::unexpected(RefusedRows{std::move(answer.error()), std::move(where)});
  }
  // Reached only once the command is accepted, so `sent_` leaves out refused rows. `edits_` is
  // cleared because a moved-from vector has unspecified contents, and `size_` starts again from
  // the bytes of an empty command.
  sent_ += rows_.size();
  edits_.clear();
  rows_.clear();
  lines_.clear();
  size_ = EditBatch(table_);
  progress_.tell(sent_, total_);
  return {};
}

std::expected<void, Failure> EditSender::add(core::RowEdit edit, std::vector<core::Value> row,
                                             std::uint64_t line) {
  // Counted before any check, so this row is included when `added_` stands in for an unknown total
  // in the sentence below.
  ++added_;
  // Without a limit only edits are counted; no size is worked out.
  std::uint64_t bytes = 0;
  if (limit_) {
    Counter c;
    c.write(edit);
    bytes = c.count();
  }
  // The waiting rows go out before this one is taken, so it opens the next command. A request to
  // stop is looked at only here and in finish(), not for every row.
  if (size_.full_before(bytes, limit_, pace_.rows())) {
    if (progress_.stopped()) return std::unexpected(words::refusal(words::halted()));
    if (auto sent = flush(); !sent) return sent;
  }
  // Comes after the flush, and before the row is stored, so a row refused for its size never
  // reaches the waiting lists. It is measured again in a batch of its own for the sentence.
  if (limit_ && size_.with(bytes) > *limit_) {
    EditBatch alone(table_);
    alone.add(edit);
    return std::unexpected(words::refusal(*too_big(*limit_, alone, total_.value_or(added_))));
  }
  size_.take(bytes);
  // The three lists must grow together, since a refused edit is tied to its row and line by a
  // shared index.
  edits_.push_back(std::move(edit));
  rows_.push_back(std::move(row));
  lines_.push_back(line);
  return {};
}

// Has to follow the last add(), or the rows still waiting are never sent. If a stop was asked for
// by then, they stay unsent.
std::expected<void, Failure> EditSender::finish() {
  if (progress_.stopped()) return std::unexpected(words::refusal(words::halted()));
  return flush();
}

std::expected<Tally, EditSender::Failure> send_inserts(
    EditSender& sender, const RowFeed& feed, std::span<const core::FieldType> types,
    std::span<const std::optional<core::Identifier>> targets) {
  // The feed's callback can return only an ImportError, so a failure that may carry refused rows
  // is kept out here.
  std::optional<EditSender::Failure> failed;
  auto read = feed(
      types,
      [&](Batch& batch) -> std::expected<void, ImportError> {
        for (std::size_t r = 0; r < batch.rows.size(); ++r) {
          auto& row = batch.rows[r];
          std::expected<void, EditSender::Failure> added;
          // insert_of() would quietly cut to the shorter length, so a mismatch has to be refused
          // before it is called.
          if (row.size() != targets.size()) {
            added = std::unexpected(import_error::Message{
                fmt::format("a row holds {} values for {} columns", row.size(), targets.size())});
          } else {
            // Built before the row is moved into the sender, which keeps the values to describe a
            // refusal.
            core::RowEdit edit = insert_of(targets, row);
            // Without a recorded line, rows are numbered from 1 across batches: a `first` of 200
            // and an `r` of 4 give 205.
            const std::uint64_t line =
                r < batch.lines.size() ? batch.lines[r] : batch.first + r + 1;
            added = sender.add(std::move(edit), std::move(row), line);
          }
          if (!added) {
            failed = std::move(added.error());
            // Ends the read; the failure itself is kept above.
            return std::unexpected(import_error::Message{"stopped"});
          }
        }
        return {};
      },
      max_batch_rows);
  // Tested before `read`, which after such a failure holds at most the placeholder "stopped".
  if (failed) return std::unexpected(std::move(*failed));
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto sent = sender.finish(); !sent) return std::unexpected(std::move(sent.error()));
  return std::move(*read);
}

void counts_into(ImportOutcome& outcome, Tally tally,
                 std::span<const std::optional<core::Identifier>> targets) {
  // Brings a list to one count per column and zeroes the columns that fill no field, since none of
  // their values were added.
  const auto aimed = [&](std::vector<std::uint64_t>& counts) {
    counts.resize(targets.size(), 0);
    for (std::size_t i = 0; i < targets.size(); ++i)
      if (!targets[i]) counts[i] = 0;
    return std::move(counts);
  };
  outcome.emptied = aimed(tally.emptied);
  outcome.misread = aimed(tally.misread);
  outcome.reshaped = aimed(tally.reshaped);
}

namespace {

ImportOutcome outcome_of(std::string table, std::uint64_t rows, const Preview& preview, Tally tally,
                         std::span<const std::optional<core::Identifier>> targets) {
  ImportOutcome out;
  out.table = std::move(table);
  out.rows_imported = rows;
  out.skipped_deleted = preview.skipped_deleted;
  counts_into(out, std::move(tally), targets);
  out.warnings = preview.warnings;
  return out;
}

}  // namespace

std::expected<ImportOutcome, ImportError> add_to_widened(
    core::CommandHandler& handler, const core::Caller& caller, const Mapping& mapping,
    const Preview& preview, const RowFeed& feed, std::span<const Widening> kept_widenings,
    const Progress& progress) {
  // Several commands may have been accepted before one is refused, and nothing here takes them
  // back. Undoing them is left to the caller.
  EditSender sender(handler, caller, mapping.table.ident, refusal_columns(mapping), progress,
                    preview.rows);
  auto tally = send_inserts(sender, feed, mapping.types, mapping.targets);
  if (!tally) {
    // Failures that are already import errors, such as a halt or a failed read, pass through
    // unchanged. Only a refused command is worded anew, with its place and the names of the
    // widened fields.
    if (auto* e = std::get_if<ImportError>(&tally.error())) return std::unexpected(std::move(*e));
    auto& refused = std::get<RefusedRows>(tally.error());
    std::vector<std::string> widened;
    for (const auto& w : kept_widenings) widened.push_back(w.display_name);
    return std::unexpected(import_error::Command{
        words::nothing_added(mapping.table.display_name, refused.error, refused.where, widened)});
  }
  return outcome_of(mapping.table.display_name, sender.sent(), preview, std::move(*tally),
                    mapping.targets);
}

std::expected<ImportOutcome, ImportError> add_to_new(
    core::CommandHandler& handler, const core::Caller& caller, const core::TableDef& made,
    const ImportPlan& plan, const Preview& preview, const RowFeed& feed, const Progress& progress) {
  // Planned columns and made fields are paired by position, so the table must have been made in
  // plan order, as new_fields() lists it. With five planned and four made, the fifth column has no
  // target and its values are not sent.
  std::vector<std::optional<core::Identifier>> targets;
  for (std::size_t i = 0; i < plan.fields.size(); ++i) {
    if (i < made.fields.size())
      targets.emplace_back(made.fields[i].ident);
    else
      targets.emplace_back();
  }
  EditSender sender(handler, caller, made.ident, refusal_columns(made), progress, preview.rows);
  // Held in a local because send_inserts() sees the types only through a span.
  const std::vector<core::FieldType> types = plan.types();
  auto tally = send_inserts(sender, feed, types, targets);
  if (!tally) {
    if (auto* e = std::get_if<ImportError>(&tally.error())) return std::unexpected(std::move(*e));
    auto& refused = std::get<RefusedRows>(tally.error());
    return std::unexpected(
        import_error::Command{words::not_kept(made.display_name, refused.error, refused.where)});
  }
  return outcome_of(made.display_name, sender.sent(), preview, std::move(*tally), targets);
}

}  // namespace orvan::import
