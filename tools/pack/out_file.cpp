// The parts of out_file.h that are the same on every system.
#include "out_file.h"

#include <cstdio>
#include <filesystem>

namespace outfile {

// A buffer of max_bytes + 1 is filled by a single fread and cut to the count read; for example,
// max 10 on a 50-byte file gives 11 bytes.
bool ReadAtMost(const std::string& path, size_t max_bytes, std::string* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->assign(max_bytes + 1, '\0');
  out->resize(std::fread(&(*out)[0], 1, out->size(), f));
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  return !bad;
}

bool Replace(const std::string& path, const std::string& data, std::string* error) {
  return ReplaceWith(path, [&data](const Writer& write) { return write(data.data(), data.size()); }, error);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace outfile
