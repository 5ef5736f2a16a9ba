/*
 * Fills in the design members a command's sender left out, using the definition already stored, so
 * that saving does not wipe them. keep_unsent picks a helper by the kind of command; the helper
 * loads the stored design, pairs its parts with the sent ones and copies over what Unsent lists.
 * The positions in Unsent were counted on the sent design, so this must run before items, rules or
 * steps are moved. With nothing stored the command stays as sent. Where a stored value has no
 * clear place, a save is refused, while a report run goes on as it was sent.
 */
#include "orvan/core/protocol/unsent.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/protocol/command.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

namespace {

bool listed(const std::vector<std::size_t>& positions, std::size_t at) {
  return std::ranges::find(positions, at) != positions.end();
}

// The first stored definition `sql` finds with `params` bound in order, read as `D`; none
// when there is no row or it no longer reads.
template <class D>
DbResult<std::optional<D>> stored(Database& db, std::string_view sql,
                                  const std::vector<std::string>& params) {
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  // SQLite numbers its parameters from 1, hence the i + 1.
  for (std::size_t i = 0; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
  auto row = st->step();
  if (!row) return std::unexpected(DbError(row.error()));
  // No row is a normal result and not an error: the design is new, or stored under another name.
  if (!*row) return std::optional<D>();
  auto text = st->text(0);
  if (!text) return std::unexpected(DbError(text.error()));
  auto design = json::from_text<D>(*text);
  // A stored text that no longer reads counts as absent, so it does not block the save that would
  // replace it.
  if (!design) return std::optional<D>();
  return std::optional<D>(std::move(*design));
}

// A rename arrives together with the new design, while the stored row still has the old name, so
// the old name is the one to look up.
std::string kept_name(const std::optional<std::string>& rename_from, const std::string& name) {
  return std::string(trim(rename_from ? *rename_from : name));
}

// Style names: the sent field items of each field pair with the stored ones of the same
// field, one by one in order.
void restyle(Form& sent, const Form& kept, const Unsent& unsent) {
  std::vector<const item::Field*> stored_fields;
  for (const Item& it : kept.items) {
    if (const auto* f = std::get_if<item::Field>(&it)) stored_fields.push_back(f);
  }
  std::vector<bool> taken(stored_fields.size(), false);
  for (std::size_t at = 0; at < sent.items.size(); ++at) {
    auto* f = std::get_if<item::Field>(&sent.items[at]);
    if (!f) continue;
    const item::Field* partner = nullptr;
    for (std::size_t i = 0; i < stored_fields.size(); ++i) {
      if (taken[i] || stored_fields[i]->field != f->field) continue;
      // A stored field is used up even when the sent one brought its own style. If a field appears
      // twice with stored styles A and B, and only the second was sent without a style, the second
      // must get B and not A.
      taken[i] = true;
      partner = stored_fields[i];
      break;
    }
    // at counts all items and not just fields, as FormShape::unsent_styles does. A field with no
    // partner ends up without a style.
    if (listed(unsent.styles, at))
      f->style_name = partner ? partner->style_name : std::optional<std::string>();
  }
}

// Panels: paired by relationship with the same place and size, then with the same
// columns, then by relationship alone; a stored panel pairs once.
void repanel(Form& sent, const Form& kept, const Unsent& unsent) {
  std::vector<const item::Related*> stored_panels;
  for (const Item& it : kept.items) {
    if (const auto* p = std::get_if<item::Related>(&it)) stored_panels.push_back(p);
  }
  std::vector<bool> taken(stored_panels.size(), false);
  std::vector<const item::Related*> partner(sent.items.size(), nullptr);
  const auto same_place = [](const item::Related& a, const item::Related& b) {
    return a.at == b.at;
  };
  const auto same_columns = [](const item::Related& a, const item::Related& b) {
    return a.columns == b.columns;
  };
  const auto any = [](const item::Related&, const item::Related&) { return true; };
  const std::function<bool(const item::Related&, const item::Related&)> passes[] = {
      same_place, same_columns, any};
  // Each pass covers all sent panels before a looser one starts. Say two stored panels share a
  // relationship, P at place 1 and Q at place 2, and the sent ones stand at places 3 and 1. The
  // second takes P by place, and the first is left with Q; loose matching from the start would
  // have given P to the first.
  for (const auto& alike : passes) {
    for (std::size_t at = 0; at < sent.items.size(); ++at) {
      const auto* p = std::get_if<item::Related>(&sent.items[at]);
      // A panel paired in a stricter pass keeps its partner.
      if (!p || partner[at]) continue;
      for (std::size_t i = 0; i < stored_panels.size(); ++i) {
        if (taken[i] || stored_panels[i]->relationship != p->relationship ||
            !alike(*p, *stored_panels[i]))
          continue;
        taken[i] = true;
        partner[at] = stored_panels[i];
        break;
      }
    }
  }
  for (std::size_t at = 0; at < sent.items.size(); ++at) {
    auto* p = std::get_if<item::Related>(&sent.items[at]);
    if (!p) continue;
    if (listed(unsent.sorts, at))
      p->sort = partner[at] ? partner[at]->sort : std::optional<SortKey>();
    // Without a partner the panel is not read-only, the same as a new one.
    if (listed(unsent.read_onlys, at)) p->read_only = partner[at] && partner[at]->read_only;
  }
}

using ExportSteps = std::vector<step::ExportRecords*>;

// Collects pointers into the steps, so the form or macro must stay alive and its steps must not be
// added, removed or moved while the list is in use.
void exports_of(Steps& steps, ExportSteps& out) {
  for (Step& s : steps) {
    if (auto* e = std::get_if<step::ExportRecords>(&s)) out.push_back(e);
  }
}

// Goes through buttons in item order and steps in button order. FormShape::button_steps does the
// same, which is what makes the ordinals in Unsent fit this list.
ExportSteps exports_of(Form& form) {
  ExportSteps out;
  for (Item& it : form.items) {
    if (auto* b = std::get_if<item::Button>(&it)) exports_of(b->steps, out);
  }
  return out;
}

ExportSteps exports_of(Macro& macro) {
  ExportSteps out;
  exports_of(macro.steps, out);
  return out;
}

// Web pages of export steps: by ordinal when both have as many, else the one stored page
// to the one step that lacks it. False when they cannot be placed.
bool rexport(const ExportSteps& sent, const ExportSteps& kept, const Unsent& unsent) {
  const auto with_page = std::ranges::count_if(
      kept, [](const step::ExportRecords* e) { return e->web_page.has_value(); });
  // With no stored page there is nothing to lose, and with no step lacking one there is nothing to
  // fill.
  if (unsent.exports.empty() || with_page == 0) return true;
  // Equal counts are taken to mean the same steps in the same order, so ordinal i on one side
  // stands for ordinal i on the other.
  if (sent.size() == kept.size()) {
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (listed(unsent.exports, i)) sent[i]->web_page = kept[i]->web_page;
    }
    return true;
  }
  const std::size_t lacking =
      std::ranges::count_if(unsent.exports, [&](std::size_t i) { return i < sent.size(); });
  // Different counts leave one clear case. If two steps were stored, one with a page, and a single
  // step came without one, that step gets the page. If three came without one, the page could
  // belong to any of them, and the answer is false.
  if (lacking != 1 || with_page != 1) return false;
  const auto page = std::ranges::find_if(
      kept, [](const step::ExportRecords* e) { return e->web_page.has_value(); });
  for (std::size_t i : unsent.exports) {
    if (i < sent.size()) sent[i]->web_page = (*page)->web_page;
  }
  return true;
}

// A crosstab's levels; false when they cannot be put back.
bool relevel(Layout& sent, const Layout& kept, const Unsent& unsent) {
  auto* to = std::get_if<layout::Crosstab>(&sent);
  const auto* from = std::get_if<layout::Crosstab>(&kept);
  // A layout that is not a crosstab on both sides has no levels to carry over, which is no
  // failure.
  if (!to || !from) return true;
  if (unsent.down_inner) {
    // Inner levels belong under their outer one, so they return only if that is unchanged. If it
    // changed, stored inner levels have no place and the result is false; if none were stored,
    // nothing is lost.
    if (to->down == from->down)
      to->down_inner = from->down_inner;
    else if (!from->down_inner.empty())
      return false;
  }
  if (unsent.across_inner) {
    if (to->across == from->across)
      to->across_inner = from->across_inner;
    else if (!from->across_inner.empty())
      return false;
  }
  if (unsent.subtotals) to->subtotals = from->subtotals;
  // The check for repeats below is needed only when the stored crosstab had inner levels that may
  // have been put back.
  if (from->down_inner.empty() && from->across_inner.empty()) return true;
  std::vector<Identifier> levels{to->down};
  levels.insert(levels.end(), to->down_inner.begin(), to->down_inner.end());
  levels.push_back(to->across);
  levels.insert(levels.end(), to->across_inner.begin(), to->across_inner.end());
  // A field may stand at one level only. With region over city stored down the side, and a sent
  // crosstab that keeps region but puts city across, the levels become region, city, city and the
  // result is false. By then sent has already been changed.
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (std::find(levels.begin() + static_cast<std::ptrdiff_t>(i) + 1, levels.end(), levels[i]) !=
        levels.end())
      return false;
  }
  return true;
}

constexpr std::string_view stored_report_sql =
    "SELECT definition FROM _sys_reports WHERE name = ?1";

// Pairs the one_of rules by their order among themselves, not by their place in the whole list. An
// unknown table or field leaves the rules as they were sent.
DbResult<void> keep_rules(Database& db, command::SetFieldRules& c, const Unsent& unsent) {
  auto def = db.describe_table(c.table);
  if (!def) return {};
  const FieldDef* field = def->field(c.field);
  if (!field) return {};
  // These pointers reach into def, which has to outlive them.
  std::vector<const rule::OneOf*> kept;
  for (const Rule& r : field->rules) {
    if (const auto* o = std::get_if<rule::OneOf>(&r)) kept.push_back(o);
  }
  std::size_t ordinal = 0;
  for (Rule& r : c.rules) {
    auto* o = std::get_if<rule::OneOf>(&r);
    if (!o) continue;
    // A rule beyond the stored ones has no counterpart and gets false.
    if (listed(unsent.severals, ordinal))
      o->several = ordinal < kept.size() && kept[ordinal]->several;
    // Counts rules that did send the member too, or later ordinals would slip against those in
    // Unsent.
    ++ordinal;
  }
  return {};
}

DbError button_page_refused() {
  return DbError::invalid(
      "A button on this form saves a web page. Change its steps on a computer with Orvanta "
      "1.5.0 or later.",
      Said("design.olderDeskWebPageButton"));
}

DbResult<void> keep_form(Database& db, command::SaveForm& c, const Unsent& unsent) {
  auto kept =
      stored<Form>(db, "SELECT definition FROM _sys_forms WHERE table_ident = ?1 AND name = ?2",
                   {c.table.text(), kept_name(c.rename_from, c.form.name)});
  if (!kept) return std::unexpected(kept.error());
  if (!*kept) return {};
  // Styles and panels are filled in before the exports are checked, so on an error the form may be
  // partly changed and must not be saved.
  restyle(c.form, **kept, unsent);
  repanel(c.form, **kept, unsent);
  if (!rexport(exports_of(c.form), exports_of(**kept), unsent))
    return std::unexpected(button_page_refused());
  return {};
}

// A macro has no items, so the pages of its export steps are all that can be missing.
DbResult<void> keep_macro(Database& db, command::SaveMacro& c, const Unsent& unsent) {
  auto kept =
      stored<Macro>(db, "SELECT definition FROM _sys_macros WHERE table_ident = ?1 AND name = ?2",
                    {c.table.text(), kept_name(c.rename_from, c.macro.name)});
  if (!kept) return std::unexpected(kept.error());
  if (!*kept) return {};
  if (!rexport(exports_of(c.macro), exports_of(**kept), unsent))
    return std::unexpected(DbError::invalid(
        "This macro saves a web page. Change its steps on a computer with Orvanta 1.5.0 or "
        "later.",
        Said("design.olderDeskWebPageMacro")));
  return {};
}

DbError crosstab_refused() {
  return DbError::invalid(
      "This crosstab has more than one level. Change it on a computer with Orvanta 1.6.0 or "
      "later.",
      Said("design.olderDeskCrosstab"));
}

// Looks the report up by name alone and fills in its own members first. The form inside a
// certificate is treated as a saved form is, and a crosstab gets its levels back.
DbResult<void> keep_report(Database& db, command::SaveReport& c, const Unsent& unsent) {
  auto kept = stored<Report>(db, stored_report_sql, {kept_name(c.rename_from, c.report.name)});
  if (!kept) return std::unexpected(kept.error());
  if (!*kept) return {};
  Report& was = **kept;
  if (unsent.text_pt) c.report.text_pt = was.text_pt;
  if (unsent.web_template) c.report.web_template = was.web_template;
  auto* sent_form = std::get_if<layout::Certificate>(&c.report.layout);
  auto* kept_form = std::get_if<layout::Certificate>(&was.layout);
  // When the layout changed to or from a certificate, there is no pair of forms to match.
  if (sent_form && kept_form) {
    restyle(sent_form->form, kept_form->form, unsent);
    repanel(sent_form->form, kept_form->form, unsent);
    // A certificate's buttons keep their web pages as a form's do.
    if (!rexport(exports_of(sent_form->form), exports_of(kept_form->form), unsent))
      return std::unexpected(button_page_refused());
  }
  if (!relevel(c.report.layout, was.layout, unsent)) return std::unexpected(crosstab_refused());
  return {};
}

DbResult<void> keep_run(Database& db, command::RunReport& c, const Unsent& unsent) {
  // A run takes nothing but crosstab levels from the stored report, so without those the database
  // is not read.
  if (!unsent.down_inner && !unsent.across_inner && !unsent.subtotals) return {};
  auto kept = stored<Report>(db, stored_report_sql, {std::string(trim(c.report.name))});
  if (!kept) return std::unexpected(kept.error());
  // The name may belong to a stored report on another table, whose levels would not fit this one.
  if (!*kept || (*kept)->table != c.report.table) return {};
  // Levels that cannot be put back leave the run as it was sent.
  Layout completed = c.report.layout;
  if (relevel(completed, (*kept)->layout, unsent)) c.report.layout = std::move(completed);
  return {};
}

}  // namespace

bool Unsent::empty() const {
  // Leaves export_steps out: a count of steps alone gives nothing to restore.
  return styles.empty() && sorts.empty() && read_onlys.empty() && exports.empty() &&
         severals.empty() && !text_pt && !web_template && !down_inner && !across_inner &&
         !subtotals;
}

// Changes the command in place, so it has to run before the command is carried out. Kinds not
// listed here pass through unchanged, and an error means the command must not go on.
DbResult<void> keep_unsent(Database& db, Command& command, const Unsent& unsent) {
  if (unsent.empty()) return {};
  if (auto* c = command.get_if<command::SetFieldRules>()) return keep_rules(db, *c, unsent);
  if (auto* c = command.get_if<command::SaveForm>()) return keep_form(db, *c, unsent);
  if (auto* c = command.get_if<command::SaveMacro>()) return keep_macro(db, *c, unsent);
  if (auto* c = command.get_if<command::SaveReport>()) return keep_report(db, *c, unsent);
  if (auto* c = command.get_if<command::RunReport>()) return keep_run(db, *c, unsent);
  return {};
}

}  // namespace orvan::core
