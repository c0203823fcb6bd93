#include "config/ini_file.h"

#include <cstring>

#include "platform/platform.h"

namespace qv {

namespace {

constexpr char kBlanks[] = " \t";

std::string Trim(const std::string& text) {
  const size_t start = text.find_first_not_of(kBlanks);
  if (start == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(kBlanks);
  return text.substr(start, end - start + 1);
}

bool HasForbiddenNameChar(const std::string& name) {
  return name.find_first_of("{} \t") != std::string::npos;
}

// Splits file contents into the pieces a text-mode line reader with a
// 1024-byte buffer returns: CR before LF dropped, Ctrl-Z ends the file, a
// line longer than kMaxLineChars split, each piece cut at its first zero.
std::vector<std::string> TextModePieces(const std::string& contents) {
  std::vector<std::string> pieces;
  std::string piece;
  bool piece_open = false;
  auto finish_piece = [&]() {
    pieces.push_back(piece.substr(0, std::strlen(piece.c_str())));
    piece.clear();
    piece_open = false;
  };
  for (size_t i = 0; i < contents.size(); ++i) {
    char c = contents[i];
    if (c == '\x1a') break;
    if (c == '\r' && i + 1 < contents.size() && contents[i + 1] == '\n') {
      continue;
    }
    piece_open = true;
    if (c == '\n') {
      finish_piece();
      continue;
    }
    piece.push_back(c);
    if (piece.size() == CIniFile::kMaxLineChars) finish_piece();
  }
  if (piece_open && !piece.empty()) finish_piece();
  return pieces;
}

}  // namespace

int32_t CIniFile::Read(const std::string& path) {
  std::string contents;
  if (!platform::ReadWholeFile(path, &contents)) {
    platform::SetThreadErrorCode(platform::kErrorOpenFailed);
    return kCannotOpen;
  }
  return Parse(contents);
}

int32_t CIniFile::Parse(const std::string& contents) {
  Section* current = nullptr;
  for (const std::string& piece : TextModePieces(contents)) {
    const int32_t result = ParseLine(piece, &current);
    if (result != kRead) {
      sections_.clear();
      platform::SetThreadErrorCode(platform::kErrorInvalidData);
      return result;
    }
  }
  return kRead;
}

int32_t CIniFile::ParseLine(const std::string& piece, Section** current) {
  const std::string line = Trim(piece);
  if (line.empty() || line[0] == ';') return kRead;
  if (line[0] == '[') {
    if (line.size() < 2 || line.back() != ']') return kBadLine;
    const std::string name = line.substr(1, line.size() - 2);
    if (HasForbiddenNameChar(name)) return kBadLine;
    *current = &sections_[name];  // an existing section keeps its first name
    return kRead;
  }
  if (*current == nullptr) return kEntryBeforeSection;
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return kBadLine;
  std::string key = Trim(line.substr(0, equals));
  if (HasForbiddenNameChar(key)) return kBadLine;
  std::string value = Trim(line.substr(equals + 1));
  for (const Entry& entry : **current) {
    if (EqualsNoCase(entry.first.c_str(), key.c_str())) return kDuplicateKey;
  }
  (*current)->emplace_back(std::move(key), std::move(value));
  return kRead;
}

const CIniFile::Section* CIniFile::FindSection(const char* section) const {
  const auto it = sections_.find(section);
  return it == sections_.end() ? nullptr : &it->second;
}

const char* CIniFile::GetValue(const char* section, const char* key,
                               const char* def) const {
  if (const Section* found = FindSection(section)) {
    for (const Entry& entry : *found) {
      if (EqualsNoCase(entry.first.c_str(), key)) return entry.second.c_str();
    }
  }
  return def;
}

bool CIniFile::HasKey(const char* section, const char* key) const {
  if (const Section* found = FindSection(section)) {
    for (const Entry& entry : *found) {
      if (EqualsNoCase(entry.first.c_str(), key)) return true;
    }
  }
  return false;
}

int32_t CIniFile::GetKeyCount(const char* section) const {
  const Section* found = FindSection(section);
  return found == nullptr ? 0 : static_cast<int32_t>(found->size());
}

const CIniFile::Entry* CIniFile::EntryAt(const char* section,
                                         int32_t index) const {
  const Section* found = FindSection(section);
  if (found == nullptr || index < 0 ||
      static_cast<size_t>(index) >= found->size()) {
    return nullptr;
  }
  return &(*found)[static_cast<size_t>(index)];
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
