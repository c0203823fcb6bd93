// Gives back the pages of a mapped file that a test has read past, so that
// resident memory stays bounded while a file of many GB is checked: the
// pages behind the read position are given back to the system and come
// back from the file if read again. Only a read-only mapping of a file is
// advised; bytes a host holds in its own memory are left alone, since
// advising those away would lose them.
#ifndef QUORVEL_MODULES_MEDIA_CHECK_PAGE_RELEASE_H_
#define QUORVEL_MODULES_MEDIA_CHECK_PAGE_RELEASE_H_

#include <cstddef>
#include <cstdint>

#include "container_checks.h"
#include "media_platform.h"

namespace media_check {

class PageRelease : public ReadProgress {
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

}  // namespace media_check

#endif  // QUORVEL_MODULES_MEDIA_CHECK_PAGE_RELEASE_H_
