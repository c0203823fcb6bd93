// ChecksumCheck: verifies a checksum list (.md5, .sha1, .sha256, .sha512,
// .sfv) by hashing every file it names, read from the list's own folder.
//
// Settings of its section:
//   MaxErrors  findings reported one by one (default 30); the rest are
//              summed up in one line per level
//
// The list's folder is that of the name the checker hands over, once the
// file of that name is found to hold the very bytes under test; bytes that
// come without such a file (a host's own buffer) cannot be checked, and the
// test fails rather than passing a list whose files were never read.
// Partial test mode hashes every file too: a hash says nothing until the
// whole file has gone through it.
#include <openssl/crypto.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "checksum_list.h"
#include "folder_files.h"
#include "quorvel_module.h"

namespace {

class ChecksumCheck : public quorvel::Module {
 public:
  int32_t Init(TOConfig* config) override {
    quorvel::SettingReader reader(config, "ChecksumCheck");
    int32_t max_findings = static_cast<int32_t>(settings_.max_findings);
    reader.WholeNumber("MaxErrors", &max_findings);
    if (!reader.problem().empty()) {
      return Refuse("%s", reader.problem().c_str());
    }
    settings_.max_findings = static_cast<size_t>(std::max(max_findings, 1));
    return 1;
  }

  int32_t Test(const unsigned char* data, size_t length, TOLogging* log,
               TOConfig* config) override {
    const char* given = config->GetFileName();
    const std::string name = given == nullptr ? "" : given;
    if (!checksum_check::FileHoldsBytes(name, data, length)) {
      log->LogMessage(
          "cannot check: the list's folder is unknown (no file of this "
          "name on disk holds these bytes)");
      return quorvel::kTestFailed;
    }
    checksum_check::FolderFiles files(checksum_check::FolderOf(name));
    const checksum_check::CheckResult result = checksum_check::CheckList(
        data, length, checksum_check::StyleOfName(name), &files, settings_);
    if (!result.completed) return quorvel::kTestFailed;
    Describe(result, log);
    // The check kept its findings to MaxErrors itself.
    return quorvel::ReportFindings(result.findings, log);
  }

 private:
  static void Describe(const checksum_check::CheckResult& result,
                       TOLogging* log) {
    std::string algorithms;
    for (checksum_check::Algorithm algorithm : result.algorithms) {
      algorithms += (algorithms.empty() ? "" : ", ") +
                    std::string(checksum_check::AlgorithmName(algorithm));
    }
    log->SetTypeText("checksum list%s%s%s", algorithms.empty() ? "" : " (",
                     algorithms.c_str(), algorithms.empty() ? "" : ")");
    log->SetDText("%zu file%s", result.entries, result.entries == 1 ? "" : "s");
    log->SetVText("%zu verified", result.verified);
  }

  checksum_check::Settings settings_;
};

const char* VersionText() {
  static const std::string text =
      std::string("ChecksumCheck " QUORVEL_MODULE_VERSION " (") +
      OpenSSL_version(OPENSSL_VERSION) + ", zlib " + zlibVersion() + ")";
  return text.c_str();
}

}  // namespace

QUORVEL_EXPORT_MODULE(ChecksumCheck)
QUORVEL_EXPORT_MODULE_VERSION(VersionText())
