#include "list_command.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "code_page.h"
#include "image_identity.h"
#include "package/publisher_sig.h"
#include "pack_messages.h"
#include "package_writer.h"
#include "ui/sub.h"

namespace packlist {

using namespace packwriter;
using packcli::Fail;
using packcli::HumanSize;
using packcli::Usage;
// Keys in the order they are written, as the text listing shows them.
using Json = nlohmann::ordered_json;

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

std::string ExplainReadError(const std::string& reason) {
  if (reason.compare(0, 11, "no package:") == 0)
    return "not a setup made by pack, or a setup cut short (a download or copy that stopped "
           "early): " + reason;
  if (reason.find("end pointer lies beyond") != std::string::npos)
    return "the setup was cut short: it ends before its package does (" + reason + ")";
  if (reason.compare(0, 16, "damaged package:") == 0)
    return "the setup is damaged; build it again or fetch a fresh copy (" + reason + ")";
  return reason;
}

namespace {

std::vector<std::string> Items(const std::string& list) {
  std::vector<std::string> items;
  const int n = SUB::Count(list);
  for (int i = 0; i < n && i < 100000; ++i) items.push_back(SUB::Item(list, i));
  return items;
}

// Descramble gives a fresh random number for a field that does not verify,
// so two calls that agree mean the field verified.
struct Token {
  bool present = false, verifies = false;
  std::string plain, stored;
};
Token ReadToken(const std::string& stored) {
  Token t;
  t.stored = stored;
  t.present = !stored.empty();
  if (!t.present) return t;
  const std::string a = Descramble(stored), b = Descramble(stored);
  t.verifies = a == b;
  if (t.verifies) t.plain = a;
  return t;
}
std::string TokenText(const Token& t) {
  if (!t.present) return "(none)";
  if (!t.verifies) return "(does not verify) " + t.stored;
  return "\"" + Printable(t.plain) + "\"  (stored " + t.stored + ")";
}

struct Language {
  std::string name;
  int charset = 0, code_page = 1252;
  std::vector<std::pair<std::string, std::string>> texts;  // UTF-8
};

std::vector<Language> Languages(const std::string& block) {
  std::vector<Language> out;
  for (const auto& section : Items(block)) {
    const auto items = Items(section);
    Language l;
    l.name = items.empty() ? "" : items[0];
    std::vector<std::pair<std::string, std::string>> raw;
    for (size_t i = 1; i < items.size(); ++i) {
      const size_t eq = items[i].find('=');
      raw.emplace_back(items[i].substr(0, eq), eq == std::string::npos ? "" : items[i].substr(eq + 1));
      if (raw.back().first == "Charset") l.charset = std::atoi(raw.back().second.c_str());
    }
    l.code_page = packtext::CodePageOfCharset(l.charset);
    l.name = packtext::ToUtf8(l.name, l.code_page);
    for (const auto& kv : raw)
      l.texts.emplace_back(kv.first, packtext::ToUtf8(kv.second, l.code_page));
    out.push_back(std::move(l));
  }
  return out;
}

enum class Check { kOk, kNotChecked, kMismatch };
Check ChecksumState(const PackageContents& pc) {
  const uint32_t stored = pc.trailer.PackageChecksum(), computed = pc.computed_checksum;
  // A setup sums only files up to 51200 bytes; for larger ones both sides
  // say 1234 and nothing was compared.
  if (computed == kNoChecksum || stored == kNoChecksum) return Check::kNotChecked;
  return computed == stored ? Check::kOk : Check::kMismatch;
}
const char* CheckWord(Check c) {
  return c == Check::kOk ? "ok" : c == Check::kNotChecked ? "not checked" : "mismatch";
}

std::string Kind(const PackageContents& pc) {
  const PackageTrailer& t = pc.trailer;
  if (pc.later_disk) return "a later disk of a disk set";
  if (t.Option(kOptIsSpanCd)) return "the first file of a CD set (its disks are .001, .002, ...)";
  if (t.IsAutoUpdateAgent()) return "an auto-update agent";
  std::string kind = t.IsWebSetup() ? "a web setup (it downloads its setup file first)"
                     : pc.is_pe     ? "a setup"
                                    : "a package without a stub image";
  if (t.Option(kOptIsMultiDisk)) kind += ", disk 1 of a disk set";
  if (t.CreatesAgent()) kind += " that also writes an auto-update agent";
  if (t.Option(kOptQuickStart)) kind += ", quick start";
  return kind;
}

struct Identity {
  bool read = false;
  std::string error;
  IdentityReport report;
};

// The identity the image shows in Explorer and in prompts: its version
// information, icon and execution level.
Identity ReadImageIdentity(ByteSource& src, const PackageContents& pc) {
  Identity id;
  if (pc.later_disk || !pc.is_pe) return id;
  // The image ends where the package starts; stubs are far below 64 MiB.
  const int64_t size = std::min<int64_t>(pc.trailer.PackageStart(), pc.file_size);
  std::string image;
  id.error = "the image is larger than 64 MiB";
  if (size > 0 && size <= (int64_t(64) << 20)) {
    image.resize(size_t(size));
    id.error = "cannot read the image";
    if (src.ReadExact(0, &image[0], image.size())) id.error.clear();
  }
  if (id.error.empty()) ReadIdentity(image, &id.report, &id.error);
  id.read = id.error.empty();
  return id;
}

std::string IconText(const std::vector<IconImage>& images) {
  std::string text = std::to_string(images.size()) + (images.size() == 1 ? " image:" : " images:");
  for (size_t i = 0; i < images.size(); ++i) {
    const IconImage& img = images[i];
    text += i ? ", " : " ";
    text += std::to_string(img.width ? img.width : 256) + "x" + std::to_string(img.height ? img.height : 256);
    text += img.png ? " PNG" : " " + std::to_string(img.bit_count) + "-bit";
  }
  return text;
}

std::string VersionString(const VersionInfo& v, const char* key) {
  for (const auto& kv : v.strings)
    if (kv.first == key) return kv.second;
  return std::string();
}

struct Totals {
  size_t files = 0;  // entries the setup extracts (with a header)
  uint64_t unpacked = 0, stored = 0;
};
Totals Sum(const PackageContents& pc) {
  Totals t;
  for (const auto& e : pc.entries) {
    t.stored += 4 + uint64_t(e.data_size);
    if (e.header.empty() || !e.error.empty()) continue;
    ++t.files;
    t.unpacked += e.content_size;
  }
  return t;
}

struct WebItems {
  std::string url, info, agent, publisher_key, exit_codes;
  Token token;
  bool hidden = false;
  bool Any() const {
    return !url.empty() || !info.empty() || !agent.empty() || token.present || hidden ||
           !publisher_key.empty() || !exit_codes.empty();
  }
};
WebItems ReadWebItems(const TGFileInfo& info) {
  WebItems w;
  w.url = info.UpdateUrl();
  w.info = info.InfoFileName();
  w.agent = info.AgentFileName();
  w.token = ReadToken(info.UpdateToken(false));
  w.hidden = info.HiddenSetup();
  w.publisher_key = info.PublisherKey();
  w.exit_codes = info.SuccessExitCodes();
  return w;
}

std::string KeyIdText(const std::string& key_text) {
  pubsig::PublicKey key;
  return pubsig::ParsePublicKey(key_text, &key) ? "key id " + pubsig::KeyId(key)
                                                : "damaged: the agent refuses every update";
}

// ---- Text -------------------------------------------------------------------

void PrintSummary(const std::string& path, const PackageContents& pc, const Identity& id,
                  const std::vector<Language>& langs) {
  const PackageTrailer& t = pc.trailer;
  const Totals tot = Sum(pc);
  std::printf("%s: %s\n", path.c_str(), Kind(pc).c_str());
  std::printf("  Size:       %s (%lld bytes)", HumanSize(uint64_t(pc.file_size)).c_str(), (long long)pc.file_size);
  if (pc.is_pe && !pc.later_disk) std::printf(", of which the stub image %u bytes", t.PackageStart());
  std::printf("\n");
  const double ratio = tot.unpacked ? 100.0 * double(tot.stored) / double(tot.unpacked) : 100.0;
  std::printf("  Files:      %zu, %s unpacked, %s stored (%.0f%%)\n", tot.files, HumanSize(tot.unpacked).c_str(),
              HumanSize(tot.stored).c_str(), ratio);
  for (const auto& e : pc.entries)
    if (e.is_run)
      std::printf("  Runs:       %s%s%s\n", Printable(e.name).c_str(), e.run_args.empty() ? "" : " ",
                  Printable(e.run_args).c_str());
  const Check c = ChecksumState(pc);
  if (c == Check::kNotChecked)
    std::printf("  Checksum:   not checked (a setup sums only files up to 51200 bytes)\n");
  else
    std::printf("  Checksum:   %s\n", c == Check::kOk ? "ok" : "MISMATCH: the file was changed after it was built");
  if (!pc.later_disk) {
    if (!langs.empty()) {
      std::string names;
      for (const auto& l : langs) names += (names.empty() ? "" : ", ") + l.name;
      std::printf("  Languages:  %s\n", Printable(names).c_str());
    }
    const WebItems w = ReadWebItems(pc.info);
    if (w.Any()) {
      std::printf("  Updates:    %s%s from %s\n", Printable(w.info).c_str(),
                  w.agent.empty() ? "" : (" for agent " + Printable(w.agent)).c_str(), Printable(w.url).c_str());
      if (!w.publisher_key.empty())
        std::printf("              signed updates only (%s)\n", KeyIdText(w.publisher_key).c_str());
      if (!w.exit_codes.empty())
        std::printf("              a run counts with exit codes %s\n", Printable(w.exit_codes).c_str());
    }
    if (t.FormatVersion() >= 3 && (t.IsWebSetup() || !pc.info.DownloadFileName().empty()))
      std::printf("  Downloads:  %s from %s (%s bytes)\n", Printable(pc.info.DownloadFileName()).c_str(),
                  Printable(pc.info.DownloadLocation()).c_str(), Printable(pc.info.DownloadSize()).c_str());
  }
  if (id.read && id.report.has_version) {
    const VersionInfo& v = id.report.version;
    const std::string product = VersionString(v, "ProductName");
    std::printf("  Version:    %s%s%s\n", v.fixed ? VersionText(v.file_ms, v.file_ls).c_str() : "",
                product.empty() ? "" : (v.fixed ? ", " : ""), Printable(product).c_str());
  }
}

void PrintDetails(const std::string& path, ByteSource&, const PackageContents& pc, const Identity& id,
                  const std::vector<Language>& langs) {
  const PackageTrailer& t = pc.trailer;
  const bool later = pc.later_disk;
  std::printf("File:               %s (%lld bytes)\n", path.c_str(), (long long)pc.file_size);
  std::printf("Image:              %s\n", pc.is_pe ? "PE (MZ at 0, PE at 256)" : "none (not a PE file)");
  if (pc.is_pe)
    std::printf("PackageEndPointer:  %lld%s\n", (long long)pc.end_pointer,
                pc.end_pointer > 0 ? "" : " (the package ends at the end of the file)");
  if (pc.package_end < pc.file_size)
    std::printf("After the package:  %lld bytes\n", (long long)(pc.file_size - pc.package_end));
  std::printf("Disk:               %s\n", later ? "later disk (no header blocks)" : "first disk (header blocks)");
  std::printf("Trailer:\n");
  std::printf("  Reserved0:          %u\n", t.Byte(0));
  std::printf("  FormatVersion:      %u\n", t.FormatVersion());
  std::printf("  PackageStart:       %u\n", t.PackageStart());
  std::printf("  FileCount:          %u\n", t.FileCount());
  std::printf("  PackageMagic:       0x%08X\n", t.PackageMagic());
  const Check c = ChecksumState(pc);
  std::printf("  PackageChecksum:    %u (computed %u: %s)\n", t.PackageChecksum(), pc.computed_checksum,
              c == Check::kMismatch ? "MISMATCH" : CheckWord(c));
  std::printf("  Reserved20:         %llu\n", (unsigned long long)t.Reserved20());
  std::printf("  SpaceTable:        ");
  for (int i = 0; i < kSpaceTableSize; ++i) std::printf(" %u", t.SpaceTable(i));
  std::printf("\n  Reserved64:         %u\n", t.Byte(64));
  std::printf("  OptionBits:         0x%02X", t.OptionBits());
  static const struct { uint8_t bit; const char* name; } kBits[] = {
      {kOptConfirmTempExtraction, "ConfirmTempExtraction"}, {kOptIsMultiDisk, "IsMultiDisk"},
      {kOptIsSpanCd, "IsSpanCd"}, {kOptShowActivityBar, "ShowActivityBar"}, {kOptTraceOption, "TraceOption"},
      {kOptQuickStart, "QuickStart"}, {0x40, "Reserved40h"}, {0x80, "Reserved80h"}};
  for (const auto& b : kBits)
    if (t.OptionBits() & b.bit) std::printf(" %s", b.name);
  std::printf("\n  IsWebSetup:         %u\n", t.IsWebSetup());
  std::printf("  ConfirmDownload:    %u\n", t.ConfirmDownload());
  std::printf("  CreatesAgent:       %u\n", t.CreatesAgent());
  std::printf("  IsAutoUpdateAgent:  %u\n", t.IsAutoUpdateAgent());
  std::printf("  TrailerLength:      %u\n", t.TrailerLength());
  if (!later) {
    const TGFileInfo& info = pc.info;
    std::printf("Language block:     %zu bytes, %zu language(s)\n", info.LanguageBlock().size(), langs.size());
    for (const auto& l : langs) {
      std::printf("  [%s]  (code page %d)\n", Printable(l.name).c_str(), l.code_page);
      for (const auto& kv : l.texts)
        std::printf("    %s=%s\n", Printable(kv.first).c_str(), Printable(kv.second).c_str());
    }
    const WebItems w = ReadWebItems(info);
    std::printf("Web block:          %s\n", Printable(info.WebBlock()).c_str());
    std::printf("  UpdateUrl:          %s\n", Printable(w.url).c_str());
    std::printf("  InfoFileName:       %s\n", Printable(w.info).c_str());
    std::printf("  AgentFileName:      %s\n", Printable(w.agent).c_str());
    std::printf("  UpdateToken:        %s\n", TokenText(w.token).c_str());
    std::printf("  HiddenSetup:        %s\n", w.hidden ? "1" : "0");
    if (!w.publisher_key.empty())
      std::printf("  PublisherKey:       %s  (%s)\n", Printable(w.publisher_key).c_str(),
                  KeyIdText(w.publisher_key).c_str());
    if (!w.exit_codes.empty()) std::printf("  CountExitCodes:     %s\n", Printable(w.exit_codes).c_str());
    if (t.FormatVersion() >= 3) {
      std::printf("Download block:     %s\n", Printable(info.DownloadBlock()).c_str());
      std::printf("  DownloadLocation:   %s\n", Printable(info.DownloadLocation()).c_str());
      std::printf("  DownloadFileName:   %s\n", Printable(info.DownloadFileName()).c_str());
      std::printf("  AlwaysDownload:     %s\n", info.AlwaysDownload() ? "1" : "0");
      std::printf("  DownloadToken:      %s\n", TokenText(ReadToken(info.DownloadToken(false))).c_str());
      std::printf("  DownloadSize:       %s\n", Printable(info.DownloadSize()).c_str());
      if (!info.DownloadSha256().empty())
        std::printf("  DownloadSha256:     %s\n", Printable(info.DownloadSha256()).c_str());
    }
  }
  if (later || !pc.is_pe) return;
  std::printf("Identity:\n");
  if (!id.read) {
    std::printf("  (cannot read the image's resources: %s)\n", id.error.c_str());
    return;
  }
  if (!id.report.has_version) {
    std::printf("  VersionInfo:        none\n");
  } else {
    const VersionInfo& v = id.report.version;
    if (v.fixed)
      std::printf("  VersionNumbers:     file %s, product %s\n", VersionText(v.file_ms, v.file_ls).c_str(),
                  VersionText(v.product_ms, v.product_ls).c_str());
    for (const auto& kv : v.strings) {
      const std::string label = kv.first + ":";
      std::printf("  %-19s %s\n", label.c_str(), Printable(kv.second).c_str());
    }
  }
  if (id.report.icon.empty())
    std::printf("  Icon:               none\n");
  else
    std::printf("  Icon:               %s, %s\n", id.report.stub_icon ? "the stub's own" : "set",
                IconText(id.report.icon).c_str());
  if (!id.report.execution_level.empty())
    std::printf("  ExecutionLevel:     %s\n", Printable(id.report.execution_level).c_str());
  else
    std::printf("  ExecutionLevel:     not set (%s)\n",
                id.report.has_manifest ? "no trustInfo in the manifest: Windows decides" : "no manifest");
}

void PrintEntries(const PackageContents& pc) {
  const Totals tot = Sum(pc);
  std::printf("Entries:            %zu\n", pc.entries.size());
  std::printf("  %4s  %-6s %10s %10s  %-19s  %s\n", "#", "form", "stored", "size", "date", "name");
  int n = 0;
  for (const auto& e : pc.entries) {
    ++n;
    if (!e.error.empty()) {
      std::printf("  %4d  %-6s %10u %10s  %-19s  (%s)\n", n, "zlib", e.data_size, "?", "", e.error.c_str());
      continue;
    }
    if (e.header.empty()) {
      std::printf("  %4d  %-6s %10u %10s  %-19s  (no header: skipped by the setup)\n", n,
                  e.compressed ? "zlib" : "stored", e.data_size, "", "");
      continue;
    }
    std::string name = Printable(e.name);
    if (e.is_run) name += e.run_args.empty() ? "  [run]" : "  [run: " + Printable(e.run_args) + "]";
    std::printf("  %4d  %-6s %10u %10llu  %-19s  %s\n", n, e.compressed ? "zlib" : "stored", e.data_size,
                (unsigned long long)e.content_size,
                e.dos_datetime ? FormatDosDateTime(e.dos_datetime).c_str() : "-", name.c_str());
  }
  std::printf("  %4s  %-6s %10llu %10llu  total\n", "", "", (unsigned long long)tot.stored,
              (unsigned long long)tot.unpacked);
}

// ---- JSON -------------------------------------------------------------------

Json TokenJson(const Token& t) {
  if (!t.present) return nullptr;
  Json j;
  j["stored"] = t.stored;
  j["verifies"] = t.verifies;
  if (t.verifies) j["text"] = t.plain;
  return j;
}

Json ToJson(const std::string& path, const PackageContents& pc, const Identity& id,
            const std::vector<Language>& langs) {
  const PackageTrailer& t = pc.trailer;
  Json j;
  j["file"] = path;
  j["size"] = pc.file_size;
  j["kind"] = Kind(pc);
  j["later_disk"] = pc.later_disk;
  j["image"] = {{"pe", pc.is_pe}, {"end_pointer", pc.end_pointer}};
  if (pc.package_end < pc.file_size) j["after_package"] = pc.file_size - pc.package_end;
  Json tr;
  tr["reserved0"] = t.Byte(0);
  tr["format_version"] = t.FormatVersion();
  tr["package_start"] = t.PackageStart();
  tr["file_count"] = t.FileCount();
  tr["package_magic"] = t.PackageMagic();
  tr["package_checksum"] = t.PackageChecksum();
  tr["computed_checksum"] = pc.computed_checksum;
  tr["checksum"] = CheckWord(ChecksumState(pc));
  tr["reserved20"] = t.Reserved20();
  Json space = Json::array();
  for (int i = 0; i < kSpaceTableSize; ++i) space.push_back(t.SpaceTable(i));
  tr["space_table"] = space;
  tr["reserved64"] = t.Byte(64);
  tr["option_bits"] = t.OptionBits();
  tr["options"] = {{"confirm_temp_extraction", t.Option(kOptConfirmTempExtraction)},
                   {"is_multi_disk", t.Option(kOptIsMultiDisk)},
                   {"is_span_cd", t.Option(kOptIsSpanCd)},
                   {"show_activity_bar", t.Option(kOptShowActivityBar)},
                   {"trace_option", t.Option(kOptTraceOption)},
                   {"quick_start", t.Option(kOptQuickStart)}};
  tr["is_web_setup"] = t.IsWebSetup() != 0;
  tr["confirm_download"] = t.ConfirmDownload() != 0;
  tr["creates_agent"] = t.CreatesAgent() != 0;
  tr["is_auto_update_agent"] = t.IsAutoUpdateAgent() != 0;
  tr["trailer_length"] = t.TrailerLength();
  j["trailer"] = tr;
  if (!pc.later_disk) {
    const TGFileInfo& info = pc.info;
    Json ls = Json::array();
    for (const auto& l : langs) {
      Json texts = Json::object();
      for (const auto& kv : l.texts) texts[kv.first] = kv.second;
      ls.push_back({{"name", l.name}, {"charset", l.charset}, {"code_page", l.code_page}, {"texts", texts}});
    }
    j["languages"] = ls;
    const WebItems w = ReadWebItems(info);
    Json web;
    web["block"] = info.WebBlock();
    web["update_url"] = w.url;
    web["info_file"] = w.info;
    web["agent_file"] = w.agent;
    web["update_token"] = TokenJson(w.token);
    web["hidden_setup"] = w.hidden;
    web["publisher_key"] = w.publisher_key.empty() ? Json(nullptr) : Json(w.publisher_key);
    if (!w.publisher_key.empty()) web["publisher_key_id"] = KeyIdText(w.publisher_key);
    web["count_exit_codes"] = w.exit_codes.empty() ? Json(nullptr) : Json(w.exit_codes);
    j["web"] = web;
    if (t.FormatVersion() >= 3) {
      j["download"] = {{"block", info.DownloadBlock()},
                       {"location", info.DownloadLocation()},
                       {"file_name", info.DownloadFileName()},
                       {"always_download", info.AlwaysDownload()},
                       {"download_token", TokenJson(ReadToken(info.DownloadToken(false)))},
                       {"size", info.DownloadSize()},
                       {"sha256", info.DownloadSha256()}};
    }
  }
  if (id.read) {
    Json ij;
    const VersionInfo& v = id.report.version;
    if (id.report.has_version) {
      Json strings = Json::object();
      for (const auto& kv : v.strings) strings[kv.first] = kv.second;
      ij["version"] = {{"file", v.fixed ? Json(VersionText(v.file_ms, v.file_ls)) : Json(nullptr)},
                       {"product", v.fixed ? Json(VersionText(v.product_ms, v.product_ls)) : Json(nullptr)},
                       {"strings", strings}};
    } else {
      ij["version"] = nullptr;
    }
    Json icons = Json::array();
    for (const auto& img : id.report.icon)
      icons.push_back({{"width", img.width ? img.width : 256},
                       {"height", img.height ? img.height : 256},
                       {"png", img.png},
                       {"bit_count", img.bit_count}});
    ij["icon"] = {{"stub_own", id.report.stub_icon}, {"images", icons}};
    ij["execution_level"] = id.report.execution_level.empty() ? Json(nullptr) : Json(id.report.execution_level);
    j["identity"] = ij;
  } else if (!id.error.empty()) {
    j["identity"] = {{"error", id.error}};
  }
  Json es = Json::array();
  int n = 0;
  for (const auto& e : pc.entries) {
    Json je;
    je["index"] = ++n;
    je["offset"] = e.offset;
    je["form"] = e.compressed ? "zlib" : "stored";
    je["stored_bytes"] = e.data_size;
    if (!e.error.empty()) {
      je["error"] = e.error;
    } else if (e.header.empty()) {
      je["skipped"] = true;  // no header: the setup skips it
    } else {
      je["name"] = e.name;
      je["name_field"] = e.name_field;
      je["header"] = e.header;
      je["size"] = e.content_size;
      je["run"] = e.is_run;
      if (e.is_run) je["run_args"] = e.run_args;
      je["dos_datetime"] = e.dos_datetime;
      je["date"] = e.dos_datetime ? Json(FormatDosDateTime(e.dos_datetime)) : Json(nullptr);
    }
    es.push_back(je);
  }
  j["entries"] = es;
  const Totals tot = Sum(pc);
  j["totals"] = {{"entries", pc.entries.size()}, {"files", tot.files}, {"unpacked_bytes", tot.unpacked},
                 {"stored_bytes", tot.stored}};
  j["error"] = pc.error.empty() ? Json(nullptr) : Json(pc.error);
  return j;
}

}  // namespace

int List(int argc, char** argv, const char* usage) {
  std::string path;
  int disk_mode = 0;  // 0 by name, 1 first, 2 later
  bool verbose = false, json = false, quiet = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--first-disk") disk_mode = 1;
    else if (a == "--later-disk") disk_mode = 2;
    else if (a == "-v" || a == "--verbose") verbose = true;
    else if (a == "--json") json = true;
    else if (a == "-q" || a == "--quiet") quiet = true;
    else if (a == "--help" || a == "-h") { std::fputs(usage, stdout); return 0; }
    else if (!a.empty() && a[0] == '-') return Usage("unknown option " + a);
    else if (path.empty()) path = a;
    else return Usage("list takes one file");
  }
  if (path.empty()) return Usage("list needs a file");
  FileSource src(path);
  if (!src.IsOpen()) return Fail(path + ": cannot open: " + std::strerror(errno));
  const bool later = disk_mode == 2 || (disk_mode == 0 && LooksLikeLaterDisk(path));
  PackageContents pc;
  if (!ReadPackageContents(src, later, false, &pc)) return Fail(path + ": " + ExplainReadError(pc.error));
  const Identity id = ReadImageIdentity(src, pc);
  const std::vector<Language> langs = later ? std::vector<Language>() : Languages(pc.info.LanguageBlock());
  const bool mismatch = ChecksumState(pc) == Check::kMismatch;
  if (json) {
    // Bytes that are no UTF-8 (names in an ANSI code page) become U+FFFD
    // rather than breaking the document.
    std::printf("%s\n", ToJson(path, pc, id, langs).dump(2, ' ', false, Json::error_handler_t::replace).c_str());
  } else if (!quiet) {
    if (verbose) PrintDetails(path, src, pc, id, langs);
    else PrintSummary(path, pc, id, langs);
    PrintEntries(pc);
  }
  if (!pc.error.empty())
    return Fail(path + ": the setup is damaged from here on; build it again or fetch a fresh copy (" +
                pc.error + ")");
  if (mismatch && !json)
    return Fail(path + ": checksum mismatch: the file was changed after it was built (stored " +
                std::to_string(pc.trailer.PackageChecksum()) + ", computed " +
                std::to_string(pc.computed_checksum) + ")");
  return mismatch ? 1 : 0;
}

}  // namespace packlist
