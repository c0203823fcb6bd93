// Wrapping, writing or dropping the report of one module call, and the
// report of a file that no pattern matched.
#include "api/checker.h"

namespace qv {

// An empty format leaves the header out altogether, with no blank entry. push_front puts it ahead
// of what the module has already logged, so it can be added once the module is done.
void CQuorveler::AddHeader(int32_t id) {
  const std::string& format = Format(id);
  if (format.empty()) return;
  ReportEntries.push_front(ReportEntry{id, ExpandFormat(format, "", nullptr)});
}

void CQuorveler::AddFooter(int32_t id) {
  const std::string& format = Format(id);
  if (format.empty()) return;
  ReportEntries.push_back(ReportEntry{id, ExpandFormat(format, "", nullptr)});
}

void CQuorveler::FinishModuleReport(int32_t result) {
  if (result == 0) {
    if (!DumpSuccessful) {
      ReportEntries.clear();
    } else {
      AddHeader(QV_FORMAT_FILE_HEADER);
      AddFooter(QV_FORMAT_FILE_FOOTER);
    }
  } else if (result == 1) {
    // The error wrapping needs both a logged error and DumpErrors. With DumpErrors off, a file
    // with errors gets the warning wrapping if DumpWarnings is set.
    if (DumpErrors && FileHasError) {
      AddHeader(QV_FORMAT_FILE_ERROR_HEADER);
      AddFooter(QV_FORMAT_FILE_ERROR_FOOTER);
    } else if (DumpWarnings) {
      AddHeader(QV_FORMAT_FILE_WARNING_HEADER);
      AddFooter(QV_FORMAT_FILE_WARNING_FOOTER);
    } else {
      ReportEntries.clear();
    }
  } else {
    AddDiagnostic("Testmodule " + ModuleSection + " failed");
  }
  WriteReportEntries();
}

void CQuorveler::ReportModuleNotCalled() {
  AddDiagnostic(ModuleSection + " cannot test files of 4 GiB or more");
  WriteReportEntries();
}

void CQuorveler::AddDiagnostic(const std::string& text) {
  if (!DumpDiagnostic) {
    // This drops what the module logged as well, so WriteReportEntries then has nothing to write.
    ReportEntries.clear();
    return;
  }
  // The text goes in as plain text: no printf arguments follow.
  ReportEntries.push_back(ReportEntry{
      QV_FORMAT_FILE_ERROR,
      ExpandFormat(Format(QV_FORMAT_FILE_ERROR), text.c_str(), nullptr)});
  // Added after the text, so the order becomes header, logged entries, diagnostic text, footer.
  AddHeader(QV_FORMAT_FILE_DIAGNOSTIC_HEADER);
  AddFooter(QV_FORMAT_FILE_DIAGNOSTIC_FOOTER);
}

void CQuorveler::ReportUnmatchedFile() {
  if (!DumpUnknown) return;
  ReportEntries.clear();
  AddFooter(QV_FORMAT_FILE_UNKNOWN_HEADER);
  AddFooter(QV_FORMAT_FILE_UNKNOWN);
  // Both counts rise before the footer is expanded, so a footer that shows them includes this
  // file.
  ++WarningCount;
  ++LastWarningCount;
  AddFooter(QV_FORMAT_FILE_UNKNOWN_FOOTER);
  WriteReportEntries();
}

void CQuorveler::WriteReportEntries() {
  for (const ReportEntry& entry : ReportEntries) {
    WriteLine(entry.Kind, entry.Text.c_str());
  }
}

}  // namespace qv
