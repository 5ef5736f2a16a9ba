#pragma once

// The HTML of a web page: the report fragment (one div holding the style sheet, the title
// as a level-one heading and every part in order) and the built-in page around it.
// Everything is appended to a text the caller holds; nothing here reads a file. A cell's
// link becomes an anchor only when it is a web link, a file link or one of the program's
// own; any other address is dropped and its text stays.

#include <span>
#include <string>
#include <string_view>

#include "orvan/app/web_page/parts.hpp"

namespace orvan::app::web_page {

using Kinds = std::span<const std::string>;

// The five HTML special characters replaced: " & ' < >.
std::string escape(std::string_view text);
void escape_to(std::string& out, std::string_view text);
// Line breaks unified to line feeds, escaped, each line feed after a "<br>".
std::string escape_lines(std::string_view text);
void escape_lines_to(std::string& out, std::string_view text);

// The trimmed link when it may be opened (web, file or the program's own), else none.
std::optional<std::string_view> opened_link(std::string_view link, Kinds added);
// An address as a quoted attribute holds it: escaped as `escape_to` does, and each byte of a
// control character (U+0000 to U+001F, U+007F to U+009F), which no valid address holds and
// the page's format forbids, as "%XX".
void address_to(std::string& out, std::string_view address);

std::string cell_html(const Cell& cell, Kinds added);
std::string td(const Cell& cell, bool numeric, Kinds added);
std::string grid_th(const GridHead& head, std::string_view scope);

// Parts written one after another, where a part "rows" goes on with the table just before
// it: a table stays open until a part of another kind comes, or `close`.
class PartsOut {
 public:
  // False for rows with no table open before them (in this list of parts or block).
  bool write(const Part& part, Kinds added, std::string& out);
  void close(std::string& out);

 private:
  bool open_ = false;
  std::vector<bool> numeric_;
  std::size_t width_ = 1;
};

// One part; rows with no table before them write nothing.
void part_html(const Part& part, Kinds added, std::string& out);
// The report's div up to its parts, and its end.
void report_open_to(std::string& out, const WebPage& page);
void report_close_to(std::string& out);
// The built-in page before the report and after it.
void page_head_to(std::string& out, const WebPage& page);
void page_foot_to(std::string& out, const WebPage& page);
std::string report_html(const WebPage& page, Kinds added);
std::string plain_page(const WebPage& page, Kinds added);

// The built-in style sheet, every rule under "orvan-report".
std::string_view style_sheet();

}  // namespace orvan::app::web_page
