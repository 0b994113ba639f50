// Win64, Windows side: file versions and the running Windows release.
#pragma once
#include <cstdint>
#include <string>

#include "sys/win64.h"

// The fixed file version of `path` (empty: the running executable) as
// "%d.%d.%d.%d", normalised when width > 1 or parts < 4. Empty on failure,
// which is reported on the debug channel.
std::string GetExeVersion(const std::string& path = std::string(), int width = 1, int parts = 4);
// The "ProductVersion" string of the first translation of the version
// resource, "," turned into "."; normalised when width > 1 or parts < 4.
// Empty when there is none.
std::string GetProductVersion(const std::string& path = std::string(), int width = 1,
                              int parts = 4);

// The system's version record, read once (6.3 and later corrected from
// kernel32's product version). All zero if the query failed.
const win64::OsVersionRecord& GetOsVersionInfo();
void IdentifyOs(std::string& version, std::string& name, std::string& service_pack,
                uint32_t& build, uint32_t& code);
uint32_t GetOsCode();
bool IsWindowsNT();
bool IsWindowsXP();
bool IsWindows8OrLater();
// Runs under WOW64 and the system offers the 64-bit helpers (looked up at
// run time). Computed once.
bool Is64BitWindows();
bool IsServerOs();
