#pragma once

// What a report reads, for the operations that must find the reports a change touches:
// the relationships its list columns read through, and the fields of its own table it
// names anywhere (layout, sort terms, questions). Neither looks at its record selection;
// the finds a report applies are looked at by the caller.

#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/identifier.hpp"
#include "orvan/core/reports/report.hpp"

namespace orvan::core {

// The relationships the list columns read through, each once, in order of first use.
// Every other layout reads through none.
std::vector<std::string> report_joins(const Report& report);

// The fields of the report's table it names, in this order, repeats kept: the layout's
// (list columns of the table itself, the group field, the totals; a certificate's field
// items and the names in braces of its text items; the names in braces of labels and
// letters; a crosstab's levels and cell; a chart's label and cell), then the sort terms,
// then the questions.
std::vector<Identifier> report_fields(const Report& report);

// The field names written in braces in `text` ("Dear {first_name}"), each once, in order
// of first appearance: one or more ASCII letters, digits or underscores between a "{" and
// the first "}" after it; anything else between them is plain text.
std::vector<Identifier> placeholders(std::string_view text);

}  // namespace orvan::core
