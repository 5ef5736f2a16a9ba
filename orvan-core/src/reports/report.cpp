#include "orvan/core/reports/report.hpp"

#include <charconv>
#include <cmath>

#include "orvan/core/json/tag_table.hpp"

namespace orvan::json {

namespace {

template <std::size_t N>
constexpr std::array<Variant, N> units(const std::array<std::string_view, N>& words) {
  std::array<Variant, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = Variant{words[i], words[i], true};
  return out;
}

// An enumeration written as its word; read from the word or {"word":null}.
template <class E, std::size_t N>
struct Words {
  const std::array<Variant, N>& variants;

  Read read(Input& in, const Token& t, E& out) const {
    auto i = detail::read_tag(in, t, variants, words_of(variants));
    if (!i) return std::unexpected(i.error());
    out = static_cast<E>(*i);
    return {};
  }
  void write(Writer& w, E v) const { w.string(variants[static_cast<std::size_t>(v)].word); }
};

constexpr std::array<Variant, 3> paper_words = units<3>({"a4", "letter", "legal"});
constexpr std::array<Variant, 2> orientation_words = units<2>({"portrait", "landscape"});
constexpr std::array<Variant, 2> fill_words = units<2>({"across", "down"});
constexpr std::array<Variant, 3> chart_words = units<3>({"bar", "line", "pie"});
constexpr std::array<Variant, 6> asks_words =
    units<6>({"is", "contains", "at_least", "at_most", "more_than", "less_than"});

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

struct LayoutTagging {
  using Type = core::Layout;
  static constexpr std::string_view enum_name = "Layout";
  static constexpr std::string_view tag = "layout";
  static constexpr std::array<Variant, 6> variants{{
      {"list", "List", false},
      {"certificate", "Certificate", false},
      {"labels", "Labels", false},
      {"letter", "Letter", false},
      {"crosstab", "Crosstab", false},
      {"chart", "Chart", false},
  }};
  static std::size_t index(const Type& v) { return v.index(); }
  static Read read_variant(std::size_t i, Input& in, const Token& t, Type& out) {
    return read_alternative(i, in, t, out);
  }
  static void write_members(Writer& w, const Type& v) { write_alternative_members(w, v); }
};

struct RecordsTagging {
  using Type = core::ReportRecords;
  static constexpr std::string_view enum_name = "Records";
  static constexpr std::string_view tag = "records";
  static constexpr std::string_view content = "value";
  static constexpr std::array<Variant, 3> variants{{
      {"all", "All", true},
      {"saved", "Saved", false},
      {"only", "Only", false},
  }};
  static std::size_t index(const Type& v) { return v.index(); }
  static Read read_content(std::size_t i, Input& in, const Token& t, Type& out) {
    if (i == 1) {
      core::report_records::Saved saved;
      if (Read r = json::read(in, t, saved.name); !r) return r;
      out = std::move(saved);
      return {};
    }
    core::report_records::Only only;
    if (Read r = json::read(in, t, only.find); !r) return r;
    out = std::move(only);
    return {};
  }
  static void make_unit(std::size_t, Type& out) { out = core::report_records::All{}; }
  static void write_content(Writer& w, const Type& v) {
    if (const auto* s = std::get_if<core::report_records::Saved>(&v))
      w.string(s->name);
    else if (const auto* o = std::get_if<core::report_records::Only>(&v))
      json::write(w, o->find);
  }
};

}  // namespace

#define ORVAN_WORDS_CODEC(Type, list)                            \
  Read Codec<Type>::read(Input& in, const Token& t, Type& out) { \
    return Words<Type, list.size()>{list}.read(in, t, out);      \
  }                                                              \
  void Codec<Type>::write(Writer& w, Type v) { Words<Type, list.size()>{list}.write(w, v); }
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
  if (!std::isfinite(v)) {
    w.null();
    return;
  }
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  std::string text(buf, end - buf);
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
