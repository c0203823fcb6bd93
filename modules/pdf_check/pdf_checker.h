// One PDF's check, in jobs: qpdf's reading and the tail (pdf_check.cc),
// every object and stream (pdf_objects.cc), the pages and the
// linearization (pdf_pages.cc).
#ifndef QUORVEL_MODULES_PDF_CHECK_PDF_CHECKER_H_
#define QUORVEL_MODULES_PDF_CHECK_PDF_CHECKER_H_

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <set>
#include <sstream>

#include "image_checks.h"
#include "pdf_check.h"
#include "pdf_structure.h"
#include "stream_decoders.h"

namespace pdf_check {

using Clock = std::chrono::steady_clock;

// The name qpdf gives the file in its messages.
constexpr char kDescription[] = "PDF";

inline bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// qpdf's complaints that mean bytes are missing or do not decode. The rest
// (a stray carriage return, a duplicated key, a wrong /Length it could work
// around) are a writer's slips.
inline bool IsDamage(const std::string& text) {
  static const char* const kDamage[] = {
      "error decoding stream data",
      "unexpected EOF",
      "expected endstream",
      "expected endobj",
      "unknown token",
      "expected dictionary key",
      "object has offset 0",
      "unable to find",
      "invalid",
      "checksum",
      "incorrect data check",
      "inflate",
      "bad character",
      "ran out of",
      "not found",
      "premature",
      "unexpected",
      "treating unexpected",
      "can't find",
      "file is damaged",
      // A page's contents that do not tokenize: what a renderer draws of
      // the page stops there.
      "EOF while reading token",
      "parse error while reading object",
      "EOF found while reading inline image",
  };
  for (const char* part : kDamage) {
    if (Contains(text, part)) return true;
  }
  return false;
}

// "object 5 0, at byte 1631: text" in our words: the object and the byte
// where qpdf found it. In a page's content stream qpdf counts the bytes of
// the decoded content.
inline std::string Describe(const QPDFExc& problem) {
  std::string place;
  const bool in_content = problem.getObject() == "content";
  if (problem.getFilename() != kDescription) place = problem.getFilename();
  if (!problem.getObject().empty() && !in_content) {
    if (!place.empty()) place += ", ";
    place += problem.getObject();
  }
  if (problem.getFilePosition() > 0) {
    if (!place.empty()) place += ", ";
    place += "at byte " + std::to_string(problem.getFilePosition());
    if (in_content) place += " of its contents";
  }
  std::string text = problem.getMessageDetail();
  if (text.empty()) text = problem.what();
  return place.empty() ? text : place + ": " + text;
}

inline bool StartsWith(const std::vector<uint8_t>& bytes, const char* prefix,
                       size_t length) {
  return bytes.size() >= length &&
         std::memcmp(bytes.data(), prefix, length) == 0;
}

// Whether a decoded font program begins the way its kind does; "" when it
// does, else the kind it fails to be.
inline std::string FontProgramMismatch(const std::string& key,
                                       QPDFObjectHandle dict,
                                       const std::vector<uint8_t>& start) {
  const bool sfnt = StartsWith(start, "\x00\x01\x00\x00", 4) ||
                    StartsWith(start, "true", 4) ||
                    StartsWith(start, "OTTO", 4) ||
                    StartsWith(start, "ttcf", 4);
  if (key == "/FontFile") {
    // PostScript text, or the segments of a PFB file that some writers
    // embed as they are.
    return StartsWith(start, "%!", 2) || StartsWith(start, "\x80\x01", 2)
               ? ""
               : "a Type 1 font";
  }
  if (key == "/FontFile2") return sfnt ? "" : "a TrueType font";
  QPDFObjectHandle subtype = dict.getKey("/Subtype");
  if (subtype.isName() && subtype.getName() == "/OpenType") {
    return sfnt ? "" : "an OpenType font";
  }
  // A CFF font: major version 1, a header of at least 4 bytes.
  return start.size() >= 4 && start[0] == 1 && start[2] >= 4 ? ""
                                                             : "a CFF font";
}

// What is wrong with a Type 1 font program as a renderer reads it, or "":
// its encrypted part (behind "eexec", binary or hex) must decrypt to
// PostScript text, the binary strings of its charstrings each as long as
// it says. A damaged byte there breaks the font the way FreeType finds it.
inline std::string Type1Problem(const std::vector<uint8_t>& program) {
  static const char kStart[] = "eexec";
  const auto found = std::search(program.begin(), program.end(), kStart,
                                 kStart + std::strlen(kStart));
  // A PFB file's segments, embedded as they are, have no such text.
  if (program.empty() || program[0] == 0x80) return "";
  if (found == program.end()) return "it has no eexec part";
  size_t at = static_cast<size_t>(found - program.begin()) + 5;
  while (at < program.size() && (program[at] == '\r' || program[at] == '\n' ||
                                 program[at] == ' ' || program[at] == '\t')) {
    ++at;
  }
  std::vector<uint8_t> cipher(program.begin() + static_cast<long>(at),
                              program.end());
  const auto is_hex = [](uint8_t c) { return std::isxdigit(c) != 0; };
  if (cipher.size() >= 4 &&
      std::all_of(cipher.begin(), cipher.begin() + 4, is_hex)) {
    std::vector<uint8_t> bytes;
    int high = -1;
    for (uint8_t c : cipher) {
      if (std::isspace(c)) continue;
      if (!is_hex(c)) break;
      const int value = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
      if (high < 0) {
        high = value;
      } else {
        bytes.push_back(static_cast<uint8_t>(high << 4 | value));
        high = -1;
      }
    }
    cipher.swap(bytes);
  }
  std::vector<uint8_t> plain(cipher.size());
  uint16_t key = 55665;
  for (size_t i = 0; i < cipher.size(); ++i) {
    plain[i] = static_cast<uint8_t>(cipher[i] ^ (key >> 8));
    key = static_cast<uint16_t>((cipher[i] + key) * 52845u + 22719u);
  }
  static const char kEnd[] = "closefile";
  const size_t end = static_cast<size_t>(
      std::search(plain.begin(), plain.end(), kEnd, kEnd + std::strlen(kEnd)) -
      plain.begin());
  const auto text = [](uint8_t c) {
    return (c >= 0x20 && c < 0x7f) || c == '\r' || c == '\n' || c == '\t';
  };
  // The first four bytes are random by design.
  for (size_t i = 4; i < end;) {
    if (!text(plain[i])) {
      return "byte " + std::to_string(i) +
             " of its encrypted part decrypts to no text";
    }
    if (!std::isdigit(plain[i]) || std::isdigit(plain[i - 1])) {
      ++i;
      continue;
    }
    // "N RD " (or "N -| ") and N bytes of binary charstring.
    size_t number_end = i;
    unsigned long long size = 0;
    while (number_end < end && std::isdigit(plain[number_end]) &&
           size < (1u << 30)) {
      size = size * 10 + (plain[number_end++] - '0');
    }
    size_t token = number_end;
    if (token + 4 <= end && plain[token] == ' ' &&
        ((plain[token + 1] == 'R' && plain[token + 2] == 'D') ||
         (plain[token + 1] == '-' && plain[token + 2] == '|')) &&
        plain[token + 3] == ' ') {
      if (token + 4 + size > plain.size()) {
        return "a charstring of " + std::to_string(size) +
               " bytes runs past its end";
      }
      i = token + 4 + static_cast<size_t>(size);
    } else {
      i = number_end;
    }
  }
  return "";
}

// Components per sample of an image's colour space; 0 when it takes a
// look into the page's resources to know.
inline int Components(QPDFObjectHandle space) {
  std::string family;
  if (space.isName()) {
    family = space.getName();
  } else if (space.isArray() && space.getArrayNItems() > 0 &&
             space.getArrayItem(0).isName()) {
    family = space.getArrayItem(0).getName();
  }
  if (family == "/DeviceGray" || family == "/G" || family == "/CalGray" ||
      family == "/Indexed" || family == "/I" || family == "/Separation") {
    return 1;
  }
  if (family == "/DeviceRGB" || family == "/RGB" || family == "/CalRGB" ||
      family == "/Lab") {
    return 3;
  }
  if (family == "/DeviceCMYK" || family == "/CMYK") return 4;
  if (family == "/DeviceN" && space.getArrayNItems() > 1 &&
      space.getArrayItem(1).isArray()) {
    return space.getArrayItem(1).getArrayNItems();
  }
  if (family == "/ICCBased" && space.getArrayNItems() > 1 &&
      space.getArrayItem(1).isStream()) {
    QPDFObjectHandle n = space.getArrayItem(1).getDict().getKey("/N");
    if (n.isInteger() && n.getIntValue() > 0 && n.getIntValue() <= 32) {
      return n.getIntValueAsInt();
    }
  }
  return 0;
}

// The bytes an image's samples take once decoded, predictor bytes
// included; 0 when its dictionary does not say.
inline uint64_t ImageBytes(QPDFObjectHandle dict, int predictor) {
  QPDFObjectHandle width = dict.getKey("/Width");
  QPDFObjectHandle height = dict.getKey("/Height");
  if (!width.isInteger() || !height.isInteger() || width.getIntValue() <= 0 ||
      height.getIntValue() <= 0 || width.getIntValue() > (1 << 20) ||
      height.getIntValue() > (1 << 20)) {
    return 0;
  }
  uint64_t components = 0;
  uint64_t bits = 0;
  QPDFObjectHandle mask = dict.getKey("/ImageMask");
  if (mask.isBool() && mask.getBoolValue()) {
    components = 1;
    bits = 1;
  } else {
    QPDFObjectHandle depth = dict.getKey("/BitsPerComponent");
    if (!depth.isInteger()) return 0;
    bits = static_cast<uint64_t>(std::max<long long>(depth.getIntValue(), 0));
    components = static_cast<uint64_t>(Components(dict.getKey("/ColorSpace")));
  }
  if (components == 0 || bits == 0 || bits > 16) return 0;
  const uint64_t row =
      (static_cast<uint64_t>(width.getIntValue()) * components * bits + 7) / 8 +
      (predictor >= 10 ? 1 : 0);
  return row * static_cast<uint64_t>(height.getIntValue());
}

// The filters a reader knows, among them those decoded elsewhere or not
// at all here.
inline bool IsKnownFilter(const std::string& name) {
  static const char* const kFilters[] = {
      "/FlateDecode",     "/LZWDecode", "/ASCII85Decode", "/ASCIIHexDecode",
      "/RunLengthDecode", "/DCTDecode", "/JPXDecode",     "/JBIG2Decode",
      "/CCITTFaxDecode",  "/Crypt"};
  for (const char* filter : kFilters) {
    if (name == filter) return true;
  }
  return false;
}

class PdfChecker {
 public:
  PdfChecker(const uint8_t* data, size_t length, const Settings& settings)
      : data_(data),
        length_(length),
        settings_(settings),
        started_(Clock::now()),
        budget_(settings.max_decoded_bytes, settings.time_budget_seconds,
                started_) {}

  CheckResult Run();

 private:
  void Add(Finding::Level level, std::string text) {
    limit_.Add(&result_.findings, level, std::move(text));
  }

  CheckResult Finish();

  // Runs one part of the check; qpdf throws on damage it cannot work round.
  template <typename Step>
  void Guarded(QPDF& pdf, Step step) {
    if (stopped_) return;
    try {
      step();
    } catch (const QPDFExc& problem) {
      TakeWarnings(pdf);
      Add(Finding::Level::kError, Describe(problem));
    } catch (const std::exception& problem) {
      TakeWarnings(pdf);
      Add(Finding::Level::kError, problem.what());
    }
    TakeWarnings(pdf);
  }

  // qpdf's warnings so far as our findings. A rebuilt cross-reference table
  // is said once, as the damage it is.
  void TakeWarnings(QPDF& pdf);

  // A fault inside an object stream whose compressed data holds its
  // checksum was written so: every byte is the writer's (a "123 0R" for
  // "123 0 R"), and a warning says it. Without that proof it is damage.
  void ResolveObjectStreamFaults();

  void CheckTail();

  bool WithinTimeBudget();

  // Every object parsed, every stream decoded; object streams are parsed
  // as their objects are read.
  void CheckObjects(QPDF& pdf);

  // The font programs the font descriptors point at, and their kind.
  void FindFontPrograms(const std::vector<QPDFObjectHandle>& objects);

  // A stream's stored data (decrypted by qpdf) through our decoders, each
  // filter held to its own end of data, and what a renderer makes of the
  // result: a font program, an image.
  void CheckStream(QPDF& pdf, QPDFObjectHandle stream);

  void CheckFontProgram(QPDFObjectHandle stream, const std::string& name,
                        const CountingSink& sink);

  void CheckImageSize(QPDFObjectHandle dict, const std::string& name,
                      uint64_t decoded, int predictor);

  void CheckJpeg(const std::vector<uint8_t>& jpeg, const std::string& name);

  // Takes the content streams' operators and drops them: what matters is
  // what the tokenizer says on the way, and the inline images, each handed
  // over with its dictionary, abbreviations written out.
  class ContentSink : public QPDFObjectHandle::ParserCallbacks {
   public:
    using ImageHandler =
        std::function<void(QPDFObjectHandle dict, const std::string& data)>;
    explicit ContentSink(ImageHandler on_image)
        : on_image_(std::move(on_image)) {}

    void handleObject(QPDFObjectHandle object) override {
      if (object.isOperator()) {
        const std::string name = object.getOperatorValue();
        if (name == "BI") {
          in_image_ = true;
          entries_.clear();
        } else if (name != "ID") {
          in_image_ = false;
        }
        return;
      }
      if (object.isInlineImage()) {
        on_image_(Dictionary(), object.getInlineImageValue());
        in_image_ = false;
        return;
      }
      if (in_image_) entries_.push_back(object);
    }
    void handleEOF() override {}

   private:
    QPDFObjectHandle Dictionary() {
      static const std::map<std::string, std::string> kKeys = {
          {"/F", "/Filter"},
          {"/DP", "/DecodeParms"},
          {"/W", "/Width"},
          {"/H", "/Height"},
          {"/BPC", "/BitsPerComponent"},
          {"/CS", "/ColorSpace"},
          {"/IM", "/ImageMask"}};
      QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
      for (size_t i = 0; i + 1 < entries_.size(); i += 2) {
        if (!entries_[i].isName()) continue;
        const auto full = kKeys.find(entries_[i].getName());
        dict.replaceKey(
            full == kKeys.end() ? entries_[i].getName() : full->second,
            entries_[i + 1]);
      }
      return dict;
    }

    ImageHandler on_image_;
    std::vector<QPDFObjectHandle> entries_;
    bool in_image_ = false;
  };

  // An inline image's data through the decoders, as a stream's is.
  void CheckInlineImage(size_t page, QPDFObjectHandle dict,
                        const std::string& data);

  // The page tree reads to its leaves, its /Count says as much, and every
  // page's content streams parse.
  void CheckPages(QPDF& pdf);

  // qpdf reports the hints' faults through its logger, a line each. They
  // slow a viewer down and lose nothing: warnings.
  void CheckLinearization(QPDF& pdf);

  // The first object of a linearized file is its parameter dictionary.
  // Returns what is wrong with it, or "" when every entry qpdf reads is a
  // number that fits the file.
  std::string MalformedLinearizationParameters(QPDF& pdf);

  // Where the "N G" in front of the "obj" at `at` begins.
  static size_t FirstDigitBefore(const std::string& text, size_t at);

  const uint8_t* data_;
  const size_t length_;
  const Settings& settings_;
  const Clock::time_point started_;
  DecodeBudget budget_;
  std::map<QPDFObjGen, std::string> font_programs_;
  std::map<QPDFObjGen, uint64_t> decoded_sizes_;
  // Faults inside object streams (by stream), and the streams whose Flate
  // data held its checksum.
  std::vector<std::pair<int, std::string>> object_stream_faults_;
  std::set<int> checksummed_streams_;
  CheckResult result_;
  std::string output_;
  quorvel::FindingLimit limit_{settings_.max_findings};
  size_t inline_images_ = 0;
  bool reconstructed_ = false;
  bool stopped_ = false;
};

}  // namespace pdf_check

#endif  // QUORVEL_MODULES_PDF_CHECK_PDF_CHECKER_H_
