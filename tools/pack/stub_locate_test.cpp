/*
 * Table-driven test of ChooseStub. Each case fakes the file system as a set of existing paths, and
 * the lambda answers `exists` by membership in that set. The expected path and label are checked
 * per case, with the case's description naming any failure.
 */
#include "stub_locate.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// One scenario; want_path and want_how are both empty when no stub should be chosen.
struct Case {
  const char* what;
  const char* explicit_path;
  const char* self;
  std::set<std::string> files;
  const char* want_path;
  const char* want_how;
};

TEST(StubLocate, ChoosesTheStubPackShipsWith) {
  // Fixed build location: the build tree cases match only when self equals build_self exactly.
  const std::string build_self = "/src/build/tools/pack/pack", build_stub = "/src/build/win32/stub.exe";
  const Case cases[] = {
      {"--stub wins over an installed stub", "my.exe", "/usr/bin/pack",
       {"/usr/share/setupstub/stub.exe"}, "my.exe", "--stub"},
      {"installed beside PREFIX/bin", "", "/opt/x/bin/pack", {"/opt/x/share/setupstub/stub.exe"},
       "/opt/x/share/setupstub/stub.exe", "installed with pack"},
      {"Windows layout: beside pack.exe", "", "C:/tools/setupstub/pack.exe",
       {"C:/tools/setupstub/stub.exe"}, "C:/tools/setupstub/stub.exe", "beside pack"},
      {"the build tree, from the build location", "", "/src/build/tools/pack/pack",
       {"/src/build/win32/stub.exe"}, "/src/build/win32/stub.exe", "build tree"},
      {"a copy elsewhere never takes the build tree's", "", "/home/u/pack",
       {"/src/build/win32/stub.exe"}, "", ""},
      {"the build tree without its stub", "", "/src/build/tools/pack/pack", {}, "", ""},
      {"unknown own path", "", "", {"/src/build/win32/stub.exe", "/share/setupstub/stub.exe"}, "", ""},
  };
  // Each case runs on its own; a failing expectation prints c.what, so one bad case doesn't hide
  // the others.
  for (const Case& c : cases) {
    const packstub::StubChoice got = packstub::ChooseStub(
        c.explicit_path, c.self, build_self, build_stub,
        [&](const std::string& p) { return c.files.count(p) > 0; });
    EXPECT_EQ(got.path, c.want_path) << c.what;
    EXPECT_EQ(got.how, c.want_how) << c.what;
  }
}

}  // namespace
