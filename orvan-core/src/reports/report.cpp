/*
 * Turns parts of a report into JSON and back. Enumerations pass through word lists, lengths and
 * point values through number rules of their own, and the layout and record choice through shared
 * tagging helpers. Readers return an error for a token of the wrong kind.
 */
#include "orvan/core/reports/report.hpp"

#include <charconv>
#include <cmath>

#include "orvan/core/json/tag_table.hpp"
#include "reports/report_words_internal.hpp"

namespace orvan::json {

namespace {

using namespace report_words;

// An enumeration written as its word; read from the word or {"word":null}.
template <class E, std::size_t N>
struct WordCodec {
  // A word's place in this list is cast to the enumeration and back, so the list must follow the
  // order of the enumeration's values, counted from 0.
  const std::array<Variant, N>& variants;

  Read read(Input& in, const Token& t, E& out) const {
    auto i = detail::read_tag(in, t, variants, words_of(variants));
    if (!i) return std::unexpected(i.error());
    out = static_cast<E>(*i);
    return {};
  }
  void write(Writer& w, E v) const { w.string(variants[static_cast<std::size_t>(v)].word); }
};

// Takes whole numbers as well as fractions, so 210 and 210.0 read alike. Whole numbers beyond 2^53
// may be rounded, as a double cannot hold them all.
Read read_number(const Token& t, double& out, std::string_view expecting) {
  switch (t.kind) {
    case Kind::Float:
      out = t.float_value;
      return {};
    case Kind::Signed:
      out = static_cast<double>(t.signed_value);
      return {};
    case Kind::Unsigned:
      out = static_cast<double>(t.unsigned_value);
      return {};
    default:
      return invalid_type(describe(t), expecting);
  }
}

}  // namespace

// `list` must be a compile-time array, because its size becomes a template argument.
#define ORVAN_WORDS_CODEC(Type, list)                            \
  Read Codec<Type>::read(Input& in, const Token& t, Type& out) { \
    return WordCodec<Type, list.size()>{list}.read(in, t, out);  \
  }                                                              \
  void Codec<Type>::write(Writer& w, Type v) { WordCodec<Type, list.size()>{list}.write(w, v); }
ORVAN_WORDS_CODEC(core::Paper, paper_words)
ORVAN_WORDS_CODEC(core::Orientation, orientation_words)
ORVAN_WORDS_CODEC(core::FillOrder, fill_words)
ORVAN_WORDS_CODEC(core::ChartKind, chart_words)
ORVAN_WORDS_CODEC(core::Asks, asks_words)
#undef ORVAN_WORDS_CODEC

Read Millimetres::read(Input&, const Token& t, float& out) {
  double d = 0;
  if (Read r = read_number(t, d, "f32"); !r) return r;
  // Beyond the float range this is infinite, which the report check deals with.
  out = static_cast<float>(d);
  return {};
}

void Millimetres::write(Writer& w, float v) {
  // JSON has no way to write infinity or not-a-number.
  if (!std::isfinite(v)) {
    w.null();
    return;
  }
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  std::string text(buf, end - buf);
  // The shortest text that reads back as the same float may lack a point, so 210 is written as
  // 210.0.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  w.raw(text);
}

Read Points::read(Input&, const Token& t, std::optional<double>& out) {
  if (t.kind == Kind::Null) {
    out.reset();
    return {};
  }
  double d = 0;
  if (Read r = read_number(t, d, "f64"); !r) return r;
  out = d;
  return {};
}

void Points::write(Writer& w, const std::optional<double>& v) {
  if (!v) {
    w.null();
    return;
  }
  double d = *v;
  // Whole values are written without a fraction, 12.0 as 12. The bound keeps the cast well within
  // 64 bits; larger values are written as ordinary numbers.
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
    w.integer(static_cast<std::int64_t>(d));
    return;
  }
  w.number(d);
}

Read Codec<core::Layout>::read(Input& in, const Token& t, core::Layout& out) {
  return Internal<LayoutTagging>::read(in, t, out);
}
void Codec<core::Layout>::write(Writer& w, const core::Layout& v) {
  Internal<LayoutTagging>::write(w, v);
}

Read Codec<core::ReportRecords>::read(Input& in, const Token& t, core::ReportRecords& out) {
  return Adjacent<RecordsTagging>::read(in, t, out);
}
void Codec<core::ReportRecords>::write(Writer& w, const core::ReportRecords& v) {
  Adjacent<RecordsTagging>::write(w, v);
}

}  // namespace orvan::json
