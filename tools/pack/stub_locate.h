// Which stub `pack build` puts in front of a package when it is not told:
// the one installed with pack, or the build tree's when pack runs from the
// tree it was built in. A choice of paths only; the caller reads the file.
#pragma once
#include <functional>
#include <string>

namespace packstub {

struct StubChoice {
  std::string path;  // empty: none found
  std::string how;   // for -v: "--stub", "installed with pack", "build tree"
};

// explicit_path (--stub) wins. Otherwise, from the folder pack runs in
// (self_dir): PREFIX/share/setupstub/stub.exe of an installation in
// PREFIX/bin, then stub.exe beside pack (the Windows layout, where pack.exe
// lies with stub.exe); then build_stub, when pack runs from its own build
// location (self_path == build_self). `exists` tells whether a file is
// there.
StubChoice ChooseStub(const std::string& explicit_path, const std::string& self_path,
                      const std::string& build_self, const std::string& build_stub,
                      const std::function<bool(const std::string&)>& exists);

// Where the running program lies, with '/' separators; empty when the
// system does not say.
std::string SelfPath();

// The folder of a path ("a/b/c" -> "a/b"; "c" -> ".").
std::string FolderOf(const std::string& path);

}  // namespace packstub
