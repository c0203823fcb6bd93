// The HTML report's text: what names and messages may hold reaches the page
// as text only, problem files are listed and clean ones counted.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "quorvel.h"
#include "report/report_sink.h"

namespace quorvel_cli {
namespace {

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The page a sink writes for these files, with their totals.
std::string Page(const std::vector<std::pair<std::string, FileResult>>& files,
                 bool complete = true) {
  // A temporary file lets the sink write to a real stream. It is rewound and read back below, and
  // it vanishes when closed.
  std::FILE* out = std::tmpfile();
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return "";
  std::unique_ptr<ReportSink> sink = MakeHtmlSink(out);
  RunSummary summary;
  summary.complete = complete;
  // Set even for a complete run, so a page without the "stopped" element shows that complete
  // decides, not this text.
  summary.stopped_by = "interrupted";
  // Each result goes to the sink and into both tallies, so the listed rows and the totals describe
  // the same files. The summary follows once the tallies are full.
  for (const auto& [path, result] : files) {
    sink->File(path, result);
    summary.totals.Count(result);
    summary.by_type.Add(path, result);
  }
  summary.text = "the <summary> & its text";
  sink->Summary(summary);
  std::string page;
  std::rewind(out);
  char buffer[65536];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) {
    page.append(buffer, got);
  }
  std::fclose(out);
  return page;
}

// With a problem, the result gets one entry and a count of 1 under errors for kErrors, or under
// warnings for any other outcome. Without one it has neither, even when the outcome is a bad one.
// The type and the module name carry markup so that those fields are tested for escaping as well.
FileResult Result(Outcome outcome, const std::string& problem = "") {
  FileResult result;
  result.outcome = outcome;
  result.type = "Hostile<b>.so";
  if (!problem.empty()) {
    const bool error = outcome == Outcome::kErrors;
    result.problems.push_back(
        {error ? QV_FORMAT_FILE_ERROR : QV_FORMAT_FILE_WARNING, "Hostile<b>",
         problem});
    (error ? result.errors : result.warnings) = 1;
  }
  return result;
}

// Three rules meet here: markup characters become entities, bytes that are not valid UTF-8 become
// \x escapes, and a backslash is doubled so that a name containing a literal \xff cannot pass for
// an escaped byte. Text that looks escaped already is escaped again, so the reader sees it as it
// was.
TEST(HtmlReportTest, TextOfOutsideOriginIsEscaped) {
  struct Case {
    std::string text;
    std::string html;
  };
  // The direction override is valid UTF-8 but is still written out as bytes, while accented and
  // Japanese letters pass unchanged. Its literal is split because a hex escape would otherwise
  // swallow the 3 that follows. The last text needs its length, 8, or it would end at the nul.
  const Case cases[] = {
      {"plain.flac", "plain.flac"},
      {"a<b>&c\"d'e", "a&lt;b&gt;&amp;c&quot;d&#39;e"},
      {"</td><script>alert(1)</script>",
       "&lt;/td&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"&amp;", "&amp;amp;"},
      {"bad \xff\xfe bytes", "bad \\xff\\xfe bytes"},
      {"cut \xc3", "cut \\xc3"},
      {"line\nbreak\ttab", "line\\nbreak\ttab"},
      {"back\\slash", "back\\\\slash"},
      {"\xe2\x80\xae"
       "3pm.exe",
       "\\xe2\\x80\\xae3pm.exe"},  // RTL override
      {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
       "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HtmlText(c.text), c.html) << c.text;
  }
}

TEST(HtmlReportTest, HostileNamesAndMessagesStayText) {
  const std::string hostile_names[] = {
      "/m/<img src=x onerror=alert(1)>.mp3",
      "/m/\"><script>alert(2)</script>.flac", "/m/it's & \xff\xfe.ogg",
      "/m/.<svg onload=alert(3)>",  // an extension of its own in the table
  };
  std::vector<std::pair<std::string, FileResult>> files;
  for (const std::string& name : hostile_names) {
    files.push_back({name, Result(Outcome::kErrors,
                                  "</li></ol><iframe src=//x> at byte 12")});
  }
  const std::string page = Page(files);
  // The page's own script and nothing else; no element a name could bring.
  EXPECT_EQ(Occurrences(page, "<script"), 1u);
  // The patterns start with a real angle bracket, so the escaped names do not count. The svg is
  // looked for together with its onload, since a plain svg element may belong to the chart.
  for (const char* element : {"<img", "<iframe", "<svg onload"}) {
    EXPECT_EQ(Occurrences(page, element), 0u) << element;
  }
  // One row for each of the four hostile names, so none was dropped to keep the page harmless.
  EXPECT_EQ(Occurrences(page, "<tr data-outcome=\"errors\">"), 4u);
  EXPECT_NE(page.find("/m/&lt;img src=x onerror=alert(1)&gt;.mp3"),
            std::string::npos);
  EXPECT_NE(page.find("/m/it&#39;s &amp; \\xff\\xfe.ogg"), std::string::npos);
  EXPECT_NE(
      page.find("&lt;/li&gt;&lt;/ol&gt;&lt;iframe src=//x&gt; at byte 12"),
      std::string::npos);
  EXPECT_NE(page.find("the &lt;summary&gt; &amp; its text"), std::string::npos);
  EXPECT_NE(page.find(".&lt;svg onload=alert(3)&gt;"), std::string::npos);
  EXPECT_NE(page.find("Hostile&lt;b&gt;"), std::string::npos);
}

TEST(HtmlReportTest, ProblemFilesAreListedOthersCounted) {
  std::vector<std::pair<std::string, FileResult>> files = {
      {"/m/clean.mp3", Result(Outcome::kClean)},
      {"/m/damaged.mp3", Result(Outcome::kErrors, "bytes missing at 0x10")},
      {"/m/odd.pdf", Result(Outcome::kWarnings, "a size 3 bytes off")},
      {"/m/locked.flac", Result(Outcome::kUnreadable)},
      {"/m/crash.avi", Result(Outcome::kFailed)},
      {"/m/notes.txt", Result(Outcome::kUntyped)},
      {"/m/skip.tmp", Result(Outcome::kIgnored)},
      {"/m/cached.mp3", Result(Outcome::kSkipped)},
  };
  files.push_back(
      {"/m/x.averyveryverylongextensionname1234", Result(Outcome::kClean)});
  // Index 3 is locked.flac and index 1, extended below, is damaged.mp3; inserting a file before
  // them would shift both.
  files[3].second.message = "cannot read /m/locked.flac: permission denied";
  // Several problems fold below the first.
  files[1].second.problems.push_back(
      {QV_FORMAT_FILE_WARNING, "Other", "second problem"});
  const std::string page = Page(files);
  for (const char* listed :
       {"damaged.mp3", "odd.pdf", "locked.flac", "crash.avi"}) {
    EXPECT_NE(page.find(listed), std::string::npos) << listed;
  }
  // Clean, untyped, ignored and skipped files appear in the totals only, so their names must be
  // nowhere on the page.
  for (const char* counted :
       {"clean.mp3", "notes.txt", "skip.tmp", "cached.mp3"}) {
    EXPECT_EQ(page.find(counted), std::string::npos) << counted;
  }
  struct Count {
    const char* outcome;
    const char* count;
  };
  // The two clean files are clean.mp3 and the one with the long extension; the other seven
  // outcomes have one file each, which makes 9.
  const Count counts[] = {
      {"files", "9"},    {"clean", "2"},      {"errors", "1"},
      {"warnings", "1"}, {"unreadable", "1"}, {"failed", "1"},
      {"untyped", "1"},  {"ignored", "1"},    {"skipped", "1"}};
  for (const Count& c : counts) {
    EXPECT_NE(page.find("data-outcome=\"" + std::string(c.outcome) +
                        "\" data-count=\"" + c.count + "\""),
              std::string::npos)
        << c.outcome;
  }
  // The first problem is the fold's visible line and the later ones are list items inside it, each
  // with its own level and module.
  EXPECT_NE(page.find("<details><summary>bytes missing at 0x10"),
            std::string::npos);
  EXPECT_NE(page.find("<li><span class=\"level warning\">warning</span><span "
                      "class=\"module\">Other</span>second problem</li>"),
            std::string::npos);
  // The chart's rows: a bar split by outcome and its total; a long name
  // keeps its end.
  for (const char* part :
       {".mp3: 1 clean", ".mp3: 1 damaged", ".mp3: 1 skipped (cached)"}) {
    EXPECT_NE(page.find("<title>" + std::string(part) + "</title></rect>"),
              std::string::npos)
        << part;
  }
  // The extension has 35 characters with its dot. The label is an ellipsis and the last 23 of
  // them.
  EXPECT_NE(page.find(">\xe2\x80\xa6rylongextensionname1234</text>"),
            std::string::npos);
  EXPECT_NE(page.find(">1 file, 0 B</text>"), std::string::npos);
  // The three are the .mp3 files: clean, damaged and cached, so a skipped file counts in its
  // type's total too.
  EXPECT_NE(page.find(">3 files, 0 B</text>"), std::string::npos);
  EXPECT_EQ(page.find("id=\"stopped\""), std::string::npos);
  EXPECT_NE(Page(files, false).find("id=\"stopped\""), std::string::npos);
}

// The limit cuts the rows, not the count: of 20003 files 20000 are listed, the note names the
// remaining 3, and the total still says 20003.
TEST(HtmlReportTest, AListTooLongForAPageSaysHowManyAreLeftOut) {
  std::vector<std::pair<std::string, FileResult>> files(
      20003, {"/m/bad.mp3", Result(Outcome::kErrors, "damaged")});
  const std::string page = Page(files);
  EXPECT_EQ(Occurrences(page, "<tr data-outcome=\"errors\">"), 20000u);
  EXPECT_NE(page.find("The first 20,000 are listed; 3 more are counted above "
                      "but not listed."),
            std::string::npos);
  EXPECT_NE(page.find("data-outcome=\"errors\" data-count=\"20003\""),
            std::string::npos);
}

}  // namespace
}  // namespace quorvel_cli
