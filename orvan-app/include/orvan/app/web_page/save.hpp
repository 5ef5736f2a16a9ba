#pragma once

// Saving one report view as an HTML file. A save writes only a path picked for the same
// report in this computer's save dialog and reads only a template picked in its open
// dialog (the grants); the page goes to "<name>.html.part" beside the target and is
// renamed over it. Every failure comes back as a refusal with its English sentence:
//
//   {"refused":"not_chosen","message":"…","path":"/home/ann/x.html","template":null}

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/json/words.hpp"
#include "orvan/app/web_page/grants.hpp"
#include "orvan/app/web_page/parts.hpp"
#include "orvan/app/web_page/template.hpp"

namespace orvan::app::web_page {

// 2048 KB: a longer template is refused without being read further.
inline constexpr std::size_t most_template_bytes = 2048 * 1024;

struct WebPageSaved {
  std::string path;  // as sent
  std::uint64_t bytes = 0;
  bool operator==(const WebPageSaved&) const = default;
};

enum class Refused : std::uint8_t {
  not_html,
  not_chosen,
  template_not_chosen,
  template_unreadable,
  template_,
  write_failed
};

struct WebPageRefusal {
  Refused refused = Refused::not_html;
  std::string message;
  std::string path;
  std::optional<TemplateRefusal> template_refusal;
  bool operator==(const WebPageRefusal&) const = default;
};

// Trimmed, its last component ends in ".html" or ".htm" (any case) after at least one
// character: the rule a stored export step's path is checked by.
bool is_web_page_path(std::string_view path);
// The text after the last '/' or '\', trimmed.
std::string_view file_name_of(std::string_view path);
// "report.htm" -> "report.html.part".
std::string side_path_of(std::string_view path);

std::expected<WebPageSaved, WebPageRefusal> save(
    const WebPage& page, const std::optional<std::string>& template_text, const std::string& path,
    const WebPageGrants& grants, std::span<const std::string> added, const ForReport& key);

}  // namespace orvan::app::web_page

namespace orvan::json {

namespace web_page_detail {
inline constexpr std::array<std::string_view, 6> refused_words{
    "not_html", "not_chosen",  "template_not_chosen", "template_unreadable",
    "template", "write_failed"};
inline constexpr std::array<std::string_view, 12> problem_names{
    "unclosed",     "end_without_each", "nested",        "open_placeholder",
    "unknown_name", "field_outside",    "report_inside", "unknown_filter",
    "inside_tag",   "inside_script",    "unquoted",      "code_attribute"};
}  // namespace web_page_detail

template <>
struct Codec<app::web_page::Refused> {
  static Read read(Input&, const Token& t, app::web_page::Refused& out) {
    return read_word(t, web_page_detail::refused_words, "string or map", out);
  }
  static void write(Writer& w, app::web_page::Refused v) {
    write_word(w, web_page_detail::refused_words, v);
  }
};

template <>
struct Codec<app::web_page::Problem> {
  static Read read(Input&, const Token& t, app::web_page::Problem& out) {
    return read_word(t, web_page_detail::problem_names, "string or map", out);
  }
  static void write(Writer& w, app::web_page::Problem v) {
    write_word(w, web_page_detail::problem_names, v);
  }
};

template <>
struct Describe<app::web_page::TemplateRefusal> {
  using T = app::web_page::TemplateRefusal;
  static constexpr std::string_view expecting = "struct TemplateRefusal";
  static constexpr auto members = std::make_tuple(
      required("line", &T::line), required("problem", &T::problem), optional("name", &T::name));
};

template <>
struct Describe<app::web_page::WebPageSaved> {
  using S = app::web_page::WebPageSaved;
  static constexpr std::string_view expecting = "struct WebPageSaved";
  static constexpr auto members =
      std::make_tuple(required("path", &S::path), required("bytes", &S::bytes));
};

template <>
struct Describe<app::web_page::WebPageRefusal> {
  using R = app::web_page::WebPageRefusal;
  static constexpr std::string_view expecting = "struct WebPageRefusal";
  static constexpr auto members =
      std::make_tuple(required("refused", &R::refused), required("message", &R::message),
                      required("path", &R::path), optional("template", &R::template_refusal));
};

}  // namespace orvan::json
