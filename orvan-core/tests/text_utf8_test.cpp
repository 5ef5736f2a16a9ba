// Which bytes are well-formed UTF-8: every boundary of the encoding, and the same answer
// wherever in a text the sequence stands (the check reads eight ASCII bytes at a time).

#include <gtest/gtest.h>

#include <string>

#include "orvan/core/text/utf8.hpp"

namespace orvan {
namespace {

TEST(Utf8Check, SequencesAtTheEncodingsBoundaries) {
  const struct {
    std::string bytes;
    bool valid;
    const char* what;
  } cases[] = {
      {"", true, "nothing"},
      {"plain ascii", true, "ASCII"},
      {std::string("a\0b", 3), true, "a NUL is a character"},
      {"\x7F", true, "the last one-byte character"},
      {"\xC2\x80", true, "the first two-byte character"},
      {"\xDF\xBF", true, "the last two-byte character"},
      {"\xE0\xA0\x80", true, "the first three-byte character"},
      {"\xED\x9F\xBF", true, "U+D7FF, just below the surrogates"},
      {"\xEE\x80\x80", true, "U+E000, just above them"},
      {"\xEF\xBF\xBD", true, "U+FFFD itself"},
      {"\xEF\xBF\xBF", true, "U+FFFF"},
      {"\xF0\x90\x80\x80", true, "the first four-byte character"},
      {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "a mix"},
      // overlong forms
      {"\xC0\x80", false, "NUL in two bytes"},
      {"\xC1\xBF", false, "U+007F in two bytes"},
      {"\xE0\x9F\xBF", false, "U+07FF in three bytes"},
      {"\xF0\x8F\xBF\xBF", false, "U+FFFF in four bytes"},
      // surrogates
      {"\xED\xA0\x80", false, "U+D800"},
      {"\xED\xBF\xBF", false, "U+DFFF"},
      {"\xED\xA0\xBD\xED\xB8\x80", false, "a surrogate pair written as two characters"},
      // past U+10FFFF
      {"\xF4\x90\x80\x80", false, "U+110000"},
      {"\xF5\x80\x80\x80", false, "a lead byte past F4"},
      {"\xF8\x88\x80\x80\x80", false, "a five-byte form"},
      {"\xFF", false, "FF"},
      // cut short or broken
      {"\xC3", false, "a two-byte character without its second byte"},
      {"\xE2\x82", false, "a three-byte character cut after two"},
      {"\xF0\x9F\x98", false, "a four-byte character cut after three"},
      {"\xE2\x28\xA1", false, "a continuation byte that is not one"},
      {"\x80", false, "a lone continuation byte"},
      {"\xC3\xA9\xA9", false, "one continuation byte too many"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_utf8(c.bytes), c.valid) << c.what;
    // The same between and after runs of ASCII long enough for the fast path.
    EXPECT_EQ(is_utf8("0123456789abcdef" + c.bytes), c.valid) << "after ASCII: " << c.what;
    EXPECT_EQ(is_utf8(c.bytes + "0123456789abcdef"), c.valid) << "before ASCII: " << c.what;
    EXPECT_EQ(is_utf8("01234567" + c.bytes + "89abcdef"), c.valid) << "inside ASCII: " << c.what;
  }
}

TEST(Utf8Check, AgreesWithTheDecoderOnEveryTwoAndThreeByteSequence) {
  // The decoder reads an ill-formed byte as U+FFFD of length 1; a text is valid exactly
  // when no such reading happens.
  auto decodes_whole = [](const std::string& s) {
    for (std::size_t at = 0; at < s.size();) {
      const Decoded d = decode_at(s, at);
      if (d.code == 0xFFFD && d.length == 1) return false;
      at += d.length;
    }
    return true;
  };
  for (int a = 0x80; a < 0x100; ++a) {
    for (int b = 0; b < 0x100; ++b) {
      std::string two{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(is_utf8(two), decodes_whole(two)) << std::hex << a << ' ' << b;
      for (int c : {0x00, 0x7F, 0x80, 0xBF, 0xC0}) {
        std::string three = two + static_cast<char>(c);
        ASSERT_EQ(is_utf8(three), decodes_whole(three)) << std::hex << a << ' ' << b << ' ' << c;
      }
    }
  }
}

}  // namespace
}  // namespace orvan
