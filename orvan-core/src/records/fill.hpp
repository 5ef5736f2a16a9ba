#pragma once

// Setting one field of every record of a found set to what a formula works out, all or
// nothing: the first record that will not take its value, or that someone else is
// editing, undoes the whole fill and is named in the answer.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvan/core/finds/find.hpp"
#include "orvan/core/records/history.hpp"
#include "orvan/core/records/sight.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {

class Database;

namespace fill {

// What the formula gives the field: one ready stored value for every record, or an
// expression read back as the given type.
struct Ready {
  SqlValue stored;
};
struct Expression {
  std::string sql;
  FieldType reads_as;
};
using Worked = std::variant<Ready, Expression>;

// Why a record would not take its value.
struct Held {
  std::string holder;
};
using Refused = std::variant<Held, DbError>;

// Who else holds an edit lease on a record, if anyone.
using LeaseLookup = std::function<std::optional<std::string>(std::int64_t id)>;

struct Request {
  Find find;
  Identifier field;
  std::string formula;
  std::uint64_t expect = 0;  // the count the user confirmed
};

DbResult<Worked> worked_out(const TableDef& seen, const FieldDef& field, std::string_view formula);
// The first text of the record's text and memo fields that is not blank, trimmed.
std::optional<std::string> record_name(Database& db, const Identifier& table, const TableDef& seen,
                                       std::int64_t id);
DbError record_refused(Database& db, const Identifier& table, const TableDef& seen,
                       const FieldDef& field, std::int64_t id, Refused why);

}  // namespace fill

// The changed ids, ascending.
DbResult<std::vector<std::int64_t>> fill_field(Database& db, const Identifier& table,
                                               const fill::Request& request,
                                               const records::Sight& sight,
                                               const records::Author& by,
                                               const fill::LeaseLookup& leases);

}  // namespace orvan::core
