// Android packages (.apk): AndroidManifest.xml, in compiled binary XML.
#include <string>

#include "member_names.h"
#include "package_rules.h"

namespace archive_check {

namespace {

class ApkRule : public PackageRule {
 public:
  std::string KindName() const override { return "Android package"; }

  bool ReadsPart(const std::string& name) const override {
    return name == "AndroidManifest.xml";
  }

  // A compiled manifest starts with the chunk header of a binary XML file:
  // type 3, header size 8.
  void Part(const std::string& name, const uint8_t* data, size_t length,
            Findings* findings) override {
    if (length >= 8 && data[0] == 3 && data[1] == 0 && data[2] == 8 &&
        data[3] == 0)
      return;
    findings->push_back(
        {Finding::Level::kError,
         "member \"" + name +
             "\" is not compiled binary XML (it does not start with the "
             "chunk header 03 00 08 00): Android does not install the "
             "package"});
  }

  void Finish(const PackageMembers& members, Findings* findings) override {
    if (!members.Has("AndroidManifest.xml"))
      ReportMissingPart("AndroidManifest.xml", "it describes the application",
                        findings);
  }
};

}  // namespace

std::unique_ptr<PackageRule> NewApkRule() {
  return std::make_unique<ApkRule>();
}

}  // namespace archive_check
