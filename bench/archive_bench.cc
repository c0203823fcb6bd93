// ArchiveCheck and PdfCheck on the files named on the command line (by
// default the test archives and PDFs): the checks called directly, one
// benchmark per file. bench/compare_archives.sh runs it next to 7z, unzip
// and qpdf.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_check.h"
#include "pdf_check.h"
#include "support/public_api_support.h"

namespace {

// Times the archive or PDF check on bytes already read into memory, one benchmark per file. main
// collects the paths, picks the check by content and registers it; the benchmark functions then
// run it and publish a "problems" counter. Problems supplies that value: 1 at the first finding
// that is not a note, 0 for notes alone or no findings.
template <typename Finding>
int Problems(const std::vector<Finding>& findings) {
  for (const Finding& finding : findings) {
    if (finding.level != Finding::Level::kNote) return 1;
  }
  return 0;
}

void CheckArchive(benchmark::State& state, const std::string& bytes) {
  const archive_check::Settings settings;
  int problems = 0;
  for (auto _ : state) {
    const archive_check::CheckResult result = archive_check::CheckArchive(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), settings);
    // Each pass overwrites this, so the counter shows the last pass's verdict, not a sum.
    problems = Problems(result.findings);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(bytes.size()));
  state.counters["problems"] = problems;
}

void CheckPdf(benchmark::State& state, const std::string& bytes) {
  const pdf_check::Settings settings;
  int problems = 0;
  for (auto _ : state) {
    const pdf_check::CheckResult result = pdf_check::CheckPdf(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), settings);
    problems = Problems(result.findings);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(bytes.size()));
  state.counters["problems"] = problems;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already taken its own flags out of argv and lowered argc, so what follows the
  // program name is the file list.
  std::vector<std::string> files(argv + 1, argv + argc);
  if (files.empty()) {
    for (const char* folder : {QV_ARCHIVE_DIR, QV_PDF_DIR}) {
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path().string());
    }
    // directory_iterator gives no fixed order, so the default list is sorted; paths from the
    // command line keep theirs.
    std::sort(files.begin(), files.end());
  }
  for (const std::string& path : files) {
    const std::string bytes = qv::testing::ReadFile(path);
    const std::string name = std::filesystem::path(path).filename().string();
    // The content decides, not the extension: whatever is not taken for a PDF goes to the archive
    // check.
    if (pdf_check::LooksLikePdf(reinterpret_cast<const uint8_t*>(bytes.data()),
                                bytes.size())) {
      benchmark::RegisterBenchmark(("PdfCheck/" + name).c_str(), CheckPdf,
                                   bytes);
    } else {
      benchmark::RegisterBenchmark(("ArchiveCheck/" + name).c_str(),
                                   CheckArchive, bytes);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
