// Resources of a 32-bit PE image: the resource tree of its .rsrc section,
// read into a flat list and written back as a new section, and the image
// checksum. The package builder uses it to give each package's copy of the
// stub the author's version information, icon and manifest; it works on
// bytes only, so the native pack and pack.exe share it.
//
//   std::vector<peres::Resource> list;
//   if (!peres::ReadResources(image, &list, &err)) ...
//   ... change, add or drop entries ...
//   if (!peres::ReplaceResources(&image, list, &err)) ...   // image unchanged on failure
//
// Nothing throws; failures are false with an error text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace peres {

// Resource types this program writes.
enum : uint16_t { kTypeIcon = 3, kTypeGroupIcon = 14, kTypeVersion = 16, kTypeManifest = 24 };

// A type, name or language of the tree: a number, or a name in UTF-16
// code units (the resource compiler stores names upper case, and the system
// upper-cases a name before it looks it up).
struct ResId {
  std::u16string name;  // empty: a number
  uint16_t id = 0;

  static ResId Number(uint16_t n);
  static ResId Name(const std::string& ascii);
  bool IsName() const { return !name.empty(); }
  // The order a resource directory keeps: names before numbers, names by
  // code unit, numbers ascending.
  bool operator<(const ResId& o) const;
  bool operator==(const ResId& o) const { return name == o.name && id == o.id; }
  bool operator!=(const ResId& o) const { return !(*this == o); }
  // "NAME" or "#16", for messages and listings.
  std::string Text() const;
};

struct Resource {
  ResId type, name, lang;
  uint32_t code_page = 0;
  std::string data;
};

// Reads the resource tree (type, name, language) of a PE image. An image
// without a resource directory gives an empty list. False, with the reason,
// when the image is no 32-bit PE image or its tree is damaged (an offset
// outside the section, a loop, more than three levels).
bool ReadResources(const std::string& image, std::vector<Resource>* out, std::string* error);

// The bytes of a resource section holding `resources` when it is loaded at
// `rva`: the directory tables, the data entries, the names and the data,
// each blob on an 8-byte boundary. Entries sort as the directory wants; two
// entries with the same type, name and language are refused (empty result).
std::string BuildResourceSection(const std::vector<Resource>& resources, uint32_t rva,
                                 std::string* error = nullptr);

// Replaces the resources of an image: the section the resource directory
// points into gets the new tree, and grows or shrinks. Only sections whose
// contents nothing else refers to may follow it (the base relocations,
// which are moved along); the PE header stays where it is, no section is
// added, and bytes behind the last section stay behind it. SizeOfImage,
// SizeOfInitializedData and the data directories follow, and the image
// checksum is cleared (it is computed over the whole file, see PeChecksum).
// An image with a COFF symbol table or an Authenticode signature is
// refused: both point at file offsets this would move. False, image
// unchanged, on any refusal.
bool ReplaceResources(std::string* image, const std::vector<Resource>& resources, std::string* error);

// File offset of the CheckSum field of the optional header; 0 when the
// bytes are no PE image.
size_t ChecksumOffset(const std::string& file);

// The image checksum of a whole file as the system computes it: the 16-bit
// words of the file summed with end-around carry, the CheckSum field
// counted as zero, plus the file length. 0 when the bytes are no PE image.
uint32_t PeChecksum(const std::string& file);

// Writes PeChecksum into the CheckSum field. False when no PE image.
bool WritePeChecksum(std::string* file);

// UTF-8 to UTF-16 and back. FromUtf8 refuses malformed input (overlong
// forms, surrogates, code points above U+10FFFF).
bool FromUtf8(const std::string& in, std::u16string* out);
std::string ToUtf8(const std::u16string& in);

}  // namespace peres
