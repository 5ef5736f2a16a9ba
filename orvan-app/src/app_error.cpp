/*
 * Renders the app's and the sharing layer's errors as plain sentences and as core::CommandError,
 * which can carry a core::Said key beside the sentence. Both error types are variants, so each
 * function picks its answer by the alternative held. The two to_command_error overloads take their
 * error by value and move strings out of it, falling back on text() where the sentence is fixed or
 * composed. Failures of the link take a path of their own through net_refusal.
 */
#include "orvan/app/app_error.hpp"

#include <fmt/core.h>

#include "orvan/core/protocol/conversions.hpp"

namespace orvan::app {

namespace {
// Shared by both text() functions, so the same condition reads the same whichever error type
// reports it.
constexpr std::string_view nothing_open = "no database is open";
constexpr std::string_view open_elsewhere = "that database is open in another window";

core::Said nothing_open_said() { return core::Said("file.nothingOpen"); }
core::Said open_elsewhere_said() { return core::Said("file.openInAnotherWindow"); }

constexpr std::string_view link_broke =
    "The connection to the host broke off before it answered. Check that the host is still on "
    "and sharing the database, then try again.";

// A failure of the link that has no sentence of its own: a link that broke off (the host
// went away, closed the connection in the middle of an answer), or an answer this side
// could not follow.
core::CommandError net_refusal(const net::NetError& error) {
  // An error with its own key keeps its own words, whatever its kind; the cases below see only
  // errors without one.
  if (auto said = error.said()) return core::CommandError::invalid(error.text(), std::move(said));
  // The error's own text is dropped here: the user gets the fixed advice instead of the low-level
  // detail.
  if (std::holds_alternative<net::net_error::Io>(error) ||
      std::holds_alternative<net::net_error::Tls>(error))
    return core::CommandError::invalid(std::string(link_broke), core::Said("net.linkBroke"));
  // The reason goes in twice, into the sentence and as the key's parameter, so that wording built
  // from the key can show it too.
  return core::CommandError::invalid(
      fmt::format("The host answered in a way this computer could not follow ({}). Check that "
                  "both run the same version of Orvanta, then try again.",
                  error.text()),
      core::Said("net.exchangeFailed", {{"reason", error.text()}}));
}
}  // namespace

// The last branch is a catch-all: an alternative added to AppError without a branch here would
// compile and read as "open in another window".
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

// The last branch takes alternatives that wrap another error and needs an `error` member with
// text(), so a new alternative without one fails to compile until it gets its own branch.
std::string SharingError::text() const {
  using namespace sharing_error;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, NothingOpen>)
          return std::string(nothing_open);
        else if constexpr (std::is_same_v<E, NotSharing>)
          return "this database is not being shared, so no computer can pair with it. Start "
                 "sharing it first";
        else if constexpr (std::is_same_v<E, NoAddress>)
          return "that computer advertised no address this one can reach — check that both "
                 "computers are on "
                 "the same network";
        else if constexpr (std::is_same_v<E, NotPaired>)
          return "this computer has not paired with that one — pair it first, with the code its "
                 "screen shows";
        else if constexpr (std::is_same_v<E, SharedByOther>)
          return fmt::format(
              "this window is working in a database that {} is sharing, so it cannot share it "
              "again. Only the host can share it",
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

core::CommandError to_command_error(AppError error) {
  using core::CommandError;
  using namespace app_error;
  // The visit runs on a mutable variant so that payloads can be moved out. The branches that call
  // error.text() move nothing first, so it still reads an intact error.
  return std::visit(
      [&](auto& e) -> CommandError {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Db>)
          return core::to_command_error(std::move(e.error));
        else if constexpr (std::is_same_v<E, Backup>)
          return core::to_command_error(std::move(e.error));
        else if constexpr (std::is_same_v<E, Io>) {
          // A code and path that core::io_refusal recognises become its refusal; any other I/O
          // failure is reported as internal, with the message it came with.
          if (auto refusal = core::io_refusal(e.code, e.path)) return std::move(*refusal);
          return CommandError::internal(std::move(e.message));
        } else if constexpr (std::is_same_v<E, NothingOpen>)
          return CommandError::invalid(error.text(), nothing_open_said());
        else if constexpr (std::is_same_v<E, Message>)
          return CommandError::invalid(std::move(e.text));
        else if constexpr (std::is_same_v<E, Refusal>)
          return CommandError::invalid(std::move(e.message), std::move(e.said));
        else
          return CommandError::invalid(error.text(), open_elsewhere_said());
      },
      static_cast<AppError::variant&>(error));
}

core::CommandError to_command_error(SharingError error) {
  using namespace sharing_error;
  // Stays empty for an alternative that has no key, and the sentence then goes out alone. At most
  // one of the tests below matches, since a variant holds one alternative at a time.
  std::optional<core::Said> said;
  if (std::holds_alternative<NothingOpen>(error)) said = nothing_open_said();
  if (std::holds_alternative<OpenElsewhere>(error)) said = open_elsewhere_said();
  if (std::holds_alternative<NoAddress>(error)) said = core::Said("desk.noAddress");
  if (std::holds_alternative<NotPaired>(error)) said = core::Said("desk.notPaired");
  if (std::holds_alternative<NotSharing>(error)) said = core::Said("sharing.notSharing");
  // The host is copied, not moved, because error.text() at the end still puts it into the
  // sentence.
  if (auto* other = std::get_if<SharedByOther>(&error)) said = core::Said("sharing.sharedByOther", {{"host", other->host}});
  if (auto* message = std::get_if<Message>(&error)) said = message->said;
  if (auto* net = std::get_if<Net>(&error)) {
    // A refusal already carries its message and key, so both pass through unchanged. Moving them
    // out is fine because this branch returns without reading the error again.
    if (auto* refused = std::get_if<net::net_error::Refused>(&net->error)) {
      return core::CommandError::invalid(std::move(refused->message), std::move(refused->said));
    }
    return net_refusal(net->error);
  }
  return core::CommandError::invalid(error.text(), std::move(said));
}

}  // namespace orvan::app
