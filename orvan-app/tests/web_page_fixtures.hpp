/*
 * Builds the sample pages that the page writer is tested with. Three functions each make one kind
 * of page, a flat table, a cross table and a run of blocks, and all() pairs them with a name and,
 * for some, a template. The pages are filled by position and by index, so the order of fields and
 * parts matters when one is edited. A change to any text here also changes what the kept page of
 * that name must contain.
 */
#pragma once

// A few reports as the page sends them, one of each shape the writer knows, with the text
// that needs escaping, links kept and dropped, line breaks and spans: the pages the writer
// wrote of them are kept in tests/data/web_pages/<name>.html.

#include <string>
#include <vector>

#include "orvan/app/web_page/parts.hpp"

namespace orvan::app::web_page::fixtures {

struct Fixture {
  std::string name;
  WebPage page;
  std::optional<std::string> layout;  // a template, or the built-in page
};

// An ordinary cell: no link, and a span of one column.
inline Cell text(std::string t) { return Cell{std::move(t), std::nullopt, 1}; }
inline Cell linked(std::string t, std::string link) { return Cell{std::move(t), std::move(link), 1}; }

inline WebPage list_page() {
  part::Table table;
  // The spans add up to 1 + 2 + 1 = 4 columns, matching the four numeric flags and the four cells
  // of each record.
  table.head = {text("Name"), Cell{"Area & <zone>", std::nullopt, 2}, text("Balance")};
  table.numeric = {false, false, false, true};
  table.rows.push_back(Row{RowKind::group, {text("Area: North"), text("\"quoted\"")}});
  for (int r = 0; r < 7; ++r) {
    // The first link has an ampersand that needs escaping in an attribute, and the second uses a
    // scheme other than http or https. The second text mixes all three kinds of line break and
    // ends with one.
    table.rows.push_back(Row{RowKind::record,
                             {linked("Ann " + std::to_string(r), "https://example.org/?a=1&b=" +
                                                                     std::to_string(r)),
                              linked("line one\r\nline two\rthree\n", "javascript:alert(1)"),
                              text("O'Neil"), text(std::to_string(r * 1250) + ".50")}});
  }
  table.rows.push_back(Row{RowKind::total, {text("Sum"), text(""), Cell{"", std::nullopt, 0}, text("26250.00")}});
  WebPage page{"Balances <Q4>", "18/12/2026", 7, " de ", {}, {"Name", "Area", "Who", "Balance"}, {}};
  page.parts.push_back(Part{part::Heading{"North & South"}});
  page.parts.push_back(Part{std::move(table)});
  page.parts.push_back(Part{part::Paragraph{"7 of 9 rows\nlisted"}});
  // The table was moved into the page above, so it is read back from there. Index 1 holds only
  // while the heading is the sole part before it; std::get would throw on another kind of part.
  // Group and total rows are skipped, which leaves the seven records.
  for (const Row& row : std::get<part::Table>(page.parts[1].is).rows)
    if (row.kind == RowKind::record) page.records.push_back(row.cells);
  return page;
}

inline WebPage grid_page() {
  part::Grid grid;
  grid.head = {{GridHead{"Year", 1, 1, true, true}, GridHead{"2025", 2, 1, false, false},
                GridHead{"Total", 1, 2, true, false}},
               {GridHead{"Area", 1, 1, false, false}, GridHead{"", 3, 1, false, false}}};
  grid.rows.push_back(GridRow{RowKind::record, {GridHead{"North", 1, 2, false, false}}, {text("1"), text("2"), text("3")}});
  // This row has no header of its own because North spans two rows. Its cells cover 1 + 2 = 3
  // columns, as many as the row above.
  grid.rows.push_back(GridRow{RowKind::record, {}, {text("4"), Cell{"5", std::nullopt, 2}}});
  grid.rows.push_back(GridRow{RowKind::total, {GridHead{"Total <all>", 1, 1, false, false}}, {text("5"), text("7"), text("12")}});
  WebPage page{"Cross", "", 3, "", {}, {}, {}};
  page.parts.push_back(Part{std::move(grid)});
  return page;
}

inline WebPage blocks_page() {
  WebPage page{"Labels", "1/1/2027", 3, "fr", {}, {"Name"}, {}};
  for (int r = 0; r < 3; ++r) {
    // Rows 0 and 1 become labels and row 2 a certificate, so both kinds pass through the same
    // content.
    part::Block block{r == 2 ? BlockKind::certificate : BlockKind::label, {}};
    block.parts.push_back(Part{part::Heading{"Dear <" + std::to_string(r) + ">"}});
    block.parts.push_back(Part{part::Paragraph{"Rue de l'Église\n75001 Paris"}});
    // A file link with a space in its path, next to the web and script links of the list page.
    block.parts.push_back(Part{part::Field{"Site", linked("site", "file:///home/ann/a b.html")}});
    part::Table inner;
    inner.head = {text("x")};
    inner.rows.push_back(Row{RowKind::record, {text("in a block")}});
    block.parts.push_back(Part{std::move(inner)});
    page.parts.push_back(Part{std::move(block)});
    page.records.push_back({text("Name " + std::to_string(r))});
  }
  // A block inside a block, the inner one empty. It adds no record, so the page has four parts but
  // three records.
  page.parts.push_back(Part{part::Block{BlockKind::letter, {Part{part::Block{BlockKind::label, {}}}}}});
  return page;
}

// The list is built on the first call and lives until the program ends, so references to its
// entries stay valid. Each name is also the name of a kept page, so renaming one means renaming
// that file.
inline const std::vector<Fixture>& all() {
  static const std::vector<Fixture> made = [] {
    std::vector<Fixture> out;
    out.push_back({"list", list_page(), std::nullopt});
    out.push_back({"grid", grid_page(), std::nullopt});
    out.push_back({"blocks", blocks_page(), std::nullopt});
    out.push_back({"empty", WebPage{"", "", 0, "", {}, {}, {}}, std::nullopt});
    // Uses the record section and the report twice each, and asks for the same column as Name and
    // as name, so repeats and letter case are both covered.
    out.push_back({"template", list_page(),
                   std::string("<!DOCTYPE html><title>{{title}}</title>\n<ul>\n<!--each record-->"
                               "<li><a href=\"{{Name|link}}\">{{Name}}</a> {{Area}} "
                               "{{Balance}}</li>\n<!--end each-->"
                               "</ul>\n{{report}}\n<p title=\"{{date}}\">{{count}}</p>\n"
                               "<ol><!--each record--><li>{{name|link}}</li><!--end each--></ol>"
                               "{{report}}")});
    // This template has a record section but no place for the report. The three records come from
    // blocks_page, whose only column is Name.
    out.push_back({"template_no_records", blocks_page(),
                   std::string("<h1>{{title}}</h1><!--each record-->{{Name}}<!--end each-->")});
    return out;
  }();
  return made;
}

}  // namespace orvan::app::web_page::fixtures
