/*
 * Converts a field's starting value between its variants, the text of an SQL DEFAULT clause and
 * JSON. check tells whether a default suits a field type, to_sql writes it for the clause, and
 * from_sql recognises the reported text again, keeping what it cannot recognise as an expression.
 * An expression is judged by check_default_sql, which first scans the text and then tries it out
 * in an in-memory SQLite database. to_sql does not repeat that judgement, so check has to come
 * before it. The JSON codec reads an array form as well as the tagged form that it writes.
 */
#include "orvan/core/schema/field_default.hpp"

#include <fmt/core.h>
#include <sqlite3.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "orvan/core/overload.hpp"
#include "orvan/core/text/utf8.hpp"
#include "orvan/core/value.hpp"
#include "schema/field_default_internal.hpp"

namespace orvan::core {

namespace {

namespace ft = field_type;
namespace fd = field_default;

// ---- reading a reported DEFAULT text ----

// The text without any white space, fully lower-cased.
std::string comparison_key(std::string_view text) {
  // White space inside quotes goes too, so the result serves only to recognise fixed spellings and
  // never to recover a value. "Date( 'now', 'localtime' )" becomes "date('now','localtime')".
  std::string squeezed;
  for (std::size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    if (!is_white_space(d.code)) squeezed.append(text.substr(i, d.length));
    i += d.length;
  }
  auto u = icu::UnicodeString::fromUTF8(squeezed);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Fails as soon as a parenthesis closes one that was not opened, even if the totals agree. Quotes
// are not considered, so parentheses inside a string count too.
bool balanced(std::string_view s) {
  int depth = 0;
  for (char c : s) {
    if (c == '(')
      ++depth;
    else if (c == ')' && --depth < 0)
      return false;
  }
  return depth == 0;
}

std::string_view strip_parentheses(std::string_view key) {
  // Testing the inside shows whether the outer two belong together: "((x))" loses both pairs,
  // while "(a)+(b)" is kept because "a)+(b" closes too early. The result is a view into key, which
  // has to outlive it.
  while (key.size() >= 2 && key.front() == '(' && key.back() == ')' &&
         balanced(key.substr(1, key.size() - 2))) {
    key = key.substr(1, key.size() - 2);
  }
  return key;
}

// Sign, digits with an optional point (a digit on one side at least), optional
// exponent; or inf, infinity, nan in any letter case.
std::optional<double> read_real(std::string_view s) {
  // The sign is taken off here and put back at the end, because from_chars accepts no plus sign.
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (same_ignoring_ascii_case(s, "inf") || same_ignoring_ascii_case(s, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (same_ignoring_ascii_case(s, "nan")) return negative ? -std::nan("") : std::nan("");
  std::size_t i = 0, before = 0, after = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++before;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++after;
  }
  // Refuses texts without a digit in the mantissa, such as ".", "-" or "e5".
  if (before + after == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Something is left over, as in "5x" or "1+2", so the text is not a plain number.
  if (i != s.size()) return std::nullopt;
  // from_chars wants a digit before an exponent: "5.e3" and ".5" are given one.
  std::string normal;
  // ".5" becomes "0.5" here, and below "5." becomes "5.0" and "5.e3" becomes "5.0e3".
  if (before == 0) normal += '0';
  normal.append(s);
  if (auto dot = normal.find('.');
      dot != std::string::npos &&
      (dot + 1 == normal.size() || normal[dot + 1] == 'e' || normal[dot + 1] == 'E')) {
    normal.insert(dot + 1, "0");
  }
  double d = 0;
  auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the float range: the exponent's sign tells overflow from underflow.
    bool tiny = normal.find("e-") != std::string::npos || normal.find("E-") != std::string::npos;
    d = tiny ? 0.0 : HUGE_VAL;
  } else if (ec != std::errc() || end != normal.data() + normal.size()) {
    return std::nullopt;
  }
  return negative ? -d : d;
}

// Reads quoted text, then a whole number, then a real. The order keeps 5 an integer, since
// read_real would accept it too and make it 5.0. No value means that from_sql treats the text as
// an expression.
std::optional<SqlValue> read_literal(std::string_view s) {
  if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') {
    std::string text;
    std::string_view inner = s.substr(1, s.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      text += inner[i];
      // Skips the second quote of a pair, so 'it''s' gives it's; literal() does the reverse.
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    return SqlValue(std::move(text));
  }
  if (auto n = read_whole(s)) return SqlValue(*n);
  if (auto d = read_real(s)) return SqlValue(*d);
  return std::nullopt;
}

// ---- the safe-expression check ----

// Walks the SQL text as SQLite's tokenizer would for quotes and comments and answers
// whether every parenthesis it opens is closed, none closes one it did not open, and
// no statement ends inside it; so the text stays inside the parentheses it goes in.
bool stays_inside(std::string_view s) {
  int depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // A semicolon would end the statement and a zero byte would end the text for SQLite. Inside
    // quotes a semicolon is plain text, which the branch below steps over.
    if (c == '\0' || c == ';') return false;
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      char close = c == '[' ? ']' : c;
      std::size_t j = i + 1;
      while (true) {
        if (j >= s.size()) return false;
        if (s[j] == '\0') return false;
        if (s[j] == close) {
          // A doubled quote stands for itself; brackets have no escape.
          if (close != ']' && j + 1 < s.size() && s[j + 1] == close) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // Leaves i on the closing quote, and the loop's own step moves past it, so parentheses
      // inside the quotes are not counted.
      i = j;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      // A line comment would swallow the closing parenthesis.
      return false;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      auto end = s.find("*/", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 1;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // A total of zero is not enough: "1) + (2" balances in number but would close the
      // surrounding parenthesis and open another.
      if (--depth < 0) return false;
    }
  }
  return depth == 0;
}

// What the authoriser saw while SQLite prepared the trial SELECT. The flags give the reason for a
// denial, which SQLite's own error would not tell in these words.
struct Probe {
  int selects = 0;
  bool read_table = false;
  bool other = false;
};

int authorise(void* data, int action, const char*, const char*, const char*, const char*) {
  auto* probe = static_cast<Probe*>(data);
  switch (action) {
    case SQLITE_SELECT:
      // The first SELECT is the wrapper that check_default_sql puts around the expression. A
      // second one belongs to the expression itself, so (SELECT 1) is denied although it reads no
      // table.
      if (++probe->selects > 1) {
        probe->read_table = true;
        return SQLITE_DENY;
      }
      return SQLITE_OK;
    // Functions are all let through here; the generated column trial later refuses those whose
    // result can change.
    case SQLITE_FUNCTION:
      return SQLITE_OK;
    case SQLITE_READ:
      probe->read_table = true;
      return SQLITE_DENY;
    default:
      probe->other = true;
      return SQLITE_DENY;
  }
}

// sqlite3_close fails and leaves the connection open while a statement is unfinalised, so the
// statement's owner has to be destroyed before the owner of the connection.
struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct Finalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

}  // namespace

// ---- FieldDefault ----

std::optional<std::string> FieldDefault::check(const FieldType& type,
                                               std::string_view field) const {
  // Words the refusal for a default that does not suit the type; an empty result of check means
  // the default is accepted.
  auto cannot = [&](std::string_view what) {
    return fmt::format("'{}' holds {}, so it cannot start out as {}.", field,
                       schema::type_words(type), what);
  };
  return std::visit(Overload{[&](const fd::Value& v) -> std::optional<std::string> {
                               // The value is converted as if it were to be stored, so a default
                               // has to meet the same conversion as an entry for this type.
                               auto stored = v.value.to_storage(type, field);
                               if (!stored) return stored.error().message();
                               return std::nullopt;
                             },
                             [&](const fd::Today&) -> std::optional<std::string> {
                               if (std::holds_alternative<ft::Date>(type)) return std::nullopt;
                               return cannot("today's date");
                             },
                             [&](const fd::Now&) -> std::optional<std::string> {
                               if (std::holds_alternative<ft::Time>(type) ||
                                   std::holds_alternative<ft::Timestamp>(type)) {
                                 return std::nullopt;
                               }
                               return cannot("the moment it was made");
                             },
                             [&](const fd::Expression& e) -> std::optional<std::string> {
                               auto safe = schema::check_default_sql(e.sql);
                               if (safe) return std::nullopt;
                               return fmt::format("'{}' cannot start out as {}: {}.", field, e.sql,
                                                  safe.error());
                             }},
                    *this);
}

// Expects a default that check has accepted: an expression is pasted in as it stands, and now
// becomes a date with time for every type but Time. Expressions and function calls are put in
// parentheses because SQLite demands them in a DEFAULT clause, while literals go without.
std::expected<std::string, ValueError> FieldDefault::to_sql(const FieldType& type,
                                                            std::string_view field) const {
  using Out = std::expected<std::string, ValueError>;
  return std::visit(Overload{[&](const fd::Value& v) -> Out {
                               auto written = v.value.to_written(type, field);
                               if (!written) return std::unexpected(std::move(written.error()));
                               return schema::literal(*written);
                             },
                             [](const fd::Today&) -> Out { return "(date('now','localtime'))"; },
                             [&](const fd::Now&) -> Out {
                               if (std::holds_alternative<ft::Time>(type))
                                 return "(time('now','localtime'))";
                               return "(datetime('now','localtime'))";
                             },
                             [](const fd::Expression& e) -> Out { return "(" + e.sql + ")"; }},
                    *this);
}

std::optional<FieldDefault> FieldDefault::from_sql(std::string_view text, const FieldType& type) {
  std::string_view trimmed = trim(text);
  // DEFAULT NULL has the same effect as no default, so both come back as none.
  if (trimmed.empty() || same_ignoring_ascii_case(trimmed, "null")) return std::nullopt;
  std::string key = comparison_key(trimmed);
  // Views into key, so key has to stay alive and unchanged through the comparisons below.
  std::string_view bare = strip_parentheses(key);
  if (bare == "current_date" || bare == "date('now','localtime')") return fd::Today{};
  // Time and date with time share one variant; to_sql picks the function again from the field
  // type.
  if (bare == "current_time" || bare == "current_timestamp" || bare == "time('now','localtime')" ||
      bare == "datetime('now','localtime')") {
    return fd::Now{};
  }
  // Read from the trimmed text and not from key, which would have turned 'New York' into
  // 'newyork'.
  if (auto stored = read_literal(trimmed)) return fd::Value{Value::from_storage(type, *stored)};
  return fd::Expression{std::string(trimmed)};
}

// ---- schema ----

namespace schema {

// Writes a stored value as SQL that SQLite reads back with the same storage class, apart from NaN,
// which becomes NULL. Reals get the shortest digits that give the same number again.
std::string literal(const SqlValue& stored) {
  return std::visit(
      Overload{[](const SqlNull&) -> std::string { return "NULL"; },
               [](std::int64_t n) -> std::string { return std::to_string(n); },
               [](double d) -> std::string {
                 // SQLite reads 9e999 as infinity and holds NaN as NULL.
                 if (std::isnan(d)) return "NULL";
                 if (std::isinf(d)) return d < 0 ? "-9e999" : "9e999";
                 double magnitude = std::fabs(d);
                 char buf[400];
                 // Very large and very small numbers take the exponent form, which avoids long
                 // runs of zeros. Zero is kept out of it by the middle test and is written as 0.0.
                 if (magnitude >= 1e16 || (magnitude != 0 && magnitude < 1e-4)) {
                   auto end =
                       std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
                   std::string s(buf, end);
                   // "1.5e-07" -> "1.5e-7", "1e+16" -> "1e16".
                   auto e = s.find('e');
                   std::string mantissa = s.substr(0, e);
                   std::string_view exp(s.c_str() + e + 1);
                   // For 1.5e-07 the mantissa is "1.5" and the exponent "-07"; the sign is
                   // remembered, the leading zero dropped, and the parts joined as 1.5e-7.
                   bool minus = !exp.empty() && exp[0] == '-';
                   if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.remove_prefix(1);
                   while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
                   return mantissa + "e" + (minus ? "-" : "") + std::string(exp);
                 }
                 auto end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed).ptr;
                 std::string s(buf, end);
                 // Without a point SQLite would read the number as an integer, so 5 is written as
                 // 5.0.
                 if (s.find('.') == std::string::npos) s += ".0";
                 return s;
               },
               [](const std::string& t) -> std::string {
                 std::string out = "'";
                 for (char c : t) {
                   out += c;
                   // A quote inside the text is doubled, or it would end the literal early: it's
                   // becomes 'it''s'.
                   if (c == '\'') out += '\'';
                 }
                 out += '\'';
                 return out;
               },
               [](const SqlBlob& b) -> std::string {
                 static constexpr char hex[] = "0123456789ABCDEF";
                 std::string out = "X'";
                 for (auto byte : b.bytes) {
                   // The high four bits come first, so the byte 0x4F is written as 4F.
                   out += hex[byte >> 4];
                   out += hex[byte & 15];
                 }
                 out += '\'';
                 return out;
               }},
      stored);
}

// Passes or refuses an expression in stages: the scan of the text, a SELECT that is only prepared,
// and a generated column that is really worked out. Each stage relies on the ones before it. The
// error is a phrase without a full stop, which FieldDefault::check puts into its own sentence.
std::expected<void, std::string> check_default_sql(std::string_view sql) {
  if (is_blank(sql)) return std::unexpected("there is no expression to work out");
  // Has to come before the text is placed in any SQL: "1) + (2" would otherwise turn the wrapper
  // into SELECT (1) + (2) and be prepared without complaint.
  if (!stays_inside(sql)) {
    return std::unexpected(
        "a default has to be one expression, with its brackets and quotes closed, no comment "
        "to the end of the line and no semicolon");
  }
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) !=
      SQLITE_OK) {
    // SQLite can hand back a connection even when opening fails, and it still has to be closed;
    // closing a null one does nothing.
    sqlite3_close(raw);
    return std::unexpected("the expression could not be tried");
  }
  std::unique_ptr<sqlite3, CloseDb> db(raw);
  // The expression is worked out once below; no default needs more than this.
  sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH, 1'000'000);

  // First as the one column of a SELECT that may read nothing.
  Probe probe;
  sqlite3_set_authorizer(db.get(), authorise, &probe);
  std::string select = "SELECT (" + std::string(sql) + ")";
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc =
      sqlite3_prepare_v2(db.get(), select.c_str(), static_cast<int>(select.size()), &stmt, &tail);
  std::unique_ptr<sqlite3_stmt, Finalize> statement(stmt);
  // Removed straight after preparing, because the authoriser would deny the CREATE TABLE and
  // INSERT of the second trial, and it points to a local variable.
  sqlite3_set_authorizer(db.get(), nullptr, nullptr);
  // The flags are looked at before rc, since a denial also makes the preparation fail and would
  // otherwise be reported as a mistake in the expression.
  if (probe.read_table)
    return std::unexpected("a default cannot read a table or hold a query of its own");
  if (probe.other) return std::unexpected("a default can only work out a value");
  if (rc != SQLITE_OK || !statement) {
    return std::unexpected(
        fmt::format("it is not an SQL expression ({})", sqlite3_errmsg(db.get())));
  }
  if (tail != select.c_str() + select.size() || sqlite3_column_count(statement.get()) != 1) {
    return std::unexpected("a default has to be one expression");
  }
  // SQLite prepares ?1 or :x without complaint and reads an unbound parameter as NULL, so it has
  // to be refused here.
  if (sqlite3_bind_parameter_count(statement.get()) != 0) {
    return std::unexpected("a default cannot hold a parameter");
  }
  statement.reset();

  // Then as a generated column, where SQLite itself refuses what can change from one
  // call to the next (random(), changes(), date('now'), …) and what only works on rows.
  std::string probe_sql = "CREATE TABLE probe(x, y AS (" + std::string(sql) +
                          "));"
                          "INSERT INTO probe(x) VALUES (1);"
                          "SELECT y FROM probe;";
  char* error = nullptr;
  // A generated column is virtual unless declared STORED and is worked out when read, so a row is
  // inserted and selected; without one, an expression that fails only when run would go unnoticed.
  rc = sqlite3_exec(db.get(), probe_sql.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  // The message belongs to SQLite, so it is copied first and then released; releasing null does
  // nothing.
  sqlite3_free(error);
  if (rc != SQLITE_OK) {
    // Relies on the wording of SQLite's message. If it does not match, the expression is still
    // refused, only with the general sentence below.
    if (message.find("non-deterministic") != std::string::npos) {
      return std::unexpected(
          "a default has to give the same value every time it is worked out (for the moment a "
          "record is made, use a today or now default)");
    }
    return std::unexpected(fmt::format("it is not an expression a default can hold ({})", message));
  }
  return {};
}

}  // namespace schema

}  // namespace orvan::core

// ---- JSON ----

namespace orvan::json {

namespace fd = core::field_default;
using namespace field_default_json;

namespace {

// Ties the position of a variant to its content: 0 is a value, 1 today, 2 now and 3 an expression.
// read_array uses the same numbers, so a change of order in the variants has to be made in both.
struct DefaultTagging : Tagged<DefaultShape, core::FieldDefault> {
  static Read read_variant(std::size_t i, Input& in, const Token& t, Type& out) {
    switch (i) {
      case 0: {
        // Read into a local first, so a failed read leaves out as it was.
        ValueContent c;
        if (Read r = json::read(in, t, c); !r) return r;
        out = fd::Value{std::move(c.value)};
        return {};
      }
      case 3: {
        ExpressionContent c;
        if (Read r = json::read(in, t, c); !r) return r;
        out = fd::Expression{std::move(c.sql)};
        return {};
      }
      default: {
        // Today and now carry nothing, but the token still goes through a read, whose failure is
        // passed on.
        NoDefaultContent c;
        if (Read r = json::read(in, t, c); !r) return r;
        if (i == 1)
          out = fd::Today{};
        else
          out = fd::Now{};
        return {};
      }
    }
  }

  // Today and now add no members of their own here. The names "value" and "sql" belong to the
  // stored form, so changing one affects JSON already written.
  static void write_members(Writer& w, const Type& v) {
    if (const auto* value = std::get_if<fd::Value>(&v)) {
      w.key("value");
      json::write(w, value->value);
    } else if (const auto* e = std::get_if<fd::Expression>(&v)) {
      w.key("sql");
      w.string(e->sql);
    }
  }
};

// ["value",V], ["expression",S], ["today"], ["now"].
Read read_array(Input& in, core::FieldDefault& out) {
  const auto& words = words_of(DefaultTagging::variants);
  const std::string expected = Internal<DefaultTagging>::expected();
  auto m = in.more();
  if (!m) return std::unexpected(m.error());
  if (!*m) return invalid_length(0, expected);
  auto first = in.next();
  if (!first) return std::unexpected(first.error());
  if (first->kind != Kind::String) {
    // Reads past the rest of a nested array or object. Its result is dropped because the wrong
    // type is reported in either case.
    if (first->kind == Kind::Array || first->kind == Kind::Object) (void)in.skip_rest();
    return invalid_type(describe(*first), "variant identifier");
  }
  auto i = variant_index(DefaultTagging::variants, first->text);
  if (!i) return unknown_variant(first->text, words);
  // Counts the elements taken so far, for the message about too many: 2 when a value or an
  // expression follows its word, 1 for today and now.
  std::size_t read = 1;
  if (*i == 0 || *i == 3) {
    m = in.more();
    if (!m) return std::unexpected(m.error());
    // ["value"] alone ends up here. The length given is 0 because it counts the content after the
    // word, not the word itself.
    if (!*m) {
      return invalid_length(0, fmt::format("struct variant FieldDefault::{} with 1 element",
                                           DefaultTagging::variants[*i].name));
    }
    auto second = in.next();
    if (!second) return std::unexpected(second.error());
    if (*i == 0) {
      core::Value value;
      if (Read r = json::read(in, *second, value); !r) return r;
      out = fd::Value{std::move(value)};
    } else {
      std::string sql;
      if (Read r = json::read(in, *second, sql); !r) return r;
      out = fd::Expression{std::move(sql)};
    }
    read = 2;
  } else if (*i == 1) {
    out = fd::Today{};
  } else {
    out = fd::Now{};
  }
  m = in.more();
  if (!m) return std::unexpected(m.error());
  // A further element, as in ["today", 1], is refused. By now out has already been set, so a
  // caller may use it only when the read succeeds.
  if (*m) return detail::too_many_elements(in, read);
  return {};
}

}  // namespace

Read Codec<core::FieldDefault>::read(Input& in, const Token& t, core::FieldDefault& out) {
  // Only an array takes the positional form; every other token, valid or not, is left to the
  // tagged reader and its errors.
  if (t.kind == Kind::Array) return read_array(in, out);
  return Internal<DefaultTagging>::read(in, t, out);
}

void Codec<core::FieldDefault>::write(Writer& w, const core::FieldDefault& v) {
  Internal<DefaultTagging>::write(w, v);
}

}  // namespace orvan::json
