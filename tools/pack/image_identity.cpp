/*
 * Builds, checks and reads back three parts of a PE image's resources: the version resource, the
 * icon group with its images, and the manifest's requested execution level. Option values enter
 * through AddVersionInfo, SetIcon and SetExecutionLevel, and each checks its input before it
 * touches the ImageIdentity. AddVersionInfo builds the whole version resource on every call, so a
 * length problem shows at once. ApplyIdentity reads the image's resources into a list through
 * peres, rewrites the entries for each part that is set, and writes the list back into a copy.
 * ReadIdentity walks the same list the other way to report what an image shows.
 */
#include "image_identity.h"

#include <algorithm>
#include <set>

#include "package/pe_resources.h"

namespace packwriter {

// BuildVersionResource walks this table, so string nodes come out in this order whatever order the
// options were given in. A key outside the table is never written.
const char* const kVersionInfoKeys[9] = {"CompanyName",    "FileDescription", "FileVersion",
                                         "InternalName",   "LegalCopyright",  "OriginalFilename",
                                         "ProductName",    "ProductVersion",  "Comments"};
// SetExecutionLevel accepts exactly these strings, case included.
const char* const kExecutionLevels[3] = {"asInvoker", "highestAvailable", "requireAdministrator"};

namespace {

// US English, Unicode: the string table and translation the stub has too.
constexpr uint16_t kLangUsEnglish = 0x0409;
// 1200 is 0x04B0, which together with 0x0409 gives both the string table key "040904b0" and the
// Translation value 0x04B00409 built below.
constexpr uint16_t kCodePageUnicode = 1200;
// 16 << 20 is 16 MiB, the limit named in ParseIcon's message.
constexpr size_t kMaxIconFile = size_t(16) << 20;
constexpr size_t kMaxIconImages = 256;
// This is the largest value a 16-bit length field holds. Node refuses any node whose total size
// passes it, which also keeps the uint16_t length casts from wrapping.
constexpr size_t kMaxVersionLength = 0xFFFF;

// These are little-endian reads with no bounds check, so callers must know that at + 1 (or at + 3
// for U32) lies inside s. For example, bytes 34 12 give 0x1234.
uint16_t U16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }
uint32_t U32(const std::string& s, size_t at) { return uint32_t(U16(s, at)) | uint32_t(U16(s, at + 2)) << 16; }
void Add16(std::string& s, uint16_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8));
}
void Add32(std::string& s, uint32_t v) {
  Add16(s, uint16_t(v));
  Add16(s, uint16_t(v >> 16));
}
// Overwrites two bytes in place; Node uses it to fill in the length once the whole node is known.
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}
void Pad4(std::string& s) {
  while (s.size() % 4) s.push_back('\0');
}
// Rounds up to a multiple of 4, so 13 gives 16 and 16 stays 16.
size_t Align4(size_t v) { return (v + 3) & ~size_t(3); }
// Returns false so callers can write return Fail(...). A null error pointer simply drops the
// message.
bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Widens each byte to one UTF-16 unit, which is only right for ASCII text such as the key names.
std::u16string Ascii16(const std::string& s) {
  std::u16string out;
  for (char c : s) out.push_back(char16_t(uint8_t(c)));
  return out;
}
// Writes UTF-16 little-endian with no terminator; callers append the two zero bytes where one is
// needed.
std::string Utf16Bytes(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) Add16(out, uint16_t(c));
  return out;
}

// These are the two keys whose text must also parse into the fixed numeric version.
bool IsVersionKey(const std::string& key) { return key == "FileVersion" || key == "ProductVersion"; }

// One node of a version resource: length, value length, type, key, value,
// children, each part on a 4-byte boundary.
bool Node(const std::u16string& key, uint16_t type, const std::string& value, uint16_t value_length,
          const std::vector<std::string>& children, std::string* out) {
  // The length field starts as 0 and is patched last. Padding is measured from the start of s,
  // which matches the resource because each node sits on a 4-byte boundary set by its parent's
  // Pad4. No padding follows the last child, so the length ends at real data. For example, key
  // "Comments" with no value and no children gives 6 + 16 + 2 = 24 bytes.
  std::string s;
  Add16(s, 0);
  Add16(s, value_length);
  Add16(s, type);
  s += Utf16Bytes(key);
  Add16(s, 0);
  if (!value.empty()) {
    Pad4(s);
    s += value;
  }
  for (const auto& c : children) {
    Pad4(s);
    s += c;
  }
  // This check comes before Put16, so an oversized node fails instead of storing a wrapped length.
  if (s.size() > kMaxVersionLength) return false;
  Put16(s, 0, uint16_t(s.size()));
  *out = std::move(s);
  return true;
}

// A parsed node: the key without its terminator, and the value as raw bytes whatever its type.
struct Block {
  std::u16string key;
  uint16_t type = 0, value_length = 0;
  std::string value;
  std::vector<Block> children;
};

bool ParseBlock(const std::string& d, size_t at, size_t end, int depth, Block* b, std::string* error) {
  // Bounds recursion on malformed data. The deepest normal path, root to StringFileInfo to table
  // to string, is depth 3.
  if (depth > 4) return Fail(error, "version resource nested too deep");
  if (at + 6 > end) return Fail(error, "version resource cut short");
  const size_t len = U16(d, at);
  // Each block must fit inside its parent's end. A length under 6 leaves no room for the header
  // and is refused, which also makes the child loop below always move forward.
  if (len < 6 || at + len > end) return Fail(error, "a version block runs past its parent");
  const size_t stop = at + len;
  b->value_length = U16(d, at + 2);
  b->type = U16(d, at + 4);
  size_t p = at + 6;
  // The key runs up to a zero UTF-16 unit, and that unit must lie inside the block.
  for (;;) {
    if (p + 2 > stop) return Fail(error, "a version block's key has no end");
    const uint16_t c = U16(d, p);
    p += 2;
    if (c == 0) break;
    b->key.push_back(char16_t(c));
  }
  p = Align4(p);
  // For type 1 (text), the value length counts UTF-16 units; otherwise it counts bytes. So
  // value_length 5 means 10 bytes for text and 5 for binary.
  const size_t value_bytes = b->type == 1 ? 2 * size_t(b->value_length) : b->value_length;
  if (value_bytes) {
    if (p + value_bytes > stop) return Fail(error, "a version value runs past its block");
    b->value = d.substr(p, value_bytes);
    p = Align4(p + value_bytes);
  }
  // Children follow for as long as a 6-byte header still fits. Each step uses the child's own
  // length, already checked to be at least 6, rounded up to 4.
  while (p + 6 <= stop) {
    Block child;
    if (!ParseBlock(d, p, stop, depth + 1, &child, error)) return false;
    p = Align4(p + U16(d, p));
    b->children.push_back(std::move(child));
  }
  return true;
}

// Reads UTF-16 little-endian units up to the first zero; an odd trailing byte is ignored.
std::u16string TextOf(const std::string& bytes) {
  std::u16string s;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t c = char16_t(U16(bytes, i));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

// The images' ids in an icon group (GRPICONDIR), with their directory data.
struct GroupEntry {
  IconImage image;  // data empty
  uint32_t bytes = 0;
  // The RT_ICON resource id whose data holds this image.
  uint16_t id = 0;
};
// A group directory is a 6-byte header (reserved, type 1, count) followed by 14-byte entries.
// These differ from an .ico file's 16-byte entries: the last two bytes are a resource id, not a
// file offset. The function returns false for a wrong type or for a count the data cannot hold.
bool ParseGroup(const std::string& d, std::vector<GroupEntry>* out) {
  out->clear();
  if (d.size() < 6 || U16(d, 2) != 1) return false;
  const size_t n = U16(d, 4);
  if (6 + 14 * n > d.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    const size_t e = 6 + 14 * i;
    GroupEntry g;
    g.image.width = uint8_t(d[e]);
    g.image.height = uint8_t(d[e + 1]);
    g.image.colors = uint8_t(d[e + 2]);
    // Offset 3 is the reserved byte and is skipped.
    g.image.planes = U16(d, e + 4);
    g.image.bit_count = U16(d, e + 6);
    g.bytes = U32(d, e + 8);
    g.id = U16(d, e + 12);
    out->push_back(g);
  }
  return true;
}

// With fewer than 8 bytes, compare works on the shorter substring, so short data is never taken
// for a PNG.
bool IsPng(const std::string& data) { return data.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }

// These are the exact texts ManifestWithExecutionLevel searches for. The open tag has no '>', so
// attributes may follow it.
const std::string kTrustOpen = "<trustInfo";
const std::string kTrustClose = "</trustInfo>";

}  // namespace

// ---- Version information -------------------------------------------------

bool ParseFourPartVersion(const std::string& text, uint32_t* ms, uint32_t* ls) {
  uint32_t part[4] = {0, 0, 0, 0};
  size_t i = 0;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    const size_t start = i;
    uint32_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 5) v = v * 10 + uint32_t(text[i++] - '0');
    // The digit test after the loop catches a sixth digit that the five-digit cap left unread, as
    // in "123456".
    if (i == start || v > 0xFFFF || (i < text.size() && text[i] >= '0' && text[i] <= '9')) return false;
    part[k] = v;
  }
  if (i != text.size()) return false;
  *ms = part[0] << 16 | part[1];
  *ls = part[2] << 16 | part[3];
  return true;
}

std::string VersionText(uint32_t ms, uint32_t ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xFFFF);
}

std::string BuildVersionResource(const std::vector<std::pair<std::string, std::string>>& strings,
                                 std::string* error) {
  // Both numeric versions stay 0 unless a FileVersion or ProductVersion string parses.
  uint32_t file_ms = 0, file_ls = 0, product_ms = 0, product_ls = 0;
  bool have_file = false, have_product = false;
  std::vector<std::string> nodes;
  // The key table is the outer loop and the strings the inner one. So output follows
  // kVersionInfoKeys order and strings with other keys are skipped. A key given twice would
  // produce two nodes, which AddVersionInfo prevents.
  for (const char* key : kVersionInfoKeys) {
    for (const auto& kv : strings) {
      if (kv.first != key) continue;
      std::u16string value;
      if (!peres::FromUtf8(kv.second, &value)) {
        Fail(error, kv.first + ": the value is not UTF-8 text");
        return "";
      }
      // A version string that fails to parse still goes in as text; only the numbers are left
      // unset.
      if (kv.first == "FileVersion") have_file = ParseFourPartVersion(kv.second, &file_ms, &file_ls);
      if (kv.first == "ProductVersion") have_product = ParseFourPartVersion(kv.second, &product_ms, &product_ls);
      std::string node;
      // The size test comes first so that value.size() + 1 cannot wrap in the uint16_t cast. The
      // value is the UTF-16 text plus a terminator, and its length counts units including it, so
      // an empty Comments gives two zero bytes and length 1.
      if (value.size() >= kMaxVersionLength ||
          !Node(Ascii16(kv.first), 1, Utf16Bytes(value) + std::string(2, '\0'), uint16_t(value.size() + 1), {},
                &node)) {
        Fail(error, kv.first + ": the value is too long for the version resource (" +
                        std::to_string(value.size()) + " UTF-16 characters; a value and its key take at most " +
                        std::to_string(kMaxVersionLength) + " bytes)");
        return "";
      }
      nodes.push_back(std::move(node));
    }
  }
  // Each missing version copies the other; with neither given, both stay 0.0.0.0.
  if (!have_file && have_product) file_ms = product_ms, file_ls = product_ls;
  if (!have_product && have_file) product_ms = file_ms, product_ls = file_ls;

  // The fixed block is 13 dwords, 52 bytes. The file version sits at offset 8 and the product
  // version at offset 16, which is where ParseVersionResource reads them.
  std::string fixed;
  Add32(fixed, 0xFEEF04BDu);  // signature
  Add32(fixed, 0x00010000u);  // structure version
  Add32(fixed, file_ms);
  Add32(fixed, file_ls);
  Add32(fixed, product_ms);
  Add32(fixed, product_ls);
  Add32(fixed, 0x3F);         // flags mask
  Add32(fixed, 0);            // flags
  Add32(fixed, 0x00040004u);  // Windows NT, 32-bit
  Add32(fixed, 1);            // application
  Add32(fixed, 0);            // subtype
  Add32(fixed, 0);            // date
  Add32(fixed, 0);

  std::string table, string_info, translation, var_info, root;
  std::string trans_value;
  // Language goes in the low half and code page in the high half: 0x0409 | 1200 << 16.
  Add32(trans_value, uint32_t(kLangUsEnglish) | uint32_t(kCodePageUnicode) << 16);
  // The resource is built inside out: strings into the table, the table into StringFileInfo,
  // Translation into VarFileInfo, and both into the root, whose value is the fixed block. The &&
  // chain stops at the first node that overflows.
  const bool ok = Node(u"040904b0", 1, "", 0, nodes, &table) &&
                  Node(u"StringFileInfo", 1, "", 0, {table}, &string_info) &&
                  Node(u"Translation", 0, trans_value, 4, {}, &translation) &&
                  Node(u"VarFileInfo", 1, "", 0, {translation}, &var_info) &&
                  Node(u"VS_VERSION_INFO", 0, fixed, uint16_t(fixed.size()), {string_info, var_info}, &root);
  if (!ok) {
    // The message sums the string nodes as each is padded in the table, so the strings' share can
    // be set against the limit.
    size_t total = 0;
    for (const auto& n : nodes) total += Align4(n.size());
    Fail(error, "the version information is too long in all: its strings take " + std::to_string(total) +
                    " bytes, and the whole resource at most " + std::to_string(kMaxVersionLength));
    return "";
  }
  // A successful root is never empty, which is why callers treat an empty result as failure.
  return root;
}

bool AddVersionInfo(const std::string& argument, ImageIdentity* id, std::string* error) {
  // The split is at the first '=', so a value may itself contain '='.
  const size_t eq = argument.find('=');
  if (eq == std::string::npos) return Fail(error, "--version-info takes KEY=VALUE, got \"" + argument + "\"");
  const std::string key = argument.substr(0, eq), value = argument.substr(eq + 1);
  if (std::find_if(std::begin(kVersionInfoKeys), std::end(kVersionInfoKeys),
                   [&](const char* k) { return key == k; }) == std::end(kVersionInfoKeys)) {
    std::string known;
    for (const char* k : kVersionInfoKeys) known += std::string(known.empty() ? "" : ", ") + k;
    return Fail(error, "--version-info: unknown key \"" + key + "\" (the keys are " + known + ")");
  }
  // Duplicates are refused here because BuildVersionResource would write a node for each.
  for (const auto& kv : id->version_info)
    if (kv.first == key) return Fail(error, "--version-info: " + key + " is given twice");
  std::u16string text;
  if (!peres::FromUtf8(value, &text)) return Fail(error, "--version-info: the value of " + key + " is not UTF-8 text");
  uint32_t ms, ls;
  if (IsVersionKey(key) && !ParseFourPartVersion(value, &ms, &ls))
    return Fail(error, "--version-info: " + key + " must be four numbers from 0 to 65535 joined by dots "
                       "(like 2.1.0.15), got \"" + value + "\"");
  // The resource is built from the list as it would become, so a value that fits alone but not
  // with the others is caught now. The id changes only after that succeeds. For example, two
  // 20000-character values each fit a node, but their 80000 UTF-16 bytes together pass 65535.
  auto all = id->version_info;
  all.push_back({key, value});
  std::string err;
  if (BuildVersionResource(all, &err).empty()) return Fail(error, "--version-info: " + err);
  id->version_info = std::move(all);
  return true;
}

bool ParseVersionResource(const std::string& data, VersionInfo* info, std::string* error) {
  *info = VersionInfo();
  Block root;
  if (!ParseBlock(data, 0, data.size(), 0, &root, error)) return false;
  if (root.key != u"VS_VERSION_INFO") return Fail(error, "no VS_VERSION_INFO block");
  // The fixed block is used only when it has at least 52 bytes and starts with the signature.
  // Otherwise fixed stays false and the numbers stay 0.
  if (root.value.size() >= 52 && U32(root.value, 0) == 0xFEEF04BDu) {
    info->fixed = true;
    info->file_ms = U32(root.value, 8);
    info->file_ls = U32(root.value, 12);
    info->product_ms = U32(root.value, 16);
    info->product_ls = U32(root.value, 20);
  }
  for (const auto& child : root.children) {
    if (child.key == u"StringFileInfo") {
      for (const auto& table : child.children) {
        if (!info->table.empty()) break;  // the first table is what Explorer shows
        info->table = peres::ToUtf8(table.key);
        // String values go through TextOf, so each stops at its first zero unit.
        for (const auto& s : table.children)
          info->strings.push_back({peres::ToUtf8(s.key), peres::ToUtf8(TextOf(s.value))});
      }
    } else if (child.key == u"VarFileInfo") {
      // Each 4-byte group of a Translation value is one language and code page pair; a trailing
      // partial group is dropped.
      for (const auto& var : child.children)
        if (var.key == u"Translation")
          for (size_t i = 0; i + 4 <= var.value.size(); i += 4) info->translations.push_back(U32(var.value, i));
    }
  }
  return true;
}

// ---- Icon ----------------------------------------------------------------

bool ParseIcon(const std::string& file, std::vector<IconImage>* images, std::string* error) {
  // Images are collected in a local and moved in only at the end, so the output stays empty on any
  // failure.
  images->clear();
  if (file.size() > kMaxIconFile) return Fail(error, "larger than 16 MiB: not an icon file");
  // Bytes 0 and 1 must be 0 and bytes 2 and 3 hold the type. Type 2 passes this test so that the
  // next line can report it as a cursor.
  if (file.size() < 6 || U16(file, 0) != 0 || (U16(file, 2) != 1 && U16(file, 2) != 2))
    return Fail(error, "not an icon file (an .ico file starts with 00 00 01 00)");
  if (U16(file, 2) == 2) return Fail(error, "a cursor file, not an icon");
  const size_t n = U16(file, 4);
  if (n == 0) return Fail(error, "an icon file without images");
  if (n > kMaxIconImages) return Fail(error, "more than " + std::to_string(kMaxIconImages) + " images in one icon");
  // The directory is 6 bytes plus 16 per image, so three images end it at 54, and no image data
  // may start before that.
  const size_t dir_end = 6 + 16 * n;
  if (dir_end > file.size()) return Fail(error, "not an icon file: its directory runs past the end of the file");
  std::vector<IconImage> out;
  for (size_t i = 0; i < n; ++i) {
    const size_t e = 6 + 16 * i;
    const std::string which = "image " + std::to_string(i + 1) + " of " + std::to_string(n);
    const uint32_t size = U32(file, e + 8), offset = U32(file, e + 12);
    // The sum is taken in 64 bits, so an offset near 4 GiB plus a size cannot wrap back into
    // range.
    if (size == 0 || offset < dir_end || uint64_t(offset) + size > file.size())
      return Fail(error, "not an icon file: " + which + " lies outside the file");
    IconImage img;
    img.width = uint8_t(file[e]);
    img.height = uint8_t(file[e + 1]);
    img.colors = uint8_t(file[e + 2]);
    img.planes = U16(file, e + 4);
    img.bit_count = U16(file, e + 6);
    img.data = file.substr(offset, size);
    img.png = IsPng(img.data);
    if (!img.png) {
      // A DIB: BITMAPINFOHEADER or one of its later, longer forms.
      const uint32_t header = img.data.size() >= 40 ? U32(img.data, 0) : 0;
      if ((header != 40 && header != 52 && header != 56 && header != 108 && header != 124) ||
          header > img.data.size())
        return Fail(error, "not an icon file: " + which + " is neither a bitmap nor a PNG image");
      // A zero planes or bit count in the directory is filled in from the DIB header at offsets 12
      // and 14.
      if (img.planes == 0) img.planes = U16(img.data, 12);
      if (img.bit_count == 0) img.bit_count = U16(img.data, 14);
    }
    out.push_back(std::move(img));
  }
  *images = std::move(out);
  return true;
}

// The icon in id is replaced only when parsing succeeds.
bool SetIcon(const std::string& file, ImageIdentity* id, std::string* error) {
  std::vector<IconImage> images;
  if (!ParseIcon(file, &images, error)) return false;
  id->icon = std::move(images);
  return true;
}

// ---- Manifest ------------------------------------------------------------

bool SetExecutionLevel(const std::string& level, ImageIdentity* id, std::string* error) {
  for (const char* l : kExecutionLevels) {
    if (level == l) {
      // Stores the caller's string, which is already known to equal one of the accepted levels.
      id->execution_level = level;
      return true;
    }
  }
  return Fail(error, "--execution-level takes asInvoker, highestAvailable or requireAdministrator, got \"" +
                         level + "\"");
}

std::string ManifestWithExecutionLevel(const std::string& manifest, const std::string& level,
                                       std::string* error) {
  // The element uses CRLF if the manifest contains any CRLF and LF otherwise, so the inserted
  // lines match the file's style.
  const std::string nl = manifest.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  const std::string element = "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">" + nl +
                              "    <security>" + nl + "      <requestedPrivileges>" + nl +
                              "        <requestedExecutionLevel level=\"" + level + "\" uiAccess=\"false\"/>" +
                              nl + "      </requestedPrivileges>" + nl + "    </security>" + nl + "  </trustInfo>";
  const size_t open = manifest.find(kTrustOpen);
  if (open != std::string::npos) {
    const size_t close = manifest.find(kTrustClose, open);
    if (close == std::string::npos) {
      Fail(error, "the stub's manifest has a trustInfo element without its end tag");
      return "";
    }
    // The replacement starts at the beginning of the line holding <trustInfo, so the old
    // indentation goes with it. It ends right after </trustInfo>, keeping whatever followed.
    const size_t line = manifest.rfind('\n', open);
    const size_t from = line == std::string::npos ? open : line + 1;
    return manifest.substr(0, from) + element + manifest.substr(close + kTrustClose.size());
  }
  // A requestedExecutionLevel outside a plain trustInfo element cannot be replaced in place.
  // Adding another would leave two levels, so the call refuses.
  if (manifest.find("requestedExecutionLevel") != std::string::npos) {
    Fail(error, "the stub's manifest asks for an execution level outside a plain trustInfo element");
    return "";
  }
  // rfind takes the last end tag. A manifest made of an opening line and </assembly> gets the
  // element and a newline placed between the two.
  const size_t end = manifest.rfind("</assembly>");
  if (end == std::string::npos) {
    Fail(error, "the stub's manifest has no </assembly> end tag");
    return "";
  }
  return manifest.substr(0, end) + element.substr(0) + nl + manifest.substr(end);
}

// Takes the first requestedExecutionLevel and looks for level= before the next '>'. It returns the
// text between the character after the '=' and the next occurrence of that same character, so
// single and double quotes both work. For example, level="asInvoker" gives asInvoker.
std::string ExecutionLevelOf(const std::string& manifest) {
  const size_t at = manifest.find("requestedExecutionLevel");
  if (at == std::string::npos) return "";
  const size_t end = manifest.find('>', at);
  const size_t level = manifest.find("level=", at);
  if (level == std::string::npos || level > end || level + 7 > manifest.size()) return "";
  const char quote = manifest[level + 6];
  const size_t close = manifest.find(quote, level + 7);
  if (close == std::string::npos || close > end) return "";
  return manifest.substr(level + 7, close - level - 7);
}

// ---- The image -----------------------------------------------------------

bool ApplyIdentity(const ImageIdentity& id, std::string* image, std::string* error) {
  // An empty identity returns before the resources are read or rewritten, so the image stays byte
  // for byte as it was.
  if (id.empty()) return true;
  std::vector<peres::Resource> res;
  std::string err;
  if (!peres::ReadResources(*image, &res, &err)) return Fail(error, "the stub's resources: " + err);
  // Finds the first resource of a numeric type in the current list. Its result is used before the
  // list next changes, since erase and push_back invalidate it.
  auto first_of = [&](uint16_t type) {
    return std::find_if(res.begin(), res.end(), [&](const peres::Resource& r) { return r.type == peres::ResId::Number(type); });
  };

  if (!id.version_info.empty()) {
    const std::string data = BuildVersionResource(id.version_info, &err);
    if (data.empty()) return Fail(error, err);
    auto it = first_of(peres::kTypeVersion);
    peres::Resource slot;
    // An existing version resource keeps its name, language and other fields, with only its data
    // replaced. Without one, a resource named 1 in US English is made.
    if (it != res.end()) {
      slot = *it;
    } else {
      slot.type = peres::ResId::Number(peres::kTypeVersion);
      slot.name = peres::ResId::Number(1);
      slot.lang = peres::ResId::Number(kLangUsEnglish);
    }
    // slot is a copy, so it survives the erase below, which removes every version resource in
    // every language.
    slot.data = data;
    // One version resource: another language's would still show the stub's.
    res.erase(std::remove_if(res.begin(), res.end(),
                             [](const peres::Resource& r) { return r.type == peres::ResId::Number(peres::kTypeVersion); }),
              res.end());
    res.push_back(slot);
  }

  if (!id.icon.empty()) {
    auto it = first_of(peres::kTypeGroupIcon);
    peres::Resource group;
    std::set<uint16_t> dropped;
    // The group's name and language are kept, and the ids its entries point to are marked for
    // removal. A group that does not parse marks none.
    if (it != res.end()) {
      group = *it;
      std::vector<GroupEntry> entries;
      if (ParseGroup(it->data, &entries))
        for (const auto& e : entries) dropped.insert(e.id);
      // After this erase, it is invalid and is not used again.
      res.erase(it);
      // Images another group still shows stay.
      for (const auto& r : res) {
        std::vector<GroupEntry> other;
        if (r.type == peres::ResId::Number(peres::kTypeGroupIcon) && ParseGroup(r.data, &other))
          for (const auto& e : other) dropped.erase(e.id);
      }
    } else {
      group.type = peres::ResId::Number(peres::kTypeGroupIcon);
      group.name = peres::ResId::Name("MAINICON");  // the name the stub loads its window icon by
      group.lang = peres::ResId::Number(kLangUsEnglish);
    }
    // Old images are dropped first; then each RT_ICON id left counts as used, so new images never
    // take an id that another group still points to.
    std::set<uint16_t> used;
    res.erase(std::remove_if(res.begin(), res.end(),
                             [&](const peres::Resource& r) {
                               return r.type == peres::ResId::Number(peres::kTypeIcon) && !r.name.IsName() &&
                                      dropped.count(r.name.id);
                             }),
              res.end());
    for (const auto& r : res)
      if (r.type == peres::ResId::Number(peres::kTypeIcon) && !r.name.IsName()) used.insert(r.name.id);
    std::string dir;
    Add16(dir, 0);
    Add16(dir, 1);
    Add16(dir, uint16_t(id.icon.size()));
    // New ids are the lowest free ones from 1. For example, if the stub's only group used 1 and 2,
    // both are dropped and three new images get 1, 2 and 3. If another group also uses 1, they get
    // 2, 3 and 4.
    uint16_t next = 1;
    for (const auto& img : id.icon) {
      while (used.count(next)) ++next;
      // next is 16-bit, so going past 65535 wraps to 0, which means every id is taken.
      if (next == 0) return Fail(error, "no free icon ids left in the stub's resources");
      peres::Resource r;
      r.type = peres::ResId::Number(peres::kTypeIcon);
      r.name = peres::ResId::Number(next);
      // Images take the group's language, which ReadIdentity prefers when several RT_ICONs share
      // an id.
      r.lang = group.lang;
      r.data = img.data;
      res.push_back(r);
      used.insert(next);
      // Each entry is 14 bytes, in the layout ParseGroup reads: width, height, colours, a zero
      // reserved byte, planes, bit count, size and the new id.
      dir.push_back(char(img.width));
      dir.push_back(char(img.height));
      dir.push_back(char(img.colors));
      dir.push_back('\0');
      Add16(dir, img.planes);
      Add16(dir, img.bit_count);
      Add32(dir, uint32_t(img.data.size()));
      Add16(dir, next);
    }
    group.data = dir;
    group.code_page = 0;
    res.push_back(group);
  }

  if (!id.execution_level.empty()) {
    auto it = first_of(peres::kTypeManifest);
    // A stub without a manifest gets a minimal one, which ManifestWithExecutionLevel then fills
    // through its </assembly> path. it is reset because push_back may move the elements.
    if (it == res.end()) {
      peres::Resource m;
      m.type = peres::ResId::Number(peres::kTypeManifest);
      m.name = peres::ResId::Number(1);
      m.lang = peres::ResId::Number(kLangUsEnglish);
      m.data = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
               "</assembly>\n";
      res.push_back(m);
      it = res.end() - 1;
    }
    const std::string text = ManifestWithExecutionLevel(it->data, id.execution_level, &err);
    if (text.empty()) return Fail(error, err);
    it->data = text;
  }

  // The work is done on a copy, so a failing ReplaceResources leaves the caller's image untouched.
  std::string copy = *image;
  if (!peres::ReplaceResources(&copy, res, &err)) return Fail(error, "the stub's image: " + err);
  *image = std::move(copy);
  return true;
}

bool ReadIdentity(const std::string& image, IdentityReport* report, std::string* error) {
  *report = IdentityReport();
  std::vector<peres::Resource> res;
  if (!peres::ReadResources(image, &res, error)) return false;
  for (const auto& r : res) {
    if (r.type == peres::ResId::Number(peres::kTypeVersion) && !report->has_version) {
      std::string err;
      // A damaged version resource or icon group fails the whole read, while a manifest is only
      // searched for a level.
      if (!ParseVersionResource(r.data, &report->version, &err)) return Fail(error, "version resource: " + err);
      report->has_version = true;
    } else if (r.type == peres::ResId::Number(peres::kTypeManifest) && !report->has_manifest) {
      report->has_manifest = true;
      report->execution_level = ExecutionLevelOf(r.data);
    } else if (r.type == peres::ResId::Number(peres::kTypeGroupIcon) && report->icon.empty()) {
      std::vector<GroupEntry> entries;
      if (!ParseGroup(r.data, &entries)) return Fail(error, "damaged icon group " + r.name.Text());
      for (const auto& e : entries) {
        IconImage img = e.image;
        // Every RT_ICON with the entry's id is searched, and each match overwrites the data. A
        // match in the group's language stops the search, so that one wins; otherwise the last
        // match stays, and with no match the data is empty.
        for (const auto& i : res)
          if (i.type == peres::ResId::Number(peres::kTypeIcon) && i.name == peres::ResId::Number(e.id)) {
            img.data = i.data;
            if (i.lang == r.lang) break;
          }
        img.png = IsPng(img.data);
        report->icon.push_back(std::move(img));
      }
    }
  }
  std::vector<IconImage> stub;
  std::string ignored;
  // stub_icon is set only when the built-in stub icon file parses, has the same image count, and
  // each image's bytes equal those in the same place.
  if (!report->icon.empty() && ParseIcon(StubIconFile(), &stub, &ignored) && stub.size() == report->icon.size()) {
    report->stub_icon = true;
    for (size_t i = 0; i < stub.size(); ++i) report->stub_icon = report->stub_icon && stub[i].data == report->icon[i].data;
  }
  return true;
}

}  // namespace packwriter
