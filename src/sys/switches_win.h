// The switches of the running process: the live command line
// (GetCommandLineA) and the executable's own path (GetModuleFileNameA) fed
// to the pure readers of switches.h. Nothing is cached, so every read sees
// the current command line.
#pragma once
#include <cstdint>
#include <string>

#include "sys/switches.h"

std::string OwnExePath();
std::string ArgumentText();
std::string SwitchText(const std::string& name, const std::string& def);
int64_t SwitchNumber(const std::string& name, int64_t def);
bool SwitchPresent(const std::string& name);
