/*
 * Reads dBase records in buffered blocks and turns their bytes into typed cells.
 * RecordStream::open checks the field layout against the record length, and next() then hands out
 * views into its one buffer. RecordDecoder cuts such a view at offsets worked out once from the
 * same header and sends each field to the conversion for its type letter. The conversions read
 * fixed widths without checks of their own, so records should come from a stream opened with the
 * decoder's header. Both classes keep a pointer to that header, which must outlive them.
 */
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "dbf_internal.hpp"
#include "orvan/core/base/civil_date.hpp"
#include "orvan/core/base/little_endian.hpp"
#include "orvan/core/text/utf8.hpp"
#include "orvan/core/value.hpp"

namespace orvan::import {

namespace {

// The header stores the record length in 16 bits, so one record of at most 65,535 bytes always
// fits.
constexpr std::size_t BUFFER_BYTES = 64 * 1024;

ImportError dbase(std::string message) { return import_error::Dbase{std::move(message)}; }

// The width a binary field must have, or 0 for the fields of any width.
std::size_t binary_width(char letter) {
  // RecordStream::open enforces these widths; the conversions for these letters read 4 or 8 bytes
  // from the field's start and rely on it.
  switch (letter) {
    case 'I':
      return 4;
    case 'Y':
    case 'T':
    case 'B':
      return 8;
    default:
      return 0;
  }
}

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> trimmed(std::span<const std::uint8_t> bytes) {
  // Blanks and NULs inside the text stay; a field of nothing else gives an empty span. The result
  // is a view of the same bytes, not a copy.
  std::size_t b = 0, e = bytes.size();
  while (b < e && (bytes[b] == ' ' || bytes[b] == 0)) ++b;
  while (e > b && (bytes[e - 1] == ' ' || bytes[e - 1] == 0)) --e;
  return bytes.subspan(b, e - b);
}

// The unsigned value is reinterpreted as two's complement, so four bytes of 0xFF give -1.
std::int64_t i64(const std::uint8_t* p) { return static_cast<std::int64_t>(core::le64(p)); }
std::int32_t i32(const std::uint8_t* p) { return static_cast<std::int32_t>(core::le32(p)); }

// A number field's text as an exact decimal when it is one: an optional sign, digits and
// at most one point with at least one digit ("-.5" is -0.5, "5." is 5).
std::optional<std::string> plain_decimal(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    if (s[i] == '-') out += '-';
    ++i;
  }
  std::size_t int_begin = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  std::string_view whole = s.substr(int_begin, i - int_begin);
  std::string_view frac;
  if (i < s.size() && s[i] == '.') {
    std::size_t f = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    frac = s.substr(f, i - f);
  }
  // Anything left over, such as the "e3" of "1e3", makes it no plain decimal, and so does a lone
  // sign or point. Leading zeros are then dropped down to one digit, while zeros after the point
  // stay: "007.50" becomes "7.50".
  if (i != s.size() || (whole.empty() && frac.empty())) return std::nullopt;
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  out += whole.empty() ? std::string_view("0") : whole;
  if (!frac.empty()) {
    out += '.';
    out += frac;
  }
  return out;
}

// A double as a cell; a whole one too big for a Whole keeps its exact digits, so that a
// number field still takes it.
Cell double_as_cell(double x) {
  Cell c = Cell::real(x);
  if (std::holds_alternative<cell::Huge>(c)) return Cell::fixed(number_text(x));
  return c;
}

Cell number_cell(std::span<const std::uint8_t> bytes) {
  std::string_view s = as_chars(trimmed(bytes));
  if (s.empty()) return cell::Empty{};
  if (auto exact = plain_decimal(s)) return Cell::fixed(*exact);
  // Exponent forms and the like: the nearest double when finite; anything else is
  // present but no number, and counted when it is converted.
  double x = 0;
  // The whole text must be consumed: "1e3" gives 1000, but "12x" is a fault. "1e999" fails as out
  // of range, and "inf" and "nan" parse but are turned away by isfinite.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
  if (ec == std::errc() && end == s.data() + s.size() && std::isfinite(x)) return double_as_cell(x);
  return cell::Fault{std::string(s)};
}

Cell date_cell(std::span<const std::uint8_t> bytes) {
  std::string_view s = as_chars(trimmed(bytes));
  // Eight zeros stand for no date and must be caught before the checks below, which would make
  // them a fault.
  if (s.empty() || s == "00000000") return cell::Empty{};
  // Eight digits YYYYMMDD of a real date from year 1 on.
  bool digits =
      s.size() == 8 && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
  if (digits && s.substr(0, 4) != "0000") {
    // "20240229" is rewritten as "2024-02-29" for valid_date; text it does not accept falls
    // through to the fault with its original digits.
    std::string text(s.substr(0, 4));
    text += '-';
    text += s.substr(4, 2);
    text += '-';
    text += s.substr(6, 2);
    if (auto date = core::valid_date(text)) return cell::Date{std::move(*date), std::nullopt};
  }
  return cell::Fault{std::string(s)};
}

Cell logical_cell(std::uint8_t b) {
  switch (b) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
      return cell::YesNo{true};
    case 'F':
    case 'f':
    case 'N':
    case 'n':
      return cell::YesNo{false};
    // A blank, a question mark and a NUL all mean that no value was entered, which is kept apart
    // from false.
    case ' ':
    case '?':
    case 0:
      return cell::Empty{};
    default:
      // A lone byte of 0x80 or more is not valid UTF-8, so the fault shows a question mark
      // instead.
      return cell::Fault{b < 0x80 ? std::string(1, static_cast<char>(b)) : std::string("?")};
  }
}

// The Julian day number of 1970-01-01.
constexpr std::int64_t kJulian19700101 = 2440588;

// A Visual FoxPro date-time: the Julian day number and the milliseconds since midnight.
Cell datetime_cell(std::span<const std::uint8_t> bytes) {
  std::int32_t julian = i32(bytes.data());
  std::int32_t millis = i32(bytes.data() + 4);
  if (julian == 0 && millis == 0) return cell::Empty{};
  // The subtraction is done in 64 bits, so no stored day number can overflow it; the range is
  // judged just below.
  const auto c = core::civil_from_days(std::int64_t{julian} - kJulian19700101);
  if (julian <= 0 || millis < 0 || millis >= 86'400'000 || !c) {
    return cell::Fault{"(date/time)"};
  }
  // Fractions of a second are dropped. Day 2440589 with 3,661,500 milliseconds gives 1970-01-02
  // and 01:01:01.
  std::int32_t seconds = millis / 1000;
  return cell::Date{
      fmt::format("{:04}-{:02}-{:02}", c->year, c->month, c->day),
      fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60)};
}

Cell currency_cell(std::span<const std::uint8_t> bytes) {
  // The field holds ten-thousandths: -12345 becomes "-1.2345". The sign is written separately
  // because the whole part may be 0, as in "-0.0005" for -5.
  std::int64_t units = i64(bytes.data());
  // The magnitude of the most negative value does not fit: take it unsigned.
  std::uint64_t magnitude =
      units < 0 ? ~static_cast<std::uint64_t>(units) + 1 : static_cast<std::uint64_t>(units);
  return Cell::fixed(
      fmt::format("{}{}.{:04}", units < 0 ? "-" : "", magnitude / 10000, magnitude % 10000));
}

Cell double_cell(std::span<const std::uint8_t> bytes) {
  double x = 0;
  // The bits are assembled as an integer first and then copied, which avoids reading a double from
  // an address that may not be aligned.
  std::uint64_t bits = static_cast<std::uint64_t>(i64(bytes.data()));
  std::memcpy(&x, &bits, sizeof x);
  return double_as_cell(x);
}

bool is_multi_byte(std::string_view name) {
  static constexpr std::string_view multi[] = {
      "UTF-8",  "UTF-16LE",    "UTF-16BE",  "gb18030", "GBK",         "Big5",
      "EUC-JP", "ISO-2022-JP", "Shift_JIS", "EUC-KR",  "replacement",
  };
  // Expects the exact spelling that name() gives. An encoding missing from this list is decoded
  // byte by byte through the table in RecordDecoder.
  return std::ranges::find(multi, name) != std::end(multi);
}

}  // namespace

std::vector<FieldRange> memo_ranges(const DbfHeader& header) {
  std::vector<FieldRange> ranges;
  // Offset 0 is the deletion flag, so fields start at 1. The offset moves on for every field, memo
  // or not: after a C field of 10 bytes a memo field starts at 11.
  std::size_t offset = 1;
  for (std::size_t i = 0; i < header.descriptors.size(); ++i) {
    const DbfField& f = header.descriptors[i];
    if (f.type_letter == 'M' && offset + f.length <= header.record_length) {
      ranges.push_back({i, offset, f.length});
    }
    offset += f.length;
  }
  return ranges;
}

std::expected<RecordStream, ImportError> RecordStream::open(const std::filesystem::path& path,
                                                            const DbfHeader& header,
                                                            Deleted deleted) {
  std::size_t needed = 1;
  for (const DbfField& f : header.descriptors) {
    // strchr also finds the NUL that ends its string, so a zero type letter needs the second test.
    if (!std::strchr("BCDFILMNTY", f.type_letter) || f.type_letter == 0) {
      return std::unexpected(dbase(fmt::format("field {} has the type '{}', which is not read here",
                                               f.name, source_type(f))));
    }
    std::size_t width = binary_width(f.type_letter);
    if (width != 0 && f.length != width) {
      return std::unexpected(dbase(
          fmt::format("field {} of type {} is not {} bytes wide", f.name, source_type(f), width)));
    }
    needed += f.length;
  }
  // The sum includes the deletion flag: fields of 10 and 5 bytes need 16. Records may be longer
  // than that, but never 0 bytes, which keeps the division below valid.
  if (header.record_length < needed) {
    return std::unexpected(
        dbase(fmt::format("the records are {} bytes long, too short for their fields ({} bytes)",
                          header.record_length, needed)));
  }
  auto file = ReadFile::open(path);
  if (!file) return std::unexpected(io_error(file.error()));
  RecordStream stream(std::move(*file), header, deleted);
  // The buffer holds a whole number of records: at 100 bytes each, 655 of them in 65,500 bytes.
  std::size_t per_buffer = std::max<std::size_t>(1, BUFFER_BYTES / header.record_length);
  stream.buffer_.resize(per_buffer * header.record_length);
  // Records start where the header says it ends, not where the descriptors stopped.
  stream.offset_ = header.header_length;
  return stream;
}

std::expected<std::optional<std::span<const std::uint8_t>>, ImportError> RecordStream::next() {
  const std::size_t length = header_->record_length;
  while (seen_ < header_->record_count) {
    if (held_ - at_ < length) {
      // Keep the part of a record the buffer holds, and fill the rest.
      std::size_t keep = held_ - at_;
      // The kept bytes may overlap their new place at the front, hence memmove. offset_ already
      // points past them in the file, so the read continues right behind them.
      std::memmove(buffer_.data(), buffer_.data() + at_, keep);
      auto got = read_up_to(file_, offset_, std::span(buffer_).subspan(keep));
      if (!got) return std::unexpected(io_error(got.error()));
      offset_ += *got;
      at_ = 0;
      held_ = keep + *got;
      // Less than one record is left although the header promises more. With 100-byte records and
      // 250 bytes of data, two records come out and the last 50 bytes end the read here.
      if (held_ < length) {
        ended_early_ = true;
        return std::nullopt;
      }
    }
    std::span<const std::uint8_t> record(buffer_.data() + at_, length);
    at_ += length;
    // Counted before the deletion test, so skipped records also use up the header's count;
    // otherwise the loop would read past the last record.
    ++seen_;
    if (deleted_ == Deleted::Skip && record[0] == '*') continue;
    return record;
  }
  return std::nullopt;
}

RecordDecoder::RecordDecoder(const DbfHeader& header, TextEncoding encoding,
                             std::optional<MemoFile> memo)
    : header_(&header), encoding_(encoding), memo_(std::move(memo)) {
  std::size_t offset = 1;
  for (const DbfField& f : header.descriptors) {
    // These offsets have to follow the same layout as memo_ranges and the check in
    // RecordStream::open: flag first, then the fields without gaps.
    offsets_.push_back(offset);
    offset += f.length;
  }
  std::string_view label = name(encoding);
  bool dos = std::holds_alternative<text_encoding::Dos>(encoding);
  if (dos || !is_multi_byte(label)) {
    bytes_.emplace();
    // Each byte is decoded once here, so that text_of can join ready pieces instead of calling the
    // decoder for every field.
    for (int b = 0; b < 256; ++b) {
      char c = static_cast<char>(b);
      (*bytes_)[b] = import::decode(encoding, std::string_view(&c, 1), Marks::Ignore);
      const std::string& text = (*bytes_)[b];
      // A C1 control is U+0080 to U+009F, in UTF-8 the byte 0xC2 followed by 0x80 to 0x9F; that is
      // why the second byte is compared with 0xA0.
      lacks_[b] = text == "\xEF\xBF\xBD" || (text.size() == 2 && text[0] == '\xC2' &&
                                             static_cast<unsigned char>(text[1]) < 0xA0);
    }
  }
  static constexpr std::string_view always[] = {"windows-1252", "windows-1253", "windows-1254",
                                                "windows-1255", "windows-1257", "windows-874"};
  // Multi-byte encodings get neither branch and stay at Keep, so memo_cell leaves the bytes of
  // their memos alone before decoding.
  if (dos) {
    soft_ = SoftReturns::WhenAllMarked;
  } else if (bytes_) {
    soft_ = std::ranges::find(always, label) != std::end(always) ? SoftReturns::Always
                                                                 : SoftReturns::WhenAllMarked;
  }
}

bool RecordDecoder::replaced(std::string_view raw, std::string_view text) {
  const auto count = [](std::string_view s) {
    std::size_t n = 0;
    for (std::size_t at = s.find("\xEF\xBF\xBD"); at != std::string_view::npos;
         at = s.find("\xEF\xBF\xBD", at + 3))
      ++n;
    return n;
  };
  // Text that already contained U+FFFD is not held against the decoder: one in the raw bytes and
  // one in the result is no replacement, one and two is.
  return count(text) > count(raw);
}

std::string RecordDecoder::text_of(std::span<const std::uint8_t> bytes,
                                   std::uint8_t* lacking) const {
  std::string_view raw = as_chars(trimmed(bytes));
  bool ascii =
      std::ranges::all_of(raw, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Plain ASCII is returned without decoding, and lacking stays untouched. The flag is only ever
  // set here, never cleared, so the caller has to zero it first.
  if (ascii) return std::string(raw);
  if (!bytes_) {
    std::string out = import::decode(encoding_, raw, Marks::Ignore);
    if (lacking != nullptr && replaced(raw, out)) *lacking = 1;
    return out;
  }
  std::string out;
  // A byte of these code pages decodes to at most three bytes of UTF-8, so the string need not
  // grow in the loop.
  out.reserve(raw.size() * 3);
  for (unsigned char b : raw) {
    out += (*bytes_)[b];
    if (lacking != nullptr && lacks_[b]) *lacking = 1;
  }
  return out;
}

Cell RecordDecoder::memo_cell(std::span<const std::uint8_t> bytes, bool& missed,
                              std::uint8_t& lacking) const {
  Pointer p = pointer(bytes);
  // An empty pointer means that the record has no memo, which is not a miss.
  if (std::holds_alternative<pointer_kind::Empty>(p)) return cell::Empty{};
  const auto* block = std::get_if<pointer_kind::Block>(&p);
  std::optional<std::string> text;
  if (block && memo_) text = memo_->read(block->number);
  // Reached with no text when the pointer is no block number, when there is no memo file or when
  // the read gave nothing. The cell is empty in each case, and missed tells it apart from a record
  // without a memo.
  if (!text) {
    missed = true;
    return cell::Empty{};
  }
  if (soft_ != SoftReturns::Keep) {
    *text = soft_returns_as_lines(std::move(*text), soft_ == SoftReturns::Always);
  }
  // Soft returns are handled before this step because they are looked for in the raw bytes, not in
  // decoded text.
  std::string decoded = import::decode(encoding_, *text, Marks::Ignore);
  if (replaced(*text, decoded)) lacking = 1;
  return Cell::text(std::move(decoded));
}

void RecordDecoder::decode(std::span<const std::uint8_t> record, DbfRecord& out) const {
  const auto& fields = header_->descriptors;
  // The same DbfRecord can be passed in again for each record: its cells are overwritten, and the
  // two lists are reset so that nothing carries over from the record before.
  out.cells.resize(fields.size());
  out.missed.clear();
  out.lacking.assign(fields.size(), 0);
  // What a number or date field holds that is neither is shown as its text in the table's
  // code page: the bytes themselves need not be UTF-8.
  const auto shown = [this](Cell& cell, std::span<const std::uint8_t> bytes) {
    if (auto* fault = std::get_if<cell::Fault>(&cell)) fault->text = text_of(bytes);
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const DbfField& f = fields[i];
    // The record must be as long as the header says; subspan does not check it.
    auto bytes = record.subspan(offsets_[i], f.length);
    Cell& cell = out.cells[i];
    switch (f.type_letter) {
      case 'C': {
        // Moved into the cell when trimming leaves it whole, as it mostly does.
        std::string text = text_of(bytes, &out.lacking[i]);
        std::string_view kept = trim(text);
        // trim returns a view, so equal sizes mean that nothing was cut and the string can be
        // moved. An empty text goes through Cell::text instead.
        if (kept.size() == text.size() && !text.empty()) {
          cell = cell::Text{std::move(text)};
        } else {
          cell = Cell::text(kept);
        }
        break;
      }
      case 'N':
      case 'F':
        cell = number_cell(bytes);
        shown(cell, bytes);
        break;
      case 'D':
        cell = date_cell(bytes);
        shown(cell, bytes);
        break;
      case 'L':
        // Only the first byte counts, and a field of length 0 has none to read.
        cell = bytes.empty() ? Cell(cell::Empty{}) : logical_cell(bytes[0]);
        break;
      case 'I':
        // Binary integers have no blank form here, so four zero bytes are the number 0 and not an
        // empty cell.
        cell = cell::Whole{i32(bytes.data())};
        break;
      case 'Y':
        cell = currency_cell(bytes);
        break;
      case 'T':
        cell = datetime_cell(bytes);
        break;
      case 'B':
        cell = double_cell(bytes);
        break;
      case 'M': {
        bool missed = false;
        cell = memo_cell(bytes, missed, out.lacking[i]);
        // Fields are visited in header order, so the indexes in missed are ascending.
        if (missed) out.missed.push_back(i);
        break;
      }
      default:
        // RecordStream::open refuses other letters, so records from a stream opened with this
        // header do not get here.
        cell = cell::Empty{};
    }
  }
}

}  // namespace orvan::import
