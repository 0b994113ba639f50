// Package writer: builds setup executables, disk sets and CD sets in the
// package layout that PackX (src/package/pack_x.h) reads, and inspects them.
//
// Used by the `pack` tool and by tests that need fixture packages:
//
//   packwriter::PackageSpec spec;
//   spec.stub = ReadWholeFile(".../stub.exe");        // or empty: package only
//   spec.language_block = packwriter::LanguageBlockFromText(
//       "[English]\ns1=Unpacking...\nCharset=0\n", &err);
//   spec.web.agent_file_name = "app_au.exe";
//   spec.web.update_token = "secret";                  // written scrambled
//   spec.entries.push_back(packwriter::File("engine.exe", bytes, dos_time));
//   spec.entries.back().name += "*/silent";            // the run entry, with arguments
//   std::string setup = packwriter::BuildPackage(spec, &err);   // empty on error
//   packwriter::BuildPackageFile(spec, "/tmp/x/setup.exe", &err);
//
// Everything reports failure by result (empty / false) and an error text;
// nothing throws.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "package/pack_x.h"
#include "package/publisher_sig.h"

namespace packwriter {

// ---- Language block ------------------------------------------------------

struct LanguageSection {
  std::string name;  // "English", "Hebrew", ...
  // key, value; written as key + "=" + value, exactly as given.
  std::vector<std::pair<std::string, std::string>> pairs;
};

// Reads a language file: INI-style sections "[English]" with key=value
// lines. Keys are trimmed; a value is everything after the first "=" (blanks
// kept, a trailing CR dropped). Lines starting with ';' or '#' and empty
// lines are skipped. Errors (a pair before any section, a line without "=",
// an empty key, bytes 0x01/0x02 anywhere) name the line number.
bool ParseLanguageFile(const std::string& text, std::vector<LanguageSection>* sections,
                       std::string* error);

// 0x02, then per section: 0x01 name 0x01 (key=value 0x01)..., 0x02.
// Empty for no sections. Fails (empty, error set) on 0x01/0x02 in a text,
// or "=" in a key.
std::string EncodeLanguageBlock(const std::vector<LanguageSection>& sections,
                                std::string* error = nullptr);
// ParseLanguageFile + EncodeLanguageBlock.
std::string LanguageBlockFromText(const std::string& text, std::string* error);

// ---- Scrambled fields ----------------------------------------------------

// The exact inverse of Descramble: Descramble(Scramble(t)) == t for every t.
// The padding comes from the seed, so a given seed gives the same bytes.
// The result uses only the letters b..k and s..x.
std::string Scramble(const std::string& plain, uint32_t seed = 0x5EED1234u);

// ---- Inform files --------------------------------------------------------

// An inform file: the page an auto-update agent shows instead of running an
// update. Its fields are split at "|": label, update token (scrambled),
// version, date, then the page body (RichEdit text) up to the end, so the
// body may hold "|" itself. The agent reads only the token and the body;
// label, version and date are for the people who keep the server.
struct InformSpec {
  std::string label = "INFORM";
  std::string update_token;  // plain; written scrambled; must equal the agent's
  std::string version;       // the version the page announces, e.g. "102"
  std::string date;
  std::string body;
  // Whole content in the "Scrambled=01" value form, with this key (33..122).
  bool scrambled = false;
  char scramble_key = 'K';
};

// Header fields longer than this are refused: the agent checks the token in
// the first part of the file only.
constexpr size_t kInformFieldMax = 1024;

// The file's bytes; empty with error set when a header field holds "|" or
// is longer than kInformFieldMax, when the plain form's label begins with
// "Scrambled=01" (the agent would unscramble the whole file), or when the
// scramble key is outside 33..122.
std::string BuildInformFile(const InformSpec& spec, std::string* error = nullptr);
bool WriteInformFile(const InformSpec& spec, const std::string& path, std::string* error = nullptr);

// ---- Header blocks -------------------------------------------------------

struct WebItems {
  std::string update_url;       // item 0
  std::string info_file_name;   // item 1
  std::string agent_file_name;  // item 2
  std::optional<std::string> update_token;  // item 3, plain; written scrambled; none = empty item
  bool hidden_setup = false;    // item 4 "1"
  // Item 5, only in packages whose publisher signs the updates: the key text
  // (pubsig::PublicKeyText). None: the block keeps its five items.
  std::optional<std::string> publisher_key;
  // Item 6: engine exit codes that count an update run as completed
  // ("0,3010"); item 5 is then written empty when there is no key.
  std::optional<std::string> success_exit_codes;
};

struct DownloadItems {
  std::string location;         // item 0
  std::string file_name;        // item 1
  bool always_download = false; // item 2 "1"
  std::optional<std::string> download_token;  // item 3, plain; written scrambled
  std::string download_size;    // item 4, decimal byte count
  std::string sha256;           // item 5, hex; written only when set
};

// "|" item0 "|" ... "|" item4 "|" (web block: "|" item5 "|" added with a
// publisher key); fails when an item contains "|".
bool EncodeWebBlock(const WebItems& items, std::string* block, std::string* error);
bool EncodeDownloadBlock(const DownloadItems& items, std::string* block, std::string* error);

// A publisher key given on the command line: the key text itself (it starts
// with pubsig::kKeyPrefix) or the path of a file holding it (at most 4 KiB).
// False with an error text naming the file or the fault.
bool PublisherKeyFromArgument(const std::string& argument, pubsig::PublicKey* key,
                              std::string* error);

// ---- File entries --------------------------------------------------------

struct EntrySpec {
  // Stored name: may carry a "12#" prefix (written unchanged) and a run mark
  // "*" with arguments after it ("engine.exe*/silent").
  std::string name;
  std::string content;
  uint32_t dos_datetime = 0;  // date << 16 | time, see DosDateTime
  bool compress = true;       // zlib stream (positive length) or stored (negative)
  int level = -1;             // zlib level 0..9, -1 = zlib's default
  // Test hooks: a header text used instead of "|name|date|"; or the stored
  // payload itself (no header, no NUL, no compression applied).
  std::optional<std::string> header;
  std::optional<std::string> raw_payload;
  // Content read from a file (source_size bytes from source_offset) while
  // the package is written, in pieces, instead of `content`: memory stays
  // bounded whatever the file's size. A file that changed size meanwhile
  // fails the build.
  std::string source_path;
  uint64_t source_offset = 0, source_size = 0;
  // Store the entry as it is when zlib would not make it smaller (files that
  // are compressed already grow otherwise).
  bool store_if_larger = false;
};

// Bytes the entry extracts to: its content, or its part of the source file.
uint64_t ContentSize(const EntrySpec& entry);
// An entry whose content is read from `path` (of `size` bytes) while writing.
EntrySpec SourceFile(const std::string& name, const std::string& path, uint64_t size,
                     uint32_t dos_datetime = 0);

// An entry with the default settings.
EntrySpec File(const std::string& name, const std::string& content, uint32_t dos_datetime = 0);

// MS-DOS date-time of a local time; years before 1980 give 1980-01-01 00:00.
uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second);
// "YYYY-MM-DD HH:MM:SS" of a DOS date-time.
std::string FormatDosDateTime(uint32_t dos_datetime);

// name + "." + five-digit piece number (2 -> "name.00002").
std::string PieceName(const std::string& name, int piece);
// Splits an entry into pieces of at most piece_size bytes: the first keeps
// the name, the others are PieceName(name, 2), 3, ... A run entry or an entry
// not larger than piece_size comes back unchanged.
std::vector<EntrySpec> SplitIntoPieces(const EntrySpec& entry, uint64_t piece_size);

// The entry as stored: signed u32 length + data.
bool EncodeEntry(const EntrySpec& entry, std::string* out, std::string* error);

// ---- Whole packages ------------------------------------------------------

struct BuildProgress {
  size_t entry = 0, entries = 0;   // entry being packed (0-based) of all
  std::string name;
  uint64_t bytes_done = 0, bytes_total = 0;  // content of all entries
};

struct BuildStats {
  uint64_t content_bytes = 0;  // what the entries extract to
  uint64_t packed_bytes = 0;   // the entries as stored (lengths included)
  size_t entries = 0, stored_entries = 0;  // stored: kept as they are
};

struct PackageSpec {
  // Image in front of the package. A PE image must have "PE" at 256 (see
  // tools/pefix); its bytes 248..255 are overwritten with the end pointer.
  std::string stub;

  std::string language_block;  // as stored (EncodeLanguageBlock)
  WebItems web;
  std::optional<DownloadItems> download;  // present: FormatVersion 3
  // Block bytes written as given instead of the encoded items (tests).
  std::optional<std::string> raw_web_block, raw_download_block;

  std::vector<EntrySpec> entries;

  // Trailer. FormatVersion -1: 3 with a download block, else 2. The number
  // of header blocks written is the FormatVersion (at least 2; extra blocks
  // beyond the third are empty).
  int format_version = -1;
  uint8_t option_bits = 0;  // kOpt...; IsMultiDisk/IsSpanCd are also set by BuildDiskSet
  bool is_web_setup = false, confirm_download = false, creates_agent = false,
       is_auto_update_agent = false;
  uint8_t reserved0 = 1, reserved64 = 0;
  uint64_t reserved20 = 0;
  uint32_t magic = kPackageMagic;
  // Overrides of computed fields (tests, or authors who know better).
  std::optional<uint32_t> checksum, file_count;
  std::optional<std::vector<uint32_t>> space_table;  // 9 values
  // Stored trailer length: 74; longer trailers are padded with zeros after
  // the 70 record bytes, shorter ones keep only their first length - 4 bytes.
  uint32_t trailer_length = kTrailerSize;

  // Write the end pointer (bytes 248..255 of a PE stub) so that data may
  // follow the package; append_data is written after the package.
  bool set_end_pointer = false;
  std::string append_data;

  // Write the image checksum of each file that starts with the PE image (a
  // stub whose resources were rewritten; see image_identity.h). It covers
  // the whole file, so it is written last; in a file of at most 51200 bytes
  // without the end pointer the package checksum covers it in turn, and
  // there it stays zero ("none").
  bool write_pe_checksum = false;

  // Called while entries are compressed: at each entry's start, every few
  // MiB within a large one, and once with entry == entries at the end.
  std::function<void(const BuildProgress&)> progress;
  // Filled in by a build that succeeds.
  BuildStats* stats = nullptr;
};

// SpaceTable for the files the setup writes into its temporary folder: every
// distinct extracted name (run mark removed; repeated names add up) rounded
// up to the cluster size, plus the agent file when the package creates one.
// Element i (1..8) is for clusters of 256 * 2^i bytes; element 0 (cluster
// unknown or under 512) takes the largest, 64 KiB rounding, to be safe.
// Sums saturate at 0xFFFFFFFF.
std::vector<uint32_t> ComputeSpaceTable(const std::vector<EntrySpec>& entries, uint64_t agent_size);

// The setup file: stub + package (+ append_data). Empty on error.
std::string BuildPackage(const PackageSpec& spec, std::string* error = nullptr);
bool BuildPackageFile(const PackageSpec& spec, const std::string& path, std::string* error = nullptr);

// Disk sets. Disk 1 is the setup executable (stub, header blocks, its
// entries, trailer); disk j >= 2 holds only entries and the trailer, with
// PackageStart 0. IsMultiDisk is set on every disk but the last; FileCount is
// the number of entries of the whole set; each disk has its own checksum.
// Entries are never cut between disks (use SplitIntoPieces first); every
// disk after the first holds at least one entry.
//
// CD set (cd = true): the set gets a first file in front: the level-1
// executable (stub + header blocks + trailer with IsSpanCd, no entries),
// followed by disk 1 as ".001" and the further disks as ".002"...
// end pointer and append_data go to the first file only.
struct DiskSetOptions {
  int disks = 0;           // split into this many disks (entries spread by size)
  uint64_t disk_size = 0;  // or: fill disks up to this many bytes each
  bool cd = false;
};
bool BuildDiskSet(const PackageSpec& spec, const DiskSetOptions& options,
                  std::vector<std::string>* files, std::string* error = nullptr);
// File names of a set whose first file is `path`: path, path.002, ... or,
// for a CD set, path, path.001, path.002, ...
std::string DiskFileName(const std::string& path, int index, bool cd);
bool BuildDiskSetFiles(const PackageSpec& spec, const DiskSetOptions& options,
                       const std::string& path, std::vector<std::string>* written,
                       std::string* error = nullptr);

// ---- Reading entries back (the `list` and `extract` commands) -----------

struct EntryInfo {
  int64_t offset = 0;          // of the length field
  int32_t stored_length = 0;   // as stored (sign = compressed)
  uint32_t data_size = 0;      // abs(stored_length)
  bool compressed = false;
  std::string header;          // text before the NUL; empty = skipped by the extractor
  std::string name_field;      // item 0 as stored (with run mark)
  std::string name;            // before the "*"
  bool is_run = false;         // the header contains "*"
  std::string run_args;        // text after the "*" of the name field
  uint32_t dos_datetime = 0;   // item 1 as a number, 0 when none
  uint64_t content_size = 0;   // file bytes after the NUL
  std::string content;         // only when asked for
  std::string error;           // inflate failure or the like
};

struct PackageContents {
  int64_t file_size = 0;
  int64_t package_end = 0;     // -1 when the end pointer lies beyond the file
  int64_t end_pointer = 0;
  bool is_pe = false;
  bool later_disk = false;     // no header blocks (disk 2 and up)
  TGFileInfo info;             // trailer and blocks as PackX reads them
  PackageTrailer trailer;      // trailer as stored (PackageStart not advanced)
  bool trailer_ok = false;
  uint32_t computed_checksum = 0;
  std::vector<EntryInfo> entries;
  std::string error;           // entry walk stopped early: why
};

// True for a disk file after the first ("name.002" and up).
bool LooksLikeLaterDisk(const std::string& path);

// Reads the trailer, blocks and entries. Entry data is inflated to learn the
// header and sizes (content kept when keep_content). Bounded: an entry whose
// length runs past the trailer, or that inflates beyond max_inflated bytes,
// stops the walk with `error` set. Returns false when the file cannot be
// read or is no package (no valid trailer with the package magic).
bool ReadPackageContents(ByteSource& src, bool later_disk, bool keep_content,
                         PackageContents* out, uint64_t max_inflated = uint64_t(1) << 31);

// Inflates one zlib stream; false with zlib's message on error or when the
// output would exceed max_out.
bool Inflate(const std::string& in, uint64_t max_out, std::string* out, std::string* error);

// The safety rule of `extract`: no empty name, no absolute path, no drive
// letter or ':', no leading '\' or '/', no ".." part, and no folder part at
// all (the setup extracts every file into one folder). Returns the reason
// for refusing, or empty when the name is fine.
std::string UnsafeNameReason(const std::string& name);

}  // namespace packwriter
