#include "workbook/xml_stream.hpp"

#include <expat.h>

#include <cstring>
#include <memory>
#include <string>

namespace orvan::import::workbook {
namespace {

// Namespaces are not resolved (it costs expat a third of its time on sheet XML): a name
// is taken by its local part, after any prefix.
constexpr char kSeparator = ':';

struct FreeParser {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, FreeParser>;

struct Context {
  XML_Parser parser;
  XmlHandler* handler;
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* context = static_cast<Context*>(data);
  context->handler->start(local_name(name), XmlAttributes(attributes));
  if (context->handler->stop) XML_StopParser(context->parser, XML_FALSE);
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* context = static_cast<Context*>(data);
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
  XML_SetUserData(parser.get(), &context);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  return parser;
}

std::string failure_text(XML_Parser parser) {
  return std::string("malformed XML at line ") + std::to_string(XML_GetCurrentLineNumber(parser)) +
         ": " + XML_ErrorString(XML_GetErrorCode(parser));
}

// Feeds one piece; false when parsing ended (stopped or failed).
bool feed(XML_Parser parser, std::string_view piece, bool last, std::string& error) {
  if (XML_Parse(parser, piece.data(), static_cast<int>(piece.size()), last ? 1 : 0) ==
      XML_STATUS_ERROR) {
    if (XML_GetErrorCode(parser) != XML_ERROR_ABORTED) error = failure_text(parser);
    return false;
  }
  return true;
}

}  // namespace

std::string_view local_name(const char* name) {
  const char* cut = std::strrchr(name, kSeparator);
  return cut == nullptr ? std::string_view(name) : std::string_view(cut + 1);
}

std::optional<std::string_view> XmlAttributes::get(std::string_view local) const {
  for (const char** p = list_; p[0] != nullptr; p += 2) {
    if (local_name(p[0]) == local) return std::string_view(p[1]);
  }
  return std::nullopt;
}

std::optional<std::string_view> XmlAttributes::prefix_of(std::string_view uri) const {
  for (const char** p = list_; p[0] != nullptr; p += 2) {
    const std::string_view name(p[0]);
    if (name.starts_with("xmlns:") && uri == p[1]) return name.substr(6);
  }
  return std::nullopt;
}

std::optional<std::string_view> XmlAttributes::last(std::string_view local) const {
  std::optional<std::string_view> found;
  for (const char** p = list_; p[0] != nullptr; p += 2) {
    if (local_name(p[0]) == local) found = std::string_view(p[1]);
  }
  return found;
}

std::expected<void, WorkbookError> parse_xml(const ZipArchive& archive, std::string_view entry,
                                             XmlHandler& handler) {
  Context context{nullptr, &handler};
  Parser parser = make_parser(context);
  std::string error;
  bool going = true;
  auto streamed = archive.stream(entry, [&](std::string_view piece) {
    constexpr std::size_t kMax = 1 << 20;  // expat takes an int length
    for (std::size_t at = 0; going && at < piece.size(); at += kMax) {
      going = feed(parser.get(), piece.substr(at, kMax), false, error);
    }
    return going;
  });
  if (!streamed) return std::unexpected(streamed.error());
  if (going) feed(parser.get(), {}, true, error);
  if (!error.empty()) return std::unexpected(WorkbookError{std::string(entry) + ": " + error});
  return {};
}

std::expected<void, WorkbookError> parse_xml_bytes(std::string_view bytes, XmlHandler& handler) {
  Context context{nullptr, &handler};
  Parser parser = make_parser(context);
  std::string error;
  if (feed(parser.get(), bytes, true, error) || error.empty()) return {};
  return std::unexpected(WorkbookError{error});
}

}  // namespace orvan::import::workbook
