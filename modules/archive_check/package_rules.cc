/*
 * Picks the rule for a package kind by the ending of the file's name and runs it alongside the ZIP
 * checks in one walk over the archive. CheckPackage wraps the caller's visitor in its own, which
 * records names, sizes and damage, hands intact parts to the rule and then passes the member on.
 * Finish comes after the walk, and only when the ZIP checks found no error, because it judges what
 * is absent. The other functions are helpers that rules share for resolving references, comparing
 * names and wording findings.
 */
#include "package_rules.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <vector>

#include "member_names.h"
#include "xml_part.h"

namespace archive_check {

namespace {

// Parts larger than this are not read by the rules (a note says so); the
// ZIP checks still read them to their end.
constexpr uint64_t kMaxPartBytes = uint64_t{512} << 20;

// make builds a new rule at each call, because a rule such as OpcRule gathers relationships from
// one archive and must not carry them into the next.
struct KindEntry {
  const char* ending;
  std::function<std::unique_ptr<PackageRule>()> make;
};

// Which rule a file's name selects.
const std::vector<KindEntry>& KindTable() {
  // Built once, on the first call, and shared by reference after that. Each ending has its single
  // dot at the front, so a name matches at most one entry and the order of the rows does not
  // matter. The lambdas serve the factories that need a kind name.
  static const std::vector<KindEntry> table = {
      {".docx", [] { return NewOoxmlRule("OOXML document"); }},
      {".docm", [] { return NewOoxmlRule("OOXML document"); }},
      {".xlsx", [] { return NewOoxmlRule("OOXML workbook"); }},
      {".xlsm", [] { return NewOoxmlRule("OOXML workbook"); }},
      {".pptx", [] { return NewOoxmlRule("OOXML presentation"); }},
      {".pptm", [] { return NewOoxmlRule("OOXML presentation"); }},
      {".3mf", NewThreeMfRule},
      {".odt", NewOdfRule},
      {".ods", NewOdfRule},
      {".odp", NewOdfRule},
      {".odg", NewOdfRule},
      {".epub", NewEpubRule},
      {".jar", [] { return NewJarRule("Java archive"); }},
      {".war", [] { return NewJarRule("Java web archive"); }},
      {".whl", NewWheelRule},
      {".apk", NewApkRule},
      {".xpi", NewXpiRule},
      {".kmz", NewKmzRule},
      {".npz", NewNpzRule},
      {".cbz", NewComicBookRule},
  };
  return table;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A percent sign without two hex digits behind it is kept as it stands: "a%20b" becomes "a b",
// while "100%" and "%zz" come back unchanged. The text is decoded once, so "%2541" gives "%41",
// not "A".
std::string PercentDecoded(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded +=
          static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// tolower is undefined for negative values other than EOF, hence the unsigned char: a byte of a
// UTF-8 name can be negative as a plain char.
std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

// The name and method of the local header at the start of the file.
void ReadFirstLocalHeader(const uint8_t* data, size_t length,
                          PackageMembers* members) {
  // A local header has 30 fixed bytes, with little-endian numbers, before the name. If the file
  // does not start with one, first_method stays -1 and first_name empty; if just the name runs
  // past the end, the method is kept and the name stays empty.
  if (length < 30 || data[0] != 'P' || data[1] != 'K' || data[2] != 3 ||
      data[3] != 4)
    return;
  members->first_method = data[8] | data[9] << 8;
  const size_t name_length = data[26] | data[27] << 8;
  if (30 + name_length > length) return;
  members->first_name.assign(reinterpret_cast<const char*>(data + 30),
                             name_length);
}

// What a Mac's archiver adds beside each file: its resource fork and
// attributes, not the kind's parts.
bool IsMacResourceFork(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  return name.compare(0, 9, "__MACOSX/") == 0 ||
         name.compare(base, 2, "._") == 0;
}

}  // namespace

bool PackageMembers::Has(const std::string& name) const {
  if (names.count(name) != 0) return true;
  // Part names are compared without regard to case by the office formats,
  // and writers differ in it.
  const std::string lowered = Lowered(name);
  // The exact lookup above spares this scan when the spelling matches. A miss lowers every held
  // name, so its cost grows with the number of members.
  return std::any_of(names.begin(), names.end(), [&](const std::string& held) {
    return Lowered(held) == lowered;
  });
}

// Just the last ending counts: "report.docx.zip" gets null and so the plain ZIP checks.
std::unique_ptr<PackageRule> PackageRuleFor(const std::string& file_name) {
  for (const KindEntry& entry : KindTable()) {
    if (EndsWith(file_name, entry.ending)) return entry.make();
  }
  return nullptr;
}

// The slash stays on so that ResolvePartName can append a relative reference directly, and
// SourceFolder in the OPC rule relies on it when it looks for "_rels/" at the end.
std::string FolderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// The size test must come first: for a name shorter than the suffix the subtraction would wrap
// around and substr would throw.
bool EndsWith(const std::string& name, const std::string& suffix) {
  return name.size() >= suffix.size() &&
         Lowered(name.substr(name.size() - suffix.size())) == Lowered(suffix);
}

// With folder "word/", the target "../media/a%20b.png#x" loses its fragment and decodes to
// "../media/a b.png"; the path "word/../media/a b.png" then resolves to "media/a b.png".
std::string ResolvePartName(const std::string& folder,
                            const std::string& target) {
  // Fragment and query are cut off before decoding, so that an encoded "%23" or "%3F" stays part
  // of the member's name.
  std::string reference = target.substr(0, target.find('#'));
  reference = PercentDecoded(reference.substr(0, reference.find('?')));
  const std::string path = !reference.empty() && reference[0] == '/'
                               ? reference
                               : folder + reference;
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    // Decoding came first, so "%2e%2e" climbs as well. A climb above the top gives "", which is
    // also the result for "/" alone; OpcRule skips such targets.
    if (segment == "..") {
      if (segments.empty()) return "";
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string resolved;
  for (const std::string& segment : segments) {
    if (!resolved.empty()) resolved += '/';
    resolved += segment;
  }
  return resolved;
}

// Keeps the same signature as ReportMissingReference, because OpcRule chooses between the two
// through one pointer. The part's name goes through ShowName here, but why is inserted as given,
// so callers apply ShowName to names inside it.
void ReportMissingPart(const std::string& part, const std::string& why,
                       Findings* findings) {
  findings->push_back({Finding::Level::kError,
                       "the part \"" + ShowName(part) + "\" is missing (" +
                           why +
                           "): a member was lost, or the writer left it out"});
}

void ReportMissingReference(const std::string& part, const std::string& why,
                            Findings* findings) {
  findings->push_back({Finding::Level::kWarning,
                       "the part \"" + ShowName(part) + "\" is missing (" +
                           why +
                           "): the writer left it out, or a member was lost"});
}

// True means nothing was reported, which includes an empty part, for which the visitor is not
// called. OpcRule holds back what its visitor collected until this returns true.
bool CheckXmlPart(const std::string& name, const uint8_t* data, size_t length,
                  Findings* findings,
                  const std::function<void(const XmlElement&)>& visitor) {
  // Office suites write empty placeholders (LibreOffice's
  // Configurations2/accelerator/current.xml): no XML, and none expected.
  if (length == 0) return true;
  const std::string fault = ReadXmlPart(data, length, visitor);
  if (fault.empty()) return true;
  findings->push_back(
      {Finding::Level::kError,
       "member \"" + ShowName(name) + "\" is not well-formed XML (" + fault +
           "); its bytes are as stored (the CRC holds), so the writer "
           "wrote it so"});
  return false;
}

void CheckMimetypeMember(const PackageMembers& members,
                         const std::string& content,
                         const std::string& expected_prefix,
                         Findings* findings) {
  if (!members.Has("mimetype")) {
    findings->push_back(
        {Finding::Level::kWarning,
         "there is no \"mimetype\" member: readers that look for it first "
         "may not know the package (a writer's slip; the other parts are "
         "checked)"});
    return;
  }
  // first_method describes the member at the start of the file, so compression is judged only when
  // that member is the mimetype. Its text then starts at 30 header bytes plus 8 name bytes, the 38
  // of the message below, if there is no extra field.
  if (members.first_name != "mimetype") {
    findings->push_back(
        {Finding::Level::kWarning,
         "the \"mimetype\" member is not the first in the archive (the first "
         "is \"" +
             ShowName(members.first_name) +
             "\"): a writer's slip, readers that look for it at the start "
             "miss it"});
  } else if (members.first_method != 0) {
    findings->push_back(
        {Finding::Level::kWarning,
         "the \"mimetype\" member is compressed (method " +
             std::to_string(members.first_method) +
             "), not stored: a writer's slip, readers that look for its text "
             "at byte 38 miss it"});
  }
  // Content shorter than the prefix is a mismatch, while longer content passes, so one prefix can
  // cover a family of media types.
  if (content.compare(0, expected_prefix.size(), expected_prefix) != 0) {
    findings->push_back({Finding::Level::kWarning,
                         "the \"mimetype\" member says \"" + ShowName(content) +
                             "\", not " + expected_prefix +
                             "...: a writer's slip"});
  }
}

CheckResult CheckPackage(const uint8_t* data, size_t length,
                         const std::string& file_name, const Settings& settings,
                         const VisitOptions& visit) {
  std::unique_ptr<PackageRule> rule = PackageRuleFor(file_name);
  if (!rule) return CheckArchive(data, length, settings, visit);
  PackageMembers members;
  Findings rule_findings;
  VisitOptions chained;
  const bool host_walks = static_cast<bool>(visit.visitor);
  // One walk serves both sides, so the larger limit applies. A caller's limit of 1 MiB is raised
  // to 512 MiB for the rule, and a member of 2 MiB is then read here but withheld from the caller
  // further down.
  chained.max_member_size = host_walks
                                ? std::max(visit.max_member_size, kMaxPartBytes)
                                : kMaxPartBytes;
  chained.wants_bytes = [&](const MemberInfo& member) {
    return host_walks || rule->ReadsPart(member.name);
  };
  // Refers to the locals of this function, as wants_bytes does, so neither may be called after it
  // returns.
  chained.visitor = [&](const MemberInfo& member, const uint8_t* bytes,
                        size_t size) {
    members.names.insert(member.name);
    members.sizes[member.name] = size;
    // A damaged member is already in names, so Has finds it and a rule does not call it missing;
    // its bytes never reach Part.
    if (!member.unreadable.empty()) {
      members.damaged.insert(member.name);
    } else if (rule->ReadsPart(member.name) &&
               !IsMacResourceFork(member.name)) {
      if (member.too_large) {
        rule_findings.push_back(
            {Finding::Level::kNote, "member \"" + ShowName(member.name) +
                                        "\" is larger than " +
                                        std::to_string(kMaxPartBytes) +
                                        " bytes: its content is not checked"});
      } else {
        rule->Part(member.name, bytes, size, &rule_findings);
      }
    }
    if (!host_walks) return true;
    // Restores the caller's own limit: a member that was read just because the limit was raised is
    // shown as too large, with null bytes. The flag is set on a copy, as the walk's own record is
    // const.
    if (size > visit.max_member_size && member.unreadable.empty()) {
      MemberInfo large = member;
      large.too_large = true;
      return visit.visitor(large, nullptr, size);
    }
    return visit.visitor(member, bytes, size);
  };
  CheckResult result = CheckArchive(data, length, settings, chained);
  // The name spoke for a package but the content was not recognized as ZIP, so the rule's findings
  // are dropped and the result stands as it is.
  if (result.format != "ZIP") return result;
  result.format = rule->KindName() + " (ZIP)";
  // Members cut off by damage are the ZIP checks' to report: the rules
  // would only count the loss again.
  if (!result.complete || HasLevel(result.findings, Finding::Level::kError)) {
    // What the rule said about parts that were read intact is still added; Finish is what gets
    // left out.
    for (Finding& finding : rule_findings)
      result.findings.push_back(std::move(finding));
    return result;
  }
  // Has to come before Finish, since CheckMimetypeMember goes by first_name and first_method.
  ReadFirstLocalHeader(data, length, &members);
  rule->Finish(members, &rule_findings);
  for (Finding& finding : rule_findings)
    result.findings.push_back(std::move(finding));
  return result;
}

}  // namespace archive_check
