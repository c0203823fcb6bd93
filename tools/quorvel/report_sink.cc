#include "report_sink.h"

#include <nlohmann/json.hpp>

namespace quorvel_cli {

namespace {

void PutLine(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
}

class TextSink final : public ReportSink {
 public:
  explicit TextSink(std::FILE* out) : out_(out) {}

  bool WantsReportFrame() const override { return true; }

  void ReportFrame(const std::vector<ReportLine>& lines) override {
    for (const ReportLine& line : lines) PutLine(out_, line.text);
  }

  void File(const std::string& path, const FileResult& result) override {
    if (result.outcome == Outcome::kIdentified) {
      PutLine(out_, path + ": " + result.type);
    } else if (result.outcome == Outcome::kUnrecognised) {
      PutLine(out_, path + ": not recognised");
    }
    ReportFrame(result.lines);
  }

 private:
  std::FILE* const out_;
};

class JsonLinesSink final : public ReportSink {
 public:
  JsonLinesSink(std::FILE* out, std::vector<uint64_t> list_indices)
      : out_(out), list_indices_(std::move(list_indices)) {}

  bool WantsReportFrame() const override { return false; }
  void ReportFrame(const std::vector<ReportLine>&) override {}

  void File(const std::string& path, const FileResult& result) override {
    nlohmann::json object = {{"path", path},
                             {"outcome", OutcomeName(result.outcome)},
                             {"errors", result.errors},
                             {"warnings", result.warnings}};
    nlohmann::json lines = nlohmann::json::array();
    for (const ReportLine& line : result.lines) {
      lines.push_back({{"kind", LineKindName(line.kind)}, {"text", line.text}});
    }
    object["lines"] = std::move(lines);
    if (!result.message.empty()) object["message"] = result.message;
    if (result.outcome == Outcome::kIdentified) object["type"] = result.type;
    if (written_ < list_indices_.size()) {
      object["index"] = list_indices_[written_++];
    }
    // Names and texts are bytes in any code page: what is not UTF-8 becomes
    // U+FFFD rather than failing the run.
    PutLine(out_, object.dump(-1, ' ', false,
                              nlohmann::json::error_handler_t::replace));
  }

 private:
  std::FILE* const out_;
  const std::vector<uint64_t> list_indices_;
  size_t written_ = 0;
};

}  // namespace

std::unique_ptr<ReportSink> MakeTextSink(std::FILE* out) {
  return std::make_unique<TextSink>(out);
}

std::unique_ptr<ReportSink> MakeJsonLinesSink(
    std::FILE* out, std::vector<uint64_t> list_indices) {
  return std::make_unique<JsonLinesSink>(out, std::move(list_indices));
}

}  // namespace quorvel_cli
