/*
 * Cuts the workbook stream into records and turns the texts inside them into UTF-8. BiffReader
 * keeps a sliding buffer and gives each record as a view into it; ContinuedData copies that view
 * and pulls the CONTINUE records that follow from the same reader. The two share the reader's
 * position, so the caller should not call next() itself until it is done with a ContinuedData,
 * which puts back the first record that is not a CONTINUE. BIFF5 byte texts go through CodePage
 * and its ICU converter instead.
 */
#include "workbook/biff_records.hpp"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "orvan/core/base/little_endian.hpp"
#include "orvan/import/workbook/readers.hpp"

namespace orvan::import::workbook {
namespace {

constexpr std::size_t kChunk = 1 << 16;

std::uint16_t le16_at(std::string_view bytes, std::size_t at) {
  return core::le16(bytes.data() + at);
}

// Characters of a BIFF8 text: one byte each (the high byte 0) or two, little-endian.
void append_units(std::u16string& into, std::string_view bytes, bool wide) {
  if (wide) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) into.push_back(le16_at(bytes, i));
  } else {
    // The cast keeps a byte such as 0xE9 at U+00E9; where char is signed it would otherwise widen
    // to 0xFFE9.
    for (char c : bytes) into.push_back(static_cast<unsigned char>(c));
  }
}

// Tries the names in order and gives the first that ICU opens: 1251 tries windows-1251, ibm-1251,
// then windows-1252 as the fallback. The caller must close the converter.
UConverter* converter_for(std::uint16_t id) {
  std::vector<std::string> names;
  if (id == 367) names.push_back("US-ASCII");
  if (id == 10000 || id == 32768) names.push_back("macintosh");
  if (id == 32769) names.push_back("windows-1252");
  names.push_back("windows-" + std::to_string(id));
  names.push_back("ibm-" + std::to_string(id));
  names.push_back("windows-1252");
  for (const auto& name : names) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.c_str(), &status);
    if (U_SUCCESS(status) && converter != nullptr) return converter;
  }
  return nullptr;
}

}  // namespace

void BiffReader::seek(std::uint64_t offset) {
  stream_.seek(offset);
  buffer_.clear();
  buffer_start_ = stream_.position();
  at_ = last_ = 0;
}

// Makes `need` bytes available from at_ on; false means the stream ended first. It may move the
// buffer, which ends earlier views and changes at_.
std::expected<bool, WorkbookError> BiffReader::fill(std::size_t need) {
  if (buffer_.size() - at_ >= need) return true;
  buffer_.erase(0, at_);
  buffer_start_ += at_;
  at_ = 0;
  const std::size_t have = buffer_.size();
  // Here have < need, so the subtraction cannot wrap. The largest record takes 4 + 65535 bytes,
  // more than one chunk, hence the max.
  buffer_.resize(have + std::max(need - have, kChunk));
  auto got = stream_.read(buffer_.data() + have, buffer_.size() - have);
  if (!got) return std::unexpected(got.error());
  buffer_.resize(have + *got);
  return buffer_.size() >= need;
}

std::expected<std::optional<BiffRecord>, WorkbookError> BiffReader::next() {
  auto header = fill(4);
  if (!header) return std::unexpected(header.error());
  // A few bytes after the last record are padding.
  if (!*header) return std::nullopt;
  const std::uint16_t type = le16_at(buffer_, at_);
  const std::uint16_t size = le16_at(buffer_, at_ + 2);
  // This second fill may shift the buffer, so type and size are copied out before it and at_ is
  // read afresh after it.
  auto data = fill(4 + std::size_t{size});
  if (!data) return std::unexpected(data.error());
  if (!*data) return std::unexpected(WorkbookError{"a record of the workbook is cut short"});
  // Set only after both fills, so that put_back() returns to an offset that fits the buffer as it
  // now lies.
  last_ = at_;
  at_ += 4 + std::size_t{size};
  return BiffRecord{type, std::string_view(buffer_).substr(last_ + 4, size)};
}

CodePage::CodePage(std::uint16_t id) : converter_(converter_for(id)) {}
CodePage::~CodePage() {
  if (converter_ != nullptr) ucnv_close(converter_);
}
CodePage::CodePage(CodePage&& other) noexcept : converter_(other.converter_) {
  other.converter_ = nullptr;
}
// The swap leaves the old converter with `other`, whose destructor closes it.
CodePage& CodePage::operator=(CodePage&& other) noexcept {
  std::swap(converter_, other.converter_);
  return *this;
}

// Changes the converter's state although const, so one CodePage must not decode on two threads at
// once. Without a converter the bytes come back unchanged; a failed conversion gives an empty
// text.
std::string CodePage::decode(std::string_view bytes) const {
  if (converter_ == nullptr || bytes.empty()) return std::string(bytes);
  std::u16string units(bytes.size() * 2, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(converter_);
  const std::int32_t length =
      ucnv_toUChars(converter_, units.data(), static_cast<std::int32_t>(units.size()), bytes.data(),
                    static_cast<std::int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::string();
  units.resize(static_cast<std::size_t>(length));
  return utf8_of(units);
}

// Reads the run count and phonetic size only to get past them; `data` is left right after the
// characters, before the runs themselves.
std::optional<std::string> biff8_text(RecordData& data, bool wide_count) {
  const auto count = wide_count ? data.u16() : data.u8().transform([](std::uint8_t c) {
    return static_cast<std::uint16_t>(c);
  });
  const auto flags = data.u8();
  if (!count || !flags) return std::nullopt;
  if (*flags & 0x08 && !data.u16()) return std::nullopt;
  if (*flags & 0x04 && !data.u32()) return std::nullopt;
  const bool wide = *flags & 0x01;
  const auto bytes = data.bytes(std::size_t{*count} * (wide ? 2 : 1));
  if (!bytes) return std::nullopt;
  std::u16string units;
  append_units(units, *bytes, wide);
  return utf8_of(units);
}

// False stands for the end of the stream, another record type or a reader error; only the last
// sets error_.
bool ContinuedData::next_piece() {
  auto record = reader_.next();
  if (!record) {
    error_ = record.error();
    return false;
  }
  if (!*record) return false;
  if ((*record)->type != kContinue) {
    reader_.put_back();
    return false;
  }
  // A copy, because the reader's view ends at its next call of next().
  piece_.assign((*record)->data);
  at_ = 0;
  return true;
}

bool ContinuedData::more() {
  // A loop, since a CONTINUE record may be empty.
  while (at_ == piece_.size()) {
    if (!next_piece()) return false;
  }
  return true;
}

// On false, the bytes before the end have already been consumed.
bool ContinuedData::take(char* into, std::size_t count) {
  while (count > 0) {
    if (!more()) return false;
    const std::size_t n = std::min(count, piece_.size() - at_);
    std::memcpy(into, piece_.data() + at_, n);
    into += n;
    at_ += n;
    count -= n;
  }
  return true;
}

bool ContinuedData::skip(std::uint64_t count) {
  while (count > 0) {
    if (!more()) return false;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, piece_.size() - at_));
    at_ += n;
    count -= n;
  }
  return true;
}

std::optional<std::uint8_t> ContinuedData::u8() {
  char b[1];
  if (!take(b, 1)) return std::nullopt;
  return static_cast<std::uint8_t>(b[0]);
}
std::optional<std::uint16_t> ContinuedData::u16() {
  char b[2];
  if (!take(b, 2)) return std::nullopt;
  return le16_at(std::string_view(b, 2), 0);
}
std::optional<std::uint32_t> ContinuedData::u32() {
  const auto low = u16();
  const auto high = low ? u16() : std::nullopt;
  if (!high) return std::nullopt;
  return static_cast<std::uint32_t>(*low) | (static_cast<std::uint32_t>(*high) << 16);
}

// Characters are taken record by record: with a count of 10 and 6 one-byte characters left here,
// it takes 6, reads the next record's flags byte, then takes 4.
std::optional<std::string> ContinuedData::text() {
  const auto count = u16();
  const auto flags = count ? u8() : std::nullopt;
  if (!flags) return std::nullopt;
  const auto runs = *flags & 0x08 ? u16() : std::optional<std::uint16_t>(0);
  const auto phonetic = *flags & 0x04 ? u32() : std::optional<std::uint32_t>(0);
  if (!runs || !phonetic) return std::nullopt;
  bool wide = *flags & 0x01;
  std::u16string units;
  std::size_t left = *count;
  bool first = true;
  while (left > 0) {
    // Also true on the first pass when the header fields end exactly at the record's end.
    if (at_ == piece_.size() || !first) {
      // The characters go on in the next record, after a flags byte of their own.
      if (!next_piece()) return std::nullopt;
      const auto again = u8();
      if (!again) return std::nullopt;
      wide = *again & 0x01;
    }
    first = false;
    const std::size_t room = piece_.size() - at_;
    const std::size_t n = std::min(left, wide ? room / 2 : room);
    // No whole character fits in this piece, for example one byte left for a two-byte character:
    // damage.
    if (n == 0) return std::nullopt;
    append_units(units, std::string_view(piece_).substr(at_, n * (wide ? 2 : 1)), wide);
    at_ += n * (wide ? 2 : 1);
    left -= n;
  }
  (void)skip(std::uint64_t{*runs} * 4 + *phonetic);
  // The result of the skip is ignored, so a text whose runs are cut short is still given.
  return utf8_of(units);
}

}  // namespace orvan::import::workbook
