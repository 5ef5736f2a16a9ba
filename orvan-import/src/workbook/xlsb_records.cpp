#include "orvan/import/workbook/xlsb_records.hpp"

#include <bit>
#include <cstring>

#include "orvan/core/base/little_endian.hpp"
#include "orvan/import/workbook/readers.hpp"

namespace orvan::import::workbook {
namespace {

constexpr std::size_t kRecordLimit = std::size_t{1} << 24;

// Reads a record header at `at`; none when the bytes end first (need more).
struct Header {
  std::uint32_t type = 0, size = 0;
  std::size_t length = 0;  // bytes of the header
  bool bad = false;
};
std::optional<Header> header_at(std::string_view bytes, std::size_t at) {
  Header h;
  std::size_t i = at;
  for (int k = 0; k < 2; ++k) {
    if (i >= bytes.size()) return std::nullopt;
    const auto b = static_cast<std::uint8_t>(bytes[i++]);
    h.type |= static_cast<std::uint32_t>(b & 0x7F) << (7 * k);
    if (!(b & 0x80)) break;
    if (k == 1) h.bad = true;
  }
  for (int k = 0; k < 4; ++k) {
    if (i >= bytes.size()) return std::nullopt;
    const auto b = static_cast<std::uint8_t>(bytes[i++]);
    h.size |= static_cast<std::uint32_t>(b & 0x7F) << (7 * k);
    if (!(b & 0x80)) break;
    if (k == 3) h.bad = true;
  }
  h.length = i - at;
  if (h.size > kRecordLimit) h.bad = true;
  return h;
}

}  // namespace

std::optional<Record> RecordReader::next() {
  if (at_ >= bytes_.size()) return std::nullopt;
  const auto h = header_at(bytes_, at_);
  if (!h || h->bad || bytes_.size() - at_ - h->length < h->size) {
    damaged_ = true;
    return std::nullopt;
  }
  Record r{h->type, bytes_.substr(at_ + h->length, h->size)};
  at_ += h->length + h->size;
  return r;
}

std::optional<std::uint8_t> RecordData::u8() {
  if (data_.size() - at_ < 1) return std::nullopt;
  return static_cast<std::uint8_t>(data_[at_++]);
}

std::optional<std::uint16_t> RecordData::u16() {
  if (data_.size() - at_ < 2) return std::nullopt;
  const std::uint16_t v = core::le16(data_.data() + at_);
  at_ += 2;
  return v;
}

std::optional<std::uint32_t> RecordData::u32() {
  if (data_.size() - at_ < 4) return std::nullopt;
  const std::uint32_t v = core::le32(data_.data() + at_);
  at_ += 4;
  return v;
}

std::optional<double> RecordData::f64() {
  if (data_.size() - at_ < 8) return std::nullopt;
  const std::uint64_t bits = core::le64(data_.data() + at_);
  at_ += 8;
  return std::bit_cast<double>(bits);
}

std::optional<std::string_view> RecordData::bytes(std::size_t count) {
  if (data_.size() - at_ < count) return std::nullopt;
  at_ += count;
  return data_.substr(at_ - count, count);
}

std::optional<std::string> RecordData::wide() {
  const auto count = u32();
  if (!count || (data_.size() - at_) / 2 < *count) return std::nullopt;
  std::u16string units(*count, u'\0');
  for (char16_t& unit : units) {
    unit = core::le16(data_.data() + at_);
    at_ += 2;
  }
  return utf8_of(units);
}

std::optional<std::string> RecordData::nullable_wide() {
  if (data_.size() - at_ >= 4 && std::memcmp(data_.data() + at_, "\xFF\xFF\xFF\xFF", 4) == 0) {
    at_ += 4;
    return std::string();
  }
  return wide();
}

std::expected<void, WorkbookError> each_record(const ChunkSource& source,
                                               const std::function<bool(const Record&)>& each) {
  std::string carry;
  bool damaged = false, going = true;
  auto streamed = source([&](std::string_view piece) {
    carry.append(piece);
    std::size_t at = 0;
    while (going) {
      const auto h = header_at(carry, at);
      if (!h) break;
      if (h->bad) {
        damaged = true;
        going = false;
        break;
      }
      if (carry.size() - at - h->length < h->size) break;
      going = each(Record{h->type, std::string_view(carry).substr(at + h->length, h->size)});
      at += h->length + h->size;
    }
    carry.erase(0, at);
    return going;
  });
  if (!streamed) return streamed;
  if (damaged || (going && !carry.empty())) {
    return std::unexpected(WorkbookError{"a record of the part is damaged"});
  }
  return {};
}

std::expected<void, WorkbookError> read_xlsb_sheet(const ChunkSource& source,
                                                   const std::vector<std::string>& shared,
                                                   const NumberFormats& formats, CellSink& sink) {
  std::uint32_t row = 0;
  std::uint32_t next_column = 0;
  SheetBound bound;
  std::string text;
  auto read = each_record(source, [&](const Record& record) {
    RecordData data(record.data);
    if (record.type == 0x0000) {
      row = data.u32().value_or(row);
      next_column = 0;
      return true;
    }
    if (record.type == 0x0092) return false;  // the end of the sheet data
    // The full cell records (0x01-0x0B) name their column; the short ones (0x0C-0x12,
    // blank, RK, error, bool, real, string, shared string) stand in the next column.
    const bool short_cell = record.type >= 0x000C && record.type <= 0x0012;
    if (record.type < 0x0001 || (record.type > 0x0012 && record.type != 0x003E)) return true;
    const auto column = short_cell ? std::optional(next_column) : data.u32();
    const auto style = data.u32();
    if (!column || !style) return true;
    next_column = *column + 1;
    if (record.type == 0x0001 || record.type == 0x000C) return true;  // a formatted blank
    if (!bound.admit(1, row, *column)) return false;
    RawCell cell;
    using K = RawCell::Kind;
    auto number = [&](double value) {
      const auto moment = formats.moment(*style & 0xFFFFFF);
      cell.kind = moment ? K::Serial : K::Number;
      cell.number = value;
      if (moment) cell.moment = *moment;
    };
    std::uint32_t type = record.type;
    if (short_cell) type -= 0x000B;  // the same values as the full records 0x01-0x07
    switch (type) {
      case 0x0001:
        return true;  // a blank that carries only formatting
      case 0x0002: {
        const auto rk = data.u32();
        if (!rk) return true;
        number(rk_number(*rk));
        break;
      }
      case 0x0003:
      case 0x000B: {
        const auto code = data.u8();
        if (!code) return true;
        cell.kind = K::Error;
        cell.text = error_text(*code);
        break;
      }
      case 0x0004:
      case 0x000A: {
        const auto flag = data.u8();
        if (!flag) return true;
        cell.kind = K::Boolean;
        cell.boolean = *flag != 0;
        break;
      }
      case 0x0005:
      case 0x0009: {
        const auto value = data.f64();
        if (!value) return true;
        number(*value);
        break;
      }
      case 0x003E:
        if (!data.u8()) return true;  // a rich string: its flags, then the text
        [[fallthrough]];
      case 0x0006:
      case 0x0008: {
        auto value = data.wide();
        if (!value) return true;
        text = std::move(*value);
        cell.kind = K::Text;
        cell.text = text;
        break;
      }
      case 0x0007: {
        const auto index = data.u32();
        if (!index || *index >= shared.size()) return true;
        cell.kind = K::Text;
        cell.text = shared[*index];
        break;
      }
      default:
        return true;
    }
    return sink.cell(row, *column, cell);
  });
  if (!read) return read;
  return bound.verdict();
}

}  // namespace orvan::import::workbook
