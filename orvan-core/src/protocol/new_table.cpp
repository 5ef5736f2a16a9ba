/*
 * Checks the name and fields given for a new table. One function stops at its first objection,
 * while the other goes through all the field names and gathers its errors. Neither calls the
 * other, so a caller that wants both checks must run both.
 */
#include "orvan/core/protocol/new_table.hpp"

#include <fmt/core.h>

#include <string>

#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

std::optional<CommandError> new_table_refused(std::string_view display_name,
                                              std::span<const NewField> fields) {
  // Fields are checked first, so a request with neither fields nor a name hears about the fields.
  if (fields.empty())
    return CommandError::invalid("a table needs at least one field",
                                 Said("schema.tableNeedsField"));
  if (trim(display_name).empty())
    return CommandError::invalid("a table needs a name", Said("schema.tableNeedsName"));
  return std::nullopt;
}

std::vector<CommandError> field_names_refused(std::span<const NewField> fields) {
  std::vector<CommandError> out;
  bool blank = false;
  // The names told as repeated, so that a name three times is told once.
  std::vector<std::string_view> told;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view field = trim(fields[i].display_name);
    // Blank names share one error however many there are, and skip the search for repeats.
    if (field.empty()) {
      if (!blank)
        out.push_back(CommandError::invalid("a field needs a name", Said("schema.fieldNeedsName")));
      blank = true;
      continue;
    }
    bool repeated = false;
    // Looks at earlier fields alone, so the first use of a name passes and the error comes with
    // the second.
    for (std::size_t j = 0; j < i && !repeated; ++j)
      repeated = same_display_name(trim(fields[j].display_name), field);
    if (!repeated) continue;
    bool again = false;
    for (std::string_view t : told) again = again || same_display_name(t, field);
    if (again) continue;
    told.push_back(field);
    out.push_back(
        CommandError::conflict(fmt::format("two fields are named '{}'", field),
                               Said("schema.fieldTwice", {{"field", std::string(field)}})));
  }
  return out;
}

}  // namespace orvan::core
