#include "orvan/net/connection.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <span>
#include <thread>

#include "orvan/core/protocol/conversions.hpp"
#include "orvan/core/protocol/unsent.hpp"
#include "orvan/core/protocol/unsent_shape.hpp"
#include "orvan/core/users/accounts.hpp"
#include "orvan/core/users/devices.hpp"

namespace orvan::net {
namespace {

// A value read and dropped, whatever it holds.
struct Skipped {};

// The second reading of a body that is no Request: its id, so that the desk can be told
// this build cannot read its command. An object, or an array of the two.
struct Envelope {
  std::uint64_t id = 0;
  Skipped command;
};

// A third reading, of the name of an Envelope's command alone: when this build knows the
// name, what it could not read is the command's arguments or another member of the request,
// and the host is no older than the desk's command.
struct CommandName {
  std::string command;
};
struct KnownCommand {
  std::uint64_t id = 0;
  CommandName command;
};

}  // namespace
}  // namespace orvan::net

namespace orvan::json {

template <>
struct Describe<net::CommandName> {
  static constexpr std::string_view expecting = "struct CommandName";
  static constexpr auto members = std::make_tuple(required("command", &net::CommandName::command));
};

template <>
struct Describe<net::KnownCommand> {
  static constexpr std::string_view expecting = "struct KnownCommand";
  static constexpr bool array_form = true;
  static constexpr auto members =
      std::make_tuple(required("id", &net::KnownCommand::id), required("command", &net::KnownCommand::command));
};

template <>
struct Codec<net::Skipped> {
  static Read read(Input& in, const Token& t, net::Skipped&) {
    if (t.kind == Kind::Array || t.kind == Kind::Object) return in.skip_rest();
    return {};
  }
  static void write(Writer& w, const net::Skipped&) { w.null(); }
};

template <>
struct Describe<net::Envelope> {
  static constexpr std::string_view expecting = "struct Envelope";
  static constexpr bool array_form = true;
  static constexpr auto members =
      std::make_tuple(required("id", &net::Envelope::id), required("command", &net::Envelope::command));
};

}  // namespace orvan::json

namespace orvan::net {

namespace {

constexpr std::string_view STALLED = "the client announced a message and stopped sending it";
constexpr std::string_view TOO_SLOW = "the client took too long to send a whole message";
constexpr std::string_view NO_ROOM = "a large message found no room and did not begin with its id to be refused by";
constexpr std::string_view OUT_OF_MEMORY = "the host ran out of memory for this connection";
// The body bytes a large frame must have brought before its id is looked for.
constexpr std::size_t ID_BYTES = 32;

// The id a body begins with as desks write requests, `{"id":7,…` or `[7,…`; none when it
// begins otherwise.
std::optional<std::uint64_t> leading_id(std::string_view body) {
  std::size_t i = 0;
  auto blank = [&] {
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r')) ++i;
  };
  auto take = [&](std::string_view word) {
    blank();
    if (body.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  };
  if (!take("[") && !(take("{") && take("\"id\"") && take(":"))) return std::nullopt;
  blank();
  std::uint64_t id = 0;
  std::size_t digits = 0;
  // Nineteen digits always fit; a longer id is no id of a desk's.
  for (; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i, ++digits) {
    if (digits == 19) return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(body[i] - '0');
  }
  blank();
  if (digits == 0 || i >= body.size() || (body[i] != ',' && body[i] != '}' && body[i] != ']')) return std::nullopt;
  return id;
}

core::CommandError out_of_memory() {
  return core::CommandError::invalid(
      "The host ran out of memory for this request, so nothing was done. Try again in a moment.",
      core::Said("net.hostOutOfMemory"));
}

core::CommandError no_room_for_request() {
  return core::CommandError::invalid(
      "The host is taking in too much at once to receive this request, so nothing was done. Try "
      "again in a moment.",
      core::Said("net.noRoomForRequest"));
}

core::CommandError no_room_for_answer() {
  return core::CommandError::invalid(
      "The host has too much to send at once to answer this request, so nothing was done. Try "
      "again in a moment.",
      core::Said("net.noRoomForAnswer"));
}

core::CommandError request_too_slow() {
  return core::CommandError::invalid(
      "This request reached the host too slowly for it to keep room for it, so nothing was done. "
      "Check the network and try again.",
      core::Said("net.requestTooSlow"));
}

// A command that changes nothing, which can be run again while its answer waits for room.
bool only_reads(const core::Command& command) {
  const auto& facts = command.facts();
  return !facts.writes && !facts.checkpoints;
}

// Takes the answer out of `reply` and gives the frame that carries it, so that the answer is
// gone by the time the frame is written.
std::string framed(Reply reply) { return reply_frame(reply); }

Reply news_reply(std::uint64_t high) { return Reply{0, core::Response(core::response::News{core::News{high, false, {}}})}; }

// A reset, a broken pipe or an end inside TLS: the desk went away, which is no fault.
bool went_away(const StreamFault& fault) {
  return fault.tls.empty() && (fault.code == std::errc::connection_reset || fault.code == std::errc::broken_pipe ||
                               fault.code == std::errc::connection_aborted);
}

// Writes news while a request runs, every `every`, from a thread of its own. Between
// `begin` and `end` the connection's thread leaves the stream alone; after `end` returns
// nothing is written until the next `begin`.
class KeepAlive {
 public:
  KeepAlive(Stream& stream, const std::shared_ptr<std::atomic<std::uint64_t>>& news, std::chrono::milliseconds every)
      : stream_(stream), news_(news), every_(every) {}
  ~KeepAlive() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  KeepAlive(const KeepAlive&) = delete;

  // Not woken per request, which would cost every request a switch of threads: the
  // writer looks once a period and writes when the same request ran at its last look,
  // so the first news comes one to two periods in.
  void begin() {
    if (every_.count() <= 0) return;
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    busy_ = true;
    ++request_;
  }

  struct Ended {
    std::optional<std::uint64_t> wrote;  // the highest news written
    std::optional<NetError> failed;
  };
  Ended end() {
    std::lock_guard lock(mutex_);
    busy_ = false;
    return Ended{std::exchange(wrote_, std::nullopt), std::exchange(failed_, std::nullopt)};
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    std::uint64_t seen = 0;  // the request running at the last look; 0: none
    while (!cv_.wait_for(lock, every_, [&] { return stop_; })) {
      if (!busy_ || failed_) {
        seen = 0;
        continue;
      }
      if (seen != request_) {
        seen = request_;
        continue;
      }
      // Written with the lock held, so that `end` waits for a write under way.
      std::uint64_t high = news_ ? news_->load() : 0;
      if (auto w = write_reply(stream_, news_reply(high)); w) wrote_ = high;
      else failed_ = std::move(w.error());
    }
  }

  Stream& stream_;
  std::shared_ptr<std::atomic<std::uint64_t>> news_;
  std::chrono::milliseconds every_;
  std::thread thread_;
  std::mutex mutex_;  // guards what follows
  std::condition_variable cv_;
  bool stop_ = false;
  bool busy_ = false;
  std::uint64_t request_ = 0;  // counts the requests begun
  std::optional<std::uint64_t> wrote_;
  std::optional<NetError> failed_;
};

// How a connection ended: quietly, or with the error to report.
struct Ending {
  std::optional<NetError> error;
};

// One signed-in connection being served.
class Serving {
 public:
  Serving(Connection& c, const HostSettings& settings, Signed signed_in, std::uint64_t last_news)
      : c_(c),
        shared_(*c.shared()),
        settings_(settings),
        signed_(std::move(signed_in)),
        last_news_(last_news),
        keep_alive_(c.stream(), shared_.news, settings.keep_alive) {
    // Each connection is a road of its own: another desk of the same person never joins
    // or ends the set of changes this one began.
    signed_.caller.road = core::new_road();
  }

  // A set of changes this connection began is undone once the connection is gone: nobody
  // is left to finish it, and until it ends the database takes no other changes.
  ~Serving() {
    if (!holds_changes_) return;
    shared_.engine->with_engine([&](core::Engine& engine) {
      const auto& open = engine.changes();
      if (!open || !open->held_by(signed_.caller)) return;
      (void)engine.execute(signed_.caller, core::Command(core::command::EndChanges{false}));
    });
  }
  Serving(const Serving&) = delete;

  Ending run() {
    if (auto r = c_.stream().set_read_deadline(settings_.poll); !r) return {r.error().error()};
    // Memory running out ends this connection, never the host.
    try {
      return serve_frames();
    } catch (const std::bad_alloc&) {
      return {NetError(net_error::Io{std::string(OUT_OF_MEMORY)})};
    }
  }

 private:
  Ending serve_frames() {
    auto now = [&] { return shared_.clock.now(); };
    // When the last byte came: a partial frame that gets no new one for `stall` ends it.
    core::EngineClock::Instant last_byte = now();
    // When the frame at the head began: it has `frame_within` to come whole.
    core::EngineClock::Instant begun = last_byte;
    std::optional<core::EngineClock::Instant> room_asked;
    // When the frame at the head took its share: from then on it keeps pace.
    core::EngineClock::Instant share_at = last_byte;
    while (true) {
      if (c_.stopping()) return {};
      if (auto e = push_news()) return *e;
      if (!buffer_.empty() && now() - begun >= settings_.frame_within)
        return {NetError(net_error::Protocol{std::string(TOO_SLOW)})};
      auto length = buffer_.announced();
      if (share_.bytes() > 0 && length && behind_pace(*length, now() - share_at)) {
        if (auto e = refuse_frame(begun, request_too_slow())) return *e;
        begun = last_byte = now();
        continue;
      }
      if (length && *length > Room::SMALL && share_.bytes() == 0 && *length <= MAX_FRAME_BYTES &&
          buffer_.body_here().size() >= ID_BYTES) {
        // Nothing more of a large frame is read before its share is held.
        const std::size_t share = Room::share_of(*length);
        if (!room_asked) room_asked = now();
        if (share_.take(share, settings_.poll)) {
          share_at = now();
          room_asked.reset();
          if (!hold_whole(*length)) {
            share_.give_back();
            if (auto e = refuse_frame(begun, out_of_memory())) return *e;
            begun = last_byte = now();
          }
        } else if (share > shared_.room.capacity() || share > shared_.room.per_person() ||
                   now() - *room_asked >= settings_.room_wait) {
          room_asked.reset();
          if (auto e = refuse_frame(begun, no_room_for_request())) return *e;
          begun = last_byte = now();
        }
        continue;
      }
      // The silence is measured to when the read began: bytes sent while it timed out, and
      // the clock moved after them, never count as a stall.
      const auto asked = now();
      auto got = buffer_.fill_from(c_.stream());
      if (!got) {
        const StreamFault& fault = got.error();
        if (!fault.timed_out()) {
          if (went_away(fault)) return {};
          return {fault.error()};
        }
        if (!buffer_.empty() && asked - last_byte >= settings_.stall)
          return {NetError(net_error::Protocol{std::string(STALLED)})};
        continue;
      }
      if (*got == 0) return {};
      last_byte = now();
      if (buffer_.size() == *got) begun = last_byte;
      while (true) {
        auto body = buffer_.take_body();
        if (!body) return {std::move(body.error())};
        if (!*body) break;
        auto e = serve(std::move(**body));
        share_.give_back();
        if (e) return *e;
        // What is left of the buffer begins the next frame.
        begun = now();
      }
    }
  }

  // The block of a large frame of `body` bytes; false when memory ran out for it.
  bool hold_whole(std::uint32_t body) {
    try {
      if (settings_.before_block) settings_.before_block(body);
      buffer_.hold_whole(body);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  // Whether a large frame of `length` bytes that took its share `since` ago has fallen more
  // than `pace_grace` behind the pace that brings it whole within `frame_within`: a desk
  // sends a frame as fast as the network takes it, and one that trickles gives way.
  bool behind_pace(std::uint32_t length, std::chrono::steady_clock::duration since) const {
    if (since <= settings_.pace_grace || settings_.frame_within.count() <= 0) return false;
    const double late =
        std::chrono::duration<double>(since - settings_.pace_grace) / settings_.frame_within;
    const double due = std::min(1.0, late) * length;
    return static_cast<double>(buffer_.body_here().size()) < due;
  }

  // The frame at the head cannot be taken in: its body is read and dropped, its share given
  // back, and the request it carries refused with `refusal`. A body that does not begin
  // with its id ends the connection.
  std::optional<Ending> refuse_frame(core::EngineClock::Instant begun, core::CommandError refusal) {
    const auto id = leading_id(buffer_.body_here());
    std::size_t left = buffer_.drop_frame();
    share_.give_back();
    std::array<char, READ_CHUNK> chunk;
    core::EngineClock::Instant last_byte = shared_.clock.now();
    while (left > 0) {
      if (c_.stopping()) return Ending{};
      if (shared_.clock.now() - begun >= settings_.frame_within)
        return Ending{NetError(net_error::Protocol{std::string(TOO_SLOW)})};
      const auto asked = shared_.clock.now();
      auto got = c_.stream().read(std::span<char>(chunk.data(), std::min(chunk.size(), left)));
      if (!got) {
        const StreamFault& fault = got.error();
        if (!fault.timed_out()) {
          if (went_away(fault)) return Ending{};
          return Ending{fault.error()};
        }
        if (asked - last_byte >= settings_.stall)
          return Ending{NetError(net_error::Protocol{std::string(STALLED)})};
        continue;
      }
      if (*got == 0) return Ending{};
      left -= *got;
      last_byte = shared_.clock.now();
    }
    if (!id) return Ending{NetError(net_error::Protocol{std::string(NO_ROOM)})};
    if (auto w = write_reply(c_.stream(), Reply{*id, std::unexpected(std::move(refusal))}); !w)
      return Ending{std::move(w.error())};
    return std::nullopt;
  }

  std::optional<Ending> push_news() {
    std::uint64_t high = shared_.news ? shared_.news->load() : 0;
    if (high <= last_news_) return std::nullopt;
    if (auto w = write_reply(c_.stream(), news_reply(high)); !w) return Ending{std::move(w.error())};
    last_news_ = high;
    return std::nullopt;
  }

  // Memory running out ends the one request: it is answered as failed when its id is known.
  std::optional<Ending> serve(std::string body) {
    const auto id = leading_id(body);
    try {
      return serve_request(std::move(body));
    } catch (const std::bad_alloc&) {
      (void)keep_alive_.end();
      if (!id) return Ending{NetError(net_error::Io{std::string(OUT_OF_MEMORY)})};
      if (auto w = write_reply(c_.stream(), Reply{*id, std::unexpected(out_of_memory())}); !w)
        return Ending{std::move(w.error())};
      return std::nullopt;
    }
  }

  std::optional<Ending> serve_request(std::string body) {
    auto request = message_of<Request>(body);
    if (!request) {
      auto envelope = message_of<Envelope>(body);
      if (!envelope) return Ending{std::move(request.error())};
      if (c_.stopping()) return Ending{};
      auto named = message_of<KnownCommand>(body);
      const bool known = named && core::command_kind(named->command.command).has_value();
      core::CommandError refusal = known ? request_not_understood() : unknown_command();
      if (auto w = write_reply(c_.stream(), Reply{envelope->id, std::unexpected(std::move(refusal))}); !w)
        return Ending{std::move(w.error())};
      return std::nullopt;
    }
    if (c_.stopping()) return Ending{};
    keep_alive_.begin();
    Reply reply{request->id,
                std::unexpected(core::CommandError::internal("the request was not run"))};
    Share for_answer(shared_.room, signed_.caller.user_id);
    auto ended = answer(*request, body, reply, for_answer);
    // Neither the frame nor the request read from it is needed any more.
    std::string().swap(body);
    share_.give_back();
    auto kept_alive = keep_alive_.end();
    if (kept_alive.wrote) last_news_ = std::max(last_news_, *kept_alive.wrote);
    if (kept_alive.failed) return Ending{std::move(kept_alive.failed)};
    if (ended) return ended;
    // The answer goes before its frame is written: while the desk reads, the frame is all
    // it holds of the room.
    std::string frame = framed(std::move(reply));
    if (for_answer.bytes() > 0) for_answer.keep(frame.size());
    if (auto w = write_framed(c_.stream(), frame); !w) return Ending{std::move(w.error())};
    return std::nullopt;
  }

  // Runs `request` and leaves its result in `reply`, holding in `share` the room of an
  // answer past Room::SMALL. A change is run once and its answer counted, whatever the room
  // holds: it is done, and as large as the change that made it. A read whose answer finds no
  // room at once lets it go and waits for that room, up to `room_wait`, then runs again
  // from `body`; one that finds none is refused in words. Ends only when sharing stops.
  std::optional<Ending> answer(Request& request, std::string& body, Reply& reply, Share& share) {
    const bool reads = only_reads(request.command);
    std::optional<core::EngineClock::Instant> asked;
    while (true) {
      reply.result = run(request, body);
      // Of the frame only its body is left: the request read from it is used up.
      share_.keep(body.size());
      const std::size_t size = reply_size(reply);
      // Over the frame limit it is answered with a short refusal instead.
      if (size <= Room::SMALL || size > MAX_FRAME_BYTES) {
        share.give_back();
        return std::nullopt;
      }
      const std::size_t need = Room::share_of(size);
      if (!reads) {
        share.count(need);
        return std::nullopt;
      }
      if (share.bytes() >= need) {
        share.keep(need);
        return std::nullopt;
      }
      if (share.take(need - share.bytes(), std::chrono::milliseconds(0))) return std::nullopt;
      share.give_back();
      if (!asked) asked = shared_.clock.now();
      const Room& room = shared_.room;
      if (share_.bytes() + need > std::min(room.per_person(), room.capacity())) {
        // Beside its body it could never fit, so it is never run again: the body goes. When
        // the body's share covers the answer but for what a small one may hold, as a ping's
        // does, it passes to the answer, which waits for the rest; else the answer goes too.
        std::string().swap(body);
        if (share_.bytes() + Room::SMALL < size) {
          share_.give_back();
          reply.result = std::unexpected(no_room_for_answer());
          return std::nullopt;
        }
        share_.pass_to(share);
        if (share.bytes() >= need) return std::nullopt;
        return wait_for_room(share, need - share.bytes(), *asked, reply);
      }
      reply.result = std::unexpected(no_room_for_answer());
      if (auto e = wait_for_room(share, need, *asked, reply)) return e;
      if (share.bytes() == 0) return std::nullopt;
      // It read before, and reads the same again.
      auto again = message_of<Request>(body);
      if (!again) return std::nullopt;
      request = std::move(*again);
    }
  }

  // Takes `bytes` more into `share`, waiting up to `room_wait` after `asked`; when they do
  // not come, `share` is given back and the request refused in `reply`. Ends only when
  // sharing stops.
  std::optional<Ending> wait_for_room(Share& share, std::size_t bytes,
                                      core::EngineClock::Instant asked, Reply& reply) {
    while (!share.take(bytes, settings_.poll)) {
      if (c_.stopping()) return Ending{};
      if (shared_.clock.now() - asked >= settings_.room_wait) {
        share.give_back();
        reply.result = std::unexpected(no_room_for_answer());
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Runs `request` through the engine as the signed-in person, or refuses it when the device
  // or the account is gone.
  core::Answer run(Request& request, std::string_view body) {
    const bool begins = request.command.is<core::command::BeginChanges>();
    const bool ends = request.command.is<core::command::EndChanges>();
    core::Answer answer = std::unexpected(core::CommandError::internal("the request was not run"));
    Standing stands = Standing::in_standing;
    shared_.engine->with_engine([&](core::Engine& engine) {
      stands = standing(engine.database(), signed_);
      if (stands != Standing::in_standing) return;
      if (auto kept = kept_from_older(engine.database(), request.command, body); !kept) {
        answer = std::unexpected(core::to_command_error(std::move(kept.error())));
        return;
      }
      answer = run_request(engine, signed_.caller, request);
      if (begins && answer) holds_changes_ = true;
      if (ends) holds_changes_ = false;
    });
    if (stands == Standing::device_revoked) {
      return std::unexpected(
          core::CommandError::denied("use this database from this computer: its pairing has been "
                                     "revoked — pair it again from the host's "
                                     "Sharing screen",
                                     core::Said("denied.deviceRevoked")));
    }
    if (stands == Standing::account_gone) {
      // The engine's mutex is let go before the seats' is taken.
      signed_.seat.vacate();
      return std::unexpected(core::CommandError::denied(
          "use this database: your account has been suspended or removed",
          core::Said("denied.accountGone")));
    }
    return answer;
  }

  Connection& c_;
  Shared& shared_;
  const HostSettings& settings_;
  Signed signed_;
  // This connection began the engine's set of changes and has not ended it.
  bool holds_changes_ = false;
  std::uint64_t last_news_;
  FrameBuffer buffer_;
  // The share of the room the frame being received holds.
  Share share_{shared_.room, signed_.caller.user_id};
  KeepAlive keep_alive_;
};

Ending greet_and_serve(Connection& c, const HostSettings& settings) {
  Shared& shared = *c.shared();
  Hello hello;
  hello.pairing_open = shared.pairing.pairing_open();
  hello.server = shared.server_name;
  hello.database = shared.database_name();
  shared.engine->with_engine([&](core::Engine& engine) {
    if (auto id = engine.database().database_id(); id && *id) hello.database_id = **id;
  });
  if (auto w = write_frame(c.stream(), hello); !w) return {std::move(w.error())};
  auto greeting = read_frame<Greeting>(c.stream(), c.greeting_limits());
  if (!greeting) return {std::move(greeting.error())};
  c.greeted();
  // News from before the greeting was read is no news to this desk.
  std::uint64_t last_news = shared.news ? shared.news->load() : 0;
  auto greeted = greet(shared, *greeting, c.stream(), c.address());
  if (!greeted) return {std::move(greeted.error())};
  if (!*greeted) return {};
  c.signed_in((**greeted).seat.key());
  Serving serving(c, settings, std::move(**greeted), last_news);
  return serving.run();
}

}  // namespace

Standing standing(core::Database& db, const Signed& signed_in) {
  auto paired = core::device_is_paired(db, signed_in.device_id);
  if (!paired || !*paired) return Standing::device_revoked;
  auto stamp = core::user_stamp(db, signed_in.caller.user_id);
  if (!stamp || !*stamp) return Standing::account_gone;
  // Deleted and made again under the same id: another person.
  if (signed_in.stamp && **stamp != *signed_in.stamp) return Standing::account_gone;
  return Standing::in_standing;
}

core::DbResult<void> kept_from_older(core::Database& db, core::Command& command, std::string_view body) {
  static constexpr std::array<std::string_view, 5> designs{"set_field_rules", "save_form", "save_macro", "save_report",
                                                           "run_report"};
  if (std::ranges::find(designs, command.word()) == designs.end()) return {};
  // A body that does not read as the shapes was still read as the command: it runs as sent.
  auto shape = core::request_shape(body);
  if (!shape) return {};
  return core::keep_unsent(db, command, shape->command.unsent());
}

core::CommandError unknown_command() {
  return core::CommandError::invalid(
      "The host runs an older Orvanta, which can’t do that yet. Update it first.",
      core::Said("net.unknownCommand"));
}

core::CommandError request_not_understood() {
  return core::CommandError::invalid(
      "The host did not understand that request, so nothing was done.",
      core::Said("net.requestNotUnderstood"));
}

core::Answer run_request(core::Engine& engine, const core::Caller& caller, Request& request) {
  if (request.key) return engine.execute_once(caller, std::move(request.command), *request.key);
  return engine.execute(caller, std::move(request.command));
}

void HostHandler::serve(Connection& connection) {
  Ending ending;
  // A greeting that meets the end of memory ends its connection.
  try {
    ending = greet_and_serve(connection, settings_);
  } catch (const std::bad_alloc&) {
    ending.error = NetError(net_error::Io{std::string(OUT_OF_MEMORY)});
  }
  if (!ending.error) return;
  std::string line = fmt::format("orvan: connection ended: {}", ending.error->text());
  if (settings_.report) settings_.report(line);
  else std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace orvan::net
