/*
 * Updates a table's records from a file in three steps, which go through the file anew. check()
 * matches rows against records and reports what would happen; prepare() matches again and refuses
 * if the choice, the file or the records no longer agree with an earlier reading; commit() reads
 * once more and sends the edits, made by the Matcher that prepare() left in Prepared. Because the
 * file could change between passes, commit() sends a run of rows only once its digest equals the
 * one taken while matching.
 */
#include "orvan/import/update/update.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "orvan/core/json/codec.hpp"
#include "orvan/import/lib/adding.hpp"
#include "orvan/import/update/matched.hpp"

namespace orvan::import::update {

using core::Value;

namespace {

// Reads the file through `feed` into `take`, stopping between batches when asked.
std::expected<Tally, ImportError> read_file(
    const RowFeed& feed, const Mapping& mapping, const Progress& progress,
    const std::function<std::expected<void, ImportError>(Batch&)>& take) {
  std::uint64_t done = 0;
  return feed(
      mapping.types,
      [&](Batch& batch) -> std::expected<void, ImportError> {
        if (progress.stopped()) return std::unexpected(words::refusal(words::halted()));
        if (auto r = take(batch); !r) return r;
        done += batch.rows.size();
        progress.tell(done, std::nullopt);
        return {};
      },
      feed_rows);
}

// The rows at `wanted` (row indices, ascending) read again from the file.
std::expected<std::vector<std::vector<Value>>, ImportError> rows_at(
    const RowFeed& feed, const Mapping& mapping, const std::vector<std::uint64_t>& wanted,
    const Progress& progress) {
  std::vector<std::vector<Value>> out;
  auto next = wanted.begin();
  auto read =
      read_file(feed, mapping, progress, [&](Batch& batch) -> std::expected<void, ImportError> {
        // One forward pass with one cursor: with 2 and 5 wanted and batches of four rows, the
        // first batch gives its row 2 and the second its row 1. `wanted` must therefore rise
        // without repeats, or the cursor waits for an index already passed.
        for (std::size_t r = 0; r < batch.rows.size() && next != wanted.end(); ++r) {
          if (batch.first + r != *next) continue;
          out.push_back(std::move(batch.rows[r]));
          ++next;
        }
        return {};
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

// Matches the file's rows against the table's records as they are now.
std::expected<std::pair<std::unique_ptr<Matcher>, Tally>, ImportError> match_file(
    core::CommandHandler& handler, const core::Caller& caller, const Mapping& mapping,
    const Updating& updating, const RowFeed& feed, const Progress& progress) {
  // The right is checked first, so that a caller without it is refused before the records or the
  // file are read.
  if (auto ok = refuse_without_right(mapping); !ok) return std::unexpected(std::move(ok.error()));
  auto keys = match_columns(mapping, updating.match_on);
  if (!keys) return std::unexpected(std::move(keys.error()));
  auto index = HeldIndex::read(handler, caller, mapping, updating.match_on);
  if (!index) return std::unexpected(std::move(index.error()));
  auto matcher = std::make_unique<Matcher>(handler, caller, mapping, updating, std::move(*keys),
                                           std::move(*index), handler.batch_limit());
  auto tally = read_file(feed, mapping, progress, [&](Batch& b) { return matcher->take(b); });
  if (!tally) return std::unexpected(std::move(tally.error()));
  if (auto finished = matcher->finish(); !finished)
    return std::unexpected(std::move(finished.error()));
  return std::pair{std::move(matcher), std::move(*tally)};
}

}  // namespace

std::expected<void, ImportError> refuse_without_right(const Mapping& mapping) {
  if (mapping.table.rights.update) return {};
  const std::string& name = mapping.table.display_name;
  return std::unexpected(ImportError(import_error::Command{
      core::CommandError::denied(fmt::format("change records in '{}'", name),
                                 core::Said("denied.changeRecords", {{"table", name}}))}));
}

std::expected<UpdateCheck, ImportError> check(core::CommandHandler& handler,
                                              const core::Caller& caller, const Mapping& mapping,
                                              const Updating& updating, const RowFeed& feed,
                                              const Progress& progress) {
  auto matched = match_file(handler, caller, mapping, updating, feed, progress);
  if (!matched) return std::unexpected(std::move(matched.error()));
  const Matcher& matcher = *matched->first;
  std::vector<std::vector<Value>> quoted;
  auto wanted = matcher.quoted_rows();
  if (!wanted) return std::unexpected(std::move(wanted.error()));
  if (!wanted->empty()) {
    auto rows = rows_at(feed, mapping, *wanted, progress);
    if (!rows) return std::unexpected(std::move(rows.error()));
    quoted = std::move(*rows);
  }
  return matcher.update_check(quoted);
}

std::vector<words::Sentence> remarks(const core::Caller& caller, const Mapping& mapping) {
  // `narrowed` has three states: known true gets its sentence, known false gets none, and unknown
  // gets a different sentence, unless the caller is an admin or at the host.
  const auto& narrowed = mapping.table.rights.narrowed;
  if (narrowed && *narrowed) return {words::narrowed(mapping.table.display_name)};
  if (!narrowed && !caller.admin && !caller.at_host)
    return {words::narrowed_unsaid(mapping.table.display_name)};
  return {};
}

std::expected<Prepared, ImportError> prepare(core::CommandHandler& handler,
                                             const core::Caller& caller, const Mapping& mapping,
                                             const Updating& updating, const RowFeed& feed,
                                             const Progress& progress) {
  const std::string& table = mapping.table.display_name;
  auto refuse = [](const words::Sentence& s) { return std::unexpected(words::refusal(s)); };
  if (auto ok = refuse_without_right(mapping); !ok) return std::unexpected(std::move(ok.error()));
  // These checks need only what was handed in, so they come before the costly matching. A reading
  // made under another choice says nothing about this update, hence the comparison.
  if (!updating.read) return refuse(words::update_unread(table));
  const Reading& read = *updating.read;
  if (!read.choice || !(*read.choice == choice_of(updating)))
    return refuse(words::choice_changed(table));
  // The caller finds the records again by the token; without them nothing was read.
  if (!read.records) return refuse(words::update_unread(table));

  auto matched = match_file(handler, caller, mapping, updating, feed, progress);
  if (!matched) return std::unexpected(std::move(matched.error()));
  std::unique_ptr<Matcher> matcher = std::move(matched->first);
  // The digest covers what matching has just read, so a file altered since the earlier reading is
  // refused before its counts are used.
  if (matcher->digest().file() != read.file) return refuse(words::file_changed(table));

  // Without the matched records' list, which would double what the plan's reading holds.
  auto counted = matcher->counts(false);
  if (!counted) return std::unexpected(std::move(counted.error()));
  UpdateCheck fresh = std::move(*counted);
  if (fresh.stopping_rows != 0) return refuse(words::stopped(table, fresh.stopping_rows));
  if (auto general = matcher->general_stops(); !general.empty()) return refuse(general.front());

  // An expected around an optional sentence: an error means the comparison itself failed, a
  // sentence is a reason to refuse, and an empty optional lets the update go on.
  auto moved = matcher->moved_on(*read.records, table);
  if (!moved) return std::unexpected(std::move(moved.error()));
  if (*moved) return refuse(**moved);
  Prepared prepared;
  prepared.update_check = std::move(fresh);
  // Taken while `matcher` still owns the object; the pointer is null once moved into `prepared`
  // below.
  prepared.key_columns = matcher->keys();
  prepared.emptied = std::move(matched->second.emptied);
  prepared.matcher = std::move(matcher);
  return prepared;
}

namespace {

// Sends the edits of one run of rows whose digest is the prepared one, in commands of at
// most `max_batch_rows` edits and the handler's limit in bytes.
class PartSender {
 public:
  PartSender(core::CommandHandler& handler, const core::Caller& caller, const Mapping& mapping,
             const Prepared& prepared, std::vector<std::string> widened)
      : handler_(handler),
        caller_(caller),
        mapping_(mapping),
        prepared_(prepared),
        limit_(handler.batch_limit()),
        pace_(handler.turn()),
        size_(mapping.table.ident),
        widened_(std::move(widened)) {}

  // Rows `first` onwards of the file, with their numbers.
  std::expected<void, ImportError> send(std::uint64_t first,
                                        std::span<const std::vector<Value>> rows,
                                        std::span<const std::uint64_t> lines) {
    // The spans and the indices in edit_rows_ refer to this run only, which is why a send that
    // succeeds ends in a flush and carries no edits over to the next run.
    rows_ = rows;
    lines_ = lines;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      auto made = prepared_.matcher->edit(first + r, rows[r]);
      if (!made) return std::unexpected(std::move(made.error()));
      std::optional<core::RowEdit>& edit = *made;
      // A row without an edit is passed over, so edits and rows number differently: if row 0 is
      // passed over, edit 0 may belong to row 1, and edit_rows_ keeps that link.
      if (!edit) continue;
      // Measured before the edit is moved away below. If it would not fit, the edits gathered go
      // first; with none gathered flush() does nothing, so an edit over the limit by itself is
      // still sent.
      const std::uint64_t bytes = json::text_size(*edit);
      if (size_.full_before(bytes, limit_, pace_.rows()))
        if (auto sent = flush(); !sent) return sent;
      const auto* u = std::get_if<core::row_edit::Update>(&*edit);
      // An edit that is not an Update has no record id, yet still gets an entry, so that the lists
      // stay in step.
      edit_records_.push_back(u ? std::optional<std::int64_t>(u->id) : std::nullopt);
      edit_rows_.push_back(r);
      size_.take(bytes);
      edits_.push_back(std::move(*edit));
    }
    return flush();
  }

 private:
  std::expected<void, ImportError> flush() {
    if (edits_.empty()) return {};
    // Counted before edits_ is moved into the command. A refusal is then explained from edit_rows_
    // and edit_records_, which are cleared only on success.
    const std::size_t rows = edits_.size();
    const auto started = Pace::Clock::now();
    core::Answer answer = handler_.execute(
        caller_, core::Command(core::command::CommitEdit{mapping_.table.ident, std::move(edits_)}));
    pace_.took(rows, Pace::Clock::now() - started);
    if (!answer)
      return std::unexpected(refused(mapping_, rows_, lines_, edit_rows_, edit_records_,
                                     prepared_.key_columns, answer.error(), widened_));
    edits_.clear();
    edit_rows_.clear();
    edit_records_.clear();
    size_ = EditBatch(mapping_.table.ident);
    return {};
  }

  core::CommandHandler& handler_;
  const core::Caller& caller_;
  const Mapping& mapping_;
  const Prepared& prepared_;
  std::optional<std::uint64_t> limit_;
  Pace pace_;
  EditBatch size_;
  std::vector<std::string> widened_;
  std::span<const std::vector<Value>> rows_;
  std::span<const std::uint64_t> lines_;
  std::vector<core::RowEdit> edits_;
  std::vector<std::size_t> edit_rows_;
  std::vector<std::optional<std::int64_t>> edit_records_;
};

}  // namespace

std::expected<ImportOutcome, ImportError> commit(core::CommandHandler& handler,
                                                 const core::Caller& caller, const Mapping& mapping,
                                                 const Preview& preview, const RowFeed& feed,
                                                 const Prepared& prepared,
                                                 std::span<const Widening> kept_widenings,
                                                 const Progress& progress) {
  const UpdateCheck& counted = prepared.update_check;
  const Matcher& matcher = *prepared.matcher;
  // Filled by position, so the order must follow ImportOutcome's fields. Unmatched and blank rows
  // are given as one number.
  ImportOutcome outcome{mapping.table.display_name,
                        counted.added,
                        preview.skipped_deleted,
                        prepared.emptied,
                        preview.warnings,
                        counted.updated,
                        counted.unchanged,
                        counted.unmatched + counted.blank,
                        {},
                        {}};
  // With nothing to change, the file is not read again and no command is sent.
  if (counted.updated == 0 && counted.added == 0) return outcome;

  std::vector<std::string> widened;
  for (const Widening& w : kept_widenings) widened.push_back(w.display_name);
  PartSender sender(handler, caller, mapping, prepared, std::move(widened));
  const std::string& table = mapping.table.display_name;
  const std::uint64_t total = matcher.rows();
  // One run of rows of the digest's parts, held until its digest is known.
  Digester digest;
  std::vector<std::vector<Value>> part;
  std::vector<std::uint64_t> lines;
  std::uint64_t part_first = 0;
  std::uint64_t done = 0;
  // Must run just after the digest has closed a part, while `part` holds exactly the rows of that
  // part; `k` is then its index. Comparing before sending keeps out edits from rows other than
  // those matched. When a later part is refused, the parts already sent are not taken back here.
  auto send_part = [&]() -> std::expected<void, ImportError> {
    if (progress.stopped()) return std::unexpected(words::refusal(words::halted()));
    const std::size_t k = digest.parts().size() - 1;
    if (k >= matcher.digest().parts().size() || digest.parts()[k] != matcher.digest().parts()[k])
      return std::unexpected(words::refusal(words::file_changed(table)));
    if (auto sent = sender.send(part_first, part, lines); !sent) return sent;
    done += part.size();
    progress.tell(done, total);
    part_first += part.size();
    part.clear();
    lines.clear();
    return {};
  };
  std::vector<std::uint32_t> emptied;
  auto tally = feed(
      mapping.types,
      [&](Batch& batch) -> std::expected<void, ImportError> {
        if (progress.stopped()) return std::unexpected(words::refusal(words::halted()));
        // Spots and rows must both rise, since one cursor serves the whole batch: it skips spots
        // of earlier rows and collects this row's emptied columns, which the digest takes in along
        // with the values.
        auto spot = batch.spots.begin();
        for (std::size_t r = 0; r < batch.rows.size(); ++r) {
          // The number of rows digested so far is this row's index in the file. An index of
          // `total` or beyond means that the file has grown.
          const std::uint64_t i = digest.rows();
          if (i >= total || batch.rows[r].size() != mapping.targets.size())
            return std::unexpected(words::refusal(words::file_changed(table)));
          emptied.clear();
          while (spot != batch.spots.end() && spot->row < batch.first + r) ++spot;
          for (; spot != batch.spots.end() && spot->row == batch.first + r; ++spot)
            emptied.push_back(spot->column);
          const std::uint64_t number = r < batch.lines.size() ? batch.lines[r] : i + 1;
          const std::size_t parts = digest.parts().size();
          // The digest must read the row before it is moved into `part`. A closed part shows only
          // as a longer parts() list, and by the time that is tested the closing row is in `part`
          // too.
          digest.row(number, batch.rows[r], emptied);
          part.push_back(std::move(batch.rows[r]));
          lines.push_back(number);
          if (digest.parts().size() != parts)
            if (auto sent = send_part(); !sent) return sent;
        }
        return {};
      },
      feed_rows);
  if (!tally) return std::unexpected(std::move(tally.error()));
  const std::size_t parts = digest.parts().size();
  // finish() may close a last, shorter part. The row count and the whole file's digest are
  // compared before that part is sent, which also catches a file that has lost rows at its end. If
  // the list has not grown, nothing is left to send.
  digest.finish();
  if (digest.rows() != total || digest.file() != counted.reading.file)
    return std::unexpected(words::refusal(words::file_changed(table)));
  if (digest.parts().size() != parts)
    if (auto sent = send_part(); !sent) return std::unexpected(std::move(sent.error()));
  counts_into(outcome, std::move(*tally), mapping.targets);
  return outcome;
}

// Tells a handler's refusal in terms of the file, going from edit index to row index to the number
// in the file: with edit_rows 1 and 4, edit 1 is row 4, numbered lines[4]. A changed record and a
// held lock get their own sentences; whatever cannot be tied to a record that way ends in the
// general one.
ImportError refused(const Mapping& mapping, std::span<const std::vector<Value>> rows,
                    std::span<const std::uint64_t> lines, std::span<const std::size_t> edit_rows,
                    std::span<const std::optional<std::int64_t>> edit_records,
                    std::span<const std::size_t> key_columns, const core::CommandError& error,
                    const std::vector<std::string>& widened) {
  const std::string& table = mapping.table.display_name;
  auto number_of = [&](std::size_t row) { return row < lines.size() ? lines[row] : row + 1; };
  if (const auto* stale = std::get_if<core::command_error::Stale>(&error);
      stale && !stale->rows.empty()) {
    // Only the first stale record is named. An edit without a record id compares unequal to it,
    // and if no edit matches, the general message follows.
    for (std::size_t e = 0; e < edit_records.size(); ++e)
      if (edit_records[e] == stale->rows.front())
        return words::refusal(
            words::changed_since(table, stale->rows.front(), number_of(edit_rows[e])));
  }
  std::optional<std::uint64_t> at;
  if (const auto* c = std::get_if<core::command_error::Conflict>(&error)) at = c->at;
  if (const auto* i = std::get_if<core::command_error::Invalid>(&error)) at = i->at;
  // Drops an index past the edits, so that the lookups by `*at` below stay in range; edit_records
  // must be as long as edit_rows.
  if (at && *at >= edit_rows.size()) at.reset();
  const core::Said* said = error.said();
  // The last condition asks whether the edit has a record id, not whether the id is nonzero.
  if (at && said && said->key == "lock.held" && edit_records[*at]) {
    if (auto holder = said->params.find("holder"); holder != said->params.end())
      return words::refusal(
          words::busy(table, *edit_records[*at], number_of(edit_rows[*at]), holder->second));
  }
  std::optional<words::Where> where;
  if (at) {
    where = where_in(mapping, rows, lines, edit_rows[*at], error);
    // When where_in() gives no values, the row's key columns are quoted instead, so that the row
    // can still be recognised.
    if (where->held.empty() && edit_rows[*at] < rows.size())
      where->held = held_pairs(mapping, key_columns, rows[edit_rows[*at]]);
  }
  return ImportError(import_error::Command{words::nothing_changed(table, error, where, widened)});
}

}  // namespace orvan::import::update
