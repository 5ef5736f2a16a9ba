#pragma once

// Whether one design reads a field, and how a reader is named when a change is refused
// because of it. Pure functions: nothing here reads a database.

#include <string>
#include <vector>

#include "orvan/core/designs/steps.hpp"
#include "orvan/core/finds/find.hpp"
#include "orvan/core/finds/query.hpp"
#include "orvan/core/formula/formula.hpp"
#include "orvan/core/said.hpp"
#include "orvan/core/schema_ops/usage.hpp"

namespace orvan::core::schema_ops {

// Whether the step reads `field` of `table`: sort_by and go_to_field by their field;
// set_field and fill_field by their field or formula; open_link and show_message by their
// formula; only_if and run_macro_if by their test. No other kind reads a field. Field
// members compare byte for byte; formulas are read in `around`, and one that cannot be
// tokenised names nothing.
bool step_reads(const Step& step, const formula::Around& around, const Identifier& table,
                const Identifier& field);

// Whether a test step (only_if or run_macro_if) reads the field; other kinds never do.
bool test_reads(const Step& step, const formula::Around& around, const Identifier& table,
                const Identifier& field);

// Whether some criterion of some request, omit requests included, is on `field`.
bool find_reads(const Find& find, const Identifier& field);

// Whether the query groups by the field, totals it or finds on it; its sort is not looked
// at.
bool query_reads(const Query& query, const Identifier& field);

// Completes a refusal naming the tests that read a field: `one` when one test does, else
// `many`, with every "{uses}" in it their descriptions joined with ", "; the descriptions
// are listed in `said` under "uses".
std::pair<std::string, Said> read_by_test(std::string one, std::string many, Said said,
                                          const std::vector<TestUse>& tests);

// The other members of a unique-together group, in group order, as "'{name}'" with
// "change.named" {field}; a member the table lacks is named by its identifier.
std::vector<SaidItem> named_others(const std::vector<Identifier>& group, const Identifier& field,
                                   const TableDef& table);

// The display name of the table's field `ident`, or the identifier's own text.
std::string shown_name(const TableDef& table, const Identifier& ident);

// A reader named by one text parameter: `english` holds one "{}" for `value`.
SaidItem reader(std::string_view english, std::string key, std::string param, std::string value);

// Texts joined with ", ".
std::string joined_texts(const std::vector<SaidItem>& items);

}  // namespace orvan::core::schema_ops
