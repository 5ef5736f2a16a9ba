/*
 * Fills a policy's store, key prefix and plain-HTTP flag from the database's saved settings,
 * handing a loading error on as it came.
 */
#include "backup/offsite.hpp"

#include "orvan/cloud/credentials.hpp"
#include "orvan/cloud/s3_store.hpp"

namespace orvan::app::backup {

std::expected<BackupPolicy, std::string> attach(const std::filesystem::path& database, BackupPolicy policy) {
  auto loaded = cloud::load(database);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // Loading can succeed and find nothing, hence the second test.
  if (!*loaded) return policy;
  const cloud::RemoteSettings& settings = **loaded;
  policy.remote = settings.store();
  policy.prefix = settings.prefix;
  policy.remote_in_clear = settings.s3.insecure_http;
  return policy;
}

}  // namespace orvan::app::backup
