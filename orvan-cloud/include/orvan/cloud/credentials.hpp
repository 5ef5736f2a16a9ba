#pragma once

// The offsite settings of one database: a JSON file "offsite.json" that the user writes by
// hand in the database's host folder (Books.crv has Books.crv.host/offsite.json beside
// it). No part of the program writes, moves or deletes it. It holds a secret key, so it is
// used only when it is the user's own file and nobody else can read or change it; the
// settings never go into a log, a report, an error text or a page.
//
//   {"s3": {"bucket": "…", "region": "…", "endpoint": "host:port", "path_style": false,
//           "insecure_http": false},
//    "access_key_id": "…", "secret_access_key": "…", "session_token": null, "prefix": "…"}
//
// `endpoint`, `path_style`, `insecure_http`, `session_token` and `prefix` may be left
// out; only `session_token` may be null. Other members are ignored, a member given twice
// makes the file invalid, and only white space may follow the object.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "orvan/cloud/s3_config.hpp"
#include "orvan/cloud/signing.hpp"

namespace orvan::cloud {

class S3Store;

struct RemoteSettings {
  S3Config s3;
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
  std::string prefix;  // key prefix of the database's copies in the bucket

  Credentials credentials() const;
  // The store over the bucket; no request is sent.
  std::shared_ptr<S3Store> store() const;
};

// The settings file of the database at `database`; touches no file.
std::filesystem::path settings_path(const std::filesystem::path& database);

// The settings kept for the database: none when there is no file (or no host folder), or
// the text saying why the file cannot be used (it cannot be read, others could read or
// change it, it is not valid settings). The text names the file and the fault, never a
// value the file holds.
std::expected<std::optional<RemoteSettings>, std::string> load(const std::filesystem::path& database);

}  // namespace orvan::cloud
