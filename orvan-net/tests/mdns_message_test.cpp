#include "mdns_message.hpp"

#include <gtest/gtest.h>

#include <random>

namespace orvan::net::mdns {
namespace {

using Bytes = std::vector<std::uint8_t>;

Name name(std::string_view text) { return *Name::parse(text); }

Message sample() {
  Message m;
  m.id = 0x1234;
  m.response = true;
  m.authoritative = true;
  m.questions.push_back({name("_orvan._tcp.local."), static_cast<std::uint16_t>(Type::Ptr), true});
  Name service = Name::under("Ann's Club (2)", name("_orvan._tcp.local."));
  m.answers.push_back(make_record(name("_orvan._tcp.local."), Ptr{service}, 4500, false));
  m.answers.push_back(make_record(service, Srv{0, 0, 50123, name("Ann.local.")}, 120, true));
  m.answers.push_back(make_record(service, Txt{{"db=Club", "fp=ab", "flag", ""}}, 4500, true));
  m.additionals.push_back(make_record(name("Ann.local."), A{{192, 168, 1, 20}}, 120, true));
  m.additionals.push_back(make_record(
      name("Ann.local."), Aaaa{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}, 0, true));
  Record other;
  other.name = service;
  other.type = static_cast<std::uint16_t>(Type::Nsec);
  other.data = Opaque{{1, 2, 3}};
  m.authorities.push_back(other);
  return m;
}

TEST(MdnsMessage, RoundTripKeepsEveryRecordAndBit) {
  Message m = sample();
  Bytes bytes = encode(m);
  auto back = decode(bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
  EXPECT_EQ(encode(*back), bytes);
  // The instance label keeps its dot-free punctuation and blanks as one label.
  EXPECT_EQ(std::get<Ptr>(back->answers[0].data).target.labels.front(), "Ann's Club (2)");
}

TEST(MdnsMessage, NamesCompareWithoutCaseAndParseDotted) {
  EXPECT_EQ(name("Ann.LOCAL."), name("ann.local"));
  EXPECT_FALSE(name("ann.local.") == name("ann.local.x"));
  EXPECT_EQ(name("a.b.").text(), "a.b.");
  EXPECT_FALSE(Name::parse("a..b"));
  EXPECT_FALSE(Name::parse(std::string(64, 'x') + ".local"));
  EXPECT_FALSE(Name::parse(std::string(60, 'x') + "." + std::string(60, 'x') + "." +
                           std::string(60, 'x') + "." + std::string(60, 'x') + "." +
                           std::string(60, 'x')));
}

// A response as other responders write it: names compressed by pointers.
TEST(MdnsMessage, ReadsCompressedNames) {
  Bytes p = {0x00, 0x00, 0x84, 0x00, 0, 0, 0, 2, 0, 0, 0, 0};
  // answer 1: _orvan._tcp.local. PTR Ann._orvan._tcp.local.
  std::size_t service_type = p.size();
  for (std::string_view label : {"_orvan", "_tcp", "local"}) {
    p.push_back(static_cast<std::uint8_t>(label.size()));
    p.insert(p.end(), label.begin(), label.end());
  }
  p.push_back(0);
  p.insert(p.end(), {0, 12, 0, 1, 0, 0, 0x11, 0x94, 0, 6, 3, 'A', 'n', 'n', 0xC0,
                     static_cast<std::uint8_t>(service_type)});
  // answer 2: (pointer to Ann._orvan…) SRV 0 0 80 host.(pointer to local.)
  std::size_t instance = p.size() - 6;
  std::size_t local = service_type + 1 + 6 + 1 + 4;
  p.insert(p.end(), {0xC0,
                     static_cast<std::uint8_t>(instance),
                     0,
                     33,
                     0x80,
                     1,
                     0,
                     0,
                     0,
                     120,
                     0,
                     13,
                     0,
                     0,
                     0,
                     0,
                     0,
                     80,
                     4,
                     'h',
                     'o',
                     's',
                     't',
                     0xC0,
                     static_cast<std::uint8_t>(local)});
  auto m = decode(p);
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->answers.size(), 2u);
  EXPECT_EQ(std::get<Ptr>(m->answers[0].data).target.text(), "Ann._orvan._tcp.local.");
  EXPECT_EQ(m->answers[1].name.text(), "Ann._orvan._tcp.local.");
  EXPECT_TRUE(m->answers[1].cache_flush);
  const Srv& srv = std::get<Srv>(m->answers[1].data);
  EXPECT_EQ(srv.port, 80);
  EXPECT_EQ(srv.target.text(), "host.local.");
}

TEST(MdnsMessage, RefusesMalformedPacketsSayingWhere) {
  const Bytes header_one_answer = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  auto with = [&](Bytes tail) {
    Bytes p = header_one_answer;
    p.insert(p.end(), tail.begin(), tail.end());
    return p;
  };
  auto question = [](Bytes tail) {
    Bytes p = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    p.insert(p.end(), tail.begin(), tail.end());
    return p;
  };
  struct Case {
    const char* what;
    Bytes packet;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"short header", {0, 0, 0x84}, "packet ends at byte 2"},
      {"counts beyond the packet",
       {0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 1, 2, 3},
       "counts in the header"},
      {"label past the end", question({9, 'a', 'b', 'c', 'd'}), "label at byte 12 runs past"},
      {"name without its end", question({1, 'a', 1, 'b', 1, 'c'}), "name at byte 12 runs past"},
      {"pointer to itself", question({0xC0, 12, 0, 1, 0}), "does not point backwards"},
      {"pointer forwards", with({0xC0, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "does not point backwards"},
      {"pointer cut in half", question({1, 'a', 1, 'b', 0xC0}), "pointer at byte 16 runs past"},
      {"reserved label type", question({0x40, 0, 0, 1, 0}), "label type 0x40"},
      {"record without its data length", with({1, 'a', 0, 0, 1, 0, 1, 0, 0, 0, 0}),
       "packet ends at byte 23"},
      {"data longer than the packet", with({0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 9, 1, 2}),
       "runs past the packet"},
      {"A of 3 bytes", with({0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 3, 1, 2, 3}), "A record at byte 23"},
      {"AAAA of 4 bytes", with({0, 0, 28, 0, 1, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4}), "AAAA record"},
      {"SRV too short", with({0, 0, 33, 0, 1, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 80}), "SRV record"},
      {"SRV name past its length",
       with({0, 0, 33, 0, 1, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 80, 1, 'x', 0}), "SRV record"},
      {"PTR shorter than its length", with({0, 0, 12, 0, 1, 0, 0, 0, 0, 0, 3, 0, 9, 9}),
       "does not fill its length"},
      {"TXT string past its length", with({0, 0, 16, 0, 1, 0, 0, 0, 0, 0, 2, 5, 'a'}),
       "TXT record"},
  };
  for (const Case& c : cases) {
    auto m = decode(c.packet);
    ASSERT_FALSE(m) << c.what;
    EXPECT_NE(m.error().find(c.says), std::string::npos) << c.what << ": " << m.error();
  }
}

TEST(MdnsMessage, NameOfMoreThan255BytesThroughPointersIsRefused) {
  // Eight names of 40 bytes each, every one ending in a pointer to the one before.
  Bytes p = {0, 0, 0x84, 0, 0, 8, 0, 0, 0, 0, 0, 0};
  std::size_t previous = 0;
  for (int i = 0; i < 8; ++i) {
    std::size_t at = p.size();
    p.push_back(39);
    p.insert(p.end(), 39, 'x');
    if (i == 0) {
      p.push_back(0);
    } else {
      p.push_back(static_cast<std::uint8_t>(0xC0 | previous >> 8));
      p.push_back(static_cast<std::uint8_t>(previous));
    }
    p.insert(p.end(), {0, 1, 0, 1});
    previous = at;
  }
  auto m = decode(p);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().find("longer than 255 bytes"), std::string::npos) << m.error();
}

// Cut and flipped versions of a real message either read or are refused; none reads
// past the packet (the sanitizers watch) or takes long.
TEST(MdnsMessage, DamagedPacketsNeverReadPastTheirEnd) {
  Bytes good = encode(sample());
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    Bytes part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(decode(part)) << "cut at " << cut;
  }
  std::mt19937 random(7);
  for (int round = 0; round < 5000; ++round) {
    Bytes damaged = good;
    for (int flips = 0; flips < 3; ++flips)
      damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
    auto m = decode(damaged);
    if (m) {
      EXPECT_TRUE(decode(encode(*m))) << "round " << round;
    }
  }
}

TEST(MdnsMessage, TxtValuesByKey) {
  Txt txt{{"db=Club=2", "FP=ab", "bare", "fp=later", "=novalue"}};
  EXPECT_EQ(txt_value(txt, "db"), "Club=2");
  EXPECT_EQ(txt_value(txt, "fp"), "ab");
  EXPECT_EQ(txt_value(txt, "bare"), "");
  EXPECT_EQ(txt_value(txt, "srv"), std::nullopt);
  EXPECT_EQ(txt_value(txt, ""), std::nullopt);
}

}  // namespace
}  // namespace orvan::net::mdns
