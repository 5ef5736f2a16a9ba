#include "orvan/import/access.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "access_wire.hpp"
#include "orvan/core/base/civil_date.hpp"
#include "orvan/core/base/little_endian.hpp"
#include "orvan/core/base/unique_fd.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/text/utf8.hpp"
#include "orvan/import/words.hpp"

namespace orvan::import::access {

namespace wire = access_wire;

namespace {

constexpr std::uint16_t type_bool = 0x01, type_byte = 0x02, type_int = 0x03, type_long = 0x04,
                        type_money = 0x05, type_float = 0x06, type_double = 0x07,
                        type_datetime = 0x08, type_binary = 0x09, type_text = 0x0a, type_ole = 0x0b,
                        type_memo = 0x0c, type_repid = 0x0f, type_numeric = 0x10,
                        type_complex = 0x12, type_bigint = 0x13, type_datetime_ext = 0x14;

ImportError message(std::string text) { return import_error::Message{std::move(text)}; }
ImportError access_error(std::string text) { return import_error::Access{std::move(text)}; }

std::string shown(const std::filesystem::path& path) { return core::path_text(path); }

// The header page of an Access 2007 or later file ("Standard ACE DB" at offset 4, the
// version at 0x14) keeps the length of its encryption description at 0x299; a file that
// is not protected has none.
bool carries_encryption(std::span<const std::uint8_t> header) {
  constexpr std::string_view magic{"Standard ACE DB", 15};
  if (header.size() < 0x29b) return false;
  if (std::memcmp(header.data() + 4, magic.data(), magic.size()) != 0) return false;
  if (header[0x14] < 2) return false;
  return core::le16(&header[0x299]) != 0;
}

// What went wrong with the child: it crashed, ended badly, stopped sending or sent a frame
// that does not check.
struct Broken {
  std::string why;
};

struct Frame {
  wire::Kind kind;
  std::span<const std::uint8_t> payload;
};

// The frames of one run of the reader program.
class Frames {
 public:
  explicit Frames(std::unique_ptr<ChildOutput> out) : out_(std::move(out)) {}

  // The next frame; a broken child or frame otherwise. The payload stays valid until the
  // next call.
  std::expected<Frame, Broken> next() {
    std::array<std::uint8_t, wire::header_bytes> header{};
    auto got = read_exactly(*out_, header);
    if (!got) return std::unexpected(fault(got.error()));
    if (!*got) return std::unexpected(ended("the reader stopped part way"));
    const auto kind = wire::kind_of(header[0]);
    const std::uint32_t length = core::le32(&header[1]);
    if (!kind) return std::unexpected(stop("a frame of an unknown kind"));
    if (length > wire::max_payload(*kind)) return std::unexpected(stop("a frame too long"));
    buffer_.resize(length);
    got = read_exactly(*out_, buffer_);
    if (!got) return std::unexpected(fault(got.error()));
    if (!*got) return std::unexpected(ended("a frame cut short"));
    return Frame{*kind, buffer_};
  }

  // After the last frame: the output must end there and the child end cleanly.
  std::expected<void, Broken> close() {
    std::uint8_t extra = 0;
    auto n = out_->read(std::span(&extra, 1));
    if (!n) return std::unexpected(fault(n.error()));
    if (*n != 0) return std::unexpected(stop("more output after the last frame"));
    const ChildEnd end = out_->finish(false);
    if (!end.clean) return std::unexpected(Broken{"the reader ended with " + end.status});
    return {};
  }

 private:
  Broken stop(std::string why) {
    out_->finish(true);
    return Broken{std::move(why)};
  }
  Broken fault(ChildFault f) {
    out_->finish(true);
    return Broken{f == ChildFault::timed_out ? "the reader stopped answering"
                                             : "the reader's output could not be read"};
  }
  Broken ended(std::string why) {
    const ChildEnd end = out_->finish(false);
    return Broken{why + " (" + end.status + ")"};
  }

  std::unique_ptr<ChildOutput> out_;
  std::vector<std::uint8_t> buffer_;
};

std::expected<Frames, ImportError> start(const Reader& reader,
                                         const std::vector<std::string>& args) {
  auto child = reader.runner->start(reader.program.string(), args, reader.limits);
  if (!child)
    return std::unexpected(
        access_error("the reader program could not be started: " + child.error()));
  return Frames(std::move(*child));
}

// The version frame that opens every run.
std::expected<std::uint32_t, Broken> version_of(Frames& frames) {
  auto f = frames.next();
  if (!f) return std::unexpected(f.error());
  wire::Reader r(f->payload);
  const std::uint32_t v = r.u32();
  if (f->kind == wire::Kind::failure) {
    // A failure before the version: the file could not be opened at all.
    return std::unexpected(Broken{"failure"});
  }
  if (f->kind != wire::Kind::version || !r.done()) return std::unexpected(Broken{"no version"});
  return v;
}

struct Failed {
  wire::Failure why;
  std::string words;
};
std::optional<Failed> failure_of(const Frame& f) {
  wire::Reader r(f.payload);
  const auto why = static_cast<wire::Failure>(r.u8());
  std::string words = core::lossy_text(r.text(4096));
  if (!r.done()) return std::nullopt;
  return Failed{why, std::move(words)};
}

std::string time_text(const DateParts& p) {
  return fmt::format("{:02}:{:02}:{:02}", p.hour, p.minute, p.second);
}
std::string date_text(const DateParts& p) {
  return fmt::format("{:04}-{:02}-{:02}", p.year, p.month, p.day);
}

}  // namespace

Reader Reader::at(std::filesystem::path program) {
  return Reader{std::move(program), ChildLimits{}, system_runner()};
}

Reader Reader::beside_this_program() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return at(self.parent_path() / "orvan-access-reader");
}

std::expected<Database, ImportError> open(const std::filesystem::path& path, const Reader& reader) {
  const core::UniqueFd owned(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = owned.get();
  if (fd < 0) {
    if (errno == ENOENT)
      return std::unexpected(message(shown(path) + " could not be opened: no such file."));
    return std::unexpected(access_error(std::strerror(errno)));
  }
  std::vector<std::uint8_t> header(0x29b);
  std::size_t got = 0;
  while (got < header.size()) {
    const ssize_t n = ::read(fd, header.data() + got, header.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(access_error(std::strerror(errno)));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  header.resize(got);
  if (carries_encryption(header))
    return std::unexpected(
        message(shown(path) +
                " is protected by a password, which this importer cannot open. In Access, open it, "
                "choose File → Info → Decrypt Database, save it, and import that."));

  auto frames = start(reader, {"catalog", path.string()});
  if (!frames) return std::unexpected(frames.error());
  // A file whose header or catalog cannot be read is told as any file that cannot be read.
  const auto damaged = [&] {
    return words::refusal(words::file_unreadable(core::file_name_text(path)));
  };
  Database db{path, 0, {}};
  auto version = version_of(*frames);
  if (!version) return std::unexpected(damaged());
  db.version = *version;
  while (true) {
    auto f = frames->next();
    if (!f) return std::unexpected(damaged());
    if (f->kind == wire::Kind::failure) {
      auto failed = failure_of(*f);
      if (!failed || failed->why != wire::Failure::usage) return std::unexpected(damaged());
      return std::unexpected(access_error(failed->words));
    }
    if (f->kind == wire::Kind::entries_end) break;
    if (f->kind != wire::Kind::entry) return std::unexpected(damaged());
    wire::Reader r(f->payload);
    Entry e;
    e.type = r.i32();
    e.flags = r.u32();
    e.name = core::lossy_text(r.text(4096));
    if (!r.done()) return std::unexpected(damaged());
    // More entries than the file has bytes cannot be.
    if (db.catalog.size() > 1'000'000) return std::unexpected(damaged());
    db.catalog.push_back(std::move(e));
  }
  if (!frames->close()) return std::unexpected(damaged());
  return db;
}

// Access counts days from 1899-12-30, as the spreadsheets' 1900 system of LibreOffice
// does, but without Excel's 29 February 1900, and a negative value is its own: the whole
// days count back from day 0 and the fraction is the time of day forward, so -1.25 is
// 1899-12-29 06:00 (in a spreadsheet 1899-12-28 18:00). See workbook/serial_date.cpp.
std::optional<DateParts> date_parts(double days) {
  // 9999-12-31 is day 2,958,465; year 1 begins on day -693,593.
  if (!std::isfinite(days) || days >= 2958466.0 || days <= -693594.0) return std::nullopt;
  auto whole = static_cast<std::int64_t>(std::trunc(days));
  // A negative value counts its days before 1899-12-30 and its time of day forward.
  std::int64_t seconds = std::llround(std::fabs(days - static_cast<double>(whole)) * 86400.0);
  if (seconds >= 86400) {
    seconds -= 86400;
    whole += 1;
  }
  // Day 0, 1899-12-30, is day -25569 of 1970's count.
  const auto date = core::civil_from_days(whole - 25569);
  if (!date) return std::nullopt;
  DateParts p;
  p.year = date->year;
  p.month = static_cast<int>(date->month);
  p.day = static_cast<int>(date->day);
  p.hour = static_cast<int>(seconds / 3600);
  p.minute = static_cast<int>(seconds / 60 % 60);
  p.second = static_cast<int>(seconds % 60);
  return p;
}

namespace {

Cell date_cell(double v) {
  const auto parts = date_parts(v);
  if (!parts) return cell::Fault{number_text(v)};
  if (v >= 0 && v < 1) {
    // A time of day, unless it rounds up to the next midnight.
    if (parts->day == 30) return cell::Time{time_text(*parts)};
    return cell::Date{date_text(*parts), time_text(*parts)};
  }
  std::optional<std::string> time;
  if (v - std::floor(v) >= 1e-9) time = time_text(*parts);
  return cell::Date{date_text(*parts), std::move(time)};
}

Cell extended_cell(const std::string& raw) {
  const std::string_view text = trim(raw);
  const auto blank = text.find(' ');
  if (blank != std::string_view::npos) {
    const auto date = read_date(text.substr(0, blank));
    std::string_view rest = text.substr(blank + 1);
    if (const auto dot = rest.find('.'); dot != std::string_view::npos) rest = rest.substr(0, dot);
    const auto time = read_time(rest);
    if (date && time) {
      if (*time == "00:00:00") return cell::Date{*date, std::nullopt};
      return cell::Date{*date, *time};
    }
    return Cell::text(raw);
  }
  if (const auto date = read_date(text)) return cell::Date{*date, std::nullopt};
  return Cell::text(raw);
}

}  // namespace

Cell cell(const Stored& value) {
  return std::visit(
      [](const auto& v) -> Cell {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, stored::Null>)
          return cell::Empty{};
        else if constexpr (std::is_same_v<T, stored::YesNo>)
          return cell::YesNo{v.value};
        else if constexpr (std::is_same_v<T, stored::Whole>)
          return cell::Whole{v.value};
        else if constexpr (std::is_same_v<T, stored::Real>)
          return Cell::real(v.value);
        else if constexpr (std::is_same_v<T, stored::Decimal>)
          return Cell::fixed(v.text);
        else if constexpr (std::is_same_v<T, stored::DateTime>)
          return date_cell(v.days);
        else if constexpr (std::is_same_v<T, stored::Text>)
          return Cell::text(v.text);
        else if constexpr (std::is_same_v<T, stored::Binary>)
          return cell::Fault{fmt::format("{} bytes", v.bytes)};
        else
          return extended_cell(v.text);
      },
      value);
}

void DateContent::see(const Cell& c) {
  if (!c.has_content()) return;
  const auto* d = std::get_if<cell::Date>(&c);
  if (!d || d->time) only_dates_ = false;
  if (!std::holds_alternative<cell::Time>(c)) only_times_ = false;
}

core::FieldType DateContent::type() const {
  if (only_dates_) return core::field_type::Date{};
  if (only_times_) return core::field_type::Time{};
  return core::field_type::Timestamp{};
}

void AmountContent::see(const Cell& c) {
  const auto* fixed = std::get_if<cell::Fixed>(&c);
  if (fixed == nullptr) return;
  fits_ = fits_ && !parse_cell(fixed->text, core::field_type::Decimal{scale_}).is_null();
  number_keeps_ = number_keeps_ && number_keeps(fixed->text);
}

core::FieldType AmountContent::type() const {
  if (fits_) return core::field_type::Decimal{scale_};
  if (number_keeps_) return core::field_type::Number{};
  return core::field_type::Text{64};
}

bool is_date_type(std::uint16_t type) { return type == type_datetime || type == type_datetime_ext; }

Column column(const ColumnDef& def, bool access97, const DateContent& dates,
              const AmountContent& amounts) {
  namespace ft = core::field_type;
  struct Kind {
    std::uint16_t code;
    std::string_view words;
    std::optional<core::FieldType> type;  // none: not imported
  };
  // The types whose words and field type the code alone decides.
  static const Kind kinds[] = {
      {type_bool, "Yes/No", ft::Boolean{}},
      {type_byte, "Byte", ft::Integer{}},
      {type_int, "Integer", ft::Integer{}},
      {type_money, "Currency", ft::Decimal{4}},
      {type_float, "Single", ft::Number{}},
      {type_double, "Double", ft::Number{}},
      {type_binary, "Binary", std::nullopt},
      {type_ole, "OLE Object", std::nullopt},
      {type_memo, "Long Text", ft::Memo{}},
      {type_repid, "Replication ID", ft::Text{38}},
      {type_complex, "Attachment or multiple values", std::nullopt},
      {type_bigint, "Large Number", ft::Integer{}},
  };
  Column c{def.name, {}, std::nullopt};
  for (const auto& k : kinds)
    if (k.code == def.type) {
      c.words = k.words;
      c.field_type = k.type;
      return c;
    }
  switch (def.type) {
    case type_long:
      c.words = def.auto_increment ? "AutoNumber" : "Long Integer";
      c.field_type = ft::Integer{};
      break;
    case type_datetime:
    case type_datetime_ext:
      c.words = def.type == type_datetime ? "Date/Time" : "Date/Time Extended";
      c.field_type = dates.type();
      break;
    case type_text: {
      // Later formats keep two bytes a character, Access 97 one.
      const std::uint32_t n = access97 ? def.length : def.length / 2;
      c.words = fmt::format("Short Text ({})", n);
      c.field_type = ft::Text{std::max<std::uint32_t>(1, n)};
      break;
    }
    case type_numeric:
      c.words = fmt::format("Decimal ({}, {})", def.precision, def.scale);
      if (def.scale < 10)
        c.field_type = amounts.type();
      else
        c.field_type = ft::Text{64};
      break;
    default:
      c.words = fmt::format("unknown type {}", def.type);
      break;
  }
  return c;
}

Column column(const ColumnDef& def, std::span<const Stored> values, bool access97) {
  DateContent dates;
  AmountContent amounts(def.scale);
  for (const auto& v : values) {
    if (is_date_type(def.type)) dates.see(cell(v));
    if (def.type == type_numeric) amounts.see(cell(v));
  }
  return column(def, access97, dates, amounts);
}

// ---- the source ----

std::expected<AccessSource, ImportError> AccessSource::open(const std::filesystem::path& path,
                                                            Reader reader) {
  auto db = access::open(path, reader);
  if (!db) return std::unexpected(db.error());
  AccessSource s;
  s.path_ = path;
  s.version_ = db->version;
  s.reader_ = std::move(reader);
  const auto offered = [](const Entry& e) {
    return (e.flags & 0x80000002u) == 0 && !e.name.starts_with("MSys") && !e.name.starts_with("~");
  };
  for (const auto& e : db->catalog) {
    if (!offered(e)) continue;
    if (e.type == 1) s.tables_.push_back(e.name);
    if (e.type == 6) s.linked_.push_back(e.name);
  }
  const auto lower = [](std::string s) {
    for (auto& ch : s)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
  };
  const auto by_lower = [&](const std::string& a, const std::string& b) {
    return lower(a) < lower(b);
  };
  std::stable_sort(s.tables_.begin(), s.tables_.end(), by_lower);
  std::stable_sort(s.linked_.begin(), s.linked_.end(), by_lower);
  if (s.tables_.empty()) {
    std::string also;
    if (!s.linked_.empty())
      also =
          " — " + join_quoted(s.linked_) + " are linked tables, whose records are in another file";
    return std::unexpected(message(shown(path) + " holds no tables of its own" + also + "."));
  }
  return s;
}

std::expected<std::string, ImportError> AccessSource::chosen() const {
  if (!part) return tables_.front();
  if (std::find(tables_.begin(), tables_.end(), *part) == tables_.end())
    return std::unexpected(
        message(fmt::format("There is no table called '{}' in this file; its tables are {}.", *part,
                            join_quoted(tables_))));
  return *part;
}

struct AccessSource::Scan {
  std::string name;
  std::vector<ColumnDef> defs;
  std::uint32_t declared = 0;
  std::uint64_t decoded = 0;
  std::uint64_t skipped = 0;
};

struct AccessSource::Walked {
  Scan scan;
  std::vector<Column> columns;
};

std::expected<AccessSource::Scan, ImportError> AccessSource::scan(bool with_rows,
                                                                  const DefinitionFn& on_definition,
                                                                  const RowFn& on_row) const {
  auto name = chosen();
  if (!name) return std::unexpected(name.error());
  Scan scan{*name, {}, 0, 0, 0};
  const auto damaged = [&] {
    return message(fmt::format(
        "The table '{}' in {} could not be read: the file appears to be damaged. In Access, run "
        "Compact and Repair Database, save a copy, and import that.",
        scan.name, shown(path_)));
  };
  std::error_code ec;
  const auto file_bytes = std::filesystem::file_size(path_, ec);
  auto frames = start(reader_, {with_rows ? "table" : "count", path_.string(), scan.name});
  if (!frames) return std::unexpected(frames.error());
  if (!version_of(*frames)) return std::unexpected(damaged());
  bool defined = false;
  std::vector<Stored> row;
  while (true) {
    auto f = frames->next();
    if (!f) return std::unexpected(damaged());
    if (f->kind == wire::Kind::failure) {
      auto failed = failure_of(*f);
      if (!failed) return std::unexpected(damaged());
      if (failed->why == wire::Failure::no_table)
        return std::unexpected(message(
            fmt::format("The table '{}' is no longer in {}; the file changed while it was open.",
                        scan.name, shown(path_))));
      if (failed->why == wire::Failure::cut_short) return std::unexpected(damaged());
      return std::unexpected(access_error(failed->words));
    }
    wire::Reader r(f->payload);
    if (f->kind == wire::Kind::table && !defined) {
      scan.declared = r.u32();
      const std::uint16_t n = r.u16();
      for (std::uint16_t i = 0; i < n && r.ok(); ++i) {
        ColumnDef d;
        d.name = core::lossy_text(r.text(4096));
        d.type = r.u16();
        d.length = r.u32();
        d.precision = r.u8();
        d.scale = r.u8();
        d.auto_increment = r.u8() != 0;
        scan.defs.push_back(std::move(d));
      }
      if (!r.done()) return std::unexpected(damaged());
      defined = true;
      if (auto ok = on_definition(scan.defs); !ok) return std::unexpected(ok.error());
      continue;
    }
    if (f->kind == wire::Kind::row && defined && with_rows) {
      row.clear();
      for (std::size_t i = 0; i < scan.defs.size() && r.ok(); ++i) {
        switch (static_cast<wire::Tag>(r.u8())) {
          case wire::Tag::null:
            row.emplace_back(stored::Null{});
            break;
          case wire::Tag::boolean:
            row.emplace_back(stored::YesNo{r.u8() != 0});
            break;
          case wire::Tag::whole:
            row.emplace_back(stored::Whole{r.i64()});
            break;
          case wire::Tag::real:
            row.emplace_back(stored::Real{r.f64()});
            break;
          case wire::Tag::decimal:
            row.emplace_back(stored::Decimal{core::lossy_text(r.text(4096))});
            break;
          case wire::Tag::datetime:
            row.emplace_back(stored::DateTime{r.f64()});
            break;
          case wire::Tag::text:
            row.emplace_back(stored::Text{core::lossy_text(r.text())});
            break;
          case wire::Tag::binary:
            row.emplace_back(stored::Binary{r.u64()});
            break;
          case wire::Tag::extended:
            row.emplace_back(stored::Extended{core::lossy_text(r.text(4096))});
            break;
          default:
            return std::unexpected(damaged());
        }
      }
      if (!r.done()) return std::unexpected(damaged());
      // A row takes bytes of the file: more rows than bytes is a reader gone astray.
      if (++scan.decoded > file_bytes) return std::unexpected(damaged());
      if (auto ok = on_row(row); !ok) {
        return std::unexpected(ok.error());
      }
      continue;
    }
    if (f->kind == wire::Kind::end && defined) {
      const std::uint64_t decoded = r.u64();
      scan.skipped = r.u64();
      if (!r.done() || (with_rows && decoded != scan.decoded)) return std::unexpected(damaged());
      scan.decoded = decoded;
      break;
    }
    return std::unexpected(damaged());
  }
  if (!frames->close()) return std::unexpected(damaged());
  return scan;
}

// The total is the larger of the stated row count and the rows seen: a stale stored count
// alone is no reason to warn.
words::Sentence AccessSource::not_decoded(const Scan& s) const {
  const std::uint64_t total = std::max<std::uint64_t>(s.declared, s.decoded + s.skipped);
  const std::string reason =
      version_ == 0
          ? "this is an Access 97 file, and some of its rows are stored in a way the reader does "
            "not yet understand — open it in Access and save it as an .accdb, then import that"
          : "some of its rows are stored in a way the reader does not yet understand — in Access, "
            "run Compact and Repair Database, save a copy, and import that";
  return {fmt::format("{} of {} records in '{}' could not be read; {}.", s.skipped, total, s.name,
                      reason),
          core::Said(version_ == 0 ? "import.access.notDecoded97" : "import.access.notDecoded",
                     {{"count", std::to_string(s.skipped)},
                      {"of", std::to_string(total)},
                      {"table", s.name}})};
}

namespace {

// Which columns are imported, decided from the definition alone (date columns always are).
std::vector<bool> importable(const std::vector<ColumnDef>& defs, bool access97) {
  std::vector<bool> out;
  for (const auto& d : defs)
    out.push_back(column(d, access97, DateContent{}).field_type.has_value());
  return out;
}

}  // namespace

std::expected<AccessSource::Walked, ImportError> AccessSource::walk(
    const std::function<void(std::vector<Cell>&&)>& on_row) const {
  const bool access97 = version_ == 0;
  std::vector<bool> keep;
  std::vector<DateContent> dates;
  std::vector<AmountContent> amounts;
  std::vector<bool> numeric;
  auto scanned = scan(
      true,
      [&](const std::vector<ColumnDef>& defs) -> std::expected<void, ImportError> {
        keep = importable(defs, access97);
        dates.assign(defs.size(), DateContent{});
        amounts.clear();
        numeric.clear();
        for (const auto& d : defs) {
          amounts.emplace_back(d.scale);
          numeric.push_back(d.type == type_numeric);
        }
        return {};
      },
      [&](std::span<const Stored> row) -> std::expected<void, ImportError> {
        std::vector<Cell> kept;
        for (std::size_t i = 0; i < row.size(); ++i) {
          if (!keep[i]) continue;
          Cell c = cell(row[i]);
          dates[i].see(c);
          if (numeric[i]) amounts[i].see(c);
          kept.push_back(std::move(c));
        }
        on_row(std::move(kept));
        return {};
      });
  if (!scanned) return std::unexpected(scanned.error());
  Walked w{std::move(*scanned), {}};
  for (std::size_t i = 0; i < w.scan.defs.size(); ++i)
    w.columns.push_back(column(w.scan.defs[i], access97, dates[i], amounts[i]));
  return w;
}

std::expected<Table, ImportError> AccessSource::read() const {
  Table table;
  auto walked = walk([&](std::vector<Cell>&& row) { table.rows.push_back(std::move(row)); });
  if (!walked) return std::unexpected(walked.error());
  table.name = walked->scan.name;
  table.columns = std::move(walked->columns);
  table.declared = walked->scan.declared;
  table.skipped = walked->scan.skipped;
  return table;
}

std::expected<Preview, ImportError> AccessSource::preview(std::size_t samples) const {
  const bool access97 = version_ == 0;
  CellRows first;
  auto walked = walk([&](std::vector<Cell>&& row) {
    if (first.size() < samples) first.push_back(std::move(row));
  });
  if (!walked) return std::unexpected(walked.error());
  const Scan* scanned = &walked->scan;
  const std::vector<Column>& columns = walked->columns;

  Preview p;
  p.suggested_name = scanned->name;
  p.rows = scanned->decoded;
  p.skipped_deleted = 0;
  p.encoding = access97 ? "the file's own code page" : "UTF-16";
  p.encoding_inferred = false;
  if (scanned->skipped > 0) p.warnings.push_back(not_decoded(*scanned));
  std::vector<std::string> left_out;
  for (const auto& c : columns)
    if (!c.field_type) left_out.push_back(c.name);
  if (!left_out.empty()) {
    p.warnings.push_back(
        {left_out.size() == 1
             ? fmt::format("{} holds pictures, files or other binary data, which cannot be "
                           "imported, and is left out.",
                           join_quoted(left_out))
             : fmt::format("{} hold pictures, files or other binary data, which cannot be "
                           "imported, and are left out.",
                           join_quoted(left_out)),
         core::Said("import.access.binary").list("columns", words::list_of(left_out))});
  }
  for (const auto& c : columns)
    if (c.words.starts_with("Decimal") && c.field_type &&
        std::holds_alternative<core::field_type::Text>(*c.field_type))
      p.warnings.push_back(
          {fmt::format("'{}' is a {} with more decimal places than an exact amount keeps here, "
                       "so it is imported as text, unchanged.",
                       c.name, c.words),
           core::Said("import.access.decimalAsText", {{"column", c.name}, {"type", c.words}})});
  if (!linked_.empty()) {
    p.warnings.push_back(
        {linked_.size() == 1
             ? fmt::format("{} is linked: the records are in another file, which this one only "
                           "points at, so it is not offered here.",
                           join_quoted(linked_))
             : fmt::format("{} are linked: the records are in another file, which this one only "
                           "points at, so they are not offered here.",
                           join_quoted(linked_)),
         core::Said("import.access.linked").list("tables", words::list_of(linked_))});
  }
  std::size_t position = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].field_type) continue;
    PreviewField f;
    f.source_name =
        is_blank(columns[i].name) ? fmt::format("Column {}", position + 1) : columns[i].name;
    f.source_type = columns[i].words;
    f.field_type = *columns[i].field_type;
    for (const auto& row : first)
      f.samples.push_back(render(position < row.size() ? row[position] : Cell{cell::Empty{}}));
    p.fields.push_back(std::move(f));
    ++position;
  }
  p.parts = tables_;
  p.part = scanned->name;
  return p;
}

std::expected<Tally, ImportError> AccessSource::rows_in_batches(
    std::span<const core::FieldType> types, std::size_t batch_rows, const BatchSink& sink) const {
  const bool access97 = version_ == 0;
  std::vector<bool> keep;
  const auto fits = [&]() -> std::expected<void, ImportError> {
    const auto now = static_cast<std::uint64_t>(std::count(keep.begin(), keep.end(), true));
    if (now != types.size()) return std::unexpected(words::refusal(words::grew(now, types.size())));
    return {};
  };
  const auto define = [&](const std::vector<ColumnDef>& defs) -> std::expected<void, ImportError> {
    keep = importable(defs, access97);
    return {};
  };
  // The first pass only counts, so that nothing is handed over from a table that is refused.
  auto counted =
      scan(false, define,
           [](std::span<const Stored>) -> std::expected<void, ImportError> { return {}; });
  if (!counted) return std::unexpected(counted.error());
  if (counted->skipped > 0)
    return std::unexpected(message(not_decoded(*counted).message + " Nothing was imported."));
  if (auto ok = fits(); !ok) return std::unexpected(ok.error());

  RowConverter converter(std::vector<core::FieldType>(types.begin(), types.end()), batch_rows,
                         sink);
  std::vector<Cell> cells;
  auto scanned = scan(
      true,
      [&](const std::vector<ColumnDef>& defs) {
        define(defs);
        return fits();
      },
      [&](std::span<const Stored> row) -> std::expected<void, ImportError> {
        cells.clear();
        for (std::size_t i = 0; i < row.size(); ++i)
          if (keep[i]) cells.push_back(cell(row[i]));
        return converter.cells(cells);
      });
  if (!scanned) return std::unexpected(scanned.error());
  // Rows that could not be decoded now mean the file changed between the two passes.
  if (scanned->skipped > 0)
    return std::unexpected(message(not_decoded(*scanned).message + " Nothing was imported."));
  return converter.finish();
}

std::expected<Converted, ImportError> AccessSource::rows_as(
    std::span<const core::FieldType> types) const {
  Converted out;
  auto tally = rows_in_batches(types, 4096, collect_into(out));
  if (!tally) return std::unexpected(tally.error());
  out.tally = std::move(*tally);
  return out;
}

}  // namespace orvan::import::access
