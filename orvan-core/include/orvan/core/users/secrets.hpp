#pragma once

// Turning secrets into what the database keeps, and the random codes that name computers.
// Password hashes are Argon2id PHC strings; device tokens are kept only as their SHA-256.
// None of these touch a database or hold state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/users/secret.hpp"

namespace orvan::core {

// 30 characters without look-alikes: no 0, 1, I, L, O or U.
inline constexpr std::string_view CODE_ALPHABET = "23456789ABCDEFGHJKMNPQRSTVWXYZ";

// A fresh-salted Argon2id PHC string (97 characters); refusals of the hashing step are
// "could not hash password: …". Hashing takes a slot of the checks below and gives its
// working memory back to the system as a check does.
DbResult<std::string> hash_password(std::string_view password);

// Password checks and hashes that run at once in this process; more wait their turn.
inline constexpr std::ptrdiff_t PASSWORD_CHECKS_AT_ONCE = 2;

// What a check of a typed password against a stored hash found. `not_run`: the check's
// working memory could not be had, so nothing is known of the password.
enum class PasswordCheck : std::uint8_t { matches, differs, not_run };

// Checks `password` against `stored`; with nothing stored the dummy hash is verified so
// that the time taken tells nothing (and the answer is `differs`, or `not_run` as for a
// real hash). A stored text that is no hash the algorithm takes `differs`. The check's
// working memory (19 MiB at the costs used here) is the system's again when it returns.
PasswordCheck check_password(const std::optional<std::string>& stored, std::string_view password);

// What a check that could not run tells the person: "the host is too busy to check a
// password just now — try again in a moment" ("signIn.hostBusy").
DbError password_check_not_run();

// Where a check or hash takes its working memory: the system's mappings unless a test put
// others in their place. `map` gives null when there is none to be had.
struct CheckMemoryCalls {
  void* (*map)(std::size_t bytes);
  void (*unmap)(void* memory, std::size_t bytes);
};
CheckMemoryCalls& check_memory_calls();

// 64 lower-case hexadecimal digits of the SHA-256 of the bytes of `token`.
std::string hash_token(std::string_view token);

// 20 characters of the code alphabet.
std::string generate_token();
// Eight characters of the code alphabet as XXXX-XXXX.
std::string generate_pairing_code();
// Only the ASCII letters and digits of `typed`, letters in capitals.
std::string normalise_code(std::string_view typed);

}  // namespace orvan::core
