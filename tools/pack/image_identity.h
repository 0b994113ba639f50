// The author's identity in a package's copy of the stub image: version
// information, icon and execution level, as Explorer's Properties, the
// elevation prompt and download warnings show them. `pack build` applies
// it to the image before the package is appended; `pack list` reads it
// back. stub.exe itself is never changed.
//
//   packwriter::ImageIdentity id;
//   if (!packwriter::AddVersionInfo("ProductName=My Product", &id, &err)) ...
//   if (!packwriter::SetIcon(ico_bytes, &id, &err)) ...
//   if (!packwriter::SetExecutionLevel("asInvoker", &id, &err)) ...
//   if (!packwriter::ApplyIdentity(id, &spec.stub, &err)) ...   // image unchanged on failure
//
// Portable: the native pack and pack.exe run the same code.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace packwriter {

// The keys --version-info takes, in the order they are written.
extern const char* const kVersionInfoKeys[9];

// Execution levels of the manifest's trustInfo element.
extern const char* const kExecutionLevels[3];

struct IconImage {
  uint8_t width = 0, height = 0, colors = 0;  // 0 = 256 (width, height)
  uint16_t planes = 0, bit_count = 0;
  std::string data;                           // a DIB or a PNG
  bool png = false;
};

struct ImageIdentity {
  // key, value (UTF-8), in the order given; each key at most once.
  std::vector<std::pair<std::string, std::string>> version_info;
  std::vector<IconImage> icon;   // empty: the stub's icon stays
  std::string execution_level;   // empty: the manifest stays as it is

  bool empty() const { return version_info.empty() && icon.empty() && execution_level.empty(); }
};

// "KEY=VALUE": KEY one of kVersionInfoKeys (exact case), VALUE UTF-8;
// FileVersion and ProductVersion must be four numbers 0..65535 joined by
// "."; a value must fit the resource format's 16-bit lengths. False, with
// a message naming the problem, and id unchanged otherwise.
bool AddVersionInfo(const std::string& argument, ImageIdentity* id, std::string* error);

// Reads an .ico file. False, with the reason, for anything else: a cursor,
// a bitmap, no images, an image outside the file or neither DIB nor PNG.
bool ParseIcon(const std::string& file, std::vector<IconImage>* images, std::string* error);
bool SetIcon(const std::string& file, ImageIdentity* id, std::string* error);

// asInvoker, highestAvailable or requireAdministrator (exact case).
bool SetExecutionLevel(const std::string& level, ImageIdentity* id, std::string* error);

// Four numbers "a.b.c.d", each 0..65535, into the two halves Windows keeps
// (a << 16 | b, c << 16 | d).
bool ParseFourPartVersion(const std::string& text, uint32_t* ms, uint32_t* ls);

// The version resource (VS_VERSIONINFO) for these strings, one US English
// Unicode string table; the numbers follow FileVersion and ProductVersion,
// each standing in for the other when only one is given (0.0.0.0 when
// neither). Empty, with the reason, when a length passes 65535 bytes.
std::string BuildVersionResource(const std::vector<std::pair<std::string, std::string>>& strings,
                                 std::string* error = nullptr);

// A version resource read back.
struct VersionInfo {
  bool fixed = false;  // a VS_FIXEDFILEINFO was there
  uint32_t file_ms = 0, file_ls = 0, product_ms = 0, product_ls = 0;
  std::string table;   // the first string table's key, e.g. "040904b0"
  std::vector<std::pair<std::string, std::string>> strings;  // UTF-8
  std::vector<uint32_t> translations;  // language | code page << 16
};
bool ParseVersionResource(const std::string& data, VersionInfo* info, std::string* error);
// "a.b.c.d" of the two halves.
std::string VersionText(uint32_t ms, uint32_t ls);

// The manifest with a trustInfo element asking for `level`, put in before
// "</assembly>" (or in place of a trustInfo element that is there).
// Empty, with the reason, when the manifest has no "</assembly>" or sets a
// level in a form this cannot replace.
std::string ManifestWithExecutionLevel(const std::string& manifest, const std::string& level,
                                       std::string* error = nullptr);
// The level a manifest asks for; empty when it has no requestedExecutionLevel.
std::string ExecutionLevelOf(const std::string& manifest);

// Gives the image the identity: the version resource is replaced as a
// whole; the icon group the system shows for the file (the first) gets the
// new images, and the images only that group used go; the manifest gets the
// trustInfo element. A part not set stays as the stub has it. False, image
// unchanged, with the reason.
bool ApplyIdentity(const ImageIdentity& id, std::string* image, std::string* error);

// What an image shows, for `pack list`.
struct IdentityReport {
  bool has_version = false;
  VersionInfo version;
  std::vector<IconImage> icon;   // the first icon group's images, as stored
  bool stub_icon = false;        // they are the stub's own (src/stub/main.ico)
  bool has_manifest = false;
  std::string execution_level;   // empty: none requested
};
bool ReadIdentity(const std::string& image, IdentityReport* report, std::string* error);

// The bytes of src/stub/main.ico, built into pack so that `list` can tell the
// stub's icon from an author's.
const std::string& StubIconFile();

}  // namespace packwriter
