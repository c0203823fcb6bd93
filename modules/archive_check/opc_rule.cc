// Office Open XML documents (.docx, .xlsx, .pptx) and 3D manufacturing
// packages (.3mf), both Open Packaging Conventions packages: the content
// types part, the package's relationships and the main part they name,
// every relationship's target inside the package, and every XML part
// well-formed.
#include <string>
#include <vector>

#include "member_names.h"
#include "package_rules.h"
#include "xml_part.h"

namespace archive_check {

namespace {

// Missing targets reported one by one; the rest are counted.
constexpr size_t kMaxMissingTargets = 20;

struct Relationship {
  std::string source;  // the relationships part that holds it
  std::string id;
  std::string target;  // resolved to a part name
};

// The folder a relationships part's targets are relative to:
// "word/_rels/document.xml.rels" speaks for "word/document.xml".
std::string SourceFolder(const std::string& rels_name) {
  std::string folder = FolderOf(rels_name);
  const std::string marker = "_rels/";
  if (folder.size() >= marker.size() &&
      folder.compare(folder.size() - marker.size(), marker.size(), marker) == 0)
    return folder.substr(0, folder.size() - marker.size());
  return folder;
}

class OpcRule : public PackageRule {
 public:
  OpcRule(std::string kind_name, std::vector<std::string> main_types,
          std::string main_part_words)
      : kind_name_(std::move(kind_name)),
        main_types_(std::move(main_types)),
        main_part_words_(std::move(main_part_words)) {}

  std::string KindName() const override { return kind_name_; }

  // Legacy VML drawings are not XML that a parser accepts (their writers
  // leave tags open), so only the XML parts proper are read.
  bool ReadsPart(const std::string& name) const override {
    return EndsWith(name, ".xml") || EndsWith(name, ".rels") ||
           EndsWith(name, ".model");
  }

  void Part(const std::string& name, const uint8_t* data, size_t length,
            Findings* findings) override {
    if (!EndsWith(name, ".rels")) {
      CheckXmlPart(name, data, length, findings);
      return;
    }
    const std::string folder = SourceFolder(name);
    std::vector<Relationship> found;
    bool package_level = name == "_rels/.rels";
    const bool well_formed = CheckXmlPart(
        name, data, length, findings, [&](const XmlElement& element) {
          if (element.name != "Relationship") return;
          if (element.Attribute("TargetMode") == "External") return;
          const std::string type = element.Attribute("Type");
          const std::string target =
              ResolvePartName(folder, element.Attribute("Target"));
          if (package_level && IsMainType(type)) main_part_ = target;
          found.push_back({name, element.Attribute("Id"), target});
        });
    if (well_formed) {
      relationships_.insert(relationships_.end(), found.begin(), found.end());
    }
  }

  void Finish(const PackageMembers& members, Findings* findings) override {
    if (!members.Has("[Content_Types].xml"))
      ReportMissingPart("[Content_Types].xml",
                        "every such package has its content types", findings);
    if (!members.Has("_rels/.rels")) {
      ReportMissingPart(
          "_rels/.rels",
          "the package's relationships name its " + main_part_words_, findings);
    } else if (main_part_.empty() && !members.damaged.count("_rels/.rels")) {
      findings->push_back({Finding::Level::kError,
                           "the package's relationships (_rels/.rels) name "
                           "no " +
                               main_part_words_ + ": the writer left it out"});
    }
    size_t missing = 0;
    for (const Relationship& relationship : relationships_) {
      if (relationship.target.empty() || members.Has(relationship.target) ||
          members.Has(relationship.target + "/"))
        continue;
      if (++missing > kMaxMissingTargets) continue;
      // The main part is the document; any other is one of its resources.
      const auto report = relationship.target == main_part_
                              ? ReportMissingPart
                              : ReportMissingReference;
      report(relationship.target,
             "relationship \"" + ShowName(relationship.id) + "\" of \"" +
                 ShowName(relationship.source) + "\" points at it",
             findings);
    }
    if (missing > kMaxMissingTargets)
      findings->push_back(
          {Finding::Level::kWarning,
           std::to_string(missing - kMaxMissingTargets) +
               " more relationships point at parts that are missing"});
  }

 private:
  bool IsMainType(const std::string& type) const {
    for (const std::string& main : main_types_) {
      if (type == main) return true;
    }
    return false;
  }

  const std::string kind_name_;
  const std::vector<std::string> main_types_;
  const std::string main_part_words_;
  std::vector<Relationship> relationships_;
  std::string main_part_;
};

}  // namespace

std::unique_ptr<PackageRule> NewOoxmlRule(const std::string& kind_name) {
  // Transitional and strict.
  return std::make_unique<OpcRule>(
      kind_name,
      std::vector<std::string>{
          "http://schemas.openxmlformats.org/officeDocument/2006/"
          "relationships/officeDocument",
          "http://purl.oclc.org/ooxml/officeDocument/relationships/"
          "officeDocument"},
      "main document part");
}

std::unique_ptr<PackageRule> NewThreeMfRule() {
  return std::make_unique<OpcRule>(
      "3MF model",
      std::vector<std::string>{
          "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"},
      "3D model part");
}

}  // namespace archive_check
