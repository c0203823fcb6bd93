// The decoding of a PDF stream's data as PdfCheck verifies it: a chain of
// qpdf pipelines, one per filter, that decode the stored bytes the way a
// renderer does and, unlike qpdf's own, hold each filter to its end of
// data: FlateDecode's zlib end and Adler-32 checksum, LZW's end-of-data
// code, ASCII85's "~>", ASCIIHex's ">", RunLength's end byte. The chain ends
// in a counting pipeline that charges every byte decoded to one budget for
// the whole file, so a stream that expands without end stops inside its
// own decode.
#ifndef QUORVEL_MODULES_PDF_CHECK_STREAM_DECODERS_H_
#define QUORVEL_MODULES_PDF_CHECK_STREAM_DECODERS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <stdexcept>
#include <string>
#include <vector>

namespace pdf_check {

// What one file may spend on decoding, shared by all its streams: bytes of
// output and time.
class DecodeBudget {
 public:
  using Clock = std::chrono::steady_clock;
  DecodeBudget(uint64_t max_bytes, double seconds, Clock::time_point started);

  // Charges bytes decoded; false once the bytes or the time run out.
  bool Spend(uint64_t bytes);
  uint64_t spent() const { return spent_; }
  bool exhausted() const { return !reason_.empty(); }
  // "the limit of 1024 bytes decoded", or the time; "" while within.
  const std::string& reason() const { return reason_; }

 private:
  const uint64_t max_bytes_;
  const double seconds_;
  const Clock::time_point started_;
  uint64_t spent_ = 0;
  std::string reason_;
};

// Thrown by the counting pipeline when the budget runs out. qpdf catches
// it inside its stream reading; the budget says what happened.
class BudgetReached : public std::runtime_error {
 public:
  BudgetReached() : std::runtime_error(kText) {}
  static constexpr const char* kText = "the decoding budget is spent";
};

// The end of every chain: counts the decoded bytes, charges them to the
// budget, and keeps the first bytes (a font's or image's signature) or, when
// asked, all of them (a JPEG for ImageCheck).
class CountingSink : public Pipeline {
 public:
  explicit CountingSink(DecodeBudget* budget);
  // Keeps every byte, not only the first: for a JPEG that ImageCheck reads.
  void KeepAll(bool keep_all) { keep_all_ = keep_all; }
  void write(unsigned char const* data, size_t length) override;
  void finish() override {}

  uint64_t total() const { return total_; }
  // The first 16 bytes, or everything when told to keep all.
  const std::vector<uint8_t>& kept() const { return kept_; }

 private:
  DecodeBudget* budget_;
  bool keep_all_ = false;
  uint64_t total_ = 0;
  std::vector<uint8_t> kept_;
};

// The first fault a filter of the chain found.
struct StreamFault {
  bool found = false;
  // Data that does not decode, against a missing end marker that may be a
  // writer's omission as much as a cut.
  bool damage = true;
  std::string text;
};

// The decoding chain for a stream's /Filter and /DecodeParms, ending in
// sink. Filters this code does not decode (DCT, JPX, JBIG2, CCITT, Crypt),
// and whatever follows a predictor, are left to the caller: the sink gets
// their input.
class DecodeChain {
 public:
  DecodeChain(QPDFObjectHandle dict, Pipeline* sink);
  ~DecodeChain();
  DecodeChain(const DecodeChain&) = delete;
  DecodeChain& operator=(const DecodeChain&) = delete;

  Pipeline* head() { return head_; }
  const StreamFault& fault() const { return fault_; }
  // The first filter not decoded ("/DCTDecode"), "" when all were.
  const std::string& undecoded() const { return undecoded_; }
  // The predictor of the last filter decoded (1 for none) and its row
  // parameters, which shape the bytes the sink receives.
  int predictor() const { return predictor_; }
  // True when /Filter or /DecodeParms are of no form a reader knows.
  bool malformed() const { return malformed_; }
  // True when a filter with a checksum (Flate's Adler-32) is decoded: the
  // bytes beneath it are then the ones its writer compressed.
  bool checksummed() const { return checksummed_; }

 private:
  std::vector<std::unique_ptr<Pipeline>> stages_;
  Pipeline* head_;
  StreamFault fault_;
  std::string undecoded_;
  int predictor_ = 1;
  bool malformed_ = false;
  bool checksummed_ = false;
};

}  // namespace pdf_check

#endif  // QUORVEL_MODULES_PDF_CHECK_STREAM_DECODERS_H_
