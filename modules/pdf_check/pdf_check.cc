/*
 * Takes one PDF from raw bytes to a finished list of findings: header and tail are judged on the
 * buffer itself, then qpdf parses it, and objects, pages and linearization follow. These steps
 * share result_, and qpdf's warnings are drained into it between them. Faults inside object
 * streams are parked until Finish, since only decoding shows how severe they are. Finish moves
 * result_ out, so a PdfChecker serves one Run.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pdf_checker.h"

namespace pdf_check {

CheckResult PdfChecker::Run() {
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
  // Keeps warnings out of the logger; qpdf still collects them for getWarnings, where TakeWarnings
  // fetches them.
  pdf.setSuppressWarnings(true);
  try {
    // qpdf reads from this buffer without copying it, so data_ must stay valid as long as pdf is
    // used.
    pdf.processMemoryFile(kDescription, reinterpret_cast<const char*>(data_),
                          length_, "");
  } catch (const QPDFExc& problem) {
    TakeWarnings(pdf);
    if (problem.getErrorCode() == qpdf_e_password) {
      result_.encrypted = true;
      Add(Finding::Level::kWarning, "encrypted: contents not verified");
      // The cross-reference tables can still be checked without the password. result_.version
      // stays empty on this path, so PdfCheck::Test sets no type text.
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
  // Drains what opening the file produced, so that these findings precede those of the object
  // check.
  TakeWarnings(pdf);
  Guarded(pdf, [&] { CheckObjects(pdf); });
  Guarded(pdf, [&] { CheckPages(pdf); });
  if (pdf.isLinearized()) {
    result_.linearized = true;
    Guarded(pdf, [&] { CheckLinearization(pdf); });
  }
  return Finish();
}

CheckResult PdfChecker::Finish() {
  // The object streams' faults are judged last, and limited like the rest.
  ResolveObjectStreamFaults();
  limit_.Finish(&result_.findings);
  return std::move(result_);
}

// getWarnings empties qpdf's list as it returns it, so calling this after each step reports a
// warning once.
void PdfChecker::TakeWarnings(QPDF& pdf) {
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
    // The pattern relies on kDescription being "PDF": a file name of "PDF object stream 12" parks
    // the fault under stream 12. Slips that are no damage skip the parking and become warnings at
    // once.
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

void PdfChecker::ResolveObjectStreamFaults() {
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

void PdfChecker::CheckTail() {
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

// Time counts from the checker's construction. Once it is spent, each call adds the warning again,
// so a caller must stop at the first false; stopped_ then makes Guarded skip the remaining parts.
bool PdfChecker::WithinTimeBudget() {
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

std::vector<ImageFinding> CheckEmbeddedJpeg(const uint8_t* data,
                                            size_t length) {
  return image_check::CheckJpeg(data, length, image_check::Limits()).items;
}

bool LooksLikePdf(const uint8_t* data, size_t length) {
  const size_t limit = std::min<size_t>(length, 1024);
  // The whole marker must fit in the limit, so the last start tried is 1019. Adding 5 to i, not
  // subtracting it from limit, keeps lengths below 5 from wrapping around.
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
