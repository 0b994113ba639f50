#include "out_file.h"

#include <windows.h>

#include "sys/exec_pipe_win.h"
#include "sys/win_handle.h"

namespace outfile {
namespace {

std::string LastError() { return execpipe::SystemErrorText(GetLastError()); }

bool WriteAll(HANDLE file, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    const size_t piece = size - done < (1u << 20) ? size - done : (1u << 20);
    if (!WriteFile(file, data + done, DWORD(piece), &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

// Fills a file that CreateFile made with CREATE_NEW; on failure the file is
// closed and deleted and error says why (unless fill said).
bool Fill(FileHandle file, const std::string& path, const std::string& shown,
          const std::function<bool(const Writer&)>& fill, std::string* error) {
  error->clear();
  HANDLE h = file.get();
  const Writer writer = [h](const char* data, size_t size) { return WriteAll(h, data, size); };
  const bool ok = fill(writer) && FlushFileBuffers(h);
  const DWORD saved = GetLastError();
  file.reset();
  if (ok) return true;
  if (error->empty()) *error = shown + ": cannot write: " + execpipe::SystemErrorText(saved);
  DeleteFileA(path.c_str());
  return false;
}


}  // namespace

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// secret has no meaning of its own here: a new file takes the folder's
// permissions, which for a user's folders keep other users out.
bool CreateNew(const std::string& path, const std::string& data, bool, std::string* error) {
  FileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  if (!file) {
    *error = path + ": cannot create: " + LastError();
    return false;
  }
  return Fill(std::move(file), path, path,
              [&data](const Writer& write) { return write(data.data(), data.size()); }, error);
}

bool ReplaceWith(const std::string& path, const std::function<bool(const Writer&)>& fill,
                 std::string* error) {
  // A name nobody else holds: CREATE_NEW fails on a taken one, so try a few.
  std::string tmp;
  FileHandle file;
  for (unsigned i = 0; i < 100 && !file; ++i) {
    char suffix[32];
    wsprintfA(suffix, ".%lx%02x", GetCurrentProcessId(), i);
    tmp = path + suffix;
    file.reset(CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
    if (!file && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!file) {
    *error = path + ": cannot create a temporary file beside it: " + LastError();
    return false;
  }
  if (!Fill(std::move(file), tmp, path, fill, error)) return false;
  if (MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  *error = path + ": cannot write: " + LastError();
  DeleteFileA(tmp.c_str());
  return false;
}

void Remove(const std::string& path) { DeleteFileA(path.c_str()); }

TempFolder::TempFolder(const char* prefix) {
  char dir[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, dir);
  if (n == 0 || n >= MAX_PATH - 32) return;
  for (unsigned i = 0; i < 100; ++i) {
    char name[64];
    wsprintfA(name, "%s%lx%02x", prefix, GetCurrentProcessId(), i);
    std::string t = std::string(dir, n) + name;
    if (CreateDirectoryA(t.c_str(), nullptr)) {
      for (char& c : t)
        if (c == '\\') c = '/';
      path_ = t;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

}  // namespace outfile
