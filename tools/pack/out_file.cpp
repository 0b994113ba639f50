// The parts of out_file.h that are the same on every system.
#include "out_file.h"

#include <filesystem>

namespace outfile {

bool Replace(const std::string& path, const std::string& data, std::string* error) {
  return ReplaceWith(path, [&data](const Writer& write) { return write(data.data(), data.size()); }, error);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace outfile
