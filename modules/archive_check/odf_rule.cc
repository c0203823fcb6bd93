// OpenDocument files (.odt, .ods, .odp, .odg): the "mimetype" member first
// and stored, the manifest and the content part there and well-formed, and
// every file the manifest lists present.
#include <string>
#include <vector>

#include "member_names.h"
#include "package_rules.h"
#include "xml_part.h"

namespace archive_check {

namespace {

constexpr size_t kMaxMissingEntries = 20;
constexpr size_t kMimetypeKept = 200;

class OdfRule : public PackageRule {
 public:
  std::string KindName() const override { return "OpenDocument"; }

  bool ReadsPart(const std::string& name) const override {
    return name == "mimetype" || EndsWith(name, ".xml") ||
           EndsWith(name, ".rdf");
  }

  void Part(const std::string& name, const uint8_t* data, size_t length,
            Findings* findings) override {
    if (name == "mimetype") {
      mimetype_.assign(reinterpret_cast<const char*>(data),
                       std::min(length, kMimetypeKept));
      return;
    }
    if (name != "META-INF/manifest.xml") {
      CheckXmlPart(name, data, length, findings);
      return;
    }
    std::vector<std::string> entries;
    if (CheckXmlPart(name, data, length, findings,
                     [&entries](const XmlElement& element) {
                       if (element.name == "file-entry")
                         entries.push_back(element.Attribute("full-path"));
                     }))
      listed_ = std::move(entries);
  }

  void Finish(const PackageMembers& members, Findings* findings) override {
    CheckMimetypeMember(members, mimetype_,
                        "application/vnd.oasis.opendocument.", findings);
    if (!members.Has("META-INF/manifest.xml"))
      ReportMissingPart("META-INF/manifest.xml",
                        "it lists the files of the document", findings);
    if (!members.Has("content.xml"))
      ReportMissingPart("content.xml", "it holds the document's body",
                        findings);
    size_t missing = 0;
    for (const std::string& entry : listed_) {
      // The document itself ("/") and folders are no members; the office
      // suite's own settings (Configurations2/) are listed by some writers
      // that leave them out, and no reader needs them.
      if (entry.empty() || entry.back() == '/' || members.Has(entry) ||
          entry.compare(0, 16, "Configurations2/") == 0)
        continue;
      if (++missing > kMaxMissingEntries) continue;
      ReportMissingReference(entry, "META-INF/manifest.xml lists it", findings);
    }
    if (missing > kMaxMissingEntries)
      findings->push_back({Finding::Level::kWarning,
                           std::to_string(missing - kMaxMissingEntries) +
                               " more files the manifest lists are missing"});
  }

 private:
  std::string mimetype_;
  std::vector<std::string> listed_;
};

}  // namespace

std::unique_ptr<PackageRule> NewOdfRule() {
  return std::make_unique<OdfRule>();
}

}  // namespace archive_check
