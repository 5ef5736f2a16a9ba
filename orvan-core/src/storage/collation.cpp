#include "orvan/core/storage/collation.hpp"

#include <sqlite3.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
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

// The primary rank of each printable ASCII character under the collation (letters of
// either case share one), and of each two-byte character whose primary weight is an
// ASCII letter's (É has e's); 0 for a character left to ICU. Read from the collator itself
// once, so the shortcut below cannot drift from it.
struct Ranks {
  std::array<std::uint8_t, 128> ascii{};
  std::array<std::uint8_t, 0x780> two{};  // U+0080 to U+07FF
};

const Ranks& collation_ranks() {
  static const Ranks ranks = [] {
    Ranks out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> primary(collator().clone());
    if (!primary) return out;
    primary->setStrength(icu::Collator::PRIMARY);
    auto one = [](unsigned cp) { return icu::UnicodeString(static_cast<UChar32>(cp)); };
    std::vector<char> chars;
    for (char c = 0x20; c < 0x7F; ++c) {
      // one with no primary weight of its own would not decide a comparison
      if (primary->compare(one(c), icu::UnicodeString(), status) != UCOL_EQUAL) chars.push_back(c);
    }
    auto order = [&](char a, char b) { return primary->compare(one(a), one(b), status); };
    std::ranges::stable_sort(chars, [&](char a, char b) { return order(a, b) == UCOL_LESS; });
    std::uint8_t rank = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      if (i == 0 || order(chars[i - 1], chars[i]) != UCOL_EQUAL) ++rank;
      out.ascii[static_cast<unsigned char>(chars[i])] = rank;
    }
    for (std::size_t k = 0; k < out.two.size(); ++k) {
      for (char letter = 'a'; letter <= 'z'; ++letter) {
        if (primary->compare(one(static_cast<unsigned>(k + 0x80)), one(letter), status) ==
            UCOL_EQUAL) {
          out.two[k] = out.ascii[static_cast<unsigned char>(letter)];
          break;
        }
      }
    }
    if (U_FAILURE(status)) out = Ranks{};
    return out;
  }();
  return ranks;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// A number's digits without its leading zeros.
std::string_view significant(std::string_view digits) {
  std::size_t z = 0;
  while (z + 1 < digits.size() && digits[z] == '0') ++z;
  return digits.substr(z);
}

// The order of two texts decided at their first differing byte, when that place alone
// decides it: the same start (ASCII, so no contraction or combining mark reaches past
// it), then two ranked characters of different primary rank, or two numbers of different
// value. The collation compares primary weights over the whole text before anything
// else, so a difference there is the answer. Anything else (a case or accent difference,
// numbers equal but for leading zeros, other characters near the difference) is left to
// ICU: 2 then.
int ascii_order(std::string_view a, std::string_view b) {
  constexpr int undecided = 2;
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) {
    if (!is_ascii(a[i])) return undecided;
    ++i;
  }
  const Ranks& ranks = collation_ranks();
  // The rank of the character at `at` when it alone decides, followed by ASCII or the
  // end; -1 at the end, 0 for a character left to ICU.
  auto rank_at = [&](std::string_view s, std::size_t at) -> int {
    if (at >= s.size()) return -1;
    const auto c = static_cast<unsigned char>(s[at]);
    int r = 0;
    std::size_t next = at + 1;
    if (c < 0x80) {
      r = ranks.ascii[c];
    } else if (c >= 0xC2 && c <= 0xDF && next < s.size() &&
               (static_cast<unsigned char>(s[next]) & 0xC0) == 0x80) {
      r = ranks.two[((c & 0x1Fu) << 6 | (static_cast<unsigned char>(s[next]) & 0x3Fu)) - 0x80];
      ++next;
    }
    if (next < s.size() && !is_ascii(s[next])) return 0;
    return r;
  };
  const int ra = rank_at(a, i);
  const int rb = rank_at(b, i);
  if (ra == 0 || rb == 0) return undecided;
  const bool da = i < a.size() && is_digit(a[i]);
  const bool db = i < b.size() && is_digit(b[i]);
  if ((da && db) || ((da || db) && i > 0 && is_digit(a[i - 1]))) {
    std::size_t from = i;
    while (from > 0 && is_digit(a[from - 1])) --from;
    auto run = [&](std::string_view s, std::string_view& digits) {
      std::size_t end = i;
      while (end < s.size() && is_digit(s[end])) ++end;
      // a digit of another script may go on with the number; ICU splits long ones
      if ((end < s.size() && !is_ascii(s[end])) || end - from > 200) return false;
      digits = significant(s.substr(from, end - from));
      return digits.size() <= 30;
    };
    std::string_view x, y;
    if (!run(a, x) || !run(b, y)) return undecided;
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    const int c = x.compare(y);
    if (c == 0) return undecided;
    return c < 0 ? -1 : 1;
  }
  if (ra < 0) return -1;  // every ranked character has a primary weight
  if (rb < 0) return 1;
  if (ra == rb) return undecided;
  return ra < rb ? -1 : 1;
}

// Both the comparison and the sort key go through this one conversion, so invalid bytes
// are replaced the same way on both roads and the two orders cannot drift apart.
icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Lower-casing by ICU in the root locale, every sigma as U+03C3.
std::string icu_fold(std::string_view text) {
  icu::UnicodeString u = unicode(text);
  u.toLower(icu::Locale::getRoot());
  u.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x03C2)),
                   icu::UnicodeString(static_cast<UChar32>(0x03C3)));
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The folded form of each two-byte character (U+0080 to U+07FF: Latin, Greek, Cyrillic,
// Armenian, Hebrew, Arabic and more), worked out by ICU once. In the root locale
// lower-casing maps each character on its own but for the final sigma, which folding
// makes σ like any other, so a text folds a character at a time. A size past `bytes`
// leaves the character to ICU.
struct Folded {
  char bytes[4];
  std::uint8_t size;
};

const std::array<Folded, 0x780>& two_byte_folds() {
  static const std::array<Folded, 0x780> table = [] {
    std::array<Folded, 0x780> out{};
    for (std::size_t k = 0; k < out.size(); ++k) {
      const auto cp = static_cast<unsigned>(k + 0x80);
      const char utf8[2] = {static_cast<char>(0xC0 | (cp >> 6)),
                            static_cast<char>(0x80 | (cp & 0x3F))};
      const std::string f = icu_fold(std::string_view(utf8, 2));
      Folded& slot = out[k];
      slot.size = f.size() <= sizeof slot.bytes ? static_cast<std::uint8_t>(f.size()) : 0xFF;
      if (f.size() <= sizeof slot.bytes) std::copy(f.begin(), f.end(), slot.bytes);
    }
    return out;
  }();
  return table;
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

bool all_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return is_ascii(c); });
}

// The text a function reads of a non-NULL value: a text's own bytes, anything else in
// the form `as_text` gives, held in `spare`.
std::string_view text_of(sqlite3_value* v, std::string& spare) {
  if (sqlite3_value_type(v) == SQLITE_TEXT) return value_bytes(v);
  spare = as_text(v);
  return spare;
}

// orvan_like(pattern, x) is orvan_fold(x) LIKE pattern ESCAPE '\' for a folded pattern.
// SQLite's LIKE already ignores the case of ASCII letters, so text that is all ASCII is
// matched as it stands, sparing a folded copy per record.
void like_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (pattern == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  // the limit SQLite's LIKE holds patterns to
  if (sqlite3_value_bytes(argv[0]) >
      sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
    sqlite3_result_error(ctx, "LIKE or GLOB pattern too complex", -1);
    return;
  }
  std::string spare;
  std::string_view text = text_of(argv[1], spare);
  // LIKE reads its text up to the first NUL, as sqlite3_strlike does
  std::string folded;
  const char* subject = nullptr;
  if (sqlite3_value_type(argv[1]) == SQLITE_TEXT && all_ascii(text)) {
    subject = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  } else {
    folded = fold(text);
    subject = folded.c_str();
  }
  if (subject == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  sqlite3_result_int(ctx, sqlite3_strlike(pattern, subject, '\\') == 0 ? 1 : 0);
}

// orvan_same(x, y) is orvan_fold(x) = orvan_fold(y). Folding maps each character on its
// own (every sigma the same), so the two agree on an ASCII start exactly when its letters
// agree without case: a difference there answers without folding anything, and only a
// rest from the first non-ASCII byte on is folded.
void same_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string spare_a, spare_b;
  const std::string_view a = text_of(argv[0], spare_a);
  const std::string_view b = text_of(argv[1], spare_b);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::size_t i = 0;
  for (; i < a.size() && i < b.size(); ++i) {
    if (!is_ascii(a[i]) || !is_ascii(b[i])) break;
    if (lower(a[i]) != lower(b[i])) {
      sqlite3_result_int(ctx, 0);
      return;
    }
  }
  bool same = false;
  if (i == a.size() || i == b.size()) {
    same = i == a.size() && i == b.size();  // a folded rest is never empty
  } else {
    same = fold(a.substr(i)) == fold(b.substr(i));
  }
  sqlite3_result_int(ctx, same ? 1 : 0);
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
  if (const int quick = ascii_order(a, b); quick != 2) return quick;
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
  const auto& two = two_byte_folds();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      const Folded& f =
          two[((c & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu)) - 0x80];
      if (f.size <= sizeof f.bytes) {
        out.append(f.bytes, f.size);
        i += 2;
        continue;
      }
    }
    // from a character boundary on, ICU folds the rest as it would have folded the whole
    out += icu_fold(text.substr(i));
    break;
  }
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
  struct Function {
    const char* name;
    int arguments;
    void (*run)(sqlite3_context*, int, sqlite3_value**);
  };
  for (const Function& f :
       {Function{"orvan_fold", 1, fold_function}, Function{"orvan_key", 1, key_function},
        Function{"orvan_like", 2, like_function}, Function{"orvan_same", 2, same_function}}) {
    rc = sqlite3_create_function_v2(db, f.name, f.arguments, flags, nullptr, f.run, nullptr,
                                    nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(SqliteError::engine(db, rc));
  }
  return {};
}

}  // namespace orvan::core
