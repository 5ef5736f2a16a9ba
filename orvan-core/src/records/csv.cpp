#include "orvan/core/records/csv.hpp"

#include <fmt/core.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "export/fenced.hpp"
#include "orvan/core/records/reading.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/storage/replace_file.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";
constexpr std::string_view crlf = "\r\n";

bool starts_formula(std::string_view t) {
  if (t.empty()) return false;
  char c = t.front();
  if (c == '\t' || c == '\r' || c == '=' || c == '@') return true;
  if (c == '+' || c == '-') {
    if (t.size() == 1) return true;
    for (char d : t.substr(1)) {
      if (!((d >= '0' && d <= '9') || d == '.')) return true;
    }
  }
  return false;
}

// The shortest text that reads back as `d`, never with an exponent.
void append_number(std::string& out, double d) {
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
  if (ec != std::errc{}) {
    out += fmt::format("{}", d);
    return;
  }
  out.append(buffer, end);
}

std::string number_text(double d) {
  std::string out;
  append_number(out, d);
  return out;
}

bool holds_text(const FieldType& type) {
  return std::holds_alternative<field_type::Text>(type) ||
         std::holds_alternative<field_type::Memo>(type);
}

// The fields whose value's text is the stored text itself.
bool keeps_text(const FieldType& type) {
  return holds_text(type) || std::holds_alternative<field_type::Date>(type) ||
         std::holds_alternative<field_type::Time>(type) ||
         std::holds_alternative<field_type::Timestamp>(type);
}

// Column `column` of the current row, a field of `type`, as `written_down` and `fenced`
// write the value read from it. The usual storage class of each kind of field is written
// straight from SQLite's own bytes (a text that is already valid UTF-8 needs no repair);
// anything else goes through the value.
void append_cell(std::string& out, sqlite3_stmt* row, int column, const FieldType& type) {
  switch (sqlite3_column_type(row, column)) {
    case SQLITE_NULL:
      return;
    case SQLITE_TEXT: {
      if (!keeps_text(type)) break;
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
      std::string_view text(bytes ? bytes : "",
                            static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
      if (!is_utf8(text)) break;
      export_::append_fenced(out, holds_text(type) && starts_formula(text) ? "'" : "", text);
      return;
    }
    case SQLITE_INTEGER:
      if (std::holds_alternative<field_type::Integer>(type)) {
        char buffer[24];
        auto end = std::to_chars(buffer, buffer + sizeof buffer,
                                 static_cast<std::int64_t>(sqlite3_column_int64(row, column)))
                       .ptr;
        out.append(buffer, end);
        return;
      }
      break;
    case SQLITE_FLOAT:
      // A number holds no character that needs fencing.
      if (std::holds_alternative<field_type::Number>(type)) {
        append_number(out, sqlite3_column_double(row, column));
        return;
      }
      break;
    default:
      break;
  }
  export_::append_fenced(out, {}, written_down(Value::from_storage(type, column_sql(row, column))));
}

// Writes the header and every record of the found set into `out`, calling `line_done`
// after each line; `line_done` may empty `out`, and ends the export by returning an error.
template <class LineDone>
DbResult<std::uint64_t> write_csv(Database& db, const Identifier& table,
                                  const std::optional<Find>& find, const std::vector<SortKey>& sort,
                                  const records::Sight& sight, std::string& out,
                                  LineDone&& line_done) {
  // One statement stepped to the end: no page is counted or skipped over again.
  auto found = FoundRows::open(db, table, find.value_or(Find{}), sort, sight);
  if (!found) return std::unexpected(found.error());
  const std::vector<FieldDef>& fields = found->table().fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    export_::append_fenced(out, {}, neutralised(fields[i].display_name));
  }
  out.append(crlf);
  if (auto r = line_done(); !r) return std::unexpected(r.error());
  std::uint64_t n = 0;
  while (true) {
    auto more = found->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return n;
    sqlite3_stmt* row = found->row().raw();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) out += ',';
      append_cell(out, row, static_cast<int>(i), fields[i].field_type);
    }
    out.append(crlf);
    if (auto r = line_done(); !r) return std::unexpected(r.error());
    ++n;
  }
}

}  // namespace

std::string neutralised(std::string text) {
  if (starts_formula(text)) text.insert(text.begin(), '\'');
  return text;
}

namespace {
struct CellText {
  std::string operator()(const Value::Null&) const { return {}; }
  std::string operator()(const Value::Text& t) const { return neutralised(t.text); }
  std::string operator()(const Value::Integer& n) const { return std::to_string(n.value); }
  std::string operator()(const Value::Number& n) const { return number_text(n.value); }
  std::string operator()(const Value::Boolean& b) const { return b.value ? "true" : "false"; }
  // decimal, date, time and timestamp: their text as stored
  std::string operator()(const auto& other) const { return other.text; }
};
}  // namespace

std::string written_down(const Value& value) { return std::visit(CellText{}, value.variant()); }

DbResult<std::uint64_t> export_csv(Database& db, const Identifier& table,
                                   const std::optional<Find>& find,
                                   const std::vector<SortKey>& sort,
                                   const std::filesystem::path& path, const records::Sight& sight) {
  // The export is renamed into place, which would put a file where a device, a folder or a
  // link is, or write through nothing at all: only a plain file is written over.
  if (struct stat found{}; ::lstat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode)) {
    const std::string shown = path_text(path);
    return std::unexpected(
        DbError::invalid(fmt::format("{} is not a plain file, so the records were not written over "
                                     "it. Choose another name for the export.",
                                     shown))
            .said(Said("export.notAFile", {{"path", shown}})));
  }
  // A full or read-only disk, or a file the program may not write, in those words; any other
  // failure names the file and what the system said.
  auto refused = [&](std::string text, std::error_code failure) {
    if (auto refusal = DbError::io_refusal(failure.value(), path)) return std::move(*refusal);
    return DbError::invalid(
        std::move(text),
        Said("export.writeFailed", {{"path", path_text(path)}, {"why", failure.message()}}));
  };
  auto side = SideFile::create(path);
  if (!side) {
    return std::unexpected(refused(
        fmt::format("{} cannot be written: {}", path.string(), side.error().message()),
        side.error()));
  }
  std::string buffer;
  std::error_code failure;
  auto flush = [&]() -> bool {
    if (std::error_code e = side->write(buffer)) {
      failure = e;
      return false;
    }
    buffer.clear();
    return true;
  };
  auto fail_write = [&]() {
    return refused(fmt::format("writing {} failed: {}", path.string(), failure.message()),
                   failure);
  };
  buffer.append(bom);
  auto written = write_csv(db, table, find, sort, sight, buffer, [&]() -> DbResult<void> {
    if (buffer.size() >= 8192 && !flush()) return std::unexpected(fail_write());
    return {};
  });
  if (written.has_value() && flush()) {
    const std::error_code placed = side->place();
    if (!placed) return *written;
    failure = placed;
  }
  if (!written) return std::unexpected(written.error());
  return std::unexpected(fail_write());
}

DbResult<CsvText> export_csv_text(Database& db, const Identifier& table,
                                  const std::optional<Find>& find, const std::vector<SortKey>& sort,
                                  const records::Sight& sight) {
  CsvText out;
  out.text.append(bom);
  // A line that takes the text past the limit is refused: the text goes with it.
  auto written = write_csv(db, table, find, sort, sight, out.text, [&]() -> DbResult<void> {
    if (out.text.size() > csv_text_limit) {
      return std::unexpected(
          DbError::invalid("these records are too many to send to another computer in one go; "
                           "export them at the host, or find fewer first")
              .said(Said("export.tooMany")));
    }
    return {};
  });
  if (!written) return std::unexpected(written.error());
  if (!is_utf8(out.text))
    return std::unexpected(DbError::invalid("the export was not valid text"));
  out.records = *written;
  return out;
}

}  // namespace orvan::core
