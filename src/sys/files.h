// File helpers (Files), the parts that need no Windows: path text, the
// chunking rule of large writes and the text of the self-deletion script.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace files {

// Tells whether a byte starts a double-byte character in the ANSI code page.
using LeadBytePredicate = bool (*)(unsigned char);

// Removes one trailing "\" (unless it is the second byte of a double-byte
// character, which needs is_lead), then adds one when add is set:
// "C:\" -> "C:" without add, "C:\" with add.
std::string WithBackslash(const std::string& path, bool add,
                          LeadBytePredicate is_lead = nullptr);

// The file name without its folder ("\", "/" or a drive's ":") and without
// its last extension, or without every extension when all is set.
std::string StripExtensions(const std::string& path, bool all);

// Removes the bytes 0..32 at both ends.
std::string TrimText(const std::string& text);

// Large writes go out in pieces so a progress callback can follow them and
// the window stays responsive.
constexpr uint64_t kSaveChunkLimit = 1048576;  // 1 MiB
// True when SaveFile writes in chunks: with a progress callback, or for data
// above 1 MiB.
bool SaveWritesInChunks(uint64_t length, bool has_progress);
// One tenth of the data, at most 1 MiB; when that tenth is 1024 bytes or
// less, 1024 (or the whole data when shorter).
uint64_t SaveChunkSize(uint64_t length);

// The directory DiskFree asks about: "/" turned into "\", and a path of
// three or more characters cut before the first "\" from the fourth
// character on ("C:\A\B\f" -> "C:\A"; "C:\" stays).
std::string DiskFreeQueryPath(const std::string& path);
// The fallback: the path's first character upper-cased plus ":\"; empty for
// an empty path.
std::string DriveRootOf(const std::string& path);

// The drive letter (upper case) that EjectCD would act on, 0 when the path
// does not start with a letter A..Z.
char EjectDriveLetter(const std::string& path);

// Name of the self-deletion script in the temporary folder.
constexpr const char kSelfDeleteScriptName[] = "_DEL_ME_.BAT";
// The script name a process uses: "_DEL_ME_" + its process id + ".BAT". Two
// programs that end at the same moment (an agent's X_ copy and a CD set's
// second level) would otherwise write over each other's running script, and
// one of them would stay on the disk.
std::string SelfDeleteScriptNameFor(uint32_t process_id);
// How often the script retries deleting the program before it gives up, one
// try about every second: the program must have ended by then.
constexpr int kSelfDeleteTries = 120;

// The self-deletion script (lines end in CR LF): retries deleting target
// until it is gone (at most tries times, pausing about a second between
// tries), removes folder when remove_folder is set, then deletes the script
// itself. Paths are quoted unless short_names is set (8.3 names need none).
std::string SelfDeleteScript(const std::string& target, const std::string& folder,
                             const std::string& script, bool remove_folder,
                             bool short_names, int tries = kSelfDeleteTries);

}  // namespace files
