// The path helpers on fuzzed text: the parts of a name that the report
// placeholders and the module section names are made of, joining, and the
// full, normalised form of a path.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "platform/platform.h"

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

// A full path is absolute, fits the limit and holds no empty, "." or ".."
// component (a trailing separator is kept).
void CheckNormalised(const std::string& full) {
  QV_FUZZ_CHECK(!full.empty() && full[0] == '/');
  QV_FUZZ_CHECK(full.size() <= qv::platform::kMaxPathChars);
  QV_FUZZ_CHECK(full.find("//") == std::string::npos);
  QV_FUZZ_CHECK(full.find("/./") == std::string::npos);
  QV_FUZZ_CHECK(full.find("/../") == std::string::npos);
  QV_FUZZ_CHECK(!EndsWith(full, "/.") && !EndsWith(full, "/.."));
}

void CheckParts(const std::string& path) {
  using namespace qv::platform;
  const std::string file_name = PathFileName(path);
  QV_FUZZ_CHECK(EndsWith(path, file_name));
  // Only a trailing separator may stay in the file name.
  QV_FUZZ_CHECK(file_name.find('/') == std::string::npos ||
                file_name.find('/') == file_name.size() - 1);

  const std::string directory = PathDirectory(path);
  QV_FUZZ_CHECK(directory == "/" || StartsWith(path, directory));
  QV_FUZZ_CHECK(directory.size() <= path.size());

  const std::string extension = PathExtension(path);
  QV_FUZZ_CHECK(EndsWith(path, extension));
  QV_FUZZ_CHECK(extension.empty() || extension[0] == '.');
  QV_FUZZ_CHECK(extension.find_first_of("/ ") == std::string::npos);

  // As the shell leaves it, a trailing separator stays here too.
  const std::string section = PathStripToSectionName(path);
  QV_FUZZ_CHECK(section.find('/') == std::string::npos ||
                section.find('/') == section.size() - 1);
  QV_FUZZ_CHECK(section.size() <= file_name.size());
  QV_FUZZ_CHECK(StartsWith(file_name, section));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::platform;
  qv::fuzz::FieldReader reader(data, size);
  const std::string first = reader.Next();
  const std::string second = reader.Next();
  CheckParts(first);
  CheckParts(second);

  std::string joined;
  if (JoinPath(first, second, &joined)) {
    QV_FUZZ_CHECK(joined.size() <= kMaxPathChars);
    if (!joined.empty() && joined[0] == '/') CheckNormalised(joined);
    CheckParts(joined);
  }

  std::string full;
  if (FullPathName(second, first, &full)) {
    CheckNormalised(full);
    std::string again;
    QV_FUZZ_CHECK(FullPathName(full, "", &again) && again == full);
    CheckParts(full);
  }
  return 0;
}
