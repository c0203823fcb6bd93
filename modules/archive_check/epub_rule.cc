// EPUB e-books: the "mimetype" member first and stored, META-INF/
// container.xml naming the package document, the package document there and
// well-formed, every resource its manifest lists inside the book present,
// and every XML part (XHTML, navigation, SVG) well-formed.
#include <map>
#include <string>
#include <vector>

#include "member_names.h"
#include "package_rules.h"
#include "xml_part.h"

namespace archive_check {

namespace {

constexpr size_t kMaxMissingItems = 20;
constexpr size_t kMimetypeKept = 200;

// An href counts as remote if "://" occurs anywhere in it; data: and mailto: need their own tests
// because they carry no "://". Both comparisons are case-sensitive.
bool IsRemote(const std::string& href) {
  return href.find("://") != std::string::npos ||
         href.compare(0, 5, "data:") == 0 || href.compare(0, 7, "mailto:") == 0;
}

class EpubRule : public PackageRule {
 public:
  std::string KindName() const override { return "EPUB"; }

  // HTML files that are not XHTML are the book's own business: only the
  // parts that must be XML are read.
  bool ReadsPart(const std::string& name) const override {
    return name == "mimetype" || EndsWith(name, ".xml") ||
           EndsWith(name, ".opf") || EndsWith(name, ".ncx") ||
           EndsWith(name, ".xhtml") || EndsWith(name, ".svg") ||
           EndsWith(name, ".smil");
  }

  void Part(const std::string& name, const uint8_t* data, size_t length,
            Findings* findings) override {
    if (name == "mimetype") {
      // At most the first 200 bytes are kept, whatever the member's size; Finish hands them to
      // CheckMimetypeMember.
      mimetype_.assign(reinterpret_cast<const char*>(data),
                       std::min(length, kMimetypeKept));
    } else if (name == "META-INF/container.xml") {
      CheckXmlPart(name, data, length, findings,
                   [this](const XmlElement& element) {
                     // The first rootfile with a non-empty full-path wins: once package_ is set,
                     // later ones are ignored.
                     if (element.name == "rootfile" && package_.empty())
                       package_ = element.Attribute("full-path");
                   });
      // Set whatever CheckXmlPart answered, so that Finish can tell a container that was never
      // handed over from one that names no package document.
      container_read_ = true;
    } else if (EndsWith(name, ".opf")) {
      // Lists are gathered for every .opf member, because the container may come later in the
      // archive and which one is the package document is settled only in Finish.
      std::vector<std::string> items;
      const std::string folder = FolderOf(name);
      // The list is stored only when the check succeeds. A partly collected one is dropped, and
      // Finish then reports no missing resources for that document.
      if (CheckXmlPart(
              name, data, length, findings, [&](const XmlElement& element) {
                const std::string href = element.Attribute("href");
                // Manifest hrefs are relative to the package document's folder, so they are
                // resolved against it before being compared with member names.
                if (element.name == "item" && !href.empty() && !IsRemote(href))
                  items.push_back(ResolvePartName(folder, href));
              }))
        items_[name] = std::move(items);
    } else {
      CheckXmlPart(name, data, length, findings);
    }
  }

  // Needs what Part has collected, so it must run after the last part. Each early return stops
  // where the next step would have nothing to work from.
  void Finish(const PackageMembers& members, Findings* findings) override {
    CheckMimetypeMember(members, mimetype_, "application/epub+zip", findings);
    if (!members.Has("META-INF/container.xml")) {
      ReportMissingPart("META-INF/container.xml",
                        "it names the book's package document", findings);
      return;
    }
    if (!container_read_) return;
    if (package_.empty()) {
      findings->push_back({Finding::Level::kError,
                           "META-INF/container.xml names no package document "
                           "(no rootfile with a full-path): the writer left "
                           "it out"});
      return;
    }
    if (!members.Has(package_)) {
      ReportMissingPart(package_,
                        "META-INF/container.xml names it as the "
                        "package document",
                        findings);
      return;
    }
    const auto items = items_.find(package_);
    // No list was kept under this name, for instance because it does not end in .opf or its XML
    // check failed, so there is nothing to compare.
    if (items == items_.end()) return;
    size_t missing = 0;
    for (const std::string& item : items->second) {
      if (item.empty() || members.Has(item)) continue;
      // Counting goes on past the limit so that the closing warning can give the remainder.
      if (++missing > kMaxMissingItems) continue;
      ReportMissingReference(
          item, "the manifest of \"" + ShowName(package_) + "\" lists it",
          findings);
    }
    // With 23 missing resources, 20 are reported one by one and this warning says 3 more.
    if (missing > kMaxMissingItems)
      findings->push_back(
          {Finding::Level::kWarning,
           std::to_string(missing - kMaxMissingItems) +
               " more resources the package document lists are missing"});
  }

 private:
  std::string mimetype_;
  bool container_read_ = false;
  std::string package_;
  // Each package document's resources, by its name.
  std::map<std::string, std::vector<std::string>> items_;
};

}  // namespace

std::unique_ptr<PackageRule> NewEpubRule() {
  return std::make_unique<EpubRule>();
}

}  // namespace archive_check
