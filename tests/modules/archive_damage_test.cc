// ArchiveCheck on archives built here byte by byte: damaged tar headers,
// xz padding and check types, El Torito images, sparse members, member
// names in any character set and the later parts of multi-volume ZIPs.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive_check.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "member_names.h"
#include "modules/module_checker.h"
#include "modules/module_test_support.h"
#include "tar_headers.h"

namespace qv::testing {
namespace {

using archive_check::CheckResult;
using archive_check::Finding;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string Fixture(const std::string& name) {
  return ReadFile(std::string(QV_ARCHIVE_TESTDATA_DIR) + "/" + name);
}

CheckResult Check(const std::string& bytes,
                  const archive_check::Settings& settings = {},
                  const archive_check::VisitOptions& visit = {}) {
  return archive_check::CheckArchive(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), settings,
      visit);
}

void PutLe(std::string* bytes, size_t offset, uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    (*bytes)[offset + i] = static_cast<char>(value >> (8 * i) & 0xff);
}
uint32_t Crc32(const std::string& bytes, size_t offset, size_t length) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + offset),
            static_cast<uInt>(length)));
}

// Writes the checksum of the header block at offset.
void SealHeader(std::string* tar, size_t offset) {
  tar->replace(offset + 148, 8, "        ");
  unsigned sum = 0;
  for (size_t i = 0; i < 512; ++i)
    sum += static_cast<unsigned char>((*tar)[offset + i]);
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "%06o", sum);
  tar->replace(offset + 148, 7, std::string(checksum, 6) + '\0');
}

// A ustar header block with its checksum, and the member's data padded to
// whole blocks.
std::string TarMember(const std::string& name, const std::string& data,
                      char type = '0') {
  std::string header(512, '\0');
  header.replace(0, name.size(), name);
  auto octal = [&](size_t offset, size_t width, uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1),
                  static_cast<unsigned long long>(value));
    header.replace(offset, width - 1, text);
  };
  octal(100, 8, 0644);
  octal(108, 8, 0);
  octal(116, 8, 0);
  octal(124, 12, data.size());
  octal(136, 12, 1700000000);
  header[156] = type;
  header.replace(257, 6, std::string("ustar\0", 6));
  header.replace(263, 2, "00");
  SealHeader(&header, 0);
  std::string padded = data;
  padded.resize((data.size() + 511) / 512 * 512, '\0');
  return header + padded;
}
std::string PaxRecord(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}
std::string TarEnd() { return std::string(1024, '\0'); }

TEST(ArchiveDamageTest, DamagedTarHeadersAreErrors) {
  const std::string a = TarMember("a.txt", std::string(100, 'a'));
  const std::string b = TarMember("b.txt", std::string(300, 'b'));
  const std::string c = TarMember("c.txt", std::string(2000, 'c'));
  std::mt19937 random(21);
  std::string noise(512, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  std::string bad_pax_length = PaxRecord("path", "long/name.txt");
  bad_pax_length[0] = '9';
  const struct {
    const char* what;
    std::string tar;
    const char* error;  // empty: clean
  } cases[] = {
      {"intact", a + b + c + TarEnd(), ""},
      // libarchive skips the header and the one block of b's data and
      // resynchronises at c: nothing of it used to be reported.
      {"random header", a + noise + b.substr(512) + c + TarEnd(),
       "the header at byte 1024 is damaged"},
      {"random header before the end", a + noise + TarEnd(),
       "the header at byte 1024 is damaged"},
      {"malformed pax record",
       a + TarMember("PaxHeader", bad_pax_length, 'x') + b + TarEnd(),
       "(the header is damaged)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckResult result = Check(c.tar);
    EXPECT_EQ(result.format, "tar");
    if (*c.error == '\0') {
      EXPECT_THAT(result.findings, IsEmpty());
    } else {
      EXPECT_THAT(Errors(result), Contains(HasSubstr(c.error)));
    }
  }
  // Inside a compressed stream the offset is that of the decompressed data.
  const std::string tar = a + noise + b.substr(512) + c + TarEnd();
  std::vector<Bytef> gzip(compressBound(tar.size()) + 64);
  z_stream stream{};
  ASSERT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(tar.data()));
  stream.avail_in = static_cast<uInt>(tar.size());
  stream.next_out = gzip.data();
  stream.avail_out = static_cast<uInt>(gzip.size());
  ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  const std::string compressed(reinterpret_cast<char*>(gzip.data()),
                               stream.total_out);
  deflateEnd(&stream);
  EXPECT_THAT(Errors(Check(compressed)),
              Contains(HasSubstr("the header at byte 1024 of the "
                                 "decompressed data is damaged")));
}

// Fields libarchive reads leniently, with the header's checksum intact.
TEST(ArchiveDamageTest, TarHeaderFieldsAndPaxRecordsAreVerified) {
  const std::string a = TarMember("a.txt", std::string(100, 'a'));
  const std::string b = TarMember("b.txt", std::string(300, 'b'));
  // The size "00000000454" becomes "0000000045x": libarchive reads 045.
  std::string bad_size = b;
  bad_size[124 + 10] = 'x';
  SealHeader(&bad_size, 0);
  const std::string global_noise =
      TarMember("GlobalHead.0.0", "8 path=\nnot a record at all\n", 'g');
  const struct {
    const char* what;
    std::string tar;
    Finding::Level level;
    const char* text;
  } cases[] = {
      {"size with a letter", a + bad_size + TarEnd(), Finding::Level::kError,
       "the tar header at byte 1024: the size field of the header is no octal "
       "number"},
      {"global header of no records", global_noise + a + TarEnd(),
       Finding::Level::kError,
       "in a global header, a pax record does not start with its length"},
      {"no end-of-archive blocks", a + b, Finding::Level::kError,
       "ends after member 2 without its end-of-archive blocks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(Texts(Check(c.tar), c.level), Contains(HasSubstr(c.text)));
  }
  // The check of the checksum itself, on the header's bytes.
  std::string one_off = a;
  one_off[148 + 5] = static_cast<char>(one_off[148 + 5] ^ 1);
  const archive_check::TarHeaderProblem problem =
      archive_check::CheckTarHeaderChain(
          reinterpret_cast<const uint8_t*>(one_off.data()), one_off.size());
  EXPECT_EQ(problem.text, "the header's checksum fails");
  EXPECT_THAT(archive_check::CheckTarHeaderChain(
                  reinterpret_cast<const uint8_t*>(a.data()), a.size())
                  .text,
              IsEmpty());
}

// The stream padding, every concatenated stream and the check types as
// xz -t takes them.
TEST(ArchiveDamageTest, XzStreamsAreCheckedAsXzDoes) {
  const std::string xz = Fixture("readme.txt.xz");
  std::string damaged_second = xz;
  damaged_second[0] = 0x02;        // its magic
  std::string unknown_check = xz;  // check type 5: 8 bytes, none known
  unknown_check[7] = 5;
  PutLe(&unknown_check, 8, Crc32(unknown_check, 6, 2), 4);
  const size_t footer = unknown_check.size() - 12;
  unknown_check[footer + 9] = 5;
  PutLe(&unknown_check, footer, Crc32(unknown_check, footer + 4, 6), 4);
  const struct {
    const char* what;
    std::string bytes;
    Finding::Level level;
    const char* text;  // empty: clean
  } cases[] = {
      {"padding of eight", xz + std::string(8, '\0'), Finding::Level::kError,
       ""},
      {"padding of three", xz + std::string(3, '\0'), Finding::Level::kError,
       "not a multiple of four"},
      {"padding of two between streams", xz + std::string(2, '\0') + xz,
       Finding::Level::kError, "not a multiple of four"},
      {"second stream's header damaged", xz + damaged_second,
       Finding::Level::kError, "its stream header is damaged"},
      {"text behind the stream", xz + "some text that is no stream",
       Finding::Level::kWarning, "bytes of data behind the end"},
      {"check type it cannot verify", unknown_check, Finding::Level::kWarning,
       "check type 5, which the decoder cannot verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckResult result = Check(c.bytes);
    if (*c.text == '\0') {
      EXPECT_THAT(result.findings, IsEmpty());
      continue;
    }
    EXPECT_THAT(Texts(result, c.level), ElementsAre(HasSubstr(c.text)));
    if (c.level == Finding::Level::kWarning) {
      EXPECT_THAT(Errors(result), IsEmpty());
    }
  }
}

// sample.iso with a boot record and an El Torito catalog whose one EFI boot
// image lies behind the volume, as xorriso writes a bootable image.
std::string BootableIso(size_t image_bytes) {
  std::string iso = Fixture("sample.iso");
  const size_t volume_sectors = iso.size() / 2048;
  std::string boot_record(2048, '\0');
  boot_record.replace(0, 7, std::string("\0CD001\1", 7));
  // The boot system identifier, as far as the image reader looks at it.
  boot_record.replace(7, 10, "EL TORITO ");
  PutLe(&boot_record, 0x47, volume_sectors, 4);
  const std::string terminator = iso.substr(18 * 2048, 2048);
  iso.replace(18 * 2048, 2048, boot_record);
  iso.replace(19 * 2048, 2048, terminator);
  std::string catalog(2048, '\0');
  catalog[0] = 1;  // the validation entry
  catalog[30] = 0x55;
  catalog[31] = static_cast<char>(0xaa);
  catalog[32] = static_cast<char>(0x88);  // the default entry, bootable
  PutLe(&catalog, 32 + 6, image_bytes / 512, 2);
  PutLe(&catalog, 32 + 8, volume_sectors + 1, 4);
  std::string image(image_bytes, '\0');
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<char>(i % 251);
  return iso + catalog + image;
}

TEST(ArchiveDamageTest, BootImagesBehindTheIsoVolumeArePartOfIt) {
  const std::string bootable = BootableIso(8 * 512);
  const CheckResult intact = Check(bootable);
  EXPECT_EQ(intact.format, "ISO 9660");
  EXPECT_THAT(intact.findings, IsEmpty());

  EXPECT_THAT(Errors(Check(bootable.substr(0, bootable.size() - 1000))),
              ElementsAre(AllOf(HasSubstr("El Torito boot image 1"),
                                HasSubstr("runs 1000 bytes past the end"))));
  // Data behind the last boot image is still data behind the end.
  EXPECT_THAT(Warnings(Check(bootable + "trailing text")),
              ElementsAre(HasSubstr("13 bytes of data behind the end")));
}

// A pax 0.1 sparse member: a few bytes of data at the end of a large hole.
std::string SparseTar(uint64_t size) {
  const std::string data(512, 'x');
  const std::string records =
      PaxRecord("GNU.sparse.size", std::to_string(size)) +
      PaxRecord("GNU.sparse.numblocks", "1") +
      PaxRecord("GNU.sparse.map", std::to_string(size - 512) + ",512") +
      PaxRecord("GNU.sparse.name", "hole.bin");
  return TarMember("PaxHeader/hole.bin", records, 'x') +
         TarMember("hole.bin", data) + TarEnd();
}

TEST(ArchiveDamageTest, SparseHolesCountTowardsTheOutputLimit) {
  const uint64_t gib = uint64_t{1} << 30;
  const std::string tar = SparseTar(gib);
  EXPECT_THAT(Check(tar).findings, IsEmpty());

  archive_check::Settings limited;
  limited.max_output_bytes = 64 << 20;
  EXPECT_THAT(Errors(Check(tar, limited)),
              ElementsAre(HasSubstr("expands to more than 67108864 bytes")));

  // The visitor gets a member larger than its limit without its bytes, by
  // its logical size: the hole is never filled in memory.
  archive_check::VisitOptions visit;
  visit.max_member_size = 1 << 20;
  std::vector<std::pair<bool, size_t>> visits;
  visit.visitor = [&](const archive_check::MemberInfo&, const uint8_t* data,
                      size_t length) {
    visits.emplace_back(data != nullptr, length);
    return true;
  };
  Check(tar, {}, visit);
  EXPECT_THAT(visits, ElementsAre(std::make_pair(false, size_t{gib})));
}

// Names in UTF-8 come out as UTF-8 whatever the locale (the tests run in
// the "C" locale a program starts in); a name that is not UTF-8 although
// its header says so is shown by its bytes.
TEST(ArchiveDamageTest, MemberNamesAreUtf8InAnyLocale) {
  const std::string motorhead = "Mot\xc3\xb6rhead";  // 10 bytes
  auto zip_named = [&](const std::string& name) {
    std::string zip = Fixture("sample-stored.zip");
    for (size_t at = zip.find("readme.txt"); at != std::string::npos;
         at = zip.find("readme.txt", at + 1))
      zip.replace(at, name.size(), name);
    // The UTF-8 flag of the local header and of its central entry.
    zip[7] = static_cast<char>(zip[7] | 0x08);
    const size_t central = zip.find("PK\1\2");
    zip[central + 9] = static_cast<char>(zip[central + 9] | 0x08);
    return zip;
  };
  std::vector<std::string> names;
  archive_check::VisitOptions visit;
  visit.visitor = [&](const archive_check::MemberInfo& member, const uint8_t*,
                      size_t) {
    names.push_back(member.name);
    return true;
  };
  const CheckResult utf8 = Check(zip_named(motorhead), {}, visit);
  EXPECT_THAT(utf8.findings, IsEmpty());
  EXPECT_THAT(names, Contains(motorhead));

  std::string pax_tar =
      TarMember("PaxHeader", PaxRecord("path", motorhead + ".mp3"), 'x') +
      TarMember("ascii.mp3", "data") + TarEnd();
  names.clear();
  EXPECT_THAT(Check(pax_tar, {}, visit).findings, IsEmpty());
  EXPECT_THAT(names, ElementsAre(motorhead + ".mp3"));

  const CheckResult latin1 = Check(zip_named("Mot\xf6rhead!"));
  EXPECT_THAT(Errors(latin1), IsEmpty());
  EXPECT_THAT(Warnings(latin1), IsEmpty());
  EXPECT_THAT(Notes(latin1), ElementsAre(AllOf(HasSubstr("Mot\\xf6rhead!"),
                                               HasSubstr("not valid"))));
}

TEST(ArchiveDamageTest, NamesInReportsAreBounded) {
  EXPECT_EQ(archive_check::ShowName("a\xff"
                                    "b"),
            "a\\xffb");
  EXPECT_EQ(archive_check::ShowName("Mot\xc3\xb6rhead"), "Mot\xc3\xb6rhead");
  EXPECT_EQ(archive_check::ShowName(std::string(400, 'n'), 300),
            std::string(300, 'n') + "…");
  // A character is never cut in two.
  EXPECT_EQ(archive_check::ShowName("ab\xc3\xb6", 3), "ab…");
}

// The last part of a spanned archive starts in the middle of a member: only
// its end record tells what it is.
TEST(ArchiveDamageTest, LaterPartsOfMultiVolumeZipsAreNotes) {
  const std::string zip = Fixture("sample.zip");
  std::string last_part = zip.substr(zip.size() / 2);
  const size_t end = last_part.rfind("PK\5\6");
  PutLe(&last_part, end + 4, 2, 2);  // disk 3
  PutLe(&last_part, end + 6, 2, 2);
  const CheckResult result = Check(last_part);
  EXPECT_THAT(Errors(result), IsEmpty());
  EXPECT_THAT(Warnings(result), IsEmpty());
  EXPECT_THAT(Notes(result),
              ElementsAre(HasSubstr("part 3 of a multi-volume archive")));
  EXPECT_EQ(result.format, "ZIP");
}

// Edits of the end record and the directory that a reader taking the
// members in order never sees.
TEST(ArchiveDamageTest, ZipEndRecordAndFlagsAreVerified) {
  const std::string zip = Fixture("sample.zip");
  const size_t end = zip.rfind("PK\5\6");
  const size_t central = zip.find("PK\1\2");
  std::string flags = zip;
  flags[central + 8] = static_cast<char>(flags[central + 8] ^ 0x04);
  std::string whole_but_disk = zip;
  PutLe(&whole_but_disk, end + 4, 0x5500, 2);
  std::string directory_after = zip;
  PutLe(&directory_after, end + 4, 2, 2);
  PutLe(&directory_after, end + 6, 5, 2);
  std::string member_first = zip;  // and the directory unreadable
  PutLe(&member_first, end + 4, 3, 2);
  PutLe(&member_first, central + 28, 0x4000, 2);
  std::string zip64 = Fixture("sample-zip64.zip");
  const size_t locator = zip64.rfind("PK\6\7");
  zip64[locator + 8] = static_cast<char>(zip64[locator + 8] + 1);
  const struct {
    const char* what;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"general purpose flags", flags, "general purpose flags"},
      {"disk number", whole_but_disk, "the whole archive is in this file"},
      {"directory disk", directory_after,
       "starts on disk 6, after its own disk 3"},
      {"disk number and a name length", member_first,
       "this file starts with a member"},
      {"ZIP64 locator", zip64, "the locator is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckResult result = Check(c.bytes);
    EXPECT_THAT(Errors(result), Contains(HasSubstr(c.text)));
    EXPECT_THAT(Notes(result), IsEmpty());
  }
}

}  // namespace
}  // namespace qv::testing
