// Wrapping, writing or dropping the report of one module call, and the
// report of a file that no pattern matched.
#include "driver/file_run.h"

namespace qv {

void CFileRun::AddHeader(int32_t id) {
  const std::string& format = Formats.Get(id);
  if (format.empty()) return;
  ReportEntries.push_front(
      ReportEntry{id, ExpandFormat(format, "", nullptr), "", ""});
}

void CFileRun::AddFooter(int32_t id) {
  const std::string& format = Formats.Get(id);
  if (format.empty()) return;
  ReportEntries.push_back(
      ReportEntry{id, ExpandFormat(format, "", nullptr), "", ""});
}

void CFileRun::FinishModuleReport(int32_t result) {
  if (result == 0) {
    if (!Dump.successful) {
      ReportEntries.clear();
    } else {
      AddHeader(QV_FORMAT_FILE_HEADER);
      AddFooter(QV_FORMAT_FILE_FOOTER);
    }
  } else if (result == 1) {
    if (Dump.errors && FileHasError) {
      AddHeader(QV_FORMAT_FILE_ERROR_HEADER);
      AddFooter(QV_FORMAT_FILE_ERROR_FOOTER);
    } else if (Dump.warnings) {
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

void CFileRun::ReportModuleNotCalled() {
  AddDiagnostic(ModuleSection + " cannot test files of 4 GiB or more");
  WriteReportEntries();
}

void CFileRun::AddDiagnostic(const std::string& text) {
  if (!Dump.diagnostic) {
    ReportEntries.clear();
    return;
  }
  // The text goes in as plain text: no printf arguments follow.
  ReportEntries.push_back(ReportEntry{
      QV_FORMAT_FILE_ERROR,
      ExpandFormat(Formats.Get(QV_FORMAT_FILE_ERROR), text.c_str(), nullptr),
      ExpandFormat("%x", text.c_str(), nullptr), ModuleSection});
  AddHeader(QV_FORMAT_FILE_DIAGNOSTIC_HEADER);
  AddFooter(QV_FORMAT_FILE_DIAGNOSTIC_FOOTER);
}

void CFileRun::ReportUnmatchedFile() {
  if (!Dump.unknown) return;
  ReportEntries.clear();
  AddFooter(QV_FORMAT_FILE_UNKNOWN_HEADER);
  AddFooter(QV_FORMAT_FILE_UNKNOWN);
  ++WarningCount;
  ++LastWarningCount;
  AddFooter(QV_FORMAT_FILE_UNKNOWN_FOOTER);
  WriteReportEntries();
}

void CFileRun::WriteReportEntries() {
  for (const ReportEntry& entry : ReportEntries) {
    LineInWriting = &entry;
    Output.WriteLine(entry.Kind, entry.Text.c_str());
  }
  LineInWriting = nullptr;
}

}  // namespace qv
