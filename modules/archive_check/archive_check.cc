/*
 * Carries out one archive's check from bytes in memory to a CheckResult, and also identifies
 * archives from their headers. Run sends plain bytes straight to the format reader; compressed
 * bytes pass through decoder_ or, without one, a second libarchive reader, and PipeRead feeds the
 * output on. Structure checks for ZIP, ISO 9660 and RAR come before the member walk and can end
 * the run early; the look behind the archive's end comes last. Findings gather in result_, which
 * every return of Run moves out, so a checker serves one Run.
 */
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive_checker.h"
#include "common/core_share.h"

namespace archive_check {

int ArchiveChecker::OpenInput(archive* reader, MemoryReader* input) {
  if (pages_.active()) return input->Open(reader);
  // libarchive reads this block in place, so data_ has to outlive the reader.
  return archive_read_open_memory(reader, data_, length_);
}

CheckResult ArchiveChecker::Run() {
  const Utf8Reading utf8_names;
  if (length_ == 0) {
    Error("the file is empty");
    return std::move(result_);
  }
  const bool zip_signature = LooksLikeZip(data_, length_);
  // Compressed input goes through a decoder that feeds the format
  // reader, so that the stream is decompressed once and is read on to its
  // end behind the archive inside it.
  decoder_ = NewStreamDecoder(data_, length_, XzThreads(length_));
  // Declared before reader and therefore destroyed after it: the format reader pulls its input
  // from this one through the raw pointer stream_.
  ArchivePtr stream;
  if (decoder_) {
    compressions_ = {decoder_->name()};
  } else {
    stream = NewStreamReader();
    archive_entry* raw = nullptr;
    if (!stream || OpenInput(stream.get(), &stream_input_) != ARCHIVE_OK) {
      Error("the file does not read: " +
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
    // No filter was found, so the probing reader is dropped and the format reader starts again at
    // the first byte, with its own input object.
    stream.reset();
    opened = OpenInput(reader.get(), &archive_input_);
  } else {
    if (stream) stream_ = stream.get();
    opened = archive_read_open(reader.get(), this, nullptr,
                               &ArchiveChecker::PipeRead, nullptr);
  }
  // After a failed open no header is read; the fatal status is only a placeholder, since the
  // branch for that case returns before status is used.
  int status = opened == ARCHIVE_OK
                   ? archive_read_next_header(reader.get(), &entry)
                   : ARCHIVE_FATAL;
  kind_ = KindOf(archive_format(reader.get()));
  result_.format = FormatText(kind_, compressions_);
  // The causes are tried from the most specific: a decompression failure, an empty stream, a ZIP
  // part, and last the format reader's own message, given only when no error has been recorded
  // yet.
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
  // The signature counts even when libarchive settled on another format, so a ZIP it does not
  // recognise still gets its directories checked.
  if (kind_ == Kind::kZip || zip_signature) {
    if (result_.format.empty()) result_.format = "ZIP";
    if (!CheckZip()) return std::move(result_);
  }
  // A cut image may no longer be taken for one: its volume descriptor
  // still says how long it is.
  const uint64_t iso_volume =
      compressions_.empty() ? IsoVolumeBytes(data_, length_) : 0;
  // The span is block count times block size: 1000 blocks of 2048 bytes need 2048000, so a file of
  // 2000000 is 48000 short. Without a descriptor the span is 0 and this is never true.
  if (iso_volume > length_) {
    Error("the image is cut short: its volume spans " +
          std::to_string(iso_volume) + " bytes, " +
          std::to_string(iso_volume - length_) + " more than the file holds");
    return std::move(result_);
  }
  if ((kind_ == Kind::kRar || kind_ == Kind::kRar5) && compressions_.empty() &&
      ReadRarLayout(data_, length_).volume) {
    // Each volume holds whole blocks, the parts of split members among
    // them: a block that runs past its end is a cut.
    const RarLayout rar = ReadRarLayout(data_, length_);
    if (rar.cut) {
      Error(
          "the volume is cut short: its blocks run past the end of the "
          "file after byte " +
          std::to_string(rar.end));
    } else {
      Note(
          "one part of a multi-volume archive: its members need the other "
          "parts and are not checked");
    }
    return std::move(result_);
  }
  const bool read_to_end = ReadMembers(reader.get(), entry, status);
  // Reaching the end is not enough: a check that set stopped_ on the way does not count as
  // complete.
  result_.complete = read_to_end && !stopped_;
  if (kind_ == Kind::kRar || kind_ == Kind::kRar5) {
    // The loop binds to a member of the temporary layout, which keeps the whole layout alive until
    // the loop ends.
    for (const RarStoredMismatch& stored :
         ReadRarLayout(data_, length_).stored_mismatches) {
      Error("member \"" + ShowName(stored.name) +
            "\": checksum mismatch, the data is damaged (CRC-32 " +
            CrcText(stored.stated) + " in its header, " +
            CrcText(stored.computed) + " over its stored bytes)");
    }
  }
  if (encrypted_ > 0) Warning("encrypted: contents not verified");
  ReportUnsafeNames();
  // With 13 bad headers and a limit of 10, this line reports 3 more.
  if (bad_headers_ > kMaxHeaderLines) {
    Error(std::to_string(bad_headers_ - kMaxHeaderLines) +
          " more tar headers with damaged fields");
  }
  // Once an error stands, or members were left unread, the data behind the end is not examined.
  if (read_to_end && !stopped_ &&
      !HasLevel(result_.findings, Finding::Level::kError))
    CheckEnd(reader.get());
  if (decoder_) {
    for (const std::string& line : decoder_->unverified()) Warning(line);
  }
  return std::move(result_);
}

uint64_t ArchiveChecker::RatioCap(size_t length, uint64_t ratio) {
  if (ratio == 0) return UINT64_MAX;
  // Dividing first keeps the product from wrapping; a cap too large for 64 bits becomes
  // UINT64_MAX. 100 bytes at ratio 50 give 5000.
  return length > UINT64_MAX / ratio ? UINT64_MAX : length * ratio;
}

bool ArchiveChecker::WithinGuards() {
  // In a compressed archive both counters cover much the same bytes, so the larger is taken, not
  // the sum. Output exactly at the cap still passes.
  const uint64_t output =
      std::max(result_.total_size + hole_bytes_, decompressed_);
  if (output > expansion_cap_) {
    ReportBomb(output);
    stopped_ = true;
    return false;
  }
  return WithinTimeBudget();
}

bool ArchiveChecker::WithinTimeBudget() {
  const std::chrono::duration<double> spent = Clock::now() - started_;
  if (spent.count() <= settings_.time_budget_seconds) return true;
  // Each call past the budget adds this warning again, so callers have to stop on false. The cast
  // drops fractions: 2.9 is shown as 2.
  Warning(
      "the check took longer than " +
      std::to_string(static_cast<long long>(settings_.time_budget_seconds)) +
      " s and stopped after " + std::to_string(result_.members) +
      " members: the rest of the archive is not checked");
  stopped_ = true;
  return false;
}

CheckResult CheckArchive(const uint8_t* data, size_t length,
                         const Settings& settings, const VisitOptions& visit) {
  const qv::ActiveTest counted;
  // The checker keeps references to settings and visit; both outlive it, as it is gone when this
  // statement ends.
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
  // Raw accepts any bytes, so without a compression around it the match says nothing about the
  // data.
  if (kind == Kind::kStream && compressions.empty()) return false;
  result->format = FormatText(kind, compressions);
  result->members = 0;
  result->total_size = 0;
  while (status == ARCHIVE_OK || status == ARCHIVE_WARN) {
    ++result->members;
    // Members whose header gives no size are counted but add nothing to the total.
    if (archive_entry_size_is_set(entry))
      result->total_size += static_cast<uint64_t>(archive_entry_size(entry));
    status = archive_read_next_header(reader.get(), &entry);
  }
  // Damage after the first member still leaves the archive identified, with the counts so far; a
  // failure on the first header does not, though result has been written to by then.
  return status == ARCHIVE_EOF || result->members > 0;
}

}  // namespace archive_check
