// PdfCheck on the PDFs of testdata/pdf and on byte edits of them: its checks
// called directly, and the module through a real checker.
#include "pdf_check.h"

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/module_checker.h"
#include "modules/module_test_support.h"
#include "pdf_structure.h"
#include "stream_decoders.h"

namespace qv::testing {
namespace {

using pdf_check::CheckResult;
using pdf_check::Finding;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// QV_PDF_TESTDATA_DIR has to be defined as a string by the build; the name is appended to it
// behind a slash.
std::string Fixture(const std::string& name) {
  return ReadFile(std::string(QV_PDF_TESTDATA_DIR) + "/" + name);
}

// CheckPdf gets a pointer and a length, so zero bytes inside the PDF count like others. The
// pointer is into the caller's string, which has to live through the call. Without settings the
// defaults hold, and several tests run the same file with both to show what a limit changes.
CheckResult Check(const std::string& bytes,
                  const pdf_check::Settings& settings = {}) {
  return pdf_check::CheckPdf(reinterpret_cast<const uint8_t*>(bytes.data()),
                             bytes.size(), settings);
}

// The first byte of the data of the first stream whose dictionary holds
// the given text.
size_t StreamData(const std::string& pdf, const std::string& dictionary_text) {
  // The search goes from the dictionary text forward to the stream keyword, so the text must stand
  // in the dictionary before its own stream. The 7 is the length of the keyword with a lone line
  // feed; the fixture has to end the keyword that way. A text that is not in the PDF gives npos,
  // which the callers assert against.
  const size_t key = pdf.find(dictionary_text);
  if (key == std::string::npos) return std::string::npos;
  return pdf.find("stream\n", key) + 7;
}

std::string Deflate(const std::string& data) {
  // compressBound gives room for the worst case; compress2 then sets size to the bytes it wrote,
  // and the string is cut to that. The result is a whole zlib stream: a header of two bytes, the
  // deflate data and a big-endian Adler-32 in the last four bytes. Tests that change back()
  // therefore break the checksum and leave the data intact.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string packed(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&packed[0]), &size,
                      reinterpret_cast<const Bytef*>(data.data()),
                      static_cast<uLong>(data.size()), Z_BEST_COMPRESSION),
            Z_OK);
  packed.resize(size);
  return packed;
}

// /Length counts the data alone, not the line feed put before endstream. The tests rely on this: a
// stream made here has the right length, so a finding about it comes from its contents or its
// other entries.
std::string Stream(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) +
         " >>\nstream\n" + data + "\nendstream";
}

// A PDF of the given objects, numbered from 1, with its cross-reference
// table; object `root` is the catalog. A comment line of `padding` bytes
// behind the header makes the file longer.
std::string BuildPdf(const std::vector<std::string>& objects, int root = 1,
                     size_t padding = 0) {
  std::string pdf = "%PDF-1.7\n";
  // The percent sign and the line feed are two of the padding bytes, so a padding of 0 or 1 adds
  // nothing. Because the comment is written before the objects, the offsets collected below
  // already include it.
  if (padding >= 2) pdf += "%" + std::string(padding - 2, 'x') + "\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // The table has one entry more than there are objects, for the free object 0 at its head. Each
  // entry must be exactly 20 bytes, as readers seek in the table by that size: ten digits, a
  // space, five digits, a space, the letter, a space and a line feed. The position is taken before
  // the table is written, since startxref has to point at its first byte.
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) +
         "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  return pdf + "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root " + std::to_string(root) + " 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
}

// One page with the given contents; further objects from number 5 on.
std::string OnePage(const std::string& contents,
                    const std::vector<std::string>& more = {}) {
  // Catalog, page tree, page and contents take numbers 1 to 4, so more[0] is object 5 and more[1]
  // is object 6. Callers write these numbers into references and expected messages. The page does
  // not refer to the added objects, so a finding about one shows that the checks also cover
  // objects no page uses.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
      ">>",
      Stream("", contents)};
  objects.insert(objects.end(), more.begin(), more.end());
  return BuildPdf(objects);
}

// The decoders on their own: what comes out of the chain for a stream
// dictionary and its stored bytes, and the first fault.
struct Decoded {
  // data is what reached the sink. fault is the first one the chain met, and undecoded names the
  // filter at which decoding ended, empty when the chain has nothing left over.
  std::string data;
  pdf_check::StreamFault fault;
  std::string undecoded;
};
Decoded Decode(const std::string& dictionary, const std::string& stored) {
  // A limit of 1 GiB and 60 seconds lies far above what the small cases need, so a fault seen here
  // comes from the data. The sink points at the budget and the chain at the sink; declared in this
  // order, they are destroyed in the reverse one.
  pdf_check::DecodeBudget budget(uint64_t{1} << 30, 60,
                                 std::chrono::steady_clock::now());
  pdf_check::CountingSink sink(&budget);
  sink.KeepAll(true);
  pdf_check::DecodeChain chain(QPDFObjectHandle::parse(dictionary), &sink);
  chain.head()->write(reinterpret_cast<const unsigned char*>(stored.data()),
                      stored.size());
  // The input ends here, and not before: that is the moment a filter can tell that its end-of-data
  // marker is missing. The fault is read after this call for that reason.
  chain.head()->finish();
  return {std::string(sink.kept().begin(), sink.kept().end()), chain.fault(),
          chain.undecoded()};
}

TEST(PdfStreamDecodersTest, EachFilterIsHeldToItsEndOfData) {
  const std::string text = "Hello, PDF world";
  const std::string zlib = Deflate(text);
  std::string bad_checksum = zlib;
  bad_checksum.back() ^= 0x01;  // the last byte of the Adler-32
  // Byte 3 lies behind the two bytes of the zlib header, so the header stays valid and the fault
  // has to be found in the deflate data.
  std::string garbled = zlib;
  garbled[3] ^= 0x55;
  // The example of the LZW filter in the format's reference: "-----A---B".
  const std::string lzw = "\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01";
  // kDamage means that the data is broken, kNoEnd that it decodes but its end marker is missing.
  // Both set fault.found, and only kDamage sets fault.damage. The LZW example shows the
  // difference: its eight codes of 9 bits fill 9 bytes, and without the last byte the end code 257
  // is incomplete while the text before it is whole.
  enum Verdict { kClean, kDamage, kNoEnd };
  // Some rows worked out: the LZW bytes 80 0b 7f f0 hold the codes 256 (clear), 45 and 511, far
  // above the next free code 258. Run length 04 copies five bytes, fe repeats the next byte 257 -
  // 254 = 3 times and 80 ends the data. A last lone hex digit 7 counts as 70, the letter p. Four
  // base-85 digits at the end give three bytes.
  const struct {
    const char* what;
    const char* dictionary;
    std::string stored;
    const char* decoded;  // nullptr: not compared
    Verdict verdict;
    const char* text;
  } cases[] = {
      {"flate", "<< /Filter /FlateDecode >>", zlib, "Hello, PDF world", kClean,
       ""},
      {"flate, its padding behind the zlib end ignored",
       "<< /Filter /FlateDecode >>", zlib + "\r\n", "Hello, PDF world", kClean,
       ""},
      {"flate, Adler-32 wrong", "<< /Filter /FlateDecode >>", bad_checksum,
       nullptr, kDamage, "Adler-32 checksum fails"},
      {"flate, cut", "<< /Filter /FlateDecode >>",
       zlib.substr(0, zlib.size() - 6), nullptr, kDamage,
       "stops before its end"},
      {"flate, garbled", "<< /Filter /FlateDecode >>", garbled, nullptr,
       kDamage, "does not inflate"},
      {"lzw", "<< /Filter /LZWDecode >>", lzw, "-----A---B", kClean, ""},
      {"lzw without its end code", "<< /Filter /LZWDecode >>", lzw.substr(0, 8),
       "-----A---B", kNoEnd, "no end-of-data marker"},
      {"lzw, a code beyond the table", "<< /Filter /LZWDecode >>",
       "\x80\x0b\x7f\xf0", nullptr, kDamage, "beyond the table"},
      {"ascii85", "<< /Filter /ASCII85Decode >>", "87cURD_*#-6q/;C\nDfTZ)~>",
       "Hello, PDF world", kClean, ""},
      {"ascii85, partial group", "<< /Filter /ASCII85Decode >>",
       "87cURD_*#-6q/=~>", "Hello, PDF!", kClean, ""},
      {"ascii85 without ~>", "<< /Filter /ASCII85Decode >>",
       "87cURD_*#-6q/;CDfTZ)", nullptr, kNoEnd, "no end-of-data marker"},
      {"ascii85, a letter out of range", "<< /Filter /ASCII85Decode >>",
       "87cURD_*#x6q/;CDfTZ)~>", nullptr, kDamage, "no base-85 digit"},
      {"asciihex", "<< /Filter /AHx >>", "48 65 6C6c6f7>", "Hellop", kClean,
       ""},
      {"asciihex without >", "<< /Filter /ASCIIHexDecode >>", "48656c", "Hel",
       kNoEnd, "no end-of-data marker"},
      {"asciihex, no hex digit", "<< /Filter /ASCIIHexDecode >>", "48g5>",
       nullptr, kDamage, "no hex digit"},
      {"runlength", "<< /Filter /RunLengthDecode >>",
       std::string("\x04hello\xfe!\x80", 9), "hello!!!", kClean, ""},
      {"runlength without its end byte", "<< /Filter /RunLengthDecode >>",
       "\x04hello", "hello", kNoEnd, "no end-of-data marker"},
      {"runlength cut in a run", "<< /Filter /RunLengthDecode >>", "\x04hel",
       nullptr, kDamage, "stops inside a run"},
      {"two filters", "<< /Filter [/ASCIIHexDecode /FlateDecode] >>",
       [&] {
         // Filters are listed in the order in which they are undone, so the zlib data is the inner
         // layer and its hex digits are what is stored. The closing > is the end marker of the
         // outer filter; without it the case would be a kNoEnd one.
         std::string hex;
         char pair[3];
         for (unsigned char c : zlib) {
           std::snprintf(pair, sizeof pair, "%02x", c);
           hex += pair;
         }
         return hex + ">";
       }(),
       "Hello, PDF world", kClean, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded decoded = Decode(c.dictionary, c.stored);
    // In the damaged cases, how much comes out before the fault is left open, so the data is not
    // compared there.
    if (c.decoded != nullptr) {
      EXPECT_EQ(decoded.data, c.decoded);
    }
    EXPECT_EQ(decoded.fault.found, c.verdict != kClean);
    if (c.verdict == kClean) continue;
    EXPECT_EQ(decoded.fault.damage, c.verdict == kDamage);
    EXPECT_THAT(decoded.fault.text, HasSubstr(c.text));
  }
  // What is not decoded here is handed on as it is stored.
  const Decoded jpeg = Decode("<< /Filter [/AHx /DCTDecode] >>", "ffd8>");
  EXPECT_EQ(jpeg.data, "\xff\xd8");
  EXPECT_EQ(jpeg.undecoded, "/DCTDecode");
}

TEST(PdfStreamDecodersTest, TheBudgetStopsADecodeInItsMiddle) {
  // 4 MiB of zeros shrink to a few KiB, handed over in a single write. A budget looked at only
  // between writes would let all of it through.
  const std::string zeros = Deflate(std::string(4 << 20, '\0'));
  const auto now = std::chrono::steady_clock::now();
  // Each row leaves one limit to act. The first starts its clock now and stops at 1 MiB. The
  // second has room for 1 TiB but started 10 seconds ago with 5 seconds allowed, so its time is up
  // before the first byte and the test need not wait.
  const struct {
    const char* what;
    uint64_t max_bytes;
    std::chrono::steady_clock::time_point started;
    const char* reason;
  } cases[] = {
      {"bytes", 1 << 20, now, "limit of 1048576 bytes decoded"},
      {"time", uint64_t{1} << 40, now - std::chrono::seconds(10),
       "time budget of 5 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pdf_check::DecodeBudget budget(c.max_bytes, 5, c.started);
    pdf_check::CountingSink sink(&budget);
    pdf_check::DecodeChain chain(
        QPDFObjectHandle::parse("<< /Filter /FlateDecode >>"), &sink);
    EXPECT_THROW(
        chain.head()->write(
            reinterpret_cast<const unsigned char*>(zeros.data()), zeros.size()),
        pdf_check::BudgetReached);
    // The sink may run past the limit by the output of a step, but has to stay below 2 MiB, half
    // of what the data would give.
    EXPECT_LT(sink.total(), uint64_t{2} << 20);
    EXPECT_THAT(budget.reason(), HasSubstr(c.reason));
  }
}

TEST(PdfCheckTest, OneDecodingBudgetForTheWholeFile) {
  // Two streams of 3 MiB of zeros, one of them deflated twice, against a
  // limit of 5 MiB for the file: the second stream reaches it, inside its
  // own decode.
  const std::string zeros(3 << 20, '\0');
  const std::string pdf = OnePage(
      "",
      {Stream("/Filter /FlateDecode", Deflate(zeros)),
       Stream("/Filter [/FlateDecode /FlateDecode]", Deflate(Deflate(zeros)))});
  // Neither stream passes 5 MiB by itself, but together they decode to at least 6 MiB. The error
  // names object 6, which shows that what object 5 used up is still counted.
  pdf_check::Settings settings;
  settings.max_decoded_bytes = 5 << 20;
  const CheckResult result = Check(pdf, settings);
  const std::vector<std::string> errors = Errors(result);
  // This has to be an ASSERT, as the next check reads errors[0].
  ASSERT_THAT(errors, ElementsAre(HasSubstr("object 6 0: decoding stopped "
                                            "after ")));
  EXPECT_THAT(errors[0], HasSubstr("limit of 5242880 bytes decoded"));
  // The same file under the default limits is clean, so the error above comes from the limit and
  // not from the streams.
  EXPECT_THAT(Check(pdf).findings, IsEmpty());
}

// A Type 1 font program: its clear text, then its private part encrypted
// the way the format does.
std::string Type1Program(const std::string& private_part) {
  // Each plain byte is combined with the high byte of the key, and the key then moves on from the
  // cipher byte, cut to 16 bits. The first byte: 0x11 with 0xd9, the high byte of 55665, gives
  // 0xc8. The four bytes put in front are the lead that decryption throws away; they shift
  // positions, so byte 12 of the private part is byte 16 of the encrypted part.
  std::string encrypted;
  uint16_t key = 55665;
  for (unsigned char plain : "\x11\x22\x33\x44" + private_part) {
    const auto cipher = static_cast<unsigned char>(plain ^ (key >> 8));
    key = static_cast<uint16_t>((cipher + key) * 52845u + 22719u);
    encrypted += static_cast<char>(cipher);
  }
  return "%!PS-AdobeFont-1.0: Test 001\n/FontName /Test def\ncurrentfile "
         "eexec\n" +
         encrypted;
}

TEST(PdfCheckTest, BrokenStreamsFontsAndImages) {
  // The descriptor becomes object 5 and names object 6 as its font program, so in the cases the
  // font stream has to follow it directly. The entry that refers to the program, FontFile2 here
  // and FontFile for Type 1 below, sets which format it is checked as.
  const std::string font_descriptor =
      "<< /Type /FontDescriptor /FontName /F /Flags 4 /FontFile2 6 0 R >>";
  // The length 4 is given because the version number holds zero bytes, at which a plain C string
  // would end. With the six letters the program has 10 bytes, the value of /Length1 in the intact
  // case.
  const std::string sfnt = std::string("\x00\x01\x00\x00", 4) + "glyphs";
  const std::string zlib = Deflate("BT ET");
  std::string bad_checksum = zlib;
  bad_checksum.back() ^= 0x01;
  const std::string type1_descriptor =
      "<< /Type /FontDescriptor /FontName /T /Flags 4 /FontFile 6 0 R >>";
  // The charstring is six bytes long, as the number before RD says, and most of them are no text.
  // They are allowed because they lie inside that count; the same kind of bytes elsewhere in the
  // private part is a sign of damage.
  const std::string charstrings =
      "dup /Private 8 dict dup begin\n/CharStrings 1 dict dup begin\n/a 6 RD "
      "\x01\x02\xff\xfe\x80\x05 ND\nend\nmark currentfile closefile\n";
  std::string garbled_charstrings = charstrings;
  // Offset 12 is just behind "dup /Private", outside any charstring, so the bytes put there have
  // to be text. With the lead of four bytes this is the byte 16 of the expected message.
  garbled_charstrings.replace(12, 6, "\x01\x9c\x02\x00\xf0\x7f");
  std::string long_charstring = charstrings;
  // The number alone changes, so the program ends long before the 9999 bytes it announces.
  long_charstring.replace(long_charstring.find("6 RD"), 4, "9999 RD");
  // 10 by 10 pixels of three components with 8 bits take 300 bytes. The intact case has exactly
  // these; the case with 200 lacks its last rows although its zlib stream is whole, and so is a
  // warning and not an error.
  const std::string image =
      "/Subtype /Image /Width 10 /Height 10 "
      "/BitsPerComponent 8 /ColorSpace /DeviceRGB";
  const struct {
    const char* what;
    std::string pdf;
    Finding::Level level;
    const char* text;  // "" for a clean file
  } cases[] = {
      {"contents whose Adler-32 fails",
       OnePage("", {Stream("/Filter /FlateDecode", bad_checksum)}),
       Finding::Level::kError, "object 5 0: its FlateDecode data, at byte"},
      {"a TrueType font program",
       OnePage("", {font_descriptor, Stream("/Length1 10", sfnt)}),
       Finding::Level::kError, ""},
      {"a font program that is no TrueType font",
       OnePage("", {font_descriptor, Stream("", "garbage bytes")}),
       Finding::Level::kError,
       "object 6 0: its font program (FontFile2) does not start as a "
       "TrueType font"},
      {"a font program shorter than its /Length1",
       OnePage("", {font_descriptor, Stream("/Length1 900", sfnt)}),
       Finding::Level::kWarning, "announce 900: a writer's slip"},
      {"an image of its size",
       OnePage("", {Stream(image + " /Filter /FlateDecode",
                           Deflate(std::string(300, 'x')))}),
       Finding::Level::kError, ""},
      {"an image without its last rows",
       OnePage("", {Stream(image + " /Filter /FlateDecode",
                           Deflate(std::string(200, 'x')))}),
       Finding::Level::kWarning,
       "object 5 0: the image's samples take 300 bytes, its data decodes "
       "whole to 200"},
      {"a Type 1 font program",
       OnePage("", {type1_descriptor, Stream("", Type1Program(charstrings))}),
       Finding::Level::kError, ""},
      {"a Type 1 font program whose encrypted part is garbled",
       OnePage("", {type1_descriptor,
                    Stream("", Type1Program(garbled_charstrings))}),
       Finding::Level::kError,
       "object 6 0: its Type 1 font program is damaged: byte 16 of its "
       "encrypted part decrypts to no text"},
      {"a Type 1 charstring longer than the program",
       OnePage("",
               {type1_descriptor, Stream("", Type1Program(long_charstring))}),
       Finding::Level::kError, "a charstring of 9999 bytes runs past its end"},
      {"an inline image whose Adler-32 fails",
       OnePage("q BI /W 10 /H 10 /BPC 8 /CS /G /F /Fl ID\n" +
               [] {
                 // The 100 bytes are the right size for 10 by 10 gray pixels, so the wrong
                 // checksum is the one thing to report.
                 std::string packed = Deflate(std::string(100, 'x'));
                 packed.back() ^= 0x01;
                 return packed;
               }() +
               "\nEI Q"),
       Finding::Level::kError, "page 1, inline image 1: its FlateDecode data"},
      {"an inline image of its size",
       OnePage("q BI /W 4 /H 2 /BPC 8 /CS /G ID\nabcdefgh\nEI Q"),
       Finding::Level::kError, ""},
      {"an inline image without its last rows",
       OnePage("q BI /W 4 /H 4 /BPC 8 /CS /G ID\nabcdefgh\nEI Q"),
       Finding::Level::kWarning,
       "page 1, inline image 1: the image's samples take 16 bytes"},
      {"a JPEG 2000 image that is none",
       OnePage("", {Stream(image + " /Filter /JPXDecode", "not a codestream")}),
       Finding::Level::kError, "starts as no JPEG 2000 image does"},
      {"a filter nobody knows",
       OnePage("", {Stream("/Filter /Snappy", "data")}), Finding::Level::kError,
       "its filter /Snappy is known to no PDF reader"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckResult result = Check(c.pdf);
    // For a clean file the level of the row is not used: no finding of either level may appear.
    if (*c.text == '\0') {
      EXPECT_THAT(result.findings, IsEmpty());
      continue;
    }
    // ElementsAre asks for exactly one finding of this level, so a second message about the same
    // fault fails the test too.
    EXPECT_THAT(Texts(result, c.level), ElementsAre(HasSubstr(c.text)));
  }
}

// A PDF whose object 5 lies in object stream 4 (with the given filter
// entries and stored data), found through a cross-reference stream.
std::string WithObjectStream(const std::string& filter,
                             const std::string& stored) {
  // Objects 1 to 4 are written plainly, 5 exists only inside stream 4, and 6 is the
  // cross-reference stream itself. /First 4 means that the decoded data must begin with the four
  // characters "5 0 ", object number and offset, with the object right behind them. The catalog's
  // /Extra entry gives object 5 a reference.
  std::string pdf = "%PDF-1.7\n";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /Extra 5 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
      Stream("/Type /ObjStm /N 1 /First 4 " + filter, stored)};
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // Taken before object 6 is written, as this offset is used twice: in the row of object 6 and
  // behind startxref.
  const size_t xref = pdf.size();
  // Rows of type, offset (or object stream) and generation (or index).
  std::string rows;
  // A row has 1 + 4 + 2 = 7 bytes, high byte first, and must match /W [1 4 2]. For example, object
  // 5 becomes 02, 00 00 00 04, 00 00: type 2, in object stream 4, at index 0.
  const auto row = [&](int type, size_t field, int last) {
    rows += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) {
      rows += static_cast<char>((field >> shift) & 0xff);
    }
    rows += static_cast<char>(last >> 8);
    rows += static_cast<char>(last & 0xff);
  };
  // The position of a row is its object number, so the order of these calls must not change: 0 is
  // free, 1 to 4 have offsets, 5 lies in stream 4, and 6 is this stream. That makes the seven rows
  // of /Size 7.
  row(0, 0, 65535);
  for (size_t offset : offsets) row(1, offset, 0);
  row(2, 4, 0);
  row(1, xref, 0);
  pdf += "6 0 obj\n" +
         Stream("/Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R", rows) +
         "\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// "123 0R" for "123 0 R": a writer's slip when the object stream around
// it holds its checksum, for then no byte of it changed after writing.
TEST(PdfCheckTest, AnObjectStreamsChecksumTellsASlipFromDamage) {
  const std::string slip = "5 0 << /IDTree 123 0R /Type /StructTreeRoot >>";
  const std::string intact = "5 0 << /IDTree 123 0 R /Type /StructTreeRoot >>";
  // The intact text comes first to show that the hand-made file itself gives no finding; what the
  // next two checks see then comes from the missing space.
  const CheckResult clean =
      Check(WithObjectStream("/Filter /FlateDecode", Deflate(intact)));
  EXPECT_THAT(clean.findings, IsEmpty());

  const CheckResult compressed =
      Check(WithObjectStream("/Filter /FlateDecode", Deflate(slip)));
  EXPECT_THAT(Errors(compressed), IsEmpty());
  EXPECT_THAT(Warnings(compressed),
              Contains(AllOf(HasSubstr("PDF object stream 4, object 5 0"),
                             HasSubstr("a writer's slip"))));

  // Without a filter there is no checksum to vouch for the bytes, so the same text counts as
  // damage.
  const CheckResult stored = Check(WithObjectStream("", slip));
  EXPECT_THAT(Errors(stored),
              Contains(HasSubstr("PDF object stream 4, object 5 0")));
}

// qpdf reads an object stream into memory, through its own pipelines, as
// soon as one of its objects is read: the budget must stop a bomb there
// before qpdf meets it. Its object's duplicated key shows whether qpdf did.
TEST(PdfCheckTest, AnObjectStreamIsDecodedWithinTheBudgetBeforeQpdfReadsIt) {
  // Behind the object lie 3 MiB of spaces, deflated twice, so that the stored stream is tiny. The
  // first check, with default limits, shows that qpdf does report the duplicated key when it gets
  // to read the object; without it, the missing warning at the end would prove nothing.
  const std::string bomb = WithObjectStream(
      "/Filter [/FlateDecode /FlateDecode]",
      Deflate(Deflate("5 0 << /A 1 /A 2 >>" + std::string(3 << 20, ' '))));
  EXPECT_THAT(Warnings(Check(bomb)), Contains(HasSubstr("duplicated key")));
  pdf_check::Settings settings;
  settings.max_decoded_bytes = 1 << 20;
  const CheckResult result = Check(bomb, settings);
  EXPECT_THAT(Errors(result),
              ElementsAre(HasSubstr("object 4 0: decoding stopped after")));
  EXPECT_THAT(Warnings(result), IsEmpty());
}

TEST(PdfCheckTest, PageContentsThatDoNotParseAreErrors) {
  // Each text breaks off inside something open: a string, an array or an inline image. The stream
  // around it is intact, so the fault shows only when the contents are parsed, and the error names
  // the page, object 3, rather than the stream.
  const char* const contents[] = {
      "BT /F1 12 Tf (a string never closed",
      "q 1 0 0 1 0 0 cm [1 2 3",  // parse error while reading object
      "q BI /W 1 /H 1 ID x",      // EOF found while reading inline image
  };
  for (const char* text : contents) {
    SCOPED_TRACE(text);
    EXPECT_THAT(Errors(Check(OnePage(text))),
                Contains(HasSubstr("page object 3 0")));
  }
  EXPECT_THAT(Check(OnePage("q 1 0 0 1 0 0 cm BT (fine) Tj ET Q")).findings,
              IsEmpty());
}

// A linearization dictionary whose hint stream starts at byte 0 made
// libqpdf 11.3 crash when the document was destroyed: the checker does not
// follow it and says why.
TEST(PdfCheckTest, HintStreamAtByteZeroIsNotFollowed) {
  // The linearization dictionary must be the first object in the file, which moves the catalog to
  // number 2; BuildPdf is given that as its root.
  const std::vector<std::string> objects = {
      "<< /Linearized 1 /L 610 /H [ 0 610 ] /O 3 /E 600 /N 1 /T 500 >>",
      "<< /Type /Catalog /Pages 4 0 R >>",
      "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 10 10] >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"};
  // Padded to the length the dictionary gives.
  const std::string pdf =
      BuildPdf(objects, 2, 610 - BuildPdf(objects, 2).size());
  // The length has to agree with /L 610, or the file would not count as linearized. BuildPdf runs
  // once to measure and once with the difference as padding. This comes out exactly because table
  // entries have a fixed width and the startxref number has three digits both times.
  ASSERT_EQ(pdf.size(), 610u);
  const CheckResult result = Check(pdf);
  EXPECT_TRUE(result.linearized);
  EXPECT_THAT(Warnings(result),
              Contains(HasSubstr("places its hint stream at byte 0, where no "
                                 "object starts")));
}

// The damage tests below edit several of these files, so their findings mean something only as
// long as the untouched files have none.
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
    // Without this, a checker that looked at no stream at all would pass as clean.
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
  // Both helpers take the bytes by value and leave the fixture as it is. They also keep the
  // length, so objects behind the change stay where the cross-reference table says.
  auto flip = [](std::string bytes, size_t at) {
    bytes[at] ^= 0x10;
    return bytes;
  };
  auto zero = [](std::string bytes, size_t at, size_t count) {
    bytes.replace(at, count, std::string(count, '\0'));
    return bytes;
  };
  // An empty text matches any message, so those rows ask for at least one error of whatever
  // wording. The flips at 20 bytes into the data lie behind the zlib header. The last row hits the
  // final digit of the last offset in the table; with bit 0x10 flipped it is no digit any more, as
  // 5 becomes a percent sign.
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
    // The size is 29 for this text and must not include anything before it. ElementsAre also makes
    // sure that the extra data sets off no second warning, in the linearized and the updated file
    // as well.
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
  // The missing password is reported once for the file, not for each stream that cannot be read.
  EXPECT_THAT(Warnings(result),
              ElementsAre("encrypted: contents not verified"));

  // An object moved away from where the cross-reference table says.
  std::string moved = locked;
  const size_t object = moved.find("4 0 obj");
  // The replacement has the same length, so all other offsets stay right and object 4 alone is not
  // found at its place. The table can be checked without the password, since object headers are
  // not encrypted.
  moved.replace(object, 7, "4 0 jbo");
  EXPECT_THAT(Errors(Check(moved)),
              Contains(HasSubstr("object 4 0: the cross-reference table "
                                 "points at byte")));
}

TEST(PdfCheckTest, PageTreeCountMustMatchItsPages) {
  std::string pdf = Fixture("sample.pdf");
  const size_t count = pdf.find("/Count 3");
  ASSERT_NE(count, std::string::npos);
  // "/Count " has seven characters, so this is the digit itself: 3 becomes 4 without moving a
  // byte.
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
  // The first digit of the offset goes up by one, so 601 becomes 701 and the file keeps its
  // length. That digit must not be a 9, which would turn into a colon.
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
  // Each replacement is as long as the text it replaces; otherwise the file's length and offsets
  // would be wrong as well and could cause the warning instead. The ASSERT notices when a
  // regenerated fixture has other numbers.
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
  // The expectation at the end takes everything from the first data byte up to endstream as the
  // JPEG, so photo.pdf must have no line end between the two.
  const size_t end = photo.find("endstream", jpeg);
  const size_t scan = photo.find("\xff\xda", jpeg);  // start of scan
  ASSERT_LT(scan, end);
  // A zeroed range in the middle of the entropy-coded data, which qpdf
  // does not decode; and the image's last bytes gone, end marker and all.
  std::string zeroed = photo;
  const size_t middle = scan + (end - scan) / 2;
  // Both edits overwrite bytes in place, so the PDF around the image stays valid and the error has
  // to come from decoding the JPEG.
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
  // This stands in for the JPEG checker and reports a made-up fault in an intact image. The
  // message below then shows how its offset 300 and its text are built into the finding, and that
  // the given checker is really the one called.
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
  // More than three entries must be there, since the summary comes on top of the capped ones. The
  // upper bound leaves room for a few such additions.
  ASSERT_GT(result.findings.size(), 3u);
  EXPECT_THAT(result.findings.back().text, HasSubstr("more"));
  EXPECT_LE(result.findings.size(), 3u + 3u);
}

// qpdf's warnings and its linearization report go to its logger, never to
// the host's standard streams.
TEST(PdfCheckTest, QpdfNeverPrints) {
  std::string pdf = Fixture("linearized.pdf");
  // Two kinds of damage, a wrong hint offset and a garbled range, give qpdf something to say in
  // both its linearization check and its reading of objects.
  pdf[pdf.find("/H [ ") + 5] += 1;
  pdf.replace(pdf.size() / 2, 100, std::string(100, '#'));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const CheckResult result = Check(pdf);
  // Both captures end before the first expectation; otherwise the message of a failed one would
  // land in the captured text.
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
  // The last marker counts, and line ends and spaces behind it do not: "\r\nabc" leaves 3 bytes,
  // and a second %%EOF hides the first. A marker cut to %%EO is none, and then trailing is 0.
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
  FileReport Test(const std::string& bytes, const std::string& section = "") {
    // A new checker for each call lets the section text, lines as in the configuration file, hold
    // for this one test run.
    ModuleChecker checker(ShippedModuleDir(), "PdfCheck", "*.pdf", section);
    // ASSERT works only in functions that return nothing, so a failed load is noted here and an
    // empty report handed back. Its zero counts can satisfy some expectations of the caller, but
    // the test has already failed.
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
  // The 16 bytes cut off take the %%EOF marker with them, and the report must count this as one
  // error, not as a series of them.
  const FileReport cut = Test(sample.substr(0, sample.size() - 16));
  EXPECT_EQ(cut.errors, 1u);
  EXPECT_THAT(cut.Texts(QV_FORMAT_FILE_ERROR),
              Contains("E no %%EOF marker: the end of the file is missing"));

  // The configuration's limit on the bytes decoded reaches the checks.
  const std::string deflated = OnePage(
      "", {Stream("/Filter /FlateDecode", Deflate(std::string(3 << 20, 0)))});
  // The run without a section comes first: the 3 MiB fit the default limit, so the error of the
  // second run is due to MaxDecodedBytes.
  EXPECT_EQ(Test(deflated).errors, 0u);
  const FileReport limited = Test(deflated, "MaxDecodedBytes = 1000000");
  EXPECT_EQ(limited.errors, 1u);
  EXPECT_THAT(limited.Texts(QV_FORMAT_FILE_ERROR),
              Contains(HasSubstr("object 5 0: decoding stopped after")));

  const FileReport locked = Test(Fixture("encrypted.pdf"));
  EXPECT_EQ(locked.errors, 0u);
  EXPECT_THAT(locked.Texts(QV_FORMAT_FILE_WARNING),
              ElementsAre("W encrypted: contents not verified"));
}

}  // namespace
}  // namespace qv::testing
