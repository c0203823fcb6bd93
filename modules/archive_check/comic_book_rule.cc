// Comic books (.cbz): pages as images in a ZIP. The ZIP checks are the
// whole test; under a member walk the host tests the pages themselves.
#include <string>

#include "package_rules.h"

namespace archive_check {

namespace {

class ComicBookRule : public PackageRule {
 public:
  std::string KindName() const override { return "comic book"; }
  bool ReadsPart(const std::string&) const override { return false; }
  void Part(const std::string&, const uint8_t*, size_t, Findings*) override {}
  void Finish(const PackageMembers&, Findings*) override {}
};

}  // namespace

std::unique_ptr<PackageRule> NewComicBookRule() {
  return std::make_unique<ComicBookRule>();
}

}  // namespace archive_check
