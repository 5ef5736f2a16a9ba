/*
 * Keeps the database's named styles in `_sys_styles` and follows them through the three places
 * that wear them by name: items of stored forms, items of certificate reports, and highlights in
 * the formatting of fields. `wearing_style` narrows each place with a text probe and then decides
 * on the parsed design, and `delete_style` refuses while that search finds anything. When a save
 * renames a style, `style_renamed` rewrites the same three places. A design that does not read is
 * judged by its raw text in the search, but the renaming leaves it as it is.
 */
#include "designs/saved_styles.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "designs/saved_forms.hpp"
#include "orvan/core/schema/highlight.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/collation.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/text/utf8.hpp"
#include "storage/stored_names.hpp"

namespace orvan::core {

namespace {

constexpr stored_names::Kind styles_kind{"_sys_styles", false};
// How many wearers a refused deletion names before it only counts the rest: with 10 wearers, 8 are
// named and the text ends in "2 more".
constexpr std::size_t named_wearers = 8;

DbError taken(std::string_view name) {
  return DbError::invalid(
             fmt::format("there is already a style called '{}' — choose another name", name))
      .said(Said("design.styleTaken", {{"name", std::string(name)}}));
}

// Lower-case forms first, then the names' own bytes.
bool by_name(std::string_view a, std::string_view b) {
  // The tie-break on bytes keeps two different names from ever comparing equal, so the order is
  // the same on each run: 'Beta' and 'beta' fold alike, and 'Beta' comes first because 'B' is the
  // smaller byte.
  const std::string fa = fold(a), fb = fold(b);
  if (fa != fb) return fa < fb;
  return a < b;
}

// Both a null pointer and an empty optional mean that the item wears nothing, so callers can pass
// what `style_name_of` gives without testing it.
bool wears(const std::optional<std::string>* worn, std::string_view name) {
  return worn && *worn && **worn == name;
}

// Gives every field and text item wearing `from` the style `to`.
bool restyle(Form& form, std::string_view from, std::string_view to) {
  bool changed = false;
  for (Item& it : form.items) {
    // Points at the style name inside the item, so the assignment below changes the form itself.
    auto* worn = style_name_of(it);
    if (!wears(worn, from)) continue;
    *worn = std::string(to);
    changed = true;
  }
  return changed;
}

// A report as stored, with the form of its certificate layout when it is one.
struct StoredReport {
  std::int64_t id = 0;
  std::string name;               // the row's
  std::string contents;           // the definition as stored
  json::Content design;           // read as plain JSON
  bool read = false;              // the JSON itself read
  // Points into this report's own `design`, so writing through it changes what `design` serializes
  // to. It must be set after `design` is filled, and a copy of the struct would still point into
  // the original.
  json::Content* form = nullptr;  // the certificate's form, inside `design`
};

using json::member;

// Gives the reports whose definition holds `probe`, or all of them when it is empty. The probe can
// match anywhere in the text, a title included, so a hit is only a candidate and the caller still
// has to look at the items. Ids travel as text because the row reader hands over strings.
DbResult<std::vector<StoredReport>> stored_reports(Database& db, std::string_view probe) {
  std::string sql = "SELECT CAST(id AS TEXT), name, definition FROM _sys_reports";
  if (!probe.empty()) sql += " WHERE instr(definition, ?1) > 0";
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  if (!probe.empty()) st->bind(1, probe);
  std::vector<StoredReport> out;
  auto rows = stored_names::each_row_texts(
      *st, 0, 3, [&](std::vector<std::string>& cells) -> DbResult<void> {
        out.push_back(StoredReport{
            std::stoll(cells[0]), std::move(cells[1]), std::move(cells[2]), {}, false, nullptr});
        return {};
      });
  if (!rows) return std::unexpected(rows.error());
  // Parsed in a second pass, once the vector has its final size, because `form` points into an
  // element and later growth would move the elements.
  for (StoredReport& r : out) {
    auto design = json::from_text<json::Content>(r.contents);
    // JSON that reads but is not an object is treated like JSON that does not read: `read` stays
    // false and `form` null.
    if (!design || design->kind != json::Kind::Object) continue;
    r.design = std::move(*design);
    r.read = true;
    json::Content* layout = member(r.design, "layout");
    if (!layout) continue;
    const json::Content* kind = member(*layout, "layout");
    if (kind && kind->kind == json::Kind::String && kind->text == "certificate")
      r.form = member(*layout, "form");
  }
  return out;
}

// A missing member and one that is not a string both give an empty text, not a failure.
std::string text_of(json::Content& object, std::string_view name) {
  const json::Content* m = member(object, name);
  return m && m->kind == json::Kind::String ? m->text : std::string();
}

// The display names of the fields of each table met in one search, read once a table.
class FieldNames {
 public:
  explicit FieldNames(Database& db) : db_(db) {}
  // The first question about a table loads all its field names with one query; later ones are
  // answered from memory. A field without a row there is given under its own identifier, so a
  // wearer can be named in any case.
  DbResult<std::string> of(const std::string& table, const std::string& field) {
    auto at = tables_.find(table);
    if (at == tables_.end()) {
      auto st = db_.statement(
          "SELECT field_ident, display_name FROM _sys_field_meta WHERE table_ident = ?1");
      if (!st) return std::unexpected(st.error());
      st->bind(1, table);
      std::unordered_map<std::string, std::string> names;
      auto rows = stored_names::each_row_texts(
          *st, 0, 2, [&](std::vector<std::string>& cells) -> DbResult<void> {
            names.insert_or_assign(std::move(cells[0]), std::move(cells[1]));
            return {};
          });
      if (!rows) return std::unexpected(rows.error());
      // Stored only after the whole read succeeded, so a failed query never leaves a half-filled
      // table behind. A table without rows is stored as well and is not asked for again.
      at = tables_.emplace(table, std::move(names)).first;
    }
    auto f = at->second.find(field);
    return f == at->second.end() ? field : f->second;
  }

 private:
  Database& db_;
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> tables_;
};

// The wearers among a form's items: the design by name for its text items, then its
// field items together.
DbResult<std::vector<Wearer>> item_wearers(const Form& form, std::string_view style,
                                           const std::string& design, const std::string& table,
                                           bool certificate, FieldNames& names) {
  std::vector<Wearer> out;
  std::vector<std::string> fields;
  for (const Item& it : form.items) {
    if (!wears(style_name_of(it), style)) continue;
    if (std::holds_alternative<item::Text>(it)) {
      // At this point `out` can hold nothing but this one entry, as the fields are added after the
      // loop, so several text items in the style name the design once.
      if (out.empty()) out.push_back(wearer::Design{design});
    } else if (const auto* f = std::get_if<item::Field>(&it)) {
      auto name = names.of(table, f->field.text());
      if (!name) return std::unexpected(name.error());
      fields.push_back(std::move(*name));
    }
  }
  // Three worn fields and two worn texts on 'Invoice' thus give two wearers: the design 'Invoice',
  // then one entry holding the three field names in item order.
  if (!fields.empty()) out.push_back(wearer::Fields{design, std::move(fields), certificate});
  return out;
}

}  // namespace

// The name as it stands inside stored JSON, quotes and escapes included. The quotes matter to the
// probes: searching for "Red" with them does not match "Dark Red" or "Redder".
std::string quoted(std::string_view name) { return json::to_text(std::string(name)); }

DbResult<Style> save_style(Database& db, const Style& style,
                           const std::optional<std::string>& rename_from) {
  // The check runs on a copy, and that copy is what is serialized, stored and returned, so the
  // caller should go on with the result and not with its own argument.
  Style copy = style;
  if (auto r = copy.check(); !r) return std::unexpected(r.error());
  const std::string definition = json::to_text(copy);

  const std::string keep = rename_from ? std::string(trim(*rename_from)) : std::string();
  // The refusals and the renaming step are handed over as functions that capture `keep` and `copy`
  // by reference, so both must outlive this call. An empty `keep` means a new style.
  auto saved = stored_names::save(
      db, {styles_kind, {}}, {copy.name, keep, definition, {}},
      {[&] {
         return DbError::invalid(fmt::format("there is no style called '{}' to keep", keep))
             .said(Said("design.noStyleKept", {{"name", keep}}));
       },
       [&] { return taken(copy.name); }},
      [&] { return style_renamed(db, keep, copy.name); });
  if (!saved) return std::unexpected(saved.error());
  return copy;
}

DbResult<std::vector<SavedStyle>> list_styles(Database& db) {
  auto rows = stored_names::listed<Style>(
      db,
      "SELECT name, definition, created_at, updated_at FROM _sys_styles ORDER BY name COLLATE "
      "NOCASE, name",
      std::nullopt);
  if (!rows) return std::unexpected(rows.error());
  std::vector<SavedStyle> out;
  for (auto& r : *rows) {
    SavedStyle saved{Style{}, std::move(r.created_at), std::move(r.updated_at), std::nullopt};
    if (r.design) {
      saved.style = std::move(*r.design);
    } else {
      // An unreadable style keeps its row's name here, which `check_style_names` relies on: it
      // looks styles up in this list by name, so a form wearing such a style is not told that the
      // style is missing.
      saved.style.name = r.name;
      saved.refused = schema::Refusal{
          fmt::format("the style '{}' cannot be read: {}", r.name, r.design.error()),
          Said("design.styleUnreadable", {{"name", r.name}, {"reason", r.design.error()}})};
    }
    out.push_back(std::move(saved));
  }
  return out;
}

Said wearer_said(const Wearer& w) {
  if (const auto* d = std::get_if<wearer::Design>(&w))
    return Said("style.wearer", {{"name", d->name}});
  if (const auto* h = std::get_if<wearer::FieldHighlight>(&w))
    return Said("style.highlightWearer", {{"table", h->table}, {"field", h->field}});
  // The two kinds tested above have returned, so only `Fields` is left. One field is named and
  // several are counted, which needs a list that is not empty; `item_wearers` adds the entry only
  // then.
  const auto& f = std::get<wearer::Fields>(w);
  if (f.fields.size() == 1) {
    return Said(f.certificate ? "style.certificateFieldWearer" : "style.fieldWearer",
                {{"field", f.fields.front()}, {"form", f.form}});
  }
  return Said(f.certificate ? "style.certificateFieldsWearer" : "style.fieldsWearer",
              {{"count", std::to_string(f.fields.size())}, {"form", f.form}});
}

// The plain English twin of `wearer_said`, and the two must branch alike. One field gives "'Total'
// on 'Invoice'", three give "3 fields on 'Invoice'"; unlike the other, this text does not tell a
// certificate from a form.
std::string wearer_english(const Wearer& w) {
  if (const auto* d = std::get_if<wearer::Design>(&w)) return fmt::format("'{}'", d->name);
  if (const auto* h = std::get_if<wearer::FieldHighlight>(&w))
    return fmt::format("a highlight on '{} \u00b7 {}'", h->table, h->field);
  const auto& f = std::get<wearer::Fields>(w);
  if (f.fields.size() == 1) return fmt::format("'{}' on '{}'", f.fields.front(), f.form);
  return fmt::format("{} fields on '{}'", f.fields.size(), f.form);
}

DbResult<std::vector<Wearer>> wearing_style(Database& db, std::string_view name) {
  // The bare quoted name narrows the queries. The two longer probes add the JSON key and serve
  // only for designs that do not read, where a label with the same text must not count as wearing
  // the style.
  const std::string q = quoted(name);
  const std::string style_probe = "\"style_name\":" + q;
  const std::string highlight_probe = "\"style\":" + q;
  FieldNames names(db);
  using Found = std::pair<std::string, std::vector<Wearer>>;

  auto forms = form_rows(db, std::nullopt, q);
  if (!forms) return std::unexpected(forms.error());
  std::vector<Found> by_form;
  for (auto& f : *forms) {
    if (!f.form) {
      // A form that no longer reads still protects the style it names.
      if (f.contents.find(style_probe) != std::string::npos)
        by_form.push_back({f.name, {wearer::Design{f.name}}});
      continue;
    }
    auto w = item_wearers(*f.form, name, f.form->name, f.table.text(), false, names);
    if (!w) return std::unexpected(w.error());
    // The list may be empty here, when the probe matched some other text of the form; such an
    // entry adds nothing to the result.
    by_form.push_back({f.name, std::move(*w)});
  }

  auto reports = stored_reports(db, q);
  if (!reports) return std::unexpected(reports.error());
  std::vector<Found> by_report;
  for (auto& r : *reports) {
    std::optional<Form> form;
    if (r.form) {
      if (auto read = json::from_content<Form>(*r.form)) form = std::move(*read);
    }
    // No form means one of three things: JSON that does not read as an object, a certificate whose
    // form does not read, or a report without a certificate form. The first two are searched as
    // raw text; the last is passed over even if the quoted name occurs in it.
    if (!form) {
      // Only a certificate wears styles; one that does not read is held to its probe.
      if ((!r.read || r.form) && r.contents.find(style_probe) != std::string::npos)
        by_report.push_back({r.name, {wearer::Design{r.name}}});
      continue;
    }
    auto w = item_wearers(*form, name, text_of(r.design, "name"), text_of(r.design, "table"), true,
                          names);
    if (!w) return std::unexpected(w.error());
    by_report.push_back({r.name, std::move(*w)});
  }
  auto in_order = [](const Found& a, const Found& b) { return by_name(a.first, b.first); };
  // The sort is stable, so forms of the same name on different tables stay in the table order
  // `form_rows` gave them.
  std::ranges::stable_sort(by_form, in_order);
  std::ranges::stable_sort(by_report, in_order);

  auto st = db.statement(
      "SELECT t.display_name, f.display_name, f.formatting\n"
      "FROM _sys_field_meta f JOIN _sys_table_meta t ON t.table_ident = f.table_ident\n"
      "WHERE f.formatting IS NOT NULL AND instr(f.formatting, ?1) > 0");
  if (!st) return std::unexpected(st.error());
  st->bind(1, q);
  std::vector<wearer::FieldHighlight> highlights;
  auto rows = stored_names::each_row_texts(
      *st, 0, 3, [&](std::vector<std::string>& cells) -> DbResult<void> {
        auto list = schema::formatting_from_column(cells[2]);
        // Formatting that reads is decided by exact style names. Formatting that does not is
        // searched as text, so a field whose highlights cannot be parsed still holds on to its
        // style.
        const bool worn =
            list ? std::ranges::any_of(*list, [&](const Highlight& h) { return h.style == name; })
                 : cells[2].find(highlight_probe) != std::string::npos;
        if (worn) highlights.push_back({std::move(cells[0]), std::move(cells[1])});
        return {};
      });
  if (!rows) return std::unexpected(rows.error());
  std::ranges::stable_sort(highlights, [](const auto& a, const auto& b) {
    if (a.table != b.table) return by_name(a.table, b.table);
    return by_name(a.field, b.field);
  });

  std::vector<Wearer> out;
  // Equal wearers are merged and the first place is kept: two tables with a form 'Main' whose text
  // wears the style both yield the design 'Main', which is then listed once. The result runs
  // forms, reports, highlights, and `delete_style` names its first wearers in that order.
  auto take = [&](Wearer w) {
    if (std::ranges::find(out, w) == out.end()) out.push_back(std::move(w));
  };
  for (auto* list : {&by_form, &by_report}) {
    for (auto& [_, ws] : *list) {
      for (auto& w : ws) take(std::move(w));
    }
  }
  for (auto& h : highlights) take(std::move(h));
  return out;
}

DbResult<void> delete_style(Database& db, std::string_view name) {
  auto wearers = wearing_style(db, name);
  if (!wearers) return std::unexpected(wearers.error());
  if (wearers->empty()) {
    auto st = db.statement("DELETE FROM _sys_styles WHERE name = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, name);
    return run_statement(*st);
  }
  // With 10 wearers `shown` is 8 and `rest` is 2; with 8 or fewer `rest` is 0 and the shorter
  // refusal below is used.
  const std::size_t shown = std::min(wearers->size(), named_wearers);
  const std::size_t rest = wearers->size() - shown;
  std::string joined;
  std::vector<SaidItem> items;
  for (std::size_t i = 0; i < shown; ++i) {
    // The English text must be appended to `joined` before it is moved into the item, as the move
    // leaves it unspecified.
    std::string english = wearer_english((*wearers)[i]);
    if (i > 0) joined += ", ";
    joined += english;
    items.push_back(SaidItem{std::move(english), wearer_said((*wearers)[i])});
  }
  const Said::Params about{{"name", std::string(name)}};
  if (rest == 0) {
    return std::unexpected(
        DbError::invalid(
            shown == 1
                ? fmt::format("the style '{}' is used by {} — restyle it first", name, joined)
                : fmt::format("the style '{}' is used by {} — restyle those first", name, joined))
            .said(Said("style.inUse", about).list("wearers", std::move(items))));
  }
  // Reached only with more than `named_wearers` wearers, so the plural wording fits without a
  // test.
  const std::string more = fmt::format("{} more", rest);
  return std::unexpected(
      DbError::invalid(fmt::format("the style '{}' is used by {} and {} — restyle those first",
                                   name, joined, more))
          .said(Said("style.inUseMore", about)
                    .list("wearers", std::move(items))
                    .part("rest", more,
                          Said("style.moreWearers", {{"count", std::to_string(rest)}}))));
}

// Opens no transaction and stops at the first failure, by which time earlier rows may be written,
// so it must run inside the caller's transaction, to be rolled back on failure. Names are matched
// byte for byte throughout.
DbResult<void> style_renamed(Database& db, std::string_view from, std::string_view to) {
  auto forms = rewrite_form_rows(
      db, std::nullopt,
      [&](const Identifier&, Form& f) -> DbResult<bool> { return restyle(f, from, to); });
  if (!forms) return forms;

  // An empty probe reads all reports, and they are all in memory before the first one is updated.
  auto reports = stored_reports(db, {});
  if (!reports) return std::unexpected(reports.error());
  for (auto& r : *reports) {
    if (!r.form) continue;
    auto form = json::from_content<Form>(*r.form);
    if (!form || !restyle(*form, from, to)) continue;
    // The changed form goes through text back into plain JSON so that it can replace just its own
    // node; the rest of the report is written from the JSON as it was read, without passing
    // through a typed report.
    auto content = json::from_text<json::Content>(json::to_text(*form));
    if (!content) return std::unexpected(DbError::invalid(content.error().message));
    *r.form = std::move(*content);
    auto st = db.statement(
        "UPDATE _sys_reports SET definition = ?2, updated_at = datetime('now') WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, r.id).bind(2, json::to_text(r.design));
    if (auto w = run_statement(*st); !w) return w;
  }

  auto st = db.statement(
      "SELECT table_ident, field_ident, formatting FROM _sys_field_meta\n"
      "WHERE formatting IS NOT NULL");
  if (!st) return std::unexpected(st.error());
  struct Row {
    std::string table, field;
    std::vector<Highlight> highlights;
  };
  // The changes are collected first and written after the query has run to its end, so no row of
  // `_sys_field_meta` is updated while the same table is still being read.
  std::vector<Row> rows;
  auto read = stored_names::each_row_texts(
      *st, 0, 3, [&](std::vector<std::string>& cells) -> DbResult<void> {
        auto list = schema::formatting_from_column(cells[2]);
        // Formatting that does not read is skipped without failing, so one bad field does not
        // block the renaming of a style.
        if (!list) return {};
        bool changed = false;
        for (Highlight& h : *list) {
          if (h.style != from) continue;
          h.style = std::string(to);
          changed = true;
        }
        if (changed) rows.push_back({std::move(cells[0]), std::move(cells[1]), std::move(*list)});
        return {};
      });
  if (!read) return read;
  for (const Row& r : rows) {
    auto up = db.statement(
        "UPDATE _sys_field_meta SET formatting = ?3\n"
        "WHERE table_ident = ?1 AND field_ident = ?2");
    if (!up) return std::unexpected(up.error());
    // The whole list is written back, so the field's other highlights have to be in it, in their
    // old order.
    up->bind(1, r.table).bind(2, r.field).bind(3, schema::formatting_column(r.highlights));
    if (auto w = run_statement(*up); !w) return w;
  }
  return {};
}

DbResult<void> check_style_names(Database& db, const Form& form, const TableDef& table,
                                 std::string_view owner, bool certificate) {
  // A form in which nothing wears a style passes here without reading the style table.
  bool any = std::ranges::any_of(form.items, [](const Item& it) {
    const auto* worn = style_name_of(it);
    return worn && *worn;
  });
  if (!any) return {};
  auto styles = list_styles(db);
  if (!styles) return std::unexpected(styles.error());
  for (const Item& it : form.items) {
    const auto* worn = style_name_of(it);
    if (!worn || !*worn) continue;
    const std::string& style = **worn;
    // Compared exactly, so 'red' does not find a style 'Red'. The first item in item order whose
    // style is missing ends the check.
    if (std::ranges::any_of(*styles, [&](const SavedStyle& s) { return s.style.name == style; }))
      continue;
    if (const auto* f = std::get_if<item::Field>(&it)) {
      // A field the table no longer has is named by its identifier, as there is no display name to
      // show.
      const FieldDef* def = table.field(f->field);
      const std::string field = def ? def->display_name : f->field.text();
      return std::unexpected(
          DbError::invalid(fmt::format("'{}' on '{}' uses the style '{}', which this database "
                                       "does not have — choose another style for it",
                                       field, owner, style))
              .said(Said(certificate ? "style.noSuchOnCertificateField" : "style.noSuchOnField",
                         {{"field", field}, {"form", std::string(owner)}, {"name", style}})));
    }
    return std::unexpected(
        DbError::invalid(fmt::format("text on '{}' uses the style '{}', which this database does "
                                     "not have — choose another style for it",
                                     owner, style))
            .said(Said("style.noSuchOnText", {{"form", std::string(owner)}, {"name", style}})));
  }
  return {};
}

}  // namespace orvan::core
