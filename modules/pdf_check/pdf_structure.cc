/*
 * Checks the raw bytes of a PDF, without qpdf, for the landmarks a reader starts from. ReadTail
 * finds the last end-of-file mark and what follows it. CheckXrefTables goes from startxref to a
 * cross-reference table, from its in-use entries to the objects they point at, and by /Prev to an
 * earlier table. AnObjectStartsAt lets the linearization check test a hint offset before qpdf uses
 * it. The helpers work on a buffer they do not own and keep positions at or below its length, so
 * that length minus position cannot wrap.
 */
#include "pdf_structure.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace pdf_check {
namespace {

bool IsSpace(uint8_t c) {
  return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' ||
         c == '\0';
}

// The last occurrence of text that starts before limit, or npos.
size_t FindLast(const uint8_t* data, size_t limit, const char* text) {
  const size_t size = std::strlen(text);
  if (limit < size) return std::string::npos;
  // Counts down with an unsigned index: for limit 10 and a text of 5 bytes it tries 5 down to 0,
  // so a match also ends before limit.
  for (size_t position = limit - size + 1; position-- > 0;) {
    if (std::memcmp(data + position, text, size) == 0) return position;
  }
  return std::string::npos;
}

size_t SkipSpace(const uint8_t* data, size_t length, size_t position) {
  while (position < length && IsSpace(data[position])) ++position;
  return position;
}

// A decimal number at position; false when there is none.
bool ReadNumber(const uint8_t* data, size_t length, size_t* position,
                uint64_t* value) {
  // At most 19 digits are read, because any such number fits in 64 bits; a longer run leaves its
  // other digits at the new position. On failure neither output is touched.
  size_t at = *position;
  uint64_t number = 0;
  while (at < length && data[at] >= '0' && data[at] <= '9' &&
         at - *position < 19) {
    number = number * 10 + (data[at] - '0');
    ++at;
  }
  if (at == *position) return false;
  *position = at;
  *value = number;
  return true;
}

// "N G obj" at offset, white space before it allowed.
bool ObjectStartsAt(const uint8_t* data, size_t length, uint64_t offset,
                    uint64_t number, uint64_t generation) {
  if (offset >= length) return false;
  size_t at = SkipSpace(data, length, offset);
  uint64_t found_number = 0;
  uint64_t found_generation = 0;
  if (!ReadNumber(data, length, &at, &found_number)) return false;
  at = SkipSpace(data, length, at);
  if (!ReadNumber(data, length, &at, &found_generation)) return false;
  at = SkipSpace(data, length, at);
  return found_number == number && found_generation == generation &&
         length - at >= 3 && std::memcmp(data + at, "obj", 3) == 0;
}

class XrefChecker {
 public:
  XrefChecker(const uint8_t* data, size_t length, size_t max_findings)
      : data_(data), length_(length), max_findings_(max_findings) {}

  std::vector<Finding> Run() {
    const size_t eof = FindLast(data_, length_, "%%EOF");
    const size_t keyword =
        FindLast(data_, eof == std::string::npos ? length_ : eof, "startxref");
    if (keyword == std::string::npos) {
      Error("no startxref: the end of the file is missing or damaged");
      return std::move(findings_);
    }
    size_t at = SkipSpace(data_, length_, keyword + 9);
    uint64_t offset = 0;
    if (!ReadNumber(data_, length_, &at, &offset)) {
      Error("startxref " + At(keyword) + " gives no offset");
      return std::move(findings_);
    }
    std::set<uint64_t> seen;
    // A /Prev that leads back to a section already seen ends the walk, and so does the 64th
    // distinct offset, which bounds it at 63 sections.
    while (seen.insert(offset).second && seen.size() < 64) {
      if (!CheckSection(offset, &offset)) break;
    }
    return std::move(findings_);
  }

 private:
  static std::string At(uint64_t offset) {
    return "at byte " + std::to_string(offset);
  }
  void Error(std::string text) {
    if (findings_.size() < max_findings_)
      findings_.push_back({Finding::Level::kError, std::move(text)});
  }

  // One cross-reference section; true with *previous set when its trailer
  // names an earlier one.
  bool CheckSection(uint64_t offset, uint64_t* previous) {
    if (offset >= length_) {
      Error("the cross-reference section is said to be at byte " +
            std::to_string(offset) + ", past the end of the file");
      return false;
    }
    size_t at = SkipSpace(data_, length_, offset);
    if (length_ - at < 4 || std::memcmp(data_ + at, "xref", 4) != 0) {
      // A cross-reference stream is an object of its own.
      uint64_t number = 0;
      // Whatever number stands here is taken as the expected one, so only the form "N 0 obj" is
      // tested. The walk ends at such a stream without a finding, its entries unread.
      size_t probe = at;
      if (!ReadNumber(data_, length_, &probe, &number) ||
          !ObjectStartsAt(data_, length_, at, number, 0))
        Error("no cross-reference section " + At(offset) +
              ", where startxref or /Prev points");
      return false;
    }
    at += 4;
    for (;;) {
      at = SkipSpace(data_, length_, at);
      uint64_t first = 0;
      uint64_t count = 0;
      if (!ReadNumber(data_, length_, &at, &first)) break;
      at = SkipSpace(data_, length_, at);
      if (!ReadNumber(data_, length_, &at, &count)) {
        Error("a cross-reference subsection header " + At(at) +
              " does not parse");
        return false;
      }
      at = SkipSpace(data_, length_, at);
      // The count comes from the file and may be huge, but each pass needs 18 bytes and moves
      // forward by at least one, so the loop ends with the data at the latest.
      for (uint64_t i = 0; i < count; ++i) {
        if (length_ - at < 18) {
          Error("the cross-reference table " + At(at) + " is cut short");
          return false;
        }
        // In "0000000017 00000 n" the reads give offset 17 and generation 0, and the type letter
        // is found 17 bytes in.
        size_t field = at;
        uint64_t object_offset = 0;
        uint64_t generation = 0;
        ReadNumber(data_, length_, &field, &object_offset);
        field = SkipSpace(data_, length_, field);
        ReadNumber(data_, length_, &field, &generation);
        field = SkipSpace(data_, length_, field);
        const uint8_t type = field < length_ ? data_[field] : 0;
        if (type != 'n' && type != 'f') {
          Error("cross-reference entry for object " +
                std::to_string(first + i) + " " + At(at) + " does not parse");
          return false;
        }
        // Free entries point at no object and are passed over. A wrong offset does not end the
        // table, so further bad entries are still reported, up to max_findings_.
        if (type == 'n' && !ObjectStartsAt(data_, length_, object_offset,
                                           first + i, generation)) {
          Error("object " + std::to_string(first + i) + " " +
                std::to_string(generation) +
                ": the cross-reference table points at byte " +
                std::to_string(object_offset) + ", where it does not start");
        }
        at = SkipSpace(data_, length_, field + 1);
      }
    }
    if (length_ - at < 7 || std::memcmp(data_ + at, "trailer", 7) != 0) {
      Error("no trailer behind the cross-reference table " + At(at));
      return false;
    }
    // The trailer dictionary runs up to its startxref.
    std::string trailer(reinterpret_cast<const char*>(data_ + at),
                        std::min<size_t>(length_ - at, 4096));
    // Cutting here keeps a /Prev in later bytes out of the search; with no startxref in the
    // 4096-byte window, all of it is searched.
    trailer = trailer.substr(0, trailer.find("startxref"));
    const size_t prev = trailer.find("/Prev");
    if (prev == std::string::npos) return false;
    // The index prev counts from the start of the copied trailer, so adding at makes it a file
    // position, and 5 steps over "/Prev".
    size_t number = SkipSpace(data_, length_, at + prev + 5);
    return ReadNumber(data_, length_, &number, previous);
  }

  const uint8_t* data_;
  size_t length_;
  size_t max_findings_;
  std::vector<Finding> findings_;
};

}  // namespace

PdfTail ReadTail(const uint8_t* data, size_t length) {
  PdfTail tail;
  const size_t eof = FindLast(data, length, "%%EOF");
  if (eof == std::string::npos) return tail;
  tail.has_eof = true;
  size_t end = eof + 5;
  if (end < length && data[end] == '\r') ++end;
  if (end < length && data[end] == '\n') ++end;
  tail.end = end;
  // White space alone leaves trailing unset, but one other byte makes everything behind the mark
  // count: with end at 1007 and a length of 1010, trailing is 3.
  for (size_t i = end; i < length; ++i) {
    if (!IsSpace(data[i])) {
      tail.trailing = length - end;
      break;
    }
  }
  return tail;
}

bool AnObjectStartsAt(const uint8_t* data, size_t length, uint64_t offset) {
  if (offset >= length) return false;
  size_t at = SkipSpace(data, length, offset);
  uint64_t number = 0;
  uint64_t generation = 0;
  if (!ReadNumber(data, length, &at, &number)) return false;
  at = SkipSpace(data, length, at);
  // The numbers just read are passed on as the expected ones, so what this really tests is the obj
  // keyword behind them.
  return ReadNumber(data, length, &at, &generation) &&
         ObjectStartsAt(data, length, offset, number, generation);
}

std::vector<Finding> CheckXrefTables(const uint8_t* data, size_t length,
                                     size_t max_findings) {
  return XrefChecker(data, length, max_findings).Run();
}

}  // namespace pdf_check
