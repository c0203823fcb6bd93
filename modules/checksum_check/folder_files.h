// The files a checksum list names, read from the folder the list is in: the
// one part of ChecksumCheck that touches the file system.
#ifndef QUORVEL_MODULES_CHECKSUM_CHECK_FOLDER_FILES_H_
#define QUORVEL_MODULES_CHECKSUM_CHECK_FOLDER_FILES_H_

#include <cstddef>
#include <string>
#include <vector>

#include "checksum_list.h"

namespace checksum_check {

// Reads a named file as md5sum -c does: a relative name from the folder, an
// absolute one as it is, `..` and symbolic links resolved by the system.
// The name is taken literally (no `~`, wildcards or variables), and only a
// regular file is opened: a folder, device, pipe or socket is reported
// without being opened, so that no name can make the check wait on a pipe,
// read a device without end or touch a device by opening it.
class FolderFiles : public FileSource {
 public:
  explicit FolderFiles(std::string folder) : folder_(std::move(folder)) {}
  Result Read(const std::string& name, const Sink& sink) override;

 private:
  std::string folder_;
  std::vector<unsigned char> piece_;
};

// True when the regular file at path holds exactly these bytes: the list the
// checker handed over is the one on disk there, so the names it holds start
// from that file's folder.
bool FileHoldsBytes(const std::string& path, const unsigned char* data,
                    size_t length);

// The folder of a path, "." for a bare name.
std::string FolderOf(const std::string& path);

}  // namespace checksum_check

#endif  // QUORVEL_MODULES_CHECKSUM_CHECK_FOLDER_FILES_H_
