/*
 * Writes the results of a run to a stdio stream as coloured text, terse problem lines, CSV or JSON
 * lines. A sink gets the files one by one and then the summary, and turns them into lines that all
 * go out through the free function Put. A failed write does not stop the run: its cause is kept in
 * one variable for the whole process, and FlushReport and ReportWriteError tell at the end whether
 * the report got out. ProblemsOnly wraps another sink and holds back the files without a problem.
 * The stream is borrowed, and no sink closes it.
 */
#include "report_sink.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string_view>

#include "quorvel.h"

namespace quorvel_cli {

namespace {

// The cause of the report's first failed write: the C library forgets the
// data of a failed flush, so a later flush succeeds and errno by then says
// something else.
std::atomic<int> g_report_write_errno{0};

// Stores a cause only while none is stored, as the exchange succeeds just when the value is still
// 0. Since 0 stands for no failure, a failed call that left errno at 0 is recorded as EIO.
void NoteWriteFailure() {
  int expected = 0;
  g_report_write_errno.compare_exchange_strong(expected,
                                               errno != 0 ? errno : EIO);
}

void Put(std::FILE* out, const std::string& text) {
  // Cleared first, or an errno left by some earlier call could be recorded as the cause of this
  // failure.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
    NoteWriteFailure();
  }
}

void PutLine(std::FILE* out, const std::string& text) { Put(out, text + "\n"); }

std::string SummaryLine(const RunSummary& summary) {
  if (summary.complete) return summary.text;
  return "stopped (" + summary.stopped_by + "); so far " + summary.text;
}

// Null means no colour, which TextSink::Put accepts; kinds not named here stay plain.
const char* ColorOf(int32_t kind) {
  switch (kind) {
    case QV_FORMAT_FILE_ERROR_HEADER:
    case QV_FORMAT_FILE_ERROR_FOOTER:
    case QV_FORMAT_FILE_ERROR:
    case QV_FORMAT_FILE_DIAGNOSTIC_HEADER:
    case QV_FORMAT_FILE_DIAGNOSTIC_FOOTER:
      return "\033[31m";  // red
    case QV_FORMAT_FILE_WARNING_HEADER:
    case QV_FORMAT_FILE_WARNING_FOOTER:
    case QV_FORMAT_FILE_WARNING:
      return "\033[33m";  // yellow
    case QV_FORMAT_FILE_HEADER:
    case QV_FORMAT_FILE_FOOTER:
      return "\033[32m";  // green
    default:
      return nullptr;
  }
}

constexpr char kRed[] = "\033[31m";
constexpr char kBold[] = "\033[1m";

// Warnings count as damage only under warnings_as_errors. IsProblem builds on this and adds
// kUnreadable and kFailed.
bool IsDamaged(Outcome outcome, bool warnings_as_errors) {
  return outcome == Outcome::kErrors ||
         (warnings_as_errors && outcome == Outcome::kWarnings);
}

// Keeps the paths of damaged files while the results go by, so that Summary can name them together
// at the end of a long report.
class TextSink final : public ReportSink {
 public:
  TextSink(std::FILE* out, TextStyle style) : out_(out), style_(style) {}

  bool WantsReportFrame() const override { return true; }

  void ReportFrame(const std::vector<ReportLine>& lines) override {
    for (const ReportLine& line : lines) Put(line.text, ColorOf(line.kind));
  }

  void File(const std::string& path, const FileResult& result) override {
    if (result.outcome == Outcome::kIdentified) {
      Put(path + ": " + result.type, nullptr);
    } else if (result.outcome == Outcome::kUnrecognised) {
      Put(path + ": not recognised", nullptr);
    }
    ReportFrame(result.lines);
    if (!result.message.empty()) Put("quorvel: " + result.message, kRed);
    if (IsDamaged(result.outcome, style_.warnings_as_errors)) {
      damaged_.push_back(path);
    }
  }

  void Summary(const RunSummary& summary) override {
    // With a single tested file the list would only repeat a result already shown.
    if (summary.totals.tested() > 1) {
      for (const std::string& path : damaged_) {
        Put("quorvel: damaged: " + path, kRed);
      }
    }
    Put("quorvel: " + SummaryLine(summary), kBold);
  }

 private:
  void Put(const std::string& text, const char* color) {
    // Control characters are dealt with before the colour is added, because the colour codes
    // contain escape characters that must reach the terminal unchanged.
    std::string line = ShowControls(text, style_.display);
    if (style_.color && color != nullptr) line = color + line + "\033[0m";
    PutLine(out_, line);
  }

  std::FILE* const out_;
  const TextStyle style_;
  std::vector<std::string> damaged_;
};

// Writes one line per problem file, as path, outcome and first problem, and then the summary. The
// last part is left out when FirstProblem returns nothing.
class QuietSink final : public ReportSink {
 public:
  QuietSink(std::FILE* out, TextStyle style) : out_(out), style_(style) {}

  bool WantsReportFrame() const override { return false; }
  void ReportFrame(const std::vector<ReportLine>&) override {}

  void File(const std::string& path, const FileResult& result) override {
    if (!IsProblem(result.outcome, style_.warnings_as_errors)) return;
    std::string line = path + ": " + OutcomeName(result.outcome);
    const std::string problem = FirstProblem(result);
    if (!problem.empty()) line += ": " + problem;
    // kWarnings gets this far only with warnings_as_errors set, as IsProblem turns it away
    // otherwise.
    Put(line, result.outcome == Outcome::kWarnings ? "\033[33m" : kRed);
  }

  void Summary(const RunSummary& summary) override {
    Put("quorvel: " + SummaryLine(summary), kBold);
  }

 private:
  // color must not be null here, unlike in TextSink::Put: it is joined to the string without a
  // test.
  void Put(const std::string& text, const char* color) {
    std::string line = ShowControls(text, style_.display);
    if (style_.color) line = color + line + "\033[0m";
    PutLine(out_, line);
  }

  std::FILE* const out_;
  const TextStyle style_;
};

class CsvSink final : public ReportSink {
 public:
  explicit CsvSink(std::FILE* out) : out_(out) {
    // The heading goes out on construction, so a run without files still gives a table. File must
    // fill the same columns in the same order.
    Row({"path", "outcome", "errors", "warnings", "type", "first problem",
         "size", "modified"});
  }

  bool WantsReportFrame() const override { return false; }
  void ReportFrame(const std::vector<ReportLine>&) override {}

  void File(const std::string& path, const FileResult& result) override {
    // Both stay empty when stat fails, for instance because the file is gone by now; the row is
    // written all the same.
    std::string size, modified;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      size = std::to_string(st.st_size);
      struct tm utc;
      // A time with a four-digit year takes 20 characters and the closing null. strftime returns 0
      // for a text that does not fit, which leaves the cell empty.
      char text[32];
      if (::gmtime_r(&st.st_mtim.tv_sec, &utc) != nullptr &&
          std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) > 0) {
        modified = text;
      }
    }
    Row({path, OutcomeName(result.outcome), std::to_string(result.errors),
         std::to_string(result.warnings), result.type, FirstProblem(result),
         size, modified});
  }

  void Summary(const RunSummary&) override {}

 private:
  void Row(const std::vector<std::string>& fields) {
    std::string row;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) row += ',';
      row += CsvField(fields[i]);
    }
    // The row brings its own CRLF, so it goes to Put; PutLine would add another newline.
    row += "\r\n";
    Put(out_, row);
  }

  std::FILE* const out_;
};

// Passes the summary on as it came, so the files held back here are not taken out of its totals.
class ProblemsOnly final : public ReportSink {
 public:
  ProblemsOnly(std::unique_ptr<ReportSink> sink, bool warnings_as_errors)
      : sink_(std::move(sink)), warnings_as_errors_(warnings_as_errors) {}

  bool WantsReportFrame() const override { return sink_->WantsReportFrame(); }
  void ReportFrame(const std::vector<ReportLine>& lines) override {
    sink_->ReportFrame(lines);
  }
  void File(const std::string& path, const FileResult& result) override {
    if (IsProblem(result.outcome, warnings_as_errors_)) {
      sink_->File(path, result);
    }
  }
  void Summary(const RunSummary& summary) override { sink_->Summary(summary); }

 private:
  const std::unique_ptr<ReportSink> sink_;
  const bool warnings_as_errors_;
};

// Names and texts are bytes in any code page: what is not UTF-8 becomes
// U+FFFD rather than failing the run.
void PutJson(std::FILE* out, const nlohmann::json& object) {
  // An indent of -1 keeps the object on one line, and newlines within strings are escaped, so a
  // reader can split the output at line ends. Without the replace handler, dump would throw on
  // bytes that are not UTF-8.
  PutLine(out, object.dump(-1, ' ', false,
                           nlohmann::json::error_handler_t::replace));
}

class JsonLinesSink final : public ReportSink {
 public:
  JsonLinesSink(std::FILE* out, std::vector<uint64_t> list_indices)
      : out_(out), list_indices_(std::move(list_indices)) {}

  bool WantsReportFrame() const override { return false; }
  void ReportFrame(const std::vector<ReportLine>&) override {}

  void File(const std::string& path, const FileResult& result) override {
    nlohmann::json object = {{"path", path}};
    // PutJson replaces invalid bytes, after which two different paths can look the same; the
    // base64 copy keeps the exact name.
    if (!IsUtf8(path)) object["path_bytes"] = Base64(path);
    object["outcome"] = OutcomeName(result.outcome);
    object["errors"] = result.errors;
    object["warnings"] = result.warnings;
    // Made an array from the start: a default json value is null, and a file without lines would
    // show that instead of [].
    nlohmann::json lines = nlohmann::json::array();
    for (const ReportLine& line : result.lines) {
      lines.push_back({{"kind", LineKindName(line.kind)}, {"text", line.text}});
    }
    object["lines"] = std::move(lines);
    if (!result.message.empty()) object["message"] = result.message;
    if (!result.type.empty()) object["type"] = result.type;
    // The n-th call takes the n-th index, so the files must arrive in the order of list_indices.
    // When the list is empty or used up, the key is left out.
    if (written_ < list_indices_.size()) {
      object["index"] = list_indices_[written_++];
    }
    PutJson(out_, object);
  }

  void Summary(const RunSummary& summary) override {
    const Totals& totals = summary.totals;
    // "errors" and "warnings" come from with_errors and with_warnings here, while the same keys in
    // a file's object hold that file's result.errors and result.warnings.
    nlohmann::json record = {
        {"files", totals.files},
        {"clean", totals.clean},
        {"warnings", totals.with_warnings},
        {"errors", totals.with_errors},
        {"unreadable", totals.unreadable},
        {"failed", totals.failed},
        {"ignored", totals.ignored},
        {"skipped", totals.skipped},
        {"untyped", totals.untyped},
    };
    if (totals.verified > 0) record["verified"] = totals.verified;
    // Absent rather than 0 in a run without identify, so a reader must treat these keys as
    // optional.
    if (summary.identify) {
      record["identified"] = totals.identified;
      record["unrecognised"] = totals.unrecognised;
    }
    record["complete"] = summary.complete;
    record["exit_status"] = summary.exit_status;
    if (!summary.shard.empty()) record["shard"] = summary.shard;
    PutJson(out_, {{"summary", std::move(record)}});
  }

 private:
  std::FILE* const out_;
  const std::vector<uint64_t> list_indices_;
  size_t written_ = 0;
};

}  // namespace

std::unique_ptr<ReportSink> MakeTextSink(std::FILE* out, TextStyle style) {
  return std::make_unique<TextSink>(out, style);
}

std::unique_ptr<ReportSink> MakeQuietSink(std::FILE* out, TextStyle style) {
  return std::make_unique<QuietSink>(out, style);
}

std::unique_ptr<ReportSink> MakeCsvSink(std::FILE* out) {
  return std::make_unique<CsvSink>(out);
}

std::unique_ptr<ReportSink> OnlyProblems(std::unique_ptr<ReportSink> sink,
                                         bool warnings_as_errors) {
  return std::make_unique<ProblemsOnly>(std::move(sink), warnings_as_errors);
}

bool IsProblem(Outcome outcome, bool warnings_as_errors) {
  return IsDamaged(outcome, warnings_as_errors) ||
         outcome == Outcome::kUnreadable || outcome == Outcome::kFailed;
}

std::string FirstProblem(const FileResult& result) {
  // A tested file with a message of the program's own: its content changed
  // unseen, which matters more than what its new test found.
  if (IsTested(result.outcome) && !result.message.empty()) {
    return result.message;
  }
  // The outer loop goes by kind, so an error wins over a warning that stands before it; within a
  // kind the first line wins. With neither, the message is returned, which may be empty.
  for (const int32_t kind : {QV_FORMAT_FILE_ERROR, QV_FORMAT_FILE_WARNING}) {
    for (const ReportLine& line : result.lines) {
      if (line.kind == kind) return line.text;
    }
  }
  return result.message;
}

bool FlushReport(std::FILE* out) {
  errno = 0;
  // A successful flush is not enough: the stream's error flag stays set after an earlier failed
  // write, even if nothing is left to flush now.
  if (std::fflush(out) == 0 && !std::ferror(out)) return true;
  NoteWriteFailure();
  return false;
}

// An empty string means success. FlushReport records a cause before it returns false, so the
// stored value is not 0 below, and it is the first cause rather than the latest.
std::string ReportWriteError(std::FILE* out) {
  if (FlushReport(out)) return std::string();
  return std::strerror(g_report_write_errno.load());
}

std::string CsvField(const std::string& text) {
  // A spreadsheet takes a cell that starts like this for a formula: the
  // quote keeps it text (the OWASP rule).
  const bool formula_like =
      !text.empty() &&
      std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
  // The quote is added before the test for separators, so both rules can apply: -1,5 first becomes
  // '-1,5 and then, for its comma, is wrapped in double quotes as well.
  const std::string cell = formula_like ? "'" + text : text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string field = "\"";
  for (const char c : cell) {
    // A double quote inside a quoted field is written twice, or it would end the field early.
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

std::unique_ptr<ReportSink> MakeJsonLinesSink(
    std::FILE* out, std::vector<uint64_t> list_indices) {
  return std::make_unique<JsonLinesSink>(out, std::move(list_indices));
}

// Empty text passes. The tests are the same as in DecodeUtf8, so a change to what counts as
// well-formed belongs in both.
bool IsUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
      point = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      point = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      point = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails here, before its missing bytes would be
    // read. i is below text.size(), so the difference cannot wrap.
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      point = (point << 6) | (next & 0x3f);
    }
    // Indexed by length, to catch overlong forms. Surrogates need the range test as well: ed a0 80
    // is long enough for its point, but decodes to 0xd800.
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10ffff ||
        (point >= 0xd800 && point <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Rounds up to whole groups of three bytes: 4 bytes make 2 groups and so 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    // Goes through unsigned char, since a byte from 0x80 up would be sign-extended where char is
    // signed and set bits outside its place.
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i]))
                     << 16;
    if (left > 1) {
      group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1]))
               << 8;
    }
    if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    // Missing bytes are zero bits in group, and their characters become padding: "Hi" gives the
    // group 0x486900 and so "SGk=".
    text += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    text += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return text;
}

}  // namespace quorvel_cli
