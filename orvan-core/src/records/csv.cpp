#include "records/csv.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "export/fenced.hpp"
#include "records/reading.hpp"
#include "schema/table_def.hpp"
#include "storage/database.hpp"
#include "storage/paths.hpp"
#include "text.hpp"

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

std::string number_text(double d) {
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  if (std::isnan(d)) return "NaN";
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
  if (ec != std::errc{}) return fmt::format("{}", d);
  return std::string(buffer, end);
}

// Writes the header and every record of the found set through `put`, which refuses a piece
// by returning an error.
DbResult<std::uint64_t> write_csv(Database& db, const Identifier& table,
                                  const std::optional<Find>& find,
                                  const std::vector<SortKey>& sort, const records::Sight& sight,
                                  const std::function<DbResult<void>(std::string_view)>& put) {
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  TableDef seen = sight.veiled(std::move(*def));
  std::string line;
  for (std::size_t i = 0; i < seen.fields.size(); ++i) {
    if (i) line += ',';
    line += export_::fenced(neutralised(seen.fields[i].display_name));
  }
  if (auto r = put(line); !r) return std::unexpected(r.error());
  if (auto r = put(crlf); !r) return std::unexpected(r.error());
  // One statement stepped to the end: no page is counted or skipped over again.
  return each_found_row(db, table, find.value_or(Find{}), sort, sight,
                        [&](const Row& row) -> DbResult<void> {
                          line.clear();
                          for (std::size_t i = 0; i < row.values.size(); ++i) {
                            if (i) line += ',';
                            line += export_::fenced(written_down(row.values[i]));
                          }
                          if (auto r = put(line); !r) return r;
                          return put(crlf);
                        });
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
  std::filesystem::path temp = path;
  temp += fmt::format(".{:08x}.part", std::random_device{}());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    return std::unexpected(DbError::invalid(
        fmt::format("{} cannot be written: {}", path.string(), std::strerror(errno))));
  }
  std::string buffer;
  std::optional<std::string> failure;
  auto flush = [&]() -> bool {
    std::string_view rest = buffer;
    while (!rest.empty()) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = std::strerror(errno);
        return false;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    buffer.clear();
    return true;
  };
  auto fail_write = [&]() {
    return DbError::invalid(fmt::format("writing {} failed: {}", path.string(), failure.value_or("")));
  };
  buffer.append(bom);
  auto written = write_csv(db, table, find, sort, sight, [&](std::string_view piece) -> DbResult<void> {
    buffer.append(piece);
    if (buffer.size() >= 8192 && !flush()) return std::unexpected(fail_write());
    return {};
  });
  bool ok = written.has_value() && flush();
  if (ok && ::fsync(fd) != 0) {
    failure = std::strerror(errno);
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    failure = std::strerror(errno);
    ok = false;
  }
  if (ok) {
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (!ec) return *written;
    failure = ec.message();
  }
  std::error_code ignored;
  std::filesystem::remove(temp, ignored);
  if (!written) return std::unexpected(written.error());
  return std::unexpected(fail_write());
}

DbResult<CsvText> export_csv_text(Database& db, const Identifier& table,
                                  const std::optional<Find>& find, const std::vector<SortKey>& sort,
                                  const records::Sight& sight) {
  CsvText out;
  out.text.append(bom);
  auto written = write_csv(db, table, find, sort, sight, [&](std::string_view piece) -> DbResult<void> {
    if (piece.size() > csv_text_limit - out.text.size()) {
      return std::unexpected(
          DbError::invalid("these records are too many to send to another computer in one go; "
                           "export them at the computer that holds the database, or find fewer "
                           "first")
              .said(Said("export.tooMany")));
    }
    out.text.append(piece);
    return {};
  });
  if (!written) return std::unexpected(written.error());
  std::size_t at = 0;
  while (at < out.text.size()) {
    // An ill-formed byte reads as U+FFFD of length 1; a real U+FFFD takes three bytes.
    auto step = decode_at(out.text, at);
    if (step.code == 0xFFFD && step.length == 1)
      return std::unexpected(DbError::invalid("the export was not valid text"));
    at += step.length;
  }
  out.records = *written;
  return out;
}

}  // namespace orvan::core
