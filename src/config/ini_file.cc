/*
 * Turns the text of a settings file into sections of entries and answers lookups on them. Read
 * loads the bytes and hands them to Parse, which cuts them into lines and feeds these in order to
 * ParseLine; a pointer to the section last opened travels along between the calls. A section holds
 * its entries in a vector for file order and their positions in a map for lookup by key, and the
 * two must grow together. Lookups return pointers into the store, good until Clear or another
 * reading changes it.
 */
#include "config/ini_file.h"

#include <cstring>

#include "platform/platform.h"

namespace qv {

namespace {

bool HasForbiddenNameChar(const std::string& name) {
  return name.find_first_of("{} \t") != std::string::npos;
}

// Splits file contents into lines as a text-mode reader sees them: CR
// before LF dropped, Ctrl-Z ends the file, each line cut at its first zero
// byte. A line is one line however long it is, so the tail of a long
// comment never reads as settings.
std::vector<std::string> TextModeLines(const std::string& contents) {
  std::vector<std::string> lines;
  std::string line;
  bool line_open = false;
  for (size_t i = 0; i < contents.size(); ++i) {
    const char c = contents[i];
    if (c == '\x1a') break;
    // A CR elsewhere stays in the line, and Trim, which strips spaces and tabs only, leaves it in
    // a value.
    if (c == '\r' && i + 1 < contents.size() && contents[i + 1] == '\n') {
      continue;
    }
    line_open = true;
    if (c == '\n') {
      lines.push_back(line.substr(0, std::strlen(line.c_str())));
      line.clear();
      line_open = false;
      continue;
    }
    line.push_back(c);
  }
  // The last line counts without its LF; after a final LF nothing is open, so no empty line is
  // added.
  if (line_open && !line.empty()) {
    lines.push_back(line.substr(0, std::strlen(line.c_str())));
  }
  return lines;
}

}  // namespace

int32_t CIniFile::Read(const std::string& path) {
  std::string contents;
  if (!platform::ReadWholeFile(path, &contents)) {
    // The message is built first, since the next statement replaces the thread's code it is worded
    // from.
    failure_ =
        path + ": " + platform::SystemMessage(platform::ThreadErrorCode());
    platform::SetThreadErrorCode(kErrorOpenFailed);
    return kCannotOpen;
  }
  return Parse(contents);
}

int32_t CIniFile::Parse(const std::string& contents) {
  failure_.clear();
  // Stays valid while sections are added, because a std::map does not move its elements;
  // sections_.clear() ends that, and Parse returns right after it.
  Section* current = nullptr;
  const std::vector<std::string> lines = TextModeLines(contents);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string why;
    const int32_t result = ParseLine(lines[i], &current, &why);
    if (result != kRead) {
      sections_.clear();
      failure_ = "line " + std::to_string(i + 1) + ": " + why;
      platform::SetThreadErrorCode(kErrorInvalidData);
      return result;
    }
  }
  return kRead;
}

int32_t CIniFile::ParseLine(const std::string& text, Section** current,
                            std::string* why) {
  const std::string line = Trim(text);
  // A comment takes a whole line: in "key = a ; b" the value is "a ; b".
  if (line.empty() || line[0] == ';') return kRead;
  if (line[0] == '[') {
    if (line.size() < 2 || line.back() != ']') {
      *why = "a section header must end with ']'";
      return kBadLine;
    }
    const std::string name = line.substr(1, line.size() - 2);
    if (HasForbiddenNameChar(name)) {
      *why = "a section name holds no braces, spaces or tabs";
      return kBadLine;
    }
    *current = &sections_[name];  // an existing section keeps its first name
    return kRead;
  }
  if (*current == nullptr) {
    *why = "a setting before the first section header";
    return kEntryBeforeSection;
  }
  // The first '=' splits: "a=b=c" gives the key "a" and the value "b=c".
  const size_t equals = line.find('=');
  if (equals == std::string::npos) {
    *why = "neither a section header, a comment nor key = value";
    return kBadLine;
  }
  std::string key = Trim(line.substr(0, equals));
  if (HasForbiddenNameChar(key)) {
    *why = "a key holds no braces, spaces or tabs";
    return kBadLine;
  }
  Section& section = **current;
  if (section.positions.count(key) != 0) {
    *why = "the key " + key + " appears twice in its section";
    return kDuplicateKey;
  }
  // The position is the size before the append, so the first entry gets 0; the key is copied here
  // before the next line moves it away.
  section.positions.emplace(key, section.entries.size());
  section.entries.emplace_back(std::move(key), Trim(line.substr(equals + 1)));
  return kRead;
}

// The name must not be null: the lookup builds a std::string from it.
const CIniFile::Section* CIniFile::FindSection(const char* section) const {
  const auto it = sections_.find(section);
  return it == sections_.end() ? nullptr : &it->second;
}

const CIniFile::Entry* CIniFile::FindEntry(const char* section,
                                           const char* key) const {
  const Section* found = FindSection(section);
  if (found == nullptr) return nullptr;
  const auto it = found->positions.find(key);
  return it == found->positions.end() ? nullptr : &found->entries[it->second];
}

const char* CIniFile::GetValue(const char* section, const char* key,
                               const char* def) const {
  const Entry* entry = FindEntry(section, key);
  // A key stored with no text gives "", not def.
  return entry == nullptr ? def : entry->second.c_str();
}

bool CIniFile::HasKey(const char* section, const char* key) const {
  return FindEntry(section, key) != nullptr;
}

int32_t CIniFile::GetKeyCount(const char* section) const {
  const Section* found = FindSection(section);
  return found == nullptr ? 0 : static_cast<int32_t>(found->entries.size());
}

const CIniFile::Entry* CIniFile::EntryAt(const char* section,
                                         int32_t index) const {
  const Section* found = FindSection(section);
  if (found == nullptr || index < 0 ||
      static_cast<size_t>(index) >= found->entries.size()) {
    return nullptr;
  }
  return &found->entries[static_cast<size_t>(index)];
}

const char* CIniFile::GetKeyName(const char* section, int32_t index) const {
  const Entry* entry = EntryAt(section, index);
  return entry == nullptr ? nullptr : entry->first.c_str();
}

const char* CIniFile::GetKeyValue(const char* section, int32_t index) const {
  const Entry* entry = EntryAt(section, index);
  return entry == nullptr ? nullptr : entry->second.c_str();
}

}  // namespace qv
