/*
 * Reads XML from a zip entry, from bytes or from pieces, and reports it as start, end and text
 * calls on a handler. Scanner tokenizes UTF-8 itself and passes a document in another encoding to
 * expat. Input is buffered until a token is whole, so a tag may be cut anywhere between pieces. A
 * reader's feed returns false when parsing is over, and only a non-empty error text makes that a
 * failure; a handler that sets `stop` ends the scan successfully. Names, values and text are views
 * into reused buffers, good only during the call.
 */
#include "orvan/import/workbook/xml_stream.hpp"

#include <expat.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orvan/core/text/utf8.hpp"
#include "orvan/core/text/xml_name.hpp"
#include "orvan/import/workbook/xml_expat.hpp"

namespace orvan::import::workbook {
namespace {

// Elements open at once, at most: real parts nest a few dozen deep, and every open
// element costs memory until it ends.
constexpr std::size_t kDeepest = 256;

// Namespaces are not resolved (it costs expat a third of its time on sheet XML): a name
// is taken by its local part, after any prefix.
constexpr char kSeparator = ':';

struct FreeParser {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, FreeParser>;

// What the expat callbacks share, reached through expat's user data pointer. The two flags record
// why a callback stopped the parser, which expat itself reports only as aborted.
struct Context {
  XML_Parser parser;
  XmlHandler* handler;
  std::vector<XmlAttribute> attributes;
  std::size_t depth = 0;
  bool too_deep = false;
  bool declared = false;
};

// No workbook part declares a document type; one that does is refused before its
// entities can stand for anything.
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* context = static_cast<Context*>(data);
  context->declared = true;
  XML_StopParser(context->parser, XML_FALSE);
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* context = static_cast<Context*>(data);
  // Counted before the handler is called, so an element beyond the limit never reaches it. on_end
  // takes the count back.
  if (++context->depth > kDeepest) {
    context->too_deep = true;
    XML_StopParser(context->parser, XML_FALSE);
    return;
  }
  context->attributes.clear();
  // Expat passes names and values in turn, ended by a null: {"r", "A1", "s", "2", null} makes two
  // attributes.
  for (const char** p = attributes; p[0] != nullptr; p += 2) {
    const std::string_view full(p[0]);
    context->attributes.push_back({full, local_name(full), std::string_view(p[1])});
  }
  context->handler->start(local_name(name), XmlAttributes(context->attributes));
  if (context->handler->stop) XML_StopParser(context->parser, XML_FALSE);
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* context = static_cast<Context*>(data);
  --context->depth;
  context->handler->end(local_name(name));
  if (context->handler->stop) XML_StopParser(context->parser, XML_FALSE);
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
  auto* context = static_cast<Context*>(data);
  context->handler->text(std::string_view(text, static_cast<std::size_t>(length)));
}

Parser make_parser(Context& context) {
  Parser parser(XML_ParserCreate(nullptr));
  context.parser = parser.get();
  // Expat keeps this address for its callbacks, so the context must not move while the parser
  // lives.
  XML_SetUserData(parser.get(), &context);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  return parser;
}

std::string failure_text(XML_Parser parser) {
  return std::string("malformed XML at line ") + std::to_string(XML_GetCurrentLineNumber(parser)) +
         ": " + XML_ErrorString(XML_GetErrorCode(parser));
}

// Feeds one piece; false when parsing ended (stopped or failed).
bool feed(XML_Parser parser, std::string_view piece, bool last, std::string& error) {
  constexpr std::size_t kMax = 1 << 20;  // expat takes an int length
  do {
    const std::string_view part = piece.substr(0, kMax);
    piece.remove_prefix(part.size());
    // Only the last slice of the last piece is marked final. The loop body runs once even for an
    // empty piece, which is how the end of the document is announced with no bytes left.
    const bool final = last && piece.empty();
    if (XML_Parse(parser, part.data(), static_cast<int>(part.size()), final ? 1 : 0) ==
        XML_STATUS_ERROR) {
      // Aborted means that a callback stopped the parser: the error stays empty, and the caller
      // finds out whether a limit or the handler was the cause.
      if (XML_GetErrorCode(parser) != XML_ERROR_ABORTED) error = failure_text(parser);
      return false;
    }
  } while (!piece.empty());
  return true;
}

// One document read by expat, fed piece by piece.
class ExpatReader {
 public:
  // The member order matters: context_ must exist before make_parser writes the parser into it and
  // registers its address. Scanner holds the reader by pointer, so that address stays put.
  explicit ExpatReader(XmlHandler& handler)
      : context_{nullptr, &handler, {}}, parser_(make_parser(context_)) {}
  bool feed(std::string_view piece, bool last, std::string& error) {
    // Qualified, because the member function's own name hides the free one.
    if (workbook::feed(parser_.get(), piece, last, error)) return true;
    // A stop by the handler sets neither flag and so leaves the error empty.
    if (context_.too_deep) error = "malformed XML: elements nested too deeply";
    if (context_.declared) error = "malformed XML: a document type declaration is not read";
    return false;
  }
  bool too_deep() const { return context_.too_deep; }
  bool declared() const { return context_.declared; }

 private:
  Context context_;
  Parser parser_;
};

// Sheet parts have few line ends, if any: found a run at a time.
std::size_t lines_in(std::string_view text) {
  std::size_t lines = 0;
  for (const char* p = text.data();
       const void* hit = std::memchr(p, '\n', text.data() + text.size() - p);) {
    ++lines;
    p = static_cast<const char*>(hit) + 1;
  }
  return lines;
}

// What a byte is to the tokenizer, looked up: a sheet part has a few bytes of markup for
// every byte of a value.
enum : std::uint8_t { kBlank = 1, kEndsName = 2, kDecoded = 4 };
constexpr std::array<std::uint8_t, 256> kBytes = [] {
  std::array<std::uint8_t, 256> bytes{};
  for (int c = 0; c <= ' '; ++c) bytes[c] |= kEndsName;
  for (char c : {'>', '/', '=', '<', '&', '"', '\''})
    bytes[static_cast<unsigned char>(c)] |= kEndsName;
  for (char c : {' ', '\t', '\n', '\r'}) bytes[static_cast<unsigned char>(c)] |= kBlank;
  // The bytes that keep an attribute value from being used as it stands. "<" is among them only so
  // that the value takes the decoding path, which rejects it.
  for (char c : {'&', '<', '\t', '\n', '\r'}) bytes[static_cast<unsigned char>(c)] |= kDecoded;
  return bytes;
}();

bool is_space(char c) { return (kBytes[static_cast<unsigned char>(c)] & kBlank) != 0; }
// A byte that cannot be in a name: markup, quotes, blanks and control characters.
bool ends_name(char c) { return (kBytes[static_cast<unsigned char>(c)] & kEndsName) != 0; }

bool xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The reference at the start of `text` (just after its "&", up to and with its ";")
// decoded onto `out`; the length it took, or 0 when it is not one.
std::size_t decode_reference(std::string_view text, std::string& out) {
  const std::size_t semi = text.find(';');
  // A real reference takes at least two bytes with its ";", so 0 is free to mean failure. The cap
  // on length still leaves room for a number with leading zeros.
  if (semi == std::string_view::npos || semi == 0 || semi > 40) return 0;
  const std::string_view name = text.substr(0, semi);
  char named = 0;
  if (name == "lt") named = '<';
  if (name == "gt") named = '>';
  if (name == "amp") named = '&';
  if (name == "quot") named = '"';
  if (name == "apos") named = '\'';
  if (named != 0) {
    out += named;
    return semi + 1;
  }
  if (name[0] != '#' || name.size() < 2) return 0;
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return 0;
  char32_t c = 0;
  for (char d : digits) {
    const int v = d >= '0' && d <= '9'          ? d - '0'
                  : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                  : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                : -1;
    if (v < 0) return 0;
    // For "#x41;" the digits give 4, then 4 * 16 + 1 = 65, "A", and the length taken is 5.
    // Checking the range after each digit keeps the product from overflowing, however many digits
    // follow.
    c = c * (hex ? 16 : 10) + static_cast<char32_t>(v);
    if (c > 0x10FFFF) return 0;
  }
  if (!xml_char(c)) return 0;
  append_utf8(out, c);
  return semi + 1;
}

// How many bytes from the start of `bytes` are whole, valid UTF-8 characters allowed in
// XML; `bad` is set when an invalid one follows (else the rest is a character cut short).
std::size_t valid_prefix(std::string_view bytes, bool& bad) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  bad = false;
  while (i < n) {
    // Eight plain characters at a time: no byte with its high bit set or below a blank.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      constexpr std::uint64_t kHigh = 0x8080808080808080ull, kBlanks = 0x2020202020202020ull;
      // Taking 0x20 from a byte below it sets that byte's high bit: 0x41 gives 0x21, 0x09 gives
      // 0xE9. A borrow can spoil only the bytes above one already caught, so at worst a good word
      // goes the slow way. Tabs and line ends take that way too.
      if (((word | (word - kBlanks)) & kHigh) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        bad = true;
        return i;
      }
      ++i;
      continue;
    }
    // Bytes 0x80 to 0xC1 cannot begin a character: they are continuation bytes or would start an
    // overlong form. Above 0xF4 the code would pass U+10FFFF.
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || c > 0xF4) {
      bad = true;
      return i;
    }
    if (i + length > n) {
      // A character cut by the piece's end, unless what is there is already wrong.
      for (std::size_t k = 1; i + k < n; ++k) {
        // Continuation bytes are checked as far as they go, so an error is reported now and not
        // after the next piece.
        if ((p[i + k] & 0xC0) != 0x80) bad = true;
      }
      return i;
    }
    // The shift leaves the lead byte's payload: five bits for length 2, four for 3, three for 4.
    // For C3 A9 that is 3, and then 3 << 6 | 0x29 = 0xE9.
    char32_t code = c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        bad = true;
        return i;
      }
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    // A code below the least for its length is an overlong form, such as "/" spelt in two bytes.
    // xml_char turns away surrogates as well.
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || !xml_char(code)) {
      bad = true;
      return i;
    }
    i += length;
  }
  return i;
}

// Our own tokenizer: elements, attributes, text, character and the five named
// references, CDATA sections, comments and processing instructions, with the checks
// that keep a document well formed where it matters here (names, nesting, quoting,
// one root element, valid characters).
class Scanner {
 public:
  explicit Scanner(XmlHandler& handler) : handler_(handler) {}
  bool too_deep() const { return too_deep_ || (expat_ && expat_->too_deep()); }
  bool declared() const { return declared_ || (expat_ && expat_->declared()); }

  // Feeds one piece; false when parsing ended (stopped or failed, `error` set then).
  bool feed(std::string_view piece, bool last, std::string& error) {
    if (expat_) return expat_->feed(piece, last, error);
    buffer_.append(piece);
    if (!decided_) {
      // The encoding is judged once, from the first 256 bytes or from the whole document if it is
      // shorter. Nothing reaches the handler before that.
      if (buffer_.size() < 256 && !last) return true;
      decided_ = true;
      if (!utf8_document()) {
        expat_ = std::make_unique<ExpatReader>(handler_);
        std::string held = std::move(buffer_);
        // All that was held goes to expat, which sees the document from its first byte; later
        // pieces go there directly.
        return expat_->feed(held, last, error);
      }
      if (buffer_.starts_with("\xEF\xBB\xBF")) at_ = 3;
    }
    bool bad = false;
    // Bytes already checked are not checked again. A character cut by the piece's end stays beyond
    // checked_ until its remaining bytes arrive.
    const std::size_t from = std::max(checked_, at_);
    checked_ = from + valid_prefix(std::string_view(buffer_).substr(from), bad);
    // At the end of the document no more bytes can complete a cut character, so one left over is
    // an error.
    if (bad || (last && checked_ != buffer_.size())) {
      return fail(checked_, "not well-formed (invalid token)", error);
    }
    const bool going = run(last, error);
    if (!going) return false;
    if (last) {
      // Bytes left over here belong to a token that never ended, such as a tag without its ">".
      if (at_ < buffer_.size()) return fail(at_, "unclosed token", error);
      if (!stack_.empty() || !seen_root_) return fail(at_, "no element found", error);
      return true;
    }
    // Keep what is not read yet.
    lines_ += lines_in(std::string_view(buffer_).substr(0, at_));
    // Dropping the read bytes moves the rest to the front, so both offsets are rebased. The line
    // ends dropped are added to lines_ first, or later errors would give too low a line.
    buffer_.erase(0, at_);
    checked_ -= at_;
    at_ = 0;
    // An unread token is kept whole, so this caps what one endless tag, comment or reference can
    // make the buffer hold.
    if (buffer_.size() > kLongest) return fail(0, "a token too long to read", error);
    return true;
  }

 private:
  static constexpr std::size_t kLongest = std::size_t{1} << 26;
  static constexpr const char* kTooDeep = "elements nested too deeply";
  static constexpr const char* kDeclared = "a document type declaration is not read";

  // Done has moved at_ past the token. More leaves at_ at its start, so that the token is read
  // afresh when further bytes arrive. Failed ends the document.
  enum class Step { Done, More, Failed };

  // UTF-8 unless a byte order mark or the declaration says otherwise.
  bool utf8_document() const {
    const std::string_view head(buffer_);
    if (head.starts_with("\xFE\xFF") || head.starts_with("\xFF\xFE")) return false;
    // A zero among the first two bytes points to a wider encoding without a byte order mark.
    if (head.size() >= 2 && (head[0] == '\0' || head[1] == '\0')) return false;
    std::string_view text = head;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!text.starts_with("<?xml")) return true;
    const std::size_t close = text.find("?>");
    const std::string_view declaration = text.substr(0, close);
    const std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return true;
    // Skips the word itself, then the blanks and "=" up to the quote. The name is compared in
    // lower case, so "UTF-8" and "utf-8" are the same. A declaration that names no encoding means
    // UTF-8.
    std::size_t i = at + 8;
    while (i < declaration.size() && (is_space(declaration[i]) || declaration[i] == '=')) ++i;
    if (i >= declaration.size()) return true;
    const char quote = declaration[i];
    const std::size_t end = declaration.find(quote, i + 1);
    if (end == std::string_view::npos) return true;
    std::string name(declaration.substr(i + 1, end - i - 1));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "utf-8" || name == "utf8";
  }

  bool fail(std::size_t at, const char* what, std::string& error) {
    // Pointers are compared here, not characters: a caller has to pass the constant itself, not
    // another string that reads alike.
    too_deep_ = what == kTooDeep;
    declared_ = what == kDeclared;
    // Lines count from one: with 4 line ends already dropped and 2 in the buffer before `at`, the
    // line is 7.
    const std::size_t line =
        lines_ + 1 + lines_in(std::string_view(buffer_).substr(0, std::min(at, buffer_.size())));
    error = "malformed XML at line " + std::to_string(line) + ": " + what;
    return false;
  }

  // Reads the tokens wholly within the checked bytes; false when parsing ended.
  bool run(bool last, std::string& error) {
    // A view of buffer_, which therefore must not change while tokens are read. Bytes not yet
    // checked stay out of sight.
    const std::string_view all(buffer_.data(), checked_);
    while (at_ < all.size()) {
      Step step;
      const char* what = "not well-formed (invalid token)";
      if (all[at_] != '<') {
        step = text(all, last, what);
      } else if (at_ + 1 >= all.size()) {
        step = Step::More;
      } else if (all[at_ + 1] == '/') {
        step = end_tag(all, what);
      } else if (all[at_ + 1] == '?') {
        step = skip_past(all, at_ + 2, "?>");
      } else if (all[at_ + 1] == '!') {
        step = declaration(all, what);
      } else {
        step = start_tag(all, what);
      }
      if (step == Step::Failed) return fail(at_, what, error);
      if (step == Step::More) break;
      // Looked at after each token. The error is left untouched, which marks this as an end and
      // not a failure.
      if (handler_.stop) return false;
    }
    return true;
  }

  Step skip_past(std::string_view all, std::size_t from, std::string_view close) {
    const std::size_t end = all.find(close, from);
    if (end == std::string_view::npos) return Step::More;
    at_ = end + close.size();
    return Step::Done;
  }

  Step declaration(std::string_view all, const char*& what) {
    const std::string_view rest = all.substr(at_);
    // The search starts after the whole opening, so "<!-->" does not close itself with its own
    // dashes.
    if (rest.starts_with("<!--")) return skip_past(all, at_ + 4, "-->");
    if (rest.starts_with("<![CDATA[")) {
      if (stack_.empty()) return Step::Failed;
      const std::size_t end = all.find("]]>", at_ + 9);
      if (end == std::string_view::npos) return Step::More;
      // References are not decoded in a CDATA section, but line ends are still normalized.
      deliver_lines(all.substr(at_ + 9, end - at_ - 9));
      at_ = end + 3;
      return Step::Done;
    }
    for (std::string_view opening : {"<!--", "<![CDATA[", "<!DOCTYPE"}) {
      // What is there may still grow into a known opening: "<!DOC" waits, while "<!X" fails at
      // once.
      if (rest.size() < opening.size() && opening.starts_with(rest)) return Step::More;
    }
    what = rest.starts_with("<!DOCTYPE") ? kDeclared : "not well-formed (invalid token)";
    return Step::Failed;
  }

  void deliver(std::string_view data) {
    if (!data.empty()) handler_.text(data);
  }
  // Text whose line ends, "\r\n" or a lone "\r", are read as "\n".
  void deliver_lines(std::string_view data) {
    if (data.find('\r') == std::string_view::npos) return deliver(data);
    scratch_.clear();
    for (std::size_t i = 0; i < data.size(); ++i) {
      scratch_ += data[i] == '\r' ? '\n' : data[i];
      // Skips the "\n" of a pair, so that "a\r\nb" gives "a\nb" and not two line ends.
      if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    }
    deliver(scratch_);
  }

  // Character data up to the next "<": line ends become "\n", references are decoded.
  Step text(std::string_view all, bool last, const char*& what) {
    const std::size_t lt = all.find('<', at_);
    // Text need not wait for its "<": what has arrived is delivered, and a handler may get one run
    // in several calls.
    std::size_t end = lt == std::string_view::npos ? all.size() : lt;
    if (lt == std::string_view::npos && !last) {
      // A reference or a line end cut by the piece's end waits for the rest.
      const std::size_t amp = all.rfind('&');
      // Only the last "&" can be unfinished. With "ab&am", "ab" is delivered and "&am" waits for
      // its ";".
      if (amp != std::string_view::npos && amp >= at_ &&
          all.find(';', amp) == std::string_view::npos) {
        end = amp;
      }
      // A "\r" at the very end may be half of a "\r\n"; delivered now, the pair would become two
      // line ends.
      if (end > at_ && all[end - 1] == '\r') --end;
      if (end == at_) return Step::More;
    }
    const std::string_view run = all.substr(at_, end - at_);
    if (stack_.empty()) {
      // Only blanks outside the root element.
      if (!std::all_of(run.begin(), run.end(), is_space)) {
        what = seen_root_ ? "junk after document element" : "syntax error";
        return Step::Failed;
      }
      at_ = end;
      return Step::Done;
    }
    std::size_t i = 0;
    while (i < run.size() && run[i] != '&' && run[i] != '\r') ++i;
    if (i == run.size()) {
      // Text without references or "\r" is passed on straight from the buffer, with no copy.
      deliver(run);
      at_ = end;
      return Step::Done;
    }
    scratch_.assign(run.substr(0, i));
    for (; i < run.size(); ++i) {
      if (run[i] == '\r') {
        scratch_ += '\n';
        if (i + 1 < run.size() && run[i + 1] == '\n') ++i;
      } else if (run[i] == '&') {
        const std::size_t took = decode_reference(run.substr(i + 1), scratch_);
        if (took == 0) {
          // Moves to the reference itself, so that the error names its line and not the line where
          // the text began.
          at_ += i;
          what = "undefined entity";
          return Step::Failed;
        }
        // The count covers what follows the "&", and the loop's own step does the rest: in
        // "a&lt;b", i goes from 1 to 4 and then to "b" at 5.
        i += took;
      } else {
        scratch_ += run[i];
      }
    }
    deliver(scratch_);
    at_ = end;
    return Step::Done;
  }

  Step end_tag(std::string_view all, const char*& what) {
    const std::size_t close = all.find('>', at_ + 2);
    if (close == std::string_view::npos) return Step::More;
    std::string_view name = all.substr(at_ + 2, close - at_ - 2);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    // Full names are compared, prefix included, although the handler is told only the local part.
    if (stack_.empty() || name != open_name()) {
      what = "mismatched tag";
      return Step::Failed;
    }
    handler_.end(local_name(name));
    // Cuts the closed name off the end of names_: with row and c open, names_ is "rowc" and stack_
    // is {0, 3}, and closing c leaves "row" and {0}.
    names_.resize(stack_.back());
    stack_.pop_back();
    at_ = close + 1;
    return Step::Done;
  }

  // Calls for at least one open element; end_tag tests for that first.
  std::string_view open_name() const { return std::string_view(names_).substr(stack_.back()); }

  // One attribute value decoded: references, and blanks made spaces.
  bool attribute_value(std::string_view raw, std::size_t& offset) {
    offset = values_.size();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      // The standard forbids a bare "<" in an attribute value, whereas "&lt;" is decoded below.
      if (c == '<') return false;
      if (c == '&') {
        const std::size_t took = decode_reference(raw.substr(i + 1), values_);
        if (took == 0) return false;
        i += took;
      } else if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
        // A "\r\n" pair becomes a single space, as one line end would.
        values_ += ' ';
        ++i;
      } else {
        values_ += is_space(c) ? ' ' : c;
      }
    }
    return true;
  }

  Step start_tag(std::string_view all, const char*& what) {
    if (seen_root_ && stack_.empty()) {
      what = "junk after document element";
      return Step::Failed;
    }
    std::size_t i = at_ + 1, local_at = 0;
    past_name(all, i, local_at);
    // The name may go on in the next piece. Up to the end of the tag only scratch state changes,
    // so each return of More can safely start over.
    if (i >= all.size()) return Step::More;
    const std::string_view name = all.substr(at_ + 1, i - at_ - 1);
    const std::string_view local = all.substr(local_at, i - local_at);
    if (!good_name(name)) return Step::Failed;
    attributes_.clear();
    decoded_.clear();
    values_.clear();
    bool empty = false;
    for (;;) {
      const std::size_t blank = i;
      while (i < all.size() && is_space(all[i])) ++i;
      if (i >= all.size()) return Step::More;
      if (all[i] == '>') {
        ++i;
        break;
      }
      if (all[i] == '/') {
        if (i + 1 >= all.size()) return Step::More;
        if (all[i + 1] != '>') return Step::Failed;
        i += 2;
        empty = true;
        break;
      }
      if (i == blank) return Step::Failed;  // attributes are set apart by blanks
      const std::size_t name_at = i;
      past_name(all, i, local_at);
      const std::string_view attribute = all.substr(name_at, i - name_at);
      const std::string_view attribute_local = all.substr(local_at, i - local_at);
      while (i < all.size() && is_space(all[i])) ++i;
      if (i >= all.size()) return Step::More;
      if (!good_name(attribute) || all[i] != '=') return Step::Failed;
      ++i;
      while (i < all.size() && is_space(all[i])) ++i;
      if (i >= all.size()) return Step::More;
      const char quote = all[i];
      if (quote != '"' && quote != '\'') return Step::Failed;
      const std::size_t close = all.find(quote, i + 1);
      // The closing quote is searched for directly, so a ">" inside a value does not end the tag.
      if (close == std::string_view::npos) return Step::More;
      const std::string_view raw = all.substr(i + 1, close - i - 1);
      i = close + 1;
      const bool plain = std::none_of(raw.begin(), raw.end(), [](char c) {
        return (kBytes[static_cast<unsigned char>(c)] & kDecoded) != 0;
      });
      if (!plain) {
        std::size_t offset = 0;
        if (!attribute_value(raw, offset)) return Step::Failed;
        // Kept as an offset and not a view, because values_ may move its memory as later
        // attributes are added.
        decoded_.push_back({attributes_.size(), offset, values_.size() - offset});
      }
      // The raw value goes in for now; for a decoded attribute the loop after the tag replaces it.
      attributes_.push_back({attribute, attribute_local, raw});
    }
    // values_ no longer grows from here on, so views into it hold until the handler returns.
    for (const auto& d : decoded_) {
      attributes_[d.index].value = std::string_view(values_).substr(d.offset, d.length);
    }
    seen_root_ = true;
    at_ = i;
    // A self-closing element is never pushed on the stack; the handler sees its start and end in a
    // row, unless it stops at the start.
    if (empty) {
      handler_.start(local, XmlAttributes(attributes_));
      if (!handler_.stop) handler_.end(local);
      return Step::Done;
    }
    // With 256 elements open, the next one that would stay open is refused before the handler
    // hears of it.
    if (stack_.size() >= kDeepest) {
      what = kTooDeep;
      return Step::Failed;
    }
    stack_.push_back(names_.size());
    // The name is copied because the buffer's bytes are dropped between pieces, long before the
    // end tag may come.
    names_.append(name);
    handler_.start(local, XmlAttributes(attributes_));
    return Step::Done;
  }

  // Moves `i` past a name; `local` is where its part after any prefix begins.
  static void past_name(std::string_view all, std::size_t& i, std::size_t& local) {
    local = i;
    for (; i < all.size() && !ends_name(all[i]); ++i) {
      // Each separator moves the start on, so "r:id" gives "id", and a name without a prefix is
      // its own local part.
      if (all[i] == kSeparator) local = i + 1;
    }
  }

  static bool good_name(std::string_view name) {
    if (name.empty()) return false;
    const char c = name[0];
    // Only the first byte needs a test here, as past_name has already ended the name at markup,
    // quotes and blanks.
    return !(c >= '0' && c <= '9') && c != '-' && c != '.';
  }

  // An attribute of the tag being read whose value is decoded into values_.
  struct Decoded {
    std::size_t index = 0, offset = 0, length = 0;
  };

  XmlHandler& handler_;
  std::unique_ptr<ExpatReader> expat_;
  bool decided_ = false, seen_root_ = false, too_deep_ = false, declared_ = false;
  std::string buffer_;
  // at_ is where the next unread token begins, checked_ the end of the valid bytes, and lines_ the
  // line ends already dropped. Between pieces at_ is 0.
  std::size_t at_ = 0, checked_ = 0, lines_ = 0;
  std::string names_;               // the open elements' names, one after another
  std::vector<std::size_t> stack_;  // where each open element's name begins in names_
  std::vector<Decoded> decoded_;
  std::string values_, scratch_;
  std::vector<XmlAttribute> attributes_;
};

// Works for either reader, as both have too_deep and declared. Any other malformed input gets no
// limit.
template <class Reader>
WorkbookError failure(std::string text, const Reader& reader) {
  const Limit limit = reader.too_deep()   ? Limit::nesting
                      : reader.declared() ? Limit::declared
                                          : Limit::none;
  return WorkbookError{std::move(text), false, limit};
}

// Feeds the reader the pieces; a failure's text begins with `prefix`.
template <class Reader>
std::expected<void, WorkbookError> read_pieces(const ChunkSource& pieces, std::string_view prefix,
                                               Reader& reader) {
  std::string error;
  bool going = true;
  auto streamed = pieces([&](std::string_view piece) {
    going = reader.feed(piece, false, error);
    return going;
  });
  // An error of the source itself comes first; the parser's own outcome counts only when the
  // source reports none.
  if (!streamed) return std::unexpected(streamed.error());
  // The empty last piece makes the reader check that the document is complete. It is left out once
  // parsing has ended, or an early stop would look like a document cut short.
  if (going) reader.feed({}, true, error);
  if (!error.empty()) return std::unexpected(failure(std::string(prefix) + error, reader));
  return {};
}

template <class Reader>
std::expected<void, WorkbookError> read_entry(const ZipArchive& archive, std::string_view entry,
                                              Reader& reader) {
  return read_pieces(
      [&](const std::function<bool(std::string_view)>& chunk) {
        return archive.stream(entry, chunk);
      },
      std::string(entry) + ": ", reader);
}

template <class Reader>
std::expected<void, WorkbookError> read_bytes(std::string_view bytes, Reader& reader) {
  std::string error;
  // Two outcomes are good: the document was read to its end, or the handler stopped it and left no
  // error.
  if (reader.feed(bytes, true, error) || error.empty()) return {};
  return std::unexpected(failure(std::move(error), reader));
}

}  // namespace

std::optional<std::string_view> XmlAttributes::get(std::string_view local) const {
  for (const auto& a : list_) {
    // The first match wins and last() takes the final one; they differ when an element has, say,
    // both id and r:id.
    if (a.local == local) return a.value;
  }
  return std::nullopt;
}

std::optional<std::string_view> XmlAttributes::prefix_of(std::string_view uri) const {
  for (const auto& a : list_) {
    // Declarations stay in the list as ordinary attributes, since namespaces are not resolved. For
    // xmlns:r with the wanted URI the result is "r", what follows the six bytes of "xmlns:"; a
    // default xmlns has no prefix and is not matched.
    if (a.name.starts_with("xmlns:") && uri == a.value) return a.name.substr(6);
  }
  return std::nullopt;
}

std::optional<std::string_view> XmlAttributes::last(std::string_view local) const {
  std::optional<std::string_view> found;
  for (const auto& a : list_) {
    if (a.local == local) found = a.value;
  }
  return found;
}

// Uses expat whatever the encoding, while the scan functions turn to it only for input that is not
// UTF-8.
std::expected<void, WorkbookError> expat_xml_bytes(std::string_view bytes, XmlHandler& handler) {
  ExpatReader reader(handler);
  return read_bytes(bytes, reader);
}

std::expected<void, WorkbookError> scan_xml(const ZipArchive& archive, std::string_view entry,
                                            XmlHandler& handler) {
  Scanner scanner(handler);
  return read_entry(archive, entry, scanner);
}

std::expected<void, WorkbookError> scan_xml_bytes(std::string_view bytes, XmlHandler& handler) {
  Scanner scanner(handler);
  return read_bytes(bytes, scanner);
}

// The pieces have no entry name, so error texts carry no prefix.
std::expected<void, WorkbookError> scan_xml_pieces(const ChunkSource& pieces, XmlHandler& handler) {
  Scanner scanner(handler);
  return read_pieces(pieces, "", scanner);
}

}  // namespace orvan::import::workbook
