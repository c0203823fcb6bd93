// The rules of ZIP-based documents and packages on small packages built
// here: each kind's required parts, references and XML, what is damage and
// what is a writer's slip, and XML that tries to expand or fetch.
#include "package_rules.h"

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/module_checker.h"
#include "xml_part.h"

namespace qv::testing {
namespace {

using archive_check::CheckResult;
using archive_check::Finding;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A file to be put in a test ZIP. It stays an aggregate so that the package builders can list
// members in braces and leave out the last field.
struct Member {
  std::string name;
  std::string bytes;
  // Left out, the member is deflated. The mimetype members of Odt() and Epub() set it, because a
  // compressed one draws a warning.
  bool stored = false;
};

// A ZIP of the members in order, deflated unless stored.
std::string Zip(const std::vector<Member>& members) {
  // The write callback appends to this string through a pointer, so it is declared before the
  // writer and outlives it.
  std::string zip;
  // Lets the unique_ptr release the writer with libarchive's own function instead of delete.
  struct Deleter {
    void operator()(archive* writer) const { archive_write_free(writer); }
  };
  std::unique_ptr<archive, Deleter> writer(archive_write_new());
  archive_write_set_format_zip(writer.get());
  // Without this libarchive pads the last block to its full block size, and the ZIP would end in
  // bytes that belong to no record.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  // The output goes to memory: the string's address is handed over as client data and comes back
  // in each write call. Opening and closing need no work, so those callbacks are null.
  archive_write_open(
      writer.get(), &zip, nullptr,
      [](archive*, void* client, const void* buffer, size_t length) {
        static_cast<std::string*>(client)->append(
            static_cast<const char*>(buffer), length);
        // Returning the full length tells libarchive that the whole buffer was taken; a smaller
        // count would make it offer the rest again.
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const Member& member : members) {
    // The compression setting applies to the entries whose headers follow, so it has to be made
    // anew for each member before its header is written.
    if (member.stored) {
      archive_write_zip_set_compression_store(writer.get());
    } else {
      archive_write_zip_set_compression_deflate(writer.get());
    }
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The size has to be known before the header goes out, and it matches the data written right
    // after it.
    archive_entry_set_size(entry, static_cast<la_int64_t>(member.bytes.size()));
    archive_write_header(writer.get(), entry);
    archive_write_data(writer.get(), member.bytes.data(), member.bytes.size());
    archive_entry_free(entry);
  }
  // Closing finishes the last member and writes the central directory into zip, so it must come
  // before the return; the deleter would run too late for the returned string.
  archive_write_close(writer.get());
  return zip;
}

// Runs the package rules directly, without loading a module. The name's extension picks the kind,
// and the bytes are only viewed, so they must outlive the call. The empty braces pass a default
// value for the last argument.
CheckResult Check(const std::string& name, const std::string& bytes) {
  return archive_check::CheckPackage(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), name, {});
}

// Picks the findings of one level and keeps their order. The tests that use ElementsAre with one
// matcher on the result therefore demand exactly one finding of that level.
std::vector<std::string> Texts(const CheckResult& result,
                               Finding::Level level) {
  std::vector<std::string> texts;
  for (const Finding& finding : result.findings) {
    if (finding.level == level) texts.push_back(finding.text);
  }
  return texts;
}

// The package's entry point: it names the main part. The id rId1 and the target are quoted in an
// expected error below, so changing them here breaks that row.
const char kRootRels[] =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas."
    "openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
    "relationships/officeDocument\" Target=\"word/document.xml\"/>"
    "</Relationships>";
// Declares a type for the extension xml and no other. Docx() also holds a .png and .rels members,
// and the test of intact packages still expects no finding for them.
const char kContentTypes[] =
    "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/"
    "package/2006/content-types\"><Default Extension=\"xml\" "
    "ContentType=\"application/xml\"/></Types>";
// Three kinds of target, resolved against word/. "media/image%201.png" must be decoded to reach
// "word/media/image 1.png", "../word/styles.xml" steps up and back down to "word/styles.xml", and
// the external hyperlink names no part, so nothing in the package may be missed for it.
const char kDocumentRels[] =
    "<Relationships><Relationship Id=\"rId5\" Type=\"x/image\" "
    "Target=\"media/image%201.png\"/><Relationship Id=\"rId6\" "
    "Type=\"x/hyperlink\" Target=\"http://example.org/\" "
    "TargetMode=\"External\"/><Relationship Id=\"rId7\" Type=\"x/styles\" "
    "Target=\"../word/styles.xml\"/></Relationships>";

// The smallest intact OOXML package the tests need; the others are made from it with With() and
// Without(). It also serves under .xlsx and .pptx names, which works because the main part is
// found through the relationship and not by a folder fixed for each extension.
std::vector<Member> Docx() {
  return {{"[Content_Types].xml", kContentTypes},
          {"_rels/.rels", kRootRels},
          {"word/document.xml",
           "<w:document xmlns:w=\"urn:w\"><w:body/>"
           "</w:document>"},
          {"word/_rels/document.xml.rels", kDocumentRels},
          {"word/media/image 1.png", "png bytes"},
          {"word/styles.xml", "<styles/>"}};
}

// An intact OpenDocument text. The order matters to the tests: mimetype must be first and stored,
// and the manifest must be last because one test edits it through back(). The manifest lists the
// folders "/" and "Configurations2/", which have no member, and leaves out styles.xml; neither may
// cause a finding.
std::vector<Member> Odt() {
  return {{"mimetype", "application/vnd.oasis.opendocument.text", true},
          {"content.xml", "<office:document-content xmlns:office=\"urn:o\"/>"},
          {"styles.xml", "<styles/>"},
          {"Pictures/a.png", "png bytes"},
          {"META-INF/manifest.xml",
           "<manifest:manifest xmlns:manifest=\"urn:m\"><manifest:file-entry "
           "manifest:full-path=\"/\"/><manifest:file-entry "
           "manifest:full-path=\"content.xml\"/><manifest:file-entry "
           "manifest:full-path=\"Pictures/a.png\"/><manifest:file-entry "
           "manifest:full-path=\"Configurations2/\"/></manifest:manifest>"}};
}

// An intact book whose parts are found in steps: the container names OEBPS/content.opf, and that
// file's items resolve against OEBPS/, so "text/chapter%201.xhtml" becomes "OEBPS/text/chapter
// 1.xhtml". The https item lies outside the package and must not count as lost. The chapter uses
// &nbsp;, which XML itself does not define, under an XHTML doctype, and has to pass as well.
std::vector<Member> Epub() {
  return {
      {"mimetype", "application/epub+zip", true},
      {"META-INF/container.xml",
       "<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\" "
       "media-type=\"application/oebps-package+xml\"/></rootfiles>"
       "</container>"},
      {"OEBPS/content.opf",
       "<package><manifest><item id=\"c1\" href=\"text/chapter%201.xhtml\" "
       "media-type=\"application/xhtml+xml\"/><item id=\"r\" "
       "href=\"https://example.org/font.woff\"/><item id=\"n\" "
       "href=\"toc.ncx\"/></manifest></package>"},
      {"OEBPS/toc.ncx", "<ncx/>"},
      {"OEBPS/text/chapter 1.xhtml",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
       "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\"><html><body>a&nbsp;b"
       "</body></html>"}};
}

// Builds a version 1.0 .npy file: magic bytes, version, header length, header, then data_bytes
// bytes of filler. The length field has two bytes, so the header must stay below 65536 bytes.
std::string Npy(const std::string& header, size_t data_bytes) {
  std::string npy = "\x93NUMPY\x01";
  // The minor version is appended as a char, because a zero inside the literal would end the
  // string there.
  npy += '\0';
  // The length is stored low byte first: a header of 300 bytes gives 0x2c, then 0x01.
  npy += static_cast<char>(header.size() & 0xff);
  npy += static_cast<char>(header.size() >> 8);
  return npy + header + std::string(data_bytes, '\1');
}

// Works on its own copy of the list. A member of the same name is replaced where it stands, so a
// changed mimetype stays first; a new name goes to the end. The whole Member is replaced, so a new
// mimetype has to set stored again.
std::vector<Member> With(std::vector<Member> members, const Member& changed) {
  for (Member& member : members) {
    if (member.name == changed.name) {
      member = changed;
      return members;
    }
  }
  members.push_back(changed);
  return members;
}
// Drops every member of that name and keeps the order of the rest. A name that is not in the list
// changes nothing, so a misspelt one would leave the package intact.
std::vector<Member> Without(std::vector<Member> members,
                            const std::string& name) {
  std::vector<Member> kept;
  for (Member& member : members) {
    if (member.name != name) kept.push_back(std::move(member));
  }
  return kept;
}

TEST(PackageRulesTest, IntactPackagesOfEveryKindAreClean) {
  // The second row quotes its name because of the comma in it, so splitting at each comma would
  // look for the wrong file. The sizes fit the members below: "x = 1" has 5 bytes and the other
  // file is empty. The digests are not real ones, and the WHEEL and RECORD rows leave digest and
  // size blank, yet no finding is expected.
  const std::string record =
      "pkg/__init__.py,sha256=x,5\n\"pkg/a,b.py\",sha256=y,0\n"
      "pkg-1.0.dist-info/WHEEL,,\npkg-1.0.dist-info/RECORD,,\n";
  // Some rows probe a detail. LETTER.DOCX shows that the extension's case does not matter, and the
  // jar has a header value continued on a line that starts with a space. In the NumPy archive,
  // shape (3, 2) of 8-byte floats needs 6 * 8 = 48 bytes, and the empty shape is one element of
  // four 4-byte characters, 16 bytes.
  const struct {
    const char* name;
    std::vector<Member> members;
    const char* format;
  } cases[] = {
      {"letter.docx", Docx(), "OOXML document (ZIP)"},
      {"LETTER.DOCX", Docx(), "OOXML document (ZIP)"},
      {"report.odt", Odt(), "OpenDocument (ZIP)"},
      {"book.epub", Epub(), "EPUB"},
      {"lib.jar",
       {{"META-INF/MANIFEST.MF",
         "Manifest-Version: 1.0\r\nCreated-By: 17 (a very long value that\r\n "
         "continues)\r\n\r\nName: a/b.class\r\nSHA-256-Digest: x\r\n"},
        {"a/b.class", "\xca\xfe\xba\xbe"}},
       "Java archive (ZIP)"},
      {"pkg-1.0-py3-none-any.whl",
       {{"pkg/__init__.py", "x = 1"},
        {"pkg/a,b.py", ""},
        {"pkg-1.0.dist-info/WHEEL", "Wheel-Version: 1.0\n"},
        {"pkg-1.0.dist-info/METADATA", "Name: pkg\n"},
        {"pkg-1.0.dist-info/RECORD", record}},
       "Python wheel (ZIP)"},
      {"app.apk",
       {{"AndroidManifest.xml", std::string("\x03\x00\x08\x00\x10\0\0\0", 8)},
        {"classes.dex", "dex\n035"}},
       "Android package (ZIP)"},
      {"addon.xpi", {{"manifest.json", "{}"}}, "browser add-on (ZIP)"},
      {"map.kmz", {{"doc.kml", "<kml><Document/></kml>"}}, "KMZ map (ZIP)"},
      {"arrays.npz",
       {{"a.npy", Npy("{'descr': '<f8', 'fortran_order': False, 'shape': "
                      "(3, 2), }\n",
                      48)},
        {"b.npy", Npy("{'descr': '<U4', 'fortran_order': False, 'shape': "
                      "(), }\n",
                      16)}},
       "NumPy archive (ZIP)"},
      {"comic.cbz", {{"001.jpg", "jpeg"}}, "comic book (ZIP)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckResult result = Check(c.name, Zip(c.members));
    // The format is checked too, since a package taken for a plain ZIP would also give no
    // findings.
    EXPECT_THAT(result.format, HasSubstr(c.format));
    EXPECT_THAT(Texts(result, Finding::Level::kError), IsEmpty());
    EXPECT_THAT(Texts(result, Finding::Level::kWarning), IsEmpty());
  }
}

// A part the kind requires, a part another part points at, or XML that
// does not parse: each is an error that names the member.
TEST(PackageRulesTest, MissingPartsAndBrokenXmlAreErrorsNamingTheMember) {
  const struct {
    const char* what;
    const char* name;
    std::vector<Member> members;
    const char* error;
  } cases[] = {
      {"no content types", "a.docx", Without(Docx(), "[Content_Types].xml"),
       "the part \"[Content_Types].xml\" is missing"},
      {"no package relationships", "a.xlsx", Without(Docx(), "_rels/.rels"),
       "the part \"_rels/.rels\" is missing"},
      {"main part lost", "a.docx", Without(Docx(), "word/document.xml"),
       "the part \"word/document.xml\" is missing (relationship \"rId1\" of "
       "\"_rels/.rels\" points at it)"},
      {"no main relationship", "a.docx",
       With(Docx(), {"_rels/.rels", "<Relationships/>"}),
       "name no main document part"},
      {"a tag left open", "a.docx",
       With(Docx(), {"word/document.xml", "<w:document>\n<w:body>"}),
       "member \"word/document.xml\" is not well-formed XML (line 2"},
      {"a broken 3MF model",
       "part.3mf",
       {{"[Content_Types].xml", kContentTypes},
        {"_rels/.rels",
         "<Relationships><Relationship Id=\"r0\" Type=\"http://schemas."
         "microsoft.com/3dmanufacturing/2013/01/3dmodel\" "
         "Target=\"/3D/3dmodel.model\"/></Relationships>"},
        {"3D/3dmodel.model", "<model><mesh></model>"}},
       "member \"3D/3dmodel.model\" is not well-formed XML"},
      {"ODF without its manifest", "a.ods",
       Without(Odt(), "META-INF/manifest.xml"),
       "the part \"META-INF/manifest.xml\" is missing"},
      {"ODF without its body", "a.odp", Without(Odt(), "content.xml"),
       "the part \"content.xml\" is missing"},
      {"EPUB without its container", "a.epub",
       Without(Epub(), "META-INF/container.xml"),
       "the part \"META-INF/container.xml\" is missing"},
      {"EPUB without its package document", "a.epub",
       Without(Epub(), "OEBPS/content.opf"),
       "the part \"OEBPS/content.opf\" is missing"},
      {"EPUB with broken XHTML", "a.epub",
       With(Epub(), {"OEBPS/toc.ncx", "<ncx><navMap></ncx>"}),
       "member \"OEBPS/toc.ncx\" is not well-formed XML"},
      {"a jar manifest with a stray line",
       "a.jar",
       {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nno header here\n"}},
       "member \"META-INF/MANIFEST.MF\": line 2 is no \"Name: value\" header"},
      {"a war's broken descriptor",
       "a.war",
       {{"WEB-INF/web.xml", "<web-app>"}},
       "member \"WEB-INF/web.xml\" is not well-formed XML"},
      {"a wheel without RECORD",
       "a.whl",
       {{"p/__init__.py", ""}, {"p-1.dist-info/WHEEL", ""}},
       "the part \"p-1.dist-info/RECORD\" is missing"},
      {"a wheel's file lost",
       "a.whl",
       {{"p-1.dist-info/WHEEL", ""},
        {"p-1.dist-info/METADATA", ""},
        {"p-1.dist-info/RECORD", "p/gone.py,sha256=x,10\n"}},
       "the part \"p/gone.py\" is missing (p-1.dist-info/RECORD lists it)"},
      {"a wheel's file of another size",
       "a.whl",
       {{"p/a.py", "12345"},
        {"p-1.dist-info/WHEEL", ""},
        {"p-1.dist-info/METADATA", ""},
        {"p-1.dist-info/RECORD", "p/a.py,sha256=x,6\n"}},
       "member \"p/a.py\" holds 5 bytes, p-1.dist-info/RECORD says 6"},
      {"an apk without its manifest",
       "a.apk",
       {{"classes.dex", "dex"}},
       "the part \"AndroidManifest.xml\" is missing"},
      {"an apk with a text manifest",
       "a.apk",
       {{"AndroidManifest.xml", "<manifest/>"}},
       "member \"AndroidManifest.xml\" is not compiled binary XML"},
      {"an add-on without a manifest",
       "a.xpi",
       {{"a.js", ""}},
       "the part \"manifest.json\" is missing"},
      {"a map without KML",
       "a.kmz",
       {{"a.png", ""}},
       "the part \"doc.kml\" is missing"},
      {"an array cut short",
       "a.npz",
       {{"a.npy",
         Npy("{'descr': '<i4', 'fortran_order': False, 'shape': (10,), }\n",
             39)}},
       "member \"a.npy\": its array needs 40 bytes of data, it holds 39"},
      {"not an array",
       "a.npz",
       {{"a.npy", "hello"}},
       "member \"a.npy\": it does not start with the .npy magic bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckResult result = Check(c.name, Zip(c.members));
    // Other errors may stand beside the expected one: the wheel without RECORD lacks its METADATA
    // as well.
    EXPECT_THAT(Texts(result, Finding::Level::kError),
                Contains(HasSubstr(c.error)));
  }
}

// Bytes in front of the ZIP (a signing block, a self-extracting program) do
// not keep the kind's rules away.
TEST(PackageRulesTest, RulesHoldBehindLeadingData) {
  // The offsets inside the ZIP count from its own start, so behind 64 extra bytes each of them is
  // 64 too low. The rules must still find the members and notice that the manifest is not among
  // them.
  const CheckResult result =
      Check("a.apk", std::string(64, 'x') + Zip({{"classes.dex", "dex"}}));
  EXPECT_THAT(
      Texts(result, Finding::Level::kError),
      Contains(HasSubstr("the part \"AndroidManifest.xml\" is missing")));
}

// A "mimetype" member out of place is the writer's slip: the package still
// reads, so it is a warning.
TEST(PackageRulesTest, MimetypeOutOfPlaceIsAWarning) {
  // The member is taken out and put back at the end, still stored, so its place is the one thing
  // wrong and content.xml becomes the first.
  std::vector<Member> moved = Without(Odt(), "mimetype");
  moved.push_back(Odt()[0]);
  std::vector<Member> compressed = Odt();
  // Here the place stays right and only the compression changes; method 8 in the expected text is
  // ZIP's number for deflate.
  compressed[0].stored = false;
  const struct {
    const char* what;
    const char* name;
    std::vector<Member> members;
    const char* warning;
  } cases[] = {
      {"not first", "a.odt", moved,
       "the \"mimetype\" member is not the first in the archive (the first is "
       "\"content.xml\")"},
      {"compressed", "a.odt", compressed,
       "the \"mimetype\" member is compressed (method 8), not stored"},
      {"another type", "a.epub",
       With(Epub(), {"mimetype", "application/zip", true}),
       "the \"mimetype\" member says \"application/zip\", not "
       "application/epub+zip"},
      {"missing", "a.epub", Without(Epub(), "mimetype"),
       "there is no \"mimetype\" member"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckResult result = Check(c.name, Zip(c.members));
    // Exactly one warning is allowed, so a slip in one respect must not set off the checks for the
    // others. That is why the row with another type passes true for stored.
    EXPECT_THAT(Texts(result, Finding::Level::kWarning),
                ElementsAre(HasSubstr(c.warning)));
    EXPECT_THAT(Texts(result, Finding::Level::kError), IsEmpty());
  }
}

// A reference that dangles leaves the package readable without what it
// stands for: a warning, the part named.
TEST(PackageRulesTest, ReferencesToMissingPartsAreWarnings) {
  // The counterpart of the lost main part above, which is an error: here the main part is still
  // there and something it refers to is gone. The expected names are the resolved ones, so
  // "media/image%201.png" is reported as "word/media/image 1.png".
  const struct {
    const char* what;
    const char* name;
    std::vector<Member> members;
    const char* warning;
  } cases[] = {
      {"an image lost", "a.pptx", Without(Docx(), "word/media/image 1.png"),
       "the part \"word/media/image 1.png\" is missing (relationship "
       "\"rId5\" of \"word/_rels/document.xml.rels\" points at it): the "
       "writer left it out, or a member was lost"},
      {"ODF with a listed picture lost", "a.odg",
       Without(Odt(), "Pictures/a.png"),
       "the part \"Pictures/a.png\" is missing (META-INF/manifest.xml lists "
       "it)"},
      {"EPUB with a chapter lost", "a.epub",
       Without(Epub(), "OEBPS/text/chapter 1.xhtml"),
       "the part \"OEBPS/text/chapter 1.xhtml\" is missing (the manifest of "
       "\"OEBPS/content.opf\" lists it)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckResult result = Check(c.name, Zip(c.members));
    // One lost part must give one warning, and the line after it makes sure the same loss is not
    // reported as an error too.
    EXPECT_THAT(Texts(result, Finding::Level::kWarning),
                ElementsAre(HasSubstr(c.warning)));
    EXPECT_THAT(Texts(result, Finding::Level::kError), IsEmpty());
  }
}

// What writers add beside the parts is not taken for one: empty
// placeholders, the office suite's own settings, a Mac's resource forks.
TEST(PackageRulesTest, PlaceholdersAndResourceForksAreNoFaults) {
  // An empty member is not well-formed XML, so this one would be an error if it were parsed like
  // other .xml members.
  std::vector<Member> odt = Odt();
  odt.push_back({"Configurations2/accelerator/current.xml", ""});
  // The reverse case: the manifest lists a settings file that the package does not hold. Outside
  // Configurations2/ such an entry is a warning, as the lost picture shows.
  std::vector<Member> listing_settings = Odt();
  // back() is the manifest because Odt() puts it last. The new entry goes in front of the closing
  // tag, so the XML stays well-formed.
  listing_settings.back().bytes.insert(
      listing_settings.back().bytes.find("</manifest:manifest>"),
      "<manifest:file-entry manifest:full-path=\"Configurations2/"
      "accelerator/current.xml\"/>");
  std::vector<Member> docx = Docx();
  docx.push_back({"__MACOSX/word/._document.xml", "\0\5\26\7 Mac OS X"});
  docx.push_back({"word/._styles.xml", "\0\5\26\7"});
  const struct {
    const char* what;
    const char* name;
    std::vector<Member> members;
  } cases[] = {
      {"an empty placeholder", "a.odt", odt},
      {"settings listed, not written", "a.odt", listing_settings},
      {"resource forks", "a.docx", docx},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckResult result = Check(c.name, Zip(c.members));
    EXPECT_THAT(Texts(result, Finding::Level::kError), IsEmpty());
    EXPECT_THAT(Texts(result, Finding::Level::kWarning), IsEmpty());
  }
}

// Damage to the ZIP is the ZIP checks' to report, once: the parts it costs
// are not counted again as missing.
TEST(PackageRulesTest, DamageIsReportedByTheZipChecksOnly) {
  const std::string docx = Zip(Docx());
  std::string flipped = docx;
  // Into the deflated data, behind the local header's name and extra field.
  const size_t name = flipped.find("word/document.xml");
  // The last two bytes before the name hold the length of the extra field, low byte first. The
  // casts keep a byte of 0x80 or more from being sign-extended where char is signed.
  const size_t extra = static_cast<uint8_t>(flipped[name - 2]) |
                       static_cast<uint8_t>(flipped[name - 1]) << 8;
  // The member's data starts behind the name and the extra field.
  const size_t data = name + std::string("word/document.xml").size() + extra;
  // XOR with a value other than zero changes the byte whatever it was, so the damage does not
  // depend on what the compressor wrote.
  flipped[data + 3] = static_cast<char>(flipped[data + 3] ^ 0x55);
  const struct {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"cut in half", docx.substr(0, docx.size() / 2),
       "the end of the central directory is missing"},
      {"a byte of a deflated part changed", flipped, "word/document.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The .docx name brings the document rules into play, which is what could add a second report
    // of the same damage.
    const CheckResult result = Check("broken-letter.docx", c.bytes);
    const std::vector<std::string> errors =
        Texts(result, Finding::Level::kError);
    EXPECT_THAT(errors, Contains(HasSubstr(c.error)));
    // A part reported as lost because something points at it or lists it reads "is missing (" with
    // the reason in brackets. The message about the central directory has no bracket there and
    // does not match.
    EXPECT_THAT(errors, Not(Contains(HasSubstr("is missing ("))));
  }
}

// Entities are neither expanded without bound nor fetched from outside.
TEST(PackageRulesTest, XmlEntitiesAreBoundedAndNeverFetched) {
  // Each entity stands for ten of the one before it. lol1 is 10 copies of "lol" and lol9 is 10 to
  // the power of 9, so full expansion would make 3 billion characters from a part of about a
  // thousand.
  std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  laughs +=
      "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
  // Adds lol2 to lol9, each with a value of ten references to the entity numbered one lower.
  for (int i = 2; i <= 9; ++i) {
    const std::string previous = "&lol" + std::to_string(i - 1) + ";";
    std::string value;
    for (int j = 0; j < 10; ++j) value += previous;
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + value + "\">";
  }
  laughs += "]><lolz>&lol9;</lolz>";
  // A steady clock cannot be set back or forward during the measurement.
  const auto started = std::chrono::steady_clock::now();
  // The result is the fault as text, and an empty string means that the part was read without one.
  const std::string fault = archive_check::ReadXmlPart(
      reinterpret_cast<const uint8_t*>(laughs.data()), laughs.size());
  // The limit is generous for a slow machine but far too short for expanding the entities in full.
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(5));
  EXPECT_THAT(fault, HasSubstr("line 1"));

  // Were the outside file read, its broken XML would make the part fail.
  const ScratchDir scratch;
  const std::string outside = scratch.File("outside.xml");
  WriteFile(outside, "<unclosed>");
  // The same entity as a file URL, as a bare path and over HTTP on the local machine, so that each
  // way of loading is covered.
  for (const std::string& reference :
       {"SYSTEM \"file://" + outside + "\"", "SYSTEM \"" + outside + "\"",
        std::string("SYSTEM \"http://127.0.0.1:9/x.xml\"")}) {
    SCOPED_TRACE(reference);
    const std::string part =
        "<!DOCTYPE d [<!ENTITY e " + reference + ">]><d>&e;</d>";
    // A reference that is not fetched is no fault of the part, so the result must be empty and not
    // a complaint about the entity.
    EXPECT_EQ(archive_check::ReadXmlPart(
                  reinterpret_cast<const uint8_t*>(part.data()), part.size()),
              "");
    // An outside DTD is another way to the file. The element itself is complete, so a fault could
    // come only from reading the DTD.
    const std::string dtd =
        "<!DOCTYPE d SYSTEM \"file://" + outside + "\"><d/>";
    EXPECT_EQ(archive_check::ReadXmlPart(
                  reinterpret_cast<const uint8_t*>(dtd.data()), dtd.size()),
              "");
  }
}

// Appends the low width bytes of value, lowest first, as ZIP stores its numbers: Put(&zip, 0x0102,
// 2) appends 02, then 01. Higher bytes are dropped, and width may be at most 8 because of the
// shift.
void Put(std::string* bytes, uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes->push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

// One stored member with a data descriptor whose sizes take 8 bytes each,
// or 4, and a central directory that agrees with either.
std::string ZipWithDescriptor(int size_width, uint32_t central_size) {
  const std::string name = "a.txt";
  const std::string data = "hello";
  const uint32_t crc = 0x3610a686;  // of "hello"
  std::string zip;
  Put(&zip, 0x04034b50, 4);
  // Version needed, flags, method, time and date. Flag 8 says that the checksum and sizes follow
  // the data in a descriptor, and method 0 means stored.
  for (uint64_t field : {45u, 8u, 0u, 0u, 0u}) Put(&zip, field, 2);
  // The checksum and both sizes are zero here, as the flag allows; a reader has to take them from
  // the descriptor or the directory.
  for (int i = 0; i < 3; ++i) Put(&zip, 0, 4);
  Put(&zip, name.size(), 2);
  // An extra field of length zero means there is no ZIP64 field that would announce 8-byte sizes.
  Put(&zip, 0, 2);
  zip += name + data;
  // The descriptor's signature. The format makes it optional, but it lets a reader recognise the
  // record.
  Put(&zip, 0x08074b50, 4);
  Put(&zip, crc, 4);
  // Compressed and uncompressed size are equal because the member is stored. This is where the
  // wide and the narrow form differ: with 8 the descriptor is 24 bytes long, with 4 it is 16.
  Put(&zip, data.size(), size_width);
  Put(&zip, data.size(), size_width);
  const size_t central = zip.size();
  Put(&zip, 0x02014b50, 4);
  // As in the local header, with the version that made the file in front. Flags and method must
  // repeat the local ones, or the entry would disagree for a reason the test does not mean.
  for (uint64_t field : {45u, 45u, 8u, 0u, 0u, 0u}) Put(&zip, field, 2);
  Put(&zip, crc, 4);
  Put(&zip, data.size(), 4);
  // The uncompressed size is the one value a caller can make wrong. With 6 it contradicts the 5 in
  // the descriptor, while the compressed size above stays right.
  Put(&zip, central_size, 4);
  // The lengths of name, extra field and comment, then the disk number and the internal
  // attributes.
  for (uint64_t field : {uint64_t{name.size()}, uint64_t{0}, uint64_t{0},
                         uint64_t{0}, uint64_t{0}})
    Put(&zip, field, 2);
  Put(&zip, 0, 4);
  // The offset of the local header, which is zero because the only member starts the file.
  Put(&zip, 0, 4);
  zip += name;
  const size_t central_end = zip.size();
  Put(&zip, 0x06054b50, 4);
  // Two disk numbers, then the count of entries on this disk and in total.
  for (uint64_t field : {0u, 0u, 1u, 1u}) Put(&zip, field, 2);
  // The directory's size comes before its offset. The size is taken before this end record is
  // added, so it covers the one entry alone.
  Put(&zip, central_end - central, 4);
  Put(&zip, central, 4);
  Put(&zip, 0, 2);
  return zip;
}

// A descriptor with 8-byte sizes and no ZIP64 field is a writer's habit
// that readers accept; sizes that disagree are still found.
TEST(PackageRulesTest, WideDescriptorSizesAgreeWithTheDirectory) {
  const struct {
    const char* what;
    std::string zip;
    // Concerns just the comparison of sizes. The ZIP holds a.txt and none of the parts of a 3MF
    // package, so other errors may appear in each row.
    bool clean;
  } cases[] = {
      {"8-byte sizes", ZipWithDescriptor(8, 5), true},
      {"4-byte sizes", ZipWithDescriptor(4, 5), true},
      {"8-byte sizes, another size in the directory", ZipWithDescriptor(8, 6),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckResult result = Check("torus.3mf", c.zip);
    const std::vector<std::string> errors =
        Texts(result, Finding::Level::kError);
    // The phrase looked for is part of the report on a size that differs from the directory's, so
    // errors about other things do not disturb either branch.
    if (c.clean) {
      EXPECT_THAT(errors, Not(Contains(HasSubstr("in the local header"))));
    } else {
      EXPECT_THAT(errors, Contains(HasSubstr("in the local header")));
    }
  }
}

// Relative targets start at the folder and those with a leading slash at the root; percent codes
// are decoded and a fragment is dropped. "../outside" leaves the package from the root and gives
// an empty name. "b/../../c" in "a/" climbs from a/b to the root but not above it, so it gives
// "c".
TEST(PackageRulesTest, PartNamesResolveAgainstTheirFolder) {
  const struct {
    const char* folder;
    const char* target;
    const char* part;
  } cases[] = {
      {"word/", "media/image1.png", "word/media/image1.png"},
      {"word/", "/customXml/item1.xml", "customXml/item1.xml"},
      {"ppt/slides/", "../media/a%20b.png", "ppt/media/a b.png"},
      {"OEBPS/", "./text/c.xhtml#part2", "OEBPS/text/c.xhtml"},
      {"", "../outside", ""},
      {"a/", "b/../../c", "c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(archive_check::ResolvePartName(c.folder, c.target), c.part)
        << c.folder << " + " << c.target;
  }
}

// The module picks the rules by the file's name.
TEST(PackageRulesTest, TheModuleChoosesTheRulesByTheName) {
  ModuleChecker checker(
      std::filesystem::absolute("../lib/quorvel/modules").string(),
      "ArchiveCheck", "*");
  // An assertion, since the rest of the test needs the loaded module.
  ASSERT_NE(checker.handle(), nullptr) << QVGetLastError();
  // The ZIP itself is intact and only the document is incomplete, so the same bytes are faulty or
  // not depending on the name they are tested under. Five of the six members of Docx() are left.
  const std::string broken = Zip(Without(Docx(), "word/document.xml"));
  const FileReport as_docx = checker.Test("letter.docx", broken);
  // Exactly one: the lost main part is named by the relationship and must not be counted a second
  // time.
  EXPECT_EQ(as_docx.errors, 1u);
  EXPECT_THAT(as_docx.Footer(), HasSubstr("OOXML document (ZIP)|5 members"));
  const FileReport as_zip = checker.Test("letter.zip", broken);
  EXPECT_EQ(as_zip.errors, 0u);
  // This does not match the footer of the .docx run, where a bracket stands between ZIP and the
  // bar.
  EXPECT_THAT(as_zip.Footer(), HasSubstr("ZIP|5 members"));
  // Identification names the kind the test would take it for.
  EXPECT_EQ(checker.Identify("letter.docx", broken), "OOXML document (ZIP)");
  EXPECT_EQ(checker.Identify("letter.zip", broken), "ZIP");
}

}  // namespace
}  // namespace qv::testing
