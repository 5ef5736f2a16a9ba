#pragma once

// A window's sharing side, as far as opening, naming and reporting need it. Hosting the
// database on the LAN, pairing and the paired-host list come with LAN sharing; until then
// a window never hosts, so its status is always off.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.hpp"

namespace orvan::app {

struct Pairing {
  std::string code;
  std::uint64_t seconds_left = 0;
  bool operator==(const Pairing&) const = default;
};

struct HostingStatus {
  bool on = false;
  std::optional<std::string> address;
  std::optional<std::string> fingerprint;
  std::optional<Pairing> pairing;
  bool operator==(const HostingStatus&) const = default;
};

struct ConnectedDesk {
  std::string person;
  std::string device;
  std::optional<std::string> address;
  bool operator==(const ConnectedDesk&) const = default;
};

class SharingState {
 public:
  // Stops hosting (nothing to stop yet) and answers the status, now off.
  HostingStatus stop() { return status(); }
  HostingStatus status() const { return HostingStatus{}; }
  std::vector<ConnectedDesk> connected_desks() const { return {}; }
  // Announces the share again under its new display name; nothing while not hosting.
  void renamed() {}
};

}  // namespace orvan::app

namespace orvan::json {

template <>
struct Describe<app::Pairing> {
  static constexpr std::string_view expecting = "struct Pairing";
  static constexpr auto members = std::make_tuple(
      required("code", &app::Pairing::code), required("seconds_left", &app::Pairing::seconds_left));
};

template <>
struct Describe<app::HostingStatus> {
  static constexpr std::string_view expecting = "struct HostingStatus";
  static constexpr auto members = std::make_tuple(
      required("on", &app::HostingStatus::on), optional("address", &app::HostingStatus::address),
      optional("fingerprint", &app::HostingStatus::fingerprint),
      optional("pairing", &app::HostingStatus::pairing));
};

template <>
struct Describe<app::ConnectedDesk> {
  static constexpr std::string_view expecting = "struct ConnectedDesk";
  static constexpr auto members =
      std::make_tuple(required("person", &app::ConnectedDesk::person),
                      required("device", &app::ConnectedDesk::device),
                      optional("address", &app::ConnectedDesk::address));
};

}  // namespace orvan::json
