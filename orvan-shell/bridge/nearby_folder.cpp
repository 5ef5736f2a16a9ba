/*
 * Stands in for network discovery with a folder of JSON files. Publishing writes a file and
 * returns an object whose destruction removes it, and browsing reads back whatever files are
 * there. The two sides share nothing but the folder and the field names, so a field changed in
 * `publish` must change in `read_host` too.
 */
#include "nearby_folder.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orvan/net/discovery.hpp"
#include "orvan/net/frame.hpp"
#include "orvan/net/server.hpp"
#include "orvan/app/base/settings_file.hpp"

namespace orvan::shell::bridge {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FileAdvertisement final : public net::Advertisement {
 public:
  explicit FileAdvertisement(fs::path file) : file_(std::move(file)) {}
  // A destructor cannot report a failure, so the error is dropped; a file that has already gone is
  // no error.
  ~FileAdvertisement() override {
    std::error_code ignored;
    fs::remove(file_, ignored);
  }

 private:
  fs::path file_;
};

class FolderAnnouncer final : public net::Announcer {
 public:
  explicit FolderAnnouncer(fs::path folder) : folder_(std::move(folder)) {}

  net::NetResult<std::unique_ptr<net::Advertisement>> publish(
      const net::Announcement& a) override {
    const json heard = {{"instance", a.instance},   {"addresses", {"127.0.0.1"}},
                        {"port", a.port},           {"database", a.database},
                        {"server", a.server},       {"fingerprint", a.fingerprint},
                        {"protocol", net::PROTOCOL}};
    std::error_code failed;
    fs::create_directories(folder_, failed);
    // Publishing a fingerprint again replaces its file. Drop the earlier advertisement first,
    // since its destructor removes the file by name and would take the new one with it.
    const fs::path file = folder_ / (a.fingerprint + ".json");
    // The side file's leading dot and ".tmp" ending make `folder_browse` pass over it. If the
    // folder could not be made, the write is skipped and that error is reported below.
    if (!failed) failed = core::replace_file(file, heard.dump(), {.side = folder_ / ("." + a.fingerprint + ".tmp")});
    if (failed)
      return std::unexpected(net::NetError(
          net::net_error::Io{"could not write " + file.string() + ": " + failed.message()}));
    return std::make_unique<FileAdvertisement>(file);
  }

 private:
  fs::path folder_;
};

std::optional<net::DiscoveredHost> read_host(const fs::path& file) {
  auto text = app::read_whole_file(file);
  if (!text) return std::nullopt;
  // With exceptions turned off, text that is not JSON gives a discarded value, which fails the
  // object check. Missing or wrongly typed fields do throw, and are caught below.
  const json j = json::parse(*text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  try {
    net::DiscoveredHost host;
    host.instance = j.at("instance").get<std::string>();
    host.addresses = j.at("addresses").get<std::vector<std::string>>();
    host.port = j.at("port").get<std::uint16_t>();
    host.database = j.at("database").get<std::string>();
    host.server = j.at("server").get<std::string>();
    host.fingerprint = j.at("fingerprint").get<std::string>();
    host.protocol = j.at("protocol").get<std::uint32_t>();
    return host;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::shared_ptr<net::Announcer> folder_announcer(fs::path folder) {
  return std::make_shared<FolderAnnouncer>(std::move(folder));
}

app::Browse folder_browse(fs::path folder) {
  // The time limit goes unused: there are no replies to wait for, just files to read.
  return [folder = std::move(folder)](std::chrono::milliseconds)
             -> net::NetResult<std::vector<net::DiscoveredHost>> {
    std::vector<net::DiscoveredHost> hosts;
    std::error_code failed;
    // Errors end the loop instead of throwing. A missing folder gives an empty list, and a failure
    // midway keeps the hosts found so far.
    for (fs::directory_iterator at(folder, failed), end; !failed && at != end;
         at.increment(failed)) {
      const std::string name = at->path().filename().string();
      if (name.starts_with(".") || !name.ends_with(".json")) continue;
      if (auto host = read_host(at->path())) hosts.push_back(std::move(*host));
    }
    // Directory order is unspecified, so sorting keeps the list steady; hosts with equal instances
    // stay in the order they were read.
    std::ranges::stable_sort(hosts, {}, &net::DiscoveredHost::instance);
    return hosts;
  };
}

app::HostServices bridge_hosting(const std::optional<fs::path>& nearby) {
  app::HostServices hosting;
  hosting.listen = []() -> std::expected<std::unique_ptr<net::Listener>, net::NetError> {
    return net::TcpListener::bind("127.0.0.1", 0);
  };
  hosting.own_address = [] { return std::optional<std::string>("127.0.0.1"); };
  // Without a folder, `announcer` and `browse` keep the defaults of `HostServices`.
  if (nearby) {
    hosting.announcer = folder_announcer(*nearby);
    hosting.browse = folder_browse(*nearby);
  }
  return hosting;
}

}  // namespace orvan::shell::bridge
