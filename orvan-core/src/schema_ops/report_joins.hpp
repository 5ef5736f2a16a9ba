#pragma once

// The reports that read through a relationship, as the deletion of that relationship sees
// them: each is named in its refusal and, when the deletion takes its dependants along,
// loses the list columns read through it (a report left without columns is deleted and
// unpinned). `DesignUsers` asks the forms' panels and then these reports.

#include <string>
#include <string_view>
#include <vector>

#include "designs/saved_forms.hpp"
#include "storage/relationship_list.hpp"

namespace orvan::core::schema_ops {

// Names, in list order, of the saved reports whose list columns read through `name`.
DbResult<std::vector<std::string>> reports_reading_through(Database& db, std::string_view name);

// Takes the columns read through `name` out of every report; one left without columns
// is deleted and unpinned. Inside the caller's transaction.
DbResult<void> detach_reports_from(Database& db, std::string_view name);

class ReportJoins : public RelationshipUsers {
 public:
  DbResult<std::vector<SaidItem>> uses(Database& db, std::string_view name) override;
  DbResult<void> take(Database& db, std::string_view name) override;
};

// The forms' panels on a relationship, then the reports that read through it.
class DesignUsers : public RelationshipUsers {
 public:
  DbResult<std::vector<SaidItem>> uses(Database& db, std::string_view name) override;
  DbResult<void> take(Database& db, std::string_view name) override;

 private:
  FormPanels panels_;
  ReportJoins reports_;
};

}  // namespace orvan::core::schema_ops
