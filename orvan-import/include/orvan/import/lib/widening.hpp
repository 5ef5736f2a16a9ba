#pragma once

// Which existing fields widen so that a file's values fit, and to what. A text field with
// a maximum widens to the next power of two that holds the longest value (memo past 4096
// characters); a whole-number field takes decimals of up to 9 places (at least 2); a
// decimal field takes more places, up to 9. Other types never widen: what does not fit
// them is left to the conversion, which empties it.
//
// The values are seen as the file holds them (each column read as memo text), a batch at
// a time, so a scan of any file holds only its running maxima.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "orvan/core/engine/caller.hpp"
#include "orvan/import/lib/feed.hpp"
#include "orvan/import/lib/mapping.hpp"
#include "orvan/core/protocol/command_handler.hpp"

namespace orvan::import {

class WideningScan {
 public:
  // Watches every column of `mapping` whose type can widen; `mapping` must outlive it.
  explicit WideningScan(const Mapping& mapping);

  // Counts a batch of rows (a text value or null per column; short rows pass over).
  void add(std::span<const std::vector<core::Value>> rows);

  // One widening per column that needs one, in plan order.
  std::vector<Widening> widenings() const;

 private:
  struct Column {
    std::size_t index = 0;
    core::FieldType type;
    std::uint64_t saves = 0;
    std::uint64_t longest = 0;  // text: characters; numbers: decimal places
  };
  void count(Column& column, std::string_view text) const;

  const Mapping& mapping_;
  std::vector<Column> columns_;
};

// The widenings for a whole file read through `feed` with every column as memo, a batch at
// a time, reporting rows done and stopping between batches when asked (the stop is the
// `halted` refusal).
std::expected<std::vector<Widening>, ImportError> widenings_in(const Mapping& mapping,
                                                               const RowFeed& feed,
                                                               const Progress& progress = {});

// What the table says of one widening before it is made (check_field_type, a reading
// command): none when it can be made, else the widen-refused sentence, for a change that
// is blocked, would leave values already in the field empty, or is refused.
std::expected<std::optional<words::Sentence>, ImportError> widening_refused(
    core::CommandHandler& handler, const core::Caller& caller, const core::Identifier& table,
    const Widening& widening);

// Widens the fields of `table` through the handler, in the order given: each change is
// first checked (check_field_type); a blocked change, or one that would leave values
// already in the field empty, is refused, else it is made (change_field_type). The first
// refusal stops it with the widen-refused sentence; changes made before it stay made
// unless the caller's set of changes is undone.
std::expected<void, ImportError> apply_widenings(core::CommandHandler& handler,
                                                 const core::Caller& caller,
                                                 const core::Identifier& table,
                                                 std::span<const Widening> widenings);

// The places of a decimal text: trimmed, one sign dropped, digits (maybe none), a point,
// then 1 to 255 digits; none for any other text.
std::optional<std::size_t> decimal_places(std::string_view text);

}  // namespace orvan::import
