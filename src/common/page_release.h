// Gives back the pages of a mapped file that a test has read past, so that
// resident memory stays bounded while a file of many GB is checked: the
// pages behind the read position are given back to the system and come
// back from the file if read again. Only a read-only mapping of a file is
// advised; bytes a host holds in its own memory are left alone, since
// advising those away would lose them. MediaCheck, ArchiveCheck, ImageCheck
// and PdfCheck tell it how far they read.
#ifndef QUORVEL_SRC_COMMON_PAGE_RELEASE_H_
#define QUORVEL_SRC_COMMON_PAGE_RELEASE_H_

#include <cstddef>
#include <cstdint>

namespace qv {

// Told how far a reader got in its input, as it goes.
class ReadProgress {
 public:
  virtual void Reached(size_t offset) = 0;

 protected:
  ~ReadProgress() = default;
};

// The size of a memory page, a power of two.
uintptr_t PageSize();

// Whether [data, data + length) lies in one mapping of a file that the
// process cannot write through.
bool IsReadOnlyFileMapping(const void* data, size_t length);

// The whole pages of [start, start + length) of such a mapping will be read
// in order.
void AdviseSequential(const void* start, size_t length);

// The whole pages of [start, start + length) of such a mapping are not
// needed now: they leave the process's memory, and come back from the file
// if read again.
void GiveBackPages(const void* start, size_t length);

class PageRelease final : public ReadProgress {
 public:
  // Files smaller than this are left to the system.
  static constexpr size_t kMinLength = size_t{64} << 20;
  // How much read data stays resident behind the read position.
  static constexpr size_t kWindow = size_t{16} << 20;

  PageRelease(const uint8_t* data, size_t length);
  // Every page of the mapping goes back at the end of the test.
  ~PageRelease();
  PageRelease(const PageRelease&) = delete;
  PageRelease& operator=(const PageRelease&) = delete;

  void Reached(size_t offset) override;
  bool active() const { return active_; }

 private:
  void Release(size_t from, size_t to);

  const uint8_t* data_;
  size_t length_;
  bool active_;
  size_t low_ = 0;   // pages from here on may be resident
  size_t high_ = 0;  // up to the furthest offset reached since
};

}  // namespace qv

#endif  // QUORVEL_SRC_COMMON_PAGE_RELEASE_H_
