#include "orvan/core/users/secrets.hpp"

#include <argon2.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <fmt/core.h>

#include "orvan/core/base/random.hpp"
#include "orvan/core/base/sha256.hpp"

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

// The library reads a missing version as 16; the PHC form means 19 then.
std::string with_version(std::string_view stored) {
  auto after = stored.find('$', 1);
  std::string out(stored);
  if (after != std::string_view::npos && !stored.substr(after).starts_with("$v="))
    out.insert(after, "$v=19");
  return out;
}

}  // namespace

DbResult<std::string> hash_password(std::string_view password) {
  std::array<std::uint8_t, SALT_BYTES> salt{};
  random_bytes(salt);
  std::size_t length =
      argon2_encodedlen(TIME_COST, MEMORY_KIB, LANES, SALT_BYTES, HASH_BYTES, Argon2_id);
  std::string encoded(length, '\0');
  int rc = argon2id_hash_encoded(TIME_COST, MEMORY_KIB, LANES, password.data(), password.size(),
                                 salt.data(), salt.size(), HASH_BYTES, encoded.data(),
                                 encoded.size());
  if (rc != ARGON2_OK)
    return std::unexpected(
        DbError::invalid(fmt::format("could not hash password: {}", argon2_error_message(rc))));
  encoded.resize(encoded.find('\0'));
  return encoded;
}

bool password_matches(const std::optional<std::string>& stored, std::string_view password) {
  if (!stored) {
    (void)argon2_verify(DUMMY_HASH, password.data(), password.size(), Argon2_id);
    return false;
  }
  auto variant = variant_of(*stored);
  if (!variant) return false;
  std::string text = with_version(*stored);
  // The library compares the outputs in constant time.
  return argon2_verify(text.c_str(), password.data(), password.size(), *variant) == ARGON2_OK;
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
