#include "member_names.h"

#include <archive_entry.h>

#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <langinfo.h>
#include <locale.h>
#endif

namespace archive_check {

#ifndef _WIN32
namespace {

// Made once: loading a locale costs more than checking a small archive.
// Its other categories are the "C" locale's, as the program's are. Freed
// when the module is unloaded.
class Utf8Locale {
 public:
  Utf8Locale()
      : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
  }
  ~Utf8Locale() {
    if (locale_ != static_cast<locale_t>(0)) freelocale(locale_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;
  locale_t get() const { return locale_; }

 private:
  locale_t locale_;
};

locale_t TheUtf8Locale() {
  static const Utf8Locale utf8;
  return utf8.get();
}

}  // namespace

Utf8Reading::Utf8Reading() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) return;
  const locale_t utf8 = TheUtf8Locale();
  if (utf8 == static_cast<locale_t>(0)) return;
  previous_ = uselocale(utf8);
  switched_ = true;
}

Utf8Reading::~Utf8Reading() {
  if (switched_) uselocale(static_cast<locale_t>(previous_));
}
#else
// libarchive reads names through the wide-character interfaces on Windows.
Utf8Reading::Utf8Reading() = default;
Utf8Reading::~Utf8Reading() = default;
#endif

std::string MemberName(archive_entry* entry) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  if (utf8 != nullptr) return utf8;
  const char* bytes = archive_entry_pathname(entry);
  return bytes != nullptr ? bytes : "";
}

namespace {

// The length of the well-formed UTF-8 sequence at text[at], 0 if there is
// none (overlong forms, surrogates and values past U+10FFFF included).
size_t SequenceLength(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
  }
  return length;
}

}  // namespace

bool IsUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string ShowName(const std::string& name, size_t max_bytes) {
  std::string shown;
  for (size_t at = 0; at < name.size();) {
    const size_t length = SequenceLength(name, at);
    std::string piece;
    if (length == 0) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x",
                    static_cast<unsigned char>(name[at]));
      piece = escaped;
      at += 1;
    } else {
      piece = name.substr(at, length);
      at += length;
    }
    if (shown.size() + piece.size() > max_bytes) return shown + "…";
    shown += piece;
  }
  return shown;
}

}  // namespace archive_check
