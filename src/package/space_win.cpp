// The drive query behind TGFileInfo::SpaceRequired.
#include <windows.h>

#include "package/pack_x.h"

namespace {

// Cluster size of the drive named by the folder's first three characters
// ("C:\"); 0 when it cannot be read.
uint32_t DriveClusterSize(const std::string& folder) {
  if (folder.size() < 3) return 0;
  const std::string root = folder.substr(0, 3);
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, total_clusters = 0;
  if (!GetDiskFreeSpaceA(root.c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                         &total_clusters))
    return 0;
  const uint64_t cluster = uint64_t(sectors_per_cluster) * bytes_per_sector;
  return cluster > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cluster);
}

}  // namespace

double TGFileInfo::SpaceRequired(const std::string& folder) const {
  return double(SpaceForCluster(trailer_, DriveClusterSize(folder)));
}
