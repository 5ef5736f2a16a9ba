#pragma once

// The HTML of a web page: the report fragment (one div holding the style sheet, the title
// as a level-one heading and every part in order) and the built-in page around it.
// Everything is appended to one growing text; nothing here fails or reads a file. A cell's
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

std::string cell_html(const Cell& cell, Kinds added);
std::string td(const Cell& cell, bool numeric, Kinds added);
std::string grid_th(const GridHead& head, std::string_view scope);

void part_html(const Part& part, Kinds added, std::string& out);
std::string report_html(const WebPage& page, Kinds added);
std::string plain_page(const WebPage& page, Kinds added);

// The built-in style sheet, every rule under "orvan-report".
std::string_view style_sheet();

}  // namespace orvan::app::web_page
