// An HTTP answer as the download code judges it: the error-page test, the
// failure text built from it, and the names taken from the address.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "net/inet_http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Line 1: the address; the rest: the body the server sent.
  const auto parts = fuzz::Split(data, size, '\n', 2);
  const std::string& url = parts[0];
  const std::string& body = parts[1];

  const bool page = IsHtmlErrorPage("", body);
  // Only the first 1000 characters count.
  if (body.size() > 1000) FUZZ_CHECK(IsHtmlErrorPage("", body.substr(0, 1000)) == page, "looked past 1000");
  std::string message;
  DescribeDownloadFailure("", body, url, message, "default");
  FUZZ_CHECK(page == (message != "default"), "failure text does not follow the page test");

  NormalizeDownloadUrl(url);
  const std::string shown = DownloadShownName(url);
  FUZZ_CHECK(shown.size() <= url.size(), "a shown name longer than its address");
  IsPartialFileOf(url, shown);
  IsPartialFileOf(body.substr(0, 64), url);
  return 0;
}
