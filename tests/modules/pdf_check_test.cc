// PdfCheck on the PDFs of testdata/pdf and on byte edits of them: its checks
// called directly, and the module through a real checker.
#include "pdf_check.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/module_checker.h"
#include "pdf_structure.h"

namespace qv::testing {
namespace {

using pdf_check::CheckResult;
using pdf_check::Finding;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::string Fixture(const std::string& name) {
  return ReadFile(std::string(QV_PDF_TESTDATA_DIR) + "/" + name);
}

CheckResult Check(const std::string& bytes,
                  const pdf_check::Settings& settings = {}) {
  return pdf_check::CheckPdf(reinterpret_cast<const uint8_t*>(bytes.data()),
                             bytes.size(), settings);
}

std::vector<std::string> Texts(const CheckResult& result,
                               Finding::Level level) {
  std::vector<std::string> texts;
  for (const Finding& finding : result.findings) {
    if (finding.level == level) texts.push_back(finding.text);
  }
  return texts;
}
std::vector<std::string> Errors(const CheckResult& result) {
  return Texts(result, Finding::Level::kError);
}
std::vector<std::string> Warnings(const CheckResult& result) {
  return Texts(result, Finding::Level::kWarning);
}

// The first byte of the data of the first stream whose dictionary holds
// the given text.
size_t StreamData(const std::string& pdf, const std::string& dictionary_text) {
  const size_t key = pdf.find(dictionary_text);
  if (key == std::string::npos) return std::string::npos;
  return pdf.find("stream\n", key) + 7;
}

TEST(PdfCheckTest, IntactFilesAreClean) {
  const struct {
    const char* name;
    int64_t pages;
    bool encrypted;
    bool linearized;
  } cases[] = {
      {"sample.pdf", 3, false, false},
      {"objstreams.pdf", 3, false, false},
      {"linearized.pdf", 3, false, true},
      {"encrypted-open.pdf", 3, true, false},  // empty user password
      {"photo.pdf", 1, false, false},
      {"updated.pdf", 3, false, false},  // an incremental update
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckResult result = Check(Fixture(c.name));
    EXPECT_THAT(result.findings, IsEmpty());
    EXPECT_EQ(result.pages, c.pages);
    EXPECT_EQ(result.encrypted, c.encrypted);
    EXPECT_EQ(result.linearized, c.linearized);
    EXPECT_GT(result.streams, 0u);
  }
}

TEST(PdfCheckTest, DamageIsAnError) {
  const std::string sample = Fixture("sample.pdf");
  const std::string open = Fixture("encrypted-open.pdf");
  const size_t content = StreamData(sample, "/FlateDecode");
  const size_t encrypted_content = StreamData(open, "/FlateDecode");
  ASSERT_NE(content, std::string::npos);
  ASSERT_NE(encrypted_content, std::string::npos);
  auto flip = [](std::string bytes, size_t at) {
    bytes[at] ^= 0x10;
    return bytes;
  };
  auto zero = [](std::string bytes, size_t at, size_t count) {
    bytes.replace(at, count, std::string(count, '\0'));
    return bytes;
  };
  const struct {
    const char* what;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"second half cut", sample.substr(0, sample.size() / 2), ""},
      {"last 16 bytes cut", sample.substr(0, sample.size() - 16),
       "no %%EOF marker"},
      {"a bit of compressed stream data flipped", flip(sample, content + 20),
       "object"},
      {"a bit flipped in an encrypted stream",
       flip(open, encrypted_content + 20), "object"},
      {"zeroed range in the objects", zero(sample, sample.size() / 2, 200), ""},
      {"cross-reference offset wrong",
       flip(sample, sample.rfind(" 00000 n") - 1),
       "cross-reference table is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(Errors(Check(c.bytes)), Contains(HasSubstr(c.text)));
  }
}

TEST(PdfCheckTest, DataBehindTheLastEofIsAWarningWithItsSize) {
  const std::string garbage = "this is no incremental update";
  for (const char* name : {"sample.pdf", "linearized.pdf", "updated.pdf"}) {
    SCOPED_TRACE(name);
    const std::string pdf = Fixture(name);
    const CheckResult result = Check(pdf + garbage);
    EXPECT_THAT(Errors(result), IsEmpty());
    EXPECT_THAT(Warnings(result),
                ElementsAre(HasSubstr(std::to_string(garbage.size()) +
                                      " bytes of data behind the last %%EOF")));
  }
  // Line ends and spaces behind %%EOF are not data.
  EXPECT_THAT(Check(Fixture("sample.pdf") + "\r\n  \n").findings, IsEmpty());
}

TEST(PdfCheckTest, LockedFileIsAWarningAndItsStructureStillChecked) {
  const std::string locked = Fixture("encrypted.pdf");
  const CheckResult result = Check(locked);
  EXPECT_TRUE(result.encrypted);
  EXPECT_THAT(Errors(result), IsEmpty());
  EXPECT_THAT(Warnings(result),
              ElementsAre("encrypted: contents not verified"));

  // An object moved away from where the cross-reference table says.
  std::string moved = locked;
  const size_t object = moved.find("4 0 obj");
  moved.replace(object, 7, "4 0 jbo");
  EXPECT_THAT(Errors(Check(moved)),
              Contains(HasSubstr("object 4 0: the cross-reference table "
                                 "points at byte")));
}

TEST(PdfCheckTest, PageTreeCountMustMatchItsPages) {
  std::string pdf = Fixture("sample.pdf");
  const size_t count = pdf.find("/Count 3");
  ASSERT_NE(count, std::string::npos);
  pdf[count + 7] = '4';
  const CheckResult result = Check(pdf);
  EXPECT_THAT(Errors(result), IsEmpty());
  EXPECT_THAT(Warnings(result),
              Contains(HasSubstr("counts 4 pages but holds 3")));
}

TEST(PdfCheckTest, WrongLinearizationHintsAreWarnings) {
  // The hint stream's offset in the linearization dictionary, one off: the
  // document reads, a viewer loading it page by page is misled.
  std::string pdf = Fixture("linearized.pdf");
  const size_t hints = pdf.find("/H [ ");
  ASSERT_NE(hints, std::string::npos);
  pdf[hints + 5] = static_cast<char>(pdf[hints + 5] + 1);
  const CheckResult result = Check(pdf);
  EXPECT_THAT(Warnings(result), Contains(HasSubstr("linearization")));
}

TEST(PdfCheckTest, LinearizationParametersOutsideTheFileAreNotFollowed) {
  // A parameter dictionary whose entries are not numbers inside the file
  // once kept qpdf's hint check looping for minutes: each is reported, and
  // the check ends at once.
  struct Case {
    const char* find;
    const char* replace;
    const char* reason;
  } cases[] = {
      {"/L 3771", "/L 3w71", "has no usable L"},
      {"/E 1201", "/E -201", "has no usable E"},
      {"/T 3452", "/T 9452", "has no usable T"},
      {"/H [ 601 133", "/H [ 601 x33", "has no usable H"},
      {"/H [ 601 133", "/H [ 9601 33", "places its hints outside the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replace);
    std::string pdf = Fixture("linearized.pdf");
    const size_t at = pdf.find(c.find);
    ASSERT_NE(at, std::string::npos);
    pdf.replace(at, std::strlen(c.find), c.replace);
    const auto started = std::chrono::steady_clock::now();
    const CheckResult result = Check(pdf);
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::seconds(5));
    EXPECT_THAT(Warnings(result), Contains(HasSubstr(c.reason)));
  }
}

TEST(PdfCheckTest, EmbeddedJpegIsDecoded) {
  const std::string photo = Fixture("photo.pdf");
  const size_t jpeg = StreamData(photo, "/DCTDecode");
  ASSERT_NE(jpeg, std::string::npos);
  const size_t end = photo.find("endstream", jpeg);
  const size_t scan = photo.find("\xff\xda", jpeg);  // start of scan
  ASSERT_LT(scan, end);
  // A zeroed range in the middle of the entropy-coded data, which qpdf
  // does not decode; and the image's last bytes gone, end marker and all.
  std::string zeroed = photo;
  const size_t middle = scan + (end - scan) / 2;
  zeroed.replace(middle, 32, std::string(32, '\0'));
  std::string cut = photo;
  cut.replace(end - 40, 40, std::string(40, ' '));
  for (const std::string& damaged : {zeroed, cut}) {
    EXPECT_THAT(Errors(Check(damaged)),
                Contains(HasSubstr("object 5 0, embedded JPEG, at byte")));
  }
  EXPECT_THAT(Check(photo).findings, IsEmpty());

  // The checker gets exactly the stored JPEG.
  pdf_check::Settings settings;
  size_t handed_over = 0;
  settings.jpeg_checker = [&](const uint8_t* data, size_t length) {
    handed_over = length;
    EXPECT_EQ(data[0], 0xff);
    return std::vector<pdf_check::ImageFinding>{
        {Finding::Level::kError, 300, "scan 1 is damaged"}};
  };
  EXPECT_THAT(Errors(Check(photo, settings)),
              ElementsAre("object 5 0, embedded JPEG, at byte 300 of the "
                          "image: scan 1 is damaged"));
  EXPECT_EQ(handed_over, end - jpeg);
}

TEST(PdfCheckTest, FindingsAreCappedWithASummary) {
  std::string pdf = Fixture("sample.pdf");
  pdf.replace(pdf.size() / 2, 400, std::string(400, '#'));
  pdf_check::Settings settings;
  settings.max_findings = 3;
  const CheckResult result = Check(pdf, settings);
  ASSERT_GT(result.findings.size(), 3u);
  EXPECT_THAT(result.findings.back().text, HasSubstr("more"));
  EXPECT_LE(result.findings.size(), 3u + 3u);
}

// qpdf's warnings and its linearization report go to its logger, never to
// the host's standard streams.
TEST(PdfCheckTest, QpdfNeverPrints) {
  std::string pdf = Fixture("linearized.pdf");
  pdf[pdf.find("/H [ ") + 5] += 1;
  pdf.replace(pdf.size() / 2, 100, std::string(100, '#'));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const CheckResult result = Check(pdf);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(result.findings, Not(IsEmpty()));
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST(PdfCheckTest, NoPdfIsAnError) {
  EXPECT_THAT(Errors(Check("")), ElementsAre(HasSubstr("empty")));
  EXPECT_THAT(Errors(Check(std::string(3000, 'x'))),
              ElementsAre(HasSubstr("not a PDF")));
}

TEST(PdfCheckTest, TailIsFoundBehindTheLastEof) {
  const struct {
    std::string bytes;
    bool has_eof;
    uint64_t trailing;
  } cases[] = {
      {"%PDF-1.4\n%%EOF\n", true, 0},
      {"%PDF-1.4\n%%EOF\r\nabc", true, 3},
      {"%PDF-1.4\n%%EOF\n%%EOF \n", true, 0},
      {"%PDF-1.4\n%%EO", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const pdf_check::PdfTail tail = pdf_check::ReadTail(
        reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(tail.has_eof, c.has_eof);
    EXPECT_EQ(tail.trailing, c.trailing);
  }
}

class PdfCheckModuleTest : public ::testing::Test {
 protected:
  FileReport Test(const std::string& bytes) {
    ModuleChecker checker(
        std::filesystem::absolute("../lib/quorvel/modules").string(),
        "PdfCheck", "*.pdf");
    EXPECT_NE(checker.handle(), nullptr) << QVGetLastError();
    if (checker.handle() == nullptr) return {};
    return checker.Test("doc.pdf", bytes);
  }
};

TEST_F(PdfCheckModuleTest, ReportsFindingsAsLinesWithTheFooterTexts) {
  const FileReport clean = Test(Fixture("linearized.pdf"));
  EXPECT_EQ(clean.errors, 0u);
  EXPECT_EQ(clean.warnings, 0u);
  EXPECT_EQ(clean.Footer(), "PDF 1.5|3 pages|not encrypted, linearized");

  const std::string sample = Fixture("sample.pdf");
  const FileReport cut = Test(sample.substr(0, sample.size() - 16));
  EXPECT_EQ(cut.errors, 1u);
  EXPECT_THAT(cut.Texts(QV_FORMAT_FILE_ERROR),
              Contains("E no %%EOF marker: the end of the file is missing"));

  const FileReport locked = Test(Fixture("encrypted.pdf"));
  EXPECT_EQ(locked.errors, 0u);
  EXPECT_THAT(locked.Texts(QV_FORMAT_FILE_WARNING),
              ElementsAre("W encrypted: contents not verified"));
}

}  // namespace
}  // namespace qv::testing
