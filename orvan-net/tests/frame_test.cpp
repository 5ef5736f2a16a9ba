/*
 * Checks how length-prefixed JSON frames are read from and written to a byte stream, using
 * scripted streams in place of sockets. A frame is a four-byte length followed by that many body
 * bytes. The tests cover three paths: blocking reads that take one frame per call, writes that
 * send a frame whole or not at all, and a buffer that is filled by one call and emptied by
 * another. Each test builds its own streams, so no state passes between tests. Size limits are
 * tested on the exact boundary and one byte above it.
 */
#include <gtest/gtest.h>

#include "orvan/net/frame.hpp"
#include "orvan/net/messages.hpp"
#include "test_stream.hpp"

namespace orvan::net {
namespace {

using testing::framed;
using testing::header;
using testing::ScriptedStream;

std::string error_text(const NetError& e) { return e.text(); }

TEST(ReadFrame, EveryFailureIsWorded) {
  // A complete, valid greeting body. Some cases below cut it short or append to it, so the damage
  // is the only reason they fail.
  const std::string hello = R"({"protocol":1,"server":"Desk","database":"Club","pairing_open":false,"database_id":null})";
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;  // the error's display text, or its start with "…"
  };
  // The explicit length in the first case matters: built from the literal alone, the string would
  // end at the first NUL and hold no bytes. An empty body is a legal frame of length zero, so it
  // gets past framing and fails as JSON instead.
  const std::vector<Case> cases = {
      {"short header", std::string("\0\0", 2), "io: the connection ended inside a frame"},
      {"nothing at all", "", "io: the connection ended inside a frame"},
      {"over the limit", header(67'108'865) + "{}", "protocol: peer announced a 67108865 byte message, over the 67108864 byte limit"},
      {"half a frame", header(40) + hello.substr(0, 20), "io: the connection ended inside a frame"},
      {"bad JSON", framed("{\"protocol\":"), "json: …"},
      {"empty body", framed(""), "json: …"},
      {"trailing characters", framed(hello + "x"), "json: trailing characters…"},
      {"wrong kind", framed(R"({"welcome":"refused","args":{"reason":"no"}})"), "json: missing field `protocol`…"},
      {"not an object", framed(R"("hello")"), "json: invalid type: string \"hello\", expected struct Hello…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream s({ScriptedStream::bytes(c.bytes)});
    auto got = read_frame<Hello>(s);
    ASSERT_FALSE(got.has_value());
    std::string text = error_text(got.error());
    if (c.text.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so dropping three bytes leaves the prefix to
      // compare. The rest of such a message is not pinned.
      EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - 3))) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST(ReadFrame, OverLimitLengthReadsNoBodyByte) {
  ScriptedStream s({ScriptedStream::bytes(header(67'108'865)), ScriptedStream::bytes(std::string(100, 'x'))});
  auto got = read_body(s);
  ASSERT_FALSE(got.has_value());
  // Only the header was consumed. All 100 body bytes are still waiting, so the length is judged
  // before any body is read.
  EXPECT_EQ(s.pending(), 100u);
}

TEST(ReadFrame, BodyAfterLineFeedAndAcrossManyReads) {
  std::string body = R"({"protocol":1,"server":"Desk","database":"Club","pairing_open":true,"database_id":"d1"})";
  std::deque<ScriptedStream::Arrival> script;
  // Each byte arrives on its own, so both header and body must be assembled over many reads. The
  // line feed counts in the announced length and is accepted as trailing JSON whitespace, unlike
  // the "x" in the failure table.
  for (char c : framed(body + "\n")) script.push_back(ScriptedStream::bytes(std::string(1, c)));
  ScriptedStream s(std::move(script));
  auto got = read_frame<Hello>(s);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->database_id, "d1");
  EXPECT_TRUE(got->pairing_open);
}

TEST(ReadFrame, JsonFailureLeavesTheNextFrameReadable) {
  std::string hello = R"({"protocol":1,"server":"S","database":"D","pairing_open":false})";
  // Both frames arrive together. The first call must consume its whole bad body and nothing beyond
  // it, or the second call would start reading at the wrong byte.
  ScriptedStream s({ScriptedStream::bytes(framed("[1,2") + framed(hello))});
  EXPECT_FALSE(read_frame<Hello>(s).has_value());
  auto second = read_frame<Hello>(s);
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_EQ(second->server, "S");
}

TEST(ReadFrame, AGreetingIsCappedBeforeSignIn) {
  core::ManualClock clock;
  struct Case {
    std::uint32_t announced;
    bool refused;
  };
  for (auto c : {Case{65'536, false}, Case{65'537, true}}) {
    SCOPED_TRACE(c.announced);
    // The body is all spaces, which is not a JSON value. It can still succeed because read_body
    // returns raw bytes without parsing them.
    ScriptedStream s({ScriptedStream::bytes(header(c.announced) + std::string(c.announced, ' '))});
    auto got = read_body(s, FrameLimits::greeting(clock, std::chrono::seconds(30)));
    if (c.refused) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), "protocol: peer announced a 65537 byte message, over the 65536 byte limit");
      EXPECT_EQ(s.pending(), c.announced);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(got->size(), c.announced);
    }
  }
}

TEST(ReadFrame, OneDeadlineBoundsTheWholeFrame) {
  // A peer that sends one byte every ten seconds never lets a single read time out, but the
  // frame as a whole is due within thirty seconds.
  core::ManualClock clock;
  std::deque<ScriptedStream::Arrival> script;
  for (char c : framed("{}")) script.push_back(ScriptedStream::bytes(std::string(1, c)));
  ScriptedStream s(std::move(script));
  s.tick(&clock, std::chrono::seconds(10));
  auto limits = FrameLimits::greeting(clock, std::chrono::seconds(30));
  auto got = read_body(s, limits);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "io: " + std::make_error_code(std::errc::timed_out).message());
  using ms = std::chrono::milliseconds;
  // Each read is given what is left of the thirty seconds, not a fresh allowance. After three
  // ten-second reads nothing remains, so the call fails with three of the frame's six bytes read
  // and no fourth read tried.
  std::vector<std::optional<ms>> expected = {ms(30'000), ms(20'000), ms(10'000)};
  EXPECT_EQ(s.deadlines, expected);
  EXPECT_EQ(s.reads, 3);
}

TEST(ReadFrame, APassedReadDeadlineIsAnIoFailure) {
  ScriptedStream s({ScriptedStream::bytes(std::string("\0\0", 2)), ScriptedStream::timeout()});
  auto got = read_body(s);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(std::holds_alternative<net_error::Io>(got.error()));
}

TEST(WriteFrame, TheLimitIsExactInBothDirections) {
  // A JSON string body of exactly the limit, and one byte more.
  std::string at_limit = "\"" + std::string(MAX_FRAME_BYTES - 2, 'a') + "\"";
  {
    ScriptedStream out;
    ASSERT_TRUE(write_body(out, at_limit).has_value());
    // Header and body go out in a single write, followed by one flush.
    EXPECT_EQ(out.writes, 1);
    EXPECT_EQ(out.flushes, 1);
    EXPECT_EQ(out.written.size(), MAX_FRAME_BYTES + 4);
    ScriptedStream in({ScriptedStream::bytes(std::move(out.written))});
    auto back = read_frame<std::string>(in);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(back->size(), MAX_FRAME_BYTES - 2);
  }
  ScriptedStream out;
  auto refused = write_body(out, at_limit + " ");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "protocol: message of 67108865 bytes exceeds the 67108864 byte limit");
  // The size is checked before anything is sent. Not even a header reaches the stream, so the peer
  // is not left waiting for a body.
  EXPECT_EQ(out.writes, 0);
  EXPECT_TRUE(out.written.empty());
}

TEST(WriteFrame, AReplyOverTheLimitIsAnsweredWithAWordedError) {
  // The text alone fills the limit, so the JSON around it must push the reply over.
  Reply big{9, core::Response(core::response::Pong{std::string(MAX_FRAME_BYTES, 'p')})};
  ScriptedStream out;
  ASSERT_TRUE(write_reply(out, big).has_value());
  ScriptedStream in({ScriptedStream::bytes(std::move(out.written))});
  auto back = read_frame<Reply>(in);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  // The write succeeds, but what is sent is an error under the same id, so the requester can still
  // match it to its call.
  EXPECT_EQ(back->id, 9u);
  ASSERT_FALSE(back->result.has_value());
  EXPECT_NE(back->result.error().text().find("more than the 67108864 bytes one message may carry"), std::string::npos)
      << back->result.error().text();
}

TEST(FrameBuffer, HoldsPartsAndYieldsWholeFramesInOrder) {
  FrameBuffer buffer;
  for (int held = 0; held < 4; ++held) {
    FrameBuffer partial;
    ScriptedStream s({ScriptedStream::bytes(header(5).substr(0, held))});
    if (held > 0) {
      ASSERT_TRUE(partial.fill_from(s).has_value());
    }
    // A result has three outcomes: an error, success with no body yet, and success with a body.
    // Zero to three header bytes must give the second, not an error.
    auto none = partial.take_body();
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value()) << held << " bytes held";
  }

  ScriptedStream s({ScriptedStream::bytes(framed("[1]") + framed("[2]") + header(3).substr(0, 2))});
  auto got = buffer.fill_from(s);
  ASSERT_TRUE(got.has_value());
  // Two frames of 4 + 3 bytes plus two bytes of the next header make 16.
  EXPECT_EQ(*got, 16u);
  std::vector<std::string> bodies;
  while (true) {
    auto b = buffer.take_body();
    ASSERT_TRUE(b.has_value());
    if (!*b) break;
    bodies.push_back(**b);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"[1]", "[2]"}));
  EXPECT_EQ(buffer.size(), 2u);

  // The third header is split across two fills, so the two bytes left in the buffer must join
  // these.
  ScriptedStream rest({ScriptedStream::bytes(header(3).substr(2) + "[3]")});
  ASSERT_TRUE(buffer.fill_from(rest).has_value());
  auto third = buffer.take_body();
  ASSERT_TRUE(third.has_value() && third->has_value());
  EXPECT_EQ(**third, "[3]");
  EXPECT_TRUE(buffer.empty());
}

TEST(FrameBuffer, DeadlinesBetweenBytesLoseNothing) {
  std::string frame = framed(R"({"id":1})");
  std::deque<ScriptedStream::Arrival> script;
  for (char c : frame) {
    script.push_back(ScriptedStream::bytes(std::string(1, c)));
    script.push_back(ScriptedStream::timeout());
  }
  ScriptedStream s(std::move(script));
  FrameBuffer buffer;
  std::optional<std::string> body;
  int timeouts = 0;
  while (!body) {
    auto got = buffer.fill_from(s);
    if (!got) {
      // A timeout is reported as an error, yet the bytes already buffered stay valid and the
      // caller may simply try again.
      EXPECT_TRUE(got.error().timed_out());
      ++timeouts;
      continue;
    }
    ASSERT_GT(*got, 0u);
    auto b = buffer.take_body();
    ASSERT_TRUE(b.has_value());
    body = *b;
  }
  EXPECT_EQ(*body, R"({"id":1})");
  // The frame is 12 bytes long. The body completes on the twelfth, so the loop ends before the
  // last scripted timeout and counts 11.
  EXPECT_EQ(timeouts, static_cast<int>(frame.size()) - 1);
}

TEST(FrameBuffer, AnOverLimitHeaderFailsBeforeItsBody) {
  struct Case {
    std::size_t limit;
    std::uint32_t announced;
    std::string text;
  };
  const std::vector<Case> cases = {
      {MAX_FRAME_BYTES, 67'108'865, "protocol: peer announced a 67108865 byte message, over the 67108864 byte limit"},
      {MAX_GREETING_BYTES, 65'537, "protocol: peer announced a 65537 byte message, over the 65536 byte limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced);
    FrameBuffer buffer;
    ScriptedStream s({ScriptedStream::bytes(header(c.announced))});
    // Filling succeeds because the limit is applied by take_body, to which it is passed. With only
    // the header held, the answer must be an error rather than a request for more bytes.
    ASSERT_TRUE(buffer.fill_from(s).has_value());
    auto got = buffer.take_body(c.limit);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), c.text);
  }
}

TEST(FrameBuffer, ReadsAtMostOneChunk) {
  ScriptedStream s({ScriptedStream::bytes(std::string(40'000, 'x'))});
  FrameBuffer buffer;
  auto got = buffer.fill_from(s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, READ_CHUNK);
  // One fill makes one read of at most READ_CHUNK bytes, even when more is ready. The remainder
  // stays in the stream for a later call.
  EXPECT_EQ(s.asked, std::vector<std::size_t>{READ_CHUNK});
}

}  // namespace
}  // namespace orvan::net
