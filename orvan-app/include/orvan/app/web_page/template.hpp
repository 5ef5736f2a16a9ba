#pragma once

// A web page made from the user's own HTML template: placeholders in double braces
// ("{{title}}", "{{date}}", "{{count}}", "{{report}}", a field's "{{Name}}" or
// "{{Name|link}}") and blocks of records between "<!--each record-->" and
// "<!--end each-->". The reader follows the markup round every placeholder with a small
// tokenizer that reads as a browser reads, and refuses a placeholder wherever a value could
// become markup, run as code or become an address:
//   - inside a tag but outside a quoted attribute value, or in an unquoted one;
//   - inside script or style;
//   - inside another element whose content a browser may read otherwise (noscript, iframe,
//     xmp, …), inline SVG or MathML, or after markup the tokenizer cannot follow for certain
//     (a script holding "<!--" and "<script", a CDATA section);
//   - in an attribute that runs code (on…, style, srcdoc);
//   - a page value in an attribute that holds an address (href, src, action, …, a meta's
//     content); a field's link only in the href of a and area and the src of img.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvan/app/web_page/html.hpp"
#include "orvan/app/web_page/parts.hpp"

namespace orvan::app::web_page {

enum class Problem : std::uint8_t {
  unclosed,
  end_without_each,
  nested,
  open_placeholder,
  unknown_name,
  field_outside,
  report_inside,
  unknown_filter,
  inside_tag,
  inside_script,
  unquoted,
  code_attribute,
  unsure_markup,
};

std::string_view problem_word(Problem problem);

struct TemplateRefusal {
  std::size_t line = 1;  // from 1
  Problem problem = Problem::unclosed;
  std::optional<std::string> name;  // the placeholder text the message quotes
  bool operator==(const TemplateRefusal&) const = default;

  // The English sentence.
  std::string said() const;
};

// Where the markup stands after the text fed so far.
struct Markup {
  enum class State : std::uint8_t {
    text,
    tag_open,
    end_tag_open,
    bang,
    comment,
    bogus,
    tag_name,
    in_tag,
    raw_text
  };
  enum class At : std::uint8_t {
    between,
    attribute_name,
    after_name,
    before_value,
    quoted,
    unquoted
  };

  State state = State::text;
  int dashes = 0;         // bang: dashes seen; comment: dashes in a row
  bool fresh = false;     // comment: nothing read since "<!--" but dashes
  bool bang_end = false;  // comment: "--!" just read
  std::string name;       // tag_name, in_tag: the tag's name
  bool end = false;       // an end tag
  std::string attribute;  // in_tag: the current attribute's name
  At at = At::between;
  char quote = '"';
  std::string closing;       // raw_text: the element whose end tag ends it
  std::string tail;          // raw_text: the last characters read, lower-cased
  bool escaped = false;      // raw_text of a script: "<!--" seen
  bool pending_end = false;  // raw_text: "</" and the closing name just read
  // Markup read so far that a browser may read otherwise: nothing after it may take a value.
  bool unsure = false;
  int foreign = 0;  // open svg and math elements

  void read(std::string_view piece);
};

namespace node {
struct Literal {
  std::string text;
  bool operator==(const Literal&) const = default;
};
struct Title {
  bool operator==(const Title&) const = default;
};
struct Date {
  bool operator==(const Date&) const = default;
};
struct Count {
  bool operator==(const Count&) const = default;
};
struct Report {
  bool operator==(const Report&) const = default;
};
struct Field {
  std::size_t at = 0;
  bool as_link = false;
  bool operator==(const Field&) const = default;
};
struct FieldAddress {
  std::size_t at = 0;
  bool operator==(const FieldAddress&) const = default;
};
struct Each;
}  // namespace node

struct Node;
namespace node {
struct Each {
  std::vector<Node> nodes;
  bool operator==(const Each&) const;
};
}  // namespace node

struct Node {
  std::variant<node::Literal, node::Title, node::Date, node::Count, node::Report, node::Field,
               node::FieldAddress, node::Each>
      is;
  bool operator==(const Node&) const = default;
};

inline bool node::Each::operator==(const Each& other) const { return nodes == other.nodes; }

struct Template {
  std::vector<Node> nodes;

  // The first problem found, else the nodes.
  static std::expected<Template, TemplateRefusal> read(std::string_view text,
                                                       std::span<const std::string> fields);
};

void fill_nodes(std::span<const Node> nodes, const WebPage& page, const std::vector<Cell>* record,
                Kinds added, std::string& out);

// The template filled, or the built-in page without one, as one text.
std::expected<std::string, TemplateRefusal> render(const WebPage& page,
                                                   const std::optional<std::string_view>& text,
                                                   Kinds added);

}  // namespace orvan::app::web_page
