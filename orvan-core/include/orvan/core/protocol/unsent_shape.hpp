#pragma once

// A design request read a second time, only for which of the members that later releases
// added it carries. An older desk's request lacks them; what it lacks becomes an `Unsent`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/json/error.hpp"
#include "orvan/core/protocol/unsent.hpp"

namespace orvan::core {

struct StepShape {
  std::string step;
  bool web_page = false;
};

struct ItemShape {
  std::string item;
  std::vector<StepShape> steps;
  bool style_name = false;
  bool sort = false;
  bool read_only = false;
};

struct FormShape {
  std::vector<ItemShape> items;

  Unsent unsent() const;
  std::vector<std::size_t> unsent_styles() const;
  std::vector<std::size_t> unsent_panels(bool ItemShape::*flag) const;
  // The steps of the button items, item by item.
  std::vector<StepShape> button_steps() const;
};

struct MacroShape {
  std::vector<StepShape> steps;
};

struct RuleShape {
  std::string rule;
  bool several = false;
};

struct LayoutShape {
  std::string layout;
  std::optional<FormShape> form;
  bool down_inner = false;
  bool across_inner = false;
  bool subtotals = false;
};

struct ReportShape {
  bool text_pt = false;
  std::optional<LayoutShape> layout;
  bool web_template = false;
};

struct ArgsShape {
  std::optional<FormShape> form;
  std::optional<ReportShape> report;
  std::optional<MacroShape> macro;
  std::optional<std::vector<RuleShape>> rules;
};

struct CommandShape {
  ArgsShape args;

  Unsent unsent() const;
};

// A request body: its "command" as a shape, every other member skipped.
struct RequestShape {
  CommandShape command;
};

// The ordinals, among the export_records steps, of those sent without "web_page"; the
// count of export steps goes with them.
void unsent_exports(const std::vector<StepShape>& steps, Unsent& out);

// Fails on text that is not JSON, a member given twice or a member of the wrong type.
json::Result<RequestShape> request_shape(std::string_view body);

}  // namespace orvan::core
