// One archive's check, in jobs: the walk (archive_check.cc), the
// decompressed stream (archive_stream.cc), the members
// (archive_members_read.cc) and the end (archive_end.cc); with the
// readers of libarchive and the ends of the formats it needs.
#ifndef QUORVEL_MODULES_ARCHIVE_CHECK_ARCHIVE_CHECKER_H_
#define QUORVEL_MODULES_ARCHIVE_CHECK_ARCHIVE_CHECKER_H_

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "archive_check.h"
#include "common/page_release.h"
#include "iso_extents.h"
#include "member_names.h"
#include "memory_reader.h"
#include "rar_blocks.h"
#include "stream_decoders.h"
#include "tar_headers.h"
#include "zip_structure.h"

namespace archive_check {

using Clock = std::chrono::steady_clock;

// Lines about member names reported one by one; the rest are summed up.
constexpr size_t kMaxNameNotes = 10;
// Tar headers with bad fields reported one by one; the rest are counted.
constexpr size_t kMaxHeaderLines = 10;
// The decompressed bytes kept behind the reader's position, in which the
// tar headers libarchive has just read are verified: it reads ahead by a
// block of the decoder (256 KiB) at most. They are moved to the front of
// their buffer once it holds kHistoryLimit, so that most bytes are copied
// once.
constexpr size_t kHistoryKept = size_t{1} << 20;
constexpr size_t kHistoryLimit = size_t{8} << 20;

struct ArchiveDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

// The compressions we check: the stream reader undoes every layer and
// hands out the result as one member. Only the built-in decompressors are
// enabled: libarchive would otherwise run external programs for some.
inline void SupportCompressions(archive* a) {
  archive_read_support_filter_gzip(a);
  archive_read_support_filter_bzip2(a);
  archive_read_support_filter_xz(a);
  archive_read_support_filter_lzma(a);
  archive_read_support_filter_lzip(a);
  archive_read_support_filter_zstd(a);
  archive_read_support_filter_lz4(a);
  archive_read_support_filter_compress(a);
}

inline ArchivePtr NewStreamReader() {
  ArchivePtr reader(archive_read_new());
  if (!reader) return reader;
  SupportCompressions(reader.get());
  archive_read_support_format_raw(reader.get());
  // Raw needs a byte to bid on: a compressed empty file is "empty".
  archive_read_support_format_empty(reader.get());
  return reader;
}

// The reader of the archive formats we check, on uncompressed bytes unless
// it undoes the compressions itself. Raw bids lowest: data that holds no
// archive is one member.
inline ArchivePtr NewFormatReader(bool with_compressions = false) {
  ArchivePtr reader(archive_read_new());
  if (!reader) return reader;
  archive* a = reader.get();
  if (with_compressions) SupportCompressions(a);
  archive_read_support_format_zip(a);
  archive_read_support_format_7zip(a);
  archive_read_support_format_tar(a);
  archive_read_support_format_cpio(a);
  archive_read_support_format_iso9660(a);
  // RAR 4 and RAR 5: libarchive verifies every member's CRC-32 (and a
  // RAR 5 member's BLAKE2sp, when it has one instead).
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_raw(a);
  return reader;
}

inline std::string ErrorText(archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr && *text != '\0' ? text : "unknown read error";
}

inline bool IsChecksumFailure(const std::string& text) {
  return text.find("CRC") != std::string::npos ||
         text.find("hecksum") != std::string::npos;
}

inline bool IsUnsupported(const std::string& text) {
  return text.find("nsupported") != std::string::npos ||
         text.find("not supported") != std::string::npos;
}

inline std::string FilterName(int code) {
  switch (code) {
    case ARCHIVE_FILTER_GZIP:
      return "gzip";
    case ARCHIVE_FILTER_BZIP2:
      return "bzip2";
    case ARCHIVE_FILTER_XZ:
      return "xz";
    case ARCHIVE_FILTER_LZMA:
      return "lzma";
    case ARCHIVE_FILTER_LZIP:
      return "lzip";
    case ARCHIVE_FILTER_ZSTD:
      return "zstd";
    case ARCHIVE_FILTER_LZ4:
      return "lz4";
    case ARCHIVE_FILTER_COMPRESS:
      return "compress";
    default:
      return "compressed";
  }
}

enum class Kind {
  kZip,
  kSevenZip,
  kTar,
  kCpio,
  kIso,
  kRar,
  kRar5,
  kStream,
  kOther
};

inline Kind KindOf(int format) {
  switch (format & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP:
      return Kind::kZip;
    case ARCHIVE_FORMAT_7ZIP:
      return Kind::kSevenZip;
    case ARCHIVE_FORMAT_TAR:
      return Kind::kTar;
    case ARCHIVE_FORMAT_CPIO:
      return Kind::kCpio;
    case ARCHIVE_FORMAT_ISO9660:
      return Kind::kIso;
    case ARCHIVE_FORMAT_RAR:
      return Kind::kRar;
    case ARCHIVE_FORMAT_RAR_V5:
      return Kind::kRar5;
    case ARCHIVE_FORMAT_RAW:
      return Kind::kStream;
    default:
      return Kind::kOther;
  }
}

inline std::string KindName(Kind kind) {
  switch (kind) {
    case Kind::kZip:
      return "ZIP";
    case Kind::kSevenZip:
      return "7z";
    case Kind::kTar:
      return "tar";
    case Kind::kCpio:
      return "cpio";
    case Kind::kIso:
      return "ISO 9660";
    case Kind::kRar:
      return "RAR";
    case Kind::kRar5:
      return "RAR 5";
    default:
      return "";
  }
}

// The compressions outermost first, as a reader detected them (the last
// filter is the reader of our bytes itself).
inline std::vector<std::string> Compressions(archive* reader) {
  std::vector<std::string> names;
  for (int i = archive_filter_count(reader) - 2; i >= 0; --i)
    names.push_back(FilterName(archive_filter_code(reader, i)));
  return names;
}

inline std::string FormatText(Kind kind,
                              const std::vector<std::string>& compressions) {
  std::string text = KindName(kind);
  for (const std::string& name : compressions) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

inline uint64_t ReadLe(const uint8_t* data, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = bytes; i-- > 0;) value = value << 8 | data[i];
  return value;
}

// Where a 7z archive ends: its start header gives the position and size of
// the header database at the end. 0 when the start header is unreadable.
inline uint64_t SevenZipEnd(const uint8_t* data, size_t length) {
  static const uint8_t kSignature[6] = {'7', 'z', 0xbc, 0xaf, 0x27, 0x1c};
  if (length < 32 || std::memcmp(data, kSignature, 6) != 0) return 0;
  const uint64_t offset = ReadLe(data + 12, 8);
  const uint64_t size = ReadLe(data + 20, 8);
  if (offset > UINT64_MAX - 32 - size) return 0;
  return 32 + offset + size;
}

// Where the lz4 frames at the start of the data end, skippable frames
// included, from their block sizes alone.
inline uint64_t Lz4End(const uint8_t* data, size_t length) {
  uint64_t position = 0;
  while (length - position >= 8) {
    const uint64_t magic = ReadLe(data + position, 4);
    if ((magic & 0xfffffff0) == 0x184d2a50) {
      position += 8 + ReadLe(data + position + 4, 4);
      continue;
    }
    if (magic != 0x184d2204) break;
    const uint8_t flags = data[position + 4];
    uint64_t at =
        position + 7 + ((flags & 0x08) ? 8 : 0) + ((flags & 0x01) ? 4 : 0);
    const uint64_t block_checksum = (flags & 0x10) ? 4 : 0;
    for (;;) {
      if (at + 4 > length) return length;
      const uint64_t block = ReadLe(data + at, 4);
      at += 4;
      if (block == 0) break;
      at += (block & 0x7fffffff) + block_checksum;
    }
    if (flags & 0x04) at += 4;  // the content checksum
    if (at > length) return length;
    position = at;
  }
  return position;
}

// The bytes an ISO 9660 volume spans, from its primary volume descriptor;
// 0 when there is none.
inline uint64_t IsoVolumeBytes(const uint8_t* data, size_t length) {
  constexpr size_t kDescriptor = 16 * 2048;
  if (length < kDescriptor + 136 || data[kDescriptor] != 1 ||
      std::memcmp(data + kDescriptor + 1, "CD001", 5) != 0)
    return 0;
  return ReadLe(data + kDescriptor + 80, 4) *
         ReadLe(data + kDescriptor + 128, 2);
}

// A name that would land outside the folder it is extracted into.
inline std::string UnsafeNameReason(const std::string& name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
    return "is an absolute path";
  if (name.size() >= 2 && name[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(name[0])))
    return "starts with a drive letter";
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0)
      return "climbs out of its folder with \"..\"";
    start = end + 1;
  }
  return "";
}

class ArchiveChecker {
 public:
  ArchiveChecker(const uint8_t* data, size_t length, const Settings& settings,
                 const VisitOptions& visit)
      : data_(data),
        length_(length),
        pages_(data, length),
        stream_input_(data, length, &pages_),
        archive_input_(data, length, &pages_),
        settings_(settings),
        visit_(visit),
        started_(Clock::now()),
        ratio_cap_(RatioCap(length, settings.max_expansion)),
        expansion_cap_(std::min(ratio_cap_, settings.max_output_bytes == 0
                                                ? UINT64_MAX
                                                : settings.max_output_bytes)) {}

  CheckResult Run();

 private:
  static uint64_t RatioCap(size_t length, uint64_t ratio);

  void Add(Finding::Level level, std::string text) {
    result_.findings.push_back({level, std::move(text)});
  }
  void Error(std::string text) { Add(Finding::Level::kError, std::move(text)); }
  void Warning(std::string text) {
    Add(Finding::Level::kWarning, std::move(text));
  }
  void Note(std::string text) { Add(Finding::Level::kNote, std::move(text)); }

  // Opens a reader of our bytes: in pieces whose reading tells the pages
  // how far it got when they are given back as it goes, else as one block.
  int OpenInput(archive* reader, MemoryReader* input);

  // The format reader's input: the next block of decompressed data.
  static la_ssize_t PipeRead(archive*, void* client, const void** buffer);

  la_ssize_t ReadDecompressed(const void** buffer);

  // Keeps the latest decompressed bytes while the archive may be a tar.
  void Remember(const void* block, size_t size);

  // The bytes of the (decompressed) archive from position on, as far as
  // they are at hand; null when they are not.
  const uint8_t* BytesAt(uint64_t position, size_t* available) const;

  // The tar headers libarchive has just read, down to their fields.
  void VerifyTarHeaders(archive* reader);

  // libarchive ends a tar at the end of its data as at its end-of-archive
  // blocks; without them the file may have lost members at its end. 7-Zip
  // calls that an error too.
  void CheckTarEndMarker(archive* reader);

  // A failure of the decompression under the format reader, which the
  // format reader only sees as missing input. True when there was one.
  bool ReportStreamTrouble();

  void ReportBomb(uint64_t bytes);

  // Reads the decompressed stream on to its end, behind the archive inside
  // it, so that the stream's own checksum is verified too. False when it
  // does not decode to its end.
  bool DrainStream();

  // Where the first byte other than zero lies among decompressed bytes
  // behind the end of the archive inside the stream: from that byte on, the
  // data belongs to no member.
  void NoteInnerTrailing(uint64_t offset, const uint8_t* bytes, uint64_t count);

  // The ZIP directories. False when the members cannot be read on their own
  // (one part of a multi-volume archive).
  bool CheckZip();

  // Where in the archive a member's trouble is: the header's position in the
  // archive, or in the decompressed data.
  std::string MemberPlace(archive* reader) const;

  std::string MemberText(const std::string& name, archive* reader) const;

  // Reads every header and every member's data. False when the archive
  // could not be read to its end.
  bool ReadMembers(archive* reader, archive_entry* entry, int status);

  void ReportSkippedHeaders(archive* reader, int64_t from, int status);

  // A header libarchive read with a complaint. A name it could not convert
  // is the archive's slip, shown by its bytes; anything else is damage in
  // the formats without checksums over their headers' fields (tar's pax
  // records, cpio's skipped bytes), as their own tools say.
  void ReportHeaderWarning(archive* reader, const std::string& name);

  // The name bytes of the ZIP local header libarchive just read, when the
  // archive is not compressed as a whole.
  std::string RawZipName(archive* reader) const;

  // The first names that lead outside their folder are kept for the
  // report, cut to a bounded length; the rest are counted.
  void NoteUnsafeName(const std::string& name);

  void ReportHeaderFailure(archive* reader);

  // Reads one member's data to its end. False after a fatal error. A
  // sparse member's holes count towards the output limit as the zeros they
  // stand for, and the bytes kept for the visitor never pass its limit.
  bool ReadData(archive* reader, const MemberInfo& info);

  // The member to the visitor, when there is one and it is regular data.
  // False when the visitor stops the check.
  bool HandOver(const MemberInfo& info, const uint8_t* data, size_t length);

  // A large member's buffer is given back rather than kept for the next.
  void ReleaseMemberBytes();

  std::string DataFailure(archive* reader) const;

  // The expansion cap and the time budget.
  bool WithinGuards();

  bool WithinTimeBudget();

  void ReportUnsafeNames();

  // What lies behind the archive's end, once every member was read.
  void CheckEnd(archive* reader);

  // Zero padding, where the format allows it, is not counted.
  void ReportTrailing(uint64_t count, const char* what, bool zeros_allowed);

  const uint8_t* data_;
  const size_t length_;
  // A large mapped file's pages behind the readers go back as they read.
  qv::PageRelease pages_;
  MemoryReader stream_input_;
  MemoryReader archive_input_;
  const Settings& settings_;
  const VisitOptions& visit_;
  const Clock::time_point started_;
  const uint64_t ratio_cap_;
  // The lower of the ratio and the MaxOutputBytes limits.
  const uint64_t expansion_cap_;
  CheckResult result_;
  Kind kind_ = Kind::kOther;
  std::vector<std::string> compressions_;
  std::unique_ptr<StreamDecoder> decoder_;
  // The decompression under the format reader, when the input is
  // compressed.
  archive* stream_ = nullptr;
  bool stream_ended_ = false;
  uint64_t decompressed_ = 0;
  // The latest block of decompressed data handed to the format reader.
  const uint8_t* last_block_ = nullptr;
  uint64_t last_block_size_ = 0;
  uint64_t inner_trailing_from_ = UINT64_MAX;
  std::string stream_failure_;
  bool bomb_ = false;
  uint64_t zip_trailing_ = 0;
  uint64_t encrypted_ = 0;
  bool stopped_ = false;
  std::vector<std::string> unsafe_names_;
  uint64_t more_unsafe_names_ = 0;
  // The zeros that sparse members' holes stand for.
  uint64_t hole_bytes_ = 0;
  // libarchive's reason for the first header of a skipped run.
  std::string skip_reason_;
  // The latest decompressed bytes, from history_start_ on.
  bool keep_history_ = true;
  std::vector<uint8_t> history_;
  uint64_t history_start_ = 0;
  size_t bad_headers_ = 0;
  std::vector<uint8_t> member_bytes_;
};

}  // namespace archive_check

#endif  // QUORVEL_MODULES_ARCHIVE_CHECK_ARCHIVE_CHECKER_H_
