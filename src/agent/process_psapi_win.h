// The process-status library ("PSAPI.dll"), bound at run time: the 9x
// family has none, and then every call here answers with nothing.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace process {

// Every process id the system lists (buffer grown by 1,024 bytes until the
// answer is shorter than the buffer); empty without the library.
std::vector<uint32_t> ProcessIds();

// The first module of an opened process (query-information and read
// rights): its full file name, or its base name when full is false. Empty
// when it cannot be read.
std::string FirstModuleFileName(HANDLE process, bool full);

}  // namespace process
