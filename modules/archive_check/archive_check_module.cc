// ArchiveCheck: reads every member of an archive or compressed stream from
// the bytes the checker hands over, verifies their checksums and the
// archive's own structure, and reports what is damaged.
//
// Settings of its section:
//   MaxOutputBytes  decompressed bytes one archive may give, sparse holes
//                   included (default 68719476736, 64 GiB; 0 for no limit);
//                   more is reported as a bomb
//   MaxExpansion    decompressed bytes allowed per byte of archive (default
//                   0, no limit)
//   MaxMembers      members checked per archive (default 10000000)
//   TimeBudget      seconds one archive may take (default 600), nested
//                   archives and the host's tests of its members included
//
// With a member walk (QVSetMemberWalk) it hands every member it reads to
// the host on the way, so that the archive is read once.
#include <archive.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "archive_check.h"
#include "package_rules.h"
#include "quorvel_module.h"

namespace {

class ArchiveCheck : public quorvel::Module {
 public:
  int32_t Init(TOConfig* config) override {
    quorvel::SettingReader reader(config, "ArchiveCheck");
    int32_t max_expansion = static_cast<int32_t>(settings_.max_expansion);
    int32_t max_members = static_cast<int32_t>(settings_.max_members);
    double max_output = static_cast<double>(settings_.max_output_bytes);
    double time_budget = settings_.time_budget_seconds;
    reader.Number("MaxOutputBytes", &max_output);
    reader.WholeNumber("MaxExpansion", &max_expansion);
    reader.WholeNumber("MaxMembers", &max_members);
    reader.Number("TimeBudget", &time_budget);
    if (!reader.problem().empty()) {
      return Refuse("%s", reader.problem().c_str());
    }
    // Beyond 2^63 bytes is no limit at all.
    settings_.max_output_bytes =
        max_output >= 9.2e18 ? 0
                             : static_cast<uint64_t>(std::max(max_output, 0.0));
    settings_.max_expansion = static_cast<uint64_t>(std::max(max_expansion, 0));
    settings_.max_members = static_cast<uint64_t>(std::max(max_members, 1));
    settings_.time_budget_seconds = std::max(time_budget, 0.001);
    return 1;
  }

  int32_t Identify(const unsigned char* data, size_t length, TOLogging* log,
                   TOConfig* config) override {
    archive_check::CheckResult result;
    if (!archive_check::IdentifyArchive(data, length, &result))
      return quorvel::kNotIdentified;
    // The same type text as the test gives: a ZIP named as a package kind
    // is tested as that kind.
    const std::unique_ptr<archive_check::PackageRule> rule =
        archive_check::PackageRuleFor(FileName(config));
    if (rule && result.format == "ZIP")
      result.format = rule->KindName() + " (ZIP)";
    Describe(result, log);
    return quorvel::kIdentified;
  }

  int32_t Test(const unsigned char* data, size_t length, TOLogging* log,
               TOConfig* config) override {
    return Report(
        archive_check::CheckPackage(data, length, FileName(config), Budgeted()),
        log);
  }

  int32_t TestMembers(const unsigned char* data, size_t length, TOLogging* log,
                      TOConfig* config, const QV_MEMBER_WALK& walk) {
    archive_check::VisitOptions visit;
    visit.max_member_size = walk.max_member_size;
    // A host that has had enough stops the handing over, not the check.
    bool handing = true;
    visit.visitor = [&walk, &handing](const archive_check::MemberInfo& member,
                                      const uint8_t* bytes, size_t size) {
      if (!handing) return true;
      QV_MEMBER handed{};
      handed.struct_size = sizeof handed;
      handed.state = !member.unreadable.empty() ? QV_MEMBER_UNREADABLE
                     : member.too_large         ? QV_MEMBER_TOO_LARGE
                                                : QV_MEMBER_INTACT;
      handed.name = member.whole_stream ? "" : member.name.c_str();
      handed.whole_stream = member.whole_stream ? 1 : 0;
      handed.modified = member.modified;
      handed.size = size;
      handed.data = handed.state == QV_MEMBER_INTACT ? bytes : nullptr;
      handed.reason = member.unreadable.c_str();
      handing = walk.visitor(walk.context, &handed) != 0;
      return true;
    };
    const archive_check::Settings settings = Budgeted();
    archive_check::CheckResult result;
    {
      const WalkDepth depth(&walks_in_progress_);
      result = archive_check::CheckPackage(data, length, FileName(config),
                                           settings, visit);
    }
    if (handing && !result.complete) HandOverTheRestUnread(result, walk);
    return Report(result, log);
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Its ending selects the rules of a package kind (.docx, .epub, .jar...).
  static std::string FileName(TOConfig* config) {
    const char* name = config != nullptr ? config->GetFileName() : nullptr;
    return name != nullptr ? name : "";
  }

  // Counts the walks in progress on this object: the host tests members,
  // nested archives among them, on the same object during a walk.
  class WalkDepth {
   public:
    explicit WalkDepth(int* depth) : depth_(depth) { ++*depth_; }
    ~WalkDepth() { --*depth_; }
    WalkDepth(const WalkDepth&) = delete;
    WalkDepth& operator=(const WalkDepth&) = delete;

   private:
    int* depth_;
  };

  // The settings of one check. The outermost archive's time budget is shared
  // by every archive nested in it: a nest of archives is one check.
  archive_check::Settings Budgeted() {
    archive_check::Settings settings = settings_;
    const Clock::time_point now = Clock::now();
    if (walks_in_progress_ == 0) {
      deadline_ =
          now +
          std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(settings_.time_budget_seconds));
      return settings;
    }
    const std::chrono::duration<double> left = deadline_ - now;
    settings.time_budget_seconds = std::max(left.count(), 0.0);
    return settings;
  }

  // A walk that ended before the archive's end says so once, with the
  // reason the check gave.
  static void HandOverTheRestUnread(const archive_check::CheckResult& result,
                                    const QV_MEMBER_WALK& walk) {
    std::string reason;
    for (const archive_check::Finding& finding : result.findings) {
      if (finding.level != archive_check::Finding::Level::kNote)
        reason = finding.text;
    }
    if (reason.empty()) return;
    QV_MEMBER rest{};
    rest.struct_size = sizeof rest;
    rest.state = QV_MEMBER_NOT_READ;
    rest.name = "";
    rest.reason = reason.c_str();
    walk.visitor(walk.context, &rest);
  }

  int32_t Report(const archive_check::CheckResult& result, TOLogging* log) {
    if (!result.format.empty()) Describe(result, log);
    return quorvel::ReportFindings(result.findings, log);
  }

  // Type text the format, D text the member count, V text the total size.
  static void Describe(const archive_check::CheckResult& result,
                       TOLogging* log) {
    log->SetTypeText("%s", result.format.c_str());
    log->SetDText("%llu member%s",
                  static_cast<unsigned long long>(result.members),
                  result.members == 1 ? "" : "s");
    log->SetVText("%llu bytes",
                  static_cast<unsigned long long>(result.total_size));
  }

  archive_check::Settings settings_;
  int walks_in_progress_ = 0;
  Clock::time_point deadline_;
};

const char* VersionText() {
  static const std::string text =
      std::string("ArchiveCheck " QUORVEL_MODULE_VERSION " (") +
      archive_version_string() + ")";
  return text.c_str();
}

}  // namespace

QUORVEL_EXPORT_MODULE(ArchiveCheck)
QUORVEL_EXPORT_MODULE_MEMBER_WALK(ArchiveCheck)
QUORVEL_EXPORT_MODULE_VERSION(VersionText())
