/*
 * Reduces a database to a `Fingerprint` that can be compared with another: row counts, integer
 * sums, column shapes and a content digest per table, plus the field catalog.
 * `Database::fingerprint` lists the tables and steps through each one once, handing the current
 * row first to the running sums and then to `RowDigest`. The digest is read with `hex` after the
 * last row, since that call flushes the batch still filling and collects the hashing threads. Sums
 * that could not be kept exact are asked of SQLite afterwards. A failed query ends the work with
 * its error, not with a partial result.
 */
#include "orvan/core/storage/fingerprint.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <numeric>
#include <optional>
#include <system_error>

#include "orvan/core/base/sha256.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::json {

// Accepts an array of exactly two strings. A third element is refused inside the callback with
// length 3, before a slot is chosen for it; a short array shows only after the loop, so `["a"]`
// leaves n at 1 and is reported with length 1.
Read Codec<std::pair<std::string, std::string>>::read(Input& in, const Token& t,
                                                      std::pair<std::string, std::string>& out) {
  constexpr std::string_view expecting = "a tuple of size 2";
  if (t.kind != Kind::Array) return invalid_type(describe(t), expecting);
  std::size_t n = 0;
  Read r = read_elements(in, [&](const Token& e) -> Read {
    if (n >= 2) return invalid_length(n + 1, expecting);
    std::string& slot = n == 0 ? out.first : out.second;
    ++n;
    return Codec<std::string>::read(in, e, slot);
  });
  if (!r) return r;
  if (n != 2) return invalid_length(n, expecting);
  return {};
}

void Codec<std::pair<std::string, std::string>>::write(
    Writer& w, const std::pair<std::string, std::string>& v) {
  w.begin_array();
  w.string(v.first);
  w.string(v.second);
  w.end_array();
}

}  // namespace orvan::json

namespace orvan::core {

std::string fingerprint_json(const Fingerprint& print) { return json::to_text(print); }

json::Result<Fingerprint> read_fingerprint(std::string_view text) {
  return json::from_text<Fingerprint>(text);
}

namespace {

// Follows SQLite's rule that a declared type containing "INT" in any letter case has integer
// affinity: "bigint" becomes "BIGINT" and matches, "TEXT" does not.
bool integer_affinity(std::string_view declared) {
  std::string upper(declared);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper.find("INT") != std::string::npos;
}

// Rows are hashed one by one, their cells taken in column-name order with their storage
// class, and the row hashes added up: the digest then does not depend on row order or
// rowids (which a compacting copy may renumber) nor on the order of the columns.
//
// The rows' bytes are gathered in batches on the thread that steps the statement, and each
// full batch is hashed on a thread of its own while the next one fills (the sum does not
// depend on the order in which batches are added); at most `in_flight` batches wait, so
// memory stays bounded whatever the table's size.
class RowDigest {
 public:
  using Sum = std::array<std::uint64_t, 2>;

  // `order` lists the statement's columns in name order.
  RowDigest(sqlite3_stmt* rows, std::vector<int> order) : order_(std::move(order)) {
    // The encoded names are built once here, in the same order as `order_`, so that `names_[i]`
    // belongs to column `order_[i]` in every row. SQLite may return null for a name when memory
    // runs out.
    for (int c : order_) {
      const char* name = sqlite3_column_name(rows, c);
      std::string prefix;
      put(prefix, std::string_view(name != nullptr ? name : ""));
      names_.push_back(std::move(prefix));
    }
  }
  // If the caller leaves early on a failed step, batches may still be hashing; they are waited for
  // here.
  ~RowDigest() {
    for (auto& pending : pending_) pending.wait();
  }
  RowDigest(const RowDigest&) = delete;
  RowDigest& operator=(const RowDigest&) = delete;

  // Each cell enters as its length-prefixed name, one byte for the storage class, then the value.
  // The integer 5 in a column "id" takes 8 + 2 + 1 + 8 = 19 bytes; a NULL stops after the class
  // byte.
  void add_row(sqlite3_stmt* row) {
    for (std::size_t i = 0; i < order_.size(); ++i) {
      const int c = order_[i];
      batch_.bytes.append(names_[i]);
      // Asked before the value is fetched, because SQLite leaves the reported type undefined once
      // a cell has been converted.
      int type = sqlite3_column_type(row, c);
      batch_.bytes.push_back(static_cast<char>(type));
      switch (type) {
        case SQLITE_INTEGER:
          put_number(batch_.bytes, static_cast<std::uint64_t>(sqlite3_column_int64(row, c)));
          break;
        case SQLITE_FLOAT: {
          double d = sqlite3_column_double(row, c);
          std::uint64_t bits = 0;
          // The double's bit pattern is hashed, so no rounding through a text form can make two
          // different values look equal.
          std::memcpy(&bits, &d, sizeof bits);
          put_number(batch_.bytes, bits);
          break;
        }
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
          const void* p = type == SQLITE_TEXT
                              ? static_cast<const void*>(sqlite3_column_text(row, c))
                              : sqlite3_column_blob(row, c);
          // The length is asked after the pointer, so it counts the bytes in the form just
          // fetched. An empty blob comes back as a null pointer with length 0, hence the "" below.
          int n = sqlite3_column_bytes(row, c);
          put(batch_.bytes, std::string_view(static_cast<const char*>(p != nullptr ? p : ""),
                                             static_cast<std::size_t>(n)));
          break;
        }
        default:
          break;
      }
    }
    batch_.ends.push_back(batch_.bytes.size());
    // Checked only after a whole row, so a row is never split between batches and a batch may
    // exceed the mark by part of its last row.
    if (batch_.bytes.size() >= batch_bytes) hand_over();
  }

  // The digest of every row added; none when SHA-256 cannot be had.
  std::optional<std::string> hex() {
    // The last batch is usually not full and would be missing from the sum without this. A table
    // with no rows yields 32 zeros.
    hand_over();
    while (!pending_.empty()) take_oldest();
    if (failed_) return std::nullopt;
    return fmt::format("{:016x}{:016x}", sum_[0], sum_[1]);
  }

 private:
  // 2 MiB, or 2097152 bytes. With three batches waiting and one filling, about 8 MiB are held,
  // plus whatever long last rows add.
  static constexpr std::size_t batch_bytes = std::size_t{1} << 21;
  static constexpr std::size_t in_flight = 3;

  struct Batch {
    std::string bytes;
    std::vector<std::size_t> ends;  // where each row's bytes end
  };

  // Touches nothing but its own batch, so it can run beside the stepping thread without a lock.
  // Each row gets its own SHA-256, of which the first 16 bytes are used as two 64-bit numbers.
  static std::optional<Sum> hash(const Batch& batch) {
    Sha256 digest;
    Sum sum{};
    std::size_t begin = 0;
    for (std::size_t end : batch.ends) {
      digest.add(batch.bytes.data() + begin, end - begin);
      const Sha256Sum row = digest.finish();
      for (std::size_t lane = 0; lane < sum.size(); ++lane) {
        std::uint64_t v = 0;
        // Read with the highest byte first: lane 0 takes bytes 0 to 7 and lane 1 bytes 8 to 15, so
        // bytes 01 02 … become 0x0102….
        for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | row[lane * 8 + i];
        // Unsigned addition wraps at 64 bits, which keeps the result independent of order. Unlike
        // XOR, it does not let two identical rows cancel out.
        sum[lane] += v;
      }
      begin = end;
    }
    return sum;
  }

  void hand_over() {
    if (batch_.ends.empty()) return;
    if (pending_.size() >= in_flight) take_oldest();
    // Shared between the thread and this function, so that the batch is still at hand in the catch
    // block if the thread cannot be started.
    auto shared = std::make_shared<Batch>(std::move(batch_));
    batch_ = Batch{};
    // The extra 4096 bytes leave room for a row that crosses the mark without growing the buffer
    // again.
    batch_.bytes.reserve(batch_bytes + 4096);
    try {
      pending_.push_back(std::async(std::launch::async, [shared] { return hash(*shared); }));
    } catch (const std::system_error&) {
      add(hash(*shared));  // no thread to be had: hashed here
    }
  }

  // Blocks until the oldest batch is hashed. The callers make sure that something is pending.
  void take_oldest() {
    add(pending_.front().get());
    pending_.pop_front();
  }

  void add(const std::optional<Sum>& part) {
    if (!part) {
      failed_ = true;
      return;
    }
    for (std::size_t lane = 0; lane < sum_.size(); ++lane) sum_[lane] += (*part)[lane];
  }

  // Eight bytes, lowest first, whatever the machine's byte order: 258 is written as 02 01 and six
  // zeros.
  static void put_number(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  // The length in front keeps neighbouring texts apart: "ab" then "c" gives other bytes than "a"
  // then "bc".
  static void put(std::string& out, std::string_view text) {
    put_number(out, text.size());
    out.append(text);
  }

  std::vector<int> order_;
  std::vector<std::string> names_;  // each column's name as it enters a row's bytes
  Batch batch_;
  std::deque<std::future<std::optional<Sum>>> pending_;
  Sum sum_{};
  bool failed_ = false;
};

// The sum of an integer column added up while the rows go by. Only whole numbers are
// added; a cell of another kind, or a sum past 64 bits, leaves the sum to SQLite's own
// SUM, whose conversions and overflow error then stand.
struct RunningSum {
  // -1 means not found; `fingerprint` then clears `exact`, so `add` returns before using it.
  int column = -1;  // in the statement
  std::int64_t sum = 0;
  bool exact = true;

  void add(sqlite3_stmt* row) {
    if (!exact) return;
    switch (sqlite3_column_type(row, column)) {
      // Skipped as SUM skips it; a column of nothing but NULLs stays at 0.
      case SQLITE_NULL:
        return;
      case SQLITE_INTEGER:
        // On overflow the builtin stores the wrapped value in `sum`, so `sum` may be used only
        // while `exact` holds.
        if (__builtin_add_overflow(sum, sqlite3_column_int64(row, column), &sum)) exact = false;
        return;
      default:
        exact = false;
    }
  }
};

}  // namespace

// Lists the application's own `_sys_` tables along with the users'; only SQLite's internal ones
// are left out. `substr` is used since `_` in a LIKE pattern would match any character.
DbResult<std::vector<std::string>> Database::all_tables() {
  auto st = statement(
      "SELECT name FROM sqlite_schema WHERE type = 'table' AND substr(name, 1, 7) <> 'sqlite_' "
      "ORDER BY name");
  if (!st) return std::unexpected(st.error());
  std::vector<std::string> names;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(DbError(row.error()));
    if (!*row) return names;
    auto name = st->text(0);
    if (!name) return std::unexpected(DbError(name.error()));
    names.push_back(std::move(*name));
  }
}

DbResult<std::vector<ColumnShape>> Database::column_shapes(const Identifier& table) {
  auto st = statement(fmt::format("PRAGMA table_info({})", table.quoted()));
  if (!st) return std::unexpected(st.error());
  std::vector<ColumnShape> shapes;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(DbError(row.error()));
    if (!*row) break;
    auto name = st->text(1);
    auto type = st->text(2);
    auto not_null = st->integer(3);
    auto dflt = st->optional_text(4);
    auto pk = st->integer(5);
    if (!name) return std::unexpected(DbError(name.error()));
    if (!type) return std::unexpected(DbError(type.error()));
    if (!not_null) return std::unexpected(DbError(not_null.error()));
    if (!dflt) return std::unexpected(DbError(dflt.error()));
    if (!pk) return std::unexpected(DbError(pk.error()));
    shapes.push_back(ColumnShape{std::move(*name), std::move(*type), *not_null != 0,
                                 std::move(*dflt), *pk != 0});
  }
  std::stable_sort(shapes.begin(), shapes.end());
  return shapes;
}

DbResult<CatalogShape> Database::catalog_shape() {
  auto st = statement(
      "SELECT table_ident, field_ident, type_tag FROM _sys_field_meta ORDER BY table_ident, "
      "field_ident");
  if (!st) return std::unexpected(st.error());
  CatalogShape out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(DbError(row.error()));
    if (!*row) return out;
    auto table = st->text(0);
    auto field = st->text(1);
    auto tag = st->text(2);
    if (!table) return std::unexpected(DbError(table.error()));
    if (!field) return std::unexpected(DbError(field.error()));
    if (!tag) return std::unexpected(DbError(tag.error()));
    out[*table].emplace_back(std::move(*field), std::move(*tag));
  }
}

// SQLite changes this number when another connection commits, not for this connection's own
// commits. Only values read on the same connection can be compared.
DbResult<std::int64_t> Database::data_version() {
  auto st = statement("PRAGMA data_version");
  if (!st) return std::unexpected(st.error());
  if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
  auto v = st->integer(0);
  if (!v) return std::unexpected(DbError(v.error()));
  return *v;
}

DbResult<Fingerprint> Database::fingerprint() {
  auto tables = all_tables();
  if (!tables) return std::unexpected(tables.error());
  Fingerprint print;
  auto integer_of = [&](const std::string& sql) -> DbResult<std::int64_t> {
    auto st = statement(sql);
    if (!st) return std::unexpected(st.error());
    if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
    auto v = st->integer(0);
    if (!v) return std::unexpected(DbError(v.error()));
    return *v;
  };
  // One pass over each table's rows gives its count, its integer sums and its digest.
  for (const auto& name : *tables) {
    Identifier table(name);
    auto shapes = column_shapes(table);
    if (!shapes) return std::unexpected(shapes.error());
    auto rows = Statement::prepare(db_, fmt::format("SELECT * FROM {}", table.quoted()));
    if (!rows) return std::unexpected(DbError(rows.error()));
    std::vector<int> order(static_cast<std::size_t>(rows->column_count()));
    std::iota(order.begin(), order.end(), 0);
    // Sorts column indexes, not names: for columns `_id`, `name`, `age` the order becomes 0, 2, 1.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return rows->column_name(a) < rows->column_name(b); });
    std::vector<std::pair<std::string, RunningSum>> sums;
    for (const auto& shape : *shapes) {
      if (!integer_affinity(shape.declared_type)) continue;
      RunningSum running;
      for (int c = 0; c < rows->column_count(); ++c)
        if (rows->column_name(c) == shape.name) running.column = c;
      // A column that the SELECT does not return goes straight to the SUM query below.
      running.exact = running.column >= 0;
      sums.emplace_back(shape.name, running);
    }
    RowDigest digest(rows->raw(), std::move(order));
    std::int64_t count = 0;
    while (true) {
      auto row = rows->step();
      if (!row) return std::unexpected(DbError(row.error()));
      if (!*row) break;
      ++count;
      for (auto& [column, running] : sums) running.add(rows->raw());
      digest.add_row(rows->raw());
    }
    print.row_counts[name] = count;
    for (auto& [column, running] : sums) {
      if (running.exact) {
        print.numeric_sums[name + "." + column] = running.sum;
        continue;
      }
      // If whole numbers pass 64 bits, SUM itself raises an error and the fingerprint fails with
      // it.
      auto sum = integer_of(fmt::format("SELECT COALESCE(SUM({}), 0) FROM {}",
                                        Identifier(column).quoted(), table.quoted()));
      if (!sum) return std::unexpected(sum.error());
      print.numeric_sums[name + "." + column] = *sum;
    }
    print.schema[name] = std::move(*shapes);
    auto hex = digest.hex();
    if (!hex) return std::unexpected(DbError::invalid("SHA-256 is not available"));
    print.content[name] = std::move(*hex);
  }
  auto catalog = catalog_shape();
  if (!catalog) return std::unexpected(catalog.error());
  print.catalog = std::move(*catalog);
  return print;
}

}  // namespace orvan::core
