// --format jsonl: one JSON object per file, then the summary record.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel.h"
#include "report/report_sink.h"
#include "report/sink_output.h"
#include "report/utf8.h"

namespace quorvel_cli {

namespace {

// Names and texts are bytes in any code page: what is not UTF-8 becomes
// U+FFFD rather than failing the run.
void PutJson(std::FILE* out, const nlohmann::json& object) {
  PutLine(out, object.dump(-1, ' ', false,
                           nlohmann::json::error_handler_t::replace));
}

// The lines the configuration wraps around a module's report: the text
// format's alone, but for a shard's report, from which quorvel merge writes
// the text report again.
bool IsFrameLine(int32_t kind) {
  // The list names the kinds to keep. A kind missing from it counts as a frame line, so File
  // leaves it out of "lines" when frame_lines_ is false.
  switch (kind) {
    case QV_FORMAT_FILE_MESSAGE:
    case QV_FORMAT_FILE_WARNING:
    case QV_FORMAT_FILE_ERROR:
    case QV_FORMAT_FILE_UNKNOWN:
    case QV_FORMAT_FILE_DIAGNOSTIC:
      return false;
    default:
      return true;
  }
}

class JsonLinesSink final : public ReportSink {
 public:
  JsonLinesSink(std::FILE* out, std::vector<uint64_t> list_indices,
                bool frame_lines)
      : out_(out),
        list_indices_(std::move(list_indices)),
        frame_lines_(frame_lines) {}

  void ReportFrame(const std::vector<ReportLine>&) override {}

  void File(const std::string& path, const FileResult& result) override {
    // nlohmann::json sorts its keys, so the order of these assignments does not set the order in
    // the output.
    nlohmann::json object = {{"path", path}};
    // PutJson replaces bad bytes, so two different paths could print alike. The exact bytes go in
    // beside it: the path 61 FF gives "path_bytes" as "Yf8=".
    if (!IsUtf8(path)) object["path_bytes"] = Base64(path);
    object["outcome"] = OutcomeName(result.outcome);
    object["errors"] = result.errors;
    object["warnings"] = result.warnings;
    object["size"] = result.size;
    // An empty time becomes null, so the key is present in every file record.
    object["modified"] = result.modified.empty()
                             ? nlohmann::json(nullptr)
                             : nlohmann::json(result.modified);
    const std::string modules = ModuleText(result);
    if (!modules.empty()) object["module"] = modules;
    // An explicit array prints as [] when there are no problems; a default json value would print
    // as null.
    nlohmann::json problems = nlohmann::json::array();
    for (const Problem& problem : result.problems) {
      problems.push_back({{"level", LineKindName(problem.kind)},
                          {"module", problem.module},
                          {"text", problem.text}});
    }
    object["problems"] = std::move(problems);
    nlohmann::json lines = nlohmann::json::array();
    for (const ReportLine& line : result.lines) {
      // Only "lines" is filtered; "problems" above is taken over whole.
      if (!frame_lines_ && IsFrameLine(line.kind)) continue;
      lines.push_back({{"kind", LineKindName(line.kind)}, {"text", line.text}});
    }
    object["lines"] = std::move(lines);
    if (!result.message.empty()) object["message"] = result.message;
    if (IsIdentification(result.outcome) && !result.type.empty()) {
      object["type"] = result.type;
    }
    // The nth call takes the nth index, so files must arrive in the order of list_indices_. With
    // {4, 9} the first two records get 4 and 9 and a third gets no "index"; an empty list gives
    // none at all.
    if (written_ < list_indices_.size()) {
      object["index"] = list_indices_[written_++];
    }
    PutJson(out_, object);
  }

  void Summary(const RunSummary& summary) override {
    const Totals& totals = summary.totals;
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
    // These two counts appear only when above zero, while those in the list above are written even
    // at 0. A reader must take a missing key as zero.
    if (totals.not_followed > 0) record["not_followed"] = totals.not_followed;
    if (totals.verified > 0) record["verified"] = totals.verified;
    if (summary.identify) {
      record["identified"] = totals.identified;
      record["unrecognised"] = totals.unrecognised;
    }
    record["complete"] = summary.complete;
    record["exit_status"] = summary.exit_status;
    if (!summary.shard.empty()) record["shard"] = summary.shard;
    if (!summary.run_id.empty()) record["run_id"] = summary.run_id;
    if (!summary.started.empty()) record["started"] = summary.started;
    if (!summary.ended.empty()) record["ended"] = summary.ended;
    if (!summary.identify) record["by_type"] = TypeSummaryJson(summary.by_type);
    // The single outer key "summary" tells this record from the file records, which have "path" at
    // the top level.
    PutJson(out_, {{"summary", std::move(record)}});
  }

 private:
  std::FILE* const out_;
  const std::vector<uint64_t> list_indices_;
  const bool frame_lines_;
  // Position in list_indices_ of the next index to hand out; it stops at the end of the list.
  size_t written_ = 0;
};

}  // namespace

std::unique_ptr<ReportSink> MakeJsonLinesSink(
    std::FILE* out, std::vector<uint64_t> list_indices, bool frame_lines) {
  return std::make_unique<JsonLinesSink>(out, std::move(list_indices),
                                         frame_lines);
}

bool IsUtf8(const std::string& text) {
  // Empty text counts as UTF-8. A length of 0 must end the loop, since removing nothing from rest
  // would repeat it forever.
  for (std::string_view rest = text; !rest.empty();) {
    const size_t length = DecodeUtf8(rest).length;
    if (length == 0) return false;
    rest.remove_prefix(length);
  }
  return true;
}

std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i]))
                     << 16;
    if (left > 1) {
      // Where char is signed, a byte of 0x80 or more would sign-extend without the cast and
      // overwrite the first byte's bits.
      group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1]))
               << 8;
    }
    if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    // Missing bytes count as zero bits and their characters become '=': the single byte 4D gives
    // "TQ==".
    text += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    text += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return text;
}

}  // namespace quorvel_cli
