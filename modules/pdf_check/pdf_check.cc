#include "pdf_check.h"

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
#include "pdf_structure.h"
#include "stream_decoders.h"

namespace pdf_check {
namespace {

using Clock = std::chrono::steady_clock;

// The name qpdf gives the file in its messages.
constexpr char kDescription[] = "PDF";

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// qpdf's complaints that mean bytes are missing or do not decode. The rest
// (a stray carriage return, a duplicated key, a wrong /Length it could work
// around) are a writer's slips.
bool IsDamage(const std::string& text) {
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
std::string Describe(const QPDFExc& problem) {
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

bool StartsWith(const std::vector<uint8_t>& bytes, const char* prefix,
                size_t length) {
  return bytes.size() >= length &&
         std::memcmp(bytes.data(), prefix, length) == 0;
}

// Whether a decoded font program begins the way its kind does; "" when it
// does, else the kind it fails to be.
std::string FontProgramMismatch(const std::string& key, QPDFObjectHandle dict,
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
std::string Type1Problem(const std::vector<uint8_t>& program) {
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
int Components(QPDFObjectHandle space) {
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
uint64_t ImageBytes(QPDFObjectHandle dict, int predictor) {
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
bool IsKnownFilter(const std::string& name) {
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

  CheckResult Run() {
    if (!LooksLikePdf(data_, length_)) {
      Add(Finding::Level::kError,
          length_ == 0 ? "the file is empty"
                       : "not a PDF: no %PDF- header in its first 1024 bytes");
      return Finish();
    }
    CheckTail();
    // qpdf writes to its logger only; this one keeps what it says.
    std::shared_ptr<QPDFLogger> logger = QPDFLogger::create();
    auto sink = std::make_shared<Pl_String>("qpdf output", nullptr, output_);
    logger->setInfo(sink);
    logger->setWarn(sink);
    logger->setError(sink);
    logger->setSave(logger->discard(), false);
    QPDF pdf;
    pdf.setLogger(logger);
    pdf.setSuppressWarnings(true);
    try {
      pdf.processMemoryFile(kDescription, reinterpret_cast<const char*>(data_),
                            length_, "");
    } catch (const QPDFExc& problem) {
      TakeWarnings(pdf);
      if (problem.getErrorCode() == qpdf_e_password) {
        result_.encrypted = true;
        Add(Finding::Level::kWarning, "encrypted: contents not verified");
        for (Finding& finding :
             CheckXrefTables(data_, length_, settings_.max_findings))
          Add(finding.level, std::move(finding.text));
      } else {
        Add(Finding::Level::kError,
            "the file does not open: " + Describe(problem));
      }
      return Finish();
    } catch (const std::exception& problem) {
      TakeWarnings(pdf);
      Add(Finding::Level::kError,
          std::string("the file does not open: ") + problem.what());
      return Finish();
    }
    result_.version = pdf.getPDFVersion();
    result_.encrypted = pdf.isEncrypted();
    TakeWarnings(pdf);
    Guarded(pdf, [&] { CheckObjects(pdf); });
    Guarded(pdf, [&] { CheckPages(pdf); });
    if (pdf.isLinearized()) {
      result_.linearized = true;
      Guarded(pdf, [&] { CheckLinearization(pdf); });
    }
    return Finish();
  }

 private:
  void Add(Finding::Level level, std::string text) {
    if (findings_ < settings_.max_findings) {
      result_.findings.push_back({level, std::move(text)});
    } else {
      ++suppressed_[static_cast<int>(level)];
    }
    ++findings_;
  }

  CheckResult Finish() {
    ResolveObjectStreamFaults();
    static const char* const kNames[] = {"notes", "warnings", "errors"};
    for (int level = 2; level >= 0; --level) {
      if (suppressed_[level] == 0) continue;
      result_.findings.push_back({static_cast<Finding::Level>(level),
                                  std::to_string(suppressed_[level]) +
                                      " more " + kNames[level] +
                                      " like these"});
    }
    return std::move(result_);
  }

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
  void TakeWarnings(QPDF& pdf) {
    for (const QPDFExc& problem : pdf.getWarnings()) {
      const std::string text = problem.getMessageDetail();
      if (Contains(text, "reconstruct") || text == "file is damaged") {
        if (!reconstructed_) {
          reconstructed_ = true;
          Add(Finding::Level::kError,
              "the cross-reference table is damaged: qpdf had to rebuild it "
              "by scanning the file");
        }
        continue;
      }
      // Said by the rebuild above, or a step of qpdf's own.
      if (Contains(text, "re-processed without filtering") ||
          Contains(text, "can't find startxref") ||
          Contains(text, BudgetReached::kText))
        continue;
      // An object that does not parse inside an object stream is judged
      // once the stream itself is: see ResolveObjectStreamFaults.
      int object_stream = 0;
      if (IsDamage(text) &&
          std::sscanf(problem.getFilename().c_str(), "PDF object stream %d",
                      &object_stream) == 1) {
        object_stream_faults_.push_back({object_stream, Describe(problem)});
        continue;
      }
      Add(IsDamage(text) ? Finding::Level::kError : Finding::Level::kWarning,
          Describe(problem));
    }
  }

  // A fault inside an object stream whose compressed data holds its
  // checksum was written so: every byte is the writer's (a "123 0R" for
  // "123 0 R"), and a warning says it. Without that proof it is damage.
  void ResolveObjectStreamFaults() {
    for (const auto& fault : object_stream_faults_) {
      if (checksummed_streams_.count(fault.first) > 0) {
        Add(Finding::Level::kWarning,
            fault.second +
                " (a writer's slip: the object stream's compressed data holds "
                "its checksum)");
      } else {
        Add(Finding::Level::kError, fault.second);
      }
    }
    object_stream_faults_.clear();
  }

  void CheckTail() {
    const PdfTail tail = ReadTail(data_, length_);
    if (!tail.has_eof) {
      Add(Finding::Level::kError,
          "no %%EOF marker: the end of the file is missing");
      return;
    }
    // An incremental update ends with a %%EOF of its own, so whatever
    // follows the last one belongs to no update.
    if (tail.trailing > 0) {
      Add(Finding::Level::kWarning,
          std::to_string(tail.trailing) +
              " bytes of data behind the last %%EOF (from byte " +
              std::to_string(tail.end) + ")");
    }
  }

  bool WithinTimeBudget() {
    const std::chrono::duration<double> spent = Clock::now() - started_;
    if (spent.count() <= settings_.time_budget_seconds) return true;
    Add(Finding::Level::kWarning,
        "the check took longer than " +
            std::to_string(
                static_cast<long long>(settings_.time_budget_seconds)) +
            " s and stopped after " + std::to_string(result_.objects) +
            " objects: the rest of the file is not checked");
    stopped_ = true;
    return false;
  }

  // Every object parsed, every stream decoded; object streams are parsed
  // as their objects are read.
  void CheckObjects(QPDF& pdf) {
    // qpdf decodes an object stream into memory, through pipelines of its
    // own, as soon as one of its objects is read: each is decoded through
    // ours first, so that one that expands without end stops within the
    // budget before qpdf meets it.
    std::set<int> object_streams;
    for (const auto& entry : pdf.getXRefTable()) {
      if (entry.second.getType() == 2) {
        object_streams.insert(entry.second.getObjStreamNumber());
      }
    }
    std::set<QPDFObjGen> checked;
    for (int number : object_streams) {
      QPDFObjectHandle stream = pdf.getObjectByID(number, 0);
      if (!stream.isStream()) continue;
      CheckStream(pdf, stream);
      checked.insert(stream.getObjGen());
      if (stopped_) return;
    }
    const std::vector<QPDFObjectHandle> objects = pdf.getAllObjects();
    FindFontPrograms(objects);
    for (QPDFObjectHandle object : objects) {
      if (!WithinTimeBudget()) return;
      ++result_.objects;
      if (!object.isStream()) continue;
      ++result_.streams;
      if (checked.count(object.getObjGen()) == 0) CheckStream(pdf, object);
      if (stopped_) return;
    }
  }

  // The font programs the font descriptors point at, and their kind.
  void FindFontPrograms(const std::vector<QPDFObjectHandle>& objects) {
    for (QPDFObjectHandle object : objects) {
      if (!object.isDictionary()) continue;
      for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"}) {
        QPDFObjectHandle program = object.getKey(key);
        if (program.isStream()) font_programs_[program.getObjGen()] = key;
      }
    }
  }

  // A stream's stored data (decrypted by qpdf) through our decoders, each
  // filter held to its own end of data, and what a renderer makes of the
  // result: a font program, an image.
  void CheckStream(QPDF& pdf, QPDFObjectHandle stream) {
    const std::string name = "object " + stream.getObjGen().unparse(' ');
    QPDFObjectHandle dict = stream.getDict();
    CountingSink sink(&budget_);
    DecodeChain chain(dict, &sink);
    const auto program = font_programs_.find(stream.getObjGen());
    sink.KeepAll(
        (chain.undecoded() == "/DCTDecode" &&
         static_cast<bool>(settings_.jpeg_checker)) ||
        (program != font_programs_.end() && program->second == "/FontFile"));
    bool read = false;
    try {
      bool filtered = false;
      read = stream.pipeStreamData(chain.head(), &filtered, 0, qpdf_dl_none,
                                   false, false);
    } catch (const BudgetReached&) {
      // qpdf lets it through where it does not catch it itself.
    }
    if (budget_.exhausted()) {
      TakeWarnings(pdf);
      Add(Finding::Level::kError,
          name + ": decoding stopped after " + std::to_string(sink.total()) +
              " bytes of its data: " + budget_.reason() +
              "; the rest of the file is not checked");
      stopped_ = true;
      return;
    }
    TakeWarnings(pdf);
    decoded_sizes_[stream.getObjGen()] = sink.total();
    if (!read) {
      Add(Finding::Level::kError, name + ": its stored data cannot be read");
      return;
    }
    if (chain.malformed()) {
      Add(Finding::Level::kError,
          name +
              ": its /Filter is no name or array of names, so no reader "
              "can decode its data");
      return;
    }
    const StreamFault& fault = chain.fault();
    if (fault.found) {
      Add(fault.damage ? Finding::Level::kError : Finding::Level::kWarning,
          name + ": " + fault.text);
      return;
    }
    if (chain.checksummed() && stream.getObjGen().getGen() == 0) {
      checksummed_streams_.insert(stream.getObjGen().getObj());
    }
    const std::string& rest = chain.undecoded();
    if (rest == "/DCTDecode") {
      CheckJpeg(sink.kept(), name);
    } else if (rest == "/JPXDecode") {
      if (!StartsWith(sink.kept(), "\x00\x00\x00\x0cjP  \r\n\x87\n", 12) &&
          !StartsWith(sink.kept(), "\xff\x4f\xff\x51", 4)) {
        Add(Finding::Level::kError,
            name + ": its JPXDecode data starts as no JPEG 2000 image does");
      }
    } else if (!rest.empty() && !IsKnownFilter(rest)) {
      Add(Finding::Level::kError,
          name + ": its filter " + rest + " is known to no PDF reader");
    } else if (rest.empty()) {
      CheckFontProgram(stream, name, sink);
      CheckImageSize(dict, name, sink.total(), chain.predictor());
    }
  }

  void CheckFontProgram(QPDFObjectHandle stream, const std::string& name,
                        const CountingSink& sink) {
    const auto program = font_programs_.find(stream.getObjGen());
    if (program == font_programs_.end()) return;
    QPDFObjectHandle dict = stream.getDict();
    const std::string& key = program->second;
    const std::string kind = FontProgramMismatch(key, dict, sink.kept());
    if (!kind.empty()) {
      Add(Finding::Level::kError,
          name + ": its font program (" + key.substr(1) +
              ") does not start as " + kind +
              " does, so a renderer cannot load the font");
      return;
    }
    if (key == "/FontFile") {
      const std::string problem = Type1Problem(sink.kept());
      if (!problem.empty()) {
        Add(Finding::Level::kError,
            name + ": its Type 1 font program is damaged: " + problem +
                ", so a renderer cannot load the font");
        return;
      }
    }
    const auto length = [&](const char* entry) -> long long {
      QPDFObjectHandle value = dict.getKey(entry);
      return value.isInteger() ? value.getIntValue() : -1;
    };
    const long long total = static_cast<long long>(sink.total());
    // The lengths of the program's parts: a writer's bookkeeping, which a
    // renderer reading the whole program does without.
    long long announced = -1;
    if (key == "/FontFile2") announced = length("/Length1");
    if (key == "/FontFile" && length("/Length1") >= 0 &&
        length("/Length2") >= 0) {
      announced = length("/Length1") + length("/Length2");
    }
    if (announced > total) {
      Add(Finding::Level::kWarning,
          name + ": its font program decodes whole to " +
              std::to_string(total) + " bytes, where its /Length entries " +
              "announce " + std::to_string(announced) + ": a writer's slip");
    }
  }

  void CheckImageSize(QPDFObjectHandle dict, const std::string& name,
                      uint64_t decoded, int predictor) {
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    if (!subtype.isName() || subtype.getName() != "/Image") return;
    const uint64_t needed = ImageBytes(dict, predictor);
    if (needed == 0 || decoded >= needed) return;
    Add(Finding::Level::kWarning,
        name + ": the image's samples take " + std::to_string(needed) +
            " bytes, its data decodes whole to " + std::to_string(decoded) +
            ": its last rows are missing, as its writer stored it");
  }

  void CheckJpeg(const std::vector<uint8_t>& jpeg, const std::string& name) {
    if (!settings_.jpeg_checker) return;
    for (const ImageFinding& finding :
         settings_.jpeg_checker(jpeg.data(), jpeg.size())) {
      Add(finding.level, name + ", embedded JPEG, at byte " +
                             std::to_string(finding.offset) +
                             " of the image: " + finding.text);
    }
  }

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
                        const std::string& data) {
    if (stopped_) return;
    const std::string name = "page " + std::to_string(page) +
                             ", inline image " +
                             std::to_string(++inline_images_);
    CountingSink sink(&budget_);
    DecodeChain chain(dict, &sink);
    try {
      chain.head()->write(reinterpret_cast<const unsigned char*>(data.data()),
                          data.size());
      chain.head()->finish();
    } catch (const BudgetReached&) {
      Add(Finding::Level::kError,
          name + ": decoding stopped after " + std::to_string(sink.total()) +
              " bytes of its data: " + budget_.reason() +
              "; the rest of the file is not checked");
      stopped_ = true;
      return;
    }
    const StreamFault& fault = chain.fault();
    if (fault.found) {
      Add(fault.damage ? Finding::Level::kError : Finding::Level::kWarning,
          name + ": " + fault.text);
    } else if (chain.undecoded().empty()) {
      dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
      CheckImageSize(dict, name, sink.total(), chain.predictor());
    }
  }

  // The page tree reads to its leaves, its /Count says as much, and every
  // page's content streams parse.
  void CheckPages(QPDF& pdf) {
    const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    result_.pages = static_cast<int64_t>(pages.size());
    for (size_t i = 0; i < pages.size() && WithinTimeBudget(); ++i) {
      // qpdf decodes a page's contents once more, into memory, to parse
      // them: that is charged to the budget before it starts.
      uint64_t contents = 0;
      for (QPDFObjectHandle stream :
           QPDFPageObjectHelper(pages[i]).getPageContents()) {
        const auto size = decoded_sizes_.find(stream.getObjGen());
        if (size != decoded_sizes_.end()) contents += size->second;
      }
      if (!budget_.Spend(contents)) {
        Add(Finding::Level::kError,
            "page " + std::to_string(i + 1) + ": its " +
                std::to_string(contents) +
                " bytes of contents are not parsed: " + budget_.reason() +
                "; the rest of the file is not checked");
        stopped_ = true;
        break;
      }
      try {
        inline_images_ = 0;
        ContentSink sink([&](QPDFObjectHandle dict, const std::string& data) {
          CheckInlineImage(i + 1, dict, data);
        });
        QPDFPageObjectHelper(pages[i]).parseContents(&sink);
      } catch (const std::exception& problem) {
        Add(Finding::Level::kError, "page " + std::to_string(i + 1) +
                                        ": its contents do not parse (" +
                                        problem.what() + ")");
      }
      TakeWarnings(pdf);
    }
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    QPDFObjectHandle count = root.getKey("/Count");
    if (count.isInteger() && count.getIntValue() != result_.pages) {
      Add(Finding::Level::kWarning,
          "the page tree counts " + std::to_string(count.getIntValue()) +
              " pages but holds " + std::to_string(result_.pages));
    }
  }

  // qpdf reports the hints' faults through its logger, a line each. They
  // slow a viewer down and lose nothing: warnings.
  void CheckLinearization(QPDF& pdf) {
    // qpdf's own check trusts the parameter dictionary: with a length or a
    // hint offset that is not a number inside the file it can loop for
    // minutes, out of reach of the time budget. Such a dictionary is itself
    // the fault to report.
    const std::string malformed = MalformedLinearizationParameters(pdf);
    if (!malformed.empty()) {
      Add(Finding::Level::kWarning, "linearization: the parameter dictionary " +
                                        malformed +
                                        "; the hints were not checked");
      return;
    }
    output_.clear();
    if (pdf.checkLinearization()) return;
    std::istringstream lines(output_);
    std::string line;
    bool any = false;
    while (std::getline(lines, line)) {
      if (line.empty() || Contains(line, "File is linearized")) continue;
      if (line.rfind("WARNING: ", 0) == 0) line = line.substr(9);
      any = true;
      Add(Finding::Level::kWarning, "linearization: " + line);
    }
    if (!any) {
      Add(Finding::Level::kWarning,
          "linearization: the hints do not match the file");
    }
  }

  // The first object of a linearized file is its parameter dictionary.
  // Returns what is wrong with it, or "" when every entry qpdf reads is a
  // number that fits the file.
  std::string MalformedLinearizationParameters(QPDF& pdf) {
    const size_t head = std::min<size_t>(length_, 1024);
    const std::string text(reinterpret_cast<const char*>(data_), head);
    size_t at = 0;
    int number = -1, generation = -1;
    while ((at = text.find("obj", at)) != std::string::npos) {
      if (std::sscanf(text.c_str() + FirstDigitBefore(text, at), "%d %d obj",
                      &number, &generation) == 2) {
        break;
      }
      at += 3;
    }
    if (number < 0) return "is not found";
    QPDFObjectHandle dict = pdf.getObjectByID(number, generation);
    if (!dict.isDictionary()) return "is not a dictionary";
    const auto fits = [&](const char* key) {
      QPDFObjectHandle value = dict.getKey(key);
      return value.isInteger() && value.getIntValue() >= 0 &&
             static_cast<unsigned long long>(value.getIntValue()) <= length_;
    };
    for (const char* key : {"/L", "/O", "/E", "/N", "/T"}) {
      if (!fits(key)) return std::string("has no usable ") + (key + 1);
    }
    if (static_cast<unsigned long long>(dict.getKey("/L").getIntValue()) !=
        length_) {
      return "gives a length other than the file's";
    }
    QPDFObjectHandle hints = dict.getKey("/H");
    if (!hints.isArray() ||
        (hints.getArrayNItems() != 2 && hints.getArrayNItems() != 4)) {
      return "has no usable H";
    }
    for (int i = 0; i < hints.getArrayNItems(); i += 2) {
      QPDFObjectHandle offset = hints.getArrayItem(i);
      QPDFObjectHandle size = hints.getArrayItem(i + 1);
      if (!offset.isInteger() || !size.isInteger()) return "has no usable H";
      if (offset.getIntValue() < 0 || size.getIntValue() < 0 ||
          static_cast<unsigned long long>(offset.getIntValue()) +
                  static_cast<unsigned long long>(size.getIntValue()) >
              length_) {
        return "places its hints outside the file";
      }
      // libqpdf 11.3 reads a hint "stream" at byte 0, the header, and
      // crashes on it later, when the document is destroyed: no offset is
      // given to it where no object starts.
      if (i == 0 &&
          !AnObjectStartsAt(data_, length_,
                            static_cast<uint64_t>(offset.getIntValue()))) {
        return "places its hint stream at byte " +
               std::to_string(offset.getIntValue()) +
               ", where no object starts";
      }
    }
    return "";
  }

  // Where the "N G" in front of the "obj" at `at` begins.
  static size_t FirstDigitBefore(const std::string& text, size_t at) {
    size_t start = at;
    int numbers = 0;
    while (start > 0 && numbers < 2) {
      size_t end = start;
      while (end > 0 && text[end - 1] == ' ') --end;
      size_t begin = end;
      while (begin > 0 &&
             std::isdigit(static_cast<unsigned char>(text[begin - 1]))) {
        --begin;
      }
      if (begin == end) break;
      start = begin;
      ++numbers;
    }
    return start;
  }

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
  size_t findings_ = 0;
  size_t inline_images_ = 0;
  uint64_t suppressed_[3] = {0, 0, 0};
  bool reconstructed_ = false;
  bool stopped_ = false;
};

}  // namespace

std::vector<ImageFinding> CheckEmbeddedJpeg(const uint8_t* data,
                                            size_t length) {
  std::vector<ImageFinding> findings;
  const image_check::Findings found =
      image_check::CheckJpeg(data, length, image_check::Limits());
  for (const image_check::Finding& item : found.items) {
    const Finding::Level level = item.level == image_check::Finding::kError
                                     ? Finding::Level::kError
                                 : item.level == image_check::Finding::kWarning
                                     ? Finding::Level::kWarning
                                     : Finding::Level::kNote;
    findings.push_back({level, item.offset, item.text});
  }
  return findings;
}

bool LooksLikePdf(const uint8_t* data, size_t length) {
  const size_t limit = std::min<size_t>(length, 1024);
  for (size_t i = 0; i + 5 <= limit; ++i) {
    if (std::memcmp(data + i, "%PDF-", 5) == 0) return true;
  }
  return false;
}

CheckResult CheckPdf(const uint8_t* data, size_t length,
                     const Settings& settings) {
  return PdfChecker(data, length, settings).Run();
}

}  // namespace pdf_check
