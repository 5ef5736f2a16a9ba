/*
 * Reads and writes a notice as JSON, with its kind given by a word from one table. The codec hands
 * the work to the shared Internal helper, which gets the kind names and the per-kind functions
 * from NoticeTagging. A kind is known throughout by its index in the Notice variant, and kind_name
 * looks its word up by the same index.
 */
#include "orvan/core/protocol/notice.hpp"

#include "protocol/notice_internal.hpp"

namespace orvan::json {

namespace {

struct NoticeTagging {
  using Type = core::Notice;
  using Kinds = Type::variant;
  static constexpr std::string_view enum_name = "Notice";
  static constexpr std::string_view tag = "notice";
  static constexpr bool array_form = true;
  // The order must be that of the Notice variant, because one index serves both. The flag is true
  // for the kinds that have no members.
  static constexpr std::array<Variant, 9> variants{{
      {"row_changed", "RowChanged", false},
      {"row_deleted", "RowDeleted", false},
      {"schema_changed", "SchemaChanged", true},
      {"record_busy", "RecordBusy", false},
      {"record_freed", "RecordFreed", false},
      {"maintenance_on", "MaintenanceOn", false},
      {"maintenance_off", "MaintenanceOff", true},
      {"people_changed", "PeopleChanged", true},
      {"database_renamed", "DatabaseRenamed", false},
  }};

  template <std::size_t I>
  static constexpr std::size_t arity_of() {
    return std::tuple_size_v<
        std::decay_t<decltype(Describe<std::variant_alternative_t<I, Kinds>>::members)>>;
  }
  // Turns a run-time index into a member count: 2 for row_changed, 3 for record_busy, 0 for
  // schema_changed.
  static std::size_t arity(std::size_t i) {
    static constexpr auto counts = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<std::size_t, sizeof...(I)>{arity_of<I>()...};
    }
    (std::make_index_sequence<std::variant_size_v<Kinds>>{});
    return counts[i];
  }
  static std::size_t index(const Type& v) { return v.index(); }

  template <std::size_t I>
  static Read read_one(Input& in, const Token& t, Type& out) {
    std::variant_alternative_t<I, Kinds> record;
    // Reads into a local record, so out keeps its old value when reading fails.
    if (Read r = read_record(in, t, record); !r) return r;
    out = std::move(record);
    return {};
  }
  static Read read_variant(std::size_t i, Input& in, const Token& t, Type& out) {
    using Reader = Read (*)(Input&, const Token&, Type&);
    // A template needs its index at compile time, so a table holds one reader per kind and i picks
    // from it.
    static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<Reader, sizeof...(I)>{&read_one<I>...};
    }
    (std::make_index_sequence<std::variant_size_v<Kinds>>{});
    return readers[i](in, t, out);
  }
  static void write_members(Writer& w, const Type& v) {
    std::visit([&](const auto& x) { json::write_members(w, x); }, static_cast<const Kinds&>(v));
  }
};

// Stops the build when a kind is added on one side alone. It compares counts, so the order must be
// kept by hand.
static_assert(NoticeTagging::variants.size() == std::variant_size_v<NoticeTagging::Kinds>);

}  // namespace

Read Codec<core::Notice>::read(Input& in, const Token& t, core::Notice& out) {
  return Internal<NoticeTagging>::read(in, t, out);
}

void Codec<core::Notice>::write(Writer& w, const core::Notice& v) {
  Internal<NoticeTagging>::write(w, v);
}

}  // namespace orvan::json

namespace orvan::core {

std::string_view Notice::kind_name() const { return json::NoticeTagging::variants[index()].word; }

}  // namespace orvan::core
