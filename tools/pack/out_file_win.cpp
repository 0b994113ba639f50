#include "out_file.h"

#include <windows.h>

#include "sys/exec_pipe_win.h"
#include "sys/win_handle.h"

namespace outfile {
namespace {

std::string LastError() { return execpipe::SystemErrorText(GetLastError()); }

bool WriteAll(HANDLE file, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    const size_t piece = data.size() - done < (1u << 20) ? data.size() - done : (1u << 20);
    if (!WriteFile(file, data.data() + done, DWORD(piece), &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

// Writes data to a file that CreateFile made with CREATE_NEW; on failure
// the file is closed and deleted and error says why.
bool Fill(FileHandle file, const std::string& path, const std::string& shown, const std::string& data,
          std::string* error) {
  const bool ok = WriteAll(file.get(), data) && FlushFileBuffers(file.get());
  const DWORD saved = GetLastError();
  file.reset();
  if (ok) return true;
  *error = shown + ": cannot write: " + execpipe::SystemErrorText(saved);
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
  return Fill(std::move(file), path, path, data, error);
}

bool Replace(const std::string& path, const std::string& data, std::string* error) {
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
  if (!Fill(std::move(file), tmp, path, data, error)) return false;
  if (MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  *error = path + ": cannot write: " + LastError();
  DeleteFileA(tmp.c_str());
  return false;
}

void Remove(const std::string& path) { DeleteFileA(path.c_str()); }

}  // namespace outfile
