// The one reader of outside XML, on small documents: what it says of each,
// and that nothing outside the bytes reaches it (an external entity by path,
// file URL or http, an external DTD) and nothing is printed.
#include "common/xml_reading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/public_api_support.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;

// Four levels of ten: 10,000 copies of the innermost text, past libxml2's
// bound on entity expansion relative to the document's size.
std::string BillionLaughs() {
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n";
  laughs += "<!ENTITY lol0 \"lol\">\n";
  for (int i = 1; i < 10; ++i) {
    std::string value;
    for (int j = 0; j < 10; ++j) value += "&lol" + std::to_string(i - 1) + ";";
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + value + "\">\n";
  }
  laughs += "]>\n<lolz>&lol9;</lolz>\n";
  return laughs;
}

// A lead byte of EUC-JP followed by NULs: libxml2's conversion fails, and
// libxml2 would print that through its generic handler.
const char kBadEucJp[] =
    "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><r>\x8e\0\0\0\0</r>";
// The Windows build's libxml2 has no iconv: it knows no EUC-JP and stops at
// the declaration, before the root.
#ifdef _WIN32
const std::vector<std::string> kBadEucJpElements = {};
#else
const std::vector<std::string> kBadEucJpElements = {"r"};
#endif

struct Outcome {
  qv::XmlReading reading;
  std::vector<std::string> elements;
  std::string printed;
};

Outcome Read(const std::string& document) {
  Outcome outcome;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  outcome.reading =
      qv::ReadXml(reinterpret_cast<const uint8_t*>(document.data()),
                  document.size(), [&outcome](const qv::XmlElement& element) {
                    outcome.elements.push_back(element.name);
                  });
  outcome.printed = ::testing::internal::GetCapturedStderr() +
                    ::testing::internal::GetCapturedStdout();
  return outcome;
}

constexpr int kAnyLine = -1;

struct Case {
  const char* name;
  std::string document;
  bool well_formed;
  // 0: no fault; kAnyLine: a fault, wherever libxml2 places it.
  int fault_line;
  bool entity_bomb;
  std::vector<std::string> elements;
};

// Files outside the document that a careless reader would take in: an
// entity whose text is an element of its own, and a DTD that declares one.
class XmlReadingTest : public ::testing::Test {
 protected:
  XmlReadingTest() {
    WriteFile(outside_.File("leak.xml"), "<leaked/>");
    WriteFile(outside_.File("leak.dtd"),
              "<!ENTITY outside \"<leaked/>\">\n"
              "<!ATTLIST r leaked CDATA \"yes\">\n");
  }
  std::string Path(const std::string& name) const {
    return std::filesystem::path(outside_.File(name)).generic_string();
  }
  std::string Url(const std::string& name) const {
    const std::string path = Path(name);
    return "file://" + std::string(path.front() == '/' ? "" : "/") + path;
  }
  static std::string EntityDocument(const std::string& system_id) {
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY outside SYSTEM "
           "\"" +
           system_id + "\">\n]>\n<r>&outside;</r>\n";
  }

  ScratchDir outside_;
};

TEST_F(XmlReadingTest, SaysWhatItFoundAndReadsNothingOutsideTheBytes) {
  const std::vector<Case> cases = {
      {"well-formed",
       "<?xml version=\"1.0\"?>\n<r a=\"1\">\n  <c/>\n</r>\n",
       true,
       0,
       false,
       {"r", "c"}},
      {"cut inside its elements", "<r>\n  <c>\n", false, 2, false, {"r", "c"}},
      {"a control character", "<r>\n\x01</r>\n", false, 2, false, {"r"}},
      {"bytes that are not UTF-8",
       "<r>\n\xff\xfe</r>\n",
       false,
       2,
       false,
       {"r"}},
      {"bytes the declared encoding cannot convert",
       std::string(kBadEucJp, sizeof kBadEucJp - 1), false, kAnyLine, false,
       kBadEucJpElements},
      {"an encoding libxml2 does not know",
       "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?>\n<r/>\n",
       false,
       1,
       false,
       {}},
      {"billion laughs", BillionLaughs(), false, kAnyLine, true, {"lolz"}},
      {"an external entity by path",
       EntityDocument(Path("leak.xml")),
       true,
       0,
       false,
       {"r"}},
      {"an external entity by file URL",
       EntityDocument(Url("leak.xml")),
       true,
       0,
       false,
       {"r"}},
      {"an external entity over http",
       EntityDocument("http://127.0.0.1:9/leak.xml"),
       true,
       0,
       false,
       {"r"}},
      {"an external DTD",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"" + Url("leak.dtd") +
           "\">\n<r>&outside;</r>\n",
       true,
       0,
       false,
       {"r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Read(c.document);
    ASSERT_TRUE(outcome.reading.set_up);
    EXPECT_EQ(outcome.reading.well_formed, c.well_formed);
    EXPECT_EQ(outcome.reading.has_fault, c.fault_line != 0);
    if (c.fault_line > 0) {
      EXPECT_EQ(outcome.reading.fault.line, c.fault_line);
    }
    if (c.fault_line != 0) {
      EXPECT_THAT(outcome.reading.fault.message, Not(IsEmpty()));
    }
    EXPECT_EQ(outcome.reading.entity_bomb, c.entity_bomb);
    EXPECT_THAT(outcome.elements, ElementsAreArray(c.elements));
    EXPECT_EQ(outcome.printed, "");
  }
}

TEST_F(XmlReadingTest, HandsEachStartTagWithItsDepthAndAttributes) {
  const std::string document =
      "<p:r xmlns:p=\"urn:x\" p:a=\"1\" b=\"two\">\n"
      "  <c><d/></c>\n</p:r>\n";
  std::vector<std::pair<std::string, int>> seen;
  std::string a;
  std::string b;
  const qv::XmlReading reading =
      qv::ReadXml(reinterpret_cast<const uint8_t*>(document.data()),
                  document.size(), [&](const qv::XmlElement& element) {
                    seen.emplace_back(element.name, element.depth);
                    if (element.depth == 0) {
                      a = element.Attribute("a");
                      b = element.Attribute("b");
                    }
                  });
  EXPECT_TRUE(reading.well_formed);
  EXPECT_EQ(reading.root, "r");
  EXPECT_THAT(seen,
              ElementsAreArray({Pair("r", 0), Pair("c", 1), Pair("d", 2)}));
  EXPECT_EQ(a, "1");
  EXPECT_EQ(b, "two");
}

TEST_F(XmlReadingTest, KeepsTheOpenElementsOfACutAndAnUndeclaredPrefix) {
  const Outcome cut = Read("<r>\n  <c>\n    <d/>\n");
  EXPECT_TRUE(cut.reading.has_fault);
  EXPECT_THAT(cut.reading.open, ElementsAreArray({Pair("r", 1), Pair("c", 2)}));

  const Outcome undeclared = Read("<r>\n  <x:c/>\n</r>\n");
  EXPECT_TRUE(undeclared.reading.well_formed);
  EXPECT_FALSE(undeclared.reading.has_fault);
  ASSERT_TRUE(undeclared.reading.has_namespace_fault);
  EXPECT_EQ(undeclared.reading.namespace_fault.line, 2);
  EXPECT_THAT(undeclared.reading.namespace_fault.message, Not(IsEmpty()));
  EXPECT_EQ(undeclared.printed, "");
}

}  // namespace
}  // namespace qv::testing
