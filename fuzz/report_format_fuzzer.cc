// Report-format expansion: a fuzzed report format, a fuzzed file name (so
// that %F %N %P %E see arbitrary paths) and fuzzed file times, with the
// module's message either as plain text (also fuzzed) or as one of a fixed
// set of printf formats with real arguments. A fuzzed printf format with
// real arguments would be undefined by construction, so the message format
// itself is never taken from the input.
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include "api/checker.h"
#include "api/checker_inspector.h"
#include "fuzz_input.h"
#include "platform/platform.h"

namespace {

// Line limit of expansion (kMaxLineChars in the expander).
constexpr size_t kMaxLineChars = 2047;

// Every entry takes exactly an int and then a string.
constexpr const char* kMessageFormats[] = {
    "%d %s", "%5d|%-12s|", "%x%.3s", "%c%s", "%%d=%u %10.2s", "%-d%s%%",
};
constexpr size_t kMessageFormatCount =
    sizeof kMessageFormats / sizeof kMessageFormats[0];

class CheckingWriter final : public TOLogWriter {
 public:
  int32_t Write(int32_t kind, const char* text) override {
    QV_FUZZ_CHECK(kind >= qv::kFirstFormatId && kind <= qv::kLastFormatId);
    QV_FUZZ_CHECK(std::strlen(text) <= kMaxLineChars);
    return 1;
  }
};

std::string ExpandWithArguments(qv::CQuorveler* checker,
                                const std::string& format,
                                const char* message_format, ...) {
  va_list args;
  va_start(args, message_format);
  std::string line = checker->ExpandFormat(format, message_format, &args);
  va_end(args);
  return line;
}

uint32_t Word(const std::string& bytes, size_t index) {
  uint32_t word = 0;
  for (size_t i = 0; i < 4; ++i) {
    const size_t at = index * 4 + i;
    const uint32_t byte =
        at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0;
    word |= byte << (8 * i);
  }
  return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::platform::SetTraceFilePathForTesting("");  // no trace file at all
  qv::fuzz::FieldReader reader(data, size);
  const std::string control = reader.Next();
  const std::string report_format = reader.Next();
  const std::string message = reader.Next();
  const std::string file_name = reader.Next();

  _TO_FILE_INFORMATION info{};
  info.nFileSizeLow = Word(control, 1);
  info.nFileSizeHigh = Word(control, 2) & 1;
  info.ftCreationTime = {Word(control, 3), Word(control, 4)};
  info.ftLastAccessTime = {Word(control, 5), Word(control, 6)};
  info.ftLastWriteTime = {Word(control, 7), Word(control, 8)};
  const uint32_t selector = Word(control, 0);
  const int number = static_cast<int>(Word(control, 9));

  qv::CQuorveler checker;
  CheckingWriter writer;
  checker.SetOutputWriter(&writer);
  for (int32_t id = qv::kFirstFormatId; id <= qv::kLastFormatId; ++id) {
    checker.SetReportFormat(id, report_format.c_str());
  }
  checker.SetTypeText("%s", message.c_str());
  checker.SetDText("%s", file_name.c_str());

  // No modules: the file is unmatched and its report expands every unknown
  // format with the fuzzed name as the current file.
  const unsigned char byte = 0;
  checker.TestData(file_name.c_str(), &byte, 1, &info);

  const std::string plain =
      checker.ExpandFormat(report_format, message.c_str(), nullptr);
  QV_FUZZ_CHECK(plain.size() <= kMaxLineChars);
  const char* message_format = kMessageFormats[selector % kMessageFormatCount];
  const std::string formatted = ExpandWithArguments(
      &checker, report_format, message_format, number, message.c_str());
  QV_FUZZ_CHECK(formatted.size() <= kMaxLineChars);
  // Placeholders aside, a format without "%" expands to itself (cut).
  if (report_format.find('%') == std::string::npos) {
    QV_FUZZ_CHECK(plain == report_format.substr(0, kMaxLineChars));
  }

  // The module paths of a report: message, warning and error entries.
  checker.LogMessage(message_format, number, message.c_str());
  checker.LogWarning("%s", message.c_str());
  checker.LogError(message_format, number, file_name.c_str());
  for (const qv::ReportEntry& entry :
       qv::CheckerInspector::report_entries(checker)) {
    QV_FUZZ_CHECK(entry.Text.size() <= kMaxLineChars);
  }
  qv::CheckerInspector::run(checker).WriteReportEntries();
  return 0;
}
