// SvgCheck on drawings written here and on byte edits of them: its checks
// called directly, and the module through a real checker.
#include "svg_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/module_checker.h"
#include "svg_parts.h"

namespace qv::testing {
namespace {

using svg_check::CheckResult;
using svg_check::Finding;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A drawing with the parts a renderer walks: a gradient, a group with a
// transform, a path, a <use> of it, text.
const char kDrawing[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\"\n"
    "     xmlns:xlink=\"http://www.w3.org/1999/xlink\"\n"
    "     width=\"48\" height=\"32\" viewBox=\"0 0 48 32\">\n"
    "  <defs>\n"
    "    <linearGradient id=\"sky\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">\n"
    "      <stop offset=\"0\" stop-color=\"#3465a4\"/>\n"
    "      <stop offset=\"1\" stop-color=\"#729fcf\"/>\n"
    "    </linearGradient>\n"
    "  </defs>\n"
    "  <rect width=\"48\" height=\"32\" fill=\"url(#sky)\"/>\n"
    "  <g transform=\"translate(4 4)\">\n"
    "    <path id=\"hill\" d=\"M0 24 C8 8 16 8 24 24 Z\" fill=\"#4e9a06\"/>\n"
    "    <use xlink:href=\"#hill\" x=\"16\"/>\n"
    "    <text x=\"2\" y=\"10\" font-size=\"6\">hills</text>\n"
    "  </g>\n"
    "</svg>\n";

// Packs the text as one complete gzip member. Adding 16 to the window bits makes zlib write a gzip
// header and trailer in place of its own, and calls can be joined to make a file of several
// members.
std::string Gzip(const std::string& text) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY),
            Z_OK);
  // deflateBound needs the initialised stream, as the bound depends on its settings. With that
  // much room a single deflate call with Z_FINISH reaches the end of the stream, which the check
  // below asks for.
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  // zlib's next_in may be declared without const, hence the cast; deflate only reads the input.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The pointer is good only as long as the string lives unchanged. Callers pass the length beside
// it, as a drawing under test may hold NUL bytes.
const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

CheckResult Check(const std::string& bytes,
                  const svg_check::Settings& settings = {}) {
  return svg_check::CheckSvg(Bytes(bytes), bytes.size(), settings);
}

// Puts all findings into one string, a line each, with "E " for an error and "W " for any other
// level. Level, wording and order can then be compared at once, and a result without findings
// gives an empty string.
std::string Texts(const CheckResult& result) {
  std::string texts;
  for (const Finding& finding : result.findings) {
    texts += (finding.level == Finding::Level::kError ? "E " : "W ") +
             finding.text + "\n";
  }
  return texts;
}

// Changes the first occurrence only, in a copy. If the text isn't there, the failed expectation
// names it, and replace then throws std::out_of_range for the position npos.
std::string Replaced(std::string text, const std::string& from,
                     const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(SvgCheckTest, IntactDrawingsAreClean) {
  const std::string drawing = kDrawing;
  // As a well-known illustration program writes the namespace: through an
  // entity of the internal DTD subset.
  const std::string with_entities =
      Replaced(Replaced(drawing, "<svg xmlns=\"http://www.w3.org/2000/svg\"",
                        "<!DOCTYPE svg [\n"
                        "  <!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n"
                        "  <!ENTITY hill_colour \"#4e9a06\">\n"
                        "]>\n<svg xmlns=\"&ns_svg;\""),
               "fill=\"#4e9a06\"", "fill=\"&hill_colour;\"");
  // Takes out width and height but leaves the viewBox, so the drawing has proportions and can be
  // drawn, yet states no size.
  const std::string no_size =
      Replaced(drawing, "width=\"48\" height=\"32\" ", "");
  // The image carries its bytes in a data: address, so it can be drawn without opening a file.
  const std::string with_image = Replaced(
      drawing, "</g>",
      "</g>\n<image width=\"1\" height=\"1\" xlink:href=\"data:image/png;"
      "base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNg"
      "AAAAAgABSK+kcQAAAABJRU5ErkJggg==\"/>");
  // The last case splits the drawing at byte 300 into two gzip members. gzip allows members one
  // after the other, so a reader that stopped after the first would see a drawing cut short.
  const struct {
    const char* name;
    std::string bytes;
    const char* kind;
    const char* size;
  } cases[] = {
      {"plain", drawing, "SVG", "48 x 32 px"},
      {"with a byte-order mark", "\xEF\xBB\xBF" + drawing, "SVG", "48 x 32 px"},
      {"entities of the internal subset", with_entities, "SVG", "48 x 32 px"},
      {"sized by its viewBox alone", no_size, "SVG", "no size of its own"},
      {"an embedded PNG", with_image, "SVG", "48 x 32 px"},
      {"compressed", Gzip(drawing), "SVGZ", "48 x 32 px"},
      {"compressed in two gzip members",
       Gzip(drawing.substr(0, 300)) + Gzip(drawing.substr(300)), "SVGZ",
       "48 x 32 px"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckResult result = Check(c.bytes);
    EXPECT_EQ(Texts(result), "");
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_TRUE(result.drawn);
    EXPECT_EQ(result.size, c.size);
    // KindOf looks at the bytes apart from the full check, and both have to name the same kind.
    EXPECT_EQ(svg_check::KindOf(Bytes(c.bytes), c.bytes.size()), c.kind);
  }
}

// Asks KindOf alone, without a file name to go by. The compressed drawing and the compressed text
// have the same gzip framing and differ only in what they inflate to; the web page holds a whole
// <svg> element, but not as its root.
TEST(SvgCheckTest, KindIsToldByTheBytes) {
  const struct {
    const char* name;
    std::string bytes;
    const char* kind;
  } cases[] = {
      {"a drawing", kDrawing, "SVG"},
      {"a compressed drawing", Gzip(kDrawing), "SVGZ"},
      {"a web page with a drawing in it",
       "<!DOCTYPE html><html><body>" + std::string(kDrawing) + "</body></html>",
       ""},
      {"other XML", "<?xml version=\"1.0\"?><note>svg</note>", ""},
      {"compressed text", Gzip("plain words, no drawing"), ""},
      {"a PNG signature", "\x89PNG\r\n\x1a\n", ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(svg_check::KindOf(Bytes(c.bytes), c.bytes.size()), c.kind);
  }
}

// Builds nested entities that each refer ten times to the one before. lol9 stands for 10^9 copies
// of "lol", 3,000,000,000 bytes, from a document of about 850 bytes. Each level refers only to the
// level below it, so this is growth without a loop, which a check for recursion alone wouldn't
// catch.
std::string BillionLaughs() {
  std::string doc =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n"
      "  <!ENTITY lol0 \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    doc += "  <!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) doc += "&lol" + std::to_string(i - 1) + ";";
    doc += "\">\n";
  }
  return doc +
         "]>\n<svg xmlns=\"http://www.w3.org/2000/svg\"><text>&lol9;</text>"
         "</svg>\n";
}

TEST(SvgCheckTest, DamageIsAnErrorAndAWritersSlipAWarning) {
  const std::string drawing = kDrawing;
  const std::string packed = Gzip(drawing);
  std::string flipped_packed = packed;
  // A byte in the middle of the compressed data. How inflating goes wrong from there depends on
  // the packed bits, so the case below expects just the start of an error.
  flipped_packed[packed.size() / 2] ^= 0x55;
  std::string crc_changed = packed;
  // A gzip member ends with a CRC-32 and a length of four bytes each, so this is the first byte of
  // the CRC. The data still inflates in full and only the comparison fails.
  crc_changed[packed.size() - 8] ^= 0x01;
  std::string unreadable = drawing;
  // 0xFF never occurs in UTF-8. Four bytes replace four, so the positions in the expected text are
  // those of the intact drawing.
  unreadable.replace(drawing.find("<path"), 4, "\xFF\xFE\xFF\xFE");
  // The offsets follow from the drawing's 616 bytes: 60 % is 616 * 6 / 10 = 369, half is 308, and
  // what is appended starts at 616. Any edit of kDrawing moves them and the line numbers.
  // substr(39) drops the XML declaration and its newline, because a declaration may stand only at
  // the very start of a document.
  const struct {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"cut at 60 %", drawing.substr(0, drawing.size() * 6 / 10),
       "E the file ends (byte 369) inside <svg> of line 4, with 1 element "
       "open: the file is cut short\n"},
      {"cut inside a start tag", drawing.substr(0, drawing.find("<use") + 7),
       "E the file ends (byte 526) inside <g> of line 12, with 2 elements "
       "open: the file is cut short\n"},
      {"bytes that are no characters", unreadable,
       "E the file is not well-formed XML at line 13, byte 454 (libxml2: "
       "Input is not proper UTF-8, indicate encoding ! Bytes: 0xFF 0xFE 0xFF "
       "0xFE)\n"},
      {"another root element",
       "<drawings>" + drawing.substr(39) + "</drawings>",
       "E the root element is <drawings>, not <svg>: no SVG drawing\n"},
      {"a second root after the first", drawing + "<svg/>\n",
       "E the file goes on after its root element <svg> has ended (line 18, "
       "byte 616): the drawing is whole, the bytes after it are no part of "
       "it, and readers refuse the file\n"},
      {"a prefix without its namespace",
       Replaced(drawing, "<defs>", "<defs editor:zoom=\"2\">"),
       "E a prefix is used without its namespace declared, at line 5 "
       "(libxml2: Namespace prefix editor for zoom on defs is not defined): "
       "a writer's slip, the bytes are intact, yet librsvg refuses to draw "
       "the file\n"},
      {"zeros after the end", drawing + std::string(12, '\0'),
       "W 12 zero bytes at the end of the file (from byte 616): padding, a "
       "writer's slip; the drawing before them is read\n"},
      {"an entity bomb", BillionLaughs(),
       "E the file declares entities that expand past libxml2's bound (an "
       "entity bomb): not read further\n"},
      {"compressed, cut at 60 %", packed.substr(0, packed.size() * 6 / 10),
       "E the gzip stream stops at byte " +
           std::to_string(packed.size() * 6 / 10) + " before its end ("},
      {"compressed, a byte changed", flipped_packed, "E the "},
      {"compressed, the CRC-32 changed", crc_changed,
       "E the gzip member at byte 0 inflates to bytes whose CRC-32 is not "
       "the one its trailer gives: bytes changed\n"},
      {"compressed, zeros after the end", packed + std::string(7, '\0'),
       "W 7 zero bytes after the end of the gzip stream (byte " +
           std::to_string(packed.size()) +
           "): padding, a writer's slip; the drawing is whole\n"},
      {"compressed, bytes after the end", packed + "trailing",
       "W 8 bytes after the end of the gzip stream (byte " +
           std::to_string(packed.size()) + "), no part of the drawing\n"},
      {"compressed, the drawing cut inside",
       Gzip(drawing.substr(0, drawing.size() / 2)),
       "E the inflated drawing ends (byte 308) inside <linearGradient> of "
       "line 6, with 3 elements open: the file is cut short\n"},
      {"no drawing", "plain words",
       "E not an SVG drawing: no <svg> start tag in the first 8192 bytes, "
       "and no gzip stream\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string texts = Texts(Check(c.bytes));
    // Compares just as many characters as are expected, so an expectation may stop before wording
    // that comes from zlib. Whatever follows it isn't checked, but is printed on a failure.
    EXPECT_EQ(texts.substr(0, c.expected.size()), c.expected) << texts;
  }
}

TEST(SvgCheckTest, ACompressedDrawingIsInflatedWithinItsLimit) {
  // 5000 spaces and the drawing inflate to 5616 bytes, past the limit of 4096 given below, while
  // the packed form stays small.
  const std::string packed = Gzip(std::string(5000, ' ') + kDrawing);
  svg_check::Findings findings;
  const svg_check::Inflated inflated =
      svg_check::InflateGzip(Bytes(packed), packed.size(), 4096, &findings);
  EXPECT_FALSE(inflated.complete);
  // An assertion, because the next check reads findings[0]. The text says 0 MiB since 4096 bytes
  // are less than one whole MiB.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_THAT(findings[0].text,
              HasSubstr("inflates to more than 0 MiB, the most an SVGZ is read "
                        "to: a decompression bomb"));
  // Emptied so that the last check sees only what the second call adds. That call gets the same
  // bytes with the regular limit, which shows that the limit alone made the first one stop.
  findings.clear();
  EXPECT_TRUE(svg_check::InflateGzip(Bytes(packed), packed.size(),
                                     svg_check::kMaxInflatedBytes, &findings)
                  .complete);
  EXPECT_THAT(findings, IsEmpty());
}

// A named pipe in a folder of its own: opening it for reading blocks until
// a writer comes, so a watcher that keeps trying to open it for writing
// (which fails while no reader waits) learns of every reader.
class OutsideReads {
 public:
  // The pipe has to exist and its path be set before the thread starts, as the thread uses both at
  // once. The process id in the folder's name keeps test programs running side by side apart. The
  // thread holds this, so the object must stay where it is.
  OutsideReads() {
    folder_ = std::filesystem::temp_directory_path() /
              ("qv-svg-outside-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    pipe_ = (folder_ / "outside.svg").string();
    EXPECT_EQ(mkfifo(pipe_.c_str(), 0600), 0);
    watcher_ = std::thread([this] {
      while (!done_) {
        // With O_NONBLOCK, opening a pipe for writing fails at once while nobody has it open for
        // reading, so a valid descriptor means that a reader is there.
        const int fd = open(pipe_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          // Closing without writing gives the reader an end of file, so a check that did open the
          // pipe goes on instead of hanging. One reader may be counted more than once if the loop
          // comes round while it still has the pipe open; only zero is an exact count.
          ++reads_;
          close(fd);
        }
        std::this_thread::yield();
      }
    });
  }
  ~OutsideReads() {
    // Destroying a thread that is still joinable ends the program, and joining twice throws, so
    // Stop is called only if the test hasn't done so. The folder goes after the watcher has ended.
    if (watcher_.joinable()) Stop();
    std::filesystem::remove_all(folder_);
  }
  const std::string& path() const { return pipe_; }
  // done_ has to be set before the join, or the watcher would never leave its loop. The count is
  // read after the join, when it can't change any more. To be called once.
  int Stop() {
    done_ = true;
    watcher_.join();
    return reads_;
  }

 private:
  std::filesystem::path folder_;
  std::string pipe_;
  // Atomic, as the test's thread writes it while the watcher reads it.
  std::atomic<bool> done_{false};
  std::atomic<int> reads_{0};
  // Declared last, so that the path, the flag and the counter are initialised before it and
  // destroyed after it.
  std::thread watcher_;
};

TEST(SvgCheckTest, NothingOutsideTheBytesIsRead) {
  OutsideReads outside;
  const std::string url = "file://" + outside.path();
  // Declares the xlink and XInclude prefixes, so that no case is turned away for an undeclared
  // prefix before its reference is looked at.
  const std::string open_tag =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "xmlns:xi=\"http://www.w3.org/2001/XInclude\" width=\"8\" height=\"8\">";
  // Each case points one kind of reference at the pipe: through the DTD, an image, a <use>, an
  // XInclude or a style sheet.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"an external entity", "<!DOCTYPE svg [<!ENTITY outside SYSTEM \"" + url +
                                 "\">]>" + open_tag +
                                 "<text>&outside;</text></svg>"},
      {"an external DTD",
       "<!DOCTYPE svg SYSTEM \"" + url + "\">" + open_tag + "</svg>"},
      {"an image by absolute path",
       open_tag + "<image width=\"8\" height=\"8\" xlink:href=\"" +
           outside.path() + "\"/></svg>"},
      {"an image by file address",
       open_tag + "<image width=\"8\" height=\"8\" href=\"" + url +
           "\"/></svg>"},
      {"a use of another document",
       open_tag + "<use xlink:href=\"" + url + "#shape\"/></svg>"},
      {"an XInclude", open_tag + "<xi:include href=\"" + url + "\"/></svg>"},
      {"a style sheet", "<?xml-stylesheet href=\"" + url +
                            "\" type=\"text/css\"?>" + open_tag + "</svg>"},
      {"a CSS import",
       open_tag + "<style>@import url(" + url + ");</style></svg>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The findings don't matter here, only whether the pipe gets opened. Each document is also
    // checked compressed, since the SVGZ path inflates it first.
    Check(c.bytes);
    Check(Gzip(c.bytes));
  }
  // Stopped only after the last case, so the watcher was listening during all of them.
  EXPECT_EQ(outside.Stop(), 0);
}

// libxml2 prints some faults through its generic handler unless told not
// to; a module never prints.
TEST(SvgCheckTest, AFaultOfEncodingIsReportedNotPrinted) {
  // The length is given because the literal holds NULs: 39 bytes of declaration, 5 of <svg>, 5 of
  // damage and 6 of </svg> make 55. In EUC-JP 0x8E opens a two-byte character, and NUL can't be
  // its second byte.
  const std::string bytes(
      "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><svg>"
      "\x8e\0\0\0\0</svg>",
      55);
  ::testing::internal::CaptureStderr();
  const CheckResult result = Check(bytes);
  // Ends the capture and returns what was printed since it began, so the check has to run before
  // it.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(Texts(result), HasSubstr("E the file is not well-formed XML"));
}

TEST(SvgCheckTest, FindingsPastTheLimitAreSummedUp) {
  svg_check::Settings settings;
  settings.max_findings = 1;
  // Cut at byte 300 and packed whole, then four bytes are put behind the gzip stream. That makes
  // two faults, one in the inflated drawing and one in the file around it.
  const std::string cut = std::string(kDrawing).substr(0, 300);
  const CheckResult result = Check(Gzip(cut) + "tail", settings);
  // One finding within the limit and one line that sums up the rest. The newline before "E 1 more"
  // in the next check makes sure that the sum comes after a finding.
  EXPECT_EQ(result.findings.size(), 2u);
  EXPECT_THAT(Texts(result), HasSubstr("\nE 1 more errors like these\n"));
}

TEST(SvgCheckModuleTest, ReportsFindingsWithTheFooterTexts) {
  // The path is relative to the working directory, so the test has to be started from a folder
  // beside lib. The module is loaded from there, not called directly as in the tests above.
  ModuleChecker checker(
      std::filesystem::absolute("../lib/quorvel/modules").string(), "SvgCheck",
      "*.svg *.svgz");
  // Without a loaded module the calls below have nothing to run on, so the test stops here and
  // shows the library's last error.
  ASSERT_NE(checker.handle(), nullptr) << QVGetLastError();
  const FileReport clean = checker.Test("a.svgz", Gzip(kDrawing));
  EXPECT_EQ(clean.errors, 0u);
  EXPECT_EQ(clean.warnings, 0u);
  EXPECT_EQ(clean.Footer(), "SVGZ drawing|48 x 32 px|");
  // The first 200 bytes end inside the drawing's elements. The module has to pass the cut on as
  // exactly one file error.
  const FileReport cut =
      checker.Test("a.svg", std::string(kDrawing).substr(0, 200));
  EXPECT_EQ(cut.errors, 1u);
  EXPECT_THAT(cut.Texts(QV_FORMAT_FILE_ERROR),
              ElementsAre(HasSubstr("the file is cut short")));
  // The name x.bin fits neither of the two masks, so the kind has to come from the bytes.
  EXPECT_EQ(checker.Identify("x.bin", kDrawing), "SVG drawing");
  EXPECT_EQ(checker.Identify("x.bin", "plain text"), "");
}

}  // namespace
}  // namespace qv::testing
