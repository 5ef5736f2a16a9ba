#pragma once

// Matching a file's rows to the records of the table they update, a batch of rows at a
// time. What is learnt per record and per row is kept in a scratch database on disk
// (`Scratch`), so that memory holds one batch of rows and the records it matches, never
// the table's keys nor a mark per row.
//
// The records are indexed by key once (`HeldIndex`: each record's id, version and key,
// nothing else). Each batch of rows is matched against it; the records matched in the
// batch are read again by id to see which of the row's values would change them. What is
// kept per row is its fate, the record or new key it concerns and which written columns
// differ; the edits are built from that when the rows are read again for the commit.
//
// Fates: a row whose match value is empty is blank; one whose key no record holds is
// added (`add_rest`) or unmatched; one that matches a single record updates it, or leaves
// it unchanged when the record already holds what the row writes; a row that matches
// several records, rows that match one record together, and added rows the match fields
// cannot tell apart stop the import.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/engine/caller.hpp"
#include "orvan/core/protocol/command_handler.hpp"
#include "orvan/import/lib/feed.hpp"
#include "orvan/import/lib/mapping.hpp"
#include "orvan/import/plan.hpp"
#include "orvan/import/typed.hpp"
#include "orvan/import/update/digest.hpp"
#include "orvan/import/update/matched.hpp"
#include "orvan/import/update/scratch.hpp"
#include "orvan/import/update/stored.hpp"
#include "orvan/import/words.hpp"

namespace orvan::import::update {

// At most this many fields make a key.
inline constexpr std::size_t max_match_fields = 4;
// Ids per read_records command.
inline constexpr std::size_t read_chunk = 400;

enum class Fate : std::uint8_t { Updated, Unchanged, Added, Unmatched, Blank, Stopping };

// The choices of `updating` as they stand.
Choice choice_of(const Updating& updating);

// The file column of each match field, in `match_on` order; refused when there is none,
// more than four, one twice, or one no column goes into.
std::expected<std::vector<std::size_t>, ImportError> match_columns(
    const Mapping& mapping, const std::vector<core::Identifier>& match_on);

// Places of records and numbers of new keys count from 1; 0 is none.
inline constexpr std::int64_t no_place = 0;

// The records of the table that the caller can see, by place in the order read: id,
// version and key, held in the scratch (table `records`, its keys indexed).
class HeldIndex {
 public:
  // Reads every record's key through the handler: found_ids, then read_records in chunks
  // of 400 ids (one empty chunk when there is none). A match field the caller cannot see
  // is refused as one that no column goes into.
  static std::expected<HeldIndex, ImportError> read(core::CommandHandler& handler,
                                                    const core::Caller& caller,
                                                    const Mapping& mapping,
                                                    const std::vector<core::Identifier>& match_on);

  std::uint64_t size() const { return size_; }
  const std::vector<core::Identifier>& columns() const { return columns_; }
  const Scratch& scratch() const { return scratch_; }

  struct Found {
    std::int64_t place = no_place;  // the first place holding the key
    std::int64_t id = 0;
    std::int64_t version = 0;
    bool several = false;  // a second place holds it too
  };
  std::expected<Found, ImportError> first(std::string_view key) const;

 private:
  explicit HeldIndex(Scratch scratch) : scratch_(std::move(scratch)) {}
  Scratch scratch_;
  std::vector<core::Identifier> columns_;
  std::uint64_t size_ = 0;
};

// One column the update writes: not a key column, aimed at a field of the table.
struct Written {
  std::size_t column = 0;
  core::FieldDef field;
  std::optional<std::size_t> position;  // among the read columns; none when hidden
};

// The columns an update writes, in file order.
std::vector<Written> written_columns(const Mapping& mapping, std::span<const std::size_t> keys,
                                     const std::vector<core::Identifier>& read_columns);

// Whether writing `value` into a field now holding `held` changes it.
bool differs(const core::Value& value, bool emptied, const core::Value* held,
             const core::FieldDef& field, bool empty_clears);

// The match fields' display names beside the row's non-null values in the key columns, as
// sentences quote a row.
std::vector<std::pair<std::string, std::string>> held_pairs(const Mapping& mapping,
                                                            std::span<const std::size_t> keys,
                                                            std::span<const core::Value> values);

// What matching found out about one row.
struct RowMark {
  std::uint64_t number = 0;  // the row's number in the file
  // Updated, Unchanged, several: the record's place; Added, same new: the new key's number.
  std::int64_t ref = no_place;
  std::int64_t id = 0;       // Updated, Unchanged: the record's id
  std::int64_t version = 0;  // and its version as compared
  Fate fate = Fate::Blank;
  enum class Stop : std::uint8_t { none, several, same_record, same_new } stop = Stop::none;
};

// Marks of consecutive rows from `first` on, with `words` differing-column words per row.
struct MarkRun {
  std::uint64_t first = 0;
  std::vector<RowMark> marks;
  std::vector<std::uint64_t> words;
  bool holds(std::uint64_t row) const { return row >= first && row - first < marks.size(); }
};

// Matches rows batch by batch and keeps their marks in the index's scratch (table `row`),
// holding only the batch's in memory; then the counts, the stops and the reading.
class Matcher {
 public:
  Matcher(core::CommandHandler& handler, const core::Caller& caller, const Mapping& mapping,
          const Updating& updating, std::vector<std::size_t> keys, HeldIndex index,
          std::optional<std::uint64_t> limit);
  // Holds pointers into its own copy of the mapping.
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // One batch of rows, in file order after the batches before it.
  std::expected<void, ImportError> take(const Batch& batch);
  // Settles the fates of the rows that stop together and counts them. After the last batch.
  std::expected<void, ImportError> finish();

  // The rows whose match values the listed stops quote, by row index, ascending.
  std::expected<std::vector<std::uint64_t>, ImportError> quoted_rows() const;
  // The check, with the listed stops quoting `quoted` (the match values of `quoted_rows`,
  // in that order).
  std::expected<UpdateCheck, ImportError> update_check(
      const std::vector<std::vector<core::Value>>& quoted) const;
  // The counts and the reading alone, without the stops' words; the reading's records
  // only when asked for.
  std::expected<UpdateCheck, ImportError> counts(bool with_records = true) const;
  // The stops of the whole import: records cannot be added, required fields left empty
  // by added rows, an edit too big to send.
  std::vector<words::Sentence> general_stops() const;
  // Whether the records matched now are those `then` holds at the same versions; else the
  // refusal naming the first record that moved on. Only when no row stops.
  std::expected<std::optional<words::Sentence>, ImportError> moved_on(
      const Matched& then, const std::string& table) const;

  // Calls `take` with each record that a row updates or leaves as it is, in file order,
  // until it answers false.
  std::expected<void, ImportError> each_matched(
      const std::function<bool(const ReadRecord&)>& take) const;

  const std::vector<Written>& written() const { return written_; }
  const std::vector<std::size_t>& keys() const { return keys_; }
  // The digest of the rows taken, and of each run of `Digester::rows_per_part` rows.
  const Digester& digest() const { return digest_; }
  std::uint64_t rows() const { return rows_; }
  // Row marks held in memory at most: a batch's, or the run read back for edits.
  static constexpr std::size_t marks_read_at_once = 4096;
  std::size_t marks_held() const { return batch_.marks.size() + read_.marks.size(); }

  // The edit of a row taken before: an update of the differing written fields, an insert
  // of every aimed non-null value, or none. Rows are best asked for in file order.
  std::expected<std::optional<core::RowEdit>, ImportError> edit(
      std::uint64_t row, std::span<const core::Value> values) const;

 private:
  // Reads the records the batch's rows match and marks which written values differ.
  std::expected<void, ImportError> settle_updated(const Batch& batch,
                                                  std::span<const std::uint64_t> rows);
  // Writes the batch's marks to the scratch.
  std::expected<void, ImportError> keep_batch();
  std::string key_of(std::span<const core::Value> values) const;
  // The mark of a row and its words, from the batch or read back from the scratch.
  std::expected<std::pair<const RowMark*, const std::uint64_t*>, ImportError> mark_of(
      std::uint64_t row) const;
  struct RowStop {
    std::uint64_t number;
    std::uint64_t row;  // the row index quoted
    RowMark::Stop kind;
    std::int64_t ref;  // several, same record: a place; same new: a new key
  };
  // The first `room` row stops by row number, and how many there are in all.
  std::expected<std::pair<std::vector<RowStop>, std::uint64_t>, ImportError> row_stops(
      std::size_t room) const;
  std::size_t stop_room() const;
  std::optional<core::RowEdit> edit_of(const RowMark& mark, const std::uint64_t* words,
                                       std::span<const core::Value> values) const;

  core::CommandHandler& handler_;
  core::Caller caller_;
  Mapping mapping_;
  Updating updating_;
  std::vector<std::size_t> keys_;
  std::vector<const core::FieldDef*> key_fields_;  // into `mapping_.table`
  HeldIndex index_;
  std::optional<std::uint64_t> limit_;
  std::vector<Written> written_;
  std::size_t words_per_row_ = 0;

  std::uint64_t rows_ = 0;
  MarkRun batch_;                      // the marks of the batch being taken
  mutable MarkRun read_;               // marks read back from the scratch
  std::uint64_t fates_[6] = {};        // rows per fate, settled by `finish`
  bool doubled_records_ = false;       // a record is matched by two rows or more
  std::uint64_t doubled_keys_ = 0;     // new keys held by two added rows or more
  std::uint64_t several_ = 0;          // rows matching several records
  std::uint64_t largest_edit_ = 0;     // bytes of the largest single edit
  Digester digest_;
  bool finished_ = false;
};

}  // namespace orvan::import::update
