#include "orvan/core/users/secrets.hpp"

#include <argon2.h>
#include <fmt/core.h>
#include <openssl/crypto.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <semaphore>
#include <span>
#include <utility>
#include <vector>

#include "orvan/core/base/base64.hpp"
#include "orvan/core/base/random.hpp"
#include "orvan/core/base/sha256.hpp"
#include "orvan/core/said.hpp"

namespace orvan::core {

namespace {

constexpr std::uint32_t TIME_COST = 2;
constexpr std::uint32_t MEMORY_KIB = 19456;
constexpr std::uint32_t LANES = 1;
constexpr std::size_t SALT_BYTES = 16;
constexpr std::size_t HASH_BYTES = 32;

// Belongs to no account (13-byte salt, 30-byte hash, same costs as real hashes).
constexpr const char* DUMMY_HASH =
    "$argon2id$v=19$m=19456,t=2,p=1$b3J2YW50YWR1bW15MQ$WferY4Koc95HSHZaautEnYnR/kovem8xGnzomE84";

// Bytes from 240 up are drawn again, so that every character is equally likely.
template <std::size_t N>
std::string from_alphabet() {
  constexpr unsigned LIMIT = 256 - 256 % CODE_ALPHABET.size();
  std::string out;
  out.reserve(N);
  std::array<std::uint8_t, N> bytes{};
  while (out.size() < N) {
    std::size_t want = N - out.size();
    random_bytes(std::span(bytes.data(), want));
    for (std::size_t i = 0; i < want; ++i)
      if (bytes[i] < LIMIT) out.push_back(CODE_ALPHABET[bytes[i] % CODE_ALPHABET.size()]);
  }
  return out;
}

// The variant a PHC string names, or none.
std::optional<argon2_type> variant_of(std::string_view stored) {
  if (stored.starts_with("$argon2id$")) return Argon2_id;
  if (stored.starts_with("$argon2i$")) return Argon2_i;
  if (stored.starts_with("$argon2d$")) return Argon2_d;
  return std::nullopt;
}

// Standard base64 without padding, as PHC strings write it; none for any other byte.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    int v = base64_value(static_cast<unsigned char>(c));
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> held));
    }
    bits &= (1u << held) - 1;
  }
  return out;
}

// A PHC string's parts: "$argon2id$v=19$m=19456,t=2,p=1$salt$hash".
struct Phc {
  argon2_type type = Argon2_id;
  std::uint32_t version = ARGON2_VERSION_13;
  std::uint32_t memory_kib = 0, passes = 0, lanes = 0;
  std::vector<std::uint8_t> salt, hash;
};

// A decimal number up to `most`; none otherwise.
std::optional<std::uint32_t> number(std::string_view text, std::uint32_t most) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > most) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// The parts of `stored`, or none when it is not a PHC string of Argon2. A missing version
// is 19: the PHC form means it (the library alone would read 16).
std::optional<Phc> phc_of(std::string_view stored) {
  auto type = variant_of(stored);
  if (!type) return std::nullopt;
  std::vector<std::string_view> parts;
  for (std::size_t at = 1; at <= stored.size();) {
    std::size_t next = std::min(stored.find('$', at), stored.size());
    parts.push_back(stored.substr(at, next - at));
    at = next + 1;
  }
  if (parts.size() == 4) parts.insert(parts.begin() + 1, "v=19");
  if (parts.size() != 5 || !parts[1].starts_with("v=")) return std::nullopt;
  Phc phc;
  phc.type = *type;
  auto version = number(parts[1].substr(2), ARGON2_VERSION_13);
  if (!version || (*version != ARGON2_VERSION_10 && *version != ARGON2_VERSION_13)) return std::nullopt;
  phc.version = *version;
  std::string_view costs = parts[2];
  for (auto [name, into] : {std::pair{"m=", &phc.memory_kib}, std::pair{"t=", &phc.passes}, std::pair{"p=", &phc.lanes}}) {
    if (!costs.starts_with(name)) return std::nullopt;
    costs.remove_prefix(2);
    std::size_t end = std::min(costs.find(','), costs.size());
    auto n = number(costs.substr(0, end), ARGON2_MAX_MEMORY);
    if (!n) return std::nullopt;
    *into = *n;
    costs.remove_prefix(std::min(end + 1, costs.size()));
  }
  auto salt = from_base64(parts[3]);
  auto hash = from_base64(parts[4]);
  if (!costs.empty() || !salt || !hash || hash->empty()) return std::nullopt;
  phc.salt = std::move(*salt);
  phc.hash = std::move(*hash);
  return phc;
}

// The hash's working memory is mapped for each check and unmapped after it: a block that
// large, freed into a connection thread's heap, would stay with that thread.
void* system_map(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void system_unmap(void* memory, std::size_t bytes) { ::munmap(memory, bytes); }

int map_memory(std::uint8_t** memory, std::size_t bytes) {
  void* p = check_memory_calls().map(bytes);
  if (p == nullptr) return ARGON2_MEMORY_ALLOCATION_ERROR;
  *memory = static_cast<std::uint8_t*>(p);
  return ARGON2_OK;
}

void unmap_memory(std::uint8_t* memory, std::size_t bytes) {
  check_memory_calls().unmap(memory, bytes);
}

// Checks that run at once, whatever the number of connections signing in: the memory
// they take together stays bounded.
std::counting_semaphore<>& check_slots() {
  static std::counting_semaphore<> slots(PASSWORD_CHECKS_AT_ONCE);
  return slots;
}

// Runs Argon2 under `phc`'s costs and salt into `out`, in memory mapped for the run and
// within the slots of checks at once.
int run_argon2(const Phc& phc, std::string_view password, std::span<std::uint8_t> out) {
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // Read only: the flags below do not ask the library to wipe it.
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(phc.salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(phc.salt.size());
  ctx.t_cost = phc.passes;
  ctx.m_cost = phc.memory_kib;
  ctx.lanes = phc.lanes;
  ctx.threads = 1;
  ctx.version = phc.version;
  ctx.allocate_cbk = map_memory;
  ctx.free_cbk = unmap_memory;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  check_slots().acquire();
  int rc = argon2_ctx(&ctx, phc.type);
  check_slots().release();
  return rc;
}

PasswordCheck phc_check(const Phc& phc, std::string_view password) {
  std::vector<std::uint8_t> out(phc.hash.size());
  const int rc = run_argon2(phc, password, out);
  if (rc == ARGON2_MEMORY_ALLOCATION_ERROR) return PasswordCheck::not_run;
  // The outputs are compared in constant time.
  if (rc == ARGON2_OK && CRYPTO_memcmp(out.data(), phc.hash.data(), out.size()) == 0)
    return PasswordCheck::matches;
  return PasswordCheck::differs;
}

// Standard base64 without padding, as PHC strings write it.
std::string to_base64(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t bits = 0;
  int held = 0;
  for (std::uint8_t b : bytes) {
    bits = (bits << 8) | b;
    held += 8;
    while (held >= 6) {
      held -= 6;
      out.push_back(ALPHABET[(bits >> held) & 63]);
    }
    bits &= (1u << held) - 1;
  }
  if (held > 0) out.push_back(ALPHABET[(bits << (6 - held)) & 63]);
  return out;
}

}  // namespace

DbResult<std::string> hash_password(std::string_view password) {
  Phc phc;
  phc.memory_kib = MEMORY_KIB;
  phc.passes = TIME_COST;
  phc.lanes = LANES;
  phc.salt.resize(SALT_BYTES);
  random_bytes(std::span(phc.salt.data(), phc.salt.size()));
  phc.hash.resize(HASH_BYTES);
  // Made as a check is, so that making passwords leaves no memory behind either.
  if (int rc = run_argon2(phc, password, phc.hash); rc != ARGON2_OK)
    return std::unexpected(
        DbError::invalid(fmt::format("could not hash password: {}", argon2_error_message(rc))));
  return fmt::format("$argon2id$v={}$m={},t={},p={}${}${}", ARGON2_VERSION_13, MEMORY_KIB, TIME_COST, LANES,
                     to_base64(phc.salt), to_base64(phc.hash));
}

PasswordCheck check_password(const std::optional<std::string>& stored, std::string_view password) {
  static const Phc dummy = *phc_of(DUMMY_HASH);
  // A check that could not run says so for a missing account too, or the answer would tell.
  if (!stored)
    return phc_check(dummy, password) == PasswordCheck::not_run ? PasswordCheck::not_run
                                                                : PasswordCheck::differs;
  auto phc = phc_of(*stored);
  return phc ? phc_check(*phc, password) : PasswordCheck::differs;
}

DbError password_check_not_run() {
  return DbError::invalid(
      "the host is too busy to check the password just now. Try again in a moment",
      Said("signIn.hostBusy"));
}

CheckMemoryCalls& check_memory_calls() {
  static CheckMemoryCalls calls{system_map, system_unmap};
  return calls;
}

std::string hash_token(std::string_view token) { return sha256_hex(token); }

std::string generate_token() { return from_alphabet<20>(); }

std::string generate_pairing_code() {
  std::string code = from_alphabet<8>();
  code.insert(4, "-");
  return code;
}

std::string normalise_code(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    if (c >= 'a' && c <= 'z')
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      out.push_back(c);
  }
  return out;
}

}  // namespace orvan::core
