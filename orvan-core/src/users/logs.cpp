/*
 * Reads the change history and the sign-in log, and deletes what is older than the keeping limit.
 * record_history and table_history each build a condition that respects what the caller may see,
 * and both hand it to read_history for the paging, the hidden fields and the decoding. Pages run
 * newest first and ask for one row more than they show, to learn whether another page exists. The
 * limit comes from one setting, read by history_keep_days for both the pruning and the reported
 * start of the history.
 */
#include "orvan/core/users/logs.hpp"

#include <fmt/core.h>

#include <charconv>

#include "orvan/core/storage/database.hpp"
#include "orvan/core/text/utf8.hpp"
#include "users/rows_internal.hpp"

namespace orvan::core {

namespace {

using users_detail::column;
using users_detail::each_row;

// Text that no longer reads as JSON shows as null, so one damaged value does not cost the caller
// the page.
Value value_or_null(const std::optional<std::string>& text) {
  if (!text) return Value();
  auto v = json::from_text<Value>(*text);
  return v ? std::move(*v) : Value();
}

// "changed" is not tried in the loop: it falls through to the last line, along with any unknown
// word.
HistoryKind kind_of(std::string_view word) {
  for (auto k : {HistoryKind::added, HistoryKind::deleted, HistoryKind::restored})
    if (history_word(k) == word) return k;
  return HistoryKind::changed;
}

// An SQLite date modifier: 30 gives "-30 days".
std::string days_back(std::uint32_t days) { return fmt::format("-{} days", days); }

// `recorded_since` and `nothing_before`, read after the page's own statement.
DbResult<void> fill_moments(Database& db, History& out) {
  // The first is the setting as stored; the second may be later, when the keeping limit has
  // overtaken it.
  auto since = db.meta("history_since");
  if (!since) return std::unexpected(since.error());
  out.recorded_since = std::move(*since);
  auto before = history_nothing_before(db);
  if (!before) return std::unexpected(before.error());
  out.nothing_before = std::move(*before);
  return {};
}

}  // namespace

// `condition` goes into the SQL as it is and may use only ?1 and ?2, filled from `first` and
// `second`; marks from ?3 on belong to the hidden fields. Callers must therefore build it from
// fixed text, quoted names and compiled filters.
DbResult<History> read_history(Database& db, const TableDef& table, const Sight& sight,
                               std::string_view condition, const std::string& first,
                               const std::variant<std::int64_t, std::string>& second,
                               std::uint32_t page) {
  std::string sql = fmt::format(
      "SELECT row_id, field_ident, at, by, by_user_id, old, new, kind\n  FROM _sys_history WHERE {}",
      condition);
  // Two hidden fields give NOT IN (?3, ?4). The IS NULL branch is needed because NULL NOT IN (...)
  // is NULL in SQL, which would drop the rows that stand for a whole record without values.
  if (!sight.hidden.empty()) {
    std::string marks;
    for (std::size_t i = 0; i < sight.hidden.size(); ++i)
      marks += fmt::format("{}?{}", i == 0 ? "" : ", ", i + 3);
    sql += fmt::format(" AND (field_ident IS NULL OR field_ident NOT IN ({}))", marks);
  }
  // The limit is one over the page but the offset counts whole pages, so the extra row is the
  // first of the next page and is shown there. The page number is widened to 64 bits before
  // multiplying, so a large one cannot wrap. Rows of one change share `at`, so `id` is needed to
  // keep their order steady from page to page.
  sql += fmt::format(" ORDER BY at DESC, id DESC LIMIT {} OFFSET {}", HISTORY_PAGE + 1,
                     std::uint64_t{page} * HISTORY_PAGE);
  auto st = db.statement(sql);
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, first);
  // The second value is a row id for one record's history and a time for a table's; each is bound
  // in its own type.
  if (auto* n = std::get_if<std::int64_t>(&second))
    st->bind(2, *n);
  else
    st->bind(2, std::get<std::string>(second));
  int next = 3;
  for (const auto& hidden : sight.hidden) st->bind(next++, hidden.text());

  History out;
  auto r = each_row(*st, [&](Statement& row) -> DbResult<void> {
    auto row_id = column(row.integer(0));
    auto field = column(row.optional_text(1));
    auto at = column(row.text(2));
    auto by = column(row.text(3));
    auto by_user = column(row.optional_integer(4));
    auto old = column(row.optional_text(5));
    auto now = column(row.optional_text(6));
    auto kind = column(row.text(7));
    if (!row_id) return std::unexpected(row_id.error());
    if (!field) return std::unexpected(field.error());
    if (!at) return std::unexpected(at.error());
    if (!by) return std::unexpected(by.error());
    if (!by_user) return std::unexpected(by_user.error());
    if (!old) return std::unexpected(old.error());
    if (!now) return std::unexpected(now.error());
    if (!kind) return std::unexpected(kind.error());
    HistoryEntry e;
    e.table = table.ident;
    e.row_id = *row_id;
    // NULL here marks a row about the whole record. The name is filled in only while the table
    // still has the field; for a field since removed, the entry keeps the bare identifier.
    if (*field) {
      e.field = Identifier(**field);
      if (const FieldDef* f = table.field(*e.field)) e.field_name = f->display_name;
    }
    e.at = std::move(*at);
    e.by = std::move(*by);
    e.by_user_id = *by_user;
    e.old = value_or_null(*old);
    e.new_ = value_or_null(*now);
    e.kind = kind_of(*kind);
    out.entries.push_back(std::move(e));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  // The extra row only proves that there is more, and is cut off before the page is returned.
  if (out.entries.size() > HISTORY_PAGE) {
    out.more = true;
    out.entries.resize(HISTORY_PAGE);
  }
  if (auto m = fill_moments(db, out); !m) return std::unexpected(m.error());
  return out;
}

// Gives the first page only; `more` tells when the record has a longer history than that.
DbResult<History> record_history(Database& db, const Identifier& table, std::int64_t row_id,
                                 const Sight& sight) {
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  // The caller's right is tested against the record as it stands now. The brackets round the
  // filter matter: without them a filter such as A OR B would let B apart from the `_id` test. A
  // record no longer in the table counts 0 as well, so its history is withheld from a caller with
  // a filter.
  if (sight.row_filter) {
    auto st = db.statement(fmt::format("SELECT count(*) FROM {} WHERE \"_id\" = ?1 AND ({})",
                                       table.quoted(), *sight.row_filter));
    if (!st) return std::unexpected(DbError(st.error()));
    st->bind(1, row_id);
    auto n = users_detail::single_integer(*st);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) {
      // Outside the caller's test, whether it exists or not: nothing to show.
      History empty;
      if (auto m = fill_moments(db, empty); !m) return std::unexpected(m.error());
      return empty;
    }
  }
  return read_history(db, *def, sight, "table_ident = ?1 AND row_id = ?2", table.text(), row_id,
                      0);
}

DbResult<History> table_history(Database& db, const Identifier& table,
                                const std::optional<std::string>& since, std::uint32_t page,
                                const Sight& sight) {
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  std::string condition = "table_ident = ?1 AND at >= ?2";
  // Limits the history to records that are in the table and pass the filter now, whatever they
  // held when the change was made.
  if (sight.row_filter)
    condition += fmt::format(" AND row_id IN (SELECT \"_id\" FROM {} WHERE ({}))",
                             table.quoted(), *sight.row_filter);
  // An empty text sorts before every other, so without `since` the test `at >= ''` lets every row
  // through.
  return read_history(db, *def, sight, condition, table.text(), since.value_or(""), page);
}

// The LEFT JOIN keeps attempts that match no account, such as an unknown login; their display name
// is then empty. Paging works as in read_history.
DbResult<SignIns> sign_ins(Database& db, const std::optional<std::string>& since,
                           std::uint32_t page) {
  auto st = db.statement(fmt::format(
      "SELECT s.at, s.login, s.user_id, u.display_name, s.device_id, s.device_name,\n"
      "  s.outcome, s.address, s.count\n"
      "FROM _sys_signins s LEFT JOIN _sys_users u ON u.id = s.user_id\n"
      "WHERE s.at >= ?1\n"
      "ORDER BY s.at DESC, s.id DESC LIMIT {} OFFSET {}",
      SIGN_IN_PAGE + 1, std::uint64_t{page} * SIGN_IN_PAGE));
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, since.value_or(""));
  SignIns out;
  auto r = each_row(*st, [&](Statement& row) -> DbResult<void> {
    auto at = column(row.text(0));
    auto login = column(row.text(1));
    auto user = column(row.optional_integer(2));
    auto person = column(row.optional_text(3));
    auto device = column(row.optional_integer(4));
    auto device_name = column(row.optional_text(5));
    auto outcome = column(row.text(6));
    auto address = column(row.optional_text(7));
    auto count = column(row.integer(8));
    if (!at) return std::unexpected(at.error());
    if (!login) return std::unexpected(login.error());
    if (!user) return std::unexpected(user.error());
    if (!person) return std::unexpected(person.error());
    if (!device) return std::unexpected(device.error());
    if (!device_name) return std::unexpected(device_name.error());
    if (!outcome) return std::unexpected(outcome.error());
    if (!address) return std::unexpected(address.error());
    if (!count) return std::unexpected(count.error());
    // An outcome word that parse_outcome does not know is shown as a wrong password, so the entry
    // stays in the list and is never taken for a successful sign-in.
    out.entries.push_back(SignIn{std::move(*at), std::move(*login), *user, std::move(*person),
                                 *device, std::move(*device_name),
                                 parse_outcome(*outcome).value_or(SignInOutcome::wrong_password),
                                 std::move(*address), *count});
    return {};
  });
  if (!r) return std::unexpected(r.error());
  if (out.entries.size() > SIGN_IN_PAGE) {
    out.more = true;
    out.entries.resize(SIGN_IN_PAGE);
  }
  return out;
}

// Zero means no limit. A missing, blank or malformed setting also gives 0, so a mistyped one keeps
// history and never deletes it.
DbResult<std::uint32_t> history_keep_days(Database& db) {
  auto setting = db.meta("history_keep_days");
  if (!setting) return std::unexpected(setting.error());
  if (!*setting) return 0u;
  std::string_view text = trim(**setting);
  // std::from_chars takes no leading plus, so one is removed first: " +30 " reads as 30.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t days = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), days);
  // The whole text must be a number that fits: "30d" stops at the d, "-5" does not parse as
  // unsigned and 5000000000 is out of range, so each gives 0.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0u;
  return days;
}

// Gives the later of two moments: when recording began and how far back the keeping limit reaches.
// Without a limit, only the first counts.
DbResult<std::optional<std::string>> history_nothing_before(Database& db) {
  auto since = db.meta("history_since");
  if (!since) return std::unexpected(since.error());
  auto days = history_keep_days(db);
  if (!days) return std::unexpected(days.error());
  if (*days == 0) return std::move(*since);
  auto st = db.statement("SELECT datetime('now', ?1)");
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, days_back(*days));
  if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
  auto cutoff = column(st->text(0));
  if (!cutoff) return std::unexpected(cutoff.error());
  // Compared as text, which orders times correctly because datetime() writes a fixed width with
  // the largest unit first; `history_since` has to be in that same form. With no start recorded,
  // the cutoff stands alone.
  if (!*since || *cutoff > **since) return std::optional<std::string>(std::move(*cutoff));
  return std::move(*since);
}

// Must return before the deletes when the limit is 0: "-0 days" would mean now, and everything
// older would go. The result counts the rows removed from both logs together.
DbResult<std::uint64_t> prune_history(Database& db) {
  auto days = history_keep_days(db);
  if (!days) return std::unexpected(days.error());
  if (*days == 0) return std::uint64_t{0};
  std::uint64_t deleted = 0;
  // Two statements, each committing by itself: a failure of the second keeps the first.
  for (std::string_view sql : {"DELETE FROM _sys_history WHERE at < datetime('now', ?1)",
                               "DELETE FROM _sys_signins WHERE at < datetime('now', ?1)"}) {
    auto st = db.statement(sql);
    if (!st) return std::unexpected(DbError(st.error()));
    st->bind(1, days_back(*days));
    if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
    deleted += static_cast<std::uint64_t>(st->changes());
  }
  return deleted;
}

// Removes the table's whole history whatever its age or the keeping limit, and gives the number of
// rows removed. The sign-in log is left alone.
DbResult<std::uint64_t> forget_history_in(Database& db, const Identifier& table) {
  auto st = db.statement("DELETE FROM _sys_history WHERE table_ident = ?1");
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, table.text());
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return static_cast<std::uint64_t>(st->changes());
}

}  // namespace orvan::core
