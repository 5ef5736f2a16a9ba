#include "csv_reader.hpp"

#include <fmt/format.h>

namespace orvan::import {

std::string CsvFault::text() const {
  if (limit % (std::size_t(1) << 20) == 0)
    return fmt::format("the record that begins on line {} is longer than {} MiB", line,
                       limit >> 20);
  return fmt::format("the record that begins on line {} is longer than {} bytes", line, limit);
}

CsvReader::CsvReader(char delimiter, std::size_t limit) : delimiter_(delimiter), limit_(limit) {}

bool CsvReader::over_limit() {
  if (bytes_.size() <= limit_) return false;
  failed_ = true;
  fault_.line = record_line_;
  fault_.limit = limit_;
  bytes_.clear();
  ends_.clear();
  return true;
}

bool CsvReader::end_cell() {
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
          end_cell();
          ++p;
        } else if (c == '\n' || c == '\r') {
          end_cell();
          if (!end_record(sink)) return false;  // the break is counted at the record's start
        } else {
          state_ = State::InField;
        }
        break;
      case State::InField: {
        const char* q = p;
        while (q < end && *q != d && *q != '\n' && *q != '\r') ++q;
        bytes_.append(p, q);
        p = q;
        if (over_limit()) return false;
        if (p == end) break;
        end_cell();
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
        while (q < end && *q != '"' && *q != '\n' && *q != '\r') ++q;
        if (q != p) after_cr_ = false;
        bytes_.append(p, q);
        p = q;
        if (over_limit()) return false;
        if (p == end) break;
        if (*p == '"') {
          after_cr_ = false;
          state_ = State::QuoteInQuoted;
        } else if (*p == '\r') {
          ++line_;
          after_cr_ = true;
          bytes_.push_back('\r');
        } else {
          if (!after_cr_) ++line_;
          after_cr_ = false;
          bytes_.push_back('\n');
        }
        if (over_limit()) return false;
        ++p;
        break;
      }
      case State::QuoteInQuoted:
        if (c == '"') {
          bytes_.push_back('"');
          if (over_limit()) return false;
          state_ = State::InQuoted;
          ++p;
        } else if (c == d) {
          end_cell();
          state_ = State::StartField;
          ++p;
        } else if (c == '\n' || c == '\r') {
          end_cell();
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
  end_cell();
  return end_record(sink);
}

}  // namespace orvan::import
