#pragma once

// Saving one report view as an HTML file. A save writes only a path picked for the same
// report in this computer's save dialog and reads only a template picked in its open
// dialog (the grants); the page goes to "<name>.html.part" beside the target as it is made
// and is renamed over it once whole. Every failure comes back as a refusal with its
// English sentence:
//
//   {"refused":"not_chosen","message":"…","path":"/home/ann/x.html","template":null}
//
// A page written in pieces (see writer.hpp) is begun with its head, given pieces
//   {"parts":[…],"end":false}  {"records":[…],"end":true}
// each answered with the stream it waits for next ({"want":"parts"|"records"|null}), and
// finished.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/json/words.hpp"
#include "orvan/app/web_page/grants.hpp"
#include "orvan/app/web_page/parts.hpp"
#include "orvan/app/base/settings_file.hpp"
#include "orvan/core/storage/replace_file.hpp"
#include "orvan/app/web_page/template.hpp"
#include "orvan/app/web_page/writer.hpp"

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
  write_failed,
  out_of_order,
  not_writing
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

// A piece of a page: parts or records of the stream it waits for, and whether the stream
// ends with it.
struct Piece {
  std::optional<std::vector<Part>> parts;
  std::optional<std::vector<std::vector<Cell>>> records;
  bool end = false;
  bool operator==(const Piece&) const = default;
};

// The answer to a page begun (its number) and to a piece: the stream it waits for.
struct Begun {
  std::uint64_t writing = 0;
  std::optional<Stream> want;
  bool operator==(const Begun&) const = default;
};
struct Going {
  std::optional<Stream> want;
  bool operator==(const Going&) const = default;
};

// One page being written to its side file. Dropped before `finish`, or after a refusal,
// its side file goes and the target keeps its old text.
class Writing {
 public:
  // Every check of a save before a byte is written (the path, its grant, the template),
  // then the side file made new and the page written up to its first stream. The head's
  // parts and records are not written.
  static std::expected<std::unique_ptr<Writing>, WebPageRefusal> begin(
      const WebPage& head, const std::optional<std::string>& template_text,
      const std::string& path, const WebPageGrants& grants, std::span<const std::string> added,
      const ForReport& key);
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;

  std::optional<Stream> wanted() const { return writer_.wanted(); }
  std::expected<void, WebPageRefusal> add(std::span<const Part> parts);
  std::expected<void, WebPageRefusal> add(std::span<const std::vector<Cell>> records);
  std::expected<void, WebPageRefusal> end_stream();
  // Every stream from the page's own parts and records.
  std::expected<void, WebPageRefusal> add_whole(const WebPage& page);
  // The piece's parts, then its records, then the stream's end when it asks for it.
  std::expected<Going, WebPageRefusal> apply(const Piece& piece);
  // The page renamed over its target and noted as the report's last saved page.
  std::expected<WebPageSaved, WebPageRefusal> finish(const WebPageGrants& grants);

 private:
  Writing(std::string path, ForReport key, core::SideFile file, WebPage head,
          std::optional<Template> layout, std::vector<std::string> added);
  std::expected<void, WebPageRefusal> checked(std::expected<void, std::string> done);

  std::string path_;
  ForReport key_;
  core::SideFile file_;
  PageWriter writer_;
};

// "no web page is being written under the number 3 in this window"
WebPageRefusal not_writing(std::uint64_t writing);

// The whole page at once.
std::expected<WebPageSaved, WebPageRefusal> save(
    const WebPage& page, const std::optional<std::string>& template_text, const std::string& path,
    const WebPageGrants& grants, std::span<const std::string> added, const ForReport& key);

}  // namespace orvan::app::web_page

namespace orvan::json {

namespace web_page_detail {
inline constexpr std::array<std::string_view, 8> refused_words{
    "not_html", "not_chosen",   "template_not_chosen", "template_unreadable",
    "template", "write_failed", "out_of_order",        "not_writing"};
inline constexpr std::array<std::string_view, 2> stream_words{"parts", "records"};
inline bool not_ended() { return false; }
inline constexpr std::array<std::string_view, 13> problem_names{
    "unclosed",     "end_without_each", "nested",        "open_placeholder",
    "unknown_name", "field_outside",    "report_inside", "unknown_filter",
    "inside_tag",   "inside_script",    "unquoted",      "code_attribute",
    "unsure_markup"};
}  // namespace web_page_detail

template <>
struct Words<app::web_page::Refused> {
  static constexpr std::string_view name = "WebPageRefused";
  static constexpr std::string_view expecting = "string or map";
  static constexpr const auto& words = web_page_detail::refused_words;
};

template <>
struct Words<app::web_page::Stream> {
  static constexpr std::string_view name = "WebPageStream";
  static constexpr std::string_view expecting = "string or map";
  static constexpr const auto& words = web_page_detail::stream_words;
};

template <>
struct Describe<app::web_page::Piece> {
  using P = app::web_page::Piece;
  static constexpr std::string_view expecting = "struct Piece";
  static constexpr std::string_view name = "WebPagePiece";
  static constexpr auto members =
      std::make_tuple(optional("parts", &P::parts), optional("records", &P::records),
                      defaulted("end", &P::end, &web_page_detail::not_ended));
};

template <>
struct Describe<app::web_page::Begun> {
  using B = app::web_page::Begun;
  static constexpr std::string_view expecting = "struct Begun";
  static constexpr std::string_view name = "WebPageBegun";
  static constexpr auto members =
      std::make_tuple(required("writing", &B::writing), optional("want", &B::want));
};

template <>
struct Describe<app::web_page::Going> {
  static constexpr std::string_view expecting = "struct Going";
  static constexpr std::string_view name = "WebPageGoing";
  static constexpr auto members = std::make_tuple(optional("want", &app::web_page::Going::want));
};

template <>
struct Words<app::web_page::Problem> {
  static constexpr std::string_view name = "TemplateProblem";
  static constexpr std::string_view expecting = "string or map";
  static constexpr const auto& words = web_page_detail::problem_names;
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
