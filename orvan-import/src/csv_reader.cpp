#include "orvan/import/csv_reader.hpp"

#include <fmt/format.h>

namespace orvan::import {

std::string CsvFault::text() const {
  if (cells)
    return fmt::format("the record that begins on line {} has more than {} cells", line, limit);
  if (limit % (std::size_t(1) << 20) == 0)
    return fmt::format("the record that begins on line {} is longer than {} MiB", line,
                       limit >> 20);
  return fmt::format("the record that begins on line {} is longer than {} bytes", line, limit);
}

CsvReader::CsvReader(char delimiter, Cells cells, std::size_t limit, std::size_t cell_limit)
    : delimiter_(delimiter), cells_(cells), limit_(limit), cell_limit_(cell_limit) {
  for (unsigned char c : {'\n', '\r'}) ends_field_[c] = ends_quoted_[c] = true;
  ends_field_[static_cast<unsigned char>(delimiter)] = true;
  ends_quoted_['"'] = true;
}

bool CsvReader::fail(std::size_t limit, bool cells) {
  failed_ = true;
  fault_ = {record_line_, limit, cells};
  bytes_.clear();
  ends_.clear();
  counted_ = 0;
  return false;
}

bool CsvReader::over_limit() { return bytes_.size() + counted_ > limit_ && !fail(limit_, false); }

void CsvReader::take(const char* from, const char* to) {
  if (cells_ == Cells::Kept)
    bytes_.append(from, to);
  else
    counted_ += std::size_t(to - from);
}

bool CsvReader::end_cell() {
  if (ends_.size() == cell_limit_) return fail(cell_limit_, true);
  ends_.push_back(bytes_.size());
  return true;
}

bool CsvReader::end_record(CsvSink& sink) {
  record_.line = record_line_;
  record_.cells.clear();
  std::size_t begin = 0;
  for (std::size_t end : ends_) {
    record_.cells.emplace_back(bytes_.data() + begin, end - begin);
    begin = end;
  }
  const bool more = sink.record(record_);
  bytes_.clear();
  ends_.clear();
  counted_ = 0;
  state_ = State::StartRecord;
  if (!more) stopped_ = true;
  return more;
}

bool CsvReader::feed(std::string_view text, CsvSink& sink) {
  if (stopped_ || failed_) return false;
  const char* p = text.data();
  const char* const end = p + text.size();
  const char d = delimiter_;
  while (p < end) {
    const char c = *p;
    switch (state_) {
      case State::StartRecord:
        if (c == '\n') {
          if (!after_cr_) ++line_;
          after_cr_ = false;
          ++p;
        } else if (c == '\r') {
          ++line_;
          after_cr_ = true;
          ++p;
        } else {
          after_cr_ = false;
          record_line_ = line_;
          state_ = State::StartField;
        }
        break;
      case State::StartField:
        if (c == '"') {
          state_ = State::InQuoted;
          ++p;
        } else if (c == d) {
          if (!end_cell()) return false;
          ++p;
        } else if (c == '\n' || c == '\r') {
          if (!end_cell()) return false;
          if (!end_record(sink)) return false;  // the break is counted at the record's start
        } else {
          state_ = State::InField;
        }
        break;
      case State::InField: {
        const char* q = p;
        while (q < end && !ends_field_[static_cast<unsigned char>(*q)]) ++q;
        take(p, q);
        p = q;
        if (over_limit()) return false;
        if (p == end) break;
        if (!end_cell()) return false;
        if (*p == d) {
          state_ = State::StartField;
          ++p;
        } else if (!end_record(sink)) {
          return false;
        }
        break;
      }
      case State::InQuoted: {
        const char* q = p;
        while (q < end && !ends_quoted_[static_cast<unsigned char>(*q)]) ++q;
        if (q != p) after_cr_ = false;
        take(p, q);
        p = q;
        if (over_limit()) return false;
        if (p == end) break;
        if (*p == '"') {
          after_cr_ = false;
          state_ = State::QuoteInQuoted;
        } else if (*p == '\r') {
          ++line_;
          after_cr_ = true;
          take(p, p + 1);
        } else {
          if (!after_cr_) ++line_;
          after_cr_ = false;
          take(p, p + 1);
        }
        if (over_limit()) return false;
        ++p;
        break;
      }
      case State::QuoteInQuoted:
        if (c == '"') {
          take(p, p + 1);
          if (over_limit()) return false;
          state_ = State::InQuoted;
          ++p;
        } else if (c == d) {
          if (!end_cell()) return false;
          state_ = State::StartField;
          ++p;
        } else if (c == '\n' || c == '\r') {
          if (!end_cell()) return false;
          if (!end_record(sink)) return false;
        } else {
          state_ = State::InField;  // kept after the closing quote, as an unquoted cell
        }
        break;
    }
  }
  return true;
}

bool CsvReader::finish(CsvSink& sink) {
  if (stopped_ || failed_) return false;
  if (state_ == State::StartRecord) return true;
  if (!end_cell()) return false;
  return end_record(sink);
}

}  // namespace orvan::import
