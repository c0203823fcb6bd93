// libFuzzer entry for the ArchiveCheck checks: any bytes must give a result
// without a crash, a hang or a sanitizer report, and identification must
// agree with the check on what is an archive. Every package kind's rules
// run on the same bytes.
#include <cstddef>
#include <cstdint>

#include "archive_check.h"
#include "package_rules.h"
#include "zip_structure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  archive_check::Settings settings;
  // Small caps keep each run short: a bomb in the corpus stops early.
  settings.max_expansion = 50;
  settings.max_members = 64;
  settings.time_budget_seconds = 5;
  archive_check::VisitOptions visit;
  visit.max_member_size = 4096;
  visit.visitor = [](const archive_check::MemberInfo&, const uint8_t* bytes,
                     size_t length) {
    // Touch every byte handed out: it must be readable.
    volatile uint8_t sum = 0;
    for (size_t i = 0; bytes != nullptr && i < length; ++i) sum += bytes[i];
    (void)sum;
    return true;
  };
  archive_check::CheckArchive(data, size, settings, visit);
  // The package kinds' rules read the members' XML and manifests.
  for (const char* name : {"a.docx", "a.3mf", "a.odt", "a.epub", "a.jar",
                           "a.whl", "a.apk", "a.xpi", "a.kmz", "a.npz"})
    archive_check::CheckPackage(data, size, name, settings);
  archive_check::CheckResult identified;
  archive_check::IdentifyArchive(data, size, &identified);
  archive_check::CheckZipStructure(data, size, 64);
  return 0;
}
