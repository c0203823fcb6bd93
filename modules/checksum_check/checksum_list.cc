/*
 * Turns the bytes of a checksum list into entries, each a file name, an algorithm and an expected
 * hash, then has every named file read and hashed and compares the results. Parsing comes first
 * and in full: lines that don't parse become findings of their own and don't stop the others.
 * Checking then takes the entries in list order, with a fresh hasher each, fed piece by piece as
 * the file source delivers data. A file that is missing, unreadable or different is a finding,
 * while a hash that cannot be computed ends the run as not completed. Expected and computed hashes
 * are both lowercase hex, so comparing strings is enough.
 */
#include "checksum_list.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace checksum_check {
namespace {

// The longest piece of a malformed line shown in its message, in bytes.
constexpr size_t kShownLineBytes = 60;

// One row per algorithm, shared by the parsers and the messages. With by_length false an algorithm
// is never chosen from the digit count: 128 bare digits mean SHA-512, and BLAKE2b has to be named
// by its tag.
struct AlgorithmFacts {
  Algorithm algorithm;
  const char* name;   // in our messages
  const char* tag;    // of BSD-style lines
  size_t hex_digits;  // of its hash
  bool by_length;     // md5sum-style lines of this length use it
};

constexpr AlgorithmFacts kAlgorithms[] = {
    {Algorithm::kMd5, "MD5", "MD5", 32, true},
    {Algorithm::kSha1, "SHA-1", "SHA1", 40, true},
    {Algorithm::kSha224, "SHA-224", "SHA224", 56, true},
    {Algorithm::kSha256, "SHA-256", "SHA256", 64, true},
    {Algorithm::kSha384, "SHA-384", "SHA384", 96, true},
    // 128 digits in an untagged line: sha512sum, as the list kinds say.
    {Algorithm::kSha512, "SHA-512", "SHA512", 128, true},
    {Algorithm::kBlake2b, "BLAKE2b", "BLAKE2b", 128, false},
    {Algorithm::kCrc32, "CRC-32", "CRC32", 8, false},
};

const AlgorithmFacts& FactsOf(Algorithm algorithm) {
  for (const AlgorithmFacts& facts : kAlgorithms) {
    if (facts.algorithm == algorithm) return facts;
  }
  // An algorithm without a row gets the MD5 row, so a new enumerator needs its row in the table
  // too.
  return kAlgorithms[0];
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

bool AllHex(const std::string& text) {
  for (char c : text) {
    if (!IsHex(c)) return false;
  }
  // Empty text counts as not hex, so a hash that is absent fails here as well.
  return !text.empty();
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// md5sum writes a name holding a backslash or a line break with `\\`, `\n`
// (and `\r`) and marks its line with a leading backslash.
bool Unescape(const std::string& escaped, std::string* name) {
  name->clear();
  for (size_t at = 0; at < escaped.size(); ++at) {
    if (escaped[at] != '\\') {
      name->push_back(escaped[at]);
      continue;
    }
    // A backslash as the last character escapes nothing, which makes the whole name malformed.
    if (++at == escaped.size()) return false;
    switch (escaped[at]) {
      case '\\':
        name->push_back('\\');
        break;
      case 'n':
        name->push_back('\n');
        break;
      case 'r':
        name->push_back('\r');
        break;
      default:
        return false;
    }
  }
  return true;
}

// A name as our messages show it: control bytes written out.
std::string Shown(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      // Line breaks are handled before the general control test, which would otherwise show them
      // as \x0a and \x0d. Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable.
      shown += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      // Backslash, x, two digits and the closing NUL make exactly five bytes.
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      shown += code;
    } else {
      shown.push_back(static_cast<char>(c));
    }
  }
  return shown;
}

// "SHA256 (NAME) = HASH", as `sha256sum --tag` and BSD's tools write it.
bool ParseTaggedLine(const std::string& line, Entry* entry) {
  const size_t open = line.find(" (");
  // The first " (" ends the tag and the last ") = " ends the name, so a name may itself hold
  // brackets or ") = ". In "MD5 (a) = HASH" open is 3 and close is 6: the name is the one byte at
  // 5 and the hash starts at 10.
  const size_t close = line.rfind(") = ");
  if (open == std::string::npos || close == std::string::npos ||
      close < open + 2) {
    return false;
  }
  const std::string tag = line.substr(0, open);
  const std::string hash = line.substr(close + 4);
  for (const AlgorithmFacts& facts : kAlgorithms) {
    // CRC-32 is left out here and has by_length false, so in this file it comes only from SFV
    // lines.
    if (facts.algorithm == Algorithm::kCrc32 || tag != facts.tag) continue;
    if (hash.size() != facts.hex_digits || !AllHex(hash)) return false;
    entry->algorithm = facts.algorithm;
    entry->name = line.substr(open + 2, close - open - 2);
    entry->expected = Lower(hash);
    return true;
  }
  return false;
}

// "HASH  NAME" (text mode), "HASH *NAME" (binary mode) or "HASH NAME".
bool ParseUntaggedLine(const std::string& line, Entry* entry) {
  size_t digits = 0;
  while (digits < line.size() && IsHex(line[digits])) ++digits;
  if (digits == line.size() || line[digits] != ' ') return false;
  for (const AlgorithmFacts& facts : kAlgorithms) {
    if (!facts.by_length || facts.hex_digits != digits) continue;
    size_t name_at = digits + 1;
    // Only one mode character is skipped, so further spaces belong to the name. With 32 digits the
    // name starts at 34 after two spaces or " *", and at 33 after a single space.
    if (name_at < line.size() && (line[name_at] == ' ' || line[name_at] == '*'))
      ++name_at;
    entry->algorithm = facts.algorithm;
    entry->name = line.substr(name_at);
    entry->expected = Lower(line.substr(0, digits));
    return true;
  }
  return false;
}

bool ParseDigestLine(const std::string& line, Entry* entry) {
  // Only the leading backslash turns unescaping on. Without it, backslashes in a name are kept as
  // they are, which leaves Windows paths whole for Verify.
  const bool escaped = !line.empty() && line[0] == '\\';
  const std::string text = escaped ? line.substr(1) : line;
  if (!ParseTaggedLine(text, entry) && !ParseUntaggedLine(text, entry)) {
    return false;
  }
  if (escaped) {
    // Unescape clears its output before it reads its input, so it needs a string separate from
    // entry->name.
    std::string name;
    if (!Unescape(entry->name, &name)) return false;
    entry->name = std::move(name);
  }
  return true;
}

// "NAME CRC32": the name may hold spaces; the CRC is the last word.
bool ParseSfvLine(const std::string& line, Entry* entry) {
  const size_t end = line.find_last_not_of(" \t");
  const size_t space = line.find_last_of(" \t", end);
  // Both searches are tested only now: on a blank line end is npos, and a single word leaves space
  // at npos.
  if (end == std::string::npos || space == std::string::npos) return false;
  const std::string crc = line.substr(space + 1, end - space);
  // Searching back from the separator drops the whole run of blanks before the CRC. For "a b.txt
  // 1234ABCD" space is 8 and name_end is 6, giving the name "a b.txt". A CRC with only blanks in
  // front has no name and is refused.
  const size_t name_end = line.find_last_not_of(" \t", space);
  if (crc.size() != 8 || !AllHex(crc) || name_end == std::string::npos) {
    return false;
  }
  entry->algorithm = Algorithm::kCrc32;
  entry->name = line.substr(0, name_end + 1);
  entry->expected = Lower(crc);
  return true;
}

std::string MalformedText(size_t line_number, size_t offset,
                          const std::string& line) {
  // The line is cut before control bytes are written out, so the limit counts bytes of the list
  // and the text shown can be longer.
  std::string text = "line " + std::to_string(line_number) + " (byte " +
                     std::to_string(offset) + "): not a checksum line: \"" +
                     Shown(line.substr(0, kShownLineBytes)) + "\"";
  if (line.size() > kShownLineBytes) text += "...";
  return text;
}

// Serves a single Run, because Finish moves the result out. It keeps the file source and the
// settings by pointer and reference, so both must outlive it.
class ListCheck {
 public:
  ListCheck(FileSource* files, const Settings& settings)
      : files_(files), settings_(settings) {}

  CheckResult Run(const ParsedList& list) {
    // Malformed lines are reported ahead of all file findings, wherever they stand in the list,
    // and so are first to count towards the limit on findings.
    for (const Finding& finding : list.malformed) {
      Add(finding.level, finding.text);
    }
    result_.entries = list.entries.size();
    if (list.entries.empty() && list.malformed.empty()) {
      Add(Finding::Level::kError,
          "the list names no file: it holds no checksum line");
    }
    for (const Entry& entry : list.entries) {
      if (!Verify(entry)) {
        // Entries after this one are not tried. Findings gathered so far stay in the result, and
        // the caller has to look at completed before relying on them.
        result_.completed = false;
        break;
      }
    }
    return Finish();
  }

 private:
  // False when the hash cannot be computed at all.
  bool Verify(const Entry& entry) {
    NoteAlgorithm(entry.algorithm);
    Hasher hasher(entry.algorithm);
    if (!hasher.ok()) return false;
    const auto hash = [&](const unsigned char* data, size_t length) {
      hasher.Update(data, length);
    };
    FileSource::Result read = files_->Read(entry.name, hash);
    // Lists made on Windows separate folders with backslashes.
    if (read.outcome == FileSource::Outcome::kMissing &&
        entry.name.find('\\') != std::string::npos) {
      std::string slashed = entry.name;
      std::replace(slashed.begin(), slashed.end(), '\\', '/');
      // The second try feeds the same hasher, so it relies on a read that ends in kMissing having
      // delivered no bytes. Messages still show the name as the list spells it.
      read = files_->Read(slashed, hash);
    }
    const std::string where = "line " + std::to_string(entry.line) + ": \"" +
                              Shown(entry.name) + "\"";
    switch (read.outcome) {
      case FileSource::Outcome::kMissing:
        Add(Finding::Level::kError, where + " is missing");
        return true;
      case FileSource::Outcome::kNotRegular:
        Add(Finding::Level::kError,
            where + " is not a regular file (" + read.reason + "): not read");
        return true;
      case FileSource::Outcome::kUnreadable:
        Add(Finding::Level::kError, where + " cannot be read: " + read.reason);
        return true;
      case FileSource::Outcome::kRead:
        break;
    }
    const std::string actual = hasher.HexDigest();
    // Update and HexDigest record a failure only in ok(). Without this test a failed computation
    // would be reported as a file that differs.
    if (!hasher.ok()) return false;
    if (actual == entry.expected) {
      ++result_.verified;
    } else {
      Add(Finding::Level::kError, where + " differs from the list: its " +
                                      AlgorithmName(entry.algorithm) + " is " +
                                      actual + ", the list says " +
                                      entry.expected);
    }
    return true;
  }

  void NoteAlgorithm(Algorithm algorithm) {
    for (Algorithm seen : result_.algorithms) {
      if (seen == algorithm) return;
    }
    result_.algorithms.push_back(algorithm);
  }

  void Add(Finding::Level level, std::string text) {
    limit_.Add(&result_.findings, level, std::move(text));
  }

  CheckResult Finish() {
    limit_.Finish(&result_.findings);
    return std::move(result_);
  }

  FileSource* files_;
  const Settings& settings_;
  CheckResult result_;
  // Declared after settings_ because its initializer reads it, and members are set up in order of
  // declaration.
  quorvel::FindingLimit limit_{settings_.max_findings};
};

}  // namespace

ListStyle StyleOfName(const std::string& name) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.find_last_of("/\\");
  // A dot in front of the last separator belongs to a folder: in "a.sfv/sums" the dot is at 1 and
  // the slash at 5, so the name has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && slash > dot)) {
    return ListStyle::kDigestLines;
  }
  return Lower(name.substr(dot)) == ".sfv" ? ListStyle::kSfv
                                           : ListStyle::kDigestLines;
}

const char* AlgorithmName(Algorithm algorithm) {
  return FactsOf(algorithm).name;
}

ParsedList ParseList(const unsigned char* data, size_t length,
                     ListStyle style) {
  ParsedList list;
  const char* text = reinterpret_cast<const char*>(data);
  size_t at = 0;
  if (length >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
    at = 3;
  const char comment = style == ListStyle::kSfv ? ';' : '#';
  // Blank and comment lines are counted too, so the numbers match what an editor shows. Offsets
  // count from the start of the data, a byte order mark included.
  for (size_t line_number = 1; at < length; ++line_number) {
    size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    std::string line(text + at, end - at);
    const size_t offset = at;
    // A last line without a line break has end equal to length, so at becomes length + 1 and the
    // loop stops.
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos ||
        line[0] == comment) {
      continue;
    }
    Entry entry;
    entry.line = line_number;
    const bool parsed = style == ListStyle::kSfv
                            ? ParseSfvLine(line, &entry)
                            : ParseDigestLine(line, &entry);
    // A NUL in a name would cut it short wherever it is used as a C string, so such a line counts
    // as malformed, as does one with an empty name.
    if (parsed && !entry.name.empty() &&
        entry.name.find('\0') == std::string::npos) {
      list.entries.push_back(std::move(entry));
    } else {
      list.malformed.push_back(
          {Finding::Level::kError, MalformedText(line_number, offset, line)});
    }
  }
  return list;
}

CheckResult CheckList(const unsigned char* data, size_t length, ListStyle style,
                      FileSource* files, const Settings& settings) {
  return ListCheck(files, settings).Run(ParseList(data, length, style));
}

void Hasher::ContextFree::operator()(evp_md_ctx_st* context) const {
  EVP_MD_CTX_free(context);
}

Hasher::Hasher(Algorithm algorithm) : algorithm_(algorithm) {
  const EVP_MD* digest = nullptr;
  switch (algorithm) {
    case Algorithm::kCrc32:
      // With a null buffer zlib returns the starting value of the CRC. No OpenSSL context is made
      // for this algorithm.
      crc_ = crc32(0L, Z_NULL, 0);
      return;
    case Algorithm::kMd5:
      digest = EVP_md5();
      break;
    case Algorithm::kSha1:
      digest = EVP_sha1();
      break;
    case Algorithm::kSha224:
      digest = EVP_sha224();
      break;
    case Algorithm::kSha256:
      digest = EVP_sha256();
      break;
    case Algorithm::kSha384:
      digest = EVP_sha384();
      break;
    case Algorithm::kSha512:
      digest = EVP_sha512();
      break;
    case Algorithm::kBlake2b:
      digest = EVP_blake2b512();
      break;
  }
  context_.reset(EVP_MD_CTX_new());
  // The order matters: initialization is reached only with a context and a digest at hand. OpenSSL
  // can also refuse a digest, as FIPS setups do with MD5.
  ok_ = context_ != nullptr && digest != nullptr &&
        EVP_DigestInit_ex(context_.get(), digest, nullptr) == 1;
}

void Hasher::Update(const unsigned char* data, size_t length) {
  if (!ok_ || length == 0) return;
  if (algorithm_ == Algorithm::kCrc32) {
    // zlib takes 32-bit lengths.
    while (length > 0) {
      const uInt piece =
          static_cast<uInt>(length > (1u << 30) ? (1u << 30) : length);
      crc_ = crc32(crc_, data, piece);
      data += piece;
      length -= piece;
    }
    return;
  }
  ok_ = EVP_DigestUpdate(context_.get(), data, length) == 1;
}

// To be called once, after the last Update, since finalizing uses up the OpenSSL context. On
// failure it returns an empty string and clears ok_.
std::string Hasher::HexDigest() {
  char hex[2 * EVP_MAX_MD_SIZE + 1] = {0};
  if (algorithm_ == Algorithm::kCrc32) {
    // Zero padding keeps eight digits, as the list has them: 0x1a2b becomes "00001a2b".
    std::snprintf(hex, sizeof hex, "%08lx", crc_ & 0xffffffffUL);
    return hex;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest, &size) != 1) {
    ok_ = false;
    return "";
  }
  for (unsigned int i = 0; i < size; ++i) {
    // Each call writes two digits and a NUL, which the next pair overwrites; the last NUL ends the
    // string.
    std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  }
  return hex;
}

}  // namespace checksum_check
