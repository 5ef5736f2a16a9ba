#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/users/secrets.hpp"
#include "resident_memory.hpp"

namespace orvan::core {
namespace {

constexpr std::string_view PREFIX = "$argon2id$v=19$m=19456,t=2,p=1$";

TEST(PasswordHash, IsAFreshlySaltedPhcStringThatVerifies) {
  auto a = hash_password("correct horse");
  auto b = hash_password("correct horse");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 97u);
  EXPECT_TRUE(a->starts_with(PREFIX)) << *a;
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(password_matches(*a, "correct horse"));
  EXPECT_TRUE(password_matches(*b, "correct horse"));
  EXPECT_FALSE(password_matches(*a, "correct horse "));
  EXPECT_FALSE(password_matches(*a, "Correct horse"));
}

TEST(PasswordHash, SpacesAroundThePasswordArePartOfIt) {
  auto h = hash_password("  spaced out  ");
  ASSERT_TRUE(h);
  EXPECT_TRUE(password_matches(*h, "  spaced out  "));
  EXPECT_FALSE(password_matches(*h, "spaced out"));
}

// Made by Debian's argon2 command with other costs:
//   printf 'hunter22' | argon2 somesaltsalt -id -t 3 -k 4096 -p 2 -l 24 -e
TEST(PasswordHash, AHashWithOtherCostsStillVerifies) {
  const std::string other =
      "$argon2id$v=19$m=4096,t=3,p=2$c29tZXNhbHRzYWx0$NqRTuXezhykGb12+9dY92uqDA1syNSLw";
  EXPECT_TRUE(password_matches(other, "hunter22"));
  EXPECT_FALSE(password_matches(other, "hunter23"));
}

TEST(PasswordHash, AnArgon2iHashWithoutItsVersionReadsAsVersion19) {
  //   printf 'hunter22' | argon2 somesaltsalt -i -t 2 -k 1024 -e, with "v=19$" taken out
  const std::string without =
      "$argon2i$m=1024,t=2,p=1$c29tZXNhbHRzYWx0$qP8/Yyi+LJZjlr4pz8WQIjGI35pKN8iwsGi/WhJIgSU";
  EXPECT_TRUE(password_matches(without, "hunter22"));
  EXPECT_FALSE(password_matches(without, "hunter21"));
}

TEST(PasswordHash, WhatIsNotAHashNeverMatches) {
  for (std::string stored : {std::string(""), std::string("hunter22"),
                             std::string("$argon2x$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaA"),
                             std::string("$argon2id$v=99$m=4096,t=3,p=2$c29tZXNhbHRzYWx0$"
                                         "NqRTuXezhykGb12+9dY92uqDA1syNSLw")}) {
    EXPECT_FALSE(password_matches(stored, "hunter22")) << stored;
    EXPECT_FALSE(password_matches(stored, stored)) << stored;
  }
  EXPECT_FALSE(password_matches(std::nullopt, "hunter22"));
  EXPECT_FALSE(password_matches(std::nullopt, ""));
}

std::int64_t resident() { return orvan::testing::resident_bytes(); }

TEST(PasswordHash, ChecksOnManyThreadsHoldTheMemoryOfAFewAtMostAndGiveItBack) {
  auto h = hash_password("correct horse");
  ASSERT_TRUE(h);
  ASSERT_TRUE(password_matches(*h, "correct horse"));
  const std::int64_t before = resident();
  // Each check works in 19 MiB; sixteen at once would hold over 300 MiB.
  std::atomic<bool> checking{true};
  std::int64_t most = before;
  std::thread watch([&] {
    while (checking.load()) {
      most = std::max(most, resident());
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  std::atomic<int> matched{0};
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      for (int j = 0; j < 2; ++j) matched += password_matches(*h, i == 0 && j == 0 ? "correct horse" : "wrong");
    });
  for (auto& t : threads) t.join();
  checking.store(false);
  watch.join();
  EXPECT_EQ(matched.load(), 1);
  constexpr std::int64_t MIB = 1 << 20;
  EXPECT_LT(most - before, (PASSWORD_CHECKS_AT_ONCE * 19 + 16) * MIB) << "MiB at most: " << (most - before) / MIB;
  EXPECT_LT(resident() - before, 16 * MIB) << "MiB kept: " << (resident() - before) / MIB;
}

TEST(TokenHash, IsTheSha256InLowerCaseHex) {
  // printf abc | sha256sum
  EXPECT_EQ(hash_token("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(hash_token("ABC"), hash_token("abc"));
  EXPECT_EQ(hash_token("").size(), 64u);
}

TEST(Codes, TokensAndPairingCodesUseOnlyTheAlphabet) {
  for (int i = 0; i < 50; ++i) {
    auto token = generate_token();
    ASSERT_EQ(token.size(), 20u);
    for (char c : token) EXPECT_NE(CODE_ALPHABET.find(c), std::string_view::npos) << token;
    auto code = generate_pairing_code();
    ASSERT_EQ(code.size(), 9u);
    EXPECT_EQ(code[4], '-');
    for (std::size_t k = 0; k < code.size(); ++k)
      if (k != 4) {
        EXPECT_NE(CODE_ALPHABET.find(code[k]), std::string_view::npos) << code;
      }
  }
  EXPECT_NE(generate_token(), generate_token());
}

TEST(Codes, EveryCharacterOfTheAlphabetComesUp) {
  std::string seen;
  for (int i = 0; i < 200; ++i) seen += generate_token();
  for (char c : CODE_ALPHABET) EXPECT_NE(seen.find(c), std::string::npos) << c;
}

TEST(Codes, NormalisingKeepsAsciiLettersAndDigitsInCapitals) {
  EXPECT_EQ(normalise_code("abcd-2345"), "ABCD2345");
  EXPECT_EQ(normalise_code("  ABCD  2345 "), "ABCD2345");
  EXPECT_EQ(normalise_code("äb\xC3\x84-c_d.9"), "BCD9");
  EXPECT_EQ(normalise_code(""), "");
}

TEST(SecretJson, IsThePlainString) {
  auto s = json::from_text<Secret>(R"("pa\"ss")");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->expose(), "pa\"ss");
  EXPECT_EQ(json::to_text(*s), R"("pa\"ss")");
  EXPECT_FALSE(json::from_text<Secret>("5"));
}

}  // namespace
}  // namespace orvan::core
