// Browser add-ons (.xpi): manifest.json, or the older install.rdf, which
// is well-formed.
#include <string>

#include "member_names.h"
#include "package_rules.h"

namespace archive_check {

namespace {

// Asks for install.rdf alone and passes it to CheckXmlPart. For manifest.json only its presence
// counts; its content is not read here.
class XpiRule : public PackageRule {
 public:
  std::string KindName() const override { return "browser add-on"; }

  bool ReadsPart(const std::string& name) const override {
    return name == "install.rdf";
  }

  void Part(const std::string& name, const uint8_t* data, size_t length,
            Findings* findings) override {
    CheckXmlPart(name, data, length, findings);
  }

  // Either file is enough, so an older add-on passes with install.rdf alone. When both are absent,
  // the finding names manifest.json, the current form.
  void Finish(const PackageMembers& members, Findings* findings) override {
    if (!members.Has("manifest.json") && !members.Has("install.rdf"))
      ReportMissingPart("manifest.json",
                        "it describes the add-on (older ones have "
                        "install.rdf instead)",
                        findings);
  }
};

}  // namespace

std::unique_ptr<PackageRule> NewXpiRule() {
  return std::make_unique<XpiRule>();
}

}  // namespace archive_check
