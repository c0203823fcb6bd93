// TIFF: our own walk over the chain of directories (loops, overlaps, every
// offset inside the file, where the structure ends), then libtiff reads
// every page and sub-image from our bytes and decodes each strip or tile.
#include <libdeflate.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "check_support.h"
#include "image_checks.h"
#include "tiff_parts.h"
#include "trailer.h"

namespace image_check {

namespace {

using namespace tiff_parts;

// The classic (32-bit) TIFF structure read by ourselves: where each
// directory and each value outside its entry lies.
class Structure {
 public:
  // Keeps the pointer without copying, so the bytes must outlive this object. Walk reads the first
  // eight bytes unconditionally; Run checks that they exist.
  Structure(const uint8_t* data, size_t length)
      : data_(data), length_(length) {}

  bool big_endian() const { return big_; }
  bool classic() const { return classic_; }
  // The largest end offset met so far. Walk raises it by directories and outlying values, AddData
  // by strips and tiles. It stays 0 after Walk when the file is not classic.
  uint64_t end() const { return end_; }
  // Counts distinct non-zero offsets, including those whose directory then turned out to be cut
  // off.
  int directories() const { return static_cast<int>(visited_.size()); }

  // Walks the chain from the header and every sub-directory it names.
  void Walk(Reporter* reporter) {
    // The byte order has to be set first, because U16 and U32 choose their reading by it.
    big_ = data_[0] == 'M';
    classic_ = U16(2) == 42;
    if (!classic_) return;  // BigTIFF: libtiff alone checks it
    end_ = 8;
    // A stack of directory offsets still to read, each with the words that say who named it, for
    // the error messages.
    std::vector<std::pair<uint64_t, const char*>> pending = {{U32(4),
                                                              "the "
                                                              "header"}};
    while (!pending.empty()) {
      const uint64_t ifd = pending.back().first;
      const char* from = pending.back().second;
      pending.pop_back();
      // A zero offset marks the end of a chain and is no directory.
      if (ifd == 0) continue;
      // Ends the whole walk, with whatever is still pending left unread; end_ keeps what was
      // gathered up to here.
      if (directories() >= kMaxDirectories) {
        reporter->Error(ifd, Printf("more than %d directories: the chain is "
                                    "hostile or damaged",
                                    kMaxDirectories));
        return;
      }
      // The offset is entered before anything is read from it. As no offset is processed twice, a
      // chain that points back to itself still comes to an end. Other pending directories are
      // still walked.
      if (!visited_.insert(ifd).second) {
        reporter->Error(ifd,
                        Printf("the directory at byte %llu is named a "
                               "second time (by %s): the chain loops",
                               static_cast<unsigned long long>(ifd), from));
        continue;
      }
      if (ifd % 2 != 0) {
        reporter->Warning(ifd, "a directory at an odd offset");
      }
      // Offsets come from 32-bit fields but are held in 64 bits, so adding to them cannot wrap.
      // This test must precede the reading of the two count bytes.
      if (ifd + 2 > length_) {
        reporter->Error(length_,
                        Printf("%s names a directory at byte %llu, past the "
                               "end of the file: truncated",
                               from, static_cast<unsigned long long>(ifd)));
        continue;
      }
      const uint32_t count = U16(ifd);
      // A directory is a 2-byte count, 12 bytes per entry and the 4-byte offset of the next one.
      // Ten entries at byte 8 give 8 + 2 + 120 + 4 = 134, the first byte after it.
      const uint64_t ifd_end = ifd + 2 + 12ull * count + 4;
      if (ifd_end > length_) {
        reporter->Error(ifd, Printf("the directory of %u entries runs past "
                                    "the end of the file: truncated",
                                    count));
        continue;
      }
      // Ranges are half-open: a directory starting at 134 does not overlap one covering 8 to 134.
      // One report per directory is enough, and an overlapping directory is still recorded and
      // read.
      for (const auto& range : ranges_) {
        if (ifd < range.second && range.first < ifd_end) {
          reporter->Error(ifd,
                          Printf("the directory overlaps the one at byte "
                                 "%llu",
                                 static_cast<unsigned long long>(range.first)));
          break;
        }
      }
      ranges_.emplace_back(ifd, ifd_end);
      end_ = std::max(end_, ifd_end);
      for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = ifd + 2 + 12ull * i;
        const uint16_t tag = U16(entry);
        const uint16_t type = U16(entry + 2);
        // Held in 64 bits so that multiplying a 32-bit count by a type size of up to 8 cannot
        // overflow.
        const uint64_t values = U32(entry + 4);
        // Bytes per value, indexed by the TIFF field type: 3 (SHORT) takes 2, 5 (RATIONAL) takes
        // 8, 13 (IFD) takes 4. Type 0 does not exist and counts as nothing.
        static const int kTypeSize[] = {0, 1, 1, 2, 4, 8, 1,
                                        1, 2, 4, 8, 4, 8, 4};
        // An unknown type has no known size, so it gets 0 and its entry is not followed to any
        // outside values.
        const uint64_t bytes = type < 14 ? values * kTypeSize[type] : 0;
        // Up to four bytes of values sit in the entry itself; beyond that the field holds their
        // offset. Two SHORTs (4 bytes) are inline, three (6 bytes) lie elsewhere.
        if (bytes > 4) {
          const uint64_t at = U32(entry + 8);
          if (at + bytes > length_) {
            reporter->Error(
                entry, Printf("the values of tag %u lie at bytes %llu to "
                              "%llu, past the end of the file",
                              tag, static_cast<unsigned long long>(at),
                              static_cast<unsigned long long>(at + bytes)));
          } else {
            // Only values that fit in the file move the end; a bad offset is reported and the
            // remaining entries are still read.
            end_ = std::max(end_, at + bytes);
          }
        }
        // Sub-images, EXIF and GPS data hang off these.
        if ((tag == 330 || tag == 34665 || tag == 34853) && values >= 1) {
          // A lone offset stands in the entry's own value field, while several stand in an array
          // that this field points to.
          if (values == 1 || bytes <= 4) {
            pending.push_back({U32(entry + 8), "a sub-directory entry"});
          } else if (U32(entry + 8) + bytes <= length_) {
            for (uint64_t k = 0; k < values && k < 256; ++k) {
              pending.push_back(
                  {U32(U32(entry + 8) + 4 * k), "a sub-directory entry"});
            }
          }
        }
      }
      // Pushed last and therefore popped first: the main chain is followed to its end before the
      // sub-directories collected on the way.
      pending.push_back({U32(ifd_end - 4), "the previous directory"});
    }
  }

  // Data ends that libtiff tells per strip or tile.
  void AddData(uint64_t end) { end_ = std::max(end_, end); }

 private:
  // Neither reader checks bounds; the caller has to compare the offset with length_ beforehand.
  uint16_t U16(uint64_t at) const {
    return big_ ? Be16(data_ + at) : Le16(data_ + at);
  }
  uint32_t U32(uint64_t at) const {
    return big_ ? Be32(data_ + at) : Le32(data_ + at);
  }

  const uint8_t* data_;
  size_t length_;
  bool big_ = false;
  bool classic_ = false;
  uint64_t end_ = 0;
  std::set<uint64_t> visited_;
  // Half-open byte ranges of the directories accepted so far, for the overlap test.
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;
};

// Checks one TIFF in two passes over the same bytes: Structure walks the directories, then libtiff
// opens the file and CheckPage goes through its pages and sub-images. libtiff's messages collect
// in source_ until ReportLibraryMessages turns them into findings. DescribeOnly is the short way,
// which fills in the description and reports nothing.
class TiffChecker {
 public:
  TiffChecker(const uint8_t* data, size_t length, Findings* findings,
              const Limits& limits)
      : data_(data),
        length_(length),
        findings_(findings),
        limits_(limits),
        reporter_(findings, limits, length),
        source_{data, length, 0, {}, {}} {}

  void Run() {
    // Walk reads the 8-byte header without checking, so this has to come first.
    if (length_ < 8) {
      reporter_.Error(length_, "file ends inside the TIFF header: truncated");
      return;
    }
    Structure structure(data_, length_);
    structure.Walk(&reporter_);
    if (reporter_.has_errors() && structure.directories() == 0) return;
    SilenceGlobalHandlers();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
      reporter_.ResourceFailure(0, "opening the TIFF");
      return;
    }
    // Both handlers get source_, whose error and warning lists the checks below examine after
    // libtiff calls.
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &source_);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, &source_);
    // Limits each single allocation inside libtiff, not their sum.
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options, static_cast<tmsize_t>(limits_.max_memory_bytes));
    // The "m" in the mode turns memory mapping off, so libtiff fetches the file through the read
    // and seek callbacks.
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpenExt(
        "image", "rm", &source_, ReadProc, WriteProc, SeekProc, CloseProc,
        SizeProc, MapProc, UnmapProc, options));
    // libtiff takes over the settings while opening, so the options can go whether or not it
    // succeeded.
    TIFFOpenOptionsFree(options);
    if (!tiff) {
      ReportLibraryMessages(0, "the TIFF does not open");
      // libtiff may have left only warnings or nothing at all; a file that does not open must
      // still end up with an error.
      if (!reporter_.has_errors()) {
        reporter_.Error(0, "the TIFF does not open");
      }
      return;
    }
    int page = 0;
    // Opening has already read the first directory, so the page is checked before the next one is
    // asked for.
    do {
      CheckPage(tiff.get(), page, &structure);
      if (reporter_.OutOfTime(source_.position)) return;
      // Sub-images (reduced resolutions, previews) of this page.
      uint16_t sub_count = 0;
      uint64_t* sub_offsets = nullptr;
      if (TIFFGetField(tiff.get(), TIFFTAG_SUBIFD, &sub_count, &sub_offsets) &&
          sub_count > 0) {
        // The array belongs to libtiff's current directory and is released when another is loaded,
        // so the offsets are copied before the loop switches directories.
        const std::vector<uint64_t> subs(sub_offsets, sub_offsets + sub_count);
        const tdir_t current = TIFFCurrentDirectory(tiff.get());
        for (size_t i = 0; i < subs.size(); ++i) {
          if (!TIFFSetSubDirectory(tiff.get(), subs[i])) {
            ReportLibraryMessages(subs[i], Printf("sub-image %zu of page %d "
                                                  "does not read",
                                                  i + 1, page + 1));
            continue;
          }
          // Sub-images count from 1, since 0 tells CheckPage that it has the page itself.
          CheckPage(tiff.get(), page, &structure, static_cast<int>(i + 1));
        }
        // Goes back to the page's own directory; otherwise the next read would follow on from the
        // last sub-image instead of the main chain.
        TIFFSetDirectory(tiff.get(), current);
      }
      ++page;
      if (page > kMaxDirectories) break;
    } while (ReadNextDirectory(tiff.get(), page));
    // Describe has set both texts at the first page, so the count is appended here. Sub-images are
    // not counted.
    if (page > 1) {
      findings_->detail_text += Printf(", %d pages", page);
      findings_->type_text += Printf(", %d pages", page);
    }
    // Without the walk of a classic file, end() does not mark where the structure ends, so the
    // trailer is looked at only for classic files.
    if (structure.classic()) {
      CheckTrailer(data_, length_, structure.end(), TrailerContext(),
                   "the last TIFF structure", &reporter_);
    }
  }

  static void DescribeOnly(const uint8_t* data, size_t length,
                           Findings* findings) {
    if (length < 8) return;
    SilenceGlobalHandlers();
    // Declared before the handle so that it is destroyed after it: libtiff may still call back
    // while closing. Messages gathered here are dropped with it.
    TiffSource source{data, length, 0, {}, {}};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, &source);
    std::unique_ptr<TIFF, TiffCloser> tiff(
        TIFFClientOpenExt("image", "rm", &source, ReadProc, WriteProc, SeekProc,
                          CloseProc, SizeProc, MapProc, UnmapProc, options));
    TIFFOpenOptionsFree(options);
    if (!tiff) return;
    Describe(tiff.get(), findings);
    // Starts at 1 because opening has read the first directory; the loop stops counting at
    // kMaxDirectories.
    int pages = 1;
    while (pages < kMaxDirectories && TIFFReadDirectory(tiff.get())) ++pages;
    if (pages > 1) {
      findings->detail_text += Printf(", %d pages", pages);
      findings->type_text += Printf(", %d pages", pages);
    }
  }

 private:
  static void Describe(TIFF* tiff, Findings* findings) {
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, compression = COMPRESSION_NONE;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    // Size tags have no default value, so a missing one leaves the 0 set above. The three fields
    // below do have defaults in the format.
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    findings->size_text = SizeText(width, height);
    findings->detail_text =
        Printf("%u-bit x %u, %s%s", bits, samples, CompressionName(compression),
               TIFFIsTiled(tiff) ? ", tiled" : "");
    // Built from the two texts above, so they must be set first.
    findings->type_text =
        "TIFF, " + findings->size_text + ", " + findings->detail_text;
  }

  // Tells the end of the chain from a directory that fails to read; both return false, but only
  // the failure is reported. Run has already raised page, so after the first page it is 1 and the
  // message speaks of page 2.
  bool ReadNextDirectory(TIFF* tiff, int page) {
    if (TIFFLastDirectory(tiff)) return false;
    // Only errors added by this read count as its failure.
    const size_t errors_before = source_.errors.size();
    if (TIFFReadDirectory(tiff)) return true;
    if (source_.errors.size() > errors_before) {
      ReportLibraryMessages(source_.position,
                            Printf("page %d does not read", page + 1));
    }
    return false;
  }

  // Reports libtiff's collected messages after our own words.
  void ReportLibraryMessages(uint64_t offset, const std::string& what) {
    for (const std::string& error : source_.errors) {
      reporter_.Error(offset, what + ": libtiff says " + Quoted(error));
    }
    for (const std::string& warning : source_.warnings) {
      // Private and unknown tags are common and harmless.
      if (warning.find("Unknown field") != std::string::npos ||
          warning.find("unknown field") != std::string::npos) {
        continue;
      }
      // libjpeg's complaints about the data of a JPEG strip come as
      // warnings; they mean damage.
      if (warning.find("Corrupt JPEG data") != std::string::npos ||
          warning.find("Premature end") != std::string::npos) {
        reporter_.Error(offset, what + ": libtiff says " + Quoted(warning));
        continue;
      }
      reporter_.Warning(offset, "libtiff says " + Quoted(warning));
    }
    // Emptied so that no message is reported twice, and so that CheckPage can take any later error
    // as belonging to the strip or tile it has just read.
    source_.errors.clear();
    source_.warnings.clear();
  }

  // Checks one directory, the one libtiff has current. The cheap tests come first (pixel limit,
  // offsets, buffer size, data inside the file, plausible expansion), and only then is a buffer
  // allocated and each strip or tile decoded. The first failure ends the page.
  void CheckPage(TIFF* tiff, int page, Structure* structure,
                 int sub_image = 0) {
    const std::string name =
        sub_image ? Printf("page %d, sub-image %d", page + 1, sub_image)
                  : Printf("page %d", page + 1);
    if (page == 0 && sub_image == 0) Describe(tiff, findings_);
    // Clears out what reading the directory left behind, so that it is not blamed on the first
    // strip.
    ReportLibraryMessages(source_.position, name + " has a damaged directory");
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    if (!reporter_.PixelsAllowed(source_.position, width, height)) return;
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const uint32_t count =
        tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    uint64_t* offsets = nullptr;
    uint64_t* byte_counts = nullptr;
    if (!TIFFGetField(tiff, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS,
                      &offsets) ||
        !TIFFGetField(tiff,
                      tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS,
                      &byte_counts) ||
        offsets == nullptr || byte_counts == nullptr) {
      ReportLibraryMessages(source_.position, name);
      reporter_.Error(source_.position,
                      name + Printf(" has no %s offsets or byte counts",
                                    tiled ? "tile" : "strip"));
      return;
    }
    const char* unit = tiled ? "tile" : "strip";
    const tmsize_t buffer_size =
        tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    // libtiff gives 0 when it cannot work out the size. The test also keeps a huge announced strip
    // from being allocated below.
    if (buffer_size <= 0 ||
        static_cast<uint64_t>(buffer_size) > limits_.max_memory_bytes) {
      ReportLibraryMessages(source_.position, name);
      reporter_.Error(source_.position,
                      name + Printf(" has %s of %lld bytes, more than can be "
                                    "decoded",
                                    unit, static_cast<long long>(buffer_size)));
      return;
    }
    uint64_t data_bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (offsets[i] + byte_counts[i] > length_ || offsets[i] > length_) {
        // An offset beyond the file is reported at the file's end, so that the finding names a
        // position that exists.
        reporter_.Error(
            offsets[i] > length_ ? length_ : offsets[i],
            name + Printf(": %s %u at byte %llu with %llu bytes "
                          "runs past the end of the file: "
                          "truncated",
                          unit, i, static_cast<unsigned long long>(offsets[i]),
                          static_cast<unsigned long long>(byte_counts[i])));
        return;
      }
      structure->AddData(offsets[i] + byte_counts[i]);
      data_bytes += byte_counts[i];
    }
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    const uint64_t wanted = static_cast<uint64_t>(buffer_size) * count;
    // Dividing the wanted size avoids an overflow that multiplying the data size could bring. The
    // extra 1024 bytes keep very small images from failing on rounding and overhead.
    if (compression != COMPRESSION_NONE &&
        wanted / kMaxExpansion > data_bytes + 1024) {
      reporter_.Error(
          source_.position,
          name + Printf(" announces %s pixels, more than its %llu "
                        "bytes of data can hold",
                        SizeText(width, height).c_str(),
                        static_cast<unsigned long long>(data_bytes)));
      return;
    }
    // One buffer of full strip or tile size, reused for the whole page.
    std::vector<uint8_t> buffer(static_cast<size_t>(buffer_size));
    const bool lzw = compression == COMPRESSION_LZW;
    const bool deflate = compression == COMPRESSION_ADOBE_DEFLATE ||
                         compression == COMPRESSION_DEFLATE;
    // True once libtiff has decoded something of this page. From then on, strips that our own
    // decoder finds whole skip libtiff.
    bool decoder_set_up = false;
    for (uint32_t i = 0; i < count; ++i) {
      // Looks at the clock at every sixteenth strip or tile: 0, 16, 32 and so on.
      if ((i & 15) == 0 && reporter_.OutOfTime(offsets[i])) return;
      // A strip holds its rows; the last one may be cut to the image.
      const uint64_t full = static_cast<uint64_t>(buffer_size);
      // The fewest decoded bytes accepted. With 100 rows in strips of 32, the last strip holds 100
      // % 32 = 4 rows; at 300 bytes a row, least is 1200 while full stays 9600. Tiles are stored
      // whole, so they keep the full size.
      uint64_t least = full;
      if (!tiled && i + 1 == count) {
        uint32_t rows = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
        if (rows != 0 && height % rows != 0) {
          least = static_cast<uint64_t>(TIFFVStripSize64(tiff, height % rows));
        }
      }
      const uint8_t* raw = data_ + offsets[i];
      StripCount counted;
      bool counted_lzw = false;
      // One decoding per strip: a stream our own decoder reads to its end
      // with the strip's bytes is one libtiff decodes without a word, so
      // libtiff only reads the first row of the page, for what it says
      // about the page's coding (a predictor it cannot undo, say). Any
      // other strip goes through libtiff too, for its words.
      if ((lzw || deflate) && !OversizedForLibtiff(byte_counts[i], full)) {
        counted = lzw ? CountLzw(raw, byte_counts[i], full)
                      : DecodeDeflate(decompressor(), raw, byte_counts[i],
                                      buffer.data(), full);
        // Remembered so that a strip that goes on to libtiff is not counted a second time below.
        counted_lzw = lzw;
        // The sign is tested before the cast, which would turn a negative count into a huge one
        // that passes.
        if (counted.decoded && counted.bytes > 0 &&
            static_cast<uint64_t>(counted.bytes) >= least) {
          if (!decoder_set_up) {
            decoder_set_up =
                ReadFirstRow(tiff, tiled, i, offsets[i], &buffer, name);
          }
          // If the first row failed, control falls through to the full read, which brings
          // libtiff's messages up again.
          if (decoder_set_up) continue;
        }
      }
      const tmsize_t got =
          tiled ? TIFFReadEncodedTile(tiff, i, buffer.data(), buffer_size)
                : TIFFReadEncodedStrip(tiff, i, buffer.data(), buffer_size);
      // libtiff can return data and still have reported an error, so both signs are tested.
      if (got < 0 || !source_.errors.empty()) {
        // With no message from libtiff the call below would report no error, so the failure is
        // stated here.
        if (source_.errors.empty()) {
          reporter_.Error(offsets[i],
                          name + Printf(": %s %u does not decode", unit, i));
        }
        ReportLibraryMessages(
            offsets[i], name + Printf(": %s %u does not decode", unit, i));
        return;
      }
      if (!source_.warnings.empty()) {
        ReportLibraryMessages(offsets[i], name);
      }
      // A full read sets the decoder up just as ReadFirstRow does.
      decoder_set_up = true;
      if (deflate) {
        // Counts afresh, replacing any result DecodeDeflate gave above.
        counted = CountDeflate(raw, byte_counts[i], full);
      } else if (lzw) {
        if (!counted_lzw) counted = CountLzw(raw, byte_counts[i], full);
      } else if (compression == COMPRESSION_PACKBITS) {
        counted = CountPackBits(raw, byte_counts[i], least);
      } else {
        // For other codings there is no count of our own, and libtiff's result stands.
        continue;
      }
      if (!counted.problem.empty()) {
        reporter_.Error(
            offsets[i],
            name + Printf(": %s %u is damaged: ", unit, i) + counted.problem);
        return;
      }
      // Anything from least to full is accepted, 1200 to 9600 bytes in the example above. A count
      // of 0 is exempt from the lower bound.
      if (static_cast<uint64_t>(counted.bytes) > full ||
          (counted.bytes != 0 &&
           static_cast<uint64_t>(counted.bytes) < least)) {
        reporter_.Error(
            offsets[i],
            name + Printf(": %s %u is damaged: its data stands for "
                          "%lld bytes of rows where %llu are due",
                          unit, i, static_cast<long long>(counted.bytes),
                          static_cast<unsigned long long>(least)));
        return;
      }
    }
  }

  // libtiff complains about (and cuts) a strip of more than 1 MiB that
  // holds over ten times its decoded size; such strips keep its pass.
  static bool OversizedForLibtiff(uint64_t byte_count, uint64_t decoded) {
    // The first test also keeps the subtraction from wrapping. For 2 MiB of data, (2097152 - 4096)
    // / 10 = 209305, so a strip decoding to 200000 bytes is oversized and one decoding to 210000
    // is not.
    return byte_count > (1u << 20) && (byte_count - 4096) / 10 > decoded;
  }

  // libtiff decodes the first row of strip or tile `index`, which sets up
  // its decoder for the page: false (and its messages dropped, for the
  // whole strip's reading to give them again) when it fails.
  bool ReadFirstRow(TIFF* tiff, bool tiled, uint32_t index, uint64_t offset,
                    std::vector<uint8_t>* buffer, const std::string& name) {
    const tmsize_t full = static_cast<tmsize_t>(buffer->size());
    tmsize_t row = tiled ? TIFFTileRowSize(tiff) : TIFFScanlineSize(tiff);
    // Without a usable row size the whole buffer is asked for, and the request never exceeds the
    // buffer.
    if (row <= 0 || row > full) row = full;
    const tmsize_t got =
        tiled ? TIFFReadEncodedTile(tiff, index, buffer->data(), row)
              : TIFFReadEncodedStrip(tiff, index, buffer->data(), row);
    if (got < 0 || !source_.errors.empty()) {
      source_.errors.clear();
      source_.warnings.clear();
      return false;
    }
    if (!source_.warnings.empty()) ReportLibraryMessages(offset, name);
    return true;
  }

  // Made at the first deflate strip and then reused for all pages, so files in other codings never
  // allocate one.
  libdeflate_decompressor* decompressor() {
    if (!decompressor_) decompressor_.reset(libdeflate_alloc_decompressor());
    return decompressor_.get();
  }

  const uint8_t* data_;
  size_t length_;
  Findings* findings_;
  // Held by reference: the caller's limits must outlive the checker.
  const Limits& limits_;
  Reporter reporter_;
  // libtiff holds this member's address while the file is open, so the checker must stay in place
  // during Run.
  TiffSource source_;
  Decompressor decompressor_;
};

}  // namespace

// The checker is a temporary that writes through the pointer, so findings is complete once Run
// returns, whichever way it ended.
Findings CheckTiff(const uint8_t* data, size_t length, const Limits& limits) {
  Findings findings;
  TiffChecker(data, length, &findings, limits).Run();
  return findings;
}

// Leaves findings untouched when the data is too short or libtiff cannot open it.
void DescribeTiff(const uint8_t* data, size_t length, Findings* findings) {
  TiffChecker::DescribeOnly(data, length, findings);
}

}  // namespace image_check
