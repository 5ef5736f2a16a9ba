#pragma once

// Matching a file's rows to the records of the table they update, a batch of rows at a
// time so that memory stays bounded by the table's keys and a few bytes per row, never by
// the file's values or the records' values.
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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/engine/caller.hpp"
#include "orvan/import/lib/feed.hpp"
#include "orvan/import/lib/mapping.hpp"
#include "orvan/import/plan.hpp"
#include "orvan/core/protocol/command_handler.hpp"
#include "orvan/import/typed.hpp"
#include "orvan/import/update/digest.hpp"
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

// Keys as byte strings in one arena, each given a number in order of first sight.
class KeyTable {
 public:
  static constexpr std::uint32_t none = UINT32_MAX;

  // The key's number, made when the key is new (`fresh` then true).
  std::uint32_t intern(std::string_view key, bool& fresh);
  std::uint32_t find(std::string_view key) const;
  std::size_t size() const { return starts_.size(); }

 private:
  std::string_view key(std::uint32_t n) const;
  std::size_t slot_of(std::string_view key) const;
  void grow();

  std::string arena_;
  std::vector<std::uint64_t> starts_;
  std::vector<std::uint32_t> slots_;  // key number + 1, 0 for a free slot
};

// The records of the table that the caller can see, by place in the order read: id,
// version and key.
class HeldIndex {
 public:
  // Reads every record's key through the handler: found_ids, then read_records in chunks
  // of 400 ids (one empty chunk when there is none). A match field the caller cannot see
  // is refused as one that no column goes into.
  static std::expected<HeldIndex, ImportError> read(core::CommandHandler& handler,
                                                    const core::Caller& caller,
                                                    const Mapping& mapping,
                                                    const std::vector<core::Identifier>& match_on);

  std::size_t size() const { return ids_.size(); }
  std::int64_t id(std::uint32_t place) const { return ids_[place]; }
  std::int64_t version(std::uint32_t place) const { return versions_[place]; }
  const std::vector<core::Identifier>& columns() const { return columns_; }
  // The places holding `key`, in the order read.
  std::vector<std::uint32_t> places(std::string_view key) const;
  // The first place holding `key`, and whether a second one does.
  std::uint32_t first(std::string_view key, bool& several) const;
  // The place of the record of that id, if one was read.
  std::uint32_t place_of(std::int64_t id) const;

 private:
  friend class Matcher;
  std::vector<core::Identifier> columns_;
  std::vector<std::int64_t> ids_;
  std::vector<std::int64_t> versions_;
  std::vector<std::uint32_t> next_;  // the next place with the same key
  std::vector<std::uint32_t> first_of_key_;
  KeyTable keys_;
  mutable std::vector<std::uint32_t> by_id_;  // places in id order, made when first asked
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
  std::uint32_t ref = KeyTable::none;
  Fate fate = Fate::Blank;
  enum class Stop : std::uint8_t { none, several, same_record, same_new } stop = Stop::none;
};

// Matches rows batch by batch and keeps their marks; then the counts, the stops and the
// reading.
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
  void finish();

  // The rows whose match values the listed stops quote, by row index, ascending.
  std::vector<std::uint64_t> quoted_rows() const;
  // The check, with the listed stops quoting `quoted` (the match values of `quoted_rows`,
  // in that order).
  UpdateCheck update_check(const std::vector<std::vector<core::Value>>& quoted) const;
  // The counts and the reading alone, without the stops' words; the reading's records
  // only when asked for.
  UpdateCheck counts(bool with_records = true) const;
  // Whether the record at `place` is matched by a row that updates it or leaves it as it is.
  bool matched(std::uint32_t place) const { return hits_[place] > 0; }
  // The stops of the whole import: records cannot be added, required fields left empty
  // by added rows, an edit too big to send.
  std::vector<words::Sentence> general_stops() const;

  const std::vector<RowMark>& marks() const { return marks_; }
  const HeldIndex& index() const { return index_; }
  const std::vector<Written>& written() const { return written_; }
  const std::vector<std::size_t>& keys() const { return keys_; }
  // Whether written column `w` of row `row` differs from the record it updates.
  bool differs_at(std::uint64_t row, std::size_t w) const;
  // The digest of the rows taken, and of each run of `Digester::rows_per_part` rows.
  const Digester& digest() const { return digest_; }
  std::uint64_t rows() const { return marks_.size(); }

  // The edit of a row taken before: an update of the differing written fields, an insert
  // of every aimed non-null value, or none.
  std::optional<core::RowEdit> edit(std::uint64_t row, std::span<const core::Value> values) const;

 private:
  // Reads the records the batch's rows match and marks which written values differ.
  std::expected<void, ImportError> settle_updated(const Batch& batch, std::uint64_t base,
                                                  std::span<const std::uint64_t> rows);
  std::string key_of(std::span<const core::Value> values) const;
  struct RowStop {
    std::uint64_t number;
    std::uint64_t row;  // the row index quoted
    RowMark::Stop kind;
    std::uint32_t ref;  // several, same record: a place; same new: a new key
  };
  std::vector<RowStop> row_stops() const;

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

  std::vector<RowMark> marks_;
  std::vector<std::uint64_t> differ_;    // `words_per_row_` words per row
  std::vector<std::uint8_t> hits_;       // per place: rows that match it alone, up to 2
  KeyTable new_keys_;                    // keys of added rows
  std::vector<std::uint32_t> new_hits_;  // per new key: rows holding it
  std::uint64_t largest_edit_ = 0;       // bytes of the largest single edit
  Digester digest_;
  bool finished_ = false;
};

}  // namespace orvan::import::update
