#pragma once

// Text encodings of imported files: every encoding of the WHATWG Encoding Standard
// (decoded through ICU converters under a label table of our own) and the DOS code pages
// 437, 850, 852, 861 and 865 (tables of our own). Everything here is pure and may run on
// any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvan::import {

// One encoding of the WHATWG standard; the entries are static and never freed.
struct WhatwgEncoding;

enum class DosPage : std::uint8_t { Cp437, Cp850, Cp852, Cp861, Cp865 };

namespace text_encoding {
struct Whatwg {
  const WhatwgEncoding* encoding = nullptr;
  bool operator==(const Whatwg&) const = default;
};
struct Dos {
  DosPage page = DosPage::Cp437;
  bool operator==(const Dos&) const = default;
};
}  // namespace text_encoding

// A small copyable value naming one encoding.
struct TextEncoding : std::variant<text_encoding::Whatwg, text_encoding::Dos> {
  using variant::variant;

  static TextEncoding utf8();
  static TextEncoding windows_1252();
  static TextEncoding dos(DosPage page) { return text_encoding::Dos{page}; }

  bool is_utf8() const;
  bool is_utf16() const;  // either byte order

  bool operator==(const TextEncoding&) const = default;
};

// The encoding a label names, or none. "437", "cp437", "IBM 861", "Cp--865" name the DOS
// pages; every other label goes to the WHATWG lookup ("latin1" is windows-1252, "utf8"
// is UTF-8, "iso-2022-kr" is the standard's "replacement").
std::optional<TextEncoding> for_label(std::string_view label);

// The name reported to the page: "IBM437" … "IBM865", or the WHATWG name ("UTF-8",
// "windows-1252", "Shift_JIS", "replacement"). Every name but "replacement" is a label
// `for_label` takes back.
std::string_view name(const TextEncoding& encoding);

// Whether a byte-order mark at the start of the input is looked for (WHATWG encodings
// only; the DOS pages never look). A whole file is decoded with `Sniff`, a value cut out
// of a file (a memo, a field) with `Ignore`.
enum class Marks : std::uint8_t { Sniff, Ignore };

// The text of `bytes`; never fails. WHATWG: a mark EF BB BF, FF FE or FE FF switches to
// UTF-8, UTF-16LE or UTF-16BE for this call and is dropped; malformed sequences become
// U+FFFD; "replacement" gives one U+FFFD for any non-empty input. DOS: one character per
// byte; all-ASCII input comes back unchanged.
std::string decode(const TextEncoding& encoding, std::string_view bytes,
                   Marks marks = Marks::Sniff);

// Decoding a file piece by piece with memory bounded by the piece: a sequence cut at
// the end of one piece is completed by the next. The mark is looked for at the start of
// the first piece only (as `decode` with `Sniff`), when `marks` says so.
class Decoder {
 public:
  explicit Decoder(TextEncoding encoding, Marks marks = Marks::Sniff);
  ~Decoder();
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;

  // Appends the text of `bytes` to `out`; `last` ends the input, so a sequence still cut
  // becomes U+FFFD.
  void feed(std::string_view bytes, std::string& out, bool last = false);

  // The encoding in use: the one given, or the mark's once the first piece was seen.
  TextEncoding encoding() const;

  // How many U+FFFD it has given so far for bytes the encoding has no character for
  // (malformed or unmapped sequences; a U+FFFD the bytes themselves spell is not counted).
  std::uint64_t replaced() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether every byte is below 0x80.
bool all_ascii(std::string_view bytes);

// Whether a sample of a file reads as UTF-8 (`orvan::is_utf8`). With `cut_end`, a
// sequence cut short by the very end of the bytes (a sample taken from a longer file)
// still counts as valid.
bool reads_as_utf8(std::string_view bytes, bool cut_end = false);

// Whether bytes fed piece by piece, a sequence cut at the end of one piece completed by
// the next, are UTF-8 so far; `last` ends the input.
class Utf8Check {
 public:
  bool feed(std::string_view bytes, bool last = false);

 private:
  std::string carry_;
  bool good_ = true;
};

// The text-encoding detector's guess for a sample (libuchardet, the sample given whole
// as its last piece): the encoding its answer names through `for_label`, windows-1252
// when it answers nothing this program knows.
TextEncoding guess_encoding(std::string_view sample);

// UTF-16 without a byte-order mark: UTF-16LE when a zero byte stands in the second place of
// at least a quarter of the sample's byte pairs and in the first place of none, UTF-16BE
// the other way round (text with letters outside ASCII has zeros in fewer pairs than plain
// text; no other text has zero bytes); none otherwise.
std::optional<TextEncoding> unmarked_utf16(std::string_view sample);

// The detector's guess, or windows-1252 where that reads `bytes` as well: the same text, or
// fewer characters that text never holds (U+FFFD, control and format characters, private
// use, box drawing and block elements). A detector often names a code page of its own for
// letters that every Western code page shares; only a single-byte guess is weighed.
TextEncoding preferring_windows_1252(const TextEncoding& guess, std::string_view bytes);

// Which values of a file decoded in one encoding may hold letters other than the writer's.
// Always: a U+FFFD the decoder gave for bytes the encoding lacks, and a C1 control character
// out of a single-byte page (no text holds one; the page gives them for bytes it leaves
// unused). For a single-byte page guessed from some bytes of the file, also a letter of a
// Unicode block in which no letter of those bytes lies: the guess was made without such
// letters, so they are the ones a wrong guess changes ("ğ" where a Western page reads "ð").
class LetterDoubts {
 public:
  enum class Doubt : std::uint8_t { none, lacking, outside };

  // Nothing in doubt but what the decoder replaces.
  LetterDoubts() = default;
  // For text decoded in `encoding`; `guessed_from`: the bytes a guess was made from.
  LetterDoubts(const TextEncoding& encoding, std::optional<std::string_view> guessed_from);

  // The doubt of a decoded value; `replaced`: whether the decoder has replaced bytes so far
  // (until it has, a U+FFFD is the file's own). `lacking` before `outside`.
  Doubt of(std::string_view text, bool replaced) const;
  // Whether a value can be in doubt while the decoder has replaced nothing.
  bool any() const { return controls_ || guessed_; }

 private:
  bool controls_ = false;  // a WHATWG single-byte page, which gives C1 controls
  bool guessed_ = false;
  std::vector<std::int32_t> blocks_;  // sorted: the blocks of the guess's letters
};

}  // namespace orvan::import
