#pragma once

// What the table refuses of rows added to it, found by the check before anything is sent:
// a row that leaves a required field empty (empty in the file, or emptied because the
// planned type cannot hold its value), rows of the file that give a unique field (or a
// group of fields unique together) the same values, and a row whose values a record of
// the table already holds there. The run sends the same rows and the table refuses the
// same faults, so a clean check is not followed by a refused run.
//
// The table's keys and the file's go into a working file of their own (`update::Scratch`),
// never into memory: a check stays bounded whatever the sizes of the file and the table.
// Values compare as the table's UNIQUE constraints compare them, by their stored form: texts
// byte for byte, numbers by value; an empty value is never a repeat.

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "orvan/core/engine/caller.hpp"
#include "orvan/core/protocol/command_handler.hpp"
#include "orvan/import/lib/feed.hpp"
#include "orvan/import/lib/mapping.hpp"
#include "orvan/import/typed.hpp"
#include "orvan/import/words.hpp"

namespace orvan::import {

class AddingRules {
 public:
  // The rules of the mapping's table that its targets reach; reads the keys its records
  // hold when a unique field or group is filled from the file. Stops between reads when
  // asked.
  static std::expected<AddingRules, ImportError> read(core::CommandHandler& handler,
                                                      const core::Caller& caller,
                                                      const Mapping& mapping,
                                                      const Progress& progress);

  AddingRules(AddingRules&&) noexcept;
  AddingRules& operator=(AddingRules&&) noexcept;
  ~AddingRules();

  // The next converted rows, with their numbers in the file and emptied values.
  std::expected<void, ImportError> add(const Batch& batch);

  // `general` and then the row stops, by row, at most `words::max_stops` sentences in all,
  // and a last sentence with the number of rows left out when some are.
  std::expected<std::vector<words::Sentence>, ImportError> stops(
      std::vector<words::Sentence> general) const;

 private:
  struct Held;
  explicit AddingRules(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

}  // namespace orvan::import
