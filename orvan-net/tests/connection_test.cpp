#include "orvan/net/connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <new>

#include "host_fixture.hpp"
#include "orvan/core/users/sign_ins.hpp"
#include "orvan/net/room.hpp"

namespace orvan::net {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view LIST_TABLES = R"({"command":"list_tables"})";

std::string table_command(int i) {
  return fmt::format(R"({{"command":"create_table","args":{{"display_name":"T{}","fields":[)"
                     R"({{"display_name":"Name","field_type":{{"kind":"text","max_len":null}}}}]}}}})",
                     i);
}

// "ok <response kind>", "err <said key or error text>", "news <high>".
std::string shown(const NetResult<Reply>& r) {
  if (!r) return "error: " + r.error().text();
  if (!r->result) {
    const auto* said = r->result.error().said();
    return fmt::format("{} err {}", r->id, said ? said->key : r->result.error().text());
  }
  if (const auto* news = r->result->get_if<core::response::News>()) return fmt::format("{} news {}", r->id, news->data.high);
  return fmt::format("{} ok {}", r->id, r->result->word());
}

class HostLoop : public testing::Host {
 protected:
  void SetUp() override {
    testing::Host::SetUp();
    clerk = database->account("clerk", "correct horse", "Clerk", "Administrator");
    token = database->pair("Laptop");
  }
  testing::Desk desk() { return signed_in(token, "clerk", "correct horse"); }
  std::int64_t clerk = 0;
  std::string token;
};

TEST_F(HostLoop, RequestsSentTogetherAreAnsweredInOrderBeforeTheirNews) {
  start();
  auto d = desk();
  std::string both = *frame_of(fmt::format(R"({{"id":1,"command":{}}})", table_command(1))) +
                     *frame_of(fmt::format(R"({{"id":2,"command":{}}})", LIST_TABLES));
  ASSERT_TRUE(d.stream->write_all(both));
  EXPECT_EQ(shown(d.reply()), "1 ok table");
  EXPECT_EQ(shown(d.reply()), "2 ok tables");
  EXPECT_EQ(shown(d.reply()), fmt::format("0 news {}", database->news()->load()));
}

TEST_F(HostLoop, ChangesWhileARequestRunsGiveOneNewsReplyWithTheHighestNumber) {
  start();
  ASSERT_TRUE(database->run(testing::at_host(), table_command(100)));
  auto d = desk();
  std::uint64_t before = database->news()->load();
  ASSERT_TRUE(d.ask(1, LIST_TABLES));
  EXPECT_EQ(shown(d.reply()), "1 ok tables") << "changes made before the desk signed in are no news to it";
  // The host's window makes ten changes just before the desk's request runs.
  database->pause_next([](core::Engine& engine) {
    for (int i = 0; i < 10; ++i) {
      auto c = json::from_text<core::Command>(table_command(i));
      EXPECT_TRUE(c && engine.execute(testing::at_host(), std::move(*c)));
    }
  });
  ASSERT_TRUE(d.ask(2, LIST_TABLES));
  EXPECT_EQ(shown(d.reply()), "2 ok tables");
  std::uint64_t high = database->news()->load();
  EXPECT_GE(high, before + 10);
  EXPECT_EQ(shown(d.reply()), fmt::format("0 news {}", high));
  ASSERT_TRUE(d.ask(3, LIST_TABLES));
  EXPECT_EQ(shown(d.reply()), "3 ok tables") << "no second news for the same changes";
}

TEST_F(HostLoop, ABodyWithAnIdButNoReadableCommandIsAnsweredAndTheConnectionGoesOn) {
  start();
  auto d = desk();
  struct Case {
    const char* name;
    std::string body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"a kind this build does not know", R"({"id":5,"command":{"command":"teleport","args":{"to":"Mars"}}})",
       "5 err net.unknownCommand"},
      {"a known kind with arguments it cannot read",
       R"({"command":{"command":"list_tables","args":[1,2,3]},"id":6,"more":true})", "6 err net.requestNotUnderstood"},
      {"a known kind with a faulty argument", R"({"id":11,"command":{"command":"describe_table","args":{"table":7}}})",
       "11 err net.requestNotUnderstood"},
      {"the envelope as an array", R"([7,{"command":"teleport"}])", "7 err net.unknownCommand"},
      {"an array envelope of a known kind", R"([12,{"command":"describe_table","args":[]}])",
       "12 err net.requestNotUnderstood"},
      {"a kind that is no name", R"({"id":13,"command":{"command":5}})", "13 err net.unknownCommand"},
      {"a known command beside a member it cannot read", fmt::format(R"({{"id":9,"command":{},"key":5}})", LIST_TABLES),
       "9 err net.requestNotUnderstood"},
      {"members it does not know are skipped", fmt::format(R"({{"more":[1],"id":10,"command":{},"x":{{}}}})", LIST_TABLES),
       "10 ok tables"},
      {"a readable request", fmt::format(R"({{"id":8,"command":{},"key":"k-8"}})", LIST_TABLES), "8 ok tables"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_body(*d.stream, c.body));
    auto r = d.reply();
    EXPECT_EQ(shown(r), c.answer);
    if (r && !r->result) {
      const bool not_understood = c.answer.ends_with("requestNotUnderstood");
      EXPECT_EQ(r->result.error().text(),
                not_understood ? "invalid request: The host did not understand that request, "
                                 "so nothing was done."
                               : "invalid request: The host runs an older Orvanta, which "
                                 "can’t do that yet. Update it first.");
    }
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(HostLoop, ASetOfChangesWhoseDeskIsGoneIsUndoneAtOnce) {
  start();
  auto d = desk();
  // The desk's other connection, which only waits for news, stays.
  auto news = desk();
  ASSERT_TRUE(d.ask(1, R"({"command":"begin_changes"})"));
  EXPECT_EQ(shown(d.reply()), "1 ok done");
  ASSERT_TRUE(d.ask(2, table_command(1)));
  EXPECT_EQ(shown(d.reply()), "2 ok table");
  auto busy = database->run(testing::at_host(), LIST_TABLES);
  ASSERT_FALSE(busy) << "the set holds the database";
  ASSERT_NE(busy.error().said(), nullptr);
  EXPECT_EQ(busy.error().said()->key, "changeSet.underWay");
  // The link drops in the middle, as a cable pulled out would end it.
  d.stream.reset();
  // The host's window, with the clock standing still, gets its database back at once.
  auto answered = [&] {
    auto a = database->run(testing::at_host(), LIST_TABLES);
    return a.has_value();
  };
  EXPECT_TRUE(testing::in_time(answered));
  EXPECT_EQ(database->count("SELECT count(*) FROM _sys_table_meta"), 0) << "nothing of the set was kept";
  auto again = desk();
  ASSERT_TRUE(again.ask(3, R"({"command":"begin_changes"})"));
  EXPECT_EQ(shown(again.reply()), "3 ok done") << "the desk's next set begins";
}

TEST_F(HostLoop, ABodyWithoutAnIdEndsTheConnectionWithItsJsonError) {
  start();
  const std::vector<std::string> bodies = {
      R"({"command":{"command":"list_tables"}})",
      R"({"id":1,"id":2,"command":{"command":"list_tables"}})",
      R"({"id":-1,"command":{"command":"list_tables"}})",
      R"([9])",
      R"({"id":1,"command":{"command":"list_tables"}} x)",
      "not json",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    auto d = desk();
    auto seen = reports().size();
    ASSERT_TRUE(write_body(*d.stream, body));
    EXPECT_TRUE(d.ended());
    ASSERT_TRUE(testing::in_time([&] { return reports().size() == seen + 1; }));
    EXPECT_EQ(reports().back().rfind("orvan: connection ended: json: ", 0), 0u) << reports().back();
  }
}

TEST_F(HostLoop, HalfAFrameThenSilenceEndsTheConnectionButASlowSenderIsServed) {
  HostSettings settings;
  settings.poll = 20ms;
  settings.stall = 300ms;
  start(settings);
  std::string frame = *frame_of(fmt::format(R"({{"id":1,"command":{}}})", LIST_TABLES));

  auto slow = desk();
  // Five pieces, each within the stall limit of the one before, all of them beyond it.
  for (std::size_t at = 0; at < frame.size(); at += frame.size() / 5 + 1) {
    ASSERT_TRUE(slow.stream->write_all(frame.substr(at, frame.size() / 5 + 1)));
    clock.advance(150ms);
  }
  EXPECT_EQ(shown(slow.reply()), "1 ok tables");
  EXPECT_TRUE(reports().empty());

  auto stalled = desk();
  ASSERT_TRUE(stalled.stream->write_all(frame.substr(0, 10)));
  // Time moves on, a stall at a time, until the host has read the bytes and waited them out.
  ASSERT_TRUE(testing::in_time([&] {
    clock.advance(settings.stall);
    return !reports().empty();
  }));
  EXPECT_TRUE(stalled.ended());
  EXPECT_EQ(reports(), std::vector<std::string>{
                           "orvan: connection ended: protocol: the client announced a message and stopped sending it"});
}

TEST_F(HostLoop, AFrameTrickledInWithinEachStallEndsOnceItIsNotWholeInTime) {
  HostSettings settings;
  settings.poll = 20ms;
  settings.stall = 300ms;
  settings.frame_within = 1s;
  start(settings);
  // Far longer than the bytes the loop below sends: it can only end by the host.
  std::string frame = *frame_of(fmt::format(R"({{"id":1,"command":{}}}{})", LIST_TABLES, std::string(4000, ' ')));
  auto trickle = desk();
  std::size_t sent = 0;
  ASSERT_TRUE(testing::in_time([&] {
    if (!trickle.stream->write_all(frame.substr(sent++, 1))) return true;
    clock.advance(50ms);
    return !reports().empty();
  }));
  EXPECT_TRUE(trickle.ended());
  EXPECT_EQ(reports(), std::vector<std::string>{
                           "orvan: connection ended: protocol: the client took too long to send a whole message"});
}

// A request padded to `bytes` with white space after its JSON, which a body may end with.
std::string padded(std::uint64_t id, std::size_t bytes) {
  std::string body = fmt::format(R"({{"id":{},"command":{}}})", id, LIST_TABLES);
  body.resize(bytes, ' ');
  return *frame_of(body);
}

TEST_F(HostLoop, LargeFramesShareOneRoomAndOneThatFindsNoneIsRefusedWithoutEndingItsConnection) {
  constexpr std::size_t MIB = 1 << 20;
  shared->room.resize(3 * MIB, 3 * MIB);
  HostSettings settings;
  settings.poll = 20ms;
  settings.room_wait = 5s;
  start(settings);
  const std::size_t share = Room::share_of(MIB);

  // The first desk's frame takes its share as soon as its head is in, and keeps it.
  auto first = desk();
  const std::string first_frame = padded(1, MIB);
  ASSERT_TRUE(first.stream->write_all(first_frame.substr(0, 100'000)));
  ASSERT_TRUE(testing::in_time([&] { return shared->room.held() == share; }));

  // The second waits without its body being read, and is refused once the wait is over.
  auto second = desk();
  auto sending = std::async(std::launch::async, [&] { return second.stream->write_all(padded(2, MIB)).has_value(); });
  ASSERT_TRUE(testing::in_time([&] { return shared->room.waiting() == 1; }));
  EXPECT_EQ(shared->room.held(), share);
  clock.advance(settings.room_wait);
  EXPECT_EQ(shown(second.reply()), "2 err net.noRoomForRequest");
  EXPECT_TRUE(sending.get());

  // A frame larger than the whole room is refused at once.
  ASSERT_TRUE(second.stream->write_all(padded(3, 2 * MIB)));
  EXPECT_EQ(shown(second.reply()), "3 err net.noRoomForRequest");

  ASSERT_TRUE(first.stream->write_all(first_frame.substr(100'000)));
  EXPECT_EQ(shown(first.reply()), "1 ok tables");
  EXPECT_TRUE(testing::in_time([&] { return shared->room.held() == 0; }));

  // Both connections go on, and with the room free the second desk's frame is served.
  ASSERT_TRUE(second.stream->write_all(padded(4, MIB)));
  EXPECT_EQ(shown(second.reply()), "4 ok tables");
  ASSERT_TRUE(first.ask(5, LIST_TABLES));
  EXPECT_EQ(shown(first.reply()), "5 ok tables");
  EXPECT_TRUE(reports().empty());
}

TEST_F(HostLoop, MemoryRunningOutForALargeFrameOrARequestRefusesThatRequestAndTheHostGoesOn) {
  constexpr std::size_t MIB = 1 << 20;
  std::atomic<int> blocks_to_fail{0};
  HostSettings settings;
  settings.poll = 20ms;
  settings.before_block = [&](std::uint32_t) {
    if (blocks_to_fail.fetch_sub(1) > 0) throw std::bad_alloc();
  };
  start(settings);
  auto one = desk();
  auto other = desk();
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::size_t bytes;
  };
  const std::vector<Case> cases = {
      {"a large frame's block", [&] { blocks_to_fail = 1; }, MIB},
      {"a small request's work", [&] { database->pause_next([](core::Engine&) { throw std::bad_alloc(); }); }, 100},
      {"a large request's work", [&] { database->pause_next([](core::Engine&) { throw std::bad_alloc(); }); }, MIB},
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fail();
    ASSERT_TRUE(one.stream->write_all(padded(++id, c.bytes)));
    EXPECT_EQ(shown(one.reply()), fmt::format("{} err net.hostOutOfMemory", id));
    EXPECT_TRUE(testing::in_time([&] { return shared->room.held() == 0; }))
        << "its share is given back";
    // The same connection and another desk's are served as before.
    ASSERT_TRUE(one.stream->write_all(padded(++id, c.bytes)));
    EXPECT_EQ(shown(one.reply()), fmt::format("{} ok tables", id));
    ASSERT_TRUE(other.ask(++id, LIST_TABLES));
    EXPECT_EQ(shown(other.reply()), fmt::format("{} ok tables", id));
  }
  EXPECT_TRUE(reports().empty());
  EXPECT_TRUE(handle->running());
}

// Requests held at the engine until the test lets them on, one at a time.
class Turns {
 public:
  void wait_turn() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return let_ >= arrived_; });
  }
  void let_one() {
    std::lock_guard lock(mutex_);
    ++let_;
    cv_.notify_all();
  }
  void let_all() {
    std::lock_guard lock(mutex_);
    let_ = INT_MAX;
    cv_.notify_all();
  }
  int arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int arrived_ = 0;
  int let_ = 0;
};

TEST_F(HostLoop, ManyDesksSendingLargeFramesAtOnceAreAllServedInTurn) {
  constexpr std::size_t MIB = 1 << 20;
  const std::size_t share = Room::share_of(MIB);
  shared->room.resize(2 * share, 2 * share);
  HostSettings settings;
  settings.poll = 20ms;
  settings.room_wait = 20s;
  start(settings);
  std::vector<testing::Desk> desks;
  for (int i = 0; i < 6; ++i) desks.push_back(desk());
  auto turns = std::make_shared<Turns>();
  database->pause_each([turns](core::Engine&) { turns->wait_turn(); });
  // However the test ends, no request is left waiting.
  std::shared_ptr<void> let_all(nullptr, [&](void*) { turns->let_all(); });
  std::vector<std::future<std::string>> answers;
  for (std::size_t i = 0; i < desks.size(); ++i)
    answers.push_back(std::async(std::launch::async, [&, i] {
      if (!desks[i].stream->write_all(padded(i + 1, MIB))) return std::string("not sent");
      return shown(desks[i].reply());
    }));
  auto answered = [&] {
    return std::ranges::count_if(answers, [](auto& a) { return a.wait_for(0s) == std::future_status::ready; });
  };
  // Two frames hold the room, one of their requests at the engine; the other four wait for
  // room, however long the host is busy short of their wait.
  for (std::size_t served = 0; served < desks.size(); ++served) {
    SCOPED_TRACE(served);
    const std::size_t left = desks.size() - served;
    ASSERT_TRUE(testing::in_time([&] {
      return turns->arrived() == static_cast<int>(served) + 1 &&
             shared->room.waiting() == std::max<std::size_t>(left, 2) - 2 &&
             shared->room.held() == std::min<std::size_t>(left, 2) * share;
    })) << "waiting "
        << shared->room.waiting() << ", held " << shared->room.held() / share;
    ASSERT_TRUE(testing::in_time([&] { return answered() == static_cast<long>(served); }));
    clock.advance(settings.room_wait / 8);
    turns->let_one();
  }
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].get(), fmt::format("{} ok tables", i + 1));
  // The last share goes back just after its answer.
  EXPECT_TRUE(testing::in_time([&] { return shared->room.held() == 0; }));
}

// Two people, the clerk and a guest of the least role, whose desks read nothing until the
// test reads for them: a large answer holds up its host's write, as a desk that leaves it
// unread would.
class HostRoom : public HostLoop {
 protected:
  static constexpr std::size_t MIB = 1 << 20;
  void SetUp() override {
    HostLoop::SetUp();
    guest = database->account("guest", "battery staple", "Guest", "User");
    guest_token = database->pair("Tablet");
    desk_receive_buffer = 16 << 10;
    settings.poll = 20ms;
    settings.room_wait = 5s;
    // No news while a request waits: each reply read is the request's own.
    settings.keep_alive = 0ms;
  }
  testing::Desk guest_desk() { return signed_in(guest_token, "guest", "battery staple"); }
  // The bytes of the body that answers `command`, as the host sees it.
  std::size_t answer_bytes(std::string_view command) {
    return reply_size(Reply{1, database->run(testing::at_host(), command)});
  }

  HostSettings settings;
  std::int64_t guest = 0;
  std::string guest_token;
};

TEST_F(HostRoom, LargeAnswersWaitForTheirShareOfTheRoomAndEachPersonHoldsAtMostItsOwn) {
  ASSERT_TRUE(
      database->run(testing::at_host(),
                    R"({"command":"create_table","args":{"display_name":"Notes","fields":[)"
                    R"({"display_name":"Body","field_type":{"kind":"text","max_len":null}}]}})"));
  ASSERT_TRUE(database->run(
      testing::at_host(),
      R"({"command":"grant","args":{"role":"User","table":"notes",)"
      R"("permissions":{"read":true,"create":false,"update":false,"delete":false}}})"));
  const std::string note(MIB, 'n');
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(database->run(testing::at_host(),
                              R"({"command":"commit_edit","args":{"table":"notes","edits":[)"
                              R"({"edit":"insert","values":{"body":{"type":"text","value":")" +
                                  note + R"("}}}]}})"));
  const std::string ask =
      R"({"command":"read_records","args":{"table":"notes","ids":[1,2,3,4,5,6]}})";
  const std::size_t bytes = answer_bytes(ask);
  const std::size_t need = Room::share_of(bytes);
  const std::size_t frame = bytes + 4;
  // Room for two people's answers at once, and not for two of one person's.
  shared->room.resize(2 * need, need + need / 4);
  start(settings);
  auto first = guest_desk();
  auto second = guest_desk();
  auto clerk_desk = desk();

  // While the desk reads nothing, the answer holds the bytes of its frame, all that is left
  // of it once it is written out.
  ASSERT_TRUE(first.ask(1, ask));
  ASSERT_TRUE(testing::in_time([&] { return shared->room.held_by(guest) == frame; }));
  // The same person's next one waits, its answer let go.
  ASSERT_TRUE(second.ask(2, ask));
  ASSERT_TRUE(testing::in_time([&] { return shared->room.waiting() == 1; }));
  EXPECT_EQ(shared->room.held_by(guest), frame);
  // Another person is answered at once.
  ASSERT_TRUE(clerk_desk.ask(3, ask));
  EXPECT_EQ(shown(clerk_desk.reply()), "3 ok records");
  // The wait ends in words, and the connection goes on.
  clock.advance(settings.room_wait);
  EXPECT_EQ(shown(second.reply()), "2 err net.noRoomForAnswer");
  ASSERT_TRUE(second.ask(4, ask));
  ASSERT_TRUE(testing::in_time([&] { return shared->room.waiting() == 1; }));
  // Once the first answer has been read, the waiting read is run again and answered.
  EXPECT_EQ(shown(first.reply()), "1 ok records");
  EXPECT_EQ(shown(second.reply()), "4 ok records");
  EXPECT_TRUE(testing::in_time([&] { return shared->room.held() == 0; }));
  EXPECT_TRUE(reports().empty());
}

TEST_F(HostRoom, APingsEchoIsCountedInTheRoomOnceItsFrameIsLetGo) {
  const std::string token(6 * MIB, 'p');
  const std::string ping = R"({"command":"ping","args":{"token":")" + token + R"("}})";
  const std::size_t bytes = answer_bytes(ping);
  shared->room.resize(8 * bytes, 3 * bytes + bytes / 2);
  start(settings);
  auto first = guest_desk();
  auto second = guest_desk();
  ASSERT_TRUE(first.ask(1, ping));
  ASSERT_TRUE(testing::in_time([&] { return shared->room.held() == bytes + 4; }))
      << "the echo alone holds room";
  // Beside the first echo, the second frame's body and its echo are more than one person
  // may hold.
  ASSERT_TRUE(second.ask(2, ping));
  ASSERT_TRUE(testing::in_time([&] { return shared->room.waiting() == 1; }));
  EXPECT_EQ(shown(first.reply()), "1 ok pong");
  EXPECT_EQ(shown(second.reply()), "2 ok pong");
  EXPECT_TRUE(testing::in_time([&] { return shared->room.held() == 0; }));
  // A person's share that holds the largest frame holds its echo too, though not beside
  // its body.
  shared->room.resize(8 * bytes, Room::share_of(bytes));
  ASSERT_TRUE(first.ask(3, ping));
  EXPECT_EQ(shown(first.reply()), "3 ok pong");
  EXPECT_TRUE(testing::in_time([&] { return shared->room.held() == 0; }));
}

TEST_F(HostRoom, AChangesAnswerIsCountedAndSentWhateverTheRoomHolds) {
  // A form's save answers with the whole form, as large as its request.
  auto save = [&](int table) {
    return fmt::format(
        R"({{"command":"save_form","args":{{"table":"t{}","form":{{"name":"Big","items":[)"
        R"({{"item":"text","text":"{}","at":{{"x":1,"y":1,"w":10,"h":2}}}}]}}}}}})",
        table, std::string(6 * MIB, 'f'));
  };
  ASSERT_TRUE(database->run(testing::at_host(), table_command(1)));
  ASSERT_TRUE(database->run(testing::at_host(), table_command(2)));
  const std::size_t bytes = answer_bytes(save(2));
  const std::size_t body = fmt::format(R"({{"id":1,"command":{}}})", save(1)).size();
  // Room for its frame and no more: beside the body, the answer is past the person's share.
  shared->room.resize(Room::share_of(body), Room::share_of(body));
  start(settings);
  auto d = desk();
  ASSERT_TRUE(d.ask(1, save(1)));
  ASSERT_TRUE(testing::in_time([&] { return shared->room.held_by(clerk) == bytes + 4; }))
      << "its frame holds room while the desk reads nothing";
  EXPECT_EQ(shown(d.reply()), "1 ok form");
  EXPECT_TRUE(testing::in_time([&] { return shared->room.held() == 0; }));
}

TEST_F(HostRoom, OnePersonsLargeFramesHoldAtMostItsShareAndAFrameThatTricklesGivesItBack) {
  const std::size_t share = Room::share_of(MIB);
  shared->room.resize(2 * share, share);
  settings.room_wait = 60s;
  start(settings);
  auto first = guest_desk();
  auto second = guest_desk();
  auto clerk_desk = desk();
  const std::string first_frame = padded(1, MIB);
  const std::string second_frame = padded(2, MIB);
  // The guest begins two large frames: the head and a few bytes of each.
  ASSERT_TRUE(first.stream->write_all(first_frame.substr(0, 100)));
  ASSERT_TRUE(testing::in_time([&] { return shared->room.held_by(guest) == share; }));
  ASSERT_TRUE(second.stream->write_all(second_frame.substr(0, 100)));
  ASSERT_TRUE(testing::in_time([&] { return shared->room.waiting() == 1; }));
  // The clerk's large request finds the rest of the room.
  ASSERT_TRUE(clerk_desk.stream->write_all(padded(3, MIB)));
  EXPECT_EQ(shown(clerk_desk.reply()), "3 ok tables");
  // The first falls behind the pace that brings it whole in time: its share goes to the
  // second, which waits for it still.
  clock.advance(settings.pace_grace + 1s);
  ASSERT_TRUE(testing::in_time([&] { return shared->room.waiting() == 0; }));
  EXPECT_EQ(shared->room.held_by(guest), share);
  ASSERT_TRUE(first.stream->write_all(first_frame.substr(100)));
  EXPECT_EQ(shown(first.reply()), "1 err net.requestTooSlow");
  ASSERT_TRUE(second.stream->write_all(second_frame.substr(100)));
  EXPECT_EQ(shown(second.reply()), "2 ok tables");
  ASSERT_TRUE(first.ask(4, LIST_TABLES));
  EXPECT_EQ(shown(first.reply()), "4 ok tables");
  EXPECT_TRUE(testing::in_time([&] { return shared->room.held() == 0; }));
  EXPECT_TRUE(reports().empty());
}

TEST_F(HostLoop, AFrameOverTheLimitEndsTheConnection) {
  start();
  auto d = desk();
  ASSERT_TRUE(d.stream->write_all(std::string("\x04\x00\x00\x01", 4)));
  EXPECT_TRUE(d.ended());
  ASSERT_TRUE(testing::in_time([&] { return !reports().empty(); }));
  EXPECT_EQ(reports().back(),
            "orvan: connection ended: protocol: peer announced a 67108865 byte message, over the 67108864 byte limit");
}

TEST_F(HostLoop, ARevokedDeviceIsDeniedStaysConnectedAndListed) {
  start();
  auto d = desk();
  database->sql("UPDATE _sys_devices SET revoked = 1");
  for (std::uint64_t id : {1, 2}) {
    ASSERT_TRUE(d.ask(id, LIST_TABLES));
    auto r = d.reply();
    EXPECT_EQ(shown(r), fmt::format("{} err denied.deviceRevoked", id));
    if (r && !r->result) {
      EXPECT_EQ(r->result.error().text(),
                "not permitted: use this database from this computer: its pairing has been revoked — pair it again "
                "from the host's Sharing screen");
    }
    EXPECT_EQ(handle->connected().size(), 1u);
  }
}

TEST_F(HostLoop, AGoneAccountIsDeniedAndUnlistedAtOnce) {
  struct Case {
    const char* name;
    bool made_again;  // a new account under the same id
  };
  for (const auto& c : std::vector<Case>{{"deleted", false}, {"deleted and made again", true}}) {
    SCOPED_TRACE(c.name);
    start();
    auto d = desk();
    ASSERT_EQ(handle->connected().size(), 1u);
    database->sql(fmt::format("DELETE FROM _sys_users WHERE id = {}", clerk));
    if (c.made_again) {
      database->sql(fmt::format(
          "INSERT INTO _sys_users (id, login, display_name, created_at) VALUES ({}, 'clerk', 'Clerk', '2001-01-01 "
          "00:00:00')",
          clerk));
    }
    for (std::uint64_t id : {1, 2}) {
      ASSERT_TRUE(d.ask(id, LIST_TABLES));
      auto r = d.reply();
      EXPECT_EQ(shown(r), fmt::format("{} err denied.accountGone", id));
      if (r && !r->result) {
        EXPECT_EQ(r->result.error().text(), "not permitted: use this database: your account has been suspended or removed");
      }
      EXPECT_TRUE(handle->connected().empty());
    }
    handle.reset();
    if (!c.made_again) clerk = database->account("clerk", "correct horse", "Clerk", "Administrator");
  }
}

TEST_F(HostLoop, ALongRequestKeepsTheLinkAliveWithNews) {
  HostSettings settings;
  settings.keep_alive = 50ms;
  start(settings);
  auto d = desk();
  // The request does not finish before the desk has been kept alive.
  std::promise<void> kept;
  auto kept_alive = kept.get_future().share();
  database->pause_next([kept_alive](core::Engine&) { kept_alive.wait_for(10s); });
  ASSERT_TRUE(d.ask(1, LIST_TABLES));
  EXPECT_EQ(shown(d.reply()), fmt::format("0 news {}", database->news()->load()));
  kept.set_value();
  // Further keep-alives may come before the answer; the answer still comes.
  NetResult<Reply> r = d.reply();
  while (r && r->id == 0) r = d.reply();
  EXPECT_EQ(shown(r), "1 ok tables");
}

TEST_F(HostLoop, StoppingEndsAnIdleDeskAndAnswersNothingMore) {
  start();
  auto d = desk();
  ASSERT_TRUE(d.ask(1, LIST_TABLES));
  EXPECT_EQ(shown(d.reply()), "1 ok tables");
  handle->shutdown();
  EXPECT_TRUE(d.ended());
  EXPECT_TRUE(testing::in_time([&] { return handle->connected().empty(); }));
  EXPECT_TRUE(reports().empty()) << "stopping is a quiet end";
}

}  // namespace
}  // namespace orvan::net
