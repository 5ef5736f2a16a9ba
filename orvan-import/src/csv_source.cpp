#include "orvan/import/csv_source.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <initializer_list>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>

#include "csv_source_internal.hpp"
#include "orvan/core/base/unique_fd.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/text/digits.hpp"
#include "orvan/core/text/utf8.hpp"
#include "orvan/import/csv_reader.hpp"
#include "orvan/import/words.hpp"

namespace orvan::import {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// A file opened for reading, closed with the object.
class InFile {
 public:
  static std::expected<InFile, ImportError> open(const std::filesystem::path& path) {
    InFile f;
    f.fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f.fd_.valid())
      return std::unexpected(io_error(std::error_code(errno, std::generic_category())));
    return f;
  }
  InFile(InFile&& other) noexcept = default;
  InFile& operator=(InFile&&) = delete;

  // Fills `into` as far as the file goes; gives the bytes read, fewer only at its end.
  std::expected<std::size_t, ImportError> read(char* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(fd_.get(), into + got, size - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_error(std::error_code(errno, std::generic_category())));
      }
      if (n == 0) break;
      got += std::size_t(n);
    }
    return got;
  }

 private:
  InFile() = default;
  core::UniqueFd fd_;
};

constexpr std::size_t piece_bytes = std::size_t(1) << 20;

// Reads the whole file through the decoder and the CSV reader, each record to `sink`;
// stops early when the sink says so. `replaced` follows the decoder's count of bytes it
// replaced, up to the piece the records given come from.
std::expected<void, ImportError> split_file(const std::filesystem::path& path,
                                            const TextEncoding& encoding, char delimiter,
                                            CsvSink& sink, CsvReader::Cells cells,
                                            std::uint64_t& replaced) {
  auto file = InFile::open(path);
  if (!file) return std::unexpected(file.error());
  Decoder decoder(encoding, Marks::Sniff);
  CsvReader reader(delimiter, cells);
  std::string bytes(piece_bytes, '\0');
  std::string text;
  for (;;) {
    auto got = file->read(bytes.data(), bytes.size());
    if (!got) return std::unexpected(got.error());
    const bool last = *got < bytes.size();
    text.clear();
    decoder.feed(std::string_view(bytes.data(), *got), text, last);
    replaced = decoder.replaced();
    if (!reader.feed(text, sink)) break;
    if (last) {
      reader.finish(sink);
      break;
    }
  }
  if (const CsvFault* fault = reader.fault()) {
    const bool cells = fault->cells;
    return std::unexpected(words::refusal(
        words::record_too_large(core::file_name_text(path), fault->line,
                                cells ? fault->limit : fault->limit >> 20, cells)));
  }
  return {};
}

std::vector<std::string> trimmed(const CsvRecord& r) {
  std::vector<std::string> cells;
  cells.reserve(r.cells.size());
  for (auto c : r.cells) cells.emplace_back(trim(c));
  return cells;
}

// The records of a file as a table: the first one as the names when the file has a header
// row, every other one to `row`; the width is the most cells of any record.
struct TableSink : CsvSink {
  bool header = false;
  bool first = true;
  std::size_t width = 0;
  std::vector<std::string> names;
  std::uint64_t replaced = 0;  // bytes the decoder replaced so far

  bool record(const CsvRecord& r) final {
    width = std::max(width, r.cells.size());
    const bool names_row = header && first;
    first = false;
    if (!names_row) return row(r);
    names = trimmed(r);
    return true;
  }
  virtual bool row(const CsvRecord& r) = 0;
};

// Splits the file with the source's settings into `sink`; refused as having no rows when it
// holds no record.
std::expected<void, ImportError> walk(const CsvSource& source, TableSink& sink,
                                      CsvReader::Cells cells = CsvReader::Cells::Kept) {
  sink.header = source.has_header();
  if (auto split = split_file(source.path(), source.encoding(), source.delimiter(), sink, cells,
                              sink.replaced);
      !split)
    return split;
  if (sink.first)
    return std::unexpected(words::refusal(words::no_rows(core::file_name_text(source.path()))));
  return {};
}

// Characters of decoded text, which is well-formed UTF-8: the bytes that are not
// continuation bytes (a walk character by character is far slower on every cell).
std::size_t chars_of(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string column_name(std::size_t index) { return fmt::format("Column {}", index + 1); }

bool ascii_lower_is(std::string_view s, std::string_view lower) {
  return s.size() == lower.size() && same_ignoring_ascii_case(s, lower);
}

bool is_yes_no_word(std::string_view v) {
  static constexpr std::array<std::string_view, 8> words{"y",   "n",  "t",    "f",
                                                         "yes", "no", "true", "false"};
  return std::any_of(words.begin(), words.end(), [&](auto w) { return ascii_lower_is(v, w); });
}

// 007, 00, +4930, +1: digits a number would lose.
bool keeps_as_text(std::string_view v) {
  return v.size() >= 2 && (v[0] == '0' || v[0] == '+') && all_digits(v.substr(1));
}

bool date_shaped(std::string_view v) {
  return v.size() == 10 && v[4] == '-' && v[7] == '-' && all_digits(v.substr(0, 4)) &&
         all_digits(v.substr(5, 2)) && all_digits(v.substr(8, 2));
}

bool reads_as(std::string_view v, const core::FieldType& type) {
  return !parse_cell(v, type).is_null();
}

// The cells of `bytes` that hold a byte past ASCII, each once, split where no encoding
// puts a byte inside a character (line ends, quotes, commas, semicolons, tabs): what the
// detector weighs, so that one name repeated thousands of times does not outweigh the rest.
std::string evidence_of(std::string_view bytes) {
  std::unordered_set<std::string_view> seen;
  std::string out;
  std::size_t start = 0;
  bool past_ascii = false;
  for (std::size_t i = 0; i <= bytes.size() && out.size() < CsvSource::sample_bytes; ++i) {
    const char c = i < bytes.size() ? bytes[i] : '\n';
    past_ascii = past_ascii || static_cast<unsigned char>(c) >= 0x80;
    if (c != '\r' && c != '\n' && c != '"' && c != ',' && c != ';' && c != '\t') continue;
    const std::string_view cell = bytes.substr(start, i - start);
    if (past_ascii && seen.insert(cell).second) out.append(cell).push_back('\n');
    start = i + 1;
    past_ascii = false;
  }
  return out;
}

// The detector's guess from the evidence of `bytes`.
DetectedEncoding guessed(std::string_view bytes) {
  std::string evidence = evidence_of(bytes);
  if (evidence.empty()) evidence = bytes.substr(0, CsvSource::sample_bytes);
  TextEncoding guess = guess_encoding(evidence);
  // The "replacement" decoder would turn the whole file into one U+FFFD.
  if (name(guess) == "replacement") guess = TextEncoding::windows_1252();
  return {preferring_windows_1252(guess, evidence), true, std::move(evidence)};
}

// A sample of plain ASCII says nothing of the letters after it: the rest of the file is
// checked too, and where it is not UTF-8 the detector guesses from the piece that is not.
// None while the file is UTF-8.
std::expected<std::optional<DetectedEncoding>, ImportError> utf8_past_sample(
    InFile& file, std::string_view sample) {
  Utf8Check check;
  check.feed(sample);
  std::string bytes(piece_bytes, '\0');
  for (;;) {
    auto got = file.read(bytes.data(), bytes.size());
    if (!got) return std::unexpected(got.error());
    const bool last = *got < bytes.size();
    const std::string_view piece(bytes.data(), *got);
    if (!check.feed(piece, last)) return guessed(piece);
    if (last) return std::nullopt;
  }
}

}  // namespace

std::optional<TextEncoding> mark_of(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return TextEncoding::utf8();
  if (bytes.starts_with("\xFF\xFE")) return *for_label("UTF-16LE");
  if (bytes.starts_with("\xFE\xFF")) return *for_label("UTF-16BE");
  return std::nullopt;
}

DetectedEncoding detect_encoding(std::string_view sample, bool cut) {
  // A mark says what the file is: it is read, not guessed.
  if (auto marked = mark_of(sample)) return {*marked, false};
  if (auto wide = unmarked_utf16(sample)) return {*wide, true};
  if (reads_as_utf8(sample, cut)) return {TextEncoding::utf8(), false};
  return guessed(sample);
}

namespace {

// Fields per line, split at every `delimiter` whatever the quotes, for the first
// `sniffed_records` lines that are not blank; a cut sample's last line is left out.
std::vector<std::size_t> fields_per_line(std::string_view text, char delimiter, bool cut) {
  std::vector<std::size_t> fields;
  while (!text.empty() && fields.size() < sniffed_records) {
    const std::size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos && cut) break;
    const std::string_view line = text.substr(0, end);
    if (!is_blank(line)) fields.push_back(std::size_t(std::ranges::count(line, delimiter)) + 1);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return fields;
}

}  // namespace

char sniff_delimiter(std::string_view text, char preferred, bool cut) {
  // Fields per record as the quote-aware reader splits them, so a quoted line break or a
  // quoted delimiter in the first records does not hide the file's delimiter.
  struct Counts : CsvSink {
    std::vector<std::size_t> fields;
    bool record(const CsvRecord& r) override {
      if (r.cells.size() == 1 && is_blank(r.cells[0])) return true;
      fields.push_back(r.cells.size());
      return fields.size() < sniffed_records;
    }
  };
  std::vector<char> candidates{preferred};
  for (char c : {',', ';', '\t', '|'})
    if (c != preferred) candidates.push_back(c);
  char best = preferred;
  std::size_t best_score = 0;
  for (char candidate : candidates) {
    Counts counts;
    CsvReader reader(candidate);
    // The last record of a cut sample may lack its end; it is not counted.
    const bool read_all = reader.feed(text, counts);
    // A quote opened and never closed swallows the rest of the sample as one cell: the
    // delimiters are counted line by line instead.
    if (read_all && reader.in_quotes()) {
      counts.fields = fields_per_line(text, candidate, cut);
    } else if (read_all && !cut) {
      reader.finish(counts);
    }
    const auto& f = counts.fields;
    const bool same = !f.empty() && std::all_of(f.begin(), f.end(),
                                                [&](std::size_t n) { return n == f.front(); });
    const std::size_t score = same ? f.front() - 1 : 0;
    if (score > best_score) best = candidate, best_score = score;
  }
  return best;
}

bool sniff_header(std::string_view text, char delimiter) {
  struct First : CsvSink {
    std::optional<std::vector<std::string>> cells;
    bool record(const CsvRecord& r) override {
      cells.emplace(r.cells.begin(), r.cells.end());
      return false;
    }
  } first;
  CsvReader reader(delimiter);
  if (reader.feed(text, first)) reader.finish(first);
  if (!first.cells) return true;
  return std::none_of(first.cells->begin(), first.cells->end(),
                      [](const std::string& c) { return !is_blank(c) && reads_as_float(c); });
}

std::vector<core::FieldType> infer_types(const Rows& rows, std::size_t columns,
                                         const std::vector<std::size_t>& longest,
                                         const std::vector<bool>& lossy) {
  using namespace core::field_type;
  std::vector<core::FieldType> types;
  const std::size_t seen = std::min(rows.size(), CsvSource::inferred_rows);
  std::vector<std::string_view> values;
  for (std::size_t c = 0; c < columns; ++c) {
    values.clear();
    for (std::size_t r = 0; r < seen; ++r) {
      if (c >= rows[r].size()) continue;
      std::string_view v = trim(rows[r][c]);
      if (!v.empty()) values.push_back(v);
    }
    const auto every = [&](auto test) { return std::all_of(values.begin(), values.end(), test); };
    const core::FieldType as_text = text_type_for(c < longest.size() ? longest[c] : 0);
    if (values.empty()) {
      types.push_back(Text{});
    } else if (every(is_yes_no_word)) {
      types.push_back(Boolean{});
    } else if ((c < lossy.size() && lossy[c]) ||
               std::any_of(values.begin(), values.end(), keeps_as_text)) {
      types.push_back(as_text);
    } else if (every(date_shaped)) {
      types.push_back(Date{});
    } else if (every([](auto v) { return reads_as(v, Integer{}); })) {
      types.push_back(Integer{});
    } else if (auto scale = common_scale(std::span<const std::string_view>(values))) {
      const std::vector<std::string> texts(values.begin(), values.end());
      core::FieldType type = number_type_holding(texts, *scale, *scale).value_or(as_text);
      if (const auto* decimal = std::get_if<Decimal>(&type)) {
        NumberForms forms;
        forms.watch(0, decimal->scale);
        for (std::string_view v : values) forms.add(0, v);
        if (forms.changes(0)) type = as_text;
      }
      types.push_back(std::move(type));
    } else if (every([](auto v) { return reads_as(v, Number{}) && number_keeps(v); })) {
      // Only finite numbers that a double keeps: inf and nan would all arrive empty, and
      // digits a double cannot hold would be changed.
      types.push_back(Number{});
    } else {
      types.push_back(as_text);
    }
  }
  return types;
}

std::vector<core::FieldType> infer_types(const Rows& rows, std::size_t columns) {
  std::vector<std::size_t> longest(columns, 0);
  std::vector<bool> lossy(columns, false);
  for (const auto& row : rows)
    for (std::size_t c = 0; c < std::min(columns, row.size()); ++c) {
      longest[c] = std::max(longest[c], chars_of(trim(row[c])));
      if (keeps_as_text(trim(row[c]))) lossy[c] = true;
    }
  return infer_types(rows, columns, longest, lossy);
}

std::string describe(const core::FieldType& type) { return words::column_type(type).message; }

NumberForms::NumberForms(std::size_t most) : most_(most) {}

void NumberForms::watch(std::size_t column, std::uint8_t scale) {
  if (columns_.size() <= column) columns_.resize(column + 1);
  columns_[column] = Column{.watched = true, .scale = scale};
}

namespace {

// FNV-1a over the pieces in turn, as over their concatenation.
std::uint64_t hash_of(std::initializer_list<std::string_view> pieces) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::string_view piece : pieces)
    for (unsigned char ch : piece) h = (h ^ ch) * 0x100000001b3ull;
  return h;
}

// A number written as a sign, digits, and a point with digits: the form of nearly every
// value of a decimal column, read without building its amount.
struct DecimalParts {
  bool negative = false;
  std::string_view whole, fraction;
};
std::optional<DecimalParts> decimal_parts(std::string_view t) {
  DecimalParts p;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    p.negative = t.front() == '-';
    t.remove_prefix(1);
  }
  const std::size_t point = t.find('.');
  p.whole = t.substr(0, point);
  if (point != std::string_view::npos) p.fraction = t.substr(point + 1);
  if (p.whole.empty() && p.fraction.empty()) return std::nullopt;
  const auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(p.whole) || !digits(p.fraction)) return std::nullopt;
  return p;
}

}  // namespace

void NumberForms::add(std::size_t column, std::string_view value) {
  if (column >= columns_.size() || !columns_[column].watched || columns_[column].changes) return;
  Column& c = columns_[column];
  const std::string_view t = trim(value);
  std::uint64_t amount = 0;
  std::size_t places = 0;
  bool loses = false;
  if (const auto p = decimal_parts(t)) {
    std::string_view whole = p->whole, fraction = p->fraction;
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    // More places than the column has: left empty, and counted so.
    if (fraction.size() > c.scale) return;
    const bool zero = whole.empty() && fraction.empty();
    amount = hash_of({p->negative && !zero ? "-" : "", whole.empty() ? "0" : whole, ".", fraction});
    places = p->fraction.size();
    loses = (p->whole.size() > 1 && p->whole.front() == '0') || places > c.scale;
  } else {
    // An exponent, say: weighed by its amount, written as `amount_of` gives it.
    const auto written = amount_of(t);
    if (!written || written->size() - written->find('.') - 1 > c.scale) return;
    amount = hash_of({*written});
    loses = loses_digits(t, core::field_type::Decimal{c.scale});
  }
  if (loses) {
    c.changes = true;
    return;
  }
  c.short_form = c.short_form || places < c.scale;
  c.zero_ended = c.zero_ended || (places > 0 && t.back() == '0');
  if (c.overflowed || used_ >= most_) {
    c.overflowed = true;
    c.changes = c.short_form && c.zero_ended;
    return;
  }
  const std::uint64_t key = (amount ^ (column + 1) * 0x9E3779B97F4A7C15ull) & ~form_bits;
  const std::uint64_t form = (hash_of({t}) & form_bits) | 1;
  if (slots_.size() < 2 * (used_ + 1)) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = (key >> 16) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == 0) {
      slots_[i] = key | form;
      ++used_;
      return;
    }
    if ((slots_[i] & ~form_bits) == key) {
      c.changes = (slots_[i] & form_bits) != form;
      return;
    }
  }
}

bool NumberForms::changes(std::size_t column) const {
  return column < columns_.size() && columns_[column].changes;
}

void NumberForms::grow() {
  std::vector<std::uint64_t> old = std::exchange(
      slots_, std::vector<std::uint64_t>(std::max<std::size_t>(1024, slots_.size() * 2), 0));
  const std::size_t mask = slots_.size() - 1;
  for (std::uint64_t e : old) {
    if (e == 0) continue;
    std::size_t i = (e >> 16) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = e;
  }
}

// ---- the source ----

std::expected<CsvSource, ImportError> CsvSource::open(const std::filesystem::path& path) {
  auto file = InFile::open(path);
  if (!file) return std::unexpected(file.error());
  // One byte more than the sample tells whether the sample stops inside the file.
  std::string head(sample_bytes + 1, '\0');
  auto got = file->read(head.data(), head.size());
  if (!got) return std::unexpected(got.error());
  head.resize(*got);
  const bool cut = *got > sample_bytes;
  const std::string_view sample = std::string_view(head).substr(0, sample_bytes);

  CsvSource source;
  source.path_ = path;
  DetectedEncoding detected = detect_encoding(sample, cut);
  // Letters of UTF-8 in the sample say the file is UTF-8; where later bytes are not, the
  // preview and the check count the values that hold them.
  if (cut && detected.encoding.is_utf8() && all_ascii(sample)) {
    auto rest = utf8_past_sample(*file, head);
    if (!rest) return std::unexpected(rest.error());
    if (*rest) detected = std::move(**rest);
  }
  source.marked_ = mark_of(sample);
  source.encoding_ = detected.encoding;
  source.encoding_inferred_ = detected.inferred;
  source.doubts_ = LetterDoubts(
      detected.encoding,
      detected.inferred ? std::optional<std::string_view>(detected.evidence) : std::nullopt);
  const std::string text = decode(source.encoding_, sample, Marks::Sniff);
  const bool tsv = same_ignoring_ascii_case(path.extension().native(), ".tsv");
  source.delimiter_ = sniff_delimiter(text, tsv ? '\t' : ',', cut);
  source.has_header_ = sniff_header(text, source.delimiter_);
  return source;
}

void CsvSource::set_delimiter(std::string_view option) {
  if (option == "\t" || option == "\\t") {
    delimiter_ = '\t';
  } else if (option.size() == 1 && static_cast<unsigned char>(option[0]) < 0x80 &&
             option[0] != '"' && option[0] != '\r' && option[0] != '\n') {
    delimiter_ = option[0];
  }
}

std::expected<void, ImportError> CsvSource::set_encoding(std::string_view label) {
  auto encoding = for_label(label);
  if (!encoding || name(*encoding) == "replacement")
    return std::unexpected(words::refusal(words::encoding_unknown(label)));
  // A byte-order mark decides the encoding of every WHATWG label, so that is the one named.
  encoding_ =
      marked_ && std::holds_alternative<text_encoding::Whatwg>(*encoding) ? *marked_ : *encoding;
  encoding_inferred_ = false;
  doubts_ = LetterDoubts(encoding_, std::nullopt);
  return {};
}

std::expected<CsvSource, ImportError> open_csv(const std::filesystem::path& path,
                                               const CsvOptions& options) {
  auto source = CsvSource::open(path);
  if (!source) return source;
  if (options.delimiter) source->set_delimiter(*options.delimiter);
  if (options.has_header) source->set_has_header(*options.has_header);
  if (options.encoding)
    if (auto set = source->set_encoding(*options.encoding); !set)
      return std::unexpected(set.error());
  return source;
}

std::expected<CsvTable, ImportError> CsvSource::read_all() const {
  struct All : TableSink {
    CsvTable table;
    bool row(const CsvRecord& r) override {
      table.rows.push_back(trimmed(r));
      table.lines.push_back(r.line);
      return true;
    }
  } all;
  if (auto walked = walk(*this, all); !walked) return std::unexpected(walked.error());
  CsvTable& t = all.table;
  t.names = std::move(all.names);
  if (!has_header_)
    for (std::size_t c = 0; c < all.width; ++c) t.names.push_back(column_name(c));
  t.names.resize(all.width);
  for (auto& row : t.rows) row.resize(all.width);
  return std::move(t);
}

std::expected<Preview, ImportError> CsvSource::preview(std::size_t samples) const {
  // One pass: the first rows kept for inference and samples, every row counted, and the
  // first values whose letters are in doubt kept to be shown beside the samples.
  struct Survey : TableSink {
    const LetterDoubts& doubts;
    std::size_t samples;
    Survey(const LetterDoubts& doubts, std::size_t samples) : doubts(doubts), samples(samples) {}
    std::uint64_t lacking = 0;  // values with bytes the encoding has no letter for
    std::uint64_t outside = 0;  // values with letters outside those the guess was made from
    std::vector<std::vector<std::string>> doubted;
    Rows kept;
    std::uint64_t rows = 0;
    std::vector<std::size_t> longest;
    std::vector<bool> lossy;
    std::map<std::size_t, std::uint64_t> sizes;  // data rows by their count of cells
    // The decimal columns of the first rows, watched past them for forms the type changes.
    NumberForms forms;
    bool watching = false;
    bool row(const CsvRecord& r) override {
      ++rows;
      if (longest.size() < r.cells.size()) {
        longest.resize(r.cells.size(), 0);
        lossy.resize(r.cells.size(), false);
      }
      for (std::size_t c = 0; c < r.cells.size(); ++c) {
        const std::string_view cell = trim(r.cells[c]);
        longest[c] = std::max(longest[c], chars_of(cell));
        if (!lossy[c] && keeps_as_text(cell)) lossy[c] = true;
      }
      ++sizes[r.cells.size()];
      if (kept.size() < CsvSource::inferred_rows) {
        kept.push_back(trimmed(r));
        if (kept.size() == CsvSource::inferred_rows) watch();
      } else if (watching) {
        for (std::size_t c = 0; c < r.cells.size(); ++c) forms.add(c, r.cells[c]);
      }
      if (doubts.any() || replaced > 0) doubt(r);
      return true;
    }
    void watch() {
      const std::vector<core::FieldType> types = infer_types(kept, width, longest, lossy);
      for (std::size_t c = 0; c < types.size(); ++c) {
        const auto* decimal = std::get_if<core::field_type::Decimal>(&types[c]);
        if (decimal == nullptr) continue;
        forms.watch(c, decimal->scale);
        for (const auto& row : kept)
          if (c < row.size()) forms.add(c, row[c]);
        watching = true;
      }
    }
    void doubt(const CsvRecord& r) {
      for (std::size_t c = 0; c < r.cells.size(); ++c) {
        const LetterDoubts::Doubt d = doubts.of(r.cells[c], replaced > 0);
        if (d == LetterDoubts::Doubt::none) continue;
        ++(d == LetterDoubts::Doubt::lacking ? lacking : outside);
        if (doubted.size() <= c) doubted.resize(c + 1);
        if (rows > samples && doubted[c].size() < CsvSource::shown_doubts)
          doubted[c].emplace_back(trim(r.cells[c]));
      }
    }
  } survey(doubts_, samples);
  if (auto walked = walk(*this, survey); !walked) return std::unexpected(walked.error());

  const std::size_t width = survey.width;
  survey.longest.resize(width, 0);
  survey.lossy.resize(width, false);
  for (std::size_t c = 0; c < width; ++c)
    if (survey.forms.changes(c)) survey.lossy[c] = true;
  const std::vector<core::FieldType> types =
      infer_types(survey.kept, width, survey.longest, survey.lossy);

  Preview p;
  p.suggested_name = suggested_name(path_);
  p.has_header = has_header_;
  survey.names.resize(width);
  for (std::size_t c = 0; c < width; ++c) {
    PreviewField f;
    f.source_name = survey.names[c].empty() ? column_name(c) : survey.names[c];
    f.field_type = types[c];
    words::Sentence type = words::column_type(types[c]);
    f.source_type = std::move(type.message);
    f.source_said = std::move(type.said);
    for (std::size_t r = 0; r < std::min(samples, survey.kept.size()); ++r) {
      const auto& row = survey.kept[r];
      f.samples.push_back(c < row.size() && !row[c].empty() ? row[c] : "\u2014");
    }
    // The values in doubt that the first rows do not show, so that the warning's are seen.
    if (c < survey.doubted.size())
      for (std::string& d : survey.doubted[c]) f.samples.push_back(std::move(d));
    p.fields.push_back(std::move(f));
  }
  p.rows = survey.rows;
  p.skipped_deleted = 0;
  p.encoding = std::string(name(encoding_));
  p.encoding_inferred = encoding_inferred_;
  if (encoding_inferred_ && encoding_.is_utf16())
    p.warnings.push_back(words::utf16_unmarked(name(encoding_)));
  else if (encoding_inferred_ && !encoding_.is_utf8())
    p.warnings.push_back(words::not_utf8(name(encoding_)));
  if (survey.lacking > 0)
    p.warnings.push_back(words::letters_lacking(survey.lacking, name(encoding_)));
  if (survey.outside > 0)
    p.warnings.push_back(words::letters_outside(survey.outside, name(encoding_)));
  if (!has_header_) p.warnings.push_back(words::numbered_columns());
  // Only rows that lack separators: a row whose last cells are merely empty is whole.
  std::uint64_t fewer = 0;
  for (auto [size, count] : survey.sizes)
    if (size < width) fewer += count;
  if ((fewer == 1 && survey.rows != 1) || fewer >= 2)
    p.warnings.push_back(words::fewer_values(fewer));
  return p;
}

std::expected<Tally, ImportError> CsvSource::rows_in_batches(
    const std::vector<core::FieldType>& types, const BatchSink& sink, std::size_t batch) const {
  // The column count first, so that a changed file is refused before any row goes out.
  struct Width : TableSink {
    bool row(const CsvRecord&) override { return true; }
  } measure;
  if (auto walked = walk(*this, measure, CsvReader::Cells::Counted); !walked)
    return std::unexpected(walked.error());
  if (measure.width != types.size())
    return std::unexpected(words::refusal(words::grew(measure.width, types.size())));

  struct Rows : TableSink {
    RowConverter converter;
    const LetterDoubts& doubts;
    std::vector<std::uint8_t> misread;  // of the row's cells
    std::optional<ImportError> error;
    Rows(const std::vector<core::FieldType>& types, std::size_t batch, BatchSink sink,
         const LetterDoubts& doubts)
        : converter(types, batch, std::move(sink)), doubts(doubts) {}
    bool record_width(const CsvRecord& r) {
      // The file changed between the two readings.
      if (r.cells.size() <= converter.types().size()) return true;
      error = words::refusal(words::grew(r.cells.size(), converter.types().size()));
      return false;
    }
    bool row(const CsvRecord& r) override {
      if (!record_width(r)) return false;
      misread.clear();
      if (doubts.any() || replaced > 0)
        for (std::string_view cell : r.cells)
          misread.push_back(doubts.of(cell, replaced > 0) != LetterDoubts::Doubt::none);
      if (auto done = converter.texts(r.cells, misread); !done) {
        error = done.error();
        return false;
      }
      return true;
    }
  } convert(types, batch, sink, doubts_);
  if (auto walked = walk(*this, convert); !walked) return std::unexpected(walked.error());
  if (convert.error) return std::unexpected(*convert.error);
  return convert.converter.finish();
}

std::expected<Converted, ImportError> CsvSource::rows_as(
    const std::vector<core::FieldType>& types) const {
  Converted all;
  auto tally = rows_in_batches(types, collect_into(all));
  if (!tally) return std::unexpected(tally.error());
  all.tally = std::move(*tally);
  return all;
}

}  // namespace orvan::import
