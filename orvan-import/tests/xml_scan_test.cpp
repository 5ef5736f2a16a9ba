// The sheet parts' own XML tokenizer against expat: the same events for the same
// documents, whether given whole or a byte at a time, and a refusal where expat refuses
// what matters (nesting, quoting, references, characters, one root element); a document
// type declaration, which expat reads, is refused.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "orvan/import/workbook/xml_stream.hpp"
#include "orvan/import/workbook/xml_expat.hpp"

namespace orvan::import::workbook {
namespace {

// Every event as text; adjacent texts are joined, as expat splits them where it likes.
class Events : public XmlHandler {
 public:
  void start(std::string_view local, const XmlAttributes& attributes) override {
    out += "<" + std::string(local);
    attributes.each([&](std::string_view name, std::string_view value) {
      out += " " + std::string(name) + "=[" + std::string(value) + "]";
    });
    out += ">";
  }
  void end(std::string_view local) override { out += "</" + std::string(local) + ">"; }
  void text(std::string_view data) override { out += "{" + std::string(data) + "}"; }
  std::string joined() const {
    std::string s = out;
    for (std::size_t at; (at = s.find("}{")) != std::string::npos;) s.erase(at, 2);
    return s;
  }
  std::string out;
};

std::expected<void, WorkbookError> byte_by_byte(std::string_view bytes, XmlHandler& handler) {
  return scan_xml_pieces(
      [&](const std::function<bool(std::string_view)>& chunk)
          -> std::expected<void, WorkbookError> {
        for (std::size_t at = 0; at < bytes.size(); ++at) {
          if (!chunk(bytes.substr(at, 1))) break;
        }
        return {};
      },
      handler);
}

TEST(XmlScan, GivesExpatsEventsWholeAndInPieces) {
  const std::string_view documents[] = {
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<x:worksheet xmlns:x="urn:x"><x:sheetData><row r="1" spans="1:2">)"
      R"(<c r="A1" t="s"><v>0</v></c><c r='B1' s = "3"><v>1.5</v></c></row></x:sheetData>)"
      R"(</x:worksheet>)",
      // references in text and attributes, blanks in attribute values made spaces
      "<a v=\"&lt;&amp;&gt;&quot;&apos;&#65;&#x42;&#x1F600;\" w=\"t\tn\nr\r\nend\" "
      "x=\"&#10;&#9;\">1 &lt; 2 &amp;&#x20AC;&#8364;</a>",
      // line ends in text, CDATA, comments and processing instructions anywhere
      "\xEF\xBB\xBF<!-- before --><a>one\r\ntwo\rthree\n<![CDATA[<b>&amp;\r\n]]><?pi x?>"
      "<!----><e/><e></e></a>\n<!-- after -->\n",
      // names and text beyond ASCII
      "<t:\xC3\xA9t\xC3\xA9 xmlns:t=\"urn:t\" t:na\xC3\xAFve=\"\xE2\x82\xAC\">\xE6\x97\xA5"
      "\xF0\x9F\x98\x80</t:\xC3\xA9t\xC3\xA9>",
      // another encoding is read by expat
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"\xE9\">\xE9</a>",
  };
  for (std::string_view document : documents) {
    Events expat, whole, pieces;
    ASSERT_TRUE(expat_xml_bytes(document, expat)) << document;
    auto scanned = scan_xml_bytes(document, whole);
    ASSERT_TRUE(scanned) << document << ": " << scanned.error().text;
    ASSERT_TRUE(byte_by_byte(document, pieces)) << document;
    EXPECT_EQ(whole.joined(), expat.joined()) << document;
    EXPECT_EQ(pieces.joined(), expat.joined()) << document;
  }
}

TEST(XmlScan, RefusesWhatIsNotWellFormed) {
  const struct {
    std::string_view document, says;
    bool by_expat = true;  // whether expat refuses it too
  } cases[] = {
      {"<a><b></a></b>", "line 1: mismatched tag"},
      {"<a>\n<b>\n</c></a>", "line 3: mismatched tag"},
      {"<a>", "no element found"},
      {"", "no element found"},
      {"<a></a><b/>", "junk after document element"},
      {"<a></a>text", "junk after document element"},
      {"text<a/>", "syntax error"},
      {"<a b=c/>", "invalid token"},
      {"<a b=\"1\"c=\"2\"/>", "invalid token"},
      {"<a b=\"<\"/>", "invalid token"},
      {"<a b=\"1/>", "unclosed token"},
      {"<a>&nbsp;</a>", "undefined entity"},
      {"<a>&#0;</a>", "undefined entity"},
      {"<a>&#xD800;</a>", "undefined entity"},
      {"<a>&amp</a>", "undefined entity"},
      {"<a>\x01</a>", "invalid token"},
      {"<a>\xC3</a>", "invalid token"},
      {"<a>\xC0\xAF</a>", "invalid token"},
      {"<a>\xED\xA0\x80</a>", "invalid token"},
      {"<a>\xEF\xBF\xBF</a>", "invalid token"},
      {"<1a/>", "invalid token"},
      {"<!DOCTYPE a><a/>", "document type declaration"},
      {"<![CDATA[x]]><a/>", "invalid token"},
  };
  for (const auto& c : cases) {
    Events expat, whole, pieces;
    EXPECT_NE(expat_xml_bytes(c.document, expat).has_value(), c.by_expat) << c.document;
    auto scanned = scan_xml_bytes(c.document, whole);
    ASSERT_FALSE(scanned) << c.document;
    EXPECT_NE(scanned.error().text.find(c.says), std::string::npos)
        << c.document << ": " << scanned.error().text;
    EXPECT_FALSE(byte_by_byte(c.document, pieces)) << c.document;
  }
}

// Elements 256 deep are read and one more is refused as past the limit, by the tokenizer
// and by expat, which reads the documents not in UTF-8; other refusals name no limit.
TEST(XmlScan, NestingPastTheLimitIsRefusedAsSuchWhicheverReaderReads) {
  auto nested = [](std::string_view head, int depth) {
    std::string d(head);
    for (int i = 0; i < depth; ++i) d += "<e>";
    for (int i = 0; i < depth; ++i) d += "</e>";
    return d;
  };
  for (std::string_view head : {"", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"}) {
    Events deepest, deeper;
    EXPECT_TRUE(scan_xml_bytes(nested(head, 256), deepest)) << head;
    auto refused = scan_xml_bytes(nested(head, 257), deeper);
    ASSERT_FALSE(refused) << head;
    EXPECT_EQ(refused.error().limit, Limit::nesting) << head;
    EXPECT_NE(refused.error().text.find("nested too deeply"), std::string::npos) << head;

    Events other;
    auto bad = scan_xml_bytes(std::string(head) + "<a>&#xD800;</a>", other);
    ASSERT_FALSE(bad) << head;
    EXPECT_NE(bad.error().text.find("malformed XML at line 1: "), std::string::npos)
        << head << ": " << bad.error().text;
    EXPECT_EQ(bad.error().limit, Limit::none) << head;
  }
}

// A handler that stops ends the reading quietly, as with expat.
TEST(XmlScan, StopsWhereTheHandlerSaysSo) {
  struct Stopper : Events {
    void end(std::string_view local) override {
      Events::end(local);
      if (local == "b") stop = true;
    }
  } stopped;
  ASSERT_TRUE(scan_xml_bytes("<a><b>1</b><c>2</c> not read: & </a>", stopped));
  EXPECT_EQ(stopped.joined(), "<a><b>{1}</b>");
}

}  // namespace
}  // namespace orvan::import::workbook
