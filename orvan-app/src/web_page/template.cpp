/*
 * Parses a page template into a list of nodes and fills that list with a page's values. The reader
 * cuts the text at comments and placeholders, feeds what lies between to a small HTML tokenizer,
 * and uses the tokenizer's state to decide whether a value may stand where its placeholder is. A
 * block of records is collected separately and replayed through the tokenizer when it closes,
 * because its markup will repeat. Filling walks the finished nodes and escapes or renders each
 * value by its kind. The text has to reach the tokenizer in order and before the placeholder that
 * follows it, since the decision rests on the state at that moment.
 */
#include "orvan/app/web_page/template.hpp"

#include "orvan/app/web_page/writer.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "orvan/core/formula/letters.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::app::web_page {

namespace {

// Indexed by the enumerator's value, so the words must stand in the order in which Problem
// declares its values, and a new problem needs its word at the same position.
constexpr std::array<std::string_view, 13> problem_words{
    "unclosed",     "end_without_each", "nested",        "open_placeholder",
    "unknown_name", "field_outside",    "report_inside", "unknown_filter",
    "inside_tag",   "inside_script",    "unquoted",      "code_attribute",
    "unsure_markup"};

// The white space of HTML's own tokenizer: a browser ends a name only at these.
bool html_space(char32_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void append_lower(std::string& out, std::string_view bytes) {
  for (char c : bytes) out += lower_ascii(c);
}

// Elements whose content a browser reads as text up to their own end tag.
bool raw_element(std::string_view name) {
  static constexpr std::array<std::string_view, 9> names{
      "script", "style", "xmp", "iframe", "noembed", "noframes", "noscript", "title", "textarea"};
  return std::find(names.begin(), names.end(), name) != names.end();
}
// Of those, the ones whose text a value may join, escaped, as it joins any text.
bool text_element(std::string_view name) { return name == "title" || name == "textarea"; }

// Attributes whose value a browser takes as an address.
bool address_attribute(std::string_view tag, std::string_view attribute) {
  static constexpr std::array<std::string_view, 22> names{
      "href",     "src",        "action",  "formaction", "data",   "poster",
      "srcset",   "background", "cite",    "xlink:href", "ping",   "manifest",
      "codebase", "longdesc",   "usemap",  "lowsrc",     "dynsrc", "icon",
      "profile",  "archive",    "classid", "imagesrcset"};
  // The content of a meta tag can hold an address to go to, as a refresh does, so it counts as an
  // address whatever the tag's other attributes say.
  if (tag == "meta" && attribute == "content") return true;
  return std::find(names.begin(), names.end(), attribute) != names.end();
}

// Where a field's link may stand as an address: the links and images of the page.
bool link_place(std::string_view tag, std::string_view attribute) {
  return ((tag == "a" || tag == "area") && attribute == "href") ||
         (tag == "img" && attribute == "src");
}

bool code_attribute(std::string_view attribute) {
  // Event handlers are caught by their first two letters instead of by a list, so an unfamiliar
  // name that starts with "on" is refused too. The comparison relies on the name being in lower
  // case already.
  return attribute.starts_with("on") || attribute == "style" || attribute == "srcdoc";
}

}  // namespace

std::string_view problem_word(Problem problem) {
  return problem_words[static_cast<std::size_t>(problem)];
}

std::string TemplateRefusal::said() const {
  // The quoted name goes in as an argument, so its braces print as they are; in the format strings
  // themselves, four braces print as two. With no name this is "{{}}", and the problems that come
  // without a name do not print it.
  const std::string quoted = "{{" + name.value_or("") + "}}";
  switch (problem) {
    case Problem::unclosed:
      return fmt::format(
          "line {} of the template starts a block of records with <!--each record-->, and nothing "
          "after it ends the "
          "block with <!--end each-->",
          line);
    case Problem::end_without_each:
      return fmt::format(
          "line {} of the template ends a block of records with <!--end each-->, and no <!--each "
          "record--> before it "
          "starts one",
          line);
    case Problem::nested:
      return fmt::format(
          "line {} of the template starts a block of records inside another one; end the first "
          "with <!--end each--> "
          "before starting the next",
          line);
    case Problem::open_placeholder:
      return fmt::format(
          "line {} of the template opens a placeholder with {{{{ and does not close it with }}}} "
          "on the same line",
          line);
    case Problem::unknown_name:
      return fmt::format(
          "line {} of the template names {}, and this report has no field by that name; the "
          "placeholders are "
          "{{{{report}}}}, {{{{title}}}}, {{{{date}}}}, {{{{count}}}} and, between <!--each "
          "record--> and <!--end "
          "each-->, the report's fields",
          line, quoted);
    case Problem::field_outside:
      return fmt::format(
          "line {} of the template names the field {} outside a block of records; a field has a "
          "value only between "
          "<!--each record--> and <!--end each-->",
          line, quoted);
    case Problem::report_inside:
      return fmt::format(
          "line {} of the template puts {{{{report}}}} between <!--each record--> and <!--end "
          "each-->, which would "
          "repeat the whole report for every record",
          line);
    case Problem::unknown_filter:
      return fmt::format(
          "line {} of the template writes {}; the only form after | is link, on a field: {{{{Field "
          "name|link}}}}",
          line, quoted);
    case Problem::inside_tag:
      return fmt::format(
          "line {} of the template puts {} inside a tag, where a value could become part of the "
          "page's markup; for "
          "an address write {{{{Field name|link}}}} inside the quotes of an href or a src, and "
          "otherwise move {} out "
          "of the tag",
          line, quoted, quoted);
    case Problem::inside_script:
      return fmt::format(
          "line {} of the template puts {} inside <script> or <style>, where a value could run as "
          "code; move it out",
          line, quoted);
    case Problem::unquoted:
      return fmt::format(
          "line {} of the template puts {} in an attribute without quotes round it, where a space "
          "in a value starts "
          "another attribute; put the attribute's value in quotes",
          line, quoted);
    case Problem::code_attribute:
      return fmt::format(
          "line {} of the template puts {} inside an attribute such as onclick, style or srcdoc, "
          "where a value could "
          "run as code; move it out of that attribute",
          line, quoted);
    case Problem::unsure_markup:
      return fmt::format(
          "line {} of the template puts {} inside inline SVG or MathML, inside an element such as "
          "<noscript>, <iframe> or <xmp>, or after markup a browser may read in more than one way, "
          "where a value could become part of the page's markup; move it out of there",
          line, quoted);
  }
  // Each case above returns, so this is reached only by a value outside the enumerators.
  return {};
}

// ---- the tokenizer ----

namespace {

void finish_tag(Markup& m) {
  // The depth of inline SVG and MathML goes up at a start tag and down at an end tag. A stray end
  // tag at depth zero is ignored, so the count cannot go negative.
  if (m.name == "svg" || m.name == "math") {
    if (!m.end)
      ++m.foreign;
    else if (m.foreign > 0)
      --m.foreign;
  }
  // Only a start tag opens raw text. The end tag of a raw element also comes through here, with
  // end set, and so falls through to ordinary text.
  if (!m.end && raw_element(m.name)) {
    m.state = Markup::State::raw_text;
    m.closing = m.name;
    m.tail.clear();
    m.escaped = false;
    m.pending_end = false;
    return;
  }
  m.state = Markup::State::text;
}

void enter_tag(Markup& m) {
  m.state = Markup::State::in_tag;
  m.at = Markup::At::between;
  m.attribute.clear();
}

// Advances the tokenizer by one character: c is the decoded code that picks the transition, and
// bytes is the same character as it stands in the text, used to build names.
void step(Markup& m, char32_t c, std::string_view bytes) {
  using S = Markup::State;
  using A = Markup::At;
  switch (m.state) {
    case S::text:
      if (c == '<') m.state = S::tag_open;
      return;
    case S::tag_open:
      if (c == '!') {
        m.state = S::bang;
        m.dashes = 0;
      } else if (c == '/') {
        m.state = S::end_tag_open;
      } else if (c == '?') {
        m.state = S::bogus;
      } else if (ascii_letter(c)) {
        m.state = S::tag_name;
        m.end = false;
        m.name.clear();
        append_lower(m.name, bytes);
      } else if (c != '<') {
        // A second "<" does not come here but stays in this state, since it may open a tag itself:
        // "<<b" still reads the tag b.
        m.state = S::text;
      }
      return;
    case S::end_tag_open:
      if (ascii_letter(c)) {
        m.state = S::tag_name;
        m.end = true;
        m.name.clear();
        append_lower(m.name, bytes);
      } else {
        // "</>" is over at once, while something like "</1" is skipped up to the next ">".
        m.state = c == '>' ? S::text : S::bogus;
      }
      return;
    case S::bang:
      if (c == '-') {
        // A comment needs two dashes after "<!". A single dash followed by another character ends
        // up as skipped markup that runs to the next ">".
        if (m.dashes == 1) {
          m.state = S::comment;
          m.dashes = 0;
          m.fresh = true;
          m.bang_end = false;
        } else {
          m.dashes = 1;
        }
      } else if (c == '>') {
        m.state = S::text;
      } else {
        // "<![CDATA[" ends at "]]>" inside SVG and at ">" elsewhere.
        if (c == '[' && m.dashes == 0) m.unsure = true;
        m.state = S::bogus;
      }
      return;
    case S::comment:
      if (m.fresh) {
        // "<!-->" and "<!--->" are whole comments.
        if (c == '>') {
          m.state = S::text;
          return;
        }
        if (c == '-' && m.dashes == 0) {
          m.dashes = 1;
          return;
        }
        // In "<!---->" the first dash is counted above and the second arrives here with the count
        // at 1. It goes on to make 2 below, so the ">" after it ends the comment.
        m.fresh = false;
      }
      if (c == '-') {
        // The cap keeps the count bounded on a long run of dashes; anything from two up has the
        // same effect.
        m.dashes = std::min(m.dashes + 1, 255);
        m.bang_end = false;
      } else if (c == '>' && (m.dashes >= 2 || m.bang_end)) {
        m.state = S::text;
      } else if (c == '!' && m.dashes >= 2) {
        // After "--!" just a ">" directly behind it ends the comment. A dash or any other
        // character clears the mark, and the comment goes on.
        m.bang_end = true;
        m.dashes = 0;
      } else {
        m.dashes = 0;
        m.bang_end = false;
      }
      return;
    case S::bogus:
      if (c == '>') m.state = S::text;
      return;
    case S::tag_name:
      if (c == '>')
        finish_tag(m);
      else if (html_space(c) || c == '/')
        enter_tag(m);
      else
        append_lower(m.name, bytes);
      return;
    case S::in_tag:
      // Quoted values are handled before the test for ">", because a ">" inside quotes does not
      // end the tag. The other kind of quote is plain content too.
      if (m.at == A::quoted) {
        if (c == static_cast<char32_t>(m.quote)) m.at = A::between;
        return;
      }
      if (c == '>') {
        finish_tag(m);
        return;
      }
      switch (m.at) {
        // White space between "=" and the value is skipped, so a quote after a space still opens a
        // quoted value.
        case A::before_value:
          if (c == '"' || c == '\'') {
            m.at = A::quoted;
            m.quote = static_cast<char>(c);
          } else if (!html_space(c)) {
            m.at = A::unquoted;
          }
          return;
        case A::unquoted:
          // A slash does not end an unquoted value: in href=/a/b both slashes belong to the
          // address.
          if (html_space(c)) m.at = A::between;
          return;
        case A::attribute_name:
          if (c == '=')
            m.at = A::before_value;
          else if (html_space(c))
            m.at = A::after_name;
          else if (c == '/')
            m.at = A::between;
          else
            append_lower(m.attribute, bytes);
          return;
        case A::after_name:
          // A name may be separated from its "=" by white space. Any other character except a
          // slash starts a new attribute, leaving the earlier one without a value.
          if (c == '=') {
            m.at = A::before_value;
          } else if (c == '/') {
            m.at = A::between;
          } else if (!html_space(c)) {
            m.at = A::attribute_name;
            m.attribute.clear();
            append_lower(m.attribute, bytes);
          }
          return;
        case A::between:
          // A browser takes an "=" here as the first letter of a name, not as a value.
          if (!html_space(c) && c != '/') {
            m.at = A::attribute_name;
            m.attribute.clear();
            append_lower(m.attribute, bytes);
          }
          return;
        // Quoted values have returned above; the case keeps the switch complete.
        case A::quoted:
          return;
      }
      return;
    case S::raw_text: {
      // "</" and the element's name have been read, and this character decides. A ">" ends the
      // element, white space or a slash leads into the rest of the end tag, and anything else is
      // content.
      if (m.pending_end) {
        m.pending_end = false;
        if (c == '>') {
          m.name = m.closing;
          m.end = true;
          finish_tag(m);
          return;
        }
        if (html_space(c) || c == '/') {
          m.name = m.closing;
          m.end = true;
          enter_tag(m);
          return;
        }
        // "</scriptx" does not end a script: the character is content.
      }
      // The tail is a lower-cased window on the latest content. It lives in the Markup, so an end
      // tag split between two pieces is still recognised.
      append_lower(m.tail, bytes);
      if (m.closing == "script") {
        // Inside a script, "<!--" followed by "<script" puts a browser in a mode where the next
        // "</script>" may not end the element. The reading is marked unsure instead of being
        // followed, and as nothing here clears that mark, placeholders after this point are
        // refused.
        if (m.tail.ends_with("<!--")) m.escaped = true;
        if (m.escaped && m.tail.ends_with("<script")) m.unsure = true;
      }
      const std::string end_tag = "</" + m.closing;
      if (m.tail.ends_with(end_tag)) {
        m.pending_end = true;
        m.tail.clear();
      } else if (m.tail.size() > end_tag.size() + 64) {
        // Trimming keeps at least the length of the end tag, so a match under way is not lost, and
        // the 64 spare bytes avoid a trim at each character. For "</style", 7 bytes long, a tail
        // of 72 is cut at 65 and the last 7 remain. The cut then moves back to the start of a
        // character.
        std::size_t cut = m.tail.size() - end_tag.size();
        while (cut > 0 && (static_cast<unsigned char>(m.tail[cut]) & 0xC0) == 0x80) --cut;
        m.tail.erase(0, cut);
      }
      return;
    }
  }
}

}  // namespace

// The state carries over from one call to the next, so pieces may end in the middle of a tag or
// comment, but not in the middle of a character. The reader cuts at ASCII marks, which keeps to
// that.
void Markup::read(std::string_view piece) {
  for (std::size_t pos = 0; pos < piece.size();) {
    const Decoded d = decode_at(piece, pos);
    step(*this, d.code, piece.substr(pos, d.length));
    pos += d.length;
  }
}

// ---- the reader ----

namespace {

enum class Block : std::uint8_t { none, opens, closes };

Block block_comment(std::string_view body) {
  std::string joined;
  // White space at the start is dropped and longer runs shrink to one space, so "  Each", a line
  // feed and "RECORD " compare as "each record". Any further word makes it an ordinary comment.
  for (std::size_t pos = 0; pos < body.size();) {
    const Decoded d = decode_at(body, pos);
    if (is_white_space(d.code)) {
      if (!joined.empty() && joined.back() != ' ') joined += ' ';
    } else {
      joined.append(body.substr(pos, d.length));
    }
    pos += d.length;
  }
  if (!joined.empty() && joined.back() == ' ') joined.pop_back();
  const std::string lowered = core::formula::lowered(joined);
  if (lowered == "each record") return Block::opens;
  if (lowered == "end each") return Block::closes;
  return Block::none;
}

// Where a comment opened at `open` ends as a browser ends it: "<!-->", "<!--->", or the
// first "-->" or "--!>". The body's length and the whole comment's, or none.
struct CommentSpan {
  std::size_t body_end;
  std::size_t end;
};
// The ends found here have to agree with the comment state of the tokenizer, which is fed ordinary
// comments whole. For "<!-->" opened at 0 the body starts at 4, so the body ends at 4 and the
// comment at 5.
std::optional<CommentSpan> comment_span(std::string_view text, std::size_t open) {
  const std::size_t body = open + 4;
  if (text.substr(body, 1) == ">") return CommentSpan{body, body + 1};
  if (text.substr(body, 2) == "->") return CommentSpan{body, body + 2};
  const std::size_t plain = text.find("-->", body);
  const std::size_t bang = text.find("--!>", body);
  if (plain == std::string_view::npos && bang == std::string_view::npos) return std::nullopt;
  // A mark that was not found is npos, the largest value, so the comparison also picks correctly
  // when only one of the two exists.
  if (bang < plain) return CommentSpan{bang, bang + 4};
  return CommentSpan{plain, plain + 3};
}

// Whether two tokenizer states put a value in the same place.
bool same_place(const Markup& a, const Markup& b) {
  return a.state == b.state && a.at == b.at && a.quote == b.quote && a.attribute == b.attribute &&
         a.name == b.name && a.end == b.end && a.closing == b.closing &&
         a.pending_end == b.pending_end && a.escaped == b.escaped && a.unsure == b.unsure &&
         a.foreign == b.foreign && a.dashes == b.dashes;
}

// What a block of records fed the tokenizer, in order: text, or a placeholder as resolved
// with the kind of node its place made it.
struct Fed {
  // A view into the template's text, empty for a placeholder; the replay in settle_block reads it
  // again.
  std::string_view text;
  std::optional<Node> resolved;
  std::string_view inner;
  std::size_t line = 0;
  // Which alternative the node became when it was first placed. A replay that yields another one
  // is refused.
  std::size_t placed_kind = 0;
};

struct Reader {
  std::string_view text;
  std::vector<std::string> fields;  // trimmed and lower-cased
  std::vector<Node> top;
  // Holds a value exactly while a block is open, so it serves both as the store for the block's
  // nodes and as the sign that fields may be used.
  std::optional<std::vector<Node>> block;
  std::size_t block_line = 0;
  // Literal text still to be made into a node. It grows across ordinary comments and is flushed
  // before a placeholder's node and at the borders of a block.
  std::string buffer;
  Markup markup;
  std::size_t counted = 0;  // line feeds counted up to here
  std::size_t line = 1;
  // The open block: the tokenizer as it stood at its start, and what it was fed since.
  Markup block_start;
  std::vector<Fed> fed;

  void feed(std::string_view piece) {
    markup.read(piece);
    if (block) fed.push_back(Fed{piece, std::nullopt, {}, 0, 0});
  }

  // The block is written once per record, each time from where the one before left the
  // markup: every placeholder must keep its place from the second record on as well.
  std::optional<TemplateRefusal> settle_block() {
    // Once a pass ends in the state it started from, further passes would repeat it. With "<p"
    // before a block that holds " x", the first pass goes from the tag's name to an attribute x
    // and differs; the replay starts in attribute x and ends there again, so the block is settled.
    Markup before = block_start;
    for (int round = 0; round < 4; ++round) {
      if (same_place(markup, before)) return std::nullopt;
      before = markup;
      for (const Fed& f : fed) {
        if (!f.resolved) {
          markup.read(f.text);
          continue;
        }
        // The node is placed afresh from its unplaced form, because the same placeholder may now
        // stand somewhere else in the markup, where it can be refused or become another kind of
        // node.
        auto placed = place_in(markup, *f.resolved, f.inner, f.line);
        if (!placed) return placed.error();
        if (placed->is.index() != f.placed_kind)
          return TemplateRefusal{f.line, Problem::inside_tag, std::string(f.inner)};
      }
    }
    // Four replays without a steady state end in a refusal that names the line of the block's
    // start. A block that opens an svg and never closes it comes here if it has no placeholder,
    // since the depth grows by one on each pass.
    return TemplateRefusal{block_line, Problem::inside_tag, std::nullopt};
  }

  std::size_t line_at(std::size_t pos) {
    // Counting resumes where the last call stopped, so positions must not go backwards. In return
    // the text is gone through once, however many tokens it has.
    line +=
        static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                            text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
    counted = pos;
    return line;
  }

  std::vector<Node>& current() { return block ? *block : top; }

  void flush(std::vector<Node>& into) {
    if (buffer.empty()) return;
    into.push_back(Node{node::Literal{std::move(buffer)}});
    // A moved-from string has no promised content, so it is emptied explicitly before it collects
    // the next text.
    buffer.clear();
  }

  std::optional<std::size_t> field(std::string_view name) const {
    const std::string wanted = core::formula::lowered(name);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // When two fields have the same name after lowering, the first one wins.
      if (fields[i] == wanted) return i;
    }
    return std::nullopt;
  }

  std::expected<Node, TemplateRefusal> resolve(std::string_view inner, std::size_t at_line) {
    // The first bar separates name and filter: "Site | LINK" gives the name "Site" and the filter
    // "link". Without a bar, substr takes the whole text as the name.
    const std::size_t bar = inner.find('|');
    const std::string_view name = trim(inner.substr(0, bar));
    const std::optional<std::string> filter =
        bar == std::string_view::npos
            ? std::nullopt
            : std::optional(core::formula::lowered(trim(inner.substr(bar + 1))));
    auto refused = [&](Problem p, std::optional<std::string> quoted) {
      return std::unexpected(TemplateRefusal{at_line, p, std::move(quoted)});
    };
    const std::optional<std::size_t> at = field(name);
    // Inside a block the report's fields come before the page's own words, so a field called Title
    // is what {{title}} means there. Outside a block the same placeholder gives the page's title.
    if (block && at) {
      if (!filter) return Node{node::Field{*at, false}};
      if (*filter == "link") return Node{node::Field{*at, true}};
      return refused(Problem::unknown_filter, std::string(inner));
    }
    const std::string lowered = core::formula::lowered(name);
    if (lowered == "title" || lowered == "date" || lowered == "count" || lowered == "report") {
      if (filter) return refused(Problem::unknown_filter, std::string(inner));
      if (lowered == "report") {
        if (block) return refused(Problem::report_inside, std::nullopt);
        return Node{node::Report{}};
      }
      if (lowered == "title") return Node{node::Title{}};
      if (lowered == "date") return Node{node::Date{}};
      return Node{node::Count{}};
    }
    // A known field used outside a block gets its own refusal, as its name is right and only its
    // place is wrong.
    if (!block && at) return refused(Problem::field_outside, std::string(name));
    return refused(Problem::unknown_name, std::string(name));
  }

  std::expected<Node, TemplateRefusal> place(Node node, std::string_view inner,
                                             std::size_t at_line) const {
    return place_in(markup, std::move(node), inner, at_line);
  }

  // The place the tokenizer `m` gives the placeholder, or its refusal.
  std::expected<Node, TemplateRefusal> place_in(const Markup& m, Node node, std::string_view inner,
                                                std::size_t at_line) const {
    // This name hides the reader's member, so the checks below look at the tokenizer that was
    // passed in. During a replay that is the state of the current pass.
    const Markup& markup = m;
    using S = Markup::State;
    using A = Markup::At;
    auto refused = [&](Problem p) {
      return std::unexpected(TemplateRefusal{at_line, p, std::string(inner)});
    };
    const bool page_value = std::holds_alternative<node::Title>(node.is) ||
                            std::holds_alternative<node::Date>(node.is) ||
                            std::holds_alternative<node::Count>(node.is);
    const auto* field_node = std::get_if<node::Field>(&node.is);
    // Tested before the state, because when the markup can be read in more than one way the state
    // below says nothing reliable.
    if (markup.unsure || markup.foreign > 0) return refused(Problem::unsure_markup);
    switch (markup.state) {
      case S::text:
      case S::comment:
        return node;
      case S::raw_text:
        // The text stands right after something like "</title", where the first character of a
        // value would decide whether the tag ends.
        if (markup.pending_end) return refused(Problem::inside_tag);
        if (markup.closing == "script" || markup.closing == "style") return refused(Problem::inside_script);
        if (!text_element(markup.closing)) return refused(Problem::unsure_markup);
        // A title or textarea shows its content as text, so a plain value fits. A link or the
        // whole report brings markup of its own and is refused.
        if (page_value || (field_node && !field_node->as_link)) return node;
        return refused(Problem::inside_tag);
      case S::in_tag:
        switch (markup.at) {
          case A::quoted:
            // Comes before the other tests, so a link is refused in such an attribute just as a
            // page value is.
            if (code_attribute(markup.attribute)) return refused(Problem::code_attribute);
            if (page_value) {
              if (address_attribute(markup.name, markup.attribute))
                return refused(Problem::inside_tag);
              return node;
            }
            // A field may stand in quotes only as a link, and only in the href of a or area or the
            // src of img. There {{Site|link}} turns into a node that writes the bare address; in
            // text it stays a field that writes a whole link.
            if (field_node && field_node->as_link && link_place(markup.name, markup.attribute)) {
              return Node{node::FieldAddress{field_node->at}};
            }
            return refused(Problem::inside_tag);
          case A::before_value:
          case A::unquoted:
            return refused(Problem::unquoted);
          default:
            return refused(Problem::inside_tag);
        }
      // The remaining states are inside a tag's name or other unfinished markup, where a value
      // would become part of that markup.
      default:
        return refused(Problem::inside_tag);
    }
  }

  std::expected<Template, TemplateRefusal> run() {
    std::size_t pos = 0;
    while (true) {
      const std::size_t comment = text.find("<!--", pos);
      const std::size_t brace = text.find("{{", pos);
      if (comment == std::string_view::npos && brace == std::string_view::npos) {
        // The last stretch is not fed to the tokenizer, since no placeholder follows whose place
        // would depend on it.
        buffer.append(text.substr(pos));
        break;
      }
      // A mark that was not found is npos, so the minimum is the position of whichever comes
      // first.
      const std::size_t token = std::min(comment, brace);
      const std::string_view before = text.substr(pos, token - pos);
      buffer.append(before);
      feed(before);
      const std::size_t at_line = line_at(token);
      if (token == comment) {
        const std::optional<CommentSpan> span = comment_span(text, comment);
        if (!span) {
          // A comment that never ends takes the rest of the text as literal, including any
          // placeholder in it. If a block is open, the check after the loop reports it as
          // unclosed.
          buffer.append(text.substr(comment));
          break;
        }
        const Block kind = block_comment(text.substr(comment + 4, span->body_end - comment - 4));
        if (kind == Block::opens) {
          if (block)
            return std::unexpected(TemplateRefusal{at_line, Problem::nested, std::nullopt});
          flush(top);
          block.emplace();
          block_line = at_line;
          // Taken after the text before the block was fed, this is the state the first record
          // starts from. The comments that mark a block are neither fed nor written out.
          block_start = markup;
          fed.clear();
        } else if (kind == Block::closes) {
          if (!block)
            return std::unexpected(
                TemplateRefusal{at_line, Problem::end_without_each, std::nullopt});
          // Settling comes before the nodes are moved away and the block is reset. It leaves the
          // tokenizer as it stands after the last replay, and the text after the block is read on
          // from there.
          if (auto refused = settle_block()) return std::unexpected(std::move(*refused));
          flush(*block);
          top.push_back(Node{node::Each{std::move(*block)}});
          block.reset();
        } else {
          // An ordinary comment is copied whole, so a placeholder inside it stays as written.
          const std::string_view whole = text.substr(comment, span->end - comment);
          buffer.append(whole);
          feed(whole);
        }
        pos = span->end;
        continue;
      }
      const std::size_t close = text.find("}}", brace + 2);
      // Both braces have to close on the line that opened them. Otherwise a stray "{{" could pair
      // with a "}}" far below and swallow the text between.
      if (close == std::string_view::npos ||
          text.substr(brace, close - brace).find('\n') != std::string_view::npos) {
        return std::unexpected(TemplateRefusal{at_line, Problem::open_placeholder, std::nullopt});
      }
      const std::string_view inner = trim(text.substr(brace + 2, close - brace - 2));
      auto resolved = resolve(inner, at_line);
      if (!resolved) return std::unexpected(resolved.error());
      // Placing consumes the node and may change its kind, so a copy of the unplaced form is kept
      // first. Outside a block nothing is replayed and no copy is needed.
      std::optional<Node> kept = block ? std::optional<Node>(*resolved) : std::nullopt;
      auto placed = place(std::move(*resolved), inner, at_line);
      if (!placed) return std::unexpected(placed.error());
      if (kept) fed.push_back(Fed{{}, std::move(kept), inner, at_line, placed->is.index()});
      // The text collected so far has to become a node before the placeholder's own, or the two
      // would come out in the wrong order.
      flush(current());
      current().push_back(std::move(*placed));
      // The placeholder's characters skip the tokenizer: the state after a value is taken to be
      // the state before it.
      pos = close + 2;
    }
    if (block) return std::unexpected(TemplateRefusal{block_line, Problem::unclosed, std::nullopt});
    flush(top);
    return Template{std::move(top)};
  }
};

}  // namespace

std::expected<Template, TemplateRefusal> Template::read(std::string_view text,
                                                        std::span<const std::string> fields) {
  // The values follow the order of the Reader's members, with 1 as the first line number. A member
  // added in between needs its value here at the same position.
  Reader reader{text, {}, {}, {}, 0, {}, {}, 0, 1, {}, {}};
  reader.fields.reserve(fields.size());
  // Fields take the same trimming and lowering that placeholder names get, and keep their order,
  // because a field's index here is its cell's index in a record.
  for (const std::string& f : fields) reader.fields.push_back(core::formula::lowered(trim(f)));
  return reader.run();
}

// ---- filling ----

void fill_nodes(std::span<const Node> nodes, const WebPage& page, const std::vector<Cell>* record,
                Kinds added, std::string& out) {
  auto cell_at = [&](std::size_t at) -> const Cell* {
    // There is no cell outside a block, nor for a record shorter than the list of fields. The
    // placeholder then writes nothing.
    return record && at < record->size() ? &(*record)[at] : nullptr;
  };
  for (const Node& n : nodes) {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, node::Literal>) {
            // Literal text is the template's own markup and goes out unescaped, while the title
            // and date below are escaped.
            out += v.text;
          } else if constexpr (std::is_same_v<V, node::Title>) {
            escape_to(out, page.title);
          } else if constexpr (std::is_same_v<V, node::Date>) {
            escape_to(out, page.date);
          } else if constexpr (std::is_same_v<V, node::Count>) {
            out += std::to_string(page.count);
          } else if constexpr (std::is_same_v<V, node::Report>) {
            out += report_html(page, added);
          } else if constexpr (std::is_same_v<V, node::Field>) {
            if (const Cell* cell = cell_at(v.at)) {
              // A linked cell brings its own markup from cell_html; a plain one is written as
              // escaped text.
              if (v.as_link)
                out += cell_html(*cell, added);
              else
                escape_lines_to(out, cell->text);
            }
          } else if constexpr (std::is_same_v<V, node::FieldAddress>) {
            if (const Cell* cell = cell_at(v.at); cell && cell->link) {
              // A cell without a link, or with one that opened_link gives no address for, adds
              // nothing, so the attribute's quotes stay empty around it.
              if (auto address = opened_link(*cell->link, added)) address_to(out, *address);
            }
          } else {
            // What is left is the block of records: its nodes are filled once per record, in
            // order, and not at all when there are none. The reader refuses nested blocks, so this
            // goes one level deep.
            for (const auto& row : page.records) fill_nodes(v.nodes, page, &row, added, out);
          }
        },
        n.is);
  }
}

std::expected<std::string, TemplateRefusal> render(const WebPage& page,
                                                   const std::optional<std::string_view>& text,
                                                   Kinds added) {
  std::optional<Template> layout;
  if (text) {
    auto read = Template::read(*text, page.fields);
    if (!read) return std::unexpected(read.error());
    layout = std::move(*read);
  }
  std::string out;
  // The writer's sink appends to the string and reports success each time, so writing cannot fail
  // here. An empty layout makes the writer work without a template.
  PageWriter writer(head_of(page), std::move(layout), {added.begin(), added.end()},
                    [&out](std::string_view bytes) {
                      out += bytes;
                      return std::error_code{};
                    });
  // A part "rows" with no table before it is the only thing refused: the page ends there.
  (void)write_whole(writer, page);
  return out;
}

}  // namespace orvan::app::web_page
