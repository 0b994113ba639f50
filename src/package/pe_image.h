// Layout of the stub's own image: the package format wants the image's "PE"
// signature at file offset 256, leaving bytes 248..255 free for the package
// end pointer. Linkers put the PE header elsewhere, so a post-link step moves it.
#pragma once
#include <cstdint>
#include <string>

namespace pe {

constexpr uint32_t kHeaderOffset = 256;

// Moves the PE header (signature, file header, optional header, section
// table) of a linked image to kHeaderOffset, zeroes what it left behind and
// bytes 248..255, and clears the image checksum. Returns false, leaving the
// image unchanged, when it is no PE image or the header would not fit before
// the first section's data. An image already in that layout is accepted.
bool MoveHeaderTo256(std::string& image, std::string* error = nullptr);

// True when the image has "MZ" at 0, "PE" at 256 and zero bytes 248..255.
bool HasStubLayout(const std::string& image);

}  // namespace pe
