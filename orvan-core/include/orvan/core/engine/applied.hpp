#pragma once

// Commands applied once: a desk whose reply was lost sends the same command again under
// the same key, and is given what the first one answered instead of changing the file a
// second time (`Engine::execute_once`).
//
// A key belongs to one person (the at-host flag and the user id, as `same_person` tells
// people apart) and is stored in `_sys_applied` in the same transaction as the change it
// answers, with the kind's word and the response's JSON, dated by the engine's wall
// clock in seconds since 1970. Keys older than `applied_keeps`, and a person's keys
// beyond their newest `applied_per_person`, go in that same transaction.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvan/core/protocol/command.hpp"
#include "orvan/core/protocol/command_error.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::core {

inline constexpr std::size_t applied_key_limit = 128;  // bytes
inline constexpr std::size_t applied_per_person = 1000;
inline constexpr std::chrono::hours applied_keeps{24};

// The invalid refusal ("applied.badKey") of a key that is empty or longer than the limit;
// none for a usable key.
std::optional<CommandError> refuse_key(std::string_view key);

// Whether the kind's effect is kept with its key: it changes the file. Leases and
// maintenance live in the engine's memory only, and their commands are repeated
// harmlessly by the same person, so they are run again rather than answered from a
// store that would outlive the memory after a restart.
bool keeps_key(const Command& command);

struct AppliedKey {
  bool at_host = false;
  std::int64_t user_id = 0;
  std::string_view key;
};

struct StoredAnswer {
  std::string command;  // the kind's word
  std::string answer;   // the response's JSON
};

// The key's stored answer, none when the person has not applied it within
// `applied_keeps` of `now` (the wall clock).
DbResult<std::optional<StoredAnswer>> find_applied(Database& db, const AppliedKey& key,
                                                   std::chrono::system_clock::time_point now);

// Stores the key with what it answered and prunes the old keys, inside the transaction
// the caller holds open; `now` is the wall clock.
DbResult<void> store_applied(Database& db, const AppliedKey& key, std::string_view command,
                             std::string_view answer, std::chrono::system_clock::time_point now);

}  // namespace orvan::core
