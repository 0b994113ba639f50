/*
 * Reads, rebuilds and replaces the resource tree of a 32-bit PE image held in a string, and
 * computes the image checksum. ParseHeaders validates the headers and collects the section table
 * every other step uses; ReadResources walks the type, name and language tables with TreeReader
 * into a flat list, while BuildResourceSection sorts such a list, groups it into
 * TypeNode/NameNode/LangNode and lays out a fresh section. ReplaceResources splices that section
 * over the old one, shifting a following base-relocation section, and zeroes the checksum so
 * WritePeChecksum can run on the finished file.
 */
#include "package/pe_resources.h"

#include <algorithm>
#include <map>

namespace peres {
namespace {

// In a directory entry the high bit marks a named id in the name field and a subtable in the
// target field.
constexpr uint32_t kSubdirectory = 0x80000000u;
// Caps on resources collected by ReadResources and on the size of a built section.
constexpr size_t kMaxResources = 20000;
constexpr size_t kMaxSection = size_t(256) << 20;
// Indices into the optional header's data directory array.
constexpr int kDirResource = 2, kDirSecurity = 4, kDirBaseReloc = 5;

// Little-endian with no bounds check; callers test sizes first.
uint16_t U16(const std::string& s, size_t at) {
  return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}
uint32_t U32(const std::string& s, size_t at) {
  return uint32_t(U16(s, at)) | uint32_t(U16(s, at + 2)) << 16;
}
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, uint16_t(v));
  Put16(s, at + 2, uint16_t(v >> 16));
}
bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}
// Rounds up to a multiple of a: AlignUp(700, 512) = 1024, AlignUp(1024, 512) = 1024; a must not be
// zero.
uint64_t AlignUp(uint64_t v, uint32_t a) { return (v + a - 1) / a * a; }

struct Section {
  size_t header_at = 0;  // of its 40-byte entry
  std::string name;
  uint32_t virtual_size = 0, va = 0, raw_size = 0, raw_ptr = 0, characteristics = 0;
  // The larger size counts, so an RVA falls in a section whether its bytes are in the file or only
  // in memory.
  uint32_t Extent() const { return std::max(virtual_size, raw_size); }
};

// The headers of a 32-bit PE image, checked against the file's size.
struct Headers {
  // File offsets of the PE signature, the optional header and the data directory array.
  size_t pe = 0, opt = 0, dirs = 0;
  uint32_t dir_count = 0, file_align = 0, section_align = 0;
  std::vector<Section> sections;
};

bool ParseHeaders(const std::string& img, Headers* h, std::string* error) {
  if (img.size() < 64 || img.compare(0, 2, "MZ") != 0) return Fail(error, "no MZ header");
  h->pe = U32(img, 0x3C);
  // The size is compared before subtracting so the check cannot wrap; 24 bytes cover the signature
  // and file header.
  if (h->pe < 64 || h->pe > img.size() || img.size() - h->pe < 24 ||
      img.compare(h->pe, 4, std::string("PE\0\0", 4)) != 0)
    return Fail(error, "no PE signature where the MZ header points");
  const uint16_t count = U16(img, h->pe + 6);
  const uint16_t opt_size = U16(img, h->pe + 20);
  h->opt = h->pe + 24;
  // 96 bytes reach the start of the data directories; the magic must be 0x10B, the 32-bit kind.
  if (opt_size < 96 || h->opt + opt_size > img.size() || U16(img, h->opt) != 0x10B)
    return Fail(error, "no 32-bit PE optional header");
  h->file_align = U32(img, h->opt + 36);
  h->section_align = U32(img, h->opt + 32);
  auto power_of_two = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  // This also refuses zero, which AlignUp would divide by.
  if (!power_of_two(h->file_align) || !power_of_two(h->section_align))
    return Fail(error, "section or file alignment is no power of two");
  // A 224-byte optional header leaves room for (224 - 96) / 8 = 16 entries, whatever count the
  // header states.
  h->dir_count = std::min<uint32_t>(U32(img, h->opt + 92), (opt_size - 96) / 8);
  h->dirs = h->opt + 96;
  const size_t table = h->opt + opt_size;
  if (table + 40 * size_t(count) > img.size()) return Fail(error, "section table runs past the file");
  h->sections.clear();
  for (uint16_t i = 0; i < count; ++i) {
    Section s;
    s.header_at = table + 40 * size_t(i);
    s.name = img.substr(s.header_at, 8);
    // Cut at the first NUL; with none, find returns npos and all eight bytes stay.
    s.name.resize(std::min(s.name.size(), s.name.find('\0')));
    s.virtual_size = U32(img, s.header_at + 8);
    s.va = U32(img, s.header_at + 12);
    s.raw_size = U32(img, s.header_at + 16);
    s.raw_ptr = U32(img, s.header_at + 20);
    s.characteristics = U32(img, s.header_at + 36);
    // Summed in 64 bits so a huge raw pointer cannot wrap past the check; sections without file
    // bytes are not checked.
    if (s.raw_size != 0 && (uint64_t(s.raw_ptr) + s.raw_size > img.size()))
      return Fail(error, "section " + s.name + " runs past the file");
    h->sections.push_back(s);
  }
  return true;
}

uint32_t DirVa(const std::string& img, const Headers& h, int i) {
  // Entries past dir_count read as 0, which callers treat as an absent directory.
  return uint32_t(i) < h.dir_count ? U32(img, h.dirs + 8 * size_t(i)) : 0;
}
uint32_t DirSize(const std::string& img, const Headers& h, int i) {
  return uint32_t(i) < h.dir_count ? U32(img, h.dirs + 8 * size_t(i) + 4) : 0;
}

// The section holding rva, or nullptr.
const Section* SectionOf(const Headers& h, uint32_t rva) {
  for (const auto& s : h.sections)
    if (rva >= s.va && rva - s.va < s.Extent()) return &s;
  return nullptr;
}

// ---- reading the tree ----------------------------------------------------

struct TreeReader {
  // Table and name offsets in the tree are relative to base, and each is tested against limit in
  // 64 bits before it is read.
  const std::string& img;
  const Headers& h;
  size_t base = 0, limit = 0;  // file offsets: the directory's start, its section's raw end
  std::vector<Resource>* out;
  std::string error;

  bool Bad(const std::string& what) {
    error = "damaged resource directory: " + what;
    return false;
  }

  // A name is a 16-bit count of UTF-16 code units followed by the units; a zero count is refused.
  bool NameAt(uint32_t rel, ResId* id) {
    if (base + uint64_t(rel) + 2 > limit) return Bad("a name outside the section");
    const size_t at = base + rel;
    const uint16_t len = U16(img, at);
    if (len == 0 || at + 2 + 2 * size_t(len) > limit) return Bad("a name outside the section");
    id->name.clear();
    for (uint16_t i = 0; i < len; ++i) id->name.push_back(char16_t(U16(img, at + 2 + 2 * size_t(i))));
    id->id = 0;
    return true;
  }

  // One directory table; level 0 types, 1 names, 2 languages (data).
  bool Directory(uint32_t rel, int level, ResId path[3]) {
    if (base + uint64_t(rel) + 16 > limit) return Bad("a table outside the section");
    const size_t at = base + rel;
    // Named and numbered entry counts are stored separately at +12 and +14; all entries follow the
    // 16-byte header, 8 bytes each.
    const size_t entries = size_t(U16(img, at + 12)) + U16(img, at + 14);
    if (at + 16 + 8 * entries > limit) return Bad("a table outside the section");
    for (size_t i = 0; i < entries; ++i) {
      const size_t e = at + 16 + 8 * i;
      const uint32_t name = U32(img, e), target = U32(img, e + 4);
      ResId id;
      if (name & kSubdirectory) {
        if (!NameAt(name & ~kSubdirectory, &id)) return false;
      } else {
        if (name > 0xFFFF) return Bad("an id above 65535");
        id.id = uint16_t(name);
      }
      // path carries the ids of the enclosing tables down the recursion, so Data sees the type,
      // name and language of each leaf.
      path[level] = id;
      const bool sub = (target & kSubdirectory) != 0;
      // Levels 0 and 1 must point at tables and level 2 at data entries, so the tree is exactly
      // three deep.
      if (level < 2) {
        if (!sub) return Bad("data where a table belongs");
        const uint32_t next = target & ~kSubdirectory;
        // Every table lies behind the one that points at it: a loop back
        // would never end.
        if (next <= rel) return Bad("a table pointing backwards");
        if (!Directory(next, level + 1, path)) return false;
      } else {
        if (sub) return Bad("more than three levels");
        if (!Data(target, path)) return false;
      }
    }
    return true;
  }

  // Unlike table offsets, a data entry holds an RVA: with a section at va 0x3000 and raw_ptr
  // 0x1200, rva 0x3040 maps to file offset 0x1240.
  bool Data(uint32_t rel, ResId path[3]) {
    if (base + uint64_t(rel) + 16 > limit) return Bad("a data entry outside the section");
    const size_t at = base + rel;
    const uint32_t rva = U32(img, at), size = U32(img, at + 4);
    const Section* s = SectionOf(h, rva);
    if (!s) return Bad("data outside every section");
    const uint64_t off = uint64_t(s->raw_ptr) + (rva - s->va);
    // The data must lie within the section's file bytes, not its zero-filled virtual tail.
    if (rva - s->va + uint64_t(size) > s->raw_size || off + size > img.size())
      return Bad("data past its section's file bytes");
    if (out->size() >= kMaxResources) return Bad("too many resources");
    Resource r;
    r.type = path[0];
    r.name = path[1];
    r.lang = path[2];
    r.code_page = U32(img, at + 8);
    r.data = img.substr(size_t(off), size);
    out->push_back(std::move(r));
    return true;
  }
};

// ---- writing the tree ----------------------------------------------------

struct LangNode {
  ResId id;
  // Points into the vector given to BuildResourceSection and is used only during that call.
  const Resource* res;
};
struct NameNode {
  ResId id;
  std::vector<LangNode> langs;
};
struct TypeNode {
  ResId id;
  std::vector<NameNode> names;
};

void PutTableHeader(std::string& s, size_t at, const std::vector<ResId>& ids) {
  // Characteristics, time stamp and version stay zero: the same input gives
  // the same bytes.
  uint16_t named = 0;
  // Named entries are counted first; the sort puts named ids before numbered ones, the order the
  // table layout needs.
  for (const auto& id : ids) named += id.IsName();
  Put16(s, at + 12, named);
  Put16(s, at + 14, uint16_t(ids.size() - named));
}

}  // namespace

// ---- ResId ---------------------------------------------------------------

ResId ResId::Number(uint16_t n) {
  ResId r;
  r.id = n;
  return r;
}

ResId ResId::Name(const std::string& ascii) {
  ResId r;
  // Each byte becomes one code unit, so bytes above 0x7F map to U+0080..U+00FF.
  for (char c : ascii) r.name.push_back(char16_t(uint8_t(c)));
  return r;
}

bool ResId::operator<(const ResId& o) const {
  // Named ids sort before numbered ones; names compare by code unit, numbers by value.
  if (IsName() != o.IsName()) return IsName();
  if (IsName()) return name < o.name;
  return id < o.id;
}

std::string ResId::Text() const {
  // Numbers print as "#3", names as UTF-8.
  if (!IsName()) return "#" + std::to_string(id);
  return ToUtf8(name);
}

// ---- Reading -------------------------------------------------------------

bool ReadResources(const std::string& image, std::vector<Resource>* out, std::string* error) {
  // Emptied first so callers never see entries from an earlier call.
  out->clear();
  Headers h;
  if (!ParseHeaders(image, &h, error)) return false;
  const uint32_t rva = DirVa(image, h, kDirResource);
  // An image without a resource directory yields true and an empty list.
  if (rva == 0 || DirSize(image, h, kDirResource) == 0) return true;
  const Section* s = SectionOf(h, rva);
  // The directory must start within the section's file bytes.
  if (!s || rva - s->va >= s->raw_size) return Fail(error, "the resource directory lies outside the file");
  TreeReader r{image, h, size_t(s->raw_ptr) + (rva - s->va), size_t(s->raw_ptr) + s->raw_size, out, ""};
  ResId path[3];
  if (!r.Directory(0, 0, path)) {
    // A damaged tree returns no partial list.
    out->clear();
    return Fail(error, r.error);
  }
  return true;
}

// ---- Building ------------------------------------------------------------

std::string BuildResourceSection(const std::vector<Resource>& resources, uint32_t rva,
                                 std::string* error) {
  std::vector<const Resource*> sorted;
  for (const auto& r : resources) sorted.push_back(&r);
  auto key_less = [](const Resource* a, const Resource* b) {
    if (a->type != b->type) return a->type < b->type;
    if (a->name != b->name) return a->name < b->name;
    return a->lang < b->lang;
  };
  // After the sort, entries of one type and name form runs that the loop below turns into nodes.
  std::stable_sort(sorted.begin(), sorted.end(), key_less);
  std::vector<TypeNode> types;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const Resource* r = sorted[i];
    // With sorted input, a key not less than its predecessor means both keys are equal.
    if (i > 0 && !key_less(sorted[i - 1], r)) {
      Fail(error, "resource " + r->type.Text() + "/" + r->name.Text() + "/" + r->lang.Text() +
                      " is given twice");
      return "";
    }
    for (const ResId* id : {&r->type, &r->name, &r->lang}) {
      // Name lengths are written as 16-bit counts.
      if (id->name.size() > 0xFFFF) {
        Fail(error, "a resource name is too long");
        return "";
      }
    }
    if (types.empty() || types.back().id != r->type) types.push_back({r->type, {}});
    auto& names = types.back().names;
    if (names.empty() || names.back().id != r->name) names.push_back({r->name, {}});
    names.back().langs.push_back({r->lang, r});
  }
  // Table entry counts are 16-bit fields.
  if (types.size() > 0xFFFF) {
    Fail(error, "too many resource types");
    return "";
  }
  for (const auto& t : types) {
    if (t.names.size() > 0xFFFF) {
      Fail(error, "too many resources of one type");
      return "";
    }
  }

  // Offsets: the tables level by level, the data entries, the names, the data.
  uint64_t at = 16 + 8 * uint64_t(types.size());
  std::vector<uint64_t> type_at, name_at, entry_at;
  for (const auto& t : types) {
    type_at.push_back(at);
    at += 16 + 8 * uint64_t(t.names.size());
  }
  for (const auto& t : types)
    for (const auto& n : t.names) {
      name_at.push_back(at);
      at += 16 + 8 * uint64_t(n.langs.size());
    }
  for (size_t i = 0; i < sorted.size(); ++i) {
    entry_at.push_back(at);
    at += 16;
  }
  // Keyed by the ResId's address, so each use of a name gets its own copy in the section.
  std::map<const ResId*, uint64_t> strings;
  auto add_name = [&](const ResId& id) {
    if (!id.IsName()) return;
    strings[&id] = at;
    at += 2 + 2 * uint64_t(id.name.size());
  };
  for (const auto& t : types) {
    add_name(t.id);
    for (const auto& n : t.names) {
      add_name(n.id);
      for (const auto& l : n.langs) add_name(l.id);
    }
  }
  std::vector<uint64_t> data_at;
  for (const Resource* r : sorted) {
    // Each resource's data starts on an 8-byte boundary.
    at = AlignUp(at, 8);
    data_at.push_back(at);
    at += r->data.size();
  }
  // Data entries store rva + offset, so the sum must stay within 32 bits.
  if (at > kMaxSection || uint64_t(rva) + at > 0xFFFFFFFFu) {
    Fail(error, "the resources take more than 256 MiB");
    return "";
  }

  // Zero-filled, so alignment gaps and the padded end stay zero.
  std::string s(size_t(AlignUp(at, 8)), '\0');
  auto name_field = [&](const ResId& id) -> uint32_t {
    // Named ids point at their string with the high bit set; numbers are stored as they are.
    return id.IsName() ? kSubdirectory | uint32_t(strings.find(&id)->second) : id.id;
  };
  std::vector<ResId> ids;
  for (const auto& t : types) ids.push_back(t.id);
  PutTableHeader(s, 0, ids);
  // name_index and leaf walk the tree in the order the offset vectors were filled, so they index
  // the matching offsets.
  size_t name_index = 0, leaf = 0;
  for (size_t ti = 0; ti < types.size(); ++ti) {
    const auto& t = types[ti];
    Put32(s, 16 + 8 * ti, name_field(t.id));
    Put32(s, 16 + 8 * ti + 4, kSubdirectory | uint32_t(type_at[ti]));
    ids.clear();
    for (const auto& n : t.names) ids.push_back(n.id);
    PutTableHeader(s, size_t(type_at[ti]), ids);
    for (size_t ni = 0; ni < t.names.size(); ++ni, ++name_index) {
      const auto& n = t.names[ni];
      const size_t e = size_t(type_at[ti]) + 16 + 8 * ni;
      Put32(s, e, name_field(n.id));
      Put32(s, e + 4, kSubdirectory | uint32_t(name_at[name_index]));
      ids.clear();
      for (const auto& l : n.langs) ids.push_back(l.id);
      PutTableHeader(s, size_t(name_at[name_index]), ids);
      for (size_t li = 0; li < n.langs.size(); ++li, ++leaf) {
        const size_t le = size_t(name_at[name_index]) + 16 + 8 * li;
        Put32(s, le, name_field(n.langs[li].id));
        // Without the high bit the target is a data entry.
        Put32(s, le + 4, uint32_t(entry_at[leaf]));
        const Resource* r = n.langs[li].res;
        const size_t de = size_t(entry_at[leaf]);
        // An RVA, as Data expects when reading.
        Put32(s, de, rva + uint32_t(data_at[leaf]));
        Put32(s, de + 4, uint32_t(r->data.size()));
        Put32(s, de + 8, r->code_page);
        s.replace(size_t(data_at[leaf]), r->data.size(), r->data);
      }
    }
  }
  // Each string is its unit count followed by the units.
  for (const auto& str : strings) {
    const size_t p = size_t(str.second);
    Put16(s, p, uint16_t(str.first->name.size()));
    for (size_t i = 0; i < str.first->name.size(); ++i) Put16(s, p + 2 + 2 * i, uint16_t(str.first->name[i]));
  }
  return s;
}

// ---- Replacing -----------------------------------------------------------

bool ReplaceResources(std::string* image, const std::vector<Resource>& resources, std::string* error) {
  // img stays the old image throughout; the result is built in out and assigned only at the end,
  // so a refusal leaves *image unchanged.
  const std::string& img = *image;
  Headers h;
  if (!ParseHeaders(img, &h, error)) return false;
  if (U32(img, h.pe + 12) != 0)  // PointerToSymbolTable
    return Fail(error, "the image carries a COFF symbol table (strip it first)");
  if (DirVa(img, h, kDirSecurity) != 0 || DirSize(img, h, kDirSecurity) != 0)
    return Fail(error, "the image is signed; sign the package after building it instead");
  const uint32_t rsrc_va = DirVa(img, h, kDirResource);
  if (rsrc_va == 0) return Fail(error, "the image has no resources to replace");
  const Section* found = SectionOf(h, rsrc_va);
  // The whole section is swapped, so the directory must begin it and it must have file bytes.
  if (!found || found->va != rsrc_va || found->raw_ptr == 0)
    return Fail(error, "the resources do not start a section of their own");
  const Section rsrc = *found;
  // Everything in the file from here on is copied after the new section.
  const uint32_t old_raw_end = rsrc.raw_ptr + rsrc.raw_size;

  // Sections behind the resources move with its new size: only the base
  // relocations may (nothing refers to them but their directory entry).
  const uint32_t reloc_va = DirVa(img, h, kDirBaseReloc);
  std::vector<size_t> moved;
  for (size_t i = 0; i < h.sections.size(); ++i) {
    const Section& s = h.sections[i];
    if (s.header_at == rsrc.header_at) continue;
    // Sections in front stay put and must end, in memory and on file, before the resources begin.
    if (s.va < rsrc.va) {
      if (uint64_t(s.va) + s.Extent() > rsrc.va || (s.raw_size && s.raw_ptr + s.raw_size > rsrc.raw_ptr))
        return Fail(error, "section " + s.name + " overlaps the resources");
      continue;
    }
    // A later section is accepted only as the one the relocation directory names, covering that
    // directory and lying after the resources on file.
    const bool relocs_only =
        reloc_va == s.va && DirSize(img, h, kDirBaseReloc) <= s.Extent() && s.raw_ptr >= old_raw_end;
    if (!relocs_only)
      return Fail(error, "section " + s.name + " follows the resources and cannot be moved");
    moved.push_back(i);
  }
  // Other directories are not rewritten, so none may point at or behind the resources.
  for (uint32_t d = 0; d < h.dir_count; ++d) {
    if (int(d) == kDirResource || int(d) == kDirBaseReloc || int(d) == kDirSecurity) continue;
    const uint32_t va = DirVa(img, h, int(d));
    if (va != 0 && va >= rsrc.va)
      return Fail(error, "data directory " + std::to_string(d) + " points behind the resources");
  }

  std::string err;
  std::string section = BuildResourceSection(resources, rsrc.va, &err);
  // A successful build is at least 16 bytes, so an empty result means BuildResourceSection failed.
  if (section.empty() && !resources.empty()) return Fail(error, err);
  const uint32_t used = uint32_t(section.size());
  // E.g. used 700 with file alignment 512 gives new_raw 1024; delta_off is how far later file
  // bytes shift.
  const uint64_t new_raw = AlignUp(used, h.file_align);
  section.resize(size_t(new_raw), '\0');
  const int64_t delta_off = int64_t(new_raw) - int64_t(rsrc.raw_size);
  // Where the following section now begins in memory: va 0x4000 with used 0x1234 and alignment
  // 0x1000 gives 0x6000; max(used, 1) keeps at least one aligned block.
  const uint64_t next_va = AlignUp(uint64_t(rsrc.va) + std::max<uint32_t>(used, 1), h.section_align);
  int64_t delta_va = 0;
  if (!moved.empty()) {
    uint32_t first = 0xFFFFFFFFu;
    for (size_t i : moved) first = std::min(first, h.sections[i].va);
    // Every moved section shifts by the same amount, taken from the lowest of them.
    delta_va = int64_t(next_va) - int64_t(first);
  }
  if (uint64_t(img.size()) + new_raw > uint64_t(0xFFFFFFFFu))
    return Fail(error, "the image would be larger than 4 GiB");

  // min keeps the start of the tail within the string.
  std::string out = img.substr(0, rsrc.raw_ptr) + section + img.substr(std::min<size_t>(old_raw_end, img.size()));
  // VirtualSize and the directory size become the bytes used, SizeOfRawData the aligned length;
  // the directory RVA stays, as it equals the section's start.
  Put32(out, rsrc.header_at + 8, used);
  Put32(out, rsrc.header_at + 16, uint32_t(new_raw));
  Put32(out, h.dirs + 8 * kDirResource + 4, used);
  uint32_t image_end = 0;
  for (size_t i = 0; i < h.sections.size(); ++i) {
    const Section& s = h.sections[i];
    uint32_t va = s.va, extent = s.Extent();
    if (std::find(moved.begin(), moved.end(), i) != moved.end()) {
      va = uint32_t(int64_t(s.va) + delta_va);
      Put32(out, s.header_at + 12, va);
      if (s.raw_ptr) Put32(out, s.header_at + 20, uint32_t(int64_t(s.raw_ptr) + delta_off));
    } else if (s.header_at == rsrc.header_at) {
      extent = uint32_t(new_raw);
    }
    // SizeOfImage is the highest aligned section end, using moved addresses and the resources' new
    // raw length.
    image_end = std::max<uint32_t>(image_end, uint32_t(AlignUp(uint64_t(va) + extent, h.section_align)));
  }
  if (!moved.empty() && reloc_va) Put32(out, h.dirs + 8 * kDirBaseReloc, uint32_t(int64_t(reloc_va) + delta_va));
  Put32(out, h.opt + 56, image_end);  // SizeOfImage
  if (rsrc.characteristics & 0x40) {  // initialized data
    // SizeOfInitializedData grows or shrinks by the change in raw size.
    Put32(out, h.opt + 8, uint32_t(int64_t(U32(img, h.opt + 8)) + delta_off));
  }
  Put32(out, h.opt + 64, 0);  // CheckSum: the whole file's, written by the caller
  *image = std::move(out);
  return true;
}

// ---- Checksum ------------------------------------------------------------

size_t ChecksumOffset(const std::string& file) {
  // Returns 0 for anything that is not a PE image; a real field lies at least 64 + 88 bytes in.
  if (file.size() < 64 || file.compare(0, 2, "MZ") != 0) return 0;
  const uint32_t pe = U32(file, 0x3C);
  // 24 + 68 bytes reach the end of the checksum field at optional-header offset 64.
  if (pe < 64 || pe > file.size() || file.size() - pe < 24 + 68 ||
      file.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
    return 0;
  const uint16_t magic = U16(file, pe + 24);
  // The checksum sits at the same offset in both optional-header kinds.
  if (magic != 0x10B && magic != 0x20B) return 0;
  return pe + 24 + 64;
}

uint32_t PeChecksum(const std::string& file) {
  const size_t field = ChecksumOffset(file);
  if (field == 0) return 0;
  uint64_t sum = 0;
  const size_t words = file.size() / 2;
  for (size_t i = 0; i < words; ++i) {
    const size_t at = 2 * i;
    // The four checksum bytes are skipped, so the stored value never affects the sum.
    if (at >= field && at < field + 4) continue;
    sum += U16(file, at);
    // Carries are folded back into the low 16 bits after every word.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  if (file.size() & 1) {
    sum += uint8_t(file.back());
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  // The folded 16-bit sum plus the file length gives the checksum.
  return uint32_t(sum + file.size());
}

// Returns false, with the file untouched, when ChecksumOffset finds no PE image.
bool WritePeChecksum(std::string* file) {
  const size_t field = ChecksumOffset(*file);
  if (field == 0) return false;
  Put32(*file, field, PeChecksum(*file));
  return true;
}

// ---- UTF-8 ---------------------------------------------------------------

bool FromUtf8(const std::string& in, std::u16string* out) {
  // On failure out holds what was decoded so far.
  out->clear();
  for (size_t i = 0; i < in.size();) {
    const uint8_t c = uint8_t(in[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    else return false;
    if (i + len > in.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const uint8_t cc = uint8_t(in[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = cp << 6 | (cc & 0x3F);
    }
    // Overlong forms are refused: C0 80 decodes to 0, below the 0x80 minimum for two bytes.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // Above U+FFFF a surrogate pair is written: U+1F600 gives D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(char16_t(0xD800 + (cp >> 10)));
      out->push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(char16_t(cp));
    }
    i += len;
  }
  return true;
}

std::string ToUtf8(const std::u16string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t cp = in[i];
    // A high surrogate followed by a low one is combined into one code point.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      // E.g. U+00E9 becomes C3 A9.
      out.push_back(char(0xC0 | cp >> 6));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | cp >> 12));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | cp >> 18));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace peres
