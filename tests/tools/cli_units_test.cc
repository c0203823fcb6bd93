// The program's encodings, one table each: the worker protocol's frames,
// how control characters are shown, the CSV and base64 forms, and the
// wildcard rules of --exclude and --include.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "inputs.h"
#include "isolate/worker_protocol.h"
#include "messages.h"
#include "report/report_formats.h"
#include "report/report_sink.h"

namespace quorvel_cli {
namespace {

// Checks that what the program encodes can be decoded or read back as intended. Results and facts
// go through FrameWriter into FrameReader and are compared field by field, damaged frames must
// leave the reader not ok, and frames cross a real socket pair under deadlines. Tables then pair
// inputs with the exact text expected from ShowControls, Base64 and CsvField, and each report
// format is run into a temporary file. Each test builds its own data, so they can run in any
// order. A field added to FileResult must be compared in this helper too, or its loss in a frame
// goes unseen.
bool SameResult(const FileResult& a, const FileResult& b) {
  // The list sizes are compared before the loops, which index b by the size of a.
  if (a.outcome != b.outcome || a.errors != b.errors ||
      a.warnings != b.warnings || a.message != b.message || a.type != b.type ||
      a.size != b.size || a.modified != b.modified ||
      a.lines.size() != b.lines.size() ||
      a.problems.size() != b.problems.size()) {
    return false;
  }
  for (size_t i = 0; i < a.problems.size(); ++i) {
    if (a.problems[i].kind != b.problems[i].kind ||
        a.problems[i].module != b.problems[i].module ||
        a.problems[i].text != b.problems[i].text) {
      return false;
    }
  }
  for (size_t i = 0; i < a.lines.size(); ++i) {
    if (a.lines[i].kind != b.lines[i].kind ||
        a.lines[i].text != b.lines[i].text) {
      return false;
    }
  }
  return true;
}

TEST(WorkerProtocolTest, ResultsComeBackAsTheyWereSent) {
  FileResult many_lines;
  many_lines.outcome = Outcome::kErrors;
  for (int i = 0; i < 300; ++i) {
    // Kinds run from -12 (i = 0) to 4 (i = 16) and start over, so negative ones are covered. Texts
    // run from empty to 299 characters, and both that length and the 300 lines are more than one
    // byte can count.
    many_lines.lines.push_back({i % 17 - 12, std::string(i, 'x')});
  }
  FileResult odd_bytes;
  odd_bytes.outcome = Outcome::kFailed;
  // The explicit length carries the text past its embedded NUL, where a plain char pointer would
  // end. It counts the literal's 18 characters and its terminator, so the message also ends in a
  // NUL.
  odd_bytes.message = std::string("nul \0 and \xff bytes\n", 19);
  odd_bytes.type = "MediaCheck.so, FlacCheck.so";
  odd_bytes.errors = 0xffffffffu;
  odd_bytes.warnings = 7;
  // The lowest and highest 32-bit kinds. The lowest is written as a subtraction because 2147483648
  // does not fit an int before the minus is applied.
  odd_bytes.lines = {{-2147483647 - 1, ""}, {2147483647, "\r\n"}};
  odd_bytes.problems = {{2, "MediaCheck", "bad frame \xff"}, {1, "", ""}};
  // Needs more than 32 bits, so a size cut to its low half would not compare equal.
  odd_bytes.size = 0x123456789abcdefULL;
  odd_bytes.modified = "2027-01-02T13:26:16Z";
  FileResult untyped;
  // The highest outcome a reader accepts; MalformedFramesAreRefused tries the value just above it.
  untyped.outcome = kLastOutcome;
  const FileResult cases[] = {FileResult(), many_lines, odd_bytes, untyped};
  for (const FileResult& sent : cases) {
    FrameWriter writer;
    writer.Result(sent);
    FrameReader reader(writer.bytes());
    const FileResult received = reader.Result();
    EXPECT_TRUE(reader.ok());
    EXPECT_TRUE(SameResult(received, sent)) << OutcomeName(sent.outcome);
  }
}

TEST(WorkerProtocolTest, FactsComeBackAsTheyWereSent) {
  ConfigFacts sent;
  // One module has every field filled, with path and found_path different so that a swap shows.
  // The other is nearly all empty, so an empty string or list must still take its place in the
  // frame.
  sent.modules = {{"A.so", "/m/A.so", "/n/A.so", 2, "A 1.0", {"*.a", "*.aa"}},
                  {"B.so", "", "", 0, "", {}}};
  sent.module_dirs = "/n\n/m\n";
  sent.ignore_patterns = "*.txt\n";
  sent.trace_file = "/tmp/trace.txt";
  sent.running_counters = true;
  FrameWriter writer;
  writer.Facts(sent);
  FrameReader reader(writer.bytes());
  const ConfigFacts received = reader.Facts();
  EXPECT_TRUE(reader.ok());
  // Stops the test on a mismatch, since the loop below indexes received.modules by the size of the
  // sent list.
  ASSERT_EQ(received.modules.size(), sent.modules.size());
  for (size_t i = 0; i < sent.modules.size(); ++i) {
    const ModuleFacts& got = received.modules[i];
    const ModuleFacts& want = sent.modules[i];
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.found_path, want.found_path);
    EXPECT_EQ(got.revision, want.revision);
    EXPECT_EQ(got.version, want.version);
    EXPECT_EQ(got.patterns, want.patterns);
  }
  EXPECT_EQ(received.module_dirs, sent.module_dirs);
  EXPECT_EQ(received.ignore_patterns, sent.ignore_patterns);
  EXPECT_EQ(received.trace_file, sent.trace_file);
  EXPECT_TRUE(received.running_counters);
}

TEST(WorkerProtocolTest, MalformedFramesAreRefused) {
  FileResult result;
  result.outcome = Outcome::kWarnings;
  result.lines = {{1, "odd"}};
  result.message = "message";
  FrameWriter writer;
  writer.Result(result);
  const std::string good = writer.bytes();
  // Every cut of a good frame, and the frame with a byte too many.
  for (size_t size = 0; size < good.size(); ++size) {
    // Sizes run from 0 to one short of the whole, so the empty frame must be refused as well.
    const std::string cut = good.substr(0, size);
    FrameReader reader(cut);
    // The returned value is dropped here: Result() returns something even for a bad frame, and
    // only ok() tells whether to believe it.
    reader.Result();
    EXPECT_FALSE(reader.ok()) << size;
  }
  const std::string longer = good + "x";
  FrameReader extra(longer);
  extra.Result();
  EXPECT_FALSE(extra.ok());
  // An outcome the program does not know.
  std::string unknown = good;
  // Relies on the outcome being the first byte of a result frame. A new outcome has to move
  // kLastOutcome, or its frames are refused.
  unknown[0] = static_cast<char>(static_cast<uint8_t>(kLastOutcome) + 1);
  FrameReader bad_outcome(unknown);
  bad_outcome.Result();
  EXPECT_FALSE(bad_outcome.ok());
  // A count of lines far beyond the bytes there are.
  FrameWriter huge;
  // Written by hand in the order of a result frame: the outcome byte, two 32-bit numbers, then the
  // count of lines. If that order changes, this must follow, or the frame is refused for some
  // other reason than its count.
  huge.U8(0);
  huge.U32(0);
  huge.U32(0);
  huge.U32(0xffffffffu);
  FrameReader too_many(huge.bytes());
  too_many.Result();
  EXPECT_FALSE(too_many.ok());
}

TEST(WorkerProtocolTest, FramesCrossASocketAndOversizedOnesAreRefused) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const std::string payloads[] = {"", "C/some/path", std::string(300000, 'z')};
  std::string received;
  bool timed_out = false;
  for (const std::string& payload : payloads) {
    // Sending needs its own thread: 300000 bytes may not fit the socket's buffer, and a send on
    // this thread could then block before anything reads. The lambda holds payload by reference,
    // so the join comes before the next round.
    std::thread sender([&] { EXPECT_TRUE(SendFrame(ends[0], payload)); });
    // The same string receives every payload, so a frame must replace what was there: appending
    // would give "C/some/path" followed by the z's.
    EXPECT_TRUE(ReceiveFrame(ends[1], &received,
                             Clock::now() + std::chrono::seconds(5), nullptr,
                             &timed_out));
    sender.join();
    EXPECT_EQ(received, payload);
  }
  // Nothing sent: the deadline ends the wait.
  EXPECT_FALSE(ReceiveFrame(ends[1], &received,
                            Clock::now() + std::chrono::milliseconds(20),
                            nullptr, &timed_out));
  EXPECT_TRUE(timed_out);
  // A payload past the limit is not sent: its length would not fit the
  // frame's. The pages are never touched, so they take no memory.
  const size_t oversized = size_t{kMaxFrameBytes} + 1;
  // Gives the string_view a readable range of that length without filling a string.
  void* pages = ::mmap(nullptr, oversized, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  EXPECT_FALSE(SendFrame(
      ends[0], std::string_view(static_cast<const char*>(pages), oversized)));
  ::munmap(pages, oversized);
  EXPECT_FALSE(ReceiveFrame(ends[1], &received,
                            Clock::now() + std::chrono::milliseconds(20),
                            nullptr, &timed_out))
      << "nothing was sent";
  // A length past the limit is a broken peer.
  const uint32_t size = kMaxFrameBytes + 1;
  // Only the four bytes of the length go out, with no payload after them. The stream must be empty
  // at this point, or they would not be read as the start of a frame.
  ASSERT_EQ(::write(ends[0], &size, sizeof size), 4);
  // Still true from the wait that ran out above.
  timed_out = false;
  // With no deadline and the sending end still open, waiting for the payload would never return,
  // so the length alone must end the call.
  EXPECT_FALSE(
      ReceiveFrame(ends[1], &received, std::nullopt, nullptr, &timed_out));
  EXPECT_FALSE(timed_out);
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST(ShowControlsTest, NoTextStartsALineOrDrivesTheTerminal) {
  struct Case {
    std::string text;
    // Each byte of a shown character is escaped on its own, so U+202E becomes \xe2\x80\xae.
    // Doubled backslashes keep a real newline apart from a name that contains \n.
    std::string escaped;
    // One question mark stands for a whole character, however many bytes it has: the three of
    // U+202E give a single one. Backslashes stay single, as nothing is escaped here.
    std::string on_terminal;
  };
  // Tab is the control character that passes unchanged in both forms. Some literals are split in
  // two because a hex escape takes every hex digit that follows: \x9b2 would be read as one
  // number.
  const Case cases[] = {
      {"plain name.mp3", "plain name.mp3", "plain name.mp3"},
      {"a\nb\r\tc", "a\\nb\\r\tc", "a?b?\tc"},
      {"\x1b[31mred\a", "\\x1b[31mred\\a", "?[31mred?"},
      {std::string("nul\0", 4), "nul\\x00", "nul?"},
      {"del\x7f", "del\\x7f", "del?"},
      {"csi \xc2\x9b"
       "2J",
       "csi \\xc2\\x9b2J", "csi ?2J"},
      // Other UTF-8 and bytes that are not UTF-8 pass as they are.
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},
      // A backslash is doubled where escapes are shown: "\\n" is a name's
      // two characters, "\n" a newline.
      {"back\\slash", "back\\\\slash", "back\\slash"},
      {"a\\nb", "a\\\\nb", "a\\nb"},
      // Characters that reorder or break the line around them unseen.
      {"evil\xe2\x80\xaegpj.exe", "evil\\xe2\\x80\\xaegpj.exe", "evil?gpj.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
       "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad", "????"},
      {"\xe2\x81\xa6i\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c",
       "\\xe2\\x81\\xa6i\\xe2\\x81\\xa9\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9"
       "c",
       "?i????"},
      {"line\xe2\x80\xa8sep", "line\\xe2\\x80\\xa8sep", "line?sep"},
      // Their neighbours are ordinary text: U+2010, U+2065, U+202F, U+061B.
      {"\xe2\x80\x90\xe2\x81\xa5\xe2\x80\xaf\xd8\x9b",
       "\xe2\x80\x90\xe2\x81\xa5\xe2\x80\xaf\xd8\x9b",
       "\xe2\x80\x90\xe2\x81\xa5\xe2\x80\xaf\xd8\x9b"},
      {"cut \xe2\x80", "cut \xe2\x80", "cut \xe2\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShowControls(c.text, ControlDisplay::kEscapes), c.escaped);
    EXPECT_EQ(ShowControls(c.text, ControlDisplay::kQuestionMarks),
              c.on_terminal);
  }
}

TEST(EncodingTest, Utf8Base64AndCsvFields) {
  struct Utf8Case {
    std::string text;
    bool valid;
  };
  // The bad rows sit on the edges: ed a0 80 would be U+D800, the first surrogate, f4 90 80 80
  // would be U+110000, and e2 announces three bytes where two are given.
  const Utf8Case utf8[] = {
      {"", true},
      {"ascii", true},
      {"caf\xc3\xa9", true},
      {"\xf0\x9f\x8e\xb5", true},
      {"a\xff", false},
      {"\xc0\xaf", false},          // overlong "/"
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xe2\x82", false},          // cut short
  };
  for (const Utf8Case& c : utf8) EXPECT_EQ(IsUtf8(c.text), c.valid) << c.text;

  // The lengths cover each padding: one byte left over gives two signs, two give one, none gives
  // none. The last row needs bytes taken as unsigned: 61 ff splits into 24, 31 and 60, which is
  // Yf8 and one sign.
  const std::pair<std::string, std::string> base64[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"a\xff", "Yf8="},
  };
  for (const auto& [bytes, text] : base64) EXPECT_EQ(Base64(bytes), text);

  // The apostrophe is added before the quoting is decided: =a,b becomes '=a,b and is then quoted
  // for its comma, while a leading tab gets the apostrophe alone. Only the first character counts,
  // so a=b and /m/-x stay as they are.
  const std::pair<std::string, std::string> csv[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      // Cells a spreadsheet would take for a formula stay text.
      {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"+1", "'+1"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"=a,b", "\"'=a,b\""},
      {"a=b", "a=b"},
      {"/m/-x", "/m/-x"},
  };
  for (const auto& [text, field] : csv) EXPECT_EQ(CsvField(text), field);
}

// One table of formats for quorvel and quorvel merge: each name once, the
// default first, and each sink writes what its row says.
TEST(ReportFormatsTest, EachFormatHasOneRowAndItsSink) {
  EXPECT_EQ(ReportFormatNames(),
            (std::vector<std::string>{"text", "jsonl", "csv", "html"}));
  // An unknown name gives null and does not fall back to the default.
  EXPECT_EQ(FindReportFormat("xml"), nullptr);
  EXPECT_EQ(ReportFormatHelp(),
            "text: the report as the configuration formats it; jsonl: one "
            "JSON object per file, then a summary record; csv: one row per "
            "file (path, outcome, errors, warnings, type, first problem, "
            "size, modified); html: one page to open in a browser: the "
            "summary, counts by type with a chart, and the problem files in a "
            "table to sort and filter");
  struct Case {
    const char* format;
    bool quiet;
    const char* first_line;  // of a report of one damaged file
  };
  // Quiet text puts the file's name and outcome before the message, since the plain report line
  // does not say which file it is about.
  const Case cases[] = {
      {"text", false, "error line"},
      {"text", true, "a.mp3: errors: error line"},
      {"jsonl", false, "{\"errors\":1,\"lines\":"},
      {"csv", false, "path,outcome,errors,warnings,type,first problem,"},
      {"html", false, "<!DOCTYPE html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.quiet ? " quiet" : ""));
    const ReportFormat* format = FindReportFormat(c.format);
    ASSERT_NE(format, nullptr);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    SinkSettings settings;
    // The test keeps ownership of the stream and closes it while the sink still exists, so a sink
    // must not use it in its destructor.
    settings.out = out;
    settings.quiet = c.quiet;
    std::unique_ptr<ReportSink> sink = format->make(std::move(settings));
    FileResult result;
    result.outcome = Outcome::kErrors;
    result.errors = 1;
    result.lines = {{QV_FORMAT_FILE_ERROR, "error line"}};
    result.problems = {{QV_FORMAT_FILE_ERROR, "MediaCheck", "error line"}};
    sink->File("a.mp3", result);
    sink->Summary(RunSummary());
    // The stream is written and then read, which C allows only with a flush or a reposition in
    // between.
    std::fflush(out);
    std::rewind(out);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    // Searching backwards from position 0 can match only there, so this asks whether the line
    // starts with first_line; the rest of the line is not checked.
    EXPECT_EQ(std::string(line).rfind(c.first_line, 0), 0u) << line;
    std::fclose(out);
  }
}

}  // namespace
}  // namespace quorvel_cli
