// libFuzzer entry for the ChecksumCheck list checks: the first byte chooses
// the list's style, the rest is the list. Every file it names holds its own
// name, so that a list can also match.
#include <cstddef>
#include <cstdint>
#include <string>

#include "checksum_list.h"
#include "fuzz_input.h"

namespace {

class NamesAsContents : public checksum_check::FileSource {
 public:
  Result Read(const std::string& name, const Sink& sink) override {
    if (name.size() % 3 == 0) return {Outcome::kMissing, ""};
    sink(reinterpret_cast<const unsigned char*>(name.data()), name.size());
    return {};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const checksum_check::ListStyle style =
      data[0] % 2 == 0 ? checksum_check::ListStyle::kDigestLines
                       : checksum_check::ListStyle::kSfv;
  checksum_check::Settings settings;
  settings.max_findings = 8;
  NamesAsContents files;
  const checksum_check::CheckResult result =
      checksum_check::CheckList(data + 1, size - 1, style, &files, settings);
  QV_FUZZ_CHECK(result.verified <= result.entries);
  // Findings past the limit are summed up in one line per level.
  QV_FUZZ_CHECK(result.findings.size() <= settings.max_findings + 2);
  QV_FUZZ_CHECK(!result.findings.empty() || result.entries > 0);
  return 0;
}
