// The update decision for the running agent: its files, the process state,
// the local clock, the test mode, WinINet for web sizes, the trace log and
// the debug channel.
#pragma once
#include <cstdint>
#include <string>

#include "agent/au_decision.h"

namespace au {

class WinDecisionHost : public DecisionHost {
 public:
  int64_t Now() override;
  bool TestModeActive() override;
  std::string TestModeURL() override;
  bool LocalFileSize(const std::string& path, int64_t* size) override;
  bool InternetConnected() override;
  int32_t HttpFileSize(const std::string& url) override;
  bool SystemRandom(uint32_t* value) override;
  void Trace(const std::string& line) override;
  void AgentDebug(const std::string& text) override;
};

// The byte count of an existing file (not a folder), from its attributes.
bool ExistingFileSize(const std::string& path, int64_t* size);
// A number from the system's random source; false when it gives none.
bool SystemRandomNumber(uint32_t* value);

// The operations of au_decision.h on ProcessAgentState() and the running
// agent's two files (read anew on every call).
int32_t GetShotTimeStatus();
bool ReAskDue();
bool ValidVersionsMatch();
bool CheckDownloadSize(const std::string& base, const std::string& update_name,
                       const std::string& inform_name);
bool GetOkToPerformAU(bool info_downloaded, int32_t* code, std::string* text);

}  // namespace au
