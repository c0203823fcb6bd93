// Python wheels (.whl): the .dist-info folder with its WHEEL, METADATA and
// RECORD files, and every file RECORD lists present with the size it
// gives.
#include <string>
#include <vector>

#include "member_names.h"
#include "package_rules.h"

namespace archive_check {

namespace {

// Caps the findings on listed files that are missing or differ in size, counted together. A
// missing WHEEL or METADATA is reported outside this count.
constexpr size_t kMaxRecordLines = 20;

// The fields of one line of a CSV file, quotes undone.
std::vector<std::string> CsvFields(const std::string& line) {
  // Starts with one empty field, so Finish can use fields[0] whatever the line holds.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one and commas are plain text: "a,""b""",,5 gives
      // the fields a,"b" and an empty one and 5.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Matches at the top level only: the first slash must be the one before RECORD, at 17 in
// "pkg-1.0.dist-info/RECORD".
bool IsRecord(const std::string& name) {
  const std::string suffix = ".dist-info/RECORD";
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) ==
             0 &&
         name.find('/') == name.size() - std::string("/RECORD").size();
}

// Part keeps a copy of the RECORD, and Finish compares it with the member list, so Finish has to
// come last. An empty record_name_ tells Finish that no RECORD was handed over.
class WheelRule : public PackageRule {
 public:
  std::string KindName() const override { return "Python wheel"; }

  bool ReadsPart(const std::string& name) const override {
    return IsRecord(name);
  }

  void Part(const std::string& name, const uint8_t* data, size_t length,
            Findings*) override {
    record_name_ = name;
    record_.assign(reinterpret_cast<const char*>(data), length);
  }

  void Finish(const PackageMembers& members, Findings* findings) override {
    if (record_name_.empty()) {
      std::string folder;
      for (const std::string& name : members.names) {
        // Looks for a top-level .dist-info folder to name in the finding. ".dist-info" has 10
        // characters, so its slash is at + 10 and the folder with its slash takes at + 11.
        const size_t at = name.find(".dist-info/");
        if (at != std::string::npos && name.find('/') == at + 10)
          folder = name.substr(0, at + 11);
      }
      ReportMissingPart(
          (folder.empty() ? std::string("NAME-VERSION.dist-info/") : folder) +
              "RECORD",
          "it lists the wheel's files", findings);
      return;
    }
    const std::string folder = FolderOf(record_name_);
    for (const char* required : {"WHEEL", "METADATA"}) {
      if (!members.Has(folder + required))
        ReportMissingPart(folder + required, "every wheel has it", findings);
    }
    size_t faults = 0;
    size_t start = 0;
    while (start < record_.size()) {
      size_t end = record_.find('\n', start);
      // The last line may lack a newline; start then moves past the end and the loop stops.
      if (end == std::string::npos) end = record_.size();
      std::string line = record_.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      const std::vector<std::string> fields = CsvFields(line);
      const std::string& path = fields[0];
      if (path.empty() || path.back() == '/') continue;
      const auto size = members.sizes.find(path);
      std::string fault;
      if (size == members.sizes.end()) {
        if (++faults <= kMaxRecordLines)
          ReportMissingPart(path, ShowName(record_name_) + " lists it",
                            findings);
        continue;
      }
      // The size may be left empty, as the wheel format has it for the RECORD's own line. A
      // damaged member is not compared by size either.
      if (fields.size() < 3 || fields[2].empty() ||
          members.damaged.count(path) != 0)
        continue;
      // Compared as decimal text, so a listed number of any length cannot overflow. A value with
      // other characters is passed over.
      const std::string& listed = fields[2];
      if (listed.find_first_not_of("0123456789") != std::string::npos ||
          std::to_string(size->second) == listed)
        continue;
      if (++faults <= kMaxRecordLines)
        findings->push_back(
            {Finding::Level::kError,
             "member \"" + ShowName(path) + "\" holds " +
                 std::to_string(size->second) + " bytes, " +
                 ShowName(record_name_) + " says " + listed +
                 ": the member is not the file the wheel was built with"});
    }
    // With 25 faults, 20 have their own line and this one says 5 more.
    if (faults > kMaxRecordLines)
      findings->push_back({Finding::Level::kError,
                           std::to_string(faults - kMaxRecordLines) +
                               " more files of the RECORD are missing or "
                               "differ in size"});
  }

 private:
  std::string record_name_;
  std::string record_;
};

}  // namespace

std::unique_ptr<PackageRule> NewWheelRule() {
  return std::make_unique<WheelRule>();
}

}  // namespace archive_check
