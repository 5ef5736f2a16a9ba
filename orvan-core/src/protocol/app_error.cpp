/*
 * Turns the alternatives of the two error variants into the sentences shown for them. Each text()
 * visits the held alternative and picks a branch by its type at compile time, either passing on
 * wording the alternative carries or giving a fixed sentence. Each function opens only its own
 * namespace, because both namespaces have names such as NothingOpen and Message.
 */
#include "orvan/core/protocol/app_error.hpp"

#include <fmt/core.h>

namespace orvan::app {

namespace {
// Used by both functions, so the same condition reads the same in either.
constexpr std::string_view nothing_open = "no database is open";
constexpr std::string_view open_elsewhere = "that database is open in another window";
}  // namespace

// The last branch catches whatever type isn't named above it, so a newly added alternative would
// compile and be reported as open in another window unless it gets a branch.
std::string AppError::text() const {
  using namespace app_error;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Db> || std::is_same_v<E, Backup>)
          return e.error.text();
        else if constexpr (std::is_same_v<E, Io>)
          return e.message;
        else if constexpr (std::is_same_v<E, NothingOpen>)
          return std::string(nothing_open);
        else if constexpr (std::is_same_v<E, Message>)
          return e.text;
        else if constexpr (std::is_same_v<E, Refusal>)
          return e.message;
        else
          return std::string(open_elsewhere);
      },
      *this);
}

// Here the last branch asks for an `error` member with its own text(), so a new alternative
// lacking one fails to compile.
std::string SharingError::text() const {
  using namespace sharing_error;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, NothingOpen>)
          return std::string(nothing_open);
        else if constexpr (std::is_same_v<E, NotSharing>)
          return "the database is not being shared";
        else if constexpr (std::is_same_v<E, NoAddress>)
          return "that computer advertised no address this one can reach — check that both "
                 "computers are on "
                 "the same network";
        else if constexpr (std::is_same_v<E, NotPaired>)
          return "this computer has not paired with that one — pair it first, with the code its "
                 "screen shows";
        else if constexpr (std::is_same_v<E, SharedByOther>)
          return fmt::format(
              "this window is working in a database {} is sharing — sharing it on again is that "
              "machine's job",
              e.host);
        else if constexpr (std::is_same_v<E, Message>)
          return e.text;
        else if constexpr (std::is_same_v<E, OpenElsewhere>)
          return std::string(open_elsewhere);
        else
          return e.error.text();
      },
      *this);
}

}  // namespace orvan::app
