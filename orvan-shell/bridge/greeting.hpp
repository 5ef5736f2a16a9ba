#pragma once

// Another computer greeting the database a window has open, for driving the people screen
// against real paired devices and a real sign-in log: it pairs under a name when one is
// given, then signs in with a login and a password, and the attempt goes to the sign-in log
// with its outcome, through the same database operations a host uses.
//
//   {"device": name?, "login": text, "password": text, "address": text?}
//   → {"outcome": "ok" | "wrong_password" | "unknown_login" | "suspended", "device_id": n?}

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace orvan::core {
class Database;
}

namespace orvan::shell::bridge {

// The answer, or the refusal's text when the greeting is malformed or the database fails.
std::expected<nlohmann::json, std::string> greet(core::Database& db, const nlohmann::json& who);

}  // namespace orvan::shell::bridge
