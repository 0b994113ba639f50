/*
 * Builds a text report of how the agent sees a folder. The path and file-state lines come first.
 * Then comes every key from KeyInfoOf in key order, shown as AgentSettings types it, each with a
 * note giving its type, its default, its override slot and, where the typed value hides it, the
 * raw file text. The AutoUpdate message texts are placed just before the first info-file key, or
 * at the end if there is none.
 */
#include "agent/au_view.h"

#include <cstdio>

namespace au {

namespace {

// Each byte below 0x20 and DEL is written as \xNN in upper-case hex, so a tab becomes \x09; bytes
// 0x80 and up pass through unchanged.
std::string Escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

const char* TypeName(KeyType t) {
  switch (t) {
    case KeyType::kText: return "text";
    case KeyType::kInt64: return "64-bit integer";
    case KeyType::kInt32: return "32-bit integer";
    case KeyType::kFlag: return "flag";
  }
  return "";
}

void Line(std::string& out, const std::string& name, const std::string& value) {
  out += name + "=" + Escaped(value) + "\r\n";
}

void KeyLine(std::string& out, const std::string& name, const std::string& value,
             const std::string& note) {
  out += name + "=" + Escaped(value) + "  ; " + note + "\r\n";
}

}  // namespace

std::string AgentViewText(const AgentViewInputs& in, IniStore& store) {
  std::string out;
  Line(out, "AgentFolder", in.paths.folder);
  Line(out, "AgentFolderWritable",
       in.folder_writable ? "TRUE"
                          : "FALSE  ; the agent cannot store an update or replace itself here");
  Line(out, "InfoFileName", in.paths.info_name);
  Line(out, "InfoFilePath", in.paths.InfoPath());
  Line(out, "InfoFile", in.info_exists ? "found" : "missing");
  Line(out, "OriginalFileName", in.paths.original_name);
  Line(out, "OriginalFilePath", in.paths.OriginalPath());
  Line(out, "OriginalFile", in.original_exists ? "found" : "missing");
  Line(out, "TestMode", in.test_mode ? "TRUE" : "FALSE");
  Line(out, "TestModeURL", in.test_mode_url);
  Line(out, "TransientOverrides", in.overrides.Text());

  AgentSettings settings(store, in.overrides);
  std::string section;
  // texts_done makes the message texts appear exactly once, whether the loop triggers them or the
  // check after it does.
  bool texts_done = false;
  auto texts = [&]() {
    out += "\r\n[" + std::string(kAutoUpdateSection) + "]\r\n";
    for (int i = 1; i <= kAUStringCount; ++i) {
      const std::string key = "s" + std::to_string(i);
      const std::string def = AUStringDefault(key);
      const std::string raw = store.Read(AgentFile::kOriginal, kAutoUpdateSection, key, "");
      // raw only decides the trailing ", default" when the original file holds nothing for the
      // key; the value shown comes from settings.
      KeyLine(out, key, settings.AUString(key, def),
              std::string("text, default \"") + def + "\"" + (raw.empty() ? ", default" : ""));
    }
    texts_done = true;
  };
  for (int i = 0; i < kKeyCount; ++i) {
    const KeyInfo& k = KeyInfoOf(static_cast<Key>(i));
    // The first key that lives in the info file triggers the message texts, so they follow the
    // original file's sections.
    if (k.file == AgentFile::kInfo && !texts_done) texts();
    // A header is written whenever the section name changes, so keys of one section that are not
    // adjacent in key order would get a second header.
    if (section != k.section) {
      section = k.section;
      out += "\r\n[" + section + "]  ; " +
             (k.file == AgentFile::kInfo ? in.paths.info_name : in.paths.original_name) + "\r\n";
    }
    const std::string raw = store.Read(k.file, k.section, k.name, "");
    std::string value;
    std::string note = std::string(TypeName(k.type)) + ", default " + k.def;
    if (k.type == KeyType::kText) {
      value = settings.Text(k.key);
      note = std::string("text, default \"") + k.def + "\"";
    } else if (k.type == KeyType::kFlag) {
      value = settings.Flag(k.key) ? "TRUE" : "FALSE";
    } else {
      value = std::to_string(settings.Number(k.key));
    }
    if (k.slot != kNoSlot) {
      const uint8_t v = in.overrides.Get(k.slot);
      note += ", slot " + std::to_string(k.slot);
      if (v != TransientOverrides::kUseFile) note += " = " + std::to_string(v) + " (file not read)";
    }
    // Say what the file holds when the typed value does not show it.
    const bool plain = k.type == KeyType::kFlag ? raw == "1" || raw == "0"
                                                : k.type == KeyType::kText || raw == value;
    if (raw.empty())
      note += ", default";
    else if (!plain)
      note += ", file: " + Escaped(raw);
    KeyLine(out, k.name, value, note);
  }
  if (!texts_done) texts();
  return out;
}

}  // namespace au
