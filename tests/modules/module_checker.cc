/*
 * Runs in-memory files through a checker configured by a generated ini and gathers what it
 * reports. The constructor writes the ini, creates the checker and attaches a writer that stores
 * the formatted lines. Test empties that shared store, runs one file and copies the lines and
 * counts into a FileReport, which Texts and Footer then search.
 */
#include "modules/module_checker.h"

namespace qv::testing {

std::vector<std::string> FileReport::Texts(int32_t kind) const {
  std::vector<std::string> texts;
  for (const ReportLine& line : lines) {
    if (line.kind == kind) texts.push_back(line.text);
  }
  return texts;
}

// Takes the first line of any of the three footer kinds and drops its two-character "F " prefix,
// so "F a|b|c" gives "a|b|c". Without a footer the result is empty.
std::string FileReport::Footer() const {
  for (const ReportLine& line : lines) {
    if (line.kind == QV_FORMAT_FILE_FOOTER ||
        line.kind == QV_FORMAT_FILE_WARNING_FOOTER ||
        line.kind == QV_FORMAT_FILE_ERROR_FOOTER)
      return line.text.substr(2);
  }
  return "";
}

int32_t ModuleChecker::Writer::Write(int32_t kind, const char* text) {
  lines.push_back({kind, text});
  return 1;
}

ModuleChecker::ModuleChecker(const std::string& module_dir,
                             const std::string& module,
                             const std::string& patterns,
                             const std::string& section) {
  const std::string ini = scratch_.File("quorvel.ini");
  // All three footers get the same format because Footer() cuts the same prefix from each.
  WriteFile(ini,
            "[Quorvel]\n"
            "ModPath = " +
                module_dir +
                "\n"
                "DumpSuccessful = 1\n"
                "[Quorvel.Modules]\n" +
                ModuleFile(module) + " = " + patterns +
                "\n"
                "[Quorvel.Report]\n"
                "Format.File.Footer = F %t|%d|%v\n"
                "Format.File.WarningFooter = F %t|%d|%v\n"
                "Format.File.ErrorFooter = F %t|%d|%v\n"
                "Format.File.Warning = W %x\n"
                "Format.File.Error = E %x\n"
                "[" +
                module + "]\n" + section + "\n");
  checker_.reset(QVCreate(ini.c_str()));
  if (checker_) QVSetOutputWriter(handle(), &writer_);
}

FileReport ModuleChecker::Test(const std::string& name,
                               const std::string& bytes) {
  // Lines pile up in the writer across calls; without this, a report would include the previous
  // file's lines.
  writer_.lines.clear();
  const _TO_FILE_INFORMATION info =
      FileInfo(static_cast<uint32_t>(bytes.size()));
  FileReport report;
  report.result =
      QVTestFileEx(handle(), name.c_str(),
                   reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size(), &info);
  report.errors = QVGetLastErrorCount(handle());
  report.warnings = QVGetLastWarningCount(handle());
  report.lines = writer_.lines;
  return report;
}

std::string ModuleChecker::Identify(const std::string& name,
                                    const std::string& bytes) {
  const _TO_FILE_INFORMATION info =
      FileInfo(static_cast<uint32_t>(bytes.size()));
  const char* answer = nullptr;
  // A failed call and a null answer both give "", since a std::string cannot be built from null.
  if (!QVIdentifyEx(handle(), name.c_str(),
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), &info, &answer) ||
      answer == nullptr)
    return "";
  return answer;
}

}  // namespace qv::testing
