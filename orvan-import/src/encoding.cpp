/*
 * Turns bytes in the WHATWG encodings and five DOS code pages into UTF-8, and helps to find out
 * which encoding a text is in. A label goes through for_label to a TextEncoding, which points into
 * the static `encodings` table or names a DOS page. Decoder takes the bytes in pieces, may switch
 * encoding on a byte order mark, and picks a path by kind: lookup tables for single bytes, a plain
 * copy for valid UTF-8, ICU for the rest. It counts the U+FFFD it puts in. The last functions
 * judge a sample or a decoded text.
 */
#include "orvan/import/encoding.hpp"

#include <uchardet.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "encoding_internal.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::import {

namespace {

using K = WhatwgKind;

// The encodings of the WHATWG Encoding Standard, in its order.
constexpr WhatwgEncoding encodings[] = {
    {"UTF-8", "UTF-8", K::Utf8},
    {"IBM866", "ibm-866", K::SingleByte},
    {"ISO-8859-2", "ISO-8859-2", K::SingleByte},
    {"ISO-8859-3", "ISO-8859-3", K::SingleByte},
    {"ISO-8859-4", "ISO-8859-4", K::SingleByte},
    {"ISO-8859-5", "ISO-8859-5", K::SingleByte},
    {"ISO-8859-6", "ISO-8859-6", K::SingleByte},
    {"ISO-8859-7", "ISO-8859-7", K::SingleByte},
    {"ISO-8859-8", "ISO-8859-8", K::SingleByte},
    {"ISO-8859-8-I", "ISO-8859-8", K::SingleByte},
    {"ISO-8859-10", "ISO-8859-10", K::SingleByte},
    {"ISO-8859-13", "ISO-8859-13", K::SingleByte},
    {"ISO-8859-14", "ISO-8859-14", K::SingleByte},
    {"ISO-8859-15", "ISO-8859-15", K::SingleByte},
    {"ISO-8859-16", "", K::OwnTable},
    {"KOI8-R", "KOI8-R", K::SingleByte},
    {"KOI8-U", "KOI8-U", K::SingleByte},
    {"macintosh", "macintosh", K::SingleByte},
    {"windows-874", "windows-874", K::SingleByte, true},
    {"windows-1250", "windows-1250", K::SingleByte, true},
    {"windows-1251", "windows-1251", K::SingleByte, true},
    {"windows-1252", "windows-1252", K::SingleByte, true},
    {"windows-1253", "windows-1253", K::SingleByte, true},
    {"windows-1254", "windows-1254", K::SingleByte, true},
    {"windows-1255", "windows-1255", K::SingleByte, true},
    {"windows-1256", "windows-1256", K::SingleByte, true},
    {"windows-1257", "windows-1257", K::SingleByte, true},
    {"windows-1258", "windows-1258", K::SingleByte, true},
    {"x-mac-cyrillic", "x-mac-cyrillic", K::SingleByte},
    // the standard decodes GBK with the gb18030 decoder
    {"GBK", "GB18030", K::MultiByte},
    {"gb18030", "GB18030", K::MultiByte},
    {"Big5", "Big5-HKSCS", K::MultiByte},
    {"EUC-JP", "EUC-JP", K::MultiByte},
    {"ISO-2022-JP", "ISO-2022-JP", K::MultiByte},
    {"Shift_JIS", "windows-31j", K::MultiByte},
    {"EUC-KR", "windows-949", K::MultiByte},
    {"replacement", "", K::Replacement},
    {"UTF-16BE", "UTF-16BE", K::Utf16Be},
    {"UTF-16LE", "UTF-16LE", K::Utf16Le},
    {"x-user-defined", "", K::UserDefined},
};

// Row numbers of `encodings`, so both must keep the same order: w1252 is 21, and encodings[21] is
// windows-1252. A row added or moved in one alone would shift every label after it to a wrong
// encoding.
enum E : std::size_t {
  utf8,
  ibm866,
  iso2,
  iso3,
  iso4,
  iso5,
  iso6,
  iso7,
  iso8,
  iso8i,
  iso10,
  iso13,
  iso14,
  iso15,
  iso16,
  koi8r,
  koi8u,
  mac,
  w874,
  w1250,
  w1251,
  w1252,
  w1253,
  w1254,
  w1255,
  w1256,
  w1257,
  w1258,
  maccyr,
  gbk,
  gb18030,
  big5,
  eucjp,
  iso2022jp,
  sjis,
  euckr,
  replacement,
  utf16be,
  utf16le,
  userdefined
};

// Every label of the standard.
constexpr WhatwgLabel labels[] = {
    {"unicode-1-1-utf-8", utf8},
    {"unicode11utf8", utf8},
    {"unicode20utf8", utf8},
    {"utf-8", utf8},
    {"utf8", utf8},
    {"x-unicode20utf8", utf8},
    {"866", ibm866},
    {"cp866", ibm866},
    {"csibm866", ibm866},
    {"ibm866", ibm866},
    {"csisolatin2", iso2},
    {"iso-8859-2", iso2},
    {"iso-ir-101", iso2},
    {"iso8859-2", iso2},
    {"iso88592", iso2},
    {"iso_8859-2", iso2},
    {"iso_8859-2:1987", iso2},
    {"l2", iso2},
    {"latin2", iso2},
    {"csisolatin3", iso3},
    {"iso-8859-3", iso3},
    {"iso-ir-109", iso3},
    {"iso8859-3", iso3},
    {"iso88593", iso3},
    {"iso_8859-3", iso3},
    {"iso_8859-3:1988", iso3},
    {"l3", iso3},
    {"latin3", iso3},
    {"csisolatin4", iso4},
    {"iso-8859-4", iso4},
    {"iso-ir-110", iso4},
    {"iso8859-4", iso4},
    {"iso88594", iso4},
    {"iso_8859-4", iso4},
    {"iso_8859-4:1988", iso4},
    {"l4", iso4},
    {"latin4", iso4},
    {"csisolatincyrillic", iso5},
    {"cyrillic", iso5},
    {"iso-8859-5", iso5},
    {"iso-ir-144", iso5},
    {"iso8859-5", iso5},
    {"iso88595", iso5},
    {"iso_8859-5", iso5},
    {"iso_8859-5:1988", iso5},
    {"arabic", iso6},
    {"asmo-708", iso6},
    {"csiso88596e", iso6},
    {"csiso88596i", iso6},
    {"csisolatinarabic", iso6},
    {"ecma-114", iso6},
    {"iso-8859-6", iso6},
    {"iso-8859-6-e", iso6},
    {"iso-8859-6-i", iso6},
    {"iso-ir-127", iso6},
    {"iso8859-6", iso6},
    {"iso88596", iso6},
    {"iso_8859-6", iso6},
    {"iso_8859-6:1987", iso6},
    {"csisolatingreek", iso7},
    {"ecma-118", iso7},
    {"elot_928", iso7},
    {"greek", iso7},
    {"greek8", iso7},
    {"iso-8859-7", iso7},
    {"iso-ir-126", iso7},
    {"iso8859-7", iso7},
    {"iso88597", iso7},
    {"iso_8859-7", iso7},
    {"iso_8859-7:1987", iso7},
    {"sun_eu_greek", iso7},
    {"csiso88598e", iso8},
    {"csisolatinhebrew", iso8},
    {"hebrew", iso8},
    {"iso-8859-8", iso8},
    {"iso-8859-8-e", iso8},
    {"iso-ir-138", iso8},
    {"iso8859-8", iso8},
    {"iso88598", iso8},
    {"iso_8859-8", iso8},
    {"iso_8859-8:1988", iso8},
    {"visual", iso8},
    {"csiso88598i", iso8i},
    {"iso-8859-8-i", iso8i},
    {"logical", iso8i},
    {"csisolatin6", iso10},
    {"iso-8859-10", iso10},
    {"iso-ir-157", iso10},
    {"iso8859-10", iso10},
    {"iso885910", iso10},
    {"l6", iso10},
    {"latin6", iso10},
    {"iso-8859-13", iso13},
    {"iso8859-13", iso13},
    {"iso885913", iso13},
    {"iso-8859-14", iso14},
    {"iso8859-14", iso14},
    {"iso885914", iso14},
    {"csisolatin9", iso15},
    {"iso-8859-15", iso15},
    {"iso8859-15", iso15},
    {"iso885915", iso15},
    {"iso_8859-15", iso15},
    {"l9", iso15},
    {"iso-8859-16", iso16},
    {"cskoi8r", koi8r},
    {"koi", koi8r},
    {"koi8", koi8r},
    {"koi8-r", koi8r},
    {"koi8_r", koi8r},
    {"koi8-ru", koi8u},
    {"koi8-u", koi8u},
    {"csmacintosh", mac},
    {"mac", mac},
    {"macintosh", mac},
    {"x-mac-roman", mac},
    {"dos-874", w874},
    {"iso-8859-11", w874},
    {"iso8859-11", w874},
    {"iso885911", w874},
    {"tis-620", w874},
    {"windows-874", w874},
    {"cp1250", w1250},
    {"windows-1250", w1250},
    {"x-cp1250", w1250},
    {"cp1251", w1251},
    {"windows-1251", w1251},
    {"x-cp1251", w1251},
    {"ansi_x3.4-1968", w1252},
    {"ascii", w1252},
    {"cp1252", w1252},
    {"cp819", w1252},
    {"csisolatin1", w1252},
    {"ibm819", w1252},
    {"iso-8859-1", w1252},
    {"iso-ir-100", w1252},
    {"iso8859-1", w1252},
    {"iso88591", w1252},
    {"iso_8859-1", w1252},
    {"iso_8859-1:1987", w1252},
    {"l1", w1252},
    {"latin1", w1252},
    {"us-ascii", w1252},
    {"windows-1252", w1252},
    {"x-cp1252", w1252},
    {"cp1253", w1253},
    {"windows-1253", w1253},
    {"x-cp1253", w1253},
    {"cp1254", w1254},
    {"csisolatin5", w1254},
    {"iso-8859-9", w1254},
    {"iso-ir-148", w1254},
    {"iso8859-9", w1254},
    {"iso88599", w1254},
    {"iso_8859-9", w1254},
    {"iso_8859-9:1989", w1254},
    {"l5", w1254},
    {"latin5", w1254},
    {"windows-1254", w1254},
    {"x-cp1254", w1254},
    {"cp1255", w1255},
    {"windows-1255", w1255},
    {"x-cp1255", w1255},
    {"cp1256", w1256},
    {"windows-1256", w1256},
    {"x-cp1256", w1256},
    {"cp1257", w1257},
    {"windows-1257", w1257},
    {"x-cp1257", w1257},
    {"cp1258", w1258},
    {"windows-1258", w1258},
    {"x-cp1258", w1258},
    {"x-mac-cyrillic", maccyr},
    {"x-mac-ukrainian", maccyr},
    {"chinese", gbk},
    {"csgb2312", gbk},
    {"csiso58gb231280", gbk},
    {"gb2312", gbk},
    {"gb_2312", gbk},
    {"gb_2312-80", gbk},
    {"gbk", gbk},
    {"iso-ir-58", gbk},
    {"x-gbk", gbk},
    {"gb18030", gb18030},
    {"big5", big5},
    {"big5-hkscs", big5},
    {"cn-big5", big5},
    {"csbig5", big5},
    {"x-x-big5", big5},
    {"cseucpkdfmtjapanese", eucjp},
    {"euc-jp", eucjp},
    {"x-euc-jp", eucjp},
    {"csiso2022jp", iso2022jp},
    {"iso-2022-jp", iso2022jp},
    {"csshiftjis", sjis},
    {"ms932", sjis},
    {"ms_kanji", sjis},
    {"shift-jis", sjis},
    {"shift_jis", sjis},
    {"sjis", sjis},
    {"windows-31j", sjis},
    {"x-sjis", sjis},
    {"cseuckr", euckr},
    {"csksc56011987", euckr},
    {"euc-kr", euckr},
    {"iso-ir-149", euckr},
    {"korean", euckr},
    {"ks_c_5601-1987", euckr},
    {"ks_c_5601-1989", euckr},
    {"ksc5601", euckr},
    {"ksc_5601", euckr},
    {"windows-949", euckr},
    {"csiso2022kr", replacement},
    {"hz-gb-2312", replacement},
    {"iso-2022-cn", replacement},
    {"iso-2022-cn-ext", replacement},
    {"iso-2022-kr", replacement},
    {"replacement", replacement},
    {"unicodefffe", utf16be},
    {"utf-16be", utf16be},
    {"csunicode", utf16le},
    {"iso-10646-ucs-2", utf16le},
    {"ucs-2", utf16le},
    {"unicode", utf16le},
    {"unicodefeff", utf16le},
    {"utf-16", utf16le},
    {"utf-16le", utf16le},
    {"x-user-defined", userdefined},
};

// Indexed by the number of the DosPage in name(), so the order must follow that enum. for_label
// reads these names back: "IBM850" loses its prefix and matches "850".
constexpr std::string_view dos_names[] = {"IBM437", "IBM850", "IBM852", "IBM861", "IBM865"};

bool ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Plain ASCII arithmetic instead of std::tolower keeps the result free of the locale and leaves
// bytes from 0x80 up alone.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void put_utf8(std::string& out, char32_t c) {
  char bytes[4];
  std::size_t n = 0;
  // The unsafe macro checks nothing: `c` must be a code point and no surrogate. It writes one to
  // four bytes, which is what the buffer holds.
  U8_APPEND_UNSAFE(bytes, n, static_cast<UChar32>(c));
  out.append(bytes, n);
}

// UTF-16 from ICU to UTF-8; a lone surrogate becomes U+FFFD, counted in `replaced`.
void put_utf16(std::string& out, const UChar* s, std::size_t n, std::uint64_t& replaced) {
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // A pair carries ten bits in each half. For D83D DE00 that is 0x3D << 10 = 0xF400, plus
      // 0x10000, plus 0x200, which gives U+1F600. The extra ++i then steps over the second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
      ++replaced;
    }
    put_utf8(out, c);
  }
}

// Malformed and unmapped input becomes U+FFFD, one per sequence as the converter finds it,
// counted in the `std::uint64_t` the context points at.
void replace_with_fffd(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* error) {
  // ICU also calls this when a converter is reset, closed or cloned. Those reasons come after
  // UCNV_IRREGULAR and concern no input, so they must neither write nor count. For real errors,
  // clearing `error` tells ICU to carry on after the bad sequence.
  if (reason > UCNV_IRREGULAR) return;
  *error = U_ZERO_ERROR;
  // ICU hands the context back as const, but open_converter gave it a plain counter, so writing
  // through the cast is allowed.
  ++*static_cast<std::uint64_t*>(const_cast<void*>(context));
  static const UChar fffd = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &fffd, 1, 0, error);
}

// Returns null if ICU has no converter of that name; otherwise the caller must close it. The
// converter keeps the address of `replaced`, so the counter must stay in place for as long as the
// converter lives.
UConverter* open_converter(std::string_view icu, std::uint64_t& replaced) {
  UErrorCode error = U_ZERO_ERROR;
  UConverter* c = ucnv_open(std::string(icu).c_str(), &error);
  if (U_FAILURE(error)) return nullptr;
  ucnv_setToUCallBack(c, replace_with_fffd, &replaced, nullptr, nullptr, &error);
  return c;
}

// One decoded character of a single-byte encoding, ready to append.
struct Piece {
  std::array<char, 4> bytes{};
  std::uint8_t length = 0;
  bool replaced = false;  // U+FFFD for a byte the encoding has no character for
};
using ByteTable = std::array<Piece, 256>;

// Leaves `replaced` false even for U+FFFD; single_byte_table sets the flag itself afterwards.
Piece piece_of(char32_t c) {
  std::string s;
  put_utf8(s, c);
  Piece p;
  std::copy(s.begin(), s.end(), p.bytes.begin());
  p.length = static_cast<std::uint8_t>(s.size());
  return p;
}

// Bytes the standard's index leaves unmapped where ICU's converter has a character (the
// private-use characters of Microsoft's windows-874, a letter of windows-1253).
struct Gap {
  // A row number of `encodings`, as in E.
  std::size_t encoding;
  unsigned char byte;
};
constexpr Gap gaps[] = {
    {w874, 0xDB}, {w874, 0xDC}, {w874, 0xDD}, {w874, 0xDE},  {w874, 0xFC},
    {w874, 0xFD}, {w874, 0xFE}, {w874, 0xFF}, {w1253, 0xAA},
};

// The table of a single-byte encoding, built once from its converter: ASCII below 0x80
// (every such encoding of the standard keeps it), the converter's character above, and
// U+FFFD where it has none.
const ByteTable& single_byte_table(const WhatwgEncoding& e) {
  constexpr std::size_t n = std::size(encodings);
  // One flag per encoding, so a table is built when it is first asked for, by one thread, and is
  // only read after that.
  static std::array<std::once_flag, n> once;
  static std::array<ByteTable, n> tables;
  // The index comes from pointer arithmetic, so `e` must be a row of `encodings` itself and not a
  // copy.
  std::size_t i = static_cast<std::size_t>(&e - encodings);
  std::call_once(once[i], [&] {
    ByteTable& t = tables[i];
    for (int b = 0; b < 0x80; ++b) t[b] = piece_of(static_cast<char32_t>(b));
    UErrorCode error = U_ZERO_ERROR;
    UConverter* c = ucnv_open(std::string(e.icu).c_str(), &error);
    // With the STOP callback an unmapped byte comes back as an error. ICU's default would put in a
    // substitute character, and the test below could not tell it from a real one.
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    for (int b = 0x80; b < 0x100; ++b) {
      char byte = static_cast<char>(b);
      UChar out[4];
      error = U_ZERO_ERROR;
      // Bytes are converted one at a time, and nothing left over from a failed byte may reach the
      // next one.
      ucnv_resetToUnicode(c);
      int32_t len =
          U_SUCCESS(error) && c != nullptr ? ucnv_toUChars(c, out, 4, &byte, 1, &error) : 0;
      char32_t ch = 0xFFFD;
      if (U_SUCCESS(error) && len == 1)
        ch = out[0];
      else if (e.c1_passes && b <= 0x9F)
        ch = static_cast<char32_t>(b);
      // Replaces whatever was found above. The table starts at byte 0x80, so byte 0xA1 reads entry
      // 0x21.
      if (e.kind == WhatwgKind::OwnTable) ch = iso_8859_16_upper_half[b - 0x80];
      for (const Gap& g : gaps)
        if (g.encoding == i && g.byte == b) ch = 0xFFFD;
      t[b] = piece_of(ch);
      // Must follow the assignment above, which overwrites the whole Piece.
      t[b].replaced = ch == 0xFFFD;
    }
    if (c != nullptr) ucnv_close(c);
  });
  return tables[i];
}

void put_table(std::string& out, const ByteTable& t, std::string_view bytes,
               std::uint64_t& replaced) {
  for (char ch : bytes) {
    // char may be signed, and a byte such as 0xE9 would then be a negative index without the cast.
    // In windows-1252 that byte is U+00E9 and appends the two bytes C3 A9.
    const Piece& p = t[static_cast<unsigned char>(ch)];
    out.append(p.bytes.data(), p.length);
    replaced += p.replaced;
  }
}

// The DOS pages as byte tables, from the generated upper halves.
const ByteTable& dos_table(DosPage page) {
  // The five tables are built together on first use; the language makes that initialization safe
  // between threads. No entry gets the `replaced` flag, so DOS text adds nothing to the count.
  static const std::array<ByteTable, 5> tables = [] {
    std::array<ByteTable, 5> all;
    for (std::size_t p = 0; p < 5; ++p) {
      for (int b = 0; b < 0x80; ++b) all[p][b] = piece_of(static_cast<char32_t>(b));
      for (int b = 0x80; b < 0x100; ++b) all[p][b] = piece_of(dos_upper_halves[p][b - 0x80]);
    }
    return all;
  }();
  return tables[static_cast<std::size_t>(page)];
}

// How many bytes at the end of `bytes` begin a UTF-8 sequence that is not yet complete.
std::size_t cut_tail(std::string_view bytes) {
  std::size_t n = bytes.size();
  // An incomplete sequence has at most three bytes, since the longest complete one has four.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    Lead lead = lead_of(b);
    // `back` - 1 bytes follow the lead. After E2 82 back is 2 and two followers are needed, so 2
    // bytes are cut off. After E2 82 AC back is 3, the sequence is complete, and 0 is returned.
    if (lead.follow >= back) {
      // the bytes present must be a valid start of the sequence
      if (back >= 2) {
        auto second = static_cast<unsigned char>(bytes[n - back + 1]);
        // A second byte outside the range of this lead can't become valid, whatever comes next. It
        // is left in the text to be replaced now instead of being held back.
        if (second < lead.lo || second > lead.hi) return 0;
      }
      return back;
    }
    return 0;
  }
  // Reached for empty input or when only continuation bytes were seen. Three of them without a
  // lead are malformed, not cut.
  return 0;
}

}  // namespace

bool all_ascii(std::string_view bytes) {
  for (char ch : bytes)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  return true;
}

std::span<const WhatwgEncoding> whatwg_encodings() { return encodings; }
std::span<const WhatwgLabel> whatwg_labels() { return labels; }

const WhatwgEncoding* whatwg_lookup(std::string_view label) {
  while (!label.empty() && ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && ascii_space(label.back())) label.remove_suffix(1);
  // The longest label, "cseucpkdfmtjapanese", has 19 characters, so longer input is refused before
  // it is copied. A label of more than 24 would need this limit raised.
  if (label.empty() || label.size() > 24) return nullptr;
  std::string lower(label);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  // The labels are stored in lower case, so only the input is folded: " Latin1 " is trimmed and
  // folded to "latin1", which leads to windows-1252.
  for (const auto& l : labels)
    if (l.label == lower) return &encodings[l.encoding];
  return nullptr;
}

TextEncoding TextEncoding::utf8() { return text_encoding::Whatwg{&encodings[E::utf8]}; }
TextEncoding TextEncoding::windows_1252() { return text_encoding::Whatwg{&encodings[E::w1252]}; }

// Compares the address of the row, not its name, which works because every TextEncoding made here
// points into the one static table.
bool TextEncoding::is_utf8() const {
  auto* w = std::get_if<text_encoding::Whatwg>(this);
  return w != nullptr && w->encoding == &encodings[E::utf8];
}

bool TextEncoding::is_utf16() const {
  auto* w = std::get_if<text_encoding::Whatwg>(this);
  return w != nullptr &&
         (w->encoding == &encodings[E::utf16le] || w->encoding == &encodings[E::utf16be]);
}

// The DOS pages are tried first, with a loose spelling, then the labels of the standard. An empty
// result means the label is unknown or stands for "replacement".
std::optional<TextEncoding> for_label(std::string_view label) {
  std::string_view trimmed = trim(label);
  std::string upper(trimmed);
  std::transform(upper.begin(), upper.end(), upper.begin(), ascii_upper);
  std::string_view rest = upper;
  if (rest.size() >= 3 && rest.starts_with("IBM"))
    rest.remove_prefix(3);
  else if (rest.size() >= 2 && rest.starts_with("CP"))
    rest.remove_prefix(2);
  // Allows a separator after the prefix: "cp-850", "IBM 850" and "850" all end as "850".
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '-' || rest.front() == '_'))
    rest.remove_prefix(1);
  constexpr std::pair<std::string_view, DosPage> pages[] = {{"437", DosPage::Cp437},
                                                            {"850", DosPage::Cp850},
                                                            {"852", DosPage::Cp852},
                                                            {"861", DosPage::Cp861},
                                                            {"865", DosPage::Cp865}};
  for (auto [digits, page] : pages)
    if (rest == digits) return TextEncoding::dos(page);
  // Looks up the label with its prefix still on. "cp866" is not among the pages above, though its
  // digits are taken off in `rest`, and is found here as IBM866.
  const WhatwgEncoding* e = whatwg_lookup(trimmed);
  // The "replacement" encoding would turn a whole file into one U+FFFD: refused as unknown.
  if (e == nullptr || e->kind == WhatwgKind::Replacement) return std::nullopt;
  return text_encoding::Whatwg{e};
}

std::string_view name(const TextEncoding& encoding) {
  if (auto* d = std::get_if<text_encoding::Dos>(&encoding))
    return dos_names[static_cast<std::size_t>(d->page)];
  auto* w = std::get_if<text_encoding::Whatwg>(&encoding);
  // A Whatwg without a row counts as UTF-8, as it does in Decoder.
  return w->encoding != nullptr ? w->encoding->name : encodings[E::utf8].name;
}

// ---- decoding ----

struct Decoder::State {
  // Starts as the caller's choice; feed replaces it when a byte order mark says otherwise.
  TextEncoding encoding;
  Marks marks = Marks::Sniff;
  bool started = false;
  std::string pending;  // the first bytes, held until a mark can be told
  std::string carry;    // UTF-8: the start of a sequence cut at the end of a piece
  // Opened by icu() on first use and then kept, because it holds the state of a sequence cut
  // between two pieces.
  UConverter* converter = nullptr;
  bool ended = false;  // "replacement": the one U+FFFD has been given
  // The converter's callback writes here through a raw pointer. State lives behind a unique_ptr,
  // so moving a Decoder does not move this counter.
  std::uint64_t replaced = 0;

  ~State() {
    if (converter != nullptr) ucnv_close(converter);
  }

  // Null only for a DOS page. body handles those before it dereferences the result, and feed uses
  // the null to leave them out of the search for marks.
  const WhatwgEncoding* whatwg() const {
    auto* w = std::get_if<text_encoding::Whatwg>(&encoding);
    if (w == nullptr) return nullptr;
    return w->encoding != nullptr ? w->encoding : &encodings[E::utf8];
  }

  void icu(std::string_view icu_name, std::string_view bytes, std::string& out, bool last) {
    if (converter == nullptr) converter = open_converter(icu_name, replaced);
    if (converter == nullptr) {
      // no converter of that name: nothing can be read, as with an undecodable input
      if (!bytes.empty()) out += "\uFFFD", ++replaced;
      return;
    }
    std::array<UChar, 4096> buffer;
    const char* source = bytes.data();
    const char* limit = bytes.data() + bytes.size();
    // ICU moves `source` forward, so each round goes on where the full buffer stopped it. `last`
    // is its flush flag: when true, a sequence cut at the end is reported as malformed; when
    // false, the converter keeps it for the next call.
    while (true) {
      UChar* target = buffer.data();
      UErrorCode error = U_ZERO_ERROR;
      ucnv_toUnicode(converter, &target, buffer.data() + buffer.size(), &source, limit, nullptr,
                     last, &error);
      put_utf16(out, buffer.data(), static_cast<std::size_t>(target - buffer.data()), replaced);
      if (error != U_BUFFER_OVERFLOW_ERROR) break;
    }
  }

  void utf8(std::string_view bytes, std::string& out, bool last) {
    // Declared outside the block because `bytes` may point into it until the end of the function.
    std::string joined;
    if (!carry.empty()) {
      joined = carry + std::string(bytes);
      bytes = joined;
      carry.clear();
    }
    // In the last piece nothing can complete a cut sequence, so it stays in the head and is
    // replaced. Otherwise "caf" plus C3 gives out "caf" and carries C3, and a following A9
    // completes the letter.
    std::size_t tail = last ? 0 : cut_tail(bytes);
    std::string_view head = bytes.substr(0, bytes.size() - tail);
    // Valid text is copied as it is; ICU is needed only to replace errors. It is flushed every
    // time, since the cut tail has already been taken off and must not be kept in the converter as
    // well.
    if (orvan::is_utf8(head))
      out.append(head);
    else
      icu(encodings[E::utf8].icu, head, out, true);
    carry.assign(bytes.substr(bytes.size() - tail));
  }

  void body(std::string_view bytes, std::string& out, bool last) {
    if (auto* d = std::get_if<text_encoding::Dos>(&encoding)) {
      if (all_ascii(bytes))
        out.append(bytes);
      else
        put_table(out, dos_table(d->page), bytes, replaced);
      return;
    }
    const WhatwgEncoding& e = *whatwg();
    switch (e.kind) {
      case WhatwgKind::Utf8:
        utf8(bytes, out, last);
        return;
      case WhatwgKind::SingleByte:
      case WhatwgKind::OwnTable:
        // One byte is one character here, so pieces can be cut anywhere and `last` does not
        // matter.
        put_table(out, single_byte_table(e), bytes, replaced);
        return;
      case WhatwgKind::UserDefined:
        for (char ch : bytes) {
          auto b = static_cast<unsigned char>(ch);
          // Bytes from 0x80 move to a private-use range: 0x80 becomes U+F780 and 0xFF becomes
          // U+F7FF.
          put_utf8(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
        }
        return;
      case WhatwgKind::Replacement:
        // However much input comes, and in however many pieces, it gives a single U+FFFD.
        if (!bytes.empty() && !ended) {
          out += "\uFFFD";
          ended = true;
          ++replaced;
        }
        return;
      default:
        // Of the kinds in the table this leaves the multi-byte ones and both forms of UTF-16,
        // where a character may span two pieces.
        icu(e.icu, bytes, out, last);
        return;
    }
  }
};

Decoder::Decoder(TextEncoding encoding, Marks marks) : state_(std::make_unique<State>()) {
  state_->encoding = encoding;
  state_->marks = marks;
}
// This and the moves are defined here because unique_ptr needs the complete State to destroy it. A
// Decoder that has been moved from has no State and must not be used until it is assigned again.
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

// May differ from the encoding given to the constructor once feed has seen a mark.
TextEncoding Decoder::encoding() const { return state_->encoding; }

std::uint64_t Decoder::replaced() const { return state_->replaced; }

// Appends to `out` and may append nothing while bytes are held back. The final call must pass
// `last`, with empty `bytes` if need be, or held bytes are lost.
void Decoder::feed(std::string_view bytes, std::string& out, bool last) {
  State& s = *state_;
  if (!s.started) {
    bool sniff = s.marks == Marks::Sniff && s.whatwg() != nullptr;
    if (!sniff) {
      s.started = true;
    } else {
      s.pending.append(bytes);
      // The longest mark has three bytes. EF BB alone is held; when BF and "a" follow, the mark is
      // dropped and "a" comes out. A shorter text is judged when `last` is set.
      if (s.pending.size() < 3 && !last) return;
      s.started = true;
      std::string_view p = s.pending;
      // A mark wins over the encoding the caller chose, and is removed from the text.
      if (p.size() >= 3 && p.starts_with("\xEF\xBB\xBF")) {
        s.encoding = text_encoding::Whatwg{&encodings[E::utf8]};
        p.remove_prefix(3);
      } else if (p.size() >= 2 && p.starts_with("\xFF\xFE")) {
        s.encoding = text_encoding::Whatwg{&encodings[E::utf16le]};
        p.remove_prefix(2);
      } else if (p.size() >= 2 && p.starts_with("\xFE\xFF")) {
        s.encoding = text_encoding::Whatwg{&encodings[E::utf16be]};
        p.remove_prefix(2);
      }
      // `p` points into `pending`, so it has to be copied before that is cleared.
      std::string held = std::string(p);
      s.pending.clear();
      s.body(held, out, last);
      return;
    }
  }
  s.body(bytes, out, last);
}

std::string decode(const TextEncoding& encoding, std::string_view bytes, Marks marks) {
  if (bytes.empty()) return {};
  bool no_mark = marks == Marks::Ignore || bytes.size() < 2 ||
                 !(bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
                   bytes.starts_with("\xFE\xFF"));
  // Bytes that are already the right UTF-8 are returned without a Decoder. A mark rules this out,
  // because it must be removed or may change the encoding.
  if (no_mark && (encoding.is_utf8() || std::holds_alternative<text_encoding::Dos>(encoding)) &&
      (encoding.is_utf8() ? orvan::is_utf8(bytes) : all_ascii(bytes)))
    return std::string(bytes);
  std::string out;
  // Most accented letters and the box-drawing characters of a DOS page take two or three bytes in
  // UTF-8, hence three per byte; what is too much is given back below.
  out.reserve(std::holds_alternative<text_encoding::Dos>(encoding) ? bytes.size() * 3
                                                                   : bytes.size());
  Decoder(encoding, marks).feed(bytes, out, true);
  out.shrink_to_fit();
  return out;
}

bool reads_as_utf8(std::string_view bytes, bool cut_end) {
  // For a sample that ends at an arbitrary byte: with `cut_end`, a text ending in C3 still passes;
  // without it, the same text fails.
  if (cut_end) bytes.remove_suffix(cut_tail(bytes));
  return orvan::is_utf8(bytes);
}

bool Utf8Check::feed(std::string_view bytes, bool last) {
  // One bad piece decides the whole text; later pieces are not looked at.
  if (!good_) return false;
  std::string joined;
  if (!carry_.empty()) {
    joined = carry_ + std::string(bytes);
    bytes = joined;
  }
  const std::size_t tail = last ? 0 : cut_tail(bytes);
  // The unfinished end is left out of the test and joined to the next piece. With `last` the tail
  // is 0, so a cut sequence fails the check.
  good_ = orvan::is_utf8(bytes.substr(0, bytes.size() - tail));
  carry_.assign(bytes.substr(bytes.size() - tail));
  return good_;
}

TextEncoding guess_encoding(std::string_view sample) {
  uchardet_t detector = uchardet_new();
  std::string answer;
  if (detector != nullptr) {
    if (uchardet_handle_data(detector, sample.data(), sample.size()) == 0) {
      uchardet_data_end(detector);
      // The name belongs to the detector, so it is copied before the detector is deleted.
      if (const char* c = uchardet_get_charset(detector); c != nullptr) answer = c;
    }
    uchardet_delete(detector);
  }
  // The detector's name goes through the same label table, which makes "ASCII" windows-1252. No
  // answer, or a name not known there, also ends as windows-1252.
  if (auto e = for_label(answer)) return *e;
  return TextEncoding::windows_1252();
}

std::optional<TextEncoding> unmarked_utf16(std::string_view sample) {
  const std::size_t pairs = sample.size() / 2;
  // A pair is one UTF-16 unit, and an odd last byte is ignored. One unit is too little to judge.
  if (pairs < 2) return std::nullopt;
  std::size_t first = 0, second = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    first += sample[2 * i] == '\0';
    second += sample[2 * i + 1] == '\0';
  }
  // In UTF-16LE, ASCII characters have their zero byte second. "a" 0 "b" 0 gives first 0 and
  // second 2 over 2 pairs, and 2 * 4 >= 2 holds. At least a quarter of the pairs must have the
  // zero, and none on the other side; text without zero bytes fails both tests.
  if (first == 0 && second * 4 >= pairs) return text_encoding::Whatwg{&encodings[E::utf16le]};
  if (second == 0 && first * 4 >= pairs) return text_encoding::Whatwg{&encodings[E::utf16be]};
  return std::nullopt;
}

namespace {

bool single_byte(const TextEncoding& encoding) {
  if (std::holds_alternative<text_encoding::Dos>(encoding)) return true;
  const WhatwgEncoding* e = std::get<text_encoding::Whatwg>(encoding).encoding;
  return e != nullptr && (e->kind == WhatwgKind::SingleByte || e->kind == WhatwgKind::OwnTable);
}

// Calls `visit` with each character of well-formed UTF-8 past ASCII.
template <class Visit>
void each_past_ascii(std::string_view text, Visit visit) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    // `visit` returns true to stop early. U8_NEXT has already moved `i` on and gives a negative
    // value for malformed bytes, which is passed on as U+FFFD.
    if (visit(c < 0 ? UChar32(0xFFFD) : c)) return;
  }
}

// Characters no text holds, counted over decoded text.
std::size_t junk_in(std::string_view text) {
  std::size_t junk = 0;
  each_past_ascii(text, [&](UChar32 c) {
    const auto type = u_charType(c);
    const auto block = ublock_getCode(c);
    // Tabs and line breaks are controls too, but ASCII does not reach this callback, so they are
    // not counted.
    junk += c == 0xFFFD || type == U_CONTROL_CHAR || type == U_FORMAT_CHAR ||
            type == U_PRIVATE_USE_CHAR || type == U_UNASSIGNED || block == UBLOCK_BOX_DRAWING ||
            block == UBLOCK_BLOCK_ELEMENTS;
    return false;
  });
  return junk;
}

}  // namespace

TextEncoding preferring_windows_1252(const TextEncoding& guess, std::string_view bytes) {
  const TextEncoding western = TextEncoding::windows_1252();
  if (guess == western || !single_byte(guess)) return guess;
  const std::string guessed = decode(guess, bytes, Marks::Ignore);
  const std::string plain = decode(western, bytes, Marks::Ignore);
  // Equal texts or less junk choose windows-1252; a tie between different texts keeps the guess.
  // Byte 0xC4 is a box-drawing line in IBM437, junk 1, and a letter in windows-1252, junk 0, so
  // windows-1252 wins. Byte 0xE9 is a letter in both, and IBM437 stays.
  return guessed == plain || junk_in(plain) < junk_in(guessed) ? western : guess;
}

LetterDoubts::LetterDoubts(const TextEncoding& encoding,
                           std::optional<std::string_view> guessed_from)
    : controls_(single_byte(encoding) && std::holds_alternative<text_encoding::Whatwg>(encoding)),
      guessed_(guessed_from && single_byte(encoding)) {
  if (!guessed_) return;
  // Gathers the Unicode blocks of the letters past ASCII in the sample the guess was made from.
  // `of` later takes a letter from another block as a sign that the guess may be wrong.
  each_past_ascii(decode(encoding, *guessed_from, Marks::Ignore), [&](UChar32 c) {
    if (u_isalpha(c)) blocks_.push_back(ublock_getCode(c));
    return false;
  });
  // `of` searches with binary_search, which needs the sorted order; unique also needs equal blocks
  // side by side.
  std::ranges::sort(blocks_);
  blocks_.erase(std::unique(blocks_.begin(), blocks_.end()), blocks_.end());
}

LetterDoubts::Doubt LetterDoubts::of(std::string_view text, bool replaced) const {
  if (!any() && !replaced) return Doubt::none;
  Doubt doubt = Doubt::none;
  each_past_ascii(text, [&](UChar32 c) {
    // U+FFFD counts only if the caller says that decoding put it in, since a text may hold the
    // character itself. This doubt outranks `outside`, so it ends the search at once.
    if ((c == 0xFFFD && replaced) || (controls_ && c >= 0x80 && c <= 0x9F)) {
      doubt = Doubt::lacking;
      return true;
    }
    // After a first letter outside the blocks the loop goes on, because a later character may
    // still raise the doubt to `lacking`. With a windows-1251 sample holding only Cyrillic
    // letters, the micro sign of byte 0xB5 gives `outside`.
    if (guessed_ && doubt == Doubt::none && u_isalpha(c) &&
        !std::ranges::binary_search(blocks_, std::int32_t(ublock_getCode(c))))
      doubt = Doubt::outside;
    return false;
  });
  return doubt;
}

}  // namespace orvan::import
