/*
 * Turns S3 reply bodies into listing pages, upload ids and error replies, and builds the body that
 * completes a multipart upload. read() feeds the whole body to expat, whose callbacks fill one
 * Document; the parse functions then check the root name and pick leaves by path. A body that does
 * not parse ends up with an empty root, so it is handled like a reply of the wrong kind. failure()
 * words the refusal for listings and upload ids, from the error document if there is one,
 * otherwise from the start of the body.
 */
#include "s3_xml.hpp"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "orvan/core/text/xml_name.hpp"

namespace orvan::cloud::xml {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// What the readers need of a document: the root's name, and the text of every element two
// or three levels down by its local names ("Code", "Contents/Key", …).
struct Leaf {
  std::string path;
  std::string text;
  std::size_t group = 0;  // which second-level element it lies in
};

// stack and text are working state of the callbacks: the names of the open elements, and the
// characters seen since the last tag.
struct Document {
  std::string root;
  std::vector<Leaf> leaves;
  std::vector<std::string> stack;
  std::string text;
  std::size_t groups = 0;
  bool ok = false;

  const std::string* find(std::string_view path) const {
    // The first match wins. The pointer leads into leaves, so it is good only while the document
    // lives unchanged.
    for (const Leaf& leaf : leaves) {
      if (leaf.path == path) return &leaf.text;
    }
    return nullptr;
  }
};

void on_start(void* data, const XML_Char* name, const XML_Char**) {
  auto* doc = static_cast<Document*>(data);
  if (doc->stack.empty()) doc->root = local_name(name);
  // Just the root is open here, so this tag starts a second-level element. Two Contents in a row
  // thus get different numbers although their leaves share the same paths.
  if (doc->stack.size() == 1) ++doc->groups;
  doc->stack.emplace_back(local_name(name));
  // Drops the indentation before this tag, which would otherwise become part of the element's
  // text.
  doc->text.clear();
}

void on_end(void* data, const XML_Char*) {
  auto* doc = static_cast<Document*>(data);
  // The closing element is still on the stack: size 2 is Code under Error, path "Code"; size 3 is
  // Key under Contents, path "Contents/Key". Deeper elements leave no leaf.
  if (doc->stack.size() == 2 || doc->stack.size() == 3) {
    std::string path = doc->stack[1];
    if (doc->stack.size() == 3) path += "/" + doc->stack[2];
    doc->leaves.push_back({std::move(path), doc->text, doc->groups});
  }
  doc->stack.pop_back();
  doc->text.clear();
}

void on_text(void* data, const XML_Char* s, int len) {
  // Appends because expat may deliver one text in several calls, for instance around an entity.
  static_cast<Document*>(data)->text.append(s, static_cast<std::size_t>(len));
}

// A document type declaration is refused: replies have none, and its entities could
// make a small reply expand without bound.
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Document*>(data)->ok = false;
}

Document read(std::string_view body) {
  Document doc;
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate("UTF-8"), &XML_ParserFree);
  XML_SetUserData(parser.get(), &doc);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  // Must come before parsing, since on_doctype reports its refusal by clearing this flag.
  doc.ok = true;
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  // XML_TRUE marks the body as complete, so one that breaks off inside an element is an error.
  if (XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE) !=
      XML_STATUS_OK) {
    doc.ok = false;
  }
  // The readers test the root and not ok; leaves gathered before the fault may remain.
  if (!doc.ok) doc.root.clear();
  return doc;
}

std::string failure(const Document& doc, std::string_view body, std::string_view expected) {
  if (doc.root == "Error") {
    const std::string* code = doc.find("Code");
    if (code && !trim(*code).empty()) {
      const std::string* message = doc.find("Message");
      return *code + ": " + (message ? *message : std::string());
    }
  }
  return std::string(expected) + first_line(body);
}

std::uint64_t read_size(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing end refuses trailing text such as "12 KB"; that, an overflow and an empty text all
  // give 0.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

std::string first_line(std::string_view body) {
  body = trim(body);
  if (body.empty()) return "an empty reply";
  std::size_t at = 0;
  for (int characters = 0; at < body.size() && characters < 120; ++characters) {
    const auto b = static_cast<unsigned char>(body[at]);
    // Steps by the length the lead byte announces, so the cut never splits a character: 0xE2 moves
    // on 3 bytes. A sequence broken off at the end can carry at past the body, hence the min
    // below.
    at += b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  }
  return std::string(body.substr(0, std::min(at, body.size())));
}

std::expected<ListingPage, std::string> parse_listing(std::string_view body) {
  const Document doc = read(body);
  if (doc.root != "ListBucketResult") {
    return std::unexpected(failure(doc, body, "expected a bucket listing; got "));
  }
  ListingPage page;
  std::size_t group = 0;
  std::optional<std::string> key;
  std::uint64_t size = 0;
  // Stores the object gathered so far. A Contents without a Key adds nothing, and size is reset so
  // that it cannot pass to the next object.
  auto flush = [&] {
    if (key) page.objects.push_back({std::move(*key), size});
    key.reset();
    size = 0;
  };
  for (const Leaf& leaf : doc.leaves) {
    if (!leaf.path.starts_with("Contents/")) continue;
    if (leaf.group != group) {
      flush();
      group = leaf.group;
    }
    if (leaf.path == "Contents/Key") key = leaf.text;
    if (leaf.path == "Contents/Size") size = read_size(leaf.text);
  }
  // The last object has no following group to trigger its flush.
  flush();
  const std::string* truncated = doc.find("IsTruncated");
  if (truncated) {
    std::string t(trim(*truncated));
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    if (t == "true") {
      if (const std::string* token = doc.find("NextContinuationToken")) page.next_token = *token;
    }
  }
  return page;
}

std::expected<std::string, std::string> parse_upload_id(std::string_view body) {
  const Document doc = read(body);
  if (doc.root == "InitiateMultipartUploadResult") {
    if (const std::string* id = doc.find("UploadId"); id && !trim(*id).empty()) {
      return std::string(trim(*id));
    }
  }
  return std::unexpected(failure(doc, body, "expected an upload id; got "));
}

ErrorReply parse_error(std::string_view body) {
  const Document doc = read(body);
  ErrorReply out;
  if (doc.root != "Error") return out;
  if (const std::string* code = doc.find("Code")) out.code = std::string(trim(*code));
  if (const std::string* message = doc.find("Message")) out.message = *message;
  return out;
}

std::string completion_request(std::vector<std::pair<std::uint32_t, std::string>> parts) {
  // The list is taken by value, so the caller's order is untouched; parts with equal numbers keep
  // the order given.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "<CompleteMultipartUpload>";
  for (const auto& [number, etag] : parts) {
    out += "<Part><PartNumber>" + std::to_string(number) + "</PartNumber><ETag>";
    for (char c : etag) {
      if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else out += c;
    }
    out += "</ETag></Part>";
  }
  return out + "</CompleteMultipartUpload>";
}

}  // namespace orvan::cloud::xml
