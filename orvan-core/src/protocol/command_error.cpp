/*
 * Turns a CommandError into a sentence, a kind word or its Said, and moves it to and from JSON.
 * The error is a variant, and the index of the alternative it holds ties the parts together: it
 * picks the entry in error_variants and the record that read_content builds. ErrorTagging hands
 * both to Adjacent, which does the reading and writing for the codec. A change to the order of the
 * alternatives therefore has to be made in the table and in the switch too.
 */
#include "orvan/core/protocol/command_error.hpp"

#include "protocol/command_error_internal.hpp"

namespace orvan::core {

// The last branch takes whatever the tests above it leave, which is Internal. A new kind with a
// `message` would compile without a branch of its own and be worded as an internal error.
std::string CommandError::text() const {
  using namespace command_error;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, NotFound>)
          return fmt::format("not found: {}", e.what);
        else if constexpr (std::is_same_v<E, Conflict>)
          return fmt::format("conflict: {}", e.what);
        else if constexpr (std::is_same_v<E, Stale>)
          return fmt::format("{} row(s) in '{}' changed since you read them", e.rows.size(),
                             e.table);
        else if constexpr (std::is_same_v<E, Invalid>)
          return fmt::format("invalid request: {}", e.message);
        else if constexpr (std::is_same_v<E, Denied>)
          return fmt::format("not permitted: {}", e.action);
        else
          return fmt::format("internal error: {}", e.message);
      },
      *this);
}

// The JSON names and variant names of the six kinds, in order.
constexpr std::array<json::Variant, 6> error_variants{{
    {"not_found", "NotFound", false},
    {"conflict", "Conflict", false},
    {"stale", "Stale", false},
    {"invalid", "Invalid", false},
    {"denied", "Denied", false},
    {"internal", "Internal", false},
}};

std::string_view CommandError::kind_name() const { return error_variants[index()].word; }

// The pointer leads into this error, so it must not outlive it. Null means that the kind has no
// `said` field or that the field is empty.
const Said* CommandError::said() const {
  return std::visit(
      [](const auto& e) -> const Said* {
        if constexpr (requires { e.said; })
          return e.said ? &*e.said : nullptr;
        else
          return nullptr;
      },
      *this);
}

// Replaces a Said the error already has. A kind without the field comes back unchanged and the new
// Said is dropped.
CommandError with_said(CommandError error, Said said) {
  std::visit(
      [&](auto& e) {
        if constexpr (requires { e.said; }) e.said = std::move(said);
      },
      error);
  return error;
}

}  // namespace orvan::core

namespace orvan::json {

namespace {

// Every kind carries a record, so none is a unit variant.
struct ErrorTagging {
  using Type = core::CommandError;
  static constexpr std::string_view enum_name = "CommandError";
  static constexpr std::string_view tag = "error";
  static constexpr std::string_view content = "data";
  static constexpr const auto& variants = core::error_variants;
  static std::size_t index(const Type& v) { return v.index(); }
  static void make_unit(std::size_t, Type&) {}
  static Read read_content(std::size_t i, Input& in, const Token& t, Type& out) {
    // The record is read into a local copy first, so a read that fails leaves `out` as it was.
    auto one = [&](auto record) -> Read {
      if (Read r = read_record(in, t, record); !r) return r;
      out = std::move(record);
      return {};
    };
    // The cases follow error_variants: index 2 is "stale" and reads a Stale. The default stands
    // for index 5, Internal.
    switch (i) {
      case 0:
        return one(core::command_error::NotFound{});
      case 1:
        return one(core::command_error::Conflict{});
      case 2:
        return one(core::command_error::Stale{});
      case 3:
        return one(core::command_error::Invalid{});
      case 4:
        return one(core::command_error::Denied{});
      default:
        return one(core::command_error::Internal{});
    }
  }
  static void write_content(Writer& w, const Type& v) {
    std::visit([&](const auto& e) { json::write(w, e); }, static_cast<const Type::variant&>(v));
  }
};

}  // namespace

Read Codec<core::CommandError>::read(Input& in, const Token& t, core::CommandError& out) {
  return Adjacent<ErrorTagging>::read(in, t, out);
}

void Codec<core::CommandError>::write(Writer& w, const core::CommandError& v) {
  Adjacent<ErrorTagging>::write(w, v);
}

}  // namespace orvan::json
