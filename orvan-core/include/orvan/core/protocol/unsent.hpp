#pragma once

// Completing a design sent by a desk of an older release. Such a desk writes forms, macros,
// reports and rule lists without the members its release does not know; saved as sent,
// the design would lose those parts. What the request lacked (found from its own JSON by
// the sharing host) is put back from the design as stored, or the request is refused when
// a lost part cannot be put back in the right place.

#include <cstddef>
#include <vector>

#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

class Command;
class Database;

// What a request was sent without. Positions count from 0 over all items of the form (a
// certificate report's form for a report); ordinals count the export_records steps in
// order (over every button of a form in item order) or the one_of rules of a rule list.
struct Unsent {
  std::vector<std::size_t> styles;      // field items without style_name
  std::vector<std::size_t> sorts;       // related panels without sort
  std::vector<std::size_t> read_onlys;  // related panels without read_only
  std::vector<std::size_t> exports;     // export_records steps without web_page
  std::vector<std::size_t> severals;    // one_of rules without several
  std::size_t export_steps = 0;         // the export_records steps sent
  bool text_pt = false;                 // a report without text_pt
  bool web_template = false;            // a report without web_template
  bool down_inner = false;              // a crosstab without down_inner
  bool across_inner = false;            // a crosstab without across_inner
  bool subtotals = false;               // a crosstab without subtotals

  bool empty() const;
};

// Completes `command` in place for a set_field_rules, save_form, save_macro, save_report or
// run_report request; every other command, and a request that lacked nothing, stays as
// sent. The stored design is the one the save keeps (its trimmed rename_from, else the
// design's own name); none, or one that no longer reads, leaves the request as sent.
// Refused ("design.olderDeskWebPageButton", "design.olderDeskWebPageMacro",
// "design.olderDeskCrosstab") when a web page or a crosstab's levels cannot be put back.
// Only reads; a failure of storage is returned as it is.
DbResult<void> keep_unsent(Database& db, Command& command, const Unsent& unsent);

}  // namespace orvan::core
