#pragma once

// A host this computer paired with, as the desk keeps it.

#include <optional>
#include <string>

namespace orvan::net {

struct PairedHost {
  // The fingerprint of the host's certificate seen when pairing.
  std::string fingerprint;
  std::string device_token;
  // The database and the host computer's name from the host's Hello.
  std::string database;
  std::string server;
  // The host's address and port as the connection saw them ("192.168.1.20:50123").
  std::optional<std::string> address;
  std::optional<std::string> database_id;
  // Set by the sharing service when it keeps the record.
  std::optional<std::string> last_connected;
  // The place ticket the host gave at the last pairing or sign-in, 64 hex digits: carried
  // in the next connections' hellos, it lets the host place this desk through a flood of
  // strangers wherever its address is now.
  std::optional<std::string> place = std::nullopt;
  bool operator==(const PairedHost&) const = default;
};

}  // namespace orvan::net
