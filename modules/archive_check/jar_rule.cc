// Java archives (.jar) and web archives (.war): the manifest
// (META-INF/MANIFEST.MF), when there is one, is "Name: value" headers with
// their continuation lines, as the Java runtime reads it; a web archive's
// deployment descriptor (WEB-INF/web.xml) is well-formed.
#include <string>

#include "member_names.h"
#include "package_rules.h"

namespace archive_check {

namespace {

bool IsHeaderNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The first line that is no header, no continuation and no section break;
// 0 when every line is one.
size_t FirstBadManifestLine(const std::string& text) {
  size_t line_number = 0;
  size_t start = 0;
  bool after_header = false;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    ++line_number;
    if (line.empty()) {
      after_header = false;
    } else if (line[0] == ' ') {
      if (!after_header) return line_number;
    } else {
      const size_t colon = line.find(": ");
      if (colon == std::string::npos || colon == 0) return line_number;
      for (size_t i = 0; i < colon; ++i) {
        if (!IsHeaderNameByte(line[i])) return line_number;
      }
      after_header = true;
    }
    // A line ends with CR LF, LF or CR.
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return 0;
}

class JarRule : public PackageRule {
 public:
  explicit JarRule(std::string kind_name) : kind_name_(std::move(kind_name)) {}

  std::string KindName() const override { return kind_name_; }

  bool ReadsPart(const std::string& name) const override {
    return name == "META-INF/MANIFEST.MF" || name == "WEB-INF/web.xml";
  }

  void Part(const std::string& name, const uint8_t* data, size_t length,
            Findings* findings) override {
    if (name == "WEB-INF/web.xml") {
      CheckXmlPart(name, data, length, findings);
      return;
    }
    const size_t bad = FirstBadManifestLine(
        std::string(reinterpret_cast<const char*>(data), length));
    if (bad != 0) {
      findings->push_back(
          {Finding::Level::kError,
           "member \"META-INF/MANIFEST.MF\": line " + std::to_string(bad) +
               " is no \"Name: value\" header and no continuation of one; "
               "its bytes are as stored (the CRC holds), so the writer "
               "wrote it so"});
    }
  }

  void Finish(const PackageMembers&, Findings*) override {}

 private:
  const std::string kind_name_;
};

}  // namespace

std::unique_ptr<PackageRule> NewJarRule(const std::string& kind_name) {
  return std::make_unique<JarRule>(kind_name);
}

}  // namespace archive_check
