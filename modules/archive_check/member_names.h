// Member names as UTF-8 whatever the process's locale, and shown so that a
// name in no known character set still reads as its bytes.
#ifndef QUORVEL_MODULES_ARCHIVE_CHECK_MEMBER_NAMES_H_
#define QUORVEL_MODULES_ARCHIVE_CHECK_MEMBER_NAMES_H_

#include <string>

struct archive_entry;

namespace archive_check {

// libarchive converts the names it reads to the character set of the
// calling thread's locale, and fails on every non-ASCII name in the "C"
// locale a program starts in. While an instance lives, the calling thread
// reads with a UTF-8 character type (and the "C" locale's other
// categories, as the program has them); a thread already in a UTF-8 locale
// is left alone.
class Utf8Reading {
 public:
  Utf8Reading();
  ~Utf8Reading();
  Utf8Reading(const Utf8Reading&) = delete;
  Utf8Reading& operator=(const Utf8Reading&) = delete;

 private:
  void* previous_ = nullptr;  // the thread's locale_t before
  bool switched_ = false;
};

// The member's name in UTF-8 where libarchive can give it so, else the
// name's bytes as the archive holds them; empty only for a nameless entry.
std::string MemberName(archive_entry* entry);

// True when the text is well-formed UTF-8.
bool IsUtf8(const std::string& text);

// The name for a report line: well-formed UTF-8 as it is, every other byte
// as \xNN, and cut to max_bytes (with "…") so that a hostile name cannot
// make a report line of any length.
std::string ShowName(const std::string& name, size_t max_bytes = 300);

}  // namespace archive_check

#endif  // QUORVEL_MODULES_ARCHIVE_CHECK_MEMBER_NAMES_H_
