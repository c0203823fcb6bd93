#include "iso_extents.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace archive_check {
namespace {

// The start of the boot system identifier of an El Torito boot record
// (the rest of it is fixed text the check has no use for).
constexpr char kElToritoId[] = "EL TORITO ";

constexpr uint64_t kSector = 2048;
constexpr uint64_t kFirstDescriptor = 16 * kSector;
// Descriptors read before giving up on a set without its terminator.
constexpr int kMaxDescriptors = 64;
// Catalog entries read: the catalog of a real image has a handful.
constexpr uint64_t kMaxCatalogBytes = 32 * kSector;

class Reader {
 public:
  Reader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  bool Has(uint64_t offset, uint64_t count) const {
    return offset <= length_ && count <= length_ - offset;
  }
  uint64_t Le(uint64_t offset, int bytes) const {
    uint64_t value = 0;
    for (int i = bytes; i-- > 0;) value = value << 8 | data_[offset + i];
    return value;
  }
  bool Matches(uint64_t offset, const char* text) const {
    const size_t size = std::strlen(text);
    return Has(offset, size) && std::memcmp(data_ + offset, text, size) == 0;
  }
  uint8_t At(uint64_t offset) const { return data_[offset]; }
  size_t length() const { return length_; }

 private:
  const uint8_t* data_;
  size_t length_;
};

// The bytes a FAT file system at offset says it spans, 0 when there is no
// FAT boot sector there (an EFI boot image is one).
uint64_t FatBytes(const Reader& in, uint64_t offset) {
  if (!in.Has(offset, 512) || in.Le(offset + 510, 2) != 0xaa55) return 0;
  const uint64_t sector = in.Le(offset + 11, 2);
  if (sector != 512 && sector != 1024 && sector != 2048 && sector != 4096)
    return 0;
  uint64_t sectors = in.Le(offset + 19, 2);
  if (sectors == 0) sectors = in.Le(offset + 32, 4);
  return sectors * sector;
}

// The end of the last partition an MBR at offset lists (relative to it), 0
// without one.
uint64_t MbrBytes(const Reader& in, uint64_t offset) {
  if (!in.Has(offset, 512) || in.Le(offset + 510, 2) != 0xaa55) return 0;
  uint64_t end = 0;
  for (uint64_t entry = offset + 446; entry < offset + 510; entry += 16) {
    if (in.At(entry + 4) == 0) continue;
    end = std::max(end, (in.Le(entry + 8, 4) + in.Le(entry + 12, 4)) * 512);
  }
  return end;
}

// The bytes the boot image of one catalog entry spans, by its media type.
uint64_t BootImageBytes(const Reader& in, uint64_t entry, uint64_t start) {
  const uint64_t loaded = in.Le(entry + 6, 2) * 512;
  switch (in.At(entry + 1) & 0x0f) {
    case 1:
      return 1228800;  // the floppy sizes the emulations stand for
    case 2:
      return 1474560;
    case 3:
      return 2949120;
    case 4:
      return std::max(loaded, MbrBytes(in, start));
    default:
      return std::max(loaded, FatBytes(in, start));
  }
}

class Extents {
 public:
  Extents(const Reader& in, Findings* findings)
      : in_(in), findings_(findings) {}

  uint64_t Run() {
    if (!in_.Has(kFirstDescriptor, kSector) || in_.At(kFirstDescriptor) != 1 ||
        !in_.Matches(kFirstDescriptor + 1, "CD001"))
      return 0;
    for (int i = 0; i < kMaxDescriptors; ++i) {
      const uint64_t at = kFirstDescriptor + i * kSector;
      if (!in_.Has(at, kSector) || !in_.Matches(at + 1, "CD001")) break;
      const uint8_t type = in_.At(at);
      if (type == 255) break;
      if (type == 1 || type == 2) {
        Account(in_.Le(at + 80, 4) * in_.Le(at + 128, 2));
      } else if (type == 3) {
        Account((in_.Le(at + 188, 4) + in_.Le(at + 196, 4)) * kSector);
      } else if (type == 0 && in_.Matches(at + 7, kElToritoId)) {
        ReadCatalog(in_.Le(at + 0x47, 4) * kSector);
      }
    }
    // A hybrid image carries a partition table for USB sticks; its EFI
    // partition and the backup GPT at the very end belong to the image.
    Account(MbrBytes(in_, 0));
    if (in_.Matches(512, "EFI PART") && in_.Has(512, 92))
      Account((in_.Le(512 + 32, 8) + 1) * 512);
    return end_;
  }

 private:
  void Account(uint64_t end) { end_ = std::max(end_, end); }

  void ReadCatalog(uint64_t catalog) {
    // The validation entry: header 1, key bytes 55 AA.
    if (!in_.Has(catalog, 64) || in_.At(catalog) != 1 ||
        in_.Le(catalog + 30, 2) != 0xaa55)
      return;
    Account(catalog + kSector);
    BootImage(catalog + 32);
    // Section headers (0x90, the last one 0x91), each followed by its
    // entries and their extensions (0x44).
    uint64_t entry = catalog + 64;
    const uint64_t catalog_end = catalog + kMaxCatalogBytes;
    while (entry + 32 <= catalog_end && in_.Has(entry, 32)) {
      const uint8_t header = in_.At(entry);
      if (header != 0x90 && header != 0x91) break;
      const uint64_t count = in_.Le(entry + 2, 2);
      entry += 32;
      for (uint64_t i = 0;
           i < count && entry + 32 <= catalog_end && in_.Has(entry, 32);
           entry += 32) {
        if (in_.At(entry) == 0x44) continue;
        BootImage(entry);
        ++i;
      }
      if (header == 0x91) break;
    }
  }

  void BootImage(uint64_t entry) {
    const uint8_t indicator = in_.At(entry);
    if (indicator != 0x88 && indicator != 0x00) return;
    const uint64_t start = in_.Le(entry + 8, 4) * kSector;
    if (start == 0) return;  // an unused entry
    ++images_;
    const uint64_t end = start + BootImageBytes(in_, entry, start);
    Account(end);
    if (end <= in_.length()) return;
    findings_->push_back(
        {Finding::Level::kError,
         "El Torito boot image " + std::to_string(images_) + " (from byte " +
             std::to_string(start) + ", " + std::to_string(end - start) +
             " bytes) runs " + std::to_string(end - in_.length()) +
             " bytes past the end of the file: the image is cut short"});
  }

  const Reader& in_;
  Findings* findings_;
  uint64_t end_ = 0;
  int images_ = 0;
};

}  // namespace

uint64_t IsoImageEnd(const uint8_t* data, size_t length, Findings* findings) {
  const Reader in(data, length);
  return Extents(in, findings).Run();
}

}  // namespace archive_check
