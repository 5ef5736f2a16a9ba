/*
 * Pins down the password, token, code and secret helpers by calling them and judging what comes
 * back. Hashes made by hash_password, or written by another tool with other costs, go through
 * check_password, whose three outcomes are told apart where working memory is taken away. Two
 * further tests run the same calls on sixteen threads while a watcher samples the memory of the
 * process, so a limit on simultaneous hashing shows up as a bound on memory.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "no_check_memory.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/users/secrets.hpp"
#include "resident_memory.hpp"

namespace orvan::core {
namespace {

constexpr std::string_view PREFIX = "$argon2id$v=19$m=19456,t=2,p=1$";

// Folds differs and not_run into false, so a false from here does not say which it was. The test
// about missing working memory calls check_password itself for that reason.
bool password_matches(const std::optional<std::string>& stored, std::string_view password) {
  return check_password(stored, password) == PasswordCheck::matches;
}

TEST(PasswordHash, IsAFreshlySaltedPhcStringThatVerifies) {
  auto a = hash_password("correct horse");
  auto b = hash_password("correct horse");
  ASSERT_TRUE(a && b);
  // The prefix takes 31 characters and leaves 66, which fits a 16-byte salt (22 in unpadded
  // base64), a '$' and a 32-byte hash (43).
  EXPECT_EQ(a->size(), 97u);
  EXPECT_TRUE(a->starts_with(PREFIX)) << *a;
  // The same password gives two strings because the salt differs, so stored hashes can be compared
  // only through check_password, not with each other.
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
  // The known version 19 hash reappears here with v=99, so it is the version alone that turns it
  // down. Typing the stored string itself must fail too: plain text in the column, even an empty
  // string, never serves as its own password.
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

TEST(PasswordHash, ACheckWithoutItsWorkingMemoryIsNotRunRatherThanWrong) {
  auto h = hash_password("correct horse");
  ASSERT_TRUE(h);
  // An absent hash still gives not_run without memory, which shows that real hashing work is done
  // for it. Plain text gives differs either way, since there is nothing to compute.
  const struct {
    const char* name;
    std::optional<std::string> stored;
    std::string typed;
    PasswordCheck with_memory;
    PasswordCheck without;
  } cases[] = {
      {"the right password", *h, "correct horse", PasswordCheck::matches, PasswordCheck::not_run},
      {"a wrong password", *h, "wrong", PasswordCheck::differs, PasswordCheck::not_run},
      {"no account: the stand-in hash", std::nullopt, "correct horse", PasswordCheck::differs,
       PasswordCheck::not_run},
      {"no hash at all: nothing to run", "plain text", "plain text", PasswordCheck::differs,
       PasswordCheck::differs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_password(c.stored, c.typed), c.with_memory);
    {
      // Lives only for this block, so the check after it runs with memory again and shows that a
      // refused check leaves nothing broken behind.
      orvan::testing::NoCheckMemory none;
      EXPECT_EQ(check_password(c.stored, c.typed), c.without);
    }
    EXPECT_EQ(check_password(c.stored, c.typed), c.with_memory) << "the memory is back";
  }
  // Stays in place to the end of the test, so making a new hash must fail with an error instead of
  // returning a string.
  orvan::testing::NoCheckMemory none;
  auto refused = hash_password("correct horse");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "could not hash password: Memory allocation error");
}

std::int64_t resident() { return orvan::testing::resident_bytes(); }

constexpr std::int64_t MIB = 1 << 20;

// The most resident memory rose over where it was while `work` ran twice on each of sixteen
// threads, and what of it was kept after.
struct Rise {
  std::int64_t most = 0;
  std::int64_t kept = 0;
};
Rise rise_of(const std::function<void(int)>& work) {
  const std::int64_t before = resident();
  std::atomic<bool> working{true};
  // Written by the watcher alone while it runs and read here only after it is joined, so it needs
  // no atomic.
  std::int64_t most = before;
  std::thread watch([&] {
    while (working.load()) {
      most = std::max(most, resident());
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      // Thread i gets the numbers 2i and 2i + 1, so the threads together cover 0 to 31 once each;
      // thread 15 gets 30 and 31.
      for (int j = 0; j < 2; ++j) work(2 * i + j);
    });
  for (auto& t : threads) t.join();
  // The watcher is stopped after the workers are joined, so it samples through the whole of their
  // work.
  working.store(false);
  watch.join();
  return {most - before, resident() - before};
}

// Each hash works in 19 MiB; sixteen at once would hold over 300 MiB.
constexpr std::int64_t AT_MOST = (PASSWORD_CHECKS_AT_ONCE * 19 + 16) * MIB;
constexpr std::int64_t KEPT_AT_MOST = 16 * MIB;

TEST(PasswordHash, ChecksOnManyThreadsHoldTheMemoryOfAFewAtMostAndGiveItBack) {
  auto h = hash_password("correct horse");
  ASSERT_TRUE(h);
  // Run once before measuring, so that what a first check sets up and keeps counts in the starting
  // figure and not in the rise.
  ASSERT_TRUE(password_matches(*h, "correct horse"));
  std::atomic<int> matched{0};
  // Only call 0 of the 32 types the right password, so a count of exactly one shows that no thread
  // picked up another's result.
  Rise rise = rise_of([&](int n) { matched += password_matches(*h, n == 0 ? "correct horse" : "wrong"); });
  EXPECT_EQ(matched.load(), 1);
  EXPECT_LT(rise.most, AT_MOST) << "MiB at most: " << rise.most / MIB;
  EXPECT_LT(rise.kept, KEPT_AT_MOST) << "MiB kept: " << rise.kept / MIB;
}

TEST(PasswordHash, HashesOnManyThreadsHoldTheMemoryOfAFewAtMostAndGiveItBack) {
  ASSERT_TRUE(hash_password("warm up"));
  // Sized beforehand so that each call writes its own element without a lock. A failed hash
  // becomes an empty string, which matches no password below.
  std::vector<std::string> made(32);
  Rise rise = rise_of([&](int n) { made[n] = hash_password(fmt::format("password {}", n)).value_or(""); });
  EXPECT_LT(rise.most, AT_MOST) << "MiB at most: " << rise.most / MIB;
  EXPECT_LT(rise.kept, KEPT_AT_MOST) << "MiB kept: " << rise.kept / MIB;
  for (int n : {0, 17, 31}) {
    EXPECT_TRUE(password_matches(made[n], fmt::format("password {}", n))) << made[n];
    // The password of n + 1 belongs to the neighbouring hash, so results swapped between threads
    // would show here.
    EXPECT_FALSE(password_matches(made[n], fmt::format("password {}", n + 1))) << made[n];
  }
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
    // Four characters, a dash and four more make up the nine.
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
  // 200 tokens of 20 characters give 4000 draws, enough that a character still missing points to
  // the generator and not to chance.
  for (int i = 0; i < 200; ++i) seen += generate_token();
  for (char c : CODE_ALPHABET) EXPECT_NE(seen.find(c), std::string::npos) << c;
}

TEST(Codes, NormalisingKeepsAsciiLettersAndDigitsInCapitals) {
  EXPECT_EQ(normalise_code("abcd-2345"), "ABCD2345");
  EXPECT_EQ(normalise_code("  ABCD  2345 "), "ABCD2345");
  // Both the small and the capital umlaut are two bytes outside ASCII and drop out whole, leaving
  // b, c, d and 9. The dash also ends the \x84 escape, which would otherwise swallow a following
  // hex digit.
  EXPECT_EQ(normalise_code("äb\xC3\x84-c_d.9"), "BCD9");
  EXPECT_EQ(normalise_code(""), "");
}

TEST(SecretJson, IsThePlainString) {
  // The raw literal holds an escaped quote, so reading must unescape it and writing must escape it
  // again. A JSON number is refused, not turned into a string.
  auto s = json::from_text<Secret>(R"("pa\"ss")");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->expose(), "pa\"ss");
  EXPECT_EQ(json::to_text(*s), R"("pa\"ss")");
  EXPECT_FALSE(json::from_text<Secret>("5"));
}

}  // namespace
}  // namespace orvan::core
