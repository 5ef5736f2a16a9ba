#include "orvan/core/storage/collation.hpp"

#include <sqlite3.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>

namespace orvan::core {

namespace {

// The root locale is named outright: the default locale would bring its own tailoring
// (Turkish dotless i, for one) into what should be the same order everywhere.
const icu::Collator& collator() {
  static const std::unique_ptr<icu::Collator> shared = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !c) std::abort();  // the root data is built into ICU
    c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    if (U_FAILURE(status)) std::abort();
    return c;
  }();
  return *shared;
}

// Both the comparison and the sort key go through this one conversion, so invalid bytes
// are replaced the same way on both roads and the two orders cannot drift apart.
icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string_view value_bytes(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  int n = sqlite3_value_bytes(v);
  return {p != nullptr ? p : "", static_cast<std::size_t>(n)};
}

std::string lossy(std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c >= 0x80) {
      std::string out;
      unicode(bytes).toUTF8String(out);
      return out;
    }
  }
  return std::string(bytes);
}

int compare_callback(void*, int na, const void* a, int nb, const void* b) {
  return compare_text({static_cast<const char*>(a), static_cast<std::size_t>(na)},
                      {static_cast<const char*>(b), static_cast<std::size_t>(nb)});
}

void fold_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string folded = type == SQLITE_TEXT ? fold(value_bytes(v)) : fold(as_text(v));
  sqlite3_result_text64(ctx, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void key_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  std::vector<std::uint8_t> key =
      type == SQLITE_TEXT ? sort_key(value_bytes(v)) : sort_key(as_text(v));
  sqlite3_result_blob64(ctx, key.data(), key.size(), SQLITE_TRANSIENT);
}

}  // namespace

int compare_text(std::string_view a, std::string_view b) {
  // Equal bytes are equal text. Anything else ICU compares over the UTF-8 itself, skipping
  // the equal start and reading ill-formed bytes as U+FFFD as the conversion does, so no
  // UTF-16 copies are made per comparison.
  if (a == b) return 0;
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r =
      collator().compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                             icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (U_FAILURE(status)) return a.compare(b);
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

std::vector<std::uint8_t> sort_key(std::string_view text) {
  icu::UnicodeString u = unicode(text);
  std::vector<std::uint8_t> key(text.size() * 3 + 4);
  int32_t n = collator().getSortKey(u, key.data(), static_cast<int32_t>(key.size()));
  // ICU says how long the key is even when the buffer was short; a second pass then
  // writes it whole rather than a truncated key that would order wrongly.
  if (n > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<std::size_t>(n));
    n = collator().getSortKey(u, key.data(), n);
  }
  // ICU counts the terminating zero byte; it carries no order of its own.
  if (n > 0 && key[static_cast<std::size_t>(n) - 1] == 0) --n;
  key.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return key;
}

std::string fold(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = unicode(text);
  u.toLower(icu::Locale::getRoot());
  u.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x03C2)),
                   icu::UnicodeString(static_cast<UChar32>(0x03C3)));
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string real_text(double value) {
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (std::isnan(value)) return "NaN";
  // The shortest fixed form that reads back as the same double; the largest doubles
  // need a little over 300 digits.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  std::string out(buffer, end);
  return out;
}

std::string as_text(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_value_int64(value));
    case SQLITE_FLOAT:
      return real_text(sqlite3_value_double(value));
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_value_blob(value));
      int n = sqlite3_value_bytes(value);
      return lossy({p != nullptr ? p : "", static_cast<std::size_t>(n)});
    }
    case SQLITE_NULL:
      return {};
    default:
      return lossy(value_bytes(value));
  }
}

std::expected<void, SqliteError> register_collation(sqlite3* db) {
  int rc = sqlite3_create_collation_v2(db, "orvan_text", SQLITE_UTF8, nullptr, compare_callback,
                                       nullptr);
  if (rc != SQLITE_OK) return std::unexpected(SqliteError::engine(db, rc));
  // Innocuous as well as deterministic: with the schema untrusted, SQLite runs only
  // innocuous functions inside views, indexes, CHECKs and generated columns.
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  rc = sqlite3_create_function_v2(db, "orvan_fold", 1, flags, nullptr, fold_function, nullptr,
                                  nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(SqliteError::engine(db, rc));
  rc = sqlite3_create_function_v2(db, "orvan_key", 1, flags, nullptr, key_function, nullptr,
                                  nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(SqliteError::engine(db, rc));
  return {};
}

}  // namespace orvan::core
