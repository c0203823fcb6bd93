#include "pdf_check.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <sstream>

#include "image_checks.h"
#include "pdf_structure.h"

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

bool IsDctStream(QPDFObjectHandle dict) {
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isName()) return filter.getName() == "/DCTDecode";
  return filter.isArray() && filter.getArrayNItems() == 1 &&
         filter.getArrayItem(0).isName() &&
         filter.getArrayItem(0).getName() == "/DCTDecode";
}

class PdfChecker {
 public:
  PdfChecker(const uint8_t* data, size_t length, const Settings& settings)
      : data_(data),
        length_(length),
        settings_(settings),
        started_(Clock::now()) {}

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
          Contains(text, "can't find startxref"))
        continue;
      Add(IsDamage(text) ? Finding::Level::kError : Finding::Level::kWarning,
          Describe(problem));
    }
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
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
      if (!WithinTimeBudget()) return;
      ++result_.objects;
      if (!object.isStream()) continue;
      ++result_.streams;
      const std::string name = "object " + object.getObjGen().unparse(' ');
      if (IsDctStream(object.getDict())) {
        CheckJpeg(object, name);
        continue;
      }
      Pl_Discard discard;
      bool filtered = false;
      const bool decoded = object.pipeStreamData(
          &discard, &filtered, 0, qpdf_dl_specialized, false, true);
      TakeWarnings(pdf);
      if (!decoded) {
        Add(Finding::Level::kError,
            name + ": its stream data does not decode through its filters");
      }
    }
  }

  void CheckJpeg(QPDFObjectHandle stream, const std::string& name) {
    // The JPEG as it is stored: the stream's data undecoded, decrypted.
    std::shared_ptr<Buffer> jpeg = stream.getRawStreamData();
    if (!settings_.jpeg_checker) return;
    for (const ImageFinding& finding :
         settings_.jpeg_checker(jpeg->getBuffer(), jpeg->getSize())) {
      Add(finding.level, name + ", embedded JPEG, at byte " +
                             std::to_string(finding.offset) +
                             " of the image: " + finding.text);
    }
  }

  // Takes the content streams' operators and drops them: what matters is
  // what the tokenizer says on the way.
  class ContentSink : public QPDFObjectHandle::ParserCallbacks {
   public:
    void handleObject(QPDFObjectHandle) override {}
    void handleEOF() override {}
  };

  // The page tree reads to its leaves, its /Count says as much, and every
  // page's content streams parse.
  void CheckPages(QPDF& pdf) {
    const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    result_.pages = static_cast<int64_t>(pages.size());
    for (size_t i = 0; i < pages.size() && WithinTimeBudget(); ++i) {
      try {
        ContentSink sink;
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
  CheckResult result_;
  std::string output_;
  size_t findings_ = 0;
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
