/*
 * Checks the HTML made for a report page, from a whole document down to a single cell. Page tests
 * fill a WebPage with tables, grids, blocks or text and compare the output byte for byte with a
 * frame built by page_around, and several also have the external tidy program judge the expected
 * text. Later tests call the smaller functions directly to pin column spans, which links survive,
 * and escaping. Because the style sheet is part of every expected page, a change to it has to be
 * repeated in this copy.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "app_fixture.hpp"
#include "orvan/app/web_page/html.hpp"

namespace orvan::app::web_page {
namespace html_tests {

// Stands for no link schemes beyond the built-in ones; the cell test passes a list with one added
// scheme instead.
const std::vector<std::string> no_kinds;

Cell cell(std::string text, std::optional<std::string> link = std::nullopt,
          std::uint16_t span = 1) {
  return {std::move(text), std::move(link), span};
}

// The style sheet exactly as the page carries it, written out once more here.
const std::string sheet =
    "<style>.orvan-report{font-family:system-ui,-apple-system,'Segoe UI',Roboto,'Noto "
    "Sans',sans-serif;color:#0f172a;line-height:1.4}.orvan-report h1{font-size:1.5rem;margin:0 0 "
    ".25rem}.orvan-report "
    "h2{font-size:1.15rem;margin:1rem 0 .25rem}.orvan-report p{margin:.25rem 0}.orvan-report "
    "table{border-collapse:collapse;margin:.5rem 0;min-width:50%}.orvan-report th,.orvan-report "
    "td{border-bottom:1px solid #cbd5e1;padding:.25rem "
    ".5rem;text-align:left;vertical-align:top}.orvan-report thead "
    "th{border-bottom:2px solid #475569}.orvan-report "
    ".num{text-align:right;font-variant-numeric:tabular-nums}.orvan-"
    "report tr.group th{background:#f1f5f9;padding-top:.5rem}.orvan-report tr.total "
    "td{font-weight:600;border-top:1px "
    "solid #475569}.orvan-report table.grid th[colspan]{text-align:center}.orvan-report table.grid "
    "tbody "
    "th{font-weight:500}.orvan-report table.grid tr.total th{font-weight:600;border-top:1px solid "
    "#475569}.orvan-report section{border:1px solid #cbd5e1;border-radius:4px;padding:.5rem "
    ".75rem;margin:.5rem "
    "0;break-inside:avoid}.orvan-report section.letter,.orvan-report "
    "section.certificate{padding:1rem "
    "1.25rem}.orvan-report dl{display:grid;grid-template-columns:max-content 1fr;gap:.25rem "
    ".75rem;margin:.25rem "
    "0}.orvan-report dt{color:#475569}.orvan-report dd{margin:0}</style>";

// Builds the frame around a report. The arguments go in as they are, so callers pass text that is
// already escaped; the title lands both in the head and in the h1, and the foot follows outside
// the report's div.
std::string page_around(std::string_view lang, std::string_view title, std::string_view body,
                        std::string_view foot) {
  return "<!DOCTYPE html>\n<html lang=\"" + std::string(lang) +
         "\">\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" "
         "content=\"width=device-width, "
         "initial-scale=1\">\n<meta name=\"generator\" content=\"Orvanta\">\n<title>" +
         std::string(title) + "</title>\n</head>\n<body>\n<div class=\"orvan-report\">" + sheet +
         "<h1>" + std::string(title) + "</h1>\n" + std::string(body) +
         "</div>\n<p style=\"color:#475569;font:0.85rem system-ui,sans-serif\">" +
         std::string(foot) + "</p>\n</body>\n</html>\n";
}

// tidy's verdict on a page written to a file: 2 when it finds an error, 1 for warnings only.
int tidy_status(const std::string& html) {
  // The folder has to live until tidy has finished, since the page is read from it.
  testing_support::TempFolder dir;
  const auto file = dir / "page.html";
  testing_support::write_file(file, html);
  // system gives a wait status, not an exit code, hence the unpacking below. Where tidy is not
  // installed the shell exits with 127, so the checks for less than 2 fail instead of passing
  // silently.
  const int status = std::system(("tidy -q -e '" + file.string() + "' > /dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every expected page embeds this text, so a changed style sheet is named here while the page
// tests fail along with it.
TEST(BuiltInPage, StyleSheetIsTheOneTheLookIsMadeOf) { EXPECT_EQ(style_sheet(), sheet); }

TEST(BuiltInPage, ListWithGroupsByteForByte) {
  // The spaces around the language are dropped in the lang attribute, and the count reaches the
  // foot as plain digits, without separators for thousands.
  WebPage page{"Sales \"North\"", "18/12/2026", 1234567, "  de ", {}, {}, {}};
  // Only the second of the two flags is set, so Amount is numeric, and Site, which has no flag, is
  // not. The group row joins its cells with a space into one heading across all three columns,
  // giving "Region: North &amp;". The link loses its outer spaces, and its ampersand is escaped in
  // the href.
  page.parts.push_back(
      Part{part::Table{{cell("Name"), cell("Amount"), cell("Site")},
                       {Row{RowKind::group, {cell("Region: North"), cell("&")}},
                        Row{RowKind::record,
                            {cell("Ann <b>"), cell("1,200"),
                             cell("web", std::string(" https://a.example/?x=1&y=2 "))}},
                        Row{RowKind::total, {cell("Total of Amount"), cell("1,200"), cell("")}}},
                       {false, true}}});
  // A carriage return followed by a line feed counts as one line break, so a single br comes out.
  page.parts.push_back(Part{part::Paragraph{"Listing the first 1\r\nof 2"}});
  const std::string expected = page_around(
      "de", "Sales &quot;North&quot;",
      "<table>\n<thead><tr><th scope=\"col\">Name</th><th scope=\"col\" "
      "class=\"num\">Amount</th><th "
      "scope=\"col\">Site</th></tr></thead>\n<tbody>\n"
      "<tr class=\"group\"><th colspan=\"3\" scope=\"rowgroup\">Region: North &amp;</th></tr>\n"
      "<tr><td>Ann &lt;b&gt;</td><td class=\"num\">1,200</td><td><a "
      "href=\"https://a.example/?x=1&amp;y=2\">web</a></td></tr>\n"
      "<tr class=\"total\"><td>Total of Amount</td><td class=\"num\">1,200</td><td></td></tr>\n"
      "</tbody>\n</table>\n<p>Listing the first 1<br>\nof 2</p>\n",
      "18/12/2026 \u00b7 1234567");
  EXPECT_EQ(plain_page(page, no_kinds), expected);
  EXPECT_LT(tidy_status(expected), 2);
}

TEST(BuiltInPage, CrosstabGridByteForByte) {
  part::Grid grid;
  // After the text come the columns and rows covered, then the numeric flag, then a flag that
  // makes the scope row instead of col. That is how Year gets scope row and class num together,
  // while 2025 gets scope col. The head without text becomes a plain td, so no empty heading is
  // announced.
  grid.head = {{GridHead{"Year", 1, 1, true, true}, GridHead{"2025", 1, 1, true, false},
                GridHead{"Total", 1, 2, true, false}},
               {GridHead{"Region", 1, 1, false, false}, GridHead{"", 2, 1, false, false}}};
  // Row heads get scope row, and every value cell is numeric without any flags. Unlike in a table,
  // a group row here carries no class and keeps its separate cells; a total row is still marked.
  grid.rows = {
      GridRow{RowKind::record, {GridHead{"North", 1, 1, false, false}}, {cell("3"), cell("3")}},
      GridRow{RowKind::group, {GridHead{"South", 1, 1, false, false}}, {cell(""), cell("")}},
      GridRow{
          RowKind::total, {GridHead{"Total", 1, 1, false, false}}, {cell("3"), cell("3", {}, 2)}}};
  // A page without a language is marked as English, and without a date the foot keeps its
  // separator in front of the count.
  WebPage page{"By year", "", 3, "", {Part{grid}}, {}, {}};
  const std::string expected = page_around(
      "en", "By year",
      "<table class=\"grid\">\n<thead>\n"
      "<tr><th scope=\"row\" class=\"num\">Year</th><th scope=\"col\" class=\"num\">2025</th><th "
      "scope=\"col\" "
      "class=\"num\" rowspan=\"2\">Total</th></tr>\n"
      "<tr><th scope=\"col\">Region</th><td colspan=\"2\"></td></tr>\n"
      "</thead>\n<tbody>\n"
      "<tr><th scope=\"row\">North</th><td class=\"num\">3</td><td class=\"num\">3</td></tr>\n"
      "<tr><th scope=\"row\">South</th><td class=\"num\"></td><td class=\"num\"></td></tr>\n"
      "<tr class=\"total\"><th scope=\"row\">Total</th><td class=\"num\">3</td><td class=\"num\" "
      "colspan=\"2\">3</td></tr>\n"
      "</tbody>\n</table>\n",
      " \u00b7 3");
  EXPECT_EQ(plain_page(page, no_kinds), expected);
  EXPECT_LT(tidy_status(expected), 2);
}

TEST(BuiltInPage, ChartTableByteForByte) {
  WebPage page{"Orders by city", "1 Jan 2027", 5, "fr", {}, {}, {}};
  page.parts.push_back(Part{part::Table{{cell("City"), cell("Count of Orders")},
                                        {Row{RowKind::record, {cell("Lyon"), cell("3")}},
                                         Row{RowKind::record, {cell("Nice"), cell("2")}},
                                         Row{RowKind::total, {cell("Total"), cell("5")}}},
                                        {false, true}}});
  const std::string expected = page_around(
      "fr", "Orders by city",
      "<table>\n<thead><tr><th scope=\"col\">City</th><th scope=\"col\" class=\"num\">Count of "
      "Orders</th></tr></thead>\n<tbody>\n"
      "<tr><td>Lyon</td><td class=\"num\">3</td></tr>\n<tr><td>Nice</td><td "
      "class=\"num\">2</td></tr>\n"
      "<tr class=\"total\"><td>Total</td><td class=\"num\">5</td></tr>\n</tbody>\n</table>\n",
      "1 Jan 2027 \u00b7 5");
  EXPECT_EQ(plain_page(page, no_kinds), expected);
  EXPECT_LT(tidy_status(expected), 2);
  // tidy does tell an error: an element HTML does not have.
  EXPECT_EQ(
      tidy_status("<!DOCTYPE html>\n<html "
                  "lang=\"en\"><head><title>x</title></head><body><p><x-y>a</p></body></html>"),
      2);
}

TEST(BuiltInPage, BlocksFieldsAndHeadings) {
  // A heading keeps its line feed as it is, while a paragraph would turn it into a br.
  part::Block inner{BlockKind::letter, {Part{part::Heading{"Dear\nAnn"}}}};
  // The field's name is escaped and its value goes out as a linked cell. The letter inside the
  // certificate becomes a section nested in the outer one.
  part::Block outer{
      BlockKind::certificate,
      {Part{part::Field{"Name <x>", cell("Ann", std::string("mailto:ann@example.org"))}},
       Part{inner}}};
  WebPage page{"C", "", 0, "", {Part{outer}}, {}, {}};
  // report_html stops at the closing div: no document frame, no foot and no final newline, so the
  // result can be placed inside another page.
  EXPECT_EQ(report_html(page, no_kinds),
            "<div class=\"orvan-report\">" + sheet +
                "<h1>C</h1>\n<section class=\"certificate\">\n<dl><dt>Name &lt;x&gt;</dt><dd><a "
                "href=\"mailto:ann@example.org\">Ann</a></dd></dl>\n<section "
                "class=\"letter\">\n<h2>Dear\nAnn</h2>\n"
                "</section>\n</section>\n</div>");
  EXPECT_EQ(report_html(WebPage{"E", "", 0, "", {}, {}, {}}, no_kinds),
            "<div class=\"orvan-report\">" + sheet + "<h1>E</h1>\n</div>");
}

TEST(BuiltInPage, TableEdges) {
  // An empty head is one column wide; span 3 moves the next cell to position 3.
  part::Table empty{{}, {Row{RowKind::group, {cell("g")}}}, {}};
  std::string out;
  part_html(Part{empty}, no_kinds, out);
  EXPECT_EQ(out,
            "<table>\n<thead><tr></tr></thead>\n<tbody>\n<tr class=\"group\"><th colspan=\"1\" "
            "scope=\"rowgroup\">g</th></tr>\n</tbody>\n</table>\n");
  // Numeric flags are looked up by column position, not by cell number: x starts at 0 and is
  // numeric, while y starts at 3, past the two flags, and is not. A span of 0 prints no colspan,
  // just like a span of 1.
  part::Table wide{{cell("a", {}, 3), cell("b", {}, 0)},
                   {Row{RowKind::record, {cell("x", {}, 3), cell("y")}}},
                   {true, false}};
  // Emptied so that the second comparison sees the wide table alone.
  out.clear();
  part_html(Part{wide}, no_kinds, out);
  EXPECT_EQ(out,
            "<table>\n<thead><tr><th scope=\"col\" class=\"num\" colspan=\"3\">a</th><th "
            "scope=\"col\">b</th></tr></thead>\n<tbody>\n<tr><td class=\"num\" "
            "colspan=\"3\">x</td><td>y</td></tr>\n</tbody>\n</table>\n");
}

TEST(CellHtml, LinksOnlyWhatMayBeOpened) {
  // Adding ssh is what lets the ssh row become a link; irc is not added, so its cell stays plain
  // text.
  const std::vector<std::string> added{"ssh"};
  struct Row {
    Cell cell;
    std::string_view html;
  };
  // A refused link costs only the link: the cell's text is still shown. Outer white space is
  // dropped before the scheme is judged, case makes no difference to a refusal, and a tab or an
  // entity inside the scheme does not help it through. U+0085 and U+009F are percent-encoded as
  // both of their UTF-8 bytes, while U+00A0 and é pass unchanged. The literal after \x01 is split
  // because the hex escape would otherwise swallow the b.
  const Row rows[] = {
      {cell("A & <B>", std::string(" tel:+44 & 1 ")),
       "<a href=\"tel:+44 &amp; 1\">A &amp; &lt;B&gt;</a>"},
      {cell("", std::string("https://x.example")), "<a href=\"https://x.example\"></a>"},
      {cell("t", std::string("ssh://host")), "<a href=\"ssh://host\">t</a>"},
      {cell("t", std::string("orvan://table/x")), "<a href=\"orvan://table/x\">t</a>"},
      {cell("t", std::string("file:///tmp/a.pdf")), "<a href=\"file:///tmp/a.pdf\">t</a>"},
      // control characters, which the format forbids, as the bytes of an address
      {cell("t", std::string("https://x.example/a\x01" "b\x7f\x1f")),
       "<a href=\"https://x.example/a%01b%7F%1F\">t</a>"},
      {cell("t", std::string("https://x.example/\xc2\x85\xc2\x9f\xc2\xa0\xc3\xa9")),
       "<a href=\"https://x.example/%C2%85%C2%9F\xc2\xa0\xc3\xa9\">t</a>"},
      {cell("t", std::string("no scheme here")), "t"},
      {cell("t", std::string("JaVaScRiPt:alert(1)")), "t"},
      {cell("t", std::string("\t\njavascript:alert(1)\n")), "t"},
      {cell("t", std::string("java\tscript:alert(1)")), "t"},
      {cell("t", std::string("data:text/html,<script>")), "t"},
      {cell("t", std::string("&#106;avascript:alert(1)")), "t"},
      {cell("t", std::string("irc://net")), "t"},
      {cell("t", std::string("")), "t"},
      {cell("one\r\ntwo\rthree"), "one<br>\ntwo<br>\nthree"},
  };
  for (const Row& row : rows) EXPECT_EQ(cell_html(row.cell, added), row.html) << row.cell.text;
}

TEST(Escape, FiveCharactersAndNothingElse) {
  EXPECT_EQ(escape("\"&'<>é\n"), "&quot;&amp;&#39;&lt;&gt;é\n");
  // Gives two breaks, not three: the carriage return and line feed count as one, the lone carriage
  // return as another. Each br is followed by a line feed to keep the source readable.
  EXPECT_EQ(escape_lines("a\r\n\rb"), "a<br>\n<br>\nb");
}

TEST(GridTh, FillersAndScopes) {
  // A head without text is only a filler: scope, class and even the rowspan for its two rows are
  // left out. The colspan in the next case is kept, because the columns after it would shift
  // without it.
  EXPECT_EQ(grid_th(GridHead{"", 1, 2, true, true}, "col"), "<td></td>");
  EXPECT_EQ(grid_th(GridHead{"", 3, 2, false, false}, "col"), "<td colspan=\"3\"></td>");
  // The head's own row flag wins over the scope passed in, so col turns into row.
  EXPECT_EQ(grid_th(GridHead{"L", 2, 3, false, true}, "col"),
            "<th scope=\"row\" colspan=\"2\" rowspan=\"3\">L</th>");
}

}  // namespace html_tests
}  // namespace orvan::app::web_page
