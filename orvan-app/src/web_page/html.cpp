/*
 * Turns a report into HTML, either as a fragment (report_html) or as a complete page (plain_page)
 * that puts a head and a foot around the same fragment. The work is done by functions that append
 * to one output string, and the ones returning a string wrap them. PartsOut writes the parts in
 * order and is the only piece with state: it leaves a table open so that later row parts can
 * continue it, and needs a close at the end. Text from the report goes through escape_to or
 * escape_lines_to, and link targets through opened_link and address_to.
 */
#include "orvan/app/web_page/html.hpp"

#include <fmt/core.h>

#include "orvan/app/link_kinds.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::app::web_page {

namespace {

// Each selector starts with .orvan-report, so the fragment can be placed in another page without
// restyling the rest of it.
constexpr std::string_view sheet =
    "<style>.orvan-report{font-family:system-ui,-apple-system,'Segoe UI',Roboto,'Noto "
    "Sans',sans-serif;color:#0f172a;line-height:1.4}.orvan-report h1{font-size:1.5rem;margin:0 0 "
    ".25rem}.orvan-report h2{font-size:1.15rem;margin:1rem 0 .25rem}.orvan-report p{margin:.25rem "
    "0}.orvan-report table{border-collapse:collapse;margin:.5rem 0;min-width:50%}.orvan-report "
    "th,.orvan-report td{border-bottom:1px solid #cbd5e1;padding:.25rem "
    ".5rem;text-align:left;vertical-align:top}.orvan-report thead th{border-bottom:2px solid "
    "#475569}.orvan-report .num{text-align:right;font-variant-numeric:tabular-nums}.orvan-report "
    "tr.group th{background:#f1f5f9;padding-top:.5rem}.orvan-report tr.total "
    "td{font-weight:600;border-top:1px solid #475569}.orvan-report table.grid "
    "th[colspan]{text-align:center}.orvan-report table.grid tbody th{font-weight:500}.orvan-report "
    "table.grid tr.total th{font-weight:600;border-top:1px solid #475569}.orvan-report "
    "section{border:1px solid #cbd5e1;border-radius:4px;padding:.5rem .75rem;margin:.5rem "
    "0;break-inside:avoid}.orvan-report section.letter,.orvan-report "
    "section.certificate{padding:1rem "
    "1.25rem}.orvan-report dl{display:grid;grid-template-columns:max-content 1fr;gap:.25rem "
    ".75rem;margin:.25rem 0}.orvan-report dt{color:#475569}.orvan-report dd{margin:0}</style>";

// A span of 0 takes up one position, in step with colspan, which writes no attribute below 2.
std::size_t positions(std::uint16_t span) { return span == 0 ? 1 : span; }

// The list may be shorter than the table is wide; positions past its end are not numeric.
bool numeric_at(const std::vector<bool>& numeric, std::size_t at) {
  return at < numeric.size() && numeric[at];
}

void colspan(std::string& out, std::uint16_t span) {
  if (span >= 2) fmt::format_to(std::back_inserter(out), " colspan=\"{}\"", span);
}

// A link that may not be opened loses only its anchor; the cell's text is still written.
void cell_to(std::string& out, const Cell& cell, Kinds added) {
  const std::optional<std::string_view> address =
      cell.link ? opened_link(*cell.link, added) : std::nullopt;
  if (!address) {
    escape_lines_to(out, cell.text);
    return;
  }
  out += "<a href=\"";
  address_to(out, *address);
  out += "\">";
  escape_lines_to(out, cell.text);
  out += "</a>";
}

void td_to(std::string& out, const Cell& cell, bool numeric, Kinds added) {
  out += "<td";
  if (numeric) out += " class=\"num\"";
  colspan(out, cell.span);
  out += '>';
  cell_to(out, cell, added);
  out += "</td>";
}

void grid_th_to(std::string& out, const GridHead& head, std::string_view scope) {
  // A head without text, such as the corner of a grid, is written as a plain cell because it
  // labels nothing.
  if (head.text.empty()) {
    out += "<td";
    colspan(out, head.across);
    out += "></td>";
    return;
  }
  out += "<th scope=\"";
  // A head that names the row wins over the scope passed in, even when it stands in the top rows.
  out += head.names_row ? std::string_view("row") : scope;
  out += '"';
  if (head.numeric) out += " class=\"num\"";
  colspan(out, head.across);
  if (head.down >= 2) fmt::format_to(std::back_inserter(out), " rowspan=\"{}\"", head.down);
  out += '>';
  escape_lines_to(out, head.text);
  out += "</th>";
}

// The table's head and the start of its body; the table's width in positions.
std::size_t table_open_to(std::string& out, const part::Table& table, Kinds added) {
  out += "<table>\n<thead><tr>";
  std::size_t width = 0;
  for (const Cell& cell : table.head) {
    out += "<th scope=\"col\"";
    // `width` is still the position where this cell begins, so after a first head spanning 2 the
    // next one looks up position 2, not 1.
    if (numeric_at(table.numeric, width)) out += " class=\"num\"";
    colspan(out, cell.span);
    out += '>';
    cell_to(out, cell, added);
    out += "</th>";
    width += positions(cell.span);
  }
  // Group rows use the width as their colspan, which must be at least 1 even for a table with no
  // head.
  if (width == 0) width = 1;
  out += "</tr></thead>\n<tbody>\n";
  return width;
}

// `width` and `numeric` come from the table's head, which lets rows arriving in a later part line
// up with it. A group row becomes one heading across the full width, its cells joined by spaces.
void rows_to(std::string& out, std::span<const Row> rows, const std::vector<bool>& numeric,
             std::size_t width, Kinds added) {
  for (const Row& row : rows) {
    if (row.kind == RowKind::group) {
      fmt::format_to(std::back_inserter(out),
                     "<tr class=\"group\"><th colspan=\"{}\" scope=\"rowgroup\">", width);
      bool first = true;
      for (const Cell& cell : row.cells) {
        if (!first) out += ' ';
        first = false;
        cell_to(out, cell, added);
      }
      out += "</th></tr>\n";
      continue;
    }
    out += row.kind == RowKind::total ? "<tr class=\"total\">" : "<tr>";
    std::size_t at = 0;
    for (const Cell& cell : row.cells) {
      td_to(out, cell, numeric_at(numeric, at), added);
      // Advances by positions, not by cells: with spans 2 and 1 the cells look up numeric at 0 and
      // 2.
      at += positions(cell.span);
    }
    out += "</tr>\n";
  }
}

constexpr std::string_view table_end = "</tbody>\n</table>\n";

// Unlike a table, a grid is written whole, closing tags included, and its body cells all get the
// number class without a lookup.
void grid_to(std::string& out, const part::Grid& grid, Kinds added) {
  out += "<table class=\"grid\">\n<thead>\n";
  for (const auto& level : grid.head) {
    out += "<tr>";
    for (const GridHead& head : level) grid_th_to(out, head, "col");
    out += "</tr>\n";
  }
  out += "</thead>\n<tbody>\n";
  for (const GridRow& row : grid.rows) {
    out += row.kind == RowKind::total ? "<tr class=\"total\">" : "<tr>";
    for (const GridHead& head : row.heads) grid_th_to(out, head, "row");
    for (const Cell& cell : row.cells) {
      out += "<td class=\"num\"";
      colspan(out, cell.span);
      out += '>';
      cell_to(out, cell, added);
      out += "</td>";
    }
    out += "</tr>\n";
  }
  out += table_end;
}

// Indexed by the numeric value of a block's kind, so the order must follow that enum, and a new
// kind needs a word here or the lookup runs past the end.
constexpr std::array<std::string_view, 3> block_words{"label", "letter", "certificate"};

}  // namespace

// Escapes both kinds of quote as well as the markup characters, so the result fits in element text
// and in quoted attributes. Unchanged stretches are copied in one go: for "a<b" the "a" is
// appended at the "<", then "&lt;", and the "b" after the loop.
void escape_to(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view with;
    switch (text[i]) {
      case '"':
        with = "&quot;";
        break;
      case '&':
        with = "&amp;";
        break;
      case '\'':
        with = "&#39;";
        break;
      case '<':
        with = "&lt;";
        break;
      case '>':
        with = "&gt;";
        break;
      default:
        // Continues the for loop, leaving this character in the stretch that starts at `from` to
        // be copied later.
        continue;
    }
    out.append(text, from, i - from);
    out += with;
    from = i + 1;
  }
  // After a final escaped character `from` equals the size, which append allows and which adds
  // nothing.
  out.append(text, from);
}

std::string escape(std::string_view text) {
  std::string out;
  escape_to(out, text);
  return out;
}

// Makes one <br> of each line ending, be it CR, LF or the pair: "a\r\nb" gives two lines, not
// three.
void escape_lines_to(std::string& out, std::string_view text) {
  if (text.find_first_of("\r\n") == std::string_view::npos) {
    escape_to(out, text);
    return;
  }
  std::size_t start = 0;
  // Runs one step past the last character so that the final line is written too, without a break
  // after it.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
    escape_to(out, text.substr(start, i - start));
    if (i == text.size()) break;
    out += "<br>\n";
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
}

std::string escape_lines(std::string_view text) {
  std::string out;
  escape_lines_to(out, text);
  return out;
}

// Gives the trimmed address when it may become a link. The result is a view, so the text behind
// `link` must outlive it.
std::optional<std::string_view> opened_link(std::string_view link, Kinds added) {
  const std::string_view trimmed = trim(link);
  const Opening opening = opens(trimmed, added);
  if (const auto* refused = std::get_if<opening::Refused>(&opening)) {
    // A refusal for OwnScheme is the one kind let through; the other reasons leave the cell
    // without a link.
    if (!std::holds_alternative<why::OwnScheme>(refused->why)) return std::nullopt;
  }
  return trimmed;
}

// Control characters are percent-encoded before the HTML escaping: a line feed becomes %0A, and
// U+0085, bytes C2 85, becomes %C2%85. Other characters outside ASCII stay as they are.
void address_to(std::string& out, std::string_view address) {
  std::string plain;
  plain.reserve(address.size());
  for (std::size_t i = 0; i < address.size(); ++i) {
    const auto byte = static_cast<unsigned char>(address[i]);
    // U+0080 to U+009F are 0xC2 and a second byte 0x80 to 0x9F.
    const bool c1 = byte == 0xC2 && i + 1 < address.size() &&
                    static_cast<unsigned char>(address[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(address[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F) {
      fmt::format_to(std::back_inserter(plain), "%{:02X}", byte);
    } else if (c1) {
      fmt::format_to(std::back_inserter(plain), "%C2%{:02X}", static_cast<unsigned char>(address[i + 1]));
      // The second byte was written together with the first, so it is skipped here.
      ++i;
    } else {
      plain += address[i];
    }
  }
  // Escaping comes last and does not touch the percent signs; it keeps a quote in the address from
  // ending the href.
  escape_to(out, plain);
}

std::string cell_html(const Cell& cell, Kinds added) {
  std::string out;
  cell_to(out, cell, added);
  return out;
}

std::string td(const Cell& cell, bool numeric, Kinds added) {
  std::string out;
  td_to(out, cell, numeric, added);
  return out;
}

std::string grid_th(const GridHead& head, std::string_view scope) {
  std::string out;
  grid_th_to(out, head, scope);
  return out;
}

// Rows continue the table left open by the part before them, using its stored width and numeric
// positions. With no table open they are refused: false comes back and nothing is written for
// them. Any other part first ends the open table.
bool PartsOut::write(const Part& part, Kinds added, std::string& out) {
  if (const auto* more = std::get_if<part::Rows>(&part.is)) {
    if (!open_) return false;
    rows_to(out, more->rows, numeric_, width_, added);
    return true;
  }
  close(out);
  bool fine = true;
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, part::Heading>) {
          out += "<h2>";
          escape_to(out, p.text);
          out += "</h2>\n";
        } else if constexpr (std::is_same_v<P, part::Paragraph>) {
          out += "<p>";
          escape_lines_to(out, p.text);
          out += "</p>\n";
        } else if constexpr (std::is_same_v<P, part::Table>) {
          width_ = table_open_to(out, p, added);
          numeric_ = p.numeric;
          rows_to(out, p.rows, numeric_, width_, added);
          // Only a Table leaves this set; a Grid has already written its end, so Rows after one
          // are refused.
          open_ = true;
        } else if constexpr (std::is_same_v<P, part::Grid>) {
          grid_to(out, p, added);
        } else if constexpr (std::is_same_v<P, part::Block>) {
          out += "<section class=\"";
          out += block_words[static_cast<std::size_t>(p.kind)];
          out += "\">\n";
          // A block gets a writer of its own, so a table begun inside ends before the section
          // does, and rows inside cannot reach a table outside.
          PartsOut inner;
          for (const Part& each : p.parts) {
            if (!inner.write(each, added, out)) {
              fine = false;
              return;
            }
          }
          inner.close(out);
          out += "</section>\n";
        } else if constexpr (std::is_same_v<P, part::Field>) {
          out += "<dl><dt>";
          escape_to(out, p.name);
          out += "</dt><dd>";
          cell_to(out, p.value, added);
          out += "</dd></dl>\n";
        }
      },
      part.is);
  return fine;
}

// Has to follow the last write, or a table at the end stays without its closing tags. A second
// call does nothing.
void PartsOut::close(std::string& out) {
  if (!open_) return;
  out += table_end;
  open_ = false;
}

// Writes a part on its own, so a table is ended at once and a part of bare Rows leaves the output
// unchanged.
void part_html(const Part& part, Kinds added, std::string& out) {
  PartsOut parts;
  (void)parts.write(part, added, out);
  parts.close(out);
}

void report_open_to(std::string& out, const WebPage& page) {
  out += "<div class=\"orvan-report\">";
  // The sheet goes inside the div so that the fragment carries its own styles wherever it is
  // placed.
  out += sheet;
  out += "<h1>";
  escape_to(out, page.title);
  out += "</h1>\n";
}

void report_close_to(std::string& out) { out += "</div>"; }

void page_head_to(std::string& out, const WebPage& page) {
  out += "<!DOCTYPE html>\n<html lang=\"";
  const std::string_view lang = trim(page.lang);
  // A blank language falls back to "en" instead of leaving an empty lang attribute.
  escape_to(out, lang.empty() ? std::string_view("en") : lang);
  out +=
      "\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"generator\" content=\"Orvanta\">\n<title>";
  escape_to(out, page.title);
  out += "</title>\n</head>\n<body>\n";
}

void page_foot_to(std::string& out, const WebPage& page) {
  // Styled inline because this paragraph stands outside the .orvan-report div, where the sheet
  // does not reach.
  out += "\n<p style=\"color:#475569;font:0.85rem system-ui,sans-serif\">";
  escape_to(out, page.date);
  fmt::format_to(std::back_inserter(out), " \u00b7 {}</p>\n</body>\n</html>\n", page.count);
}

namespace {
void report_to(std::string& out, const WebPage& page, Kinds added) {
  report_open_to(out, page);
  // One writer serves all the parts; a fresh one for each would refuse Rows that follow their
  // table.
  PartsOut parts;
  for (const Part& part : page.parts) (void)parts.write(part, added, out);
  parts.close(out);
  report_close_to(out);
}
}  // namespace

std::string report_html(const WebPage& page, Kinds added) {
  std::string out;
  report_to(out, page, added);
  return out;
}

// The order is fixed: the head opens the body element that the foot closes, and the report stands
// between them.
std::string plain_page(const WebPage& page, Kinds added) {
  std::string out;
  page_head_to(out, page);
  report_to(out, page, added);
  page_foot_to(out, page);
  return out;
}

std::string_view style_sheet() { return sheet; }

}  // namespace orvan::app::web_page
