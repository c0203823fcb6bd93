#include "cache/digest.h"

#include <xxhash.h>
#if defined(__x86_64__) && __has_include(<xxh_x86dispatch.h>)
// The library's update that picks the widest vector unit of the processor
// at run time (AVX2, AVX-512): twice the SSE2 default's speed.
#include <xxh_x86dispatch.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/host.h"

namespace quorvel_cli {

namespace {

// Large enough that the system calls cost little beside the copy, small
// enough to stay in the processor's second-level cache while it is hashed.
constexpr size_t kReadBytes = 256 << 10;

struct StateFree {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) host::Close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  const int fd_;
};

}  // namespace

std::string FileDigest(const std::string& path, std::string* problem) {
  const Descriptor file(host::OpenForReading(path));
  if (file.get() < 0) {
    *problem = "cannot open " + path + ": " + std::strerror(errno);
    return std::string();
  }
  host::ReadAhead(file.get());
  const std::unique_ptr<XXH3_state_t, StateFree> state(XXH3_createState());
  if (state == nullptr || XXH3_128bits_reset(state.get()) == XXH_ERROR) {
    *problem = "out of memory for the digest of " + path;
    return std::string();
  }
  // One buffer per thread for all its files: allocating and clearing it
  // for each would cost more than reading a small file.
  thread_local std::vector<unsigned char> buffer(kReadBytes);
  for (;;) {
    const int64_t got = host::Read(file.get(), buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      *problem = "cannot read " + path + ": " + std::strerror(errno);
      return std::string();
    }
    XXH3_128bits_update(state.get(), buffer.data(), static_cast<size_t>(got));
  }
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state.get()));
  std::string text;
  for (const unsigned char byte : canonical.digest) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    text += hex;
  }
  return text;
}

bool IsDigestText(const std::string& text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string DigestLine(const std::string& digest, const std::string& path) {
  if (path.find_first_of("\n\r") != std::string::npos) return std::string();
  return digest + "  " + path + "\n";
}

}  // namespace quorvel_cli
