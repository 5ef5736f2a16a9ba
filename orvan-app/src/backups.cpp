#include "backups.hpp"

namespace orvan::app {

std::expected<BackupPolicy, std::string> attach_offsite(const std::filesystem::path&,
                                                        BackupPolicy policy) {
  return policy;
}

}  // namespace orvan::app
