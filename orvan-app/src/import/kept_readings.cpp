/*
 * Holds the records of readings in memory under random tokens, so that a later call can take them
 * up again by token and scope. Keeping a reading hands back its token, finding fills a reading
 * from the entry, and dropping ends it. All of them work on one list under a mutex, in the order
 * of keeping. No timer runs: expired entries are swept when a reading is next kept or looked for,
 * and until then they still count in the sizes.
 */
#include "orvan/app/import/kept_readings.hpp"

#include <algorithm>
#include <array>

#include "orvan/core/base/random.hpp"
#include "orvan/import/update/matched.hpp"

namespace orvan::app::import {

namespace {

// Expired tokens remembered, to say so rather than call them unknown.
constexpr std::size_t remembered_expired = 64;

std::string new_token() { return core::random_hex(16); }

}  // namespace

struct KeptReadings::Entry {
  std::string token;
  Scope scope;
  std::shared_ptr<const lib::update::Matched> records;
  std::chrono::steady_clock::time_point made;
  std::size_t bytes = 0;
};

KeptReadings::KeptReadings(Clock now, std::size_t entries, std::size_t budget)
    : now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })),
      entries_(std::max<std::size_t>(entries, 1)),
      budget_(budget) {}

KeptReadings& KeptReadings::shared() {
  static KeptReadings kept;
  return kept;
}

// The caller must hold mutex_, which is not taken here. An entry exactly as old as life already
// goes, and the 65th remembered token pushes out the first.
void KeptReadings::let_go_expired() {
  const auto now = now_();
  std::erase_if(kept_, [&](const std::shared_ptr<const Entry>& e) {
    if (now - e->made < life) return false;
    expired_.push_back(e->token);
    if (expired_.size() > remembered_expired) expired_.pop_front();
    return true;
  });
}

void KeptReadings::keep(lib::update::Reading& reading, Scope scope) {
  auto entry = std::make_shared<Entry>();
  entry->token = new_token();
  entry->records = std::move(reading.records);
  entry->bytes = entry->records ? entry->records->bytes() : 0;
  entry->made = now_();
  entry->scope = std::move(scope);
  reading.token = entry->token;
  std::lock_guard lock(mutex_);
  let_go_expired();
  // A scope has at most one entry. The token replaced here is not remembered as expired, so find
  // calls it unknown.
  std::erase_if(kept_, [&](const auto& e) { return e->scope == entry->scope; });
  kept_.push_back(std::move(entry));
  std::size_t bytes = 0;
  for (const auto& e : kept_) bytes += e->bytes;
  // The oldest go first, and the newest stays even when it alone exceeds the budget. With a budget
  // of 100 and entries of 60, 30 and a new 50, the sum of 140 falls to 80 once the 60 goes.
  while (kept_.size() > 1 && (kept_.size() > entries_ || bytes > budget_)) {
    bytes -= kept_.front()->bytes;
    kept_.erase(kept_.begin());
  }
}

std::expected<void, lib::words::Sentence> KeptReadings::find(lib::update::Reading& reading,
                                                              const Scope& scope,
                                                              std::string_view table) {
  std::lock_guard lock(mutex_);
  let_go_expired();
  const auto at = std::find_if(kept_.begin(), kept_.end(),
                               [&](const auto& e) { return e->token == reading.token; });
  if (at == kept_.end()) {
    const bool expired = !reading.token.empty() &&
                         std::find(expired_.begin(), expired_.end(), reading.token) != expired_.end();
    return std::unexpected(expired ? lib::words::check_expired(table)
                                   : lib::words::check_unknown(table));
  }
  if (!((*at)->scope == scope)) return std::unexpected(lib::words::check_foreign(table));
  // The pointer is shared, so the records outlive a later drop or eviction while the reading holds
  // them.
  reading.records = (*at)->records;
  return {};
}

void KeptReadings::drop(std::string_view token) {
  std::lock_guard lock(mutex_);
  std::erase_if(kept_, [&](const auto& e) { return e->token == token; });
}

std::size_t KeptReadings::size() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

std::size_t KeptReadings::held_bytes() const {
  std::lock_guard lock(mutex_);
  std::size_t bytes = 0;
  for (const auto& e : kept_) bytes += e->bytes;
  return bytes;
}

}  // namespace orvan::app::import
