/*
 * Tests the run-time WinINet binding: that it binds again after unloading, and that a server with
 * nothing listening gives a size of -1 and a failed download, which clears the stale content and
 * creates no target file.
 */
#include "net/inet_http_win.h"

#include <gtest/gtest.h>

namespace {

TEST(InetHttpWin, LibraryIsBoundAgainAfterUnload) {
  std::string error;
  const bool first = CheckInternetConnection(error);
  UnloadInternetLibrary();
  EXPECT_EQ(CheckInternetConnection(error), first);
  InternetHandle net(inet::OpenA("HTTP_Connect_3", INTERNET_OPEN_TYPE_PRECONFIG, "", nullptr, 0));
  EXPECT_TRUE(net.valid());
  UnloadInternetLibrary();
}

TEST(InetHttpWin, UnreachableServer) {
  // Port 1 on the loopback: nothing listens there on a test machine.
  const std::string bare = "127.0.0.1:1/dir/setup.exe";
  EXPECT_EQ(HTTP_GetFileSize(bare), -1);

  char temp[MAX_PATH];
  ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
  const std::string target = std::string(temp) + "inet_http_wintest.exe";
  std::string error, content = "stale";
  EXPECT_FALSE(DownloadFile(nullptr, bare, target, error, nullptr, content));
  EXPECT_EQ(error, "Unable to open Internet Connection: http://" + bare);
  EXPECT_EQ(content, "");
  // Since no byte arrives, no partial file is ever renamed to the target.
  EXPECT_EQ(GetFileAttributesA(target.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
