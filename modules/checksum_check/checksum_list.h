// The checks of ChecksumCheck, free of the checker's interfaces: a checksum
// list is parsed from its bytes, and the files it names are read through a
// FileSource, so that tests and fuzzing can run them without a folder.
#ifndef QUORVEL_MODULES_CHECKSUM_CHECK_CHECKSUM_LIST_H_
#define QUORVEL_MODULES_CHECKSUM_CHECK_CHECKSUM_LIST_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorvel_module_kit.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace checksum_check {

// How the list's lines are written, taken from its name: `.sfv` lists are
// "NAME CRC32" lines with `;` comments; all others are md5sum/sha*sum lines
// ("HASH  NAME", "HASH *NAME") or BSD-style tagged lines
// ("SHA256 (NAME) = HASH"), with `#` comments.
enum class ListStyle { kDigestLines, kSfv };
ListStyle StyleOfName(const std::string& name);

enum class Algorithm {
  kMd5,
  kSha1,
  kSha224,
  kSha256,
  kSha384,
  kSha512,
  kBlake2b,
  kCrc32
};
// "MD5", "SHA-256", "CRC-32"...
const char* AlgorithmName(Algorithm algorithm);

// One file the list names, with the hash it promises (lower-case hex).
struct Entry {
  size_t line = 0;  // 1 for the first line
  Algorithm algorithm = Algorithm::kMd5;
  std::string name;
  std::string expected;
};

// A warning or an error; the kit's notes are not used.
using Finding = quorvel::Finding;

struct ParsedList {
  std::vector<Entry> entries;
  // Lines that are no checksum line, as errors with their line and byte.
  std::vector<Finding> malformed;
};

// Splits the list into entries. Blank lines and comment lines are skipped;
// a line may end in CR LF; a leading UTF-8 byte order mark is skipped;
// md5sum's escaped names (a line starting with `\`, `\\` and `\n` in the
// name) are unescaped.
ParsedList ParseList(const unsigned char* data, size_t length, ListStyle style);

// Where the files a list names are read from. Read hands the file's bytes
// to the sink piece by piece.
class FileSource {
 public:
  enum class Outcome { kRead, kMissing, kNotRegular, kUnreadable };
  struct Result {
    Outcome outcome = Outcome::kRead;
    // What the system said, for kNotRegular and kUnreadable.
    std::string reason;
  };
  using Sink = std::function<void(const unsigned char*, size_t)>;

  virtual ~FileSource() = default;
  virtual Result Read(const std::string& name, const Sink& sink) = 0;
};

struct Settings {
  // Findings reported one by one; the rest are summed up per level.
  size_t max_findings = 30;
};

struct CheckResult {
  std::vector<Finding> findings;
  size_t entries = 0;
  size_t verified = 0;
  // The algorithms the list uses, in the order they first appear.
  std::vector<Algorithm> algorithms;
  // False when a hash could not be computed at all (OpenSSL refused).
  bool completed = true;
};

// Parses the list and verifies every entry against the file it names: a
// file that differs, is missing, cannot be read or is no regular file is an
// error of the list, and so is a malformed line and a list that names no
// file at all. A name with backslashes that is missing is looked up once
// more with slashes in their place, as lists made on Windows write folders.
CheckResult CheckList(const unsigned char* data, size_t length, ListStyle style,
                      FileSource* files, const Settings& settings);

// The hash of bytes handed over piece by piece, as lower-case hex.
class Hasher {
 public:
  explicit Hasher(Algorithm algorithm);

  // False when OpenSSL cannot set up the digest.
  bool ok() const { return ok_; }
  void Update(const unsigned char* data, size_t length);
  std::string HexDigest();

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  Algorithm algorithm_;
  bool ok_ = true;
  unsigned long crc_ = 0;
  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

}  // namespace checksum_check

#endif  // QUORVEL_MODULES_CHECKSUM_CHECK_CHECKSUM_LIST_H_
