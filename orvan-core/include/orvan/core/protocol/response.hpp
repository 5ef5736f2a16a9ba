#pragma once

// The successful answer to a command, in 45 kinds; each command is answered by exactly
// one kind (`CommandFacts::answer`). The same JSON leaves the process as the body of a
// page's "execute" call and inside the LAN result envelope, and is read back only by the
// LAN client.
//
// JSON: {"response":"<kind>","data":payload}; `done` is {"response":"done"} alone. Read
// with the members in either order (data that comes first is held until the kind is
// known), the kind also as {"<kind>":null}, or as ["<kind>",payload]. The six records
// declared with their kind (pong, records, located, filled, exported, csv_text) are
// objects only. Ids and counts are JSON integers in full digits.
//
// The envelope: {"Ok":response} or {"Err":command error}, one member and nothing else.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvan/core/designs/apps.hpp"
#include "orvan/core/designs/forms.hpp"
#include "orvan/core/designs/macros.hpp"
#include "orvan/core/designs/styles.hpp"
#include "orvan/core/finds/pins.hpp"
#include "orvan/core/finds/query.hpp"
#include "orvan/core/finds/query_run.hpp"
#include "orvan/core/finds/saved_find.hpp"
#include "orvan/core/formula/meaning.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/protocol/boxed.hpp"
#include "orvan/core/protocol/command_error.hpp"
#include "orvan/core/protocol/database_info.hpp"
#include "orvan/core/protocol/held.hpp"
#include "orvan/core/protocol/maintenance.hpp"
#include "orvan/core/protocol/notice.hpp"
#include "orvan/core/records/edits.hpp"
#include "orvan/core/records/row.hpp"
#include "orvan/core/reports/report.hpp"
#include "orvan/core/reports/report_run.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/schema_changes/type_change.hpp"
#include "orvan/core/schema_ops/usage.hpp"
#include "orvan/core/storage/relationship.hpp"
#include "orvan/core/storage/table_list.hpp"
#include "orvan/core/users/accounts.hpp"
#include "orvan/core/users/devices.hpp"
#include "orvan/core/users/logs.hpp"
#include "orvan/core/users/roles.hpp"

// The response kinds in their fixed order: X(kind, Variant).
#define ORVAN_RESPONSE_TABLE(X)        \
  X(pong, Pong)                        \
  X(database, Database)                \
  X(tables, Tables)                    \
  X(table, Table)                      \
  X(rows, Rows)                        \
  X(ids, Ids)                          \
  X(records, Records)                  \
  X(located, Located)                  \
  X(committed, Committed)              \
  X(filled, Filled)                    \
  X(usage, Usage)                      \
  X(find_usage, FindUsage)             \
  X(query_usage, QueryUsage)           \
  X(conversion, Conversion)            \
  X(formula, Formula)                  \
  X(users, Users)                      \
  X(roles, Roles)                      \
  X(role, Role)                        \
  X(user_id, UserId)                   \
  X(lock, Lock)                        \
  X(devices, Devices)                  \
  X(finds, Finds)                      \
  X(forms, Forms)                      \
  X(form, Form)                        \
  X(macros, Macros)                    \
  X(macro, Macro)                      \
  X(macro_usage, MacroUsage)           \
  X(relationships, Relationships)      \
  X(relationship, Relationship)        \
  X(apps, Apps)                        \
  X(reports, Reports)                  \
  X(styles, Styles)                    \
  X(tabulated, Tabulated)              \
  X(pins, Pins)                        \
  X(queries, Queries)                  \
  X(style, Style)                      \
  X(report, Report)                    \
  X(ran, Ran)                          \
  X(exported, Exported)                \
  X(csv_text, CsvText)                 \
  X(news, News)                        \
  X(maintenance, Maintenance)          \
  X(history, History)                  \
  X(sign_ins, SignIns)                 \
  X(done, Done)

namespace orvan::core {

// One record per kind. A kind whose payload is a type of its own holds it as `data`; the
// six records declared with their kind hold their fields; `Done` holds nothing.
namespace response {

struct Pong { std::string token; bool operator==(const Pong&) const = default; };
struct Database { DatabaseInfo data; bool operator==(const Database&) const = default; };
struct Tables { std::vector<TableSummary> data; bool operator==(const Tables&) const = default; };
struct Table { TableDef data; bool operator==(const Table&) const = default; };
struct Rows { RowPage data; bool operator==(const Rows&) const = default; };
struct Ids { std::vector<std::int64_t> data; bool operator==(const Ids&) const = default; };
struct Records {
  std::vector<Identifier> columns;
  std::vector<Row> rows;
  bool operator==(const Records&) const = default;
};
struct Located { std::optional<std::uint64_t> position; bool operator==(const Located&) const = default; };
struct Committed { CommitOutcome data; bool operator==(const Committed&) const = default; };
struct Filled { std::uint64_t changed = 0; bool operator==(const Filled&) const = default; };
struct Usage { schema_ops::FieldUsage data; bool operator==(const Usage&) const = default; };
struct FindUsage { core::FindUsage data; bool operator==(const FindUsage&) const = default; };
struct QueryUsage { core::QueryUsage data; bool operator==(const QueryUsage&) const = default; };
struct Conversion { Boxed<schema_changes::TypeChange> data; bool operator==(const Conversion&) const = default; };
struct Formula { formula::FormulaMeaning data; bool operator==(const Formula&) const = default; };
struct Users { std::vector<User> data; bool operator==(const Users&) const = default; };
struct Roles { std::vector<core::Role> data; bool operator==(const Roles&) const = default; };
struct Role { RoleDef data; bool operator==(const Role&) const = default; };
struct UserId { std::int64_t data = 0; bool operator==(const UserId&) const = default; };
struct Lock { core::Lock data; bool operator==(const Lock&) const = default; };
struct Devices { std::vector<Device> data; bool operator==(const Devices&) const = default; };
struct Finds { std::vector<SavedFind> data; bool operator==(const Finds&) const = default; };
struct Forms { std::vector<SavedForm> data; bool operator==(const Forms&) const = default; };
struct Form { core::Form data; bool operator==(const Form&) const = default; };
struct Macros { std::vector<core::SavedMacro> data; bool operator==(const Macros&) const = default; };
struct Macro { core::Macro data; bool operator==(const Macro&) const = default; };
struct MacroUsage { core::MacroUsage data; bool operator==(const MacroUsage&) const = default; };
struct Relationships { std::vector<core::Related> data; bool operator==(const Relationships&) const = default; };
struct Relationship { Boxed<core::Related> data; bool operator==(const Relationship&) const = default; };
struct Apps { std::vector<App> data; bool operator==(const Apps&) const = default; };
struct Reports { std::vector<SavedReport> data; bool operator==(const Reports&) const = default; };
struct Styles { std::vector<SavedStyle> data; bool operator==(const Styles&) const = default; };
struct Tabulated { QueryRun data; bool operator==(const Tabulated&) const = default; };
struct Pins { PinBoard data; bool operator==(const Pins&) const = default; };
struct Queries { std::vector<SavedQuery> data; bool operator==(const Queries&) const = default; };
struct Style { core::Style data; bool operator==(const Style&) const = default; };
struct Report { core::Report data; bool operator==(const Report&) const = default; };
struct Ran { Boxed<core::RunReport> data; bool operator==(const Ran&) const = default; };
struct Exported { std::uint64_t records = 0; bool operator==(const Exported&) const = default; };
struct CsvText {
  std::string text;
  std::uint64_t records = 0;
  bool operator==(const CsvText&) const = default;
};
struct News { core::News data; bool operator==(const News&) const = default; };
struct Maintenance { MaintenanceState data; bool operator==(const Maintenance&) const = default; };
struct History { core::History data; bool operator==(const History&) const = default; };
struct SignIns { core::SignIns data; bool operator==(const SignIns&) const = default; };
struct Done { bool operator==(const Done&) const = default; };

namespace detail {
template <class Ignored, class... Kinds>
struct VariantOf {
  using type = std::variant<Kinds...>;
};
}  // namespace detail

#define ORVAN_RESPONSE_ALTERNATIVE(word, Name) , response::Name
using Kinds = detail::VariantOf<void ORVAN_RESPONSE_TABLE(ORVAN_RESPONSE_ALTERNATIVE)>::type;
#undef ORVAN_RESPONSE_ALTERNATIVE

}  // namespace response

inline constexpr std::size_t response_kind_count = std::variant_size_v<response::Kinds>;
static_assert(response_kind_count == 45);

// "pong", "database", … in table order.
std::string_view response_word(std::size_t index);
// The kind named `word` exactly, if any.
std::optional<std::size_t> response_kind(std::string_view word);

class Response {
 public:
  using Kinds = response::Kinds;

  Response();  // done
  template <class A>
    requires(!std::same_as<std::decay_t<A>, Response> && !std::same_as<std::decay_t<A>, Kinds>)
  Response(A payload) : kinds_(std::in_place_type<A>, std::move(payload)) {}
  explicit Response(Kinds kinds);
  Response(const Response&);
  Response(Response&&) noexcept;
  Response& operator=(const Response&);
  Response& operator=(Response&&) noexcept;
  ~Response();

  std::size_t index() const { return kinds_.index(); }
  std::string_view word() const { return response_word(index()); }
  template <class A>
  bool is() const {
    return std::holds_alternative<A>(kinds_);
  }
  template <class A>
  const A* get_if() const {
    return std::get_if<A>(&kinds_);
  }
  const Kinds& kinds() const { return kinds_; }
  Kinds& kinds() { return kinds_; }

  friend bool operator==(const Response& a, const Response& b);

 private:
  Kinds kinds_;
};

// What a command handler answers.
using Answer = std::expected<Response, CommandError>;

// The IPC body of a successful "execute": the response's JSON text, built in a buffer
// that starts at 128 bytes.
std::string response_body(Response response);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Codec<core::Response> {
  static Read read(Input& in, const Token& t, core::Response& out);
  static void write(Writer& w, const core::Response& v);
};

// The LAN result envelope {"Ok":…} / {"Err":…}.
template <>
struct Codec<core::Answer> {
  static Read read(Input& in, const Token& t, core::Answer& out);
  static void write(Writer& w, const core::Answer& v);
};

}  // namespace orvan::json
