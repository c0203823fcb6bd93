#include "folder_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace checksum_check {
namespace {

// Bytes read at a time: the files are hashed as they stream by. Below the
// size from which the C library maps each block afresh (the program sets it
// to 1 MB), and held once per list, not per file.
constexpr size_t kReadPiece = 256 << 10;

class OpenFile {
 public:
  explicit OpenFile(const std::string& path)
      : descriptor_(::open(path.c_str(),
                           O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int descriptor() const { return descriptor_; }

 private:
  int descriptor_;
};

std::string SystemText(int code) {
  return std::error_code(code, std::generic_category()).message();
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

// Reads the regular file at path piece by piece into piece; a path that
// names anything else is not opened.
FileSource::Result ReadRegular(const std::string& path,
                               const FileSource::Sink& sink,
                               std::vector<unsigned char>* piece) {
  FileSource::Result result;
  struct stat described;
  if (::stat(path.c_str(), &described) != 0) {
    const int code = errno;
    result.outcome = code == ENOENT || code == ENOTDIR
                         ? FileSource::Outcome::kMissing
                         : FileSource::Outcome::kUnreadable;
    result.reason = SystemText(code);
    return result;
  }
  if (!S_ISREG(described.st_mode)) {
    result.outcome = FileSource::Outcome::kNotRegular;
    result.reason = KindOf(described.st_mode);
    return result;
  }
  const OpenFile file(path);
  if (file.descriptor() < 0) {
    const int code = errno;
    result.outcome = code == ENOENT ? FileSource::Outcome::kMissing
                                    : FileSource::Outcome::kUnreadable;
    result.reason = SystemText(code);
    return result;
  }
  // The name may have been pointed elsewhere since the look above.
  if (::fstat(file.descriptor(), &described) != 0 ||
      !S_ISREG(described.st_mode)) {
    result.outcome = FileSource::Outcome::kNotRegular;
    result.reason = KindOf(described.st_mode);
    return result;
  }
  piece->resize(kReadPiece);
  for (;;) {
    const ssize_t got = ::read(file.descriptor(), piece->data(), piece->size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.outcome = FileSource::Outcome::kUnreadable;
      result.reason = SystemText(errno);
      return result;
    }
    if (got == 0) return result;
    sink(piece->data(), static_cast<size_t>(got));
  }
}

}  // namespace

FileSource::Result FolderFiles::Read(const std::string& name,
                                     const Sink& sink) {
  return ReadRegular(
      !name.empty() && name[0] == '/' ? name : folder_ + "/" + name, sink,
      &piece_);
}

bool FileHoldsBytes(const std::string& path, const unsigned char* data,
                    size_t length) {
  if (path.empty()) return false;
  size_t compared = 0;
  bool same = true;
  std::vector<unsigned char> buffer;
  const FileSource::Result read = ReadRegular(
      path,
      [&](const unsigned char* piece, size_t size) {
        if (!same) return;
        same = compared + size <= length &&
               std::memcmp(data + compared, piece, size) == 0;
        compared += size;
      },
      &buffer);
  return read.outcome == FileSource::Outcome::kRead && same &&
         compared == length;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace checksum_check
