/*
 * Numbers the notices so that a reader can ask for what came after the last one seen, and flags
 * the answer when that stretch is no longer held. HeldNotices gathers a set's notices without
 * repeats until note_into passes them on.
 */
#include "orvan/core/engine/journal.hpp"

#include "orvan/core/json/codec.hpp"

namespace orvan::core {

const Identifier* notice_table(const Notice& notice) {
  if (const auto* n = std::get_if<notice::RowChanged>(&notice)) return &n->table;
  if (const auto* n = std::get_if<notice::RowDeleted>(&notice)) return &n->table;
  if (const auto* n = std::get_if<notice::RecordBusy>(&notice)) return &n->table;
  if (const auto* n = std::get_if<notice::RecordFreed>(&notice)) return &n->table;
  return nullptr;
}

void Journal::note(Notice notice) {
  ++seq_;
  shared_->store(seq_, std::memory_order_release);
  notices_.emplace_back(seq_, std::move(notice));
  if (notices_.size() > journal_size) notices_.pop_front();
}

// Clearing makes the gap show: from 10, a count of 3 gives 13, and a reader at 10 is then flagged.
void Journal::pass_over(std::uint64_t count) {
  if (count == 0) return;
  seq_ += count;
  shared_->store(seq_, std::memory_order_release);
  notices_.clear();
}

void HeldNotices::hold(Notice notice) {
  if (!texts_.insert(json::to_text(notice)).second) return;
  notices_.push_back(std::move(notice));
  if (notices_.size() > journal_size) {
    // Forgetting the text lets the same notice be held again later.
    texts_.erase(json::to_text(notices_.front()));
    notices_.pop_front();
    ++let_go_;
  }
}

void HeldNotices::clear() {
  notices_.clear();
  texts_.clear();
  let_go_ = 0;
}

void HeldNotices::note_into(Journal& journal) {
  journal.pass_over(let_go_);
  for (Notice& n : notices_) journal.note(std::move(n));
  clear();
}

News Journal::catch_up(std::uint64_t seen,
                       const std::function<bool(const Notice&)>& may_see) const {
  const std::uint64_t first = notices_.empty() ? seq_ + 1 : notices_.front().first;
  // With 5 to 8 held, seen 4 gets all four, while seen 3 has missed one and seen 9 was not given
  // out here.
  if (seen > seq_ || seen + 1 < first) return News{seq_, true, {}};
  News out{seq_, false, {}};
  for (const auto& [number, notice] : notices_) {
    if (number > seen && may_see(notice)) out.notices.push_back(notice);
  }
  return out;
}

}  // namespace orvan::core
