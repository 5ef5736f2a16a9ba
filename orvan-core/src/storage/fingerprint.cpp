#include "storage/fingerprint.hpp"

#include <fmt/core.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "storage/database.hpp"

namespace orvan::json {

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
class RowDigest {
 public:
  void add_row(sqlite3_stmt* row, const std::vector<int>& order) {
    bytes_.clear();
    for (int c : order) {
      const char* name = sqlite3_column_name(row, c);
      put(std::string_view(name != nullptr ? name : ""));
      int type = sqlite3_column_type(row, c);
      bytes_.push_back(static_cast<char>(type));
      switch (type) {
        case SQLITE_INTEGER:
          put_number(static_cast<std::uint64_t>(sqlite3_column_int64(row, c)));
          break;
        case SQLITE_FLOAT: {
          double d = sqlite3_column_double(row, c);
          std::uint64_t bits = 0;
          std::memcpy(&bits, &d, sizeof bits);
          put_number(bits);
          break;
        }
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
          const void* p = type == SQLITE_TEXT
                              ? static_cast<const void*>(sqlite3_column_text(row, c))
                              : sqlite3_column_blob(row, c);
          int n = sqlite3_column_bytes(row, c);
          put(std::string_view(static_cast<const char*>(p != nullptr ? p : ""),
                               static_cast<std::size_t>(n)));
          break;
        }
        default:
          break;
      }
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes_.data(), bytes_.size(), md, &len, EVP_sha256(), nullptr);
    for (std::size_t lane = 0; lane < sum_.size(); ++lane) {
      std::uint64_t v = 0;
      for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | md[lane * 8 + i];
      sum_[lane] += v;
    }
  }

  std::string hex() const { return fmt::format("{:016x}{:016x}", sum_[0], sum_[1]); }

 private:
  void put_number(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void put(std::string_view text) {
    put_number(text.size());
    bytes_.append(text);
  }

  std::string bytes_;
  std::array<std::uint64_t, 2> sum_{};
};

}  // namespace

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
  for (const auto& name : *tables) {
    Identifier table(name);
    auto count = integer_of(fmt::format("SELECT count(*) FROM {}", table.quoted()));
    if (!count) return std::unexpected(count.error());
    print.row_counts[name] = *count;
    auto shapes = column_shapes(table);
    if (!shapes) return std::unexpected(shapes.error());
    for (const auto& shape : *shapes) {
      if (!integer_affinity(shape.declared_type)) continue;
      auto sum = integer_of(fmt::format("SELECT COALESCE(SUM({}), 0) FROM {}",
                                        Identifier(shape.name).quoted(), table.quoted()));
      if (!sum) return std::unexpected(sum.error());
      print.numeric_sums[name + "." + shape.name] = *sum;
    }
    print.schema[name] = std::move(*shapes);

    auto rows = Statement::prepare(db_, fmt::format("SELECT * FROM {}", table.quoted()));
    if (!rows) return std::unexpected(DbError(rows.error()));
    std::vector<int> order(static_cast<std::size_t>(rows->column_count()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return rows->column_name(a) < rows->column_name(b); });
    RowDigest digest;
    while (true) {
      auto row = rows->step();
      if (!row) return std::unexpected(DbError(row.error()));
      if (!*row) break;
      digest.add_row(rows->raw(), order);
    }
    print.content[name] = digest.hex();
  }
  auto catalog = catalog_shape();
  if (!catalog) return std::unexpected(catalog.error());
  print.catalog = std::move(*catalog);
  return print;
}

}  // namespace orvan::core
