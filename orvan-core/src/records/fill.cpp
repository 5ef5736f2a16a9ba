/*
 * Sets one field across a found set: it checks that the field may be changed, compiles the formula
 * once, reads the matching records with their computed and old values, then updates them one by
 * one in a single transaction. The formula yields either one stored value shared by the records or
 * an SQL expression converted record by record. A record's refusal is kept in `stop` and ends the
 * loop; the code after it rolls back first and words the message second. History is finished
 * before the commit, so it stands or falls with the updates.
 */
#include "records/fill.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "orvan/core/formula/formula.hpp"
#include "orvan/core/records/row.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/transaction.hpp"
#include "orvan/core/text/utf8.hpp"
#include "records/refused.hpp"

namespace orvan::core {

namespace fill {

namespace {

// An optional minus, digits, and an optional point followed by digits.
bool plain_decimal(std::string_view s) {
  // Only one leading minus is dropped. A lone "-" leaves an empty string, which the digit test
  // refuses, and a leading plus is refused too.
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  auto digits = [](std::string_view d) {
    return !d.empty() && std::ranges::all_of(d, [](char c) { return c >= '0' && c <= '9'; });
  };
  // Only the first point is looked for, so "1.2.3" splits into "1" and "2.3" and fails on the
  // second part. "-12.50" passes, while ".5" and "5." fail because both sides of a point need at
  // least one digit.
  auto point = s.find('.');
  if (point == std::string_view::npos) return digits(s);
  return digits(s.substr(0, point)) && digits(s.substr(point + 1));
}

// The type a compiled kind is read as, when the field takes it.
std::optional<FieldType> taken_as(const FieldType& field, formula::Kind kind) {
  using S = formula::Kind::Sort;
  // The answer is the type to read the computed value as, not always the field's own: a whole
  // result for a Number or Decimal field is read as Integer, and `fill_field` converts it to the
  // field's type for each record.
  return std::visit(
      [&](const auto& t) -> std::optional<FieldType> {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, field_type::Text> || std::is_same_v<T, field_type::Memo>) {
          if (kind.is(S::Text)) return field_type::Text{};
        } else if constexpr (std::is_same_v<T, field_type::Integer>) {
          if (kind.is(S::Whole)) return field_type::Integer{};
        } else if constexpr (std::is_same_v<T, field_type::Number>) {
          if (kind.is(S::Whole)) return field_type::Integer{};
          if (kind.is(S::Number)) return field_type::Number{};
        } else if constexpr (std::is_same_v<T, field_type::Decimal>) {
          if (kind.is(S::Whole)) return field_type::Integer{};
          // An amount may have fewer decimal places than the field but not more, since extra
          // places would have to be rounded away. For a field of scale 2, an amount of scale 1 is
          // read as Decimal{1}, and one of scale 3 is refused.
          if (kind.is(S::Amount) && kind.scale <= t.scale) return field_type::Decimal{kind.scale};
        } else if constexpr (std::is_same_v<T, field_type::Boolean>) {
          if (kind.is(S::YesNo)) return field_type::Boolean{};
        } else if constexpr (std::is_same_v<T, field_type::Date>) {
          if (kind.is(S::Date)) return field_type::Date{};
        } else if constexpr (std::is_same_v<T, field_type::Time>) {
          if (kind.is(S::Time)) return field_type::Time{};
        } else if constexpr (std::is_same_v<T, field_type::Timestamp>) {
          if (kind.is(S::Timestamp)) return field_type::Timestamp{};
        }
        // Reached both when the kind does not suit the field and when the field's type has no
        // branch above; `worked_out` turns either into the same "works out to" refusal.
        return std::nullopt;
      },
      field);
}

// A kind as the field type it would be read as, for describing it.
FieldType as_type(formula::Kind kind) {
  using S = formula::Kind::Sort;
  // Unlike `taken_as`, this does not look at the field, so it can also describe a kind the field
  // refuses. An amount keeps its scale so that the description can show it.
  switch (kind.sort) {
    case S::Text:
      return field_type::Text{};
    case S::Whole:
      return field_type::Integer{};
    case S::Number:
      return field_type::Number{};
    case S::Amount:
      return field_type::Decimal{kind.scale};
    case S::YesNo:
      return field_type::Boolean{};
    case S::Date:
      return field_type::Date{};
    case S::Time:
      return field_type::Time{};
    case S::Timestamp:
      return field_type::Timestamp{};
  }
  // Reached only if the sort matches none of the cases above.
  return field_type::Text{};
}

}  // namespace

// Decides once per fill how values will be made, before any record is read: Ready for a literal
// decimal, otherwise an SQL expression with the type its results are read as. A formula that does
// not compile, or whose kind the field does not take, fails here.
DbResult<Worked> worked_out(const TableDef& seen, const FieldDef& field, std::string_view formula) {
  std::string trimmed(trim(formula));
  // A literal such as "-12.50" for a decimal field goes from its text straight to the stored form
  // without being compiled. Anything else, "12.50 * 2" for instance, takes the compile path below,
  // and so does a literal meant for a field of another type.
  if (std::holds_alternative<field_type::Decimal>(field.field_type) && plain_decimal(trimmed)) {
    auto stored = Value::decimal(trimmed).to_storage(field.field_type, field.display_name);
    if (!stored) return std::unexpected(DbError::from(stored.error()));
    return Ready{std::move(*stored)};
  }
  // Wraps a reason in the sentence about the field, once as plain text and once as a Said with the
  // reason as its "why" part, so the two forms carry the same content. Both failures below go
  // through it.
  auto broken = [&](const std::string& why, const Said& reason) {
    return DbError::invalid(
        fmt::format("'{}' cannot be set to {} any more — {}", field.display_name, trimmed, why),
        Said("fill.formulaBroken", {{"field", field.display_name}, {"formula", trimmed}})
            .part("why", why, reason));
  };
  // Names in the formula are resolved against `seen`, which in a fill is the caller's veiled
  // description rather than the full table.
  formula::Around around{seen, {}, false};
  auto compiled = formula::compile(formula, around);
  if (!compiled) {
    const auto& e = compiled.error();
    // A compile error may come without a Said of its own; the general "formula.broken" then fills
    // the part.
    return std::unexpected(broken(e.message, e.said.value_or(Said("formula.broken"))));
  }
  auto reads_as = taken_as(field.field_type, compiled->kind);
  if (!reads_as) {
    FieldType kind = as_type(compiled->kind);
    std::string why = fmt::format("it works out to {}, and the field holds {}", describes(kind),
                                  describes(field.field_type));
    Said reason = Said("fill.worksOutAs")
                      .part("kind", describes(kind), holds_said(kind))
                      .part("holds", describes(field.field_type), holds_said(field.field_type));
    return std::unexpected(broken(why, reason));
  }
  return Expression{compiled->sql, *reads_as};
}

// Finds words by which a person can recognise the record. Every failure on the way gives nullopt
// rather than an error, because the name only decorates a message and callers can fall back to the
// id.
std::optional<std::string> record_name(Database& db, const Identifier& table, const TableDef& seen,
                                       std::int64_t id) {
  std::string columns;
  // Counts the columns chosen, which sets the commas and later bounds the reading loop. Column i
  // of the result is the i-th text or memo field in table order, so an earlier field wins as the
  // name.
  std::size_t n = 0;
  for (const FieldDef& f : seen.fields) {
    if (!std::holds_alternative<field_type::Text>(f.field_type) &&
        !std::holds_alternative<field_type::Memo>(f.field_type))
      continue;
    columns += (n++ ? ", " : "") + f.ident.quoted();
  }
  // Without a text or memo field the select list would be empty, which is not valid SQL.
  if (n == 0) return std::nullopt;
  auto target = db.read_from(table);
  if (!target) return std::nullopt;
  auto st = Statement::prepare(
      db.handle(), fmt::format("SELECT {} FROM {} WHERE \"_id\" = ?1", columns, *target));
  if (!st) return std::nullopt;
  st->bind(1, id);
  if (!st->row()) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    auto text = st->optional_text(static_cast<int>(i));
    // An unreadable or NULL column is passed over, as is one that is blank after trimming, and the
    // next field is tried.
    if (!text || !*text) continue;
    std::string_view t = trim(**text);
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

// Builds the answer for the one record that ended the fill, naming it by `record_name` or else by
// its id. The name is read from the database at the time of the call, so a caller that has already
// written to the record must roll back first to get its former name.
DbError record_refused(Database& db, const Identifier& table, const TableDef& seen,
                       const FieldDef& field, std::int64_t id, Refused why) {
  auto name = record_name(db, table, seen, id);
  if (const auto* held = std::get_if<Held>(&why)) {
    if (name) {
      return DbError::invalid(
          fmt::format("{} is editing the record '{}', so nothing was set — try again "
                      "when they have finished",
                      held->holder, *name),
          Said("fill.heldNamed", {{"holder", held->holder}, {"record", *name}}));
    }
    return DbError::invalid(
        fmt::format("{} is editing record {}, so nothing was set — try again when "
                    "they have finished",
                    held->holder, id),
        Said("fill.heldNumbered", {{"holder", held->holder}, {"id", std::to_string(id)}}));
  }
  // Held was dealt with above and Refused has only two alternatives, so this `get` cannot throw.
  DbError error = std::get<DbError>(std::move(why));
  const Said* said = error.message();
  // An error that carries no Said is passed on unchanged, because there is nothing to place in the
  // "reason" part.
  if (said == nullptr) return error;
  std::string text = error.text();
  if (name) {
    return DbError::invalid(
        fmt::format("'{}' was set on no record: the record '{}' would not take it — {}",
                    field.display_name, *name, text),
        Said("fill.refusedNamed", {{"field", field.display_name}, {"record", *name}})
            .part("reason", text, *said));
  }
  return DbError::invalid(
      fmt::format("'{}' was set on no record: record {} would not take it — {}", field.display_name,
                  id, text),
      Said("fill.refusedNumbered", {{"field", field.display_name}, {"id", std::to_string(id)}})
          .part("reason", text, *said));
}

}  // namespace fill

DbResult<std::vector<std::int64_t>> fill_field(Database& db, const Identifier& table,
                                               const fill::Request& request,
                                               const records::Sight& sight,
                                               const records::Author& by,
                                               const fill::LeaseLookup& leases) {
  // `def` stays whole beside the veiled copy `seen`: the field, formula and find are checked
  // against `seen`, while `refused` further down is also given the full description.
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  const TableDef seen = sight.veiled(*def);
  const TableDef shown = told(sight, *def);
  // Looking in the veiled description means that a field the veil removes gets the same answer as
  // one that does not exist.
  const FieldDef* field = seen.field(request.field);
  if (field == nullptr) {
    return std::unexpected(DbError::invalid(
        fmt::format("there is no field '{}' in '{}'", request.field.text(), seen.display_name),
        Said("schema.noSuchField",
             {{"field", request.field.text()}, {"table", seen.display_name}})));
  }
  if (field->calculated) {
    return std::unexpected(DbError::invalid(
        fmt::format("'{}' is worked out from other fields, so it cannot be typed into. Change the "
                    "fields it is worked out from instead.",
                    field->display_name),
        Said("data.formulaField", {{"field", field->display_name}})));
  }
  if (sight.read_only.contains(field->ident)) {
    return std::unexpected(DbError::invalid(
        fmt::format("'{}' can be read here but not changed — your role holds it read-only",
                    field->display_name),
        Said("sight.readOnlyField", {{"field", field->display_name}})));
  }
  // Done before the transaction opens, so a bad formula is refused without taking the write lock.
  auto worked = fill::worked_out(seen, *field, request.formula);
  if (!worked) return std::unexpected(worked.error());

  // Records are selected from this target, whereas the UPDATE below addresses the table by its own
  // quoted name.
  auto target = db.read_from(table);
  if (!target) return std::unexpected(target.error());
  auto found = request.find.to_sql(seen);
  if (!found) return std::unexpected(found.error());
  // The find is narrowed by the caller's row filter, so records outside it are neither counted nor
  // changed.
  Where where = found->narrowed(sight.row_filter);
  auto audit = carries_audit(db, table);
  if (!audit) return std::unexpected(audit.error());
  auto history = records::carries_history(db);
  if (!history) return std::unexpected(history.error());

  // Immediate mode takes SQLite's write lock at the start, so no other connection can change the
  // records between the reading, the count check and the updates.
  auto tx = Transaction::begin(db.handle(), Transaction::Mode::Immediate);
  if (!tx) return std::unexpected(DbError(tx.error()));

  // The whole found set is read before the first write, so the updates cannot disturb it.
  struct Found {
    std::int64_t id;
    // The formula's result for this record, or NULL when one ready value serves them all.
    SqlValue computed;
    // The field's stored value before the fill, used to skip unchanged records and as the old side
    // of the history line.
    SqlValue old;
  };
  std::vector<Found> rows;
  {
    // Null when the formula gave a Ready value; the query then selects NULL in that place, so the
    // column positions stay the same. An expression is computed here from values as they stood
    // before the fill, even when it refers to the very field being set.
    const auto* expr = std::get_if<fill::Expression>(&*worked);
    auto st = Statement::prepare(
        db.handle(), fmt::format("SELECT \"_id\", ({}), {} FROM {}{} ORDER BY \"_id\"",
                                 expr ? expr->sql : "NULL", field->ident.quoted(), *target,
                                 where.clause ? " WHERE " + *where.clause : std::string()));
    if (!st) return std::unexpected(DbError(st.error()));
    int k = 1;
    for (const SqlValue& v : where.params) bind_sql(st->raw(), k++, v);
    while (true) {
      auto more = st->step();
      if (!more) return std::unexpected(DbError(more.error()));
      if (!*more) break;
      auto id = st->integer(0);
      if (!id) return std::unexpected(DbError(id.error()));
      rows.push_back(Found{*id, column_sql(st->raw(), 1), column_sql(st->raw(), 2)});
    }
  }
  // The user agreed to a certain number of records. If 12 were confirmed and 13 match now, nothing
  // is written and both numbers are reported.
  if (rows.size() != request.expect) {
    return std::unexpected(DbError::invalid(
        fmt::format("the records found changed while you were being asked — there are now {}, "
                    "not {} — so nothing was set",
                    rows.size(), request.expect),
        Said("fill.countChanged", {{"count", std::to_string(rows.size())},
                                   {"expected", std::to_string(request.expect)}})));
  }

  // Stays empty when the database has no history table. It is begun inside the transaction, so its
  // lines are undone along with the updates.
  std::optional<core::Recorder> recorder;
  if (*history) {
    auto r = records::begin_recording(db, table, by);
    if (!r) return std::unexpected(r.error());
    recorder.emplace(std::move(*r));
  }
  // ?2 appears only with the audit columns, yet the name is bound to it either way. SQLite sizes
  // the parameters by the highest number, here ?3, so binding the unused 2 is still in range.
  std::string sql =
      fmt::format("UPDATE {} SET {} = ?1, \"_version\" = \"_version\" + 1{} WHERE \"_id\" = ?3",
                  table.quoted(), field->ident.quoted(),
                  *audit ? ", \"_updated_at\" = datetime('now'), \"_updated_by\" = ?2" : "");

  std::vector<std::int64_t> changed;
  // The id and reason of the first refusal. The loop breaks as soon as it is set, and the rollback
  // and message are left to the block after it.
  std::optional<std::pair<std::int64_t, fill::Refused>> stop;
  for (const Found& row : rows) {
    SqlValue stored;
    if (const auto* ready = std::get_if<fill::Ready>(&*worked)) {
      stored = ready->stored;
    } else {
      const auto& expr = std::get<fill::Expression>(*worked);
      // The computed value is first read as the type chosen by `taken_as` and then written as the
      // field's own type. A whole 5 for a decimal field is read as an Integer and converted here,
      // and a result the field cannot hold stops the fill at this record.
      auto written = Value::from_storage(expr.reads_as, row.computed)
                         .to_written(field->field_type, field->display_name);
      if (!written) {
        stop.emplace(row.id, DbError::from(written.error()));
        break;
      }
      stored = std::move(*written);
    }
    // This can still change or refuse the value, so it has to come before the comparison with the
    // old one.
    auto several = field->several_written(std::move(stored));
    if (!several) {
      stop.emplace(row.id, DbError::invalid(several.error().message, several.error().said));
      break;
    }
    stored = std::move(*several);
    // A record that already holds the value is left alone: its version does not rise, no history
    // line is written and its id is not returned. Since this comes before the lease check, someone
    // editing such a record does not stop the fill.
    if (stored == row.old) continue;
    // An empty function means there are no leases to ask about; calling it would throw.
    if (leases) {
      if (auto holder = leases(row.id)) {
        stop.emplace(row.id, fill::Held{*holder});
        break;
      }
    }
    auto st = db.statement(sql);
    // A statement that cannot be prepared is not the fault of one record, so it is returned as it
    // is, without going through `stop`.
    if (!st) return std::unexpected(st.error());
    bind_sql(st->raw(), 1, stored);
    st->bind(2, by.name).bind(3, row.id);
    if (auto r = st->run(); !r) {
      stop.emplace(row.id, refused(*def, shown, r.error()));
      break;
    }
    // Checked after the update because the field just set may be part of the filter. With a filter
    // of region = 'North', setting region to 'South' makes the count 0 and the fill stops.
    if (sight.row_filter) {
      // The changed record must stay within what the caller may work with.
      auto in = Statement::prepare(
          db.handle(), fmt::format("SELECT count(*) FROM {} WHERE \"_id\" = ?1 AND ({})",
                                   table.quoted(), *sight.row_filter));
      if (!in) return std::unexpected(DbError(in.error()));
      in->bind(1, row.id);
      if (auto r = in->row(); !r) return std::unexpected(DbError(r.error()));
      if (in->integer(0).value_or(0) == 0) {
        stop.emplace(row.id,
                     DbError::invalid(fmt::format("this record is outside the records you may work "
                                                  "with in '{}'",
                                                  seen.display_name),
                                      Said("sight.outside", {{"table", seen.display_name}})));
        break;
      }
    }
    if (recorder) {
      // Both sides are turned from their stored form into logical values of the field's type. A
      // failed history write ends the fill, so no change is committed without its line.
      auto r = recorder->write(row.id, field->ident.text(), logical(field->field_type, row.old),
                               logical(field->field_type, stored), HistoryKind::changed);
      if (!r) return std::unexpected(r.error());
    }
    // The rows were read in id order and are handled in that order, which keeps this list
    // ascending.
    changed.push_back(row.id);
  }
  if (stop) {
    // The unfinished recorder is dropped and the updates undone before `record_refused` reads the
    // record. Otherwise a fill of a text field could name the record by the value just refused.
    recorder.reset();
    tx->rollback();
    return std::unexpected(
        fill::record_refused(db, table, seen, *field, stop->first, std::move(stop->second)));
  }
  if (recorder) {
    // Must come before the commit, so that the last history lines belong to the same transaction
    // and a failure to write them prevents it.
    if (auto r = std::move(*recorder).finish(); !r) return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));
  return changed;
}

}  // namespace orvan::core
