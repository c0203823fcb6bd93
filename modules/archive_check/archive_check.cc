#include "archive_check.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "iso_extents.h"
#include "member_names.h"
#include "stream_decoders.h"
#include "tar_headers.h"
#include "zip_structure.h"

namespace archive_check {
namespace {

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
void SupportCompressions(archive* a) {
  archive_read_support_filter_gzip(a);
  archive_read_support_filter_bzip2(a);
  archive_read_support_filter_xz(a);
  archive_read_support_filter_lzma(a);
  archive_read_support_filter_lzip(a);
  archive_read_support_filter_zstd(a);
  archive_read_support_filter_lz4(a);
  archive_read_support_filter_compress(a);
}

ArchivePtr NewStreamReader() {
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
ArchivePtr NewFormatReader(bool with_compressions = false) {
  ArchivePtr reader(archive_read_new());
  if (!reader) return reader;
  archive* a = reader.get();
  if (with_compressions) SupportCompressions(a);
  archive_read_support_format_zip(a);
  archive_read_support_format_7zip(a);
  archive_read_support_format_tar(a);
  archive_read_support_format_cpio(a);
  archive_read_support_format_iso9660(a);
  archive_read_support_format_raw(a);
  return reader;
}

std::string ErrorText(archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr && *text != '\0' ? text : "unknown read error";
}

bool IsChecksumFailure(const std::string& text) {
  return text.find("CRC") != std::string::npos ||
         text.find("hecksum") != std::string::npos;
}

bool IsUnsupported(const std::string& text) {
  return text.find("nsupported") != std::string::npos ||
         text.find("not supported") != std::string::npos;
}

std::string FilterName(int code) {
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

enum class Kind { kZip, kSevenZip, kTar, kCpio, kIso, kStream, kOther };

Kind KindOf(int format) {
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
    case ARCHIVE_FORMAT_RAW:
      return Kind::kStream;
    default:
      return Kind::kOther;
  }
}

std::string KindName(Kind kind) {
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
    default:
      return "";
  }
}

// The compressions outermost first, as a reader detected them (the last
// filter is the reader of our bytes itself).
std::vector<std::string> Compressions(archive* reader) {
  std::vector<std::string> names;
  for (int i = archive_filter_count(reader) - 2; i >= 0; --i)
    names.push_back(FilterName(archive_filter_code(reader, i)));
  return names;
}

std::string FormatText(Kind kind,
                       const std::vector<std::string>& compressions) {
  std::string text = KindName(kind);
  for (const std::string& name : compressions) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

uint64_t ReadLe(const uint8_t* data, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = bytes; i-- > 0;) value = value << 8 | data[i];
  return value;
}

// Where a 7z archive ends: its start header gives the position and size of
// the header database at the end. 0 when the start header is unreadable.
uint64_t SevenZipEnd(const uint8_t* data, size_t length) {
  static const uint8_t kSignature[6] = {'7', 'z', 0xbc, 0xaf, 0x27, 0x1c};
  if (length < 32 || std::memcmp(data, kSignature, 6) != 0) return 0;
  const uint64_t offset = ReadLe(data + 12, 8);
  const uint64_t size = ReadLe(data + 20, 8);
  if (offset > UINT64_MAX - 32 - size) return 0;
  return 32 + offset + size;
}

// Where the lz4 frames at the start of the data end, skippable frames
// included, from their block sizes alone.
uint64_t Lz4End(const uint8_t* data, size_t length) {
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
uint64_t IsoVolumeBytes(const uint8_t* data, size_t length) {
  constexpr size_t kDescriptor = 16 * 2048;
  if (length < kDescriptor + 136 || data[kDescriptor] != 1 ||
      std::memcmp(data + kDescriptor + 1, "CD001", 5) != 0)
    return 0;
  return ReadLe(data + kDescriptor + 80, 4) *
         ReadLe(data + kDescriptor + 128, 2);
}

// A name that would land outside the folder it is extracted into.
std::string UnsafeNameReason(const std::string& name) {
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
        settings_(settings),
        visit_(visit),
        started_(Clock::now()),
        ratio_cap_(RatioCap(length, settings.max_expansion)),
        expansion_cap_(std::min(ratio_cap_, settings.max_output_bytes == 0
                                                ? UINT64_MAX
                                                : settings.max_output_bytes)) {}

  CheckResult Run() {
    const Utf8Reading utf8_names;
    if (length_ == 0) {
      Error("the file is empty");
      return std::move(result_);
    }
    const bool zip_signature = LooksLikeZip(data_, length_);
    // Compressed input goes through a decoder that feeds the format
    // reader, so that the stream is decompressed once and is read on to its
    // end behind the archive inside it.
    decoder_ = NewStreamDecoder(data_, length_);
    ArchivePtr stream;
    if (decoder_) {
      compressions_ = {decoder_->name()};
    } else {
      stream = NewStreamReader();
      archive_entry* raw = nullptr;
      if (!stream || archive_read_open_memory(stream.get(), data_, length_) !=
                         ARCHIVE_OK) {
        Error(
            "the file does not read: " +
            (stream ? ErrorText(stream.get()) : std::string("out of memory")));
        return std::move(result_);
      }
      const int status = archive_read_next_header(stream.get(), &raw);
      compressions_ = Compressions(stream.get());
      if (status == ARCHIVE_EOF && !compressions_.empty()) {
        // A compressed empty file: one member without bytes.
        result_.format = FormatText(Kind::kStream, compressions_);
        result_.members = 1;
        return std::move(result_);
      }
      if (status != ARCHIVE_OK) {
        Error("the " + FormatText(Kind::kOther, compressions_) +
              " stream does not decode: " + ErrorText(stream.get()));
        return std::move(result_);
      }
    }
    archive_entry* entry = nullptr;
    ArchivePtr reader = NewFormatReader();
    if (!reader) {
      Error("out of memory");
      return std::move(result_);
    }
    int opened = ARCHIVE_OK;
    if (compressions_.empty()) {
      stream.reset();
      opened = archive_read_open_memory(reader.get(), data_, length_);
    } else {
      if (stream) stream_ = stream.get();
      opened = archive_read_open(reader.get(), this, nullptr,
                                 &ArchiveChecker::PipeRead, nullptr);
    }
    int status = opened == ARCHIVE_OK
                     ? archive_read_next_header(reader.get(), &entry)
                     : ARCHIVE_FATAL;
    kind_ = KindOf(archive_format(reader.get()));
    result_.format = FormatText(kind_, compressions_);
    if (opened != ARCHIVE_OK) {
      if (ReportStreamTrouble()) return std::move(result_);
      if (stream_ended_ && decompressed_ == 0) {
        // A compressed empty file: one member without bytes.
        kind_ = Kind::kStream;
        result_.format = FormatText(kind_, compressions_);
        result_.members = 1;
        CheckEnd(reader.get());
        return std::move(result_);
      }
      if ((zip_signature || EndsLikeZipPart(data_, length_)) && !CheckZip())
        return std::move(result_);
      if (!HasLevel(result_.findings, Finding::Level::kError))
        Error("not an archive that can be read: " + ErrorText(reader.get()));
      return std::move(result_);
    }
    if (kind_ == Kind::kStream && compressions_.empty()) {
      // The later parts of a multi-volume ZIP start anywhere: only their
      // end record tells.
      if (zip_signature || EndsLikeZipPart(data_, length_)) {
        result_.format = "ZIP";
        if (!CheckZip()) return std::move(result_);
      }
      if (!HasLevel(result_.findings, Finding::Level::kError))
        Error("not an archive or compressed stream of a known kind");
      return std::move(result_);
    }
    if (kind_ == Kind::kZip || zip_signature) {
      if (result_.format.empty()) result_.format = "ZIP";
      if (!CheckZip()) return std::move(result_);
    }
    // A cut image may no longer be taken for one: its volume descriptor
    // still says how long it is.
    const uint64_t iso_volume =
        compressions_.empty() ? IsoVolumeBytes(data_, length_) : 0;
    if (iso_volume > length_) {
      Error("the image is cut short: its volume spans " +
            std::to_string(iso_volume) + " bytes, " +
            std::to_string(iso_volume - length_) + " more than the file holds");
      return std::move(result_);
    }
    const bool read_to_end = ReadMembers(reader.get(), entry, status);
    result_.complete = read_to_end && !stopped_;
    if (encrypted_ > 0) Warning("encrypted: contents not verified");
    ReportUnsafeNames();
    if (bad_headers_ > kMaxHeaderLines) {
      Error(std::to_string(bad_headers_ - kMaxHeaderLines) +
            " more tar headers with damaged fields");
    }
    if (read_to_end && !stopped_ &&
        !HasLevel(result_.findings, Finding::Level::kError))
      CheckEnd(reader.get());
    if (decoder_) {
      for (const std::string& line : decoder_->unverified()) Warning(line);
    }
    return std::move(result_);
  }

 private:
  static uint64_t RatioCap(size_t length, uint64_t ratio) {
    if (ratio == 0) return UINT64_MAX;
    return length > UINT64_MAX / ratio ? UINT64_MAX : length * ratio;
  }

  void Add(Finding::Level level, std::string text) {
    result_.findings.push_back({level, std::move(text)});
  }
  void Error(std::string text) { Add(Finding::Level::kError, std::move(text)); }
  void Warning(std::string text) {
    Add(Finding::Level::kWarning, std::move(text));
  }
  void Note(std::string text) { Add(Finding::Level::kNote, std::move(text)); }

  // The format reader's input: the next block of decompressed data.
  static la_ssize_t PipeRead(archive*, void* client, const void** buffer) {
    return static_cast<ArchiveChecker*>(client)->ReadDecompressed(buffer);
  }

  la_ssize_t ReadDecompressed(const void** buffer) {
    if (stream_ended_) return 0;
    if (decoder_) {
      const ptrdiff_t size = decoder_->Read(buffer);
      if (size == 0) stream_ended_ = true;
      if (size < 0) stream_failure_ = decoder_->failure();
      if (size <= 0) return size;
      last_block_ = static_cast<const uint8_t*>(*buffer);
      last_block_size_ = static_cast<uint64_t>(size);
      decompressed_ += static_cast<uint64_t>(size);
      if (decompressed_ > expansion_cap_) {
        bomb_ = true;
        return -1;
      }
      Remember(*buffer, static_cast<size_t>(size));
      return size;
    }
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(stream_, buffer, &size, &offset);
    if (status == ARCHIVE_EOF) {
      stream_ended_ = true;
      return 0;
    }
    if (status < ARCHIVE_WARN) {
      stream_failure_ = DataFailure(stream_);
      return -1;
    }
    last_block_ = static_cast<const uint8_t*>(*buffer);
    last_block_size_ = size;
    decompressed_ += size;
    if (decompressed_ > expansion_cap_) {
      bomb_ = true;
      return -1;
    }
    Remember(*buffer, size);
    return static_cast<la_ssize_t>(size);
  }

  // Keeps the latest decompressed bytes while the archive may be a tar.
  void Remember(const void* block, size_t size) {
    if (!keep_history_) return;
    const auto* bytes = static_cast<const uint8_t*>(block);
    history_.insert(history_.end(), bytes, bytes + size);
    if (history_.size() > kHistoryLimit) {
      const size_t drop = history_.size() - kHistoryKept;
      history_.erase(history_.begin(),
                     history_.begin() + static_cast<ptrdiff_t>(drop));
      history_start_ += drop;
    }
  }

  // The bytes of the (decompressed) archive from position on, as far as
  // they are at hand; null when they are not.
  const uint8_t* BytesAt(uint64_t position, size_t* available) const {
    if (compressions_.empty()) {
      if (position >= length_) return nullptr;
      *available = length_ - position;
      return data_ + position;
    }
    if (position < history_start_ ||
        position >= history_start_ + history_.size())
      return nullptr;
    *available = history_start_ + history_.size() - position;
    return history_.data() + (position - history_start_);
  }

  // The tar headers libarchive has just read, down to their fields.
  void VerifyTarHeaders(archive* reader) {
    const int64_t at = archive_read_header_position(reader);
    size_t available = 0;
    const uint8_t* bytes =
        at >= 0 ? BytesAt(static_cast<uint64_t>(at), &available) : nullptr;
    if (bytes == nullptr) return;
    const TarHeaderProblem problem = CheckTarHeaderChain(bytes, available);
    if (problem.text.empty()) return;
    if (++bad_headers_ > kMaxHeaderLines) return;
    const std::string of_data =
        compressions_.empty() ? "" : " of the decompressed data";
    const std::string record =
        problem.offset == 0
            ? ""
            : " (byte " +
                  std::to_string(static_cast<uint64_t>(at) + problem.offset) +
                  ")";
    Error("the tar header at byte " + std::to_string(at) + of_data + ": " +
          problem.text + record + ": the header is damaged");
  }

  // libarchive ends a tar at the end of its data as at its end-of-archive
  // blocks; without them the file may have lost members at its end. 7-Zip
  // calls that an error too.
  void CheckTarEndMarker(archive* reader) {
    if (kind_ != Kind::kTar || result_.members == 0) return;
    const uint64_t total = compressions_.empty() ? length_ : decompressed_;
    if (!compressions_.empty() && !stream_ended_) return;
    const int64_t at = archive_read_header_position(reader);
    if (at < 0 || static_cast<uint64_t>(at) + 512 <= total) return;
    Error("the archive ends after member " + std::to_string(result_.members) +
          " without its end-of-archive blocks: it is cut short at a "
          "member's end, or its writer left them out");
  }

  // A failure of the decompression under the format reader, which the
  // format reader only sees as missing input. True when there was one.
  bool ReportStreamTrouble() {
    if (bomb_) {
      ReportBomb(decompressed_);
    } else if (!stream_failure_.empty()) {
      std::string where;
      if (stream_ != nullptr)
        where = " (near byte " +
                std::to_string(archive_filter_bytes(stream_, -1)) + ")";
      Error("the " + FormatText(Kind::kOther, compressions_) + " stream" +
            where + ": " + stream_failure_);
    } else {
      return false;
    }
    bomb_ = false;
    stream_failure_.clear();
    stopped_ = true;
    return true;
  }

  void ReportBomb(uint64_t bytes) {
    if (ratio_cap_ == expansion_cap_) {
      Error("expands more than " + std::to_string(settings_.max_expansion) +
            "× its size: reading stopped after " + std::to_string(bytes) +
            " bytes");
      return;
    }
    Error("expands to more than " + std::to_string(expansion_cap_) +
          " bytes (the MaxOutputBytes limit, sparse holes included): reading "
          "stopped after " +
          std::to_string(bytes) + " bytes");
  }

  // Reads the decompressed stream on to its end, behind the archive inside
  // it, so that the stream's own checksum is verified too. False when it
  // does not decode to its end.
  bool DrainStream() {
    for (;;) {
      const void* block = nullptr;
      const la_ssize_t size = ReadDecompressed(&block);
      if (size < 0) {
        ReportStreamTrouble();
        return false;
      }
      if (size == 0) return true;
      NoteInnerTrailing(decompressed_ - static_cast<uint64_t>(size),
                        static_cast<const uint8_t*>(block),
                        static_cast<uint64_t>(size));
      if (!WithinTimeBudget()) return false;
    }
  }

  // Where the first byte other than zero lies among decompressed bytes
  // behind the end of the archive inside the stream: from that byte on, the
  // data belongs to no member.
  void NoteInnerTrailing(uint64_t offset, const uint8_t* bytes,
                         uint64_t count) {
    if (inner_trailing_from_ != UINT64_MAX || bytes == nullptr) return;
    const uint8_t* other =
        std::find_if(bytes, bytes + count, [](uint8_t b) { return b != 0; });
    if (other != bytes + count)
      inner_trailing_from_ = offset + static_cast<uint64_t>(other - bytes);
  }

  // The ZIP directories. False when the members cannot be read on their own
  // (one part of a multi-volume archive).
  bool CheckZip() {
    ZipStructure zip = CheckZipStructure(data_, length_, settings_.max_members);
    for (Finding& finding : zip.findings)
      result_.findings.push_back(std::move(finding));
    zip_trailing_ = zip.trailing_bytes;
    return !zip.multi_volume_part;
  }

  // Where in the archive a member's trouble is: the header's position in the
  // archive, or in the decompressed data.
  std::string MemberPlace(archive* reader) const {
    std::string place = "header at byte " +
                        std::to_string(archive_read_header_position(reader));
    if (!compressions_.empty()) place += " of the decompressed data";
    return place;
  }

  std::string MemberText(const std::string& name, archive* reader) const {
    if (kind_ == Kind::kStream) return "the " + result_.format + " stream";
    return "member \"" + ShowName(name) + "\" (" + MemberPlace(reader) + ")";
  }

  // Reads every header and every member's data. False when the archive
  // could not be read to its end.
  bool ReadMembers(archive* reader, archive_entry* entry, int status) {
    // libarchive answers a header that does not verify with a retry, having
    // skipped its block, and goes on at the next one that does: the run of
    // skipped blocks is an error of its own.
    int64_t skipped_from = -1;
    int64_t last_retry = -1;
    int retries_in_place = 0;
    for (bool first = true;; first = false) {
      if (!first) status = archive_read_next_header(reader, &entry);
      if (status == ARCHIVE_RETRY) {
        const int64_t at = archive_read_header_position(reader);
        if (skipped_from < 0) {
          skipped_from = at;
          skip_reason_ = ErrorText(reader);
        }
        retries_in_place = at == last_retry ? retries_in_place + 1 : 0;
        last_retry = at;
        if (retries_in_place < 3) {
          if (!WithinTimeBudget()) return false;
          continue;
        }
      }
      if (skipped_from >= 0) {
        ReportSkippedHeaders(reader, skipped_from, status);
        skipped_from = -1;
      }
      if (status == ARCHIVE_EOF) {
        CheckTarEndMarker(reader);
        return true;
      }
      if (status == ARCHIVE_FATAL || status == ARCHIVE_RETRY) {
        if (!ReportStreamTrouble()) ReportHeaderFailure(reader);
        return false;
      }
      if (result_.members == settings_.max_members) {
        Warning("more than " + std::to_string(settings_.max_members) +
                " members (the MaxMembers setting): the rest of the archive "
                "is not checked");
        stopped_ = true;
        return false;
      }
      ++result_.members;
      if (kind_ == Kind::kTar) {
        VerifyTarHeaders(reader);
      } else if (keep_history_) {
        keep_history_ = false;
        std::vector<uint8_t>().swap(history_);
      }
      const std::string name = MemberName(entry);
      if (status == ARCHIVE_WARN) {
        ReportHeaderWarning(reader, name);
      } else if (status == ARCHIVE_FAILED) {
        if (ReportStreamTrouble()) return false;
        Error(MemberText(name, reader) +
              ": its header does not parse: " + ErrorText(reader));
        continue;
      }
      NoteUnsafeName(name);
      MemberInfo info;
      info.name = name;
      if (archive_entry_size_is_set(entry))
        info.size = archive_entry_size(entry);
      if (archive_entry_mtime_is_set(entry))
        info.modified = archive_entry_mtime(entry);
      info.whole_stream = kind_ == Kind::kStream;
      info.is_file =
          archive_entry_filetype(entry) == AE_IFREG || info.whole_stream;
      if (archive_entry_is_data_encrypted(entry)) {
        ++encrypted_;
        info.unreadable = "encrypted";
        if (!HandOver(info, nullptr, 0)) return false;
        continue;
      }
      if (!ReadData(reader, info)) return false;
      if (stopped_) return false;
    }
  }

  void ReportSkippedHeaders(archive* reader, int64_t from, int status) {
    const bool found_next = status == ARCHIVE_OK || status == ARCHIVE_WARN ||
                            status == ARCHIVE_FAILED;
    const int64_t to = found_next ? archive_read_header_position(reader)
                                  : archive_read_header_position(reader) + 512;
    std::string text = "the header at byte " + std::to_string(from);
    if (!compressions_.empty()) text += " of the decompressed data";
    text += " is damaged (" + skip_reason_ +
            "): " + std::to_string(std::max<int64_t>(to - from, 0)) +
            " bytes are ";
    text += found_next
                ? "skipped to the next header at byte " + std::to_string(to) +
                      ", and the members in them are missing"
                : "skipped without finding another header";
    Error(text);
  }

  // A header libarchive read with a complaint. A name it could not convert
  // is the archive's slip, shown by its bytes; anything else is damage in
  // the formats without checksums over their headers' fields (tar's pax
  // records, cpio's skipped bytes), as their own tools say.
  void ReportHeaderWarning(archive* reader, const std::string& name) {
    if (name.empty() || !IsUtf8(name)) {
      const std::string raw = RawZipName(reader);
      Note("member " + std::to_string(result_.members) + " (" +
           MemberPlace(reader) + "): its name" +
           (raw.empty() ? std::string() : " \"" + ShowName(raw) + "\"") +
           " is not valid in the character set its header declares (the "
           "other bytes are shown as \\xNN)");
      return;
    }
    const std::string text =
        MemberText(name, reader) + ": " + ErrorText(reader);
    if (kind_ == Kind::kTar || kind_ == Kind::kCpio) {
      Error(text + " (the header is damaged)");
    } else {
      Warning(text);
    }
  }

  // The name bytes of the ZIP local header libarchive just read, when the
  // archive is not compressed as a whole.
  std::string RawZipName(archive* reader) const {
    if (kind_ != Kind::kZip || !compressions_.empty()) return "";
    const int64_t at = archive_read_header_position(reader);
    if (at < 0 || static_cast<uint64_t>(at) + 30 > length_ ||
        ReadLe(data_ + at, 4) != 0x04034b50)
      return "";
    const uint64_t name_length = ReadLe(data_ + at + 26, 2);
    if (at + 30 + name_length > length_) return "";
    return std::string(reinterpret_cast<const char*>(data_ + at + 30),
                       name_length);
  }

  // The first names that lead outside their folder are kept for the
  // report, cut to a bounded length; the rest are counted.
  void NoteUnsafeName(const std::string& name) {
    const std::string reason = UnsafeNameReason(name);
    if (reason.empty()) return;
    if (unsafe_names_.size() < kMaxNameNotes) {
      unsafe_names_.push_back("\"" + ShowName(name) + "\" " + reason);
    } else {
      ++more_unsafe_names_;
    }
  }

  void ReportHeaderFailure(archive* reader) {
    const std::string text = ErrorText(reader);
    if (text.find("ncrypt") != std::string::npos) {
      // The headers themselves are encrypted: nothing more to read.
      ++encrypted_;
      return;
    }
    const std::string where =
        result_.members == 0
            ? std::string("the archive's first header does not parse")
            : "after member " + std::to_string(result_.members) +
                  ", the next header (" + MemberPlace(reader) +
                  ") does not parse";
    Error(where + ": " + text);
  }

  // Reads one member's data to its end. False after a fatal error. A
  // sparse member's holes count towards the output limit as the zeros they
  // stand for, and the bytes kept for the visitor never pass its limit.
  bool ReadData(archive* reader, const MemberInfo& info) {
    const bool keep = visit_.visitor && info.is_file;
    member_bytes_.clear();
    uint64_t member_end = 0;
    bool too_large = false;
    bool damaged = false;
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int status =
          archive_read_data_block(reader, &block, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status == ARCHIVE_WARN) {
        // libarchive reports a ZIP member's CRC or size mismatch as a
        // warning, and gives the data all the same: it is damaged.
        Error(MemberText(info.name, reader) + ": " + DataFailure(reader));
        damaged = true;
      } else if (status != ARCHIVE_OK) {
        if (ReportStreamTrouble()) return false;
        const std::string text = ErrorText(reader);
        MemberInfo unread = info;
        if (IsUnsupported(text)) {
          Warning(MemberText(info.name, reader) +
                  ": contents not verified, the reader does not support it (" +
                  text + ")");
          unread.unreadable = "stored in a way the reader does not support";
        } else {
          Error(MemberText(info.name, reader) + ": " + DataFailure(reader));
          unread.unreadable = "its data is damaged";
        }
        if (!HandOver(unread, nullptr, member_end)) return false;
        return status != ARCHIVE_FATAL;
      }
      const uint64_t start =
          offset >= 0 ? static_cast<uint64_t>(offset) : member_end;
      if (start > member_end) hole_bytes_ += start - member_end;
      const uint64_t end = start + size;
      member_end = std::max(member_end, end);
      result_.total_size += size;
      if (!WithinGuards()) return false;
      if (keep && !too_large) {
        if (end > visit_.max_member_size) {
          too_large = true;
          ReleaseMemberBytes();
        } else {
          if (member_bytes_.size() < end) member_bytes_.resize(end);
          // An empty block may come without a buffer.
          if (size > 0) std::memcpy(member_bytes_.data() + start, block, size);
        }
      }
    }
    // A damaged member has been reported; its other checks would only
    // repeat that.
    MemberInfo handed = info;
    handed.too_large = too_large;
    if (damaged) handed.unreadable = "its data is damaged";
    const bool intact = !too_large && !damaged;
    const bool go_on = HandOver(
        handed, intact ? member_bytes_.data() : nullptr,
        intact ? member_bytes_.size() : static_cast<size_t>(member_end));
    ReleaseMemberBytes();
    return go_on;
  }

  // The member to the visitor, when there is one and it is regular data.
  // False when the visitor stops the check.
  bool HandOver(const MemberInfo& info, const uint8_t* data, size_t length) {
    if (!visit_.visitor || !info.is_file) return true;
    if (visit_.visitor(info, data, length)) return true;
    stopped_ = true;
    return false;
  }

  // A large member's buffer is given back rather than kept for the next.
  void ReleaseMemberBytes() {
    constexpr size_t kKeptCapacity = size_t{64} << 20;
    if (member_bytes_.capacity() > kKeptCapacity) {
      std::vector<uint8_t>().swap(member_bytes_);
    } else {
      member_bytes_.clear();
    }
  }

  std::string DataFailure(archive* reader) const {
    const std::string text = ErrorText(reader);
    if (IsChecksumFailure(text))
      return "checksum mismatch, the data is damaged (" + text + ")";
    if (text.find("runcat") != std::string::npos)
      return "the data is cut short (" + text + ")";
    if (text.find("wrong size") != std::string::npos)
      return "its size differs from what its header says (" + text + ")";
    return "the data does not decode (" + text + ")";
  }

  // The expansion cap and the time budget.
  bool WithinGuards() {
    const uint64_t output =
        std::max(result_.total_size + hole_bytes_, decompressed_);
    if (output > expansion_cap_) {
      ReportBomb(output);
      stopped_ = true;
      return false;
    }
    return WithinTimeBudget();
  }

  bool WithinTimeBudget() {
    const std::chrono::duration<double> spent = Clock::now() - started_;
    if (spent.count() <= settings_.time_budget_seconds) return true;
    Warning(
        "the check took longer than " +
        std::to_string(static_cast<long long>(settings_.time_budget_seconds)) +
        " s and stopped after " + std::to_string(result_.members) +
        " members: the rest of the archive is not checked");
    stopped_ = true;
    return false;
  }

  void ReportUnsafeNames() {
    for (const std::string& name : unsafe_names_)
      Note("member " + name + " (nothing is extracted)");
    if (more_unsafe_names_ > 0) {
      Note(std::to_string(more_unsafe_names_) +
           " more members with names that lead outside their folder");
    }
  }

  // What lies behind the archive's end, once every member was read.
  void CheckEnd(archive* reader) {
    uint64_t end = 0;
    switch (kind_) {
      case Kind::kZip:
        ReportTrailing(zip_trailing_, "the archive", false);
        return;
      case Kind::kSevenZip:
        end = SevenZipEnd(data_, length_);
        if (end == 0) return;
        if (end > length_) {
          Error("the archive is cut short: its header database ends at byte " +
                std::to_string(end) + ", " + std::to_string(end - length_) +
                " bytes past the end of the file");
          return;
        }
        ReportTrailing(length_ - end, "the archive", false);
        return;
      default:
        break;
    }
    if (!compressions_.empty()) {
      // The bytes behind the inner archive's end that its reader has already
      // taken lie in the last block it was given.
      const uint64_t inner_end =
          static_cast<uint64_t>(archive_filter_bytes(reader, 0));
      const uint64_t block_start = decompressed_ - last_block_size_;
      if (kind_ != Kind::kStream && inner_end >= block_start &&
          inner_end < decompressed_) {
        NoteInnerTrailing(inner_end, last_block_ + (inner_end - block_start),
                          decompressed_ - inner_end);
      }
      if (!DrainStream()) return;
      if (kind_ != Kind::kStream && inner_trailing_from_ != UINT64_MAX) {
        Warning(std::to_string(decompressed_ - inner_trailing_from_) +
                " bytes of data behind the end of the " + KindName(kind_) +
                " archive inside the " +
                FormatText(Kind::kOther, compressions_) +
                " stream (from byte " + std::to_string(inner_trailing_from_) +
                " of the decompressed data)");
      }
      // Our decoders count the padding their formats allow as part of the
      // stream.
      if (decoder_) {
        end = decoder_->end();
      } else if (compressions_.front() == "lz4") {
        // libarchive reads past an lz4 stream to look for another frame.
        end = Lz4End(data_, length_);
      } else {
        end = static_cast<uint64_t>(archive_filter_bytes(stream_, -1));
      }
      ReportTrailing(length_ - std::min<uint64_t>(end, length_),
                     "the compressed stream", false);
      return;
    }
    if (kind_ == Kind::kIso) {
      end = IsoImageEnd(data_, length_, &result_.findings);
      if (HasLevel(result_.findings, Finding::Level::kError)) return;
    }
    if (kind_ == Kind::kTar && length_ % 512 != 0) {
      // The end marker was read, so only the zero padding behind it is
      // missing.
      Warning("the archive ends " + std::to_string(length_ % 512) +
              " bytes into a 512-byte block: the file was cut behind the "
              "archive's end marker (no member is affected)");
      return;
    }
    if (end == 0) end = static_cast<uint64_t>(archive_filter_bytes(reader, -1));
    ReportTrailing(length_ - std::min<uint64_t>(end, length_), "the archive",
                   true);
  }

  // Zero padding, where the format allows it, is not counted.
  void ReportTrailing(uint64_t count, const char* what, bool zeros_allowed) {
    if (zeros_allowed) {
      const uint8_t* start = data_ + length_ - count;
      count -= static_cast<uint64_t>(
          std::find_if(start, data_ + length_, [](uint8_t b) { return b; }) -
          start);
    }
    if (count == 0) return;
    Warning(std::to_string(count) + " bytes of data behind the end of " + what +
            " (from byte " + std::to_string(length_ - count) + ")");
  }

  const uint8_t* data_;
  const size_t length_;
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

}  // namespace

CheckResult CheckArchive(const uint8_t* data, size_t length,
                         const Settings& settings, const VisitOptions& visit) {
  return ArchiveChecker(data, length, settings, visit).Run();
}

bool IdentifyArchive(const uint8_t* data, size_t length, CheckResult* result) {
  ArchivePtr reader = NewFormatReader(true);
  if (!reader || length == 0 ||
      archive_read_open_memory(reader.get(), data, length) != ARCHIVE_OK)
    return false;
  archive_entry* entry = nullptr;
  int status = archive_read_next_header(reader.get(), &entry);
  const Kind kind = KindOf(archive_format(reader.get()));
  const std::vector<std::string> compressions = Compressions(reader.get());
  if (kind == Kind::kStream && compressions.empty()) return false;
  result->format = FormatText(kind, compressions);
  result->members = 0;
  result->total_size = 0;
  while (status == ARCHIVE_OK || status == ARCHIVE_WARN) {
    ++result->members;
    if (archive_entry_size_is_set(entry))
      result->total_size += static_cast<uint64_t>(archive_entry_size(entry));
    status = archive_read_next_header(reader.get(), &entry);
  }
  return status == ARCHIVE_EOF || result->members > 0;
}

}  // namespace archive_check
