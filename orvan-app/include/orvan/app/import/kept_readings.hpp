#pragma once

// The records that update checks matched, kept in the program until the run that hands
// back their token: the page holds a token of 32 hexadecimal digits where it would
// otherwise carry megabytes of JSON there and back for a large file.
//
// What is kept is bounded: at most `entries` checks and `budget` bytes of packed records
// (the newest check is kept whatever its size, the oldest let go first), each for `life`
// after its check. A new check of the same file for the same table, window and person lets
// the one before go. A token (128 random bits) is good only where it was made; a token
// given elsewhere is refused as foreign, one kept too long as expired, and one never made
// or let go as unknown, each in a sentence about the table.

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/import/plan.hpp"
#include "orvan/import/words.hpp"

namespace orvan::app::import {

namespace lib = orvan::import;

class KeptReadings {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t default_entries = 16;
  static constexpr std::size_t default_budget = std::size_t{64} << 20;
  static constexpr std::chrono::hours life{1};

  // Where a check was made.
  struct Scope {
    std::string owner;   // the window and the database it works in; empty outside a window
    std::string file;    // the path and the part of it read
    std::string table;   // the table's identifier
    std::string person;  // the caller's name and user id
    bool operator==(const Scope&) const = default;
  };

  explicit KeptReadings(Clock now = {}, std::size_t entries = default_entries,
                        std::size_t budget = default_budget);

  // The one the windows share.
  static KeptReadings& shared();

  // Keeps the records `reading` holds for `scope` under a new token, which replaces them
  // in `reading`.
  void keep(lib::update::Reading& reading, Scope scope);
  // Puts the records kept behind the token of `reading` back into it; the refusal when
  // the token is unknown, expired or was made for another scope, about `table` (its
  // display name).
  std::expected<void, lib::words::Sentence> find(lib::update::Reading& reading,
                                                 const Scope& scope, std::string_view table);
  // Lets go of the check behind `token`, once a run has used it.
  void drop(std::string_view token);

  std::size_t size() const;
  std::size_t held_bytes() const;

 private:
  struct Entry;
  void let_go_expired();  // under the lock

  Clock now_;
  const std::size_t entries_;
  const std::size_t budget_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const Entry>> kept_;  // oldest first
  std::deque<std::string> expired_;                 // tokens let go for their age, newest last
};

}  // namespace orvan::app::import
