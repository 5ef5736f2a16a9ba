#pragma once

// Where a bucket is and how to reach it; a plain value the store keeps its own copy of.

#include <string>

namespace orvan::cloud {

struct S3Config {
  std::string bucket;
  std::string region;
  std::string endpoint;  // host[:port] of an S3-compatible service; empty: the provider's own
  bool path_style = false;
  // Plain HTTP: accepted only for loopback and private-network endpoints.
  bool insecure_http = false;

  // The host every request goes to (the host header's value, port included).
  std::string host() const;
};

}  // namespace orvan::cloud
