/*
 * Declares the data of a saved page as plain comparable structs, and below them the tables by
 * which the generic JSON code fills those structs through member pointers. A page holds a list of
 * parts and, apart from it, field names with records of cells. Each part is a variant whose tag in
 * the JSON chooses the alternative to read. A block holds parts again, so reading a page is
 * recursive, and that one path goes through its own codec, which counts the levels.
 */
#pragma once

// The view of one report run to save as a web page, as the page sends it in the argument
// `page` of "save_web_page". Every record is an object; members may stand in any order,
// members not named are skipped, a member given twice is refused, and a part is tagged by
// its member "part":
//
//   {"title":"Sales","date":"18/12/2026","count":2,"lang":"en",
//    "parts":[{"part":"heading","text":"North"},
//             {"part":"table","head":[{"text":"Name"}],"rows":[{"cells":[{"text":"Ann"}]}]}],
//    "fields":["Name"],"records":[[{"text":"Ann","link":null}]]}
//
// A part "rows" holds more rows of the table just before it: {"part":"rows","rows":[…]}.
// Blocks nest inside blocks at most `most_block_depth` deep; a deeper page is refused with
// a sentence instead of being read by ever deeper calls.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/json/tag_table.hpp"
#include "orvan/core/json/words.hpp"

namespace orvan::app::web_page {

inline constexpr int most_block_depth = 32;

struct Cell {
  std::string text;
  std::optional<std::string> link;  // none: no link
  std::uint16_t span = 1;           // 0 counts as 1
  bool operator==(const Cell&) const = default;
};

// The values follow the order of row_kinds: total is 2 and "total" stands at index 2. No other
// pairing of value and word is given, so a new kind goes at the same place in both.
enum class RowKind : std::uint8_t { record, group, total };
enum class BlockKind : std::uint8_t { label, letter, certificate };

struct Row {
  RowKind kind = RowKind::record;
  std::vector<Cell> cells;
  bool operator==(const Row&) const = default;
};

struct GridHead {
  std::string text;  // empty: a filler cell
  std::uint16_t across = 1;
  std::uint16_t down = 1;
  bool numeric = false;
  bool names_row = false;
  bool operator==(const GridHead&) const = default;
};

struct GridRow {
  RowKind kind = RowKind::record;
  std::vector<GridHead> heads;
  std::vector<Cell> cells;
  bool operator==(const GridRow&) const = default;
};

// Declared early because Block holds parts and Part holds a Block. std::vector may be a member
// while its element type is still incomplete.
struct Part;

namespace part {
struct Heading {
  std::string text;
  bool operator==(const Heading&) const = default;
};
struct Paragraph {
  std::string text;
  bool operator==(const Paragraph&) const = default;
};
struct Table {
  std::vector<Cell> head;
  std::vector<Row> rows;
  std::vector<bool> numeric;  // per column position; past its end: not numeric
  bool operator==(const Table&) const = default;
};
struct Grid {
  std::vector<std::vector<GridHead>> head;
  std::vector<GridRow> rows;
  bool operator==(const Grid&) const = default;
};
struct Block {
  BlockKind kind = BlockKind::label;
  std::vector<Part> parts;
  // Only declared here: comparing the vectors needs a complete Part, which comes later.
  bool operator==(const Block&) const;
};
struct Field {
  std::string name;
  Cell value;
  bool operator==(const Field&) const = default;
};
// Has no head and no numeric flags of its own. Its rows are of type Row, so they can go on a Table
// but not a Grid. Reading accepts it anywhere; it is PageWriter::add that answers rows without a
// table before them.
struct Rows {
  std::vector<Row> rows;
  bool operator==(const Rows&) const = default;
};
}  // namespace part

struct Part {
  // The order of the alternatives is part of the JSON mapping, see PartTagging::variants. A Part
  // made without a value holds an empty Heading, the first alternative.
  std::variant<part::Heading, part::Paragraph, part::Table, part::Grid, part::Block, part::Field,
               part::Rows>
      is;
  bool operator==(const Part&) const = default;
};

// Written by hand, so a member added to Block must be added here too, or two blocks differing only
// in it compare equal. It recurses through nested blocks.
inline bool part::Block::operator==(const Block& other) const {
  return kind == other.kind && parts == other.parts;
}

struct WebPage {
  std::string title;
  std::string date;
  // Taken as sent; nothing here ties it to the size of records.
  std::uint64_t count = 0;
  std::string lang;
  std::vector<Part> parts;
  std::vector<std::string> fields;
  // One inner list per record, its cells standing by position for the names in fields. The
  // description below does not compare the two lengths.
  std::vector<std::vector<Cell>> records;
  bool operator==(const WebPage&) const = default;
};

// "web page parts nest more than 32 deep: blocks may hold blocks only 32 levels down"
std::string too_deep();

}  // namespace orvan::app::web_page

namespace orvan::json {

namespace web_page_detail {
namespace wp = app::web_page;
inline constexpr std::array<std::string_view, 3> row_kinds{"record", "group", "total"};
inline constexpr std::array<std::string_view, 3> block_kinds{"label", "letter", "certificate"};
// Defaults are given as functions, whose addresses can stand in the constexpr member lists
// whatever type they return. Each has to agree with the initializer in its struct: a Cell read
// from {"text":"Ann"} equals Cell{"Ann"} only while both say span 1.
inline std::uint16_t one() { return 1; }
inline wp::RowKind record_row() { return wp::RowKind::record; }
inline wp::BlockKind label_block() { return wp::BlockKind::label; }
template <class T>
std::vector<T> none() {
  return {};
}
inline std::string no_text() { return {}; }
inline std::uint64_t zero() { return 0; }
inline bool no() { return false; }
}  // namespace web_page_detail

// A list of booleans (std::vector<bool> hands out no references to its elements).
struct Flags {
  static Read read(Input& in, const Token& t, std::vector<bool>& out);
  static void write(Writer& w, const std::vector<bool>& v);
};

// A block's parts, read one level deeper than the block itself.
struct NestedParts {
  // Closes the recursion from Part to Block and back. The page's own list is not read through it,
  // so only blocks add depth: a table in a block in a block passes here twice.
  static Read read(Input& in, const Token& t, std::vector<app::web_page::Part>& out);
  static void write(Writer& w, const std::vector<app::web_page::Part>& v);
};

template <>
struct Words<app::web_page::RowKind> {
  static constexpr std::string_view name = "RowKind";
  static constexpr std::string_view expecting = "string or map";
  static constexpr const auto& words = web_page_detail::row_kinds;
};

template <>
struct Words<app::web_page::BlockKind> {
  static constexpr std::string_view name = "BlockKind";
  static constexpr std::string_view expecting = "string or map";
  static constexpr const auto& words = web_page_detail::block_kinds;
};

template <>
struct Describe<app::web_page::Cell> {
  using C = app::web_page::Cell;
  static constexpr std::string_view expecting = "struct Cell";
  // The default stands in for a missing span, not for a sent 0, so code that uses the span must
  // itself take 0 as 1.
  static constexpr auto members =
      std::make_tuple(required("text", &C::text), optional("link", &C::link),
                      defaulted("span", &C::span, &web_page_detail::one));
};

template <>
struct Describe<app::web_page::Row> {
  using R = app::web_page::Row;
  static constexpr std::string_view expecting = "struct Row";
  static constexpr auto members = std::make_tuple(
      defaulted("kind", &R::kind, &web_page_detail::record_row), required("cells", &R::cells));
};

template <>
struct Describe<app::web_page::GridHead> {
  using G = app::web_page::GridHead;
  static constexpr std::string_view expecting = "struct GridHead";
  // The text is required even for a filler cell, which is sent as {"text":""}.
  static constexpr auto members = std::make_tuple(
      required("text", &G::text), defaulted("across", &G::across, &web_page_detail::one),
      defaulted("down", &G::down, &web_page_detail::one),
      defaulted("numeric", &G::numeric, &web_page_detail::no),
      defaulted("names_row", &G::names_row, &web_page_detail::no));
};

template <>
struct Describe<app::web_page::GridRow> {
  using G = app::web_page::GridRow;
  static constexpr std::string_view expecting = "struct GridRow";
  static constexpr auto members = std::make_tuple(
      defaulted("kind", &G::kind, &web_page_detail::record_row),
      defaulted("heads", &G::heads, &web_page_detail::none<app::web_page::GridHead>),
      required("cells", &G::cells));
};

template <>
struct Describe<app::web_page::part::Heading> {
  // The tag "part" is not listed among the members here or in the other alternatives, since
  // PartTagging deals with it.
  static constexpr std::string_view expecting = "struct variant Part::Heading";
  static constexpr auto members =
      std::make_tuple(required("text", &app::web_page::part::Heading::text));
};

template <>
struct Describe<app::web_page::part::Paragraph> {
  static constexpr std::string_view expecting = "struct variant Part::Paragraph";
  static constexpr auto members =
      std::make_tuple(required("text", &app::web_page::part::Paragraph::text));
};

template <>
struct Describe<app::web_page::part::Table> {
  using T = app::web_page::part::Table;
  static constexpr std::string_view expecting = "struct variant Part::Table";
  // Flags is named as the codec because the flags cannot be read in place as the elements of other
  // lists can.
  static constexpr auto members =
      std::make_tuple(required("head", &T::head), required("rows", &T::rows),
                      defaulted<Flags>("numeric", &T::numeric, &web_page_detail::none<bool>));
};

template <>
struct Describe<app::web_page::part::Grid> {
  using G = app::web_page::part::Grid;
  static constexpr std::string_view expecting = "struct variant Part::Grid";
  static constexpr auto members =
      std::make_tuple(required("head", &G::head), required("rows", &G::rows));
};

template <>
struct Describe<app::web_page::part::Block> {
  using B = app::web_page::part::Block;
  static constexpr std::string_view expecting = "struct variant Part::Block";
  // NestedParts must stay named here: with the ordinary list codec the parts would be read without
  // counting the level.
  static constexpr auto members =
      std::make_tuple(defaulted("kind", &B::kind, &web_page_detail::label_block),
                      required<NestedParts>("parts", &B::parts));
};

template <>
struct Describe<app::web_page::part::Field> {
  using F = app::web_page::part::Field;
  static constexpr std::string_view expecting = "struct variant Part::Field";
  static constexpr auto members =
      std::make_tuple(required("name", &F::name), required("value", &F::value));
};

template <>
struct Describe<app::web_page::part::Rows> {
  static constexpr std::string_view expecting = "struct variant Part::Rows";
  static constexpr auto members =
      std::make_tuple(required("rows", &app::web_page::part::Rows::rows));
};

struct PartTagging {
  using Type = app::web_page::Part;
  static constexpr std::string_view enum_name = "Part";
  static constexpr std::string_view tag = "part";
  // Entry i must describe alternative i of Part::is, since index() and read_variant use the same
  // number. A Table is alternative 2 and entry 2 is "table"; swapping entries alone would write
  // tables under another tag.
  static constexpr std::array<Variant, 7> variants{{
      {"heading", "Heading", false},
      {"paragraph", "Paragraph", false},
      {"table", "Table", false},
      {"grid", "Grid", false},
      {"block", "Block", false},
      {"field", "Field", false},
      {"rows", "Rows", false},
  }};
  static std::size_t index(const Type& v) { return v.is.index(); }
  static Read read_variant(std::size_t i, Input& in, const Token& t, Type& out) {
    return read_alternative(i, in, t, out.is);
  }
  static void write_members(Writer& w, const Type& v) { write_alternative_members(w, v.is); }
};

// Part gets a codec of its own instead of a Describe because its member `is` never appears in the
// JSON: the held alternative's members stand beside the tag.
template <>
struct Codec<app::web_page::Part> : Internal<PartTagging> {};

template <>
struct Describe<app::web_page::WebPage> {
  using W = app::web_page::WebPage;
  static constexpr std::string_view expecting = "struct WebPage";
  // Only the title is required, so {"title":"Sales"} is a complete page with count 0 and empty
  // lists. This lets the head of a page written in pieces leave out parts and records.
  static constexpr auto members = std::make_tuple(
      required("title", &W::title), defaulted("date", &W::date, &web_page_detail::no_text),
      defaulted("count", &W::count, &web_page_detail::zero),
      defaulted("lang", &W::lang, &web_page_detail::no_text),
      defaulted("parts", &W::parts, &web_page_detail::none<app::web_page::Part>),
      defaulted("fields", &W::fields, &web_page_detail::none<std::string>),
      defaulted("records", &W::records, &web_page_detail::none<std::vector<app::web_page::Cell>>));
};

}  // namespace orvan::json
