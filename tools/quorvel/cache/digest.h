// The content digest the cache keeps of every file it records: XXH3-128,
// spelt as xxh128sum prints it (32 lower-case hex digits, the most
// significant byte first), so that --write-digests can hand the digests to
// that tool unchanged.
#ifndef QUORVEL_TOOLS_QUORVEL_DIGEST_H_
#define QUORVEL_TOOLS_QUORVEL_DIGEST_H_

#include <string>

namespace quorvel_cli {

// The digest of the file's bytes, read in one streamed pass; "" with
// *problem set when it cannot be opened or read to its end.
std::string FileDigest(const std::string& path, std::string* problem);

// Whether text is a digest as FileDigest spells it.
bool IsDigestText(const std::string& text);

// One line of an xxh128sum file: "DIGEST  PATH\n", the path's bytes as
// they are (the tool neither escapes nor unescapes them). "" for a path
// with a line break, which that format cannot carry.
std::string DigestLine(const std::string& digest, const std::string& path);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_DIGEST_H_
