#pragma once

// The named text styles of a database: rows of `_sys_styles` (id, name, definition,
// created_at, updated_at), and the designs that wear them by name: the field and text items
// of forms ("style_name"), the same items on the form of a certificate report, and the
// highlights of fields ("style"). Wearing is by exact name; a new style's name may not
// differ from another's only in letter case.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvan/core/designs/forms.hpp"
#include "orvan/core/designs/styles.hpp"
#include "orvan/core/said.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

class Database;
struct TableDef;

// Checks `style` and stores it: a new style, or, when `rename_from` holds a name once
// trimmed, in place of that kept style; a changed name is carried into every design that
// wore the old one. Refused, writing nothing: the style's own checks, a kept style that is
// not there ("design.noStyleKept"), a name another style has, letter case aside
// ("design.styleTaken"). Gives the style as stored. One transaction, the rewrites included.
DbResult<Style> save_style(Database& db, const Style& style,
                           const std::optional<std::string>& rename_from);

// Every stored style by name, ignoring ASCII case. One whose JSON no longer reads is listed
// under its row's name, with its refusal.
DbResult<std::vector<SavedStyle>> list_styles(Database& db);

// Deletes the style named exactly `name` unless something wears it: then refuses with
// "style.inUse" (or "style.inUseMore" past eight) naming the wearers. A missing style is no
// failure.
DbResult<void> delete_style(Database& db, std::string_view name);

namespace wearer {
struct Design {  // a whole form or certificate report
  std::string name;
  bool operator==(const Design&) const = default;
};
struct Fields {  // field items of one form, or of a certificate report's form
  std::string form;
  std::vector<std::string> fields;  // display names, in item order
  bool certificate = false;
  bool operator==(const Fields&) const = default;
};
struct FieldHighlight {
  std::string table;  // display names
  std::string field;
  bool operator==(const FieldHighlight&) const = default;
};
}  // namespace wearer

using Wearer = std::variant<wearer::Design, wearer::Fields, wearer::FieldHighlight>;

Said wearer_said(const Wearer& w);
std::string wearer_english(const Wearer& w);

// The designs that wear the style named exactly `name`: forms (by name), then certificate
// reports, then field highlights (by table and field), without repeats.
DbResult<std::vector<Wearer>> wearing_style(Database& db, std::string_view name);

// Gives every design that wears `from` the style `to` instead. Runs in the caller's
// transaction; designs whose JSON does not read are left as they are.
DbResult<void> style_renamed(Database& db, std::string_view from, std::string_view to);

// Refuses the first field or text item of `form` that wears a style the database lacks
// ("style.noSuchOnField", "style.noSuchOnCertificateField", "style.noSuchOnText"). `owner`
// is the form's or the certificate report's name.
DbResult<void> check_style_names(Database& db, const Form& form, const TableDef& table,
                                 std::string_view owner, bool certificate);

// `name` as a JSON string, as the stored designs write it.
std::string quoted(std::string_view name);

}  // namespace orvan::core
