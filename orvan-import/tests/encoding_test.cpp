#include "orvan/import/encoding.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "encoding_internal.hpp"
#include "outside.hpp"

namespace orvan::import {
namespace {

using testing::has_python;
using testing::run_python;

std::string all_bytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

// What Python's codecs make of each of the 256 bytes, one UTF-8 text per byte and codec
// (one run of python3 for all); a byte a codec has no character for gives the empty text.
std::optional<std::map<std::string, std::vector<std::string>>> python_tables(
    const std::vector<std::string>& codecs) {
  std::string list;
  for (const auto& c : codecs) list += "'" + c + "',";
  auto out = run_python(
      "import sys\n"
      "for codec in [" +
      list +
      "]:\n"
      "    for b in range(256):\n"
      "        try: c = bytes([b]).decode(codec)\n"
      "        except UnicodeDecodeError: c = ''\n"
      "        sys.stdout.buffer.write(c.encode('utf-8').hex().encode() + b'\\n')\n");
  if (!out) return std::nullopt;
  std::map<std::string, std::vector<std::string>> tables;
  std::size_t at = 0;
  for (const auto& codec : codecs) {
    auto& chars = tables[codec];
    for (int b = 0; b < 256 && at < out->size(); ++b) {
      std::size_t nl = out->find('\n', at);
      std::string hex = out->substr(at, nl - at);
      std::string c;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        c += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      chars.push_back(c);
      at = nl + 1;
    }
    if (chars.size() != 256) return std::nullopt;
  }
  return tables;
}

std::string one_byte(TextEncoding e, int b) {
  return decode(e, std::string(1, static_cast<char>(b)), Marks::Ignore);
}

std::string utf8_of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

TEST(DosPages, EveryByteEqualsPythonsCodec) {
  if (!has_python()) GTEST_SKIP() << "python3 is not installed";
  const std::pair<DosPage, std::string_view> pages[] = {{DosPage::Cp437, "cp437"},
                                                        {DosPage::Cp850, "cp850"},
                                                        {DosPage::Cp852, "cp852"},
                                                        {DosPage::Cp861, "cp861"},
                                                        {DosPage::Cp865, "cp865"}};
  auto tables = python_tables({"cp437", "cp850", "cp852", "cp861", "cp865"});
  ASSERT_TRUE(tables);
  for (auto [page, codec] : pages) {
    const auto* expected = &tables->at(std::string(codec));
    std::string whole;
    for (int b = 0; b < 256; ++b) {
      EXPECT_EQ(one_byte(TextEncoding::dos(page), b), (*expected)[b]) << codec << " byte " << b;
      whole += (*expected)[b];
    }
    // the whole run at once, as a file is decoded
    EXPECT_EQ(decode(TextEncoding::dos(page), all_bytes()), whole) << codec;
  }
}

TEST(DosPages, RowsThatTellThePagesApart) {
  // byte, then the character under 437, 850, 852, 861, 865
  const std::vector<std::pair<int, std::array<char32_t, 5>>> rows = {
      {0x80, {0xC7, 0xC7, 0xC7, 0xC7, 0xC7}},  {0x85, {0xE0, 0xE0, 0x16F, 0xE0, 0xE0}},
      {0x8B, {0xEF, 0xEF, 0x151, 0xD0, 0xEF}}, {0x9B, {0xA2, 0xF8, 0x164, 0xF8, 0xF8}},
      {0xAF, {0xBB, 0xBB, 0xBB, 0xBB, 0xA4}},  {0xD5, {0x2552, 0x131, 0x147, 0x2552, 0x2552}},
      {0xFF, {0xA0, 0xA0, 0xA0, 0xA0, 0xA0}},
  };
  for (const auto& [byte, chars] : rows)
    for (std::size_t p = 0; p < 5; ++p)
      EXPECT_EQ(one_byte(TextEncoding::dos(static_cast<DosPage>(p)), byte), utf8_of(chars[p]))
          << "byte " << byte << " page " << p;
  // no mark is looked for: EF BB BF are three box characters under 437
  EXPECT_EQ(decode(TextEncoding::dos(DosPage::Cp437), "\xEF\xBB\xBF"), "\u2229\u2557\u2510");
  // two characters per byte pair, not UTF-16
  EXPECT_EQ(decode(TextEncoding::dos(DosPage::Cp437),
                   "\xFF\xFE"
                   "A"),
            "\u00A0\u25A0A");
  EXPECT_EQ(decode(TextEncoding::dos(DosPage::Cp850), "plain"), "plain");
}

TEST(Labels, TheRulesCases) {
  struct Case {
    std::string_view label;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {"437", "IBM437"},
      {"cp437", "IBM437"},
      {"CP-850", "IBM850"},
      {"ibm_852", "IBM852"},
      {"IBM 861", "IBM861"},
      {"Cp--865", "IBM865"},
      {"IBM865", "IBM865"},
      {"-437", "IBM437"},
      {" \u3000cp850\t", "IBM850"},
      {"866", "IBM866"},
      {"ibm866", "IBM866"},
      {"cp866", "IBM866"},
      {"cp1252", "windows-1252"},
      {"latin1", "windows-1252"},
      {"windows-1252", "windows-1252"},
      {"iso-8859-1", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"utf8", "UTF-8"},
      {"  UTF-8  ", "UTF-8"},
      {"Shift_JIS", "Shift_JIS"},
      {"sjis", "Shift_JIS"},
      {"euc-kr", "EUC-KR"},
      {"gb2312", "GBK"},
      {"GB18030", "gb18030"},
      {"mac", "macintosh"},
      {"utf-16", "UTF-16LE"},
      {"x-user-defined", "x-user-defined"},
      {"logical", "ISO-8859-8-I"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"CP", std::nullopt},
      {"IBM", std::nullopt},
      {"dos-437", std::nullopt},
      {"cp4370", std::nullopt},
      {"cp 4 37", std::nullopt},
      {"IBMCP437", std::nullopt},
      {"cp\uFF14\uFF13\uFF17", std::nullopt},  // full-width digits
      {"utf-7", std::nullopt},
      {"cp437x", std::nullopt},
      // the standard's "replacement" would make any file one U+FFFD: refused
      {"iso-2022-kr", std::nullopt},
      {"replacement", std::nullopt},
      {"hz-gb-2312", std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = for_label(c.label);
    ASSERT_EQ(e.has_value(), c.name.has_value()) << "label '" << c.label << "'";
    if (e) {
      EXPECT_EQ(name(*e), *c.name) << "label '" << c.label << "'";
    }
  }
}

TEST(Labels, EveryLabelAndNameComesBack) {
  std::set<std::string_view> named;
  for (const auto& l : whatwg_labels()) {
    const WhatwgEncoding* e = whatwg_lookup(l.label);
    ASSERT_NE(e, nullptr) << l.label;
    EXPECT_EQ(e, &whatwg_encodings()[l.encoding]) << l.label;
    named.insert(e->name);
    // the lookup ignores ASCII case and white space around
    std::string upper(l.label);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(whatwg_lookup("\t " + upper + "\n"), e) << l.label;
  }
  EXPECT_EQ(named.size(), whatwg_encodings().size()) << "an encoding without labels";
  for (const auto& e : whatwg_encodings()) {
    if (e.kind == WhatwgKind::Replacement) continue;
    auto back = for_label(e.name);
    ASSERT_TRUE(back) << e.name;
    EXPECT_EQ(name(*back), e.name);
  }
  for (DosPage p :
       {DosPage::Cp437, DosPage::Cp850, DosPage::Cp852, DosPage::Cp861, DosPage::Cp865}) {
    auto back = for_label(name(TextEncoding::dos(p)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, TextEncoding::dos(p));
  }
}

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

TEST(Decode, MarksDecideTheEncodingOfAWholeFile) {
  auto w1252 = *for_label("windows-1252");
  // a UTF-8 mark makes the text UTF-8 and is dropped; the name stays the chosen one
  EXPECT_EQ(decode(w1252,
                   "\xEF\xBB\xBF"
                   "caf\xC3\xA9"),
            "caf\u00E9");
  EXPECT_EQ(name(w1252), "windows-1252");
  EXPECT_EQ(decode(w1252, "caf\xE9"), "caf\u00E9");
  // FF FE: UTF-16LE under any WHATWG encoding, with a pair for U+1F600
  std::string le = bytes({0xFF, 0xFE, 'A', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE});
  for (std::string_view label : {"windows-1252", "utf-8", "shift_jis", "x-user-defined"})
    EXPECT_EQ(decode(*for_label(label), le), "A\u00E9\U0001F600") << label;
  EXPECT_EQ(decode(TextEncoding::utf8(), bytes({0xFE, 0xFF, 0, 'B', 0x20, 0xAC})), "B\u20AC");
  // one byte carries no mark; an odd byte at the end of UTF-16 is one U+FFFD
  EXPECT_EQ(decode(w1252, "\xFF"), "\u00FF");
  EXPECT_EQ(decode(w1252, bytes({0xFF, 0xFE, 'A', 0, 'B'})), "A\uFFFD");
  // a value cut out of a file keeps its leading bytes
  EXPECT_EQ(decode(w1252,
                   "\xEF\xBB\xBF"
                   "a",
                   Marks::Ignore),
            "\u00EF\u00BB\u00BF"
            "a");
  for (std::string_view label : {"utf-8", "windows-1252", "437", "utf-16be", "gb18030"})
    EXPECT_EQ(decode(*for_label(label), ""), "") << label;
}

TEST(Decode, MalformedInputBecomesReplacementCharacters) {
  auto utf8 = TextEncoding::utf8();
  const std::pair<std::string, std::string> cases[] = {
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\xC3", "\uFFFD"},                      // cut at the end
      {"\xE2\x82", "\uFFFD"},                  // one maximal subpart, one U+FFFD
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong
      {"ok \xE2\x82\xAC", "ok \u20AC"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode(utf8, in), out) << in;
  // windows-1252 keeps the C1 controls the standard's index gives its five gaps
  auto w1252 = *for_label("cp1252");
  EXPECT_EQ(decode(w1252, "\x80\x81\x8D\x9F"), "\u20AC\u0081\u008D\u0178");
  // x-user-defined: the upper half goes to U+F780..U+F7FF
  EXPECT_EQ(decode(*for_label("x-user-defined"), "a\x80\xFF"), "a\uF780\uF7FF");
  // the standard's "replacement": one U+FFFD for any input (it has no label for_label takes)
  const WhatwgEncoding* replacement = whatwg_lookup("iso-2022-kr");
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(replacement->name, "replacement");
  TextEncoding r = text_encoding::Whatwg{replacement};
  EXPECT_EQ(decode(r, "anything at all"), "\uFFFD");
  EXPECT_EQ(decode(r, ""), "");
}

// Single-byte encodings of the standard against Python's codecs. Where Python has no
// character, the standard's index has the C1 control for windows-* bytes 0x80..0x9F and
// nothing (U+FFFD) elsewhere.
TEST(Decode, SingleByteTablesAgreeWithPython) {
  if (!has_python()) GTEST_SKIP() << "python3 is not installed";
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"ibm866", "cp866"},           {"iso-8859-2", "iso8859_2"},   {"iso-8859-3", "iso8859_3"},
      {"iso-8859-4", "iso8859_4"},   {"iso-8859-5", "iso8859_5"},   {"iso-8859-6", "iso8859_6"},
      {"iso-8859-7", "iso8859_7"},   {"iso-8859-8", "iso8859_8"},   {"iso-8859-10", "iso8859_10"},
      {"iso-8859-13", "iso8859_13"}, {"iso-8859-14", "iso8859_14"}, {"iso-8859-15", "iso8859_15"},
      {"iso-8859-16", "iso8859_16"}, {"koi8-r", "koi8_r"},          {"macintosh", "mac_roman"},
      {"windows-874", "cp874"},      {"windows-1250", "cp1250"},    {"windows-1251", "cp1251"},
      {"windows-1252", "cp1252"},    {"windows-1253", "cp1253"},    {"windows-1254", "cp1254"},
      {"windows-1255", "cp1255"},    {"windows-1256", "cp1256"},    {"windows-1257", "cp1257"},
      {"windows-1258", "cp1258"},
  };
  std::vector<std::string> codecs;
  for (auto [label, codec] : pairs) codecs.emplace_back(codec);
  auto tables = python_tables(codecs);
  ASSERT_TRUE(tables);
  for (auto [label, codec] : pairs) {
    auto e = for_label(label);
    ASSERT_TRUE(e) << label;
    const auto* expected = &tables->at(std::string(codec));
    bool windows = label.starts_with("windows");
    for (int b = 0; b < 256; ++b) {
      std::string want = (*expected)[b];
      if (want.empty()) want = windows && b >= 0x80 && b <= 0x9F ? utf8_of(b) : "\uFFFD";
      EXPECT_EQ(one_byte(*e, b), want) << label << " byte " << b;
    }
  }
}

// Multi-byte encodings: texts written by Python's codecs read back the same.
TEST(Decode, MultiByteTextsWrittenByPythonReadBack) {
  if (!has_python()) GTEST_SKIP() << "python3 is not installed";
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"shift_jis", "cp932"},
      {"euc-jp", "euc_jp"},
      {"iso-2022-jp", "iso2022_jp"},
      {"euc-kr", "cp949"},
      {"gbk", "gbk"},
      {"gb18030", "gb18030"},
      {"big5", "big5hkscs"},
      {"utf-16le", "utf-16-le"},
      {"utf-16be", "utf-16-be"},
  };
  const std::map<std::string_view, std::string> texts = {
      {"shift_jis", "日本語のテキスト、ｶﾀｶﾅ ABC"},
      {"euc-jp", "日本語のテキスト ABC"},
      {"iso-2022-jp", "日本語のテキスト ABC"},
      {"euc-kr", "한국어 텍스트 ABC"},
      {"gbk", "中文文本 ABC"},
      {"gb18030", "中文文本 ABC \U0001F600"},
      {"big5", "中文文本 ABC"},
      {"utf-16le", "Zeichen \u00E9 \U0001F600"},
      {"utf-16be", "Zeichen \u00E9 \U0001F600"},
  };
  for (auto [label, codec] : pairs) {
    const std::string& text = texts.at(label);
    auto written = run_python("import sys\nsys.stdout.buffer.write(bytes.fromhex('" +
                              [&] {
                                std::string hex;
                                for (unsigned char c : text) {
                                  static const char* d = "0123456789abcdef";
                                  hex += d[c >> 4];
                                  hex += d[c & 15];
                                }
                                return hex;
                              }() +
                              "').decode('utf-8').encode('" + std::string(codec) + "'))\n");
    ASSERT_TRUE(written) << codec;
    EXPECT_EQ(decode(*for_label(label), *written), text) << label;
  }
}

TEST(Decode, PiecesReadAsTheWhole) {
  // cut at every byte: sequences split between pieces come out whole
  const std::pair<std::string_view, std::string> inputs[] = {
      {"utf-8",
       "\xEF\xBB\xBF"
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xFF end"},
      {"utf-16le", bytes({0xFF, 0xFE, 'A', 0, 0x3D, 0xD8, 0x00, 0xDE, 'B', 0})},
      {"shift_jis", "\x93\xfa\x96\x7b\x8c\xea ABC"},
      {"windows-1252",
       "\xEF\xBB\xBF"
       "a\xE9"},
      {"850", "\x80\x85 \xD5"},
  };
  for (const auto& [label, input] : inputs) {
    auto e = *for_label(label);
    std::string whole = decode(e, input);
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
      Decoder d(e);
      std::string out;
      d.feed(std::string_view(input).substr(0, cut), out);
      d.feed(std::string_view(input).substr(cut), out, true);
      EXPECT_EQ(out, whole) << label << " cut at " << cut;
    }
    // byte by byte
    Decoder d(e);
    std::string out;
    for (char ch : input) d.feed(std::string_view(&ch, 1), out);
    d.feed("", out, true);
    EXPECT_EQ(out, whole) << label << " byte by byte";
  }
}

TEST(Detect, ValidUtf8AndTheDetectorsGuess) {
  EXPECT_TRUE(reads_as_utf8("plain ascii"));
  EXPECT_TRUE(reads_as_utf8("caf\xC3\xA9"));
  EXPECT_FALSE(reads_as_utf8("caf\xE9"));
  // a sample cut inside a character
  EXPECT_FALSE(reads_as_utf8("caf\xC3"));
  EXPECT_TRUE(reads_as_utf8("caf\xC3", true));
  EXPECT_TRUE(reads_as_utf8("\xF0\x9F\x98", true));
  EXPECT_FALSE(
      reads_as_utf8("\xF0\x9F\x98"
                    "a",
                    true));
  // a text in a single-byte encoding is guessed as some encoding that reads it; the guess is
  // one this program knows and decodes the accented letters
  std::string german;
  for (int i = 0; i < 20; ++i)
    german +=
        "Gr\xFC\xDF"
        "e aus M\xFCnchen, sch\xF6ne Stra\xDF"
        "e f\xFCr \xC4rzte. ";
  TextEncoding guess = guess_encoding(german);
  EXPECT_FALSE(guess.is_utf8());
  EXPECT_NE(decode(guess, german).find("M\u00FCnchen"), std::string::npos) << name(guess);
  EXPECT_TRUE(guess_encoding("").is_utf8() || name(guess_encoding("")) == "windows-1252");
}

// Bytes given U+FFFD are counted, whole or in pieces; a U+FFFD the bytes spell is not, nor a
// C1 control a page gives for its gaps.
TEST(Decode, CountsTheBytesItReplaces) {
  struct Case {
    std::string_view label;
    std::string input;
    std::uint64_t replaced;
  };
  const Case cases[] = {
      {"utf-8", "Jos\xE9 and caf\xC3\xA9", 1},
      {"utf-8", "\xEF\xBF\xBD itself", 0},
      {"utf-8", "\xC0\xAF", 2},
      {"windows-1253", "\xD2scar \xAA", 2},
      {"windows-1252", "\x81\x8D", 0},
      {"iso-8859-3", "Jo\xE3o", 1},
      {"utf-16le", bytes({'A', 0, 0x00, 0xD8, 'B', 0}), 1},  // a lone surrogate
      {"shift_jis", "\x93\xfa\xff", 1},
      {"437", "\x80\xFF", 0},
  };
  for (const Case& c : cases) {
    const TextEncoding e = *for_label(c.label);
    Decoder whole(e, Marks::Ignore);
    std::string out;
    whole.feed(c.input, out, true);
    EXPECT_EQ(whole.replaced(), c.replaced) << c.label << " " << c.input;
    Decoder pieces(e, Marks::Ignore);
    out.clear();
    for (char ch : c.input) pieces.feed(std::string_view(&ch, 1), out);
    pieces.feed("", out, true);
    EXPECT_EQ(pieces.replaced(), c.replaced) << c.label << " byte by byte";
  }
}

TEST(Detect, UnmarkedUtf16ByItsZeroBytes) {
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {bytes({'i', 0, 'd', 0, ',', 0, 'n', 0}), "UTF-16LE"},
      {bytes({0, 'i', 0, 'd', 0, ',', 0, 'n'}), "UTF-16BE"},
      // Cyrillic letters have no zero byte; the delimiter and line end do
      {bytes({0x1F, 0x04, 0x40, 0x04, 0x38, 0x04, ',', 0, '\n', 0}), "UTF-16LE"},
      {"plain text, no zero byte", std::nullopt},
      {bytes({'a', 0, 0, 'b', 'c', 0}), std::nullopt},  // zeros in both places
      {bytes({'a', 0, 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}), std::nullopt},  // too few
      {bytes({'a', 0}), std::nullopt},
  };
  for (const auto& [sample, expected] : cases) {
    const auto found = unmarked_utf16(sample);
    EXPECT_EQ(found ? std::optional<std::string_view>(name(*found)) : std::nullopt, expected)
        << ::testing::PrintToString(sample);
  }
}

TEST(Detect, Windows1252IsPreferredWhereItReadsAsWell) {
  const std::tuple<std::string_view, std::string, std::string_view> cases[] = {
      // the same letters in both
      {"iso-8859-3", "Fran\xE7ois M\xFCller\nGen\xE8ve", "windows-1252"},
      {"windows-1254", "Fran\xE7ois M\xFCller", "windows-1252"},
      // a soft hyphen and a division sign where windows-1252 has letters
      {"852", "Gu\xF0mundsd\xF3ttir \xD6lf", "windows-1252"},
      // letters either way, different ones: the guess stands
      {"windows-1254",
       "\xDE\xFEi\xFEli \xDDstanbul \xE7ocuk a\xF0"
       "a\xE7",
       "windows-1254"},
      {"windows-1251", "\xCC\xEE\xF1\xEA\xE2\xE0", "windows-1251"},
      {"koi8-r", "\xED\xCF\xD3\xCB\xD7\xC1", "KOI8-R"},
      // only single-byte guesses are weighed
      {"shift_jis", "\x93\xfa\x96\x7b", "Shift_JIS"},
  };
  for (const auto& [guess, sample, chosen] : cases)
    EXPECT_EQ(name(preferring_windows_1252(*for_label(guess), sample)), chosen) << guess;
}

TEST(Detect, LettersInDoubtOfAGuessAndOfAnyEncoding) {
  using D = LetterDoubts::Doubt;
  const auto iso3 = *for_label("iso-8859-3");
  // guessed from Western letters: a letter of another block is in doubt
  const LetterDoubts western(iso3, std::string_view("Fran\xE7ois M\xFCller"));
  // chosen: only what the page lacks
  const LetterDoubts chosen(iso3, std::nullopt);
  const LetterDoubts utf8(TextEncoding::utf8(), std::nullopt);
  const std::tuple<const LetterDoubts*, std::string_view, bool, D> cases[] = {
      {&western, "Gen\u00E8ve", false, D::none},
      {&western, "\u010Asa \u011Cstergard", false, D::outside},
      {&western, "Jo\uFFFDo", true, D::lacking},
      {&western, "a\u0085b", false, D::lacking},
      {&western, "plain", true, D::none},
      {&chosen, "\u010Asa", false, D::none},
      {&chosen, "Jo\uFFFDo", true, D::lacking},
      // a U+FFFD the file spells, before the decoder replaced anything, is the file's own
      {&utf8, "Jos\uFFFD", false, D::none},
      {&utf8, "Jos\uFFFD", true, D::lacking},
      {&utf8, "a\u0085b", true, D::none},
  };
  for (const auto& [doubts, text, replaced, doubt] : cases)
    EXPECT_EQ(doubts->of(text, replaced), doubt) << text << " replaced " << replaced;
  EXPECT_TRUE(western.any());
  EXPECT_TRUE(chosen.any()) << "a page of the standard gives C1 controls for its gaps";
  EXPECT_FALSE(utf8.any());
  EXPECT_FALSE(LetterDoubts(TextEncoding::dos(DosPage::Cp850), std::nullopt).any());
  EXPECT_TRUE(LetterDoubts(TextEncoding::dos(DosPage::Cp852), "\x85").any()) << "guessed";
}

}  // namespace
}  // namespace orvan::import
