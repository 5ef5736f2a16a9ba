/*
 * Builds a Command from its JSON form. Adjacent works through CommandTagging, which gets the kind
 * as a run-time index; two arrays of functions made at compile time, one entry for each kind, turn
 * that index into a record type.
 */
#include <cstddef>
#include <type_traits>
#include <utility>

#include "orvan/core/protocol/command.hpp"
#include "protocol/command_internal.hpp"
#include "protocol/command_tagging.hpp"

namespace orvan::json {

namespace {

using core::Command;

template <std::size_t I>
using Alternative = core::command::type_at<I>;

template <std::size_t I>
Read read_args(Input& in, const Token& t, Command& out) {
  if constexpr (std::is_empty_v<Alternative<I>>) {
    return {};  // unit kinds never reach their arguments' reader
  } else {
    Alternative<I> args;
    // `out` is assigned only after the whole record was read, so a failure leaves it untouched.
    if (Read r = read_record(in, t, args); !r) return r;
    out = Command(std::move(args));
    return {};
  }
}

template <std::size_t I>
void make_unit_kind(Command& out) {
  out = Command(Alternative<I>{});
}

}  // namespace

Read CommandTagging::read_content(std::size_t i, Input& in, const Token& t, Type& out) {
  using Reader = Read (*)(Input&, const Token&, Command&);
  // Entry i is the reader for type_at<i>, in the order of the command table, so `i` must be below
  // core::command_kind_count.
  static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Reader, sizeof...(I)>{&read_args<I>...};
  }
  (std::make_index_sequence<core::command_kind_count>{});
  return readers[i](in, t, out);
}

void CommandTagging::make_unit(std::size_t i, Type& out) {
  using Maker = void (*)(Command&);
  static constexpr auto makers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Maker, sizeof...(I)>{&make_unit_kind<I>...};
  }
  (std::make_index_sequence<core::command_kind_count>{});
  makers[i](out);
}

Read Codec<Command>::read(Input& in, const Token& t, Command& out) {
  return Adjacent<CommandTagging>::read(in, t, out);
}

}  // namespace orvan::json
