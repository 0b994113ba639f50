// A downloaded inform file: the split into token and body, and the token
// check against the agent's own token.
#include <cstdint>
#include <string>

#include "agent/au_download.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  std::string token = "x", body = "x";
  const bool complete = au::SplitInformFile(content, &token, &body);
  if (!complete) FUZZ_CHECK(token.empty(), "a token from an unfinished field");
  // The body comes from the content (unscrambled when it is scrambled,
  // which keeps its length at most).
  FUZZ_CHECK(body.size() <= content.size(), "a body longer than the file");

  // The agent's own token: a real scrambled field, and the file's own field.
  static const std::string own = "|bcdefghijk|";  // any text; the check must not crash
  au::InformTokenMatches(content, own);
  au::InformTokenMatches(content, content);
  std::string plain;
  au::VerifiedToken(content, &plain);
  FUZZ_CHECK(!au::TokensMatch(content, content) || au::VerifiedToken(content, &plain),
             "two fields that do not verify matched");
  return 0;
}
