/*
 * Passes the TOConfig and TOLogging calls on to the configuration and the run, and writes the
 * report's header and footer. Configuration reads go through a section view built anew from the
 * run's current module section, so the answer depends on which module is being served. Log calls
 * wrap their variable arguments in a va_list and hand it to the run with the format.
 */
#include "api/checker.h"

#include <cstdarg>

namespace qv {

// Run is declared after the five members it is given, so they exist before it and outlive it.
// ConfigValues and FileValues are declared later and are not built yet.
CQuorveler::CQuorveler()
    : Run(ModuleSet, IgnorePatterns, Formats, Output, Trace, *this, *this) {}

CQuorveler::~CQuorveler() {
  // Closed explicitly, while the modules and the other members still exist.
  Output.Close();
  // The members go in reverse order of declaration: the modules next to
  // last, in descending name order (CModuleSet), the configuration last.
}

int32_t CQuorveler::GetPartialTestMode() { return PartialTestMode; }

int32_t CQuorveler::HasKey(const char* key) { return Section().HasKey(key); }

int32_t CQuorveler::GetBool(const char* key, int32_t def) {
  return Section().GetBool(key, def);
}

int32_t CQuorveler::GetInteger(const char* key, uint32_t def) {
  return Section().GetInteger(key, def);
}

double CQuorveler::GetFloat(const char* key, float def) {
  return Section().GetFloat(key, def);
}

const char* CQuorveler::GetString(const char* key, const char* def) {
  return Section().GetString(key, def);
}

FILETIME CQuorveler::GetDateTime(const char* key, const FILETIME* def) {
  return Section().GetDateTime(key, def);
}

int32_t CQuorveler::GetKeyCount() { return Section().GetKeyCount(); }

int32_t CQuorveler::GetKeyAt(uint32_t index, const char** key,
                             const char** value) {
  return Section().GetKeyAt(index, key, value);
}

const _TO_FILE_INFORMATION* CQuorveler::GetFileInfo() {
  return &Run.file_info();
}

const char* CQuorveler::GetFileName() { return Run.file_name().c_str(); }

// TOLogging: the variable arguments go on to the run as a va_list.
void CQuorveler::SetTypeText(const char* format, ...) {
  // Variable arguments cannot be passed on directly. va_end must run in the function that called
  // va_start, once the run has used args.
  va_list args;
  va_start(args, format);
  Run.SetTypeText(format, args);
  va_end(args);
}

void CQuorveler::SetDText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Run.SetDText(format, args);
  va_end(args);
}

void CQuorveler::SetVText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Run.SetVText(format, args);
  va_end(args);
}

void CQuorveler::LogMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Run.LogMessage(format, args);
  va_end(args);
}

void CQuorveler::LogWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Run.LogWarning(format, args);
  va_end(args);
}

void CQuorveler::LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Run.LogError(format, args);
  va_end(args);
}

int CQuorveler::WriteReportHeader() {
  // No header format means nothing to write, which counts as success (1). No message belongs to a
  // header, hence the empty message format and null arguments.
  const std::string& format = Format(QV_FORMAT_REPORT_HEADER);
  if (format.empty()) return 1;
  return WriteLine(QV_FORMAT_REPORT_HEADER,
                   ExpandFormat(format, "", nullptr).c_str());
}

int CQuorveler::WriteReportFooter() {
  const std::string& format = Format(QV_FORMAT_REPORT_FOOTER);
  if (format.empty()) return 1;
  return WriteLine(QV_FORMAT_REPORT_FOOTER,
                   ExpandFormat(format, "", nullptr).c_str());
}

}  // namespace qv
