// ZIP-based documents and packages (office documents, e-books, Java and
// Python packages...): the rules of each kind on top of the ZIP checks.
// A kind's rule sees every member of the member walk, reads the parts it
// needs (their XML through xml_part.h), and says at the end what the kind
// requires and the package lacks. One file per kind; the table in
// package_rules.cc maps file name endings to them.
#ifndef QUORVEL_MODULES_ARCHIVE_CHECK_PACKAGE_RULES_H_
#define QUORVEL_MODULES_ARCHIVE_CHECK_PACKAGE_RULES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "archive_check.h"
#include "common/xml_reading.h"
#include "findings.h"

namespace archive_check {

// The members a package holds, as the walk and its central directory name
// them, and the first local header.
struct PackageMembers {
  std::set<std::string> names;
  // Each member's size as read (for the damaged ones, as far as it was).
  std::map<std::string, uint64_t> sizes;
  // Members whose data does not decode: they are there, and the ZIP checks
  // have said what is wrong with them.
  std::set<std::string> damaged;
  // The name and method of the member at the start of the file.
  std::string first_name;
  int first_method = -1;

  bool Has(const std::string& name) const;
};

class PackageRule {
 public:
  virtual ~PackageRule() = default;
  // What the kind is called in the report's type text ("OOXML document").
  virtual std::string KindName() const = 0;
  // Whether the rule reads this member's bytes.
  virtual bool ReadsPart(const std::string& name) const = 0;
  // A member it reads, intact, with its bytes.
  virtual void Part(const std::string& name, const uint8_t* data, size_t length,
                    Findings* findings) = 0;
  // Once the archive was read to its end.
  virtual void Finish(const PackageMembers& members, Findings* findings) = 0;
};

// The rule for a file, by the ending of its name (case does not matter);
// null when the name is no package kind with rules of its own.
std::unique_ptr<PackageRule> PackageRuleFor(const std::string& file_name);

// The ZIP checks of CheckArchive, and the rules of the package kind the
// file's name says, when it has one.
CheckResult CheckPackage(const uint8_t* data, size_t length,
                         const std::string& file_name, const Settings& settings,
                         const VisitOptions& visit = {});

// Shared by the rules.

// The member a package refers to from folder (with its "/" at the end, or
// "") by target: a relative or absolute reference, percent-encoded, maybe
// with a fragment. "" when it leads outside the package.
std::string ResolvePartName(const std::string& folder,
                            const std::string& target);

// The folder of a member's name, with its "/" ("" at the top).
std::string FolderOf(const std::string& name);

// True when name ends with suffix, ignoring case.
bool EndsWith(const std::string& name, const std::string& suffix);

// A part that must be there and is not: an error. The archive's damage may
// be the cause (a member lost), or the writer never wrote it.
void ReportMissingPart(const std::string& part, const std::string& why,
                       Findings* findings);

// A part that another part refers to and that is not there: a warning. The
// package still opens, without what the reference stands for (an image, a
// thumbnail); writers leave such references behind.
void ReportMissingReference(const std::string& part, const std::string& why,
                            Findings* findings);

// Reads an XML part and reports it when it is not well-formed: its bytes
// are intact (the ZIP CRC holds), so its writer wrote it that way.
bool CheckXmlPart(
    const std::string& name, const uint8_t* data, size_t length,
    Findings* findings,
    const std::function<void(const qv::XmlElement&)>& visitor = {});

// The "mimetype" member of ODF and EPUB: first in the archive, stored, and
// holding the media type. expected_prefix is what the type must start
// with.
void CheckMimetypeMember(const PackageMembers& members,
                         const std::string& content,
                         const std::string& expected_prefix,
                         Findings* findings);

// The rules of each kind.
std::unique_ptr<PackageRule> NewOoxmlRule(const std::string& kind_name);
std::unique_ptr<PackageRule> NewThreeMfRule();
std::unique_ptr<PackageRule> NewOdfRule();
std::unique_ptr<PackageRule> NewEpubRule();
std::unique_ptr<PackageRule> NewJarRule(const std::string& kind_name);
std::unique_ptr<PackageRule> NewWheelRule();
std::unique_ptr<PackageRule> NewApkRule();
std::unique_ptr<PackageRule> NewXpiRule();
std::unique_ptr<PackageRule> NewKmzRule();
std::unique_ptr<PackageRule> NewNpzRule();
std::unique_ptr<PackageRule> NewComicBookRule();

}  // namespace archive_check

#endif  // QUORVEL_MODULES_ARCHIVE_CHECK_PACKAGE_RULES_H_
