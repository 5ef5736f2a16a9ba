/*
 * Logs sign-in attempts in the _sys_signins table and reads back where people and devices last
 * signed in. record_sign_in adds a row and returns its id, and count_sign_in_again takes such an
 * id to raise that row's count rather than add another row. signed_in_places looks at successful
 * rows only, matched by the literal word 'ok', and ranks addresses by row id, not by a clock.
 * Outcomes are stored as words from SIGN_IN_OUTCOMES, and a database failure comes back as a
 * DbError.
 */
#include "orvan/core/users/sign_ins.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>

#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/each_row.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

// The enumerator's number is the index into SIGN_IN_OUTCOMES, so the enum and the table must keep
// the same order.
std::string_view outcome_word(SignInOutcome outcome) {
  return SIGN_IN_OUTCOMES[static_cast<std::size_t>(outcome)];
}

// The match is exact, case included; an unknown word gives nullopt.
std::optional<SignInOutcome> parse_outcome(std::string_view word) {
  for (std::size_t i = 0; i < SIGN_IN_OUTCOMES.size(); ++i)
    if (SIGN_IN_OUTCOMES[i] == word) return static_cast<SignInOutcome>(i);
  return std::nullopt;
}

DbResult<std::int64_t> record_sign_in(Database& db, std::string_view login,
                              std::optional<std::int64_t> user_id,
                              const std::optional<SignInDevice>& device, SignInOutcome outcome,
                              const std::optional<std::string>& address) {
  auto st = db.statement(
      "INSERT INTO _sys_signins (login, user_id, device_id, device_name, outcome, address)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, trim(login));
  if (user_id)
    st->bind(2, *user_id);
  else
    st->bind_null(2);
  if (device) {
    st->bind(3, device->first).bind(4, device->second);
  } else {
    st->bind_null(3).bind_null(4);
  }
  st->bind(5, outcome_word(outcome)).bind(6, address);
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  // The rowid belongs to the connection, so it must be read before anything else inserts through
  // the same handle.
  return sqlite3_last_insert_rowid(db.handle());
}

DbResult<bool> count_sign_in_again(Database& db, std::int64_t id, std::int64_t more) {
  auto st = db.statement("UPDATE _sys_signins SET count = count + ?2 WHERE id = ?1");
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, id).bind(2, more);
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  // False means that no row has this id, which is not treated as an error.
  return st->changes() > 0;
}

DbResult<SignedInPlaces> signed_in_places(Database& db, std::size_t per_person,
                                          std::size_t per_device) {
  // The latest sign-in of each (person, device, address), then each person's and each
  // device's latest addresses by it.
  auto st = db.statement(
      "WITH latest AS (\n"
      "  SELECT user_id, device_id, address, max(id) AS last FROM _sys_signins\n"
      "  WHERE outcome = 'ok' AND address <> '' AND user_id IS NOT NULL\n"
      "  GROUP BY user_id, device_id, address)\n"
      "SELECT 0, owner, address, last FROM (\n"
      "  SELECT user_id AS owner, address, max(last) AS last,\n"
      "         row_number() OVER (PARTITION BY user_id ORDER BY max(last) DESC) AS rank\n"
      "  FROM latest GROUP BY user_id, address) WHERE rank <= ?1\n"
      "UNION ALL\n"
      "SELECT 1, owner, address, last FROM (\n"
      "  SELECT device_id AS owner, address, max(last) AS last,\n"
      "         row_number() OVER (PARTITION BY device_id ORDER BY max(last) DESC) AS rank\n"
      "  FROM latest WHERE device_id IS NOT NULL GROUP BY device_id, address) WHERE rank <= ?2\n"
      "ORDER BY 4");
  if (!st) return std::unexpected(DbError(st.error()));
  // SQLite integers are signed: without the clamp, the largest size_t would turn into -1 and rank
  // <= -1 would match nothing.
  auto bound = [](std::size_t n) {
    return static_cast<std::int64_t>(std::min<std::size_t>(n, INT64_MAX));
  };
  st->bind(1, bound(per_person)).bind(2, bound(per_device));
  SignedInPlaces places;
  // Rows arrive in ascending order of last id, so each list ends with its most recent address.
  auto r = each_row(*st, [&](Statement& row) -> DbResult<void> {
    auto kind = row.integer(0);
    auto owner = row.integer(1);
    auto address = row.text(2);
    if (!kind) return std::unexpected(DbError(kind.error()));
    if (!owner) return std::unexpected(DbError(owner.error()));
    if (!address) return std::unexpected(DbError(address.error()));
    (*kind == 0 ? places.people : places.devices).emplace_back(*owner, std::move(*address));
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return places;
}

}  // namespace orvan::core
