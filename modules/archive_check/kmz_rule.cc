// Zipped map data (.kmz): a KML document, well-formed, as every KML file
// of the package must be.
#include <string>

#include "package_rules.h"

namespace archive_check {

namespace {

class KmzRule : public PackageRule {
 public:
  std::string KindName() const override { return "KMZ map"; }

  bool ReadsPart(const std::string& name) const override {
    return EndsWith(name, ".kml");
  }

  void Part(const std::string& name, const uint8_t* data, size_t length,
            Findings* findings) override {
    CheckXmlPart(name, data, length, findings);
  }

  void Finish(const PackageMembers& members, Findings* findings) override {
    for (const std::string& name : members.names) {
      if (EndsWith(name, ".kml")) return;
    }
    ReportMissingPart("doc.kml", "a KMZ file holds its map as a .kml file",
                      findings);
  }
};

}  // namespace

std::unique_ptr<PackageRule> NewKmzRule() {
  return std::make_unique<KmzRule>();
}

}  // namespace archive_check
