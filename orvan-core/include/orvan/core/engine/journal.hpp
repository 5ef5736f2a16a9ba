#pragma once

// The notice journal: every change announcement the engine raises, numbered from 1
// without gaps, the latest 1000 kept. `shared_seq` mirrors the latest number for
// readers that do not take the engine's mutex (the sharing host's connection threads);
// it is stored before the notice enters the journal, so a reader that sees a number and
// then takes the mutex finds the notice.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "orvan/core/protocol/notice.hpp"

namespace orvan::core {

inline constexpr std::size_t journal_size = 1000;

// The table a table notice concerns (row_changed, row_deleted, record_busy,
// record_freed); none for the general notices.
const Identifier* notice_table(const Notice& notice);

class Journal {
 public:
  Journal() : shared_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

  // Numbers and keeps `notice`; the oldest is dropped once more than 1000 are kept.
  void note(Notice notice);

  // The notices after `seen` that `may_see` lets through, oldest first, or start over
  // when `seen` is ahead of the journal or the notices after it are no longer all kept.
  News catch_up(std::uint64_t seen, const std::function<bool(const Notice&)>& may_see) const;

  std::uint64_t seq() const { return seq_; }
  const std::shared_ptr<std::atomic<std::uint64_t>>& shared_seq() const { return shared_; }
  std::size_t size() const { return notices_.size(); }
  // Numbers `count` notices that are not kept, and lets the kept ones go, so that every
  // reader behind the new latest number starts over.
  void pass_over(std::uint64_t count);

 private:
  std::deque<std::pair<std::uint64_t, Notice>> notices_;
  std::shared_ptr<std::atomic<std::uint64_t>> shared_;
  std::uint64_t seq_ = 0;
};

// The notices a set of changes holds back until it is kept: each once, in the order first
// raised, and only the latest `journal_size` of them (the journal keeps no more), with the
// count of those let go. A set that adds a million records holds a thousand notices.
class HeldNotices {
 public:
  void hold(Notice notice);
  void clear();
  // Into the journal: those let go passed over, then the ones held.
  void note_into(Journal& journal);

 private:
  std::deque<Notice> notices_;
  std::unordered_set<std::string> texts_;  // of the notices held, to hold each once
  std::uint64_t let_go_ = 0;
};

}  // namespace orvan::core
