// The patterns that choose a run's files, case by case as gitignore's
// documentation describes them, and the walk that applies them with the
// ignore files of a tree.
#include "select/path_pattern.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "inputs.h"
#include "select/selection.h"
#include "support/test_support.h"

namespace quorvel_cli {
namespace {

namespace fs = std::filesystem;
using qv::testing::ScratchDir;
using qv::testing::WriteFile;

// Parses a text that is expected to be a pattern. One that gives no pattern fails the test with
// the parser's message, and a default PathPattern comes back instead, so the empty optional is not
// read and the remaining cases still run. Without a second argument the text is read by the rules
// of the command line.
PathPattern Parse(const std::string& text,
                  PatternSource source = PatternSource::kCommandLine) {
  std::string error;
  std::optional<PathPattern> pattern = ParsePathPattern(text, source, &error);
  EXPECT_TRUE(pattern.has_value()) << text << ": " << error;
  return pattern ? *pattern : PathPattern();
}

// The caller says whether a path is a folder, so the paths in the tables below need not exist on
// disk.
constexpr bool kFolder = true;
constexpr bool kFile = false;

// PatternMatches looks at one path and does not ask whether a folder above it matches: "Podcasts"
// fails on "Podcasts/a.mp3". In a walk that file goes with its folder, and for --include patterns
// PatternMatchesPathOrFolder looks at the folders as well.
TEST(PathPatternTest, MatchesAsGitignoreDoes) {
  struct Case {
    const char* pattern;
    const char* path;  // below the pattern's folder
    bool is_folder;
    bool matches;
  };
  const Case cases[] = {
      // A name without "/" matches a name at any depth, file or folder.
      {"Podcasts", "Podcasts", kFolder, true},
      {"Podcasts", "Music/Podcasts", kFolder, true},
      {"Podcasts", "Music/Rock/Podcasts", kFile, true},
      {"Podcasts", "Music/Podcasts2", kFolder, false},
      {"Podcasts", "Podcasts/a.mp3", kFile, false},  // the folder's, not this
      {"*.mp3", "a.mp3", kFile, true},
      {"*.mp3", "dir/a.mp3", kFile, true},
      {"*.mp3", "a.MP3", kFile, true},  // any letter case
      {"*.mp3", "a.mp3.part", kFile, false},
      {"*", "a/b/c", kFile, true},
      {"a*b*c", "aXXbYYc", kFile, true},
      {"a*b*c", "aXXbYY", kFile, false},
      // A "/" at the start or in the middle anchors to the pattern's folder.
      {"/Podcasts", "Podcasts", kFolder, true},
      {"/Podcasts", "Music/Podcasts", kFolder, false},
      {"Music/Podcasts", "Music/Podcasts", kFolder, true},
      {"Music/Podcasts", "Old/Music/Podcasts", kFolder, false},
      {"sub/*", "sub/x", kFile, true},
      {"sub/*", "sub/x/y.flac", kFile, false},  // "*" stays in one name
      {"doc/frotz/", "doc/frotz", kFolder, true},
      {"doc/frotz/", "a/doc/frotz", kFolder, false},
      {"tree/*", "sub/z.good", kFile, false},
      // A trailing "/" matches folders only.
      {"build/", "build", kFolder, true},
      {"build/", "build", kFile, false},
      {"build/", "src/build", kFolder, true},  // still a bare name
      {"frotz/", "a/frotz", kFolder, true},
      // "**": leading, inner and last.
      {"**/foo", "foo", kFile, true},
      {"**/foo", "a/b/foo", kFile, true},
      {"**/foo/bar", "x/foo/bar", kFile, true},
      {"**/foo/bar", "foo/bar", kFile, true},
      {"**/foo/bar", "foo/x/bar", kFile, false},
      {"abc/**", "abc/x", kFile, true},
      {"abc/**", "abc/x/y/z", kFile, true},
      {"abc/**", "abc", kFolder, false},
      {"a/**/b", "a/b", kFile, true},
      {"a/**/b", "a/x/b", kFile, true},
      {"a/**/b", "a/x/y/b", kFile, true},
      {"a/**/b", "a/xb", kFile, false},
      {"**", "any/thing", kFile, true},
      {"**x", "x", kFile, true},  // not a whole name: one "*"
      {"a**b", "aXb", kFile, true},
      {"a**b", "x/aYb", kFile, true},
      {"a**b", "a/b", kFile, false},  // a bare name: "b" alone is matched
      // "?" and classes stay within one name.
      {"?.flac", "a.flac", kFile, true},
      {"?.flac", "ab.flac", kFile, false},
      {"a?b", "a/b", kFile, false},
      {"*.[fm]*", "x.flac", kFile, true},
      {"*.[fm]*", "x.mp3", kFile, true},
      {"*.[fm]*", "x.ogg", kFile, false},
      {"*.[!f]*", "x.ogg", kFile, true},
      {"*.[!f]*", "x.flac", kFile, false},
      {"*.[^f]*", "x.flac", kFile, false},
      {"track[0-9].wav", "track7.wav", kFile, true},
      {"track[0-9].wav", "trackx.wav", kFile, false},
      {"[a-c]*", "B.txt", kFile, true},  // ranges in any letter case
      {"[]x]", "]", kFile, true},
      {"[]x]", "x", kFile, true},
      {"[", "[", kFile, true},         // unclosed: the character itself
      {"a[/]b", "a/b", kFile, false},  // a class never matches a "/"
      // Braces: one pattern per alternative, nested too.
      {"*.{flac,mp3}", "a.flac", kFile, true},
      {"*.{flac,mp3}", "Music/b.mp3", kFile, true},
      {"*.{flac,mp3}", "c.ogg", kFile, false},
      {"*.{flac,mp3}", "d.{flac,mp3}", kFile, false},
      {"{a,b{c,d}}.txt", "bd.txt", kFile, true},
      {"{a,b{c,d}}.txt", "b.txt", kFile, false},
      {"x{}y", "xy", kFile, true},
      {"{a,b", "{a,b", kFile, true},  // unclosed: the characters themselves
      // A backslash takes the next character as itself.
      {"\\*.mp3", "*.mp3", kFile, true},
      {"\\*.mp3", "a.mp3", kFile, false},
      {"\\[x]", "[x]", kFile, true},
      {"a\\{b,c}", "a{b,c}", kFile, true},
      // A "*" of the pattern stays a wildcard where the name has one.
      {"*x", "*ax", kFile, true},
      {"a*c", "a*bc", kFile, true},
  };
  for (const Case& c : cases) {
    // The "/" added to the message tells apart cases that differ only in the kind of the path,
    // such as "build/" on build as a folder and as a file.
    EXPECT_EQ(PatternMatches(Parse(c.pattern), c.path, c.is_folder), c.matches)
        << c.pattern << " on " << c.path << (c.is_folder ? "/" : "");
  }
}

TEST(PathPatternTest, ReadsTheLinesOfAnIgnoreFileAsGitignoreDoes) {
  struct Case {
    const char* line;
    // False for a line that is skipped. The parser then returns no pattern and leaves the error
    // empty, which is what tells a blank line or a comment from a refused text.
    bool is_pattern;
    const char* text;  // as kept, trailing spaces gone
    bool negated;
    bool folders_only;
    // Set by a "/" at the start or in the middle. One at the end sets only folders_only, so
    // "build/" still matches at any depth, while "/build/" sets both. An escaped "/", as in a\/b,
    // does not anchor.
    bool anchored;
  };
  const Case cases[] = {
      {"", false, "", false, false, false},
      {"   ", false, "", false, false, false},
      {"# a comment", false, "", false, false, false},
      {"\r", false, "", false, false, false},
      {"\\#file", true, "\\#file", false, false, false},
      {"*.log", true, "*.log", false, false, false},
      {"*.log\r", true, "*.log", false, false, false},
      {"*.log   ", true, "*.log", false, false, false},
      {"name\\ ", true, "name\\ ", false, false, false},
      {" lead", true, " lead", false, false, false},
      {"!keep.log", true, "!keep.log", true, false, false},
      {"\\!bang", true, "\\!bang", false, false, false},
      {"build/", true, "build/", false, true, false},
      {"/build/", true, "/build/", false, true, true},
      {"a/b", true, "a/b", false, false, true},
      {"!/a/b/", true, "!/a/b/", true, true, true},
      {"a\\/b", true, "a\\/b", false, false, false},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<PathPattern> pattern =
        ParsePathPattern(c.line, PatternSource::kFileLine, &error);
    EXPECT_EQ(error, "") << c.line;
    ASSERT_EQ(pattern.has_value(), c.is_pattern) << c.line;
    if (!pattern) continue;
    EXPECT_EQ(pattern->text, c.text);
    EXPECT_EQ(pattern->negated, c.negated) << c.line;
    EXPECT_EQ(pattern->folders_only, c.folders_only) << c.line;
    EXPECT_EQ(pattern->anchored, c.anchored) << c.line;
  }
  // The escapes hold in matching: a kept space, a name with "#" or "!".
  EXPECT_TRUE(PatternMatches(Parse("name\\ ", PatternSource::kFileLine),
                             "name ", kFile));
  // The escaped space is a required character of the name, not padding that may be missing.
  EXPECT_FALSE(PatternMatches(Parse("name\\ ", PatternSource::kFileLine),
                              "name", kFile));
  EXPECT_TRUE(PatternMatches(Parse("\\#file", PatternSource::kFileLine),
                             "#file", kFile));
  EXPECT_TRUE(PatternMatches(Parse("\\!bang", PatternSource::kFileLine),
                             "!bang", kFile));
  // The command line takes a text as it is typed.
  EXPECT_TRUE(PatternMatches(Parse("#x"), "#x", kFile));
  // Read as a command line argument, the trailing space is kept without a backslash. The same text
  // as a line of an ignore file would be trimmed to "x".
  EXPECT_TRUE(PatternMatches(Parse("x "), "x ", kFile));
  EXPECT_FALSE(PatternMatches(Parse("x "), "x", kFile));
}

TEST(PathPatternTest, RefusesTextsThatAreNoPatterns) {
  struct Case {
    const char* text;
    PatternSource source;
    // A part of the message, looked for with find, so the wording around it is free to change.
    const char* error;
  };
  std::string many;
  // Each group doubles the number of alternatives: nine groups give 2^9 = 512, twice the limit of
  // 256.
  for (int i = 0; i < 9; ++i) many += "{a,b}";  // 512 alternatives
  // The table holds many.c_str(), a pointer into the string, so many must stay alive and unchanged
  // for as long as the cases are used.
  const Case cases[] = {
      {"", PatternSource::kCommandLine, "an empty pattern matches nothing"},
      {"/", PatternSource::kCommandLine,
       "the pattern / names no file or folder"},
      {"!", PatternSource::kFileLine, "the pattern ! names no file or folder"},
      {many.c_str(), PatternSource::kCommandLine,
       "has more than 256 alternatives"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParsePathPattern(c.text, c.source, &error).has_value());
    EXPECT_NE(error.find(c.error), std::string::npos)
        << c.text << ": " << error;
  }
  std::string error;
  // Dropping the first five characters removes one "{a,b}". Eight groups are left, 2^8 = 256
  // alternatives, and that is still accepted: the limit itself is allowed.
  EXPECT_TRUE(
      ParsePathPattern(many.substr(5), PatternSource::kCommandLine, &error));

  std::vector<std::string> errors;
  std::vector<size_t> lines;
  // Of the five lines, 1 and 3 are skipped, 4 is refused, and 2 and 5 become patterns. A refused
  // line does not stop the reading of those after it. The line numbers start at 1, count skipped
  // lines too, and run parallel to the patterns.
  const std::vector<PathPattern> patterns =
      ParseIgnoreText("# music\n*.tmp\n\n!\nPodcasts/\r\n", &errors, &lines);
  // An ASSERT, because patterns[1] is read next and would lie outside a shorter vector.
  ASSERT_EQ(patterns.size(), 2u);
  EXPECT_EQ(patterns[1].text, "Podcasts/");
  EXPECT_EQ(lines, (std::vector<size_t>{2, 5}));
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "line 4: the pattern ! names no file or folder"}));
}

// An --include pattern takes a folder's files with the folder.
TEST(PathPatternTest, IncludePatternsTakeTheFilesOfAFolderTheyMatch) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"Music", "Music/Rock/a.flac", true},
      {"Music/", "Music/a.flac", true},
      {"Music/", "Music", false},  // a file named so
      {"/Rock", "Music/Rock/a.flac", false},
      {"Rock", "Music/Rock/a.flac", true},
      {"sub/*", "sub/x/y.flac", true},
      {"*.flac", "a.flac/readme", true},
      {"*.flac", "a.flac.txt", false},
  };
  for (const Case& c : cases) {
    // kFile describes the last name of the path only; the names before it count as folders. Hence
    // "Music/" takes "Music/a.flac" but not a file called Music.
    EXPECT_EQ(PatternMatchesPathOrFolder(Parse(c.pattern), c.path, kFile),
              c.matches)
        << c.pattern << " on " << c.path;
  }
}

TEST(PathPatternTest, TheLastPatternThatMatchesDecides) {
  struct Case {
    std::vector<const char*> patterns;
    const char* path;
    // kNegated is kept apart from kNoMatch: in the first the last match was a "!" pattern, in the
    // second no pattern had anything to say about the path.
    Verdict verdict;
    // One flag per pattern, in their order. A pattern that matches is flagged even if a later one
    // overrules it.
    std::vector<bool> matched;
  };
  // In the third case "!keep.log" matches first and "*.log" after it, so the path ends as kMatched
  // with both flags set. Swapping the two, as in the first case, gives kNegated. In the last case
  // the pattern given twice is flagged at both places.
  const Case cases[] = {
      {{"*.log", "!keep.log"}, "keep.log", Verdict::kNegated, {true, true}},
      {{"*.log", "!keep.log"}, "other.log", Verdict::kMatched, {true, false}},
      {{"!keep.log", "*.log"}, "keep.log", Verdict::kMatched, {true, true}},
      {{"*.log"}, "a.txt", Verdict::kNoMatch, {false}},
      {{"a", "b", "a"}, "x/a", Verdict::kMatched, {true, false, true}},
  };
  for (const Case& c : cases) {
    std::vector<PathPattern> patterns;
    for (const char* text : c.patterns) patterns.push_back(Parse(text));
    // Has to be as long as the list of patterns, since the flags are compared place by place.
    std::vector<bool> matched(patterns.size(), false);
    EXPECT_EQ(Decide(patterns, c.path, kFile, &matched), c.verdict) << c.path;
    EXPECT_EQ(matched, c.matched) << c.path;
    // The flags are optional, and leaving them out must not change the verdict.
    EXPECT_EQ(Decide(patterns, c.path, kFile), c.verdict) << c.path;
  }
}

TEST(PathPatternTest, AnAbsolutePathInTheNamedFolderIsAnchoredToIt) {
  struct Case {
    const char* pattern;
    const char* folder;
    const char* rebased;
  };
  // The folder is taken off only where it ends at a "/": "/home/me" is also the beginning of
  // "/home/mel/a", which must stay as it is. The "/" after the folder is kept, so the rest is
  // anchored, and a leading "!" stays in front. From "/home/me/" only "/" would be left, a text
  // the parser refuses, so it is returned unchanged. An empty folder changes nothing either.
  const Case cases[] = {
      {"/home/me/Music/Podcasts", "/home/me", "/Music/Podcasts"},
      {"!/home/me/Music/Podcasts", "/home/me", "!/Music/Podcasts"},
      {"/home/me/*.mp3", "/home/me", "/*.mp3"},
      {"/home/mel/a", "/home/me", "/home/mel/a"},  // another folder
      {"/home/me/", "/home/me", "/home/me/"},      // the folder itself
      {"/srv/a", "/", "/srv/a"},
      {"Podcasts", "/home/me", "Podcasts"},
      {"/Podcasts", "/home/me", "/Podcasts"},
      {"/home/me/a", "", "/home/me/a"},  // a file named on its own
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RebasedOnFolder(c.pattern, c.folder), c.rebased) << c.pattern;
  }
}

// A worst case for backtracking ends at once: each place is looked at once.
TEST(PathPatternTest, ManyStarsDoNotTakeLong) {
  // The path has no "b", so every way of sharing out its 4000 letters among the stars fails. Code
  // that tried them one after another would in practice not come to an end; there is no time limit
  // here, the test would simply hang.
  const PathPattern pattern = Parse("*a*a*a*a*a*a*a*a*a*a*a*a*b");
  EXPECT_FALSE(PatternMatches(pattern, std::string(4000, 'a'), kFile));
  // The same trap with whole names: each "**" could end at any of the 300 folders. The two paths
  // differ only in the last name, so the matcher has to get to the end of both before it can
  // answer.
  const PathPattern folders = Parse("**/a/**/a/**/a/**/a/**/b");
  std::string path;
  for (int i = 0; i < 300; ++i) path += "a/";
  EXPECT_FALSE(PatternMatches(folders, path + "c", kFile));
  EXPECT_TRUE(PatternMatches(folders, path + "b", kFile));
}

// gtest makes a new fixture and runs SetUp for each test, so a test can add ignore files and links
// to the tree for itself.
class SelectionWalkTest : public ::testing::Test {
 protected:
  // The paths below the tree that a collector takes, and the problems.
  std::vector<std::string> Taken(const PathFilter& filter,
                                 bool follow_symlinks = false,
                                 std::vector<std::string>* notes = nullptr) {
    InputCollector collector(follow_symlinks, filter);
    // Checked before the walk, since a filter with a text that is no pattern would make the list
    // of taken paths meaningless.
    EXPECT_EQ(collector.FilterProblem(), "");
    collector.AddNamed(tree_);
    std::vector<std::string> taken;
    // The order is kept as the collector gives it, so the tests check the order of the paths as
    // well as which are taken.
    for (const WorkItem& item : collector.Take()) {
      // Cuts off the tree's folder and the "/" after it. relative_start, checked next, must be
      // that same offset into the path.
      std::string entry = item.path.substr(tree_.size() + 1);
      EXPECT_EQ(item.relative_start, tree_.size() + 1) << entry;
      // An item with a problem is shown as "path [outcome: reason]". The reason is what follows
      // the path and two more characters in the problem's text, so that text has to contain the
      // relative path.
      if (!item.problem.empty()) {
        entry +=
            std::string(" [") + OutcomeName(item.settled) + ": " +
            item.problem.substr(item.problem.find(entry) + entry.size() + 2) +
            "]";
      }
      taken.push_back(entry);
    }
    // Asked for after the walk, because only then is it known which patterns matched nothing.
    if (notes != nullptr) *notes = collector.SelectionNotes();
    return taken;
  }

  void SetUp() override {
    tree_ = scratch_.File("home");
    // Thirteen files. Podcasts is a file at the top but a folder in two places below Music, which
    // tells "Podcasts" from "Podcasts/", and r.FLAC tests that letter case is ignored.
    for (const char* file :
         {"Music/a.flac", "Music/b.mp3", "Music/c.ogg", "Music/Podcasts/p.mp3",
          "Music/Rock/Podcasts/q.mp3", "Music/Rock/r.FLAC", "Podcasts",
          "Videos/v.mkv", "Videos/old/w.mkv", ".hidden/h.mp3", "notes.txt",
          "keep.log", "x.log"}) {
      // Several files share a folder; create_directories does not fail on one that is already
      // there.
      fs::create_directories(fs::path(tree_ + "/" + file).parent_path());
      WriteFile(tree_ + "/" + file, "data");
    }
  }

  ScratchDir scratch_;
  // The folder that is named to the collector, without a "/" at its end; Taken relies on that when
  // it skips one more character.
  std::string tree_;
};

TEST_F(SelectionWalkTest, PatternsOfTheCommandLine) {
  struct Case {
    PathFilter filter;
    std::vector<std::string> taken;
  };
  // In byte order, with capitals before small letters: "Music/Rock" comes before "Music/a.flac",
  // and "Videos" before "keep.log".
  const std::vector<std::string> everything = {".hidden/h.mp3",
                                               "Music/Podcasts/p.mp3",
                                               "Music/Rock/Podcasts/q.mp3",
                                               "Music/Rock/r.FLAC",
                                               "Music/a.flac",
                                               "Music/b.mp3",
                                               "Music/c.ogg",
                                               "Podcasts",
                                               "Videos/old/w.mkv",
                                               "Videos/v.mkv",
                                               "keep.log",
                                               "notes.txt",
                                               "x.log"};
  const Case cases[] = {
      {{}, everything},
      // A bare name leaves out files and folders of that name at any depth.
      {{{"Podcasts"}},
       {".hidden/h.mp3", "Music/Rock/r.FLAC", "Music/a.flac", "Music/b.mp3",
        "Music/c.ogg", "Videos/old/w.mkv", "Videos/v.mkv", "keep.log",
        "notes.txt", "x.log"}},
      // Folders only: the file named Podcasts stays.
      {{{"Podcasts/"}},
       {".hidden/h.mp3", "Music/Rock/r.FLAC", "Music/a.flac", "Music/b.mp3",
        "Music/c.ogg", "Podcasts", "Videos/old/w.mkv", "Videos/v.mkv",
        "keep.log", "notes.txt", "x.log"}},
      // Anchored: only the one below Music.
      {{{"/Music/Podcasts"}},
       {".hidden/h.mp3", "Music/Rock/Podcasts/q.mp3", "Music/Rock/r.FLAC",
        "Music/a.flac", "Music/b.mp3", "Music/c.ogg", "Podcasts",
        "Videos/old/w.mkv", "Videos/v.mkv", "keep.log", "notes.txt", "x.log"}},
      {{{}, {"*.{flac,mp3}"}},
       {".hidden/h.mp3", "Music/Podcasts/p.mp3", "Music/Rock/Podcasts/q.mp3",
        "Music/Rock/r.FLAC", "Music/a.flac", "Music/b.mp3"}},
      {{{"Podcasts"}, {"*.{flac,mp3}"}},
       {".hidden/h.mp3", "Music/Rock/r.FLAC", "Music/a.flac", "Music/b.mp3"}},
      {{{}, {"*.[fm]*"}},
       {".hidden/h.mp3", "Music/Podcasts/p.mp3", "Music/Rock/Podcasts/q.mp3",
        "Music/Rock/r.FLAC", "Music/a.flac", "Music/b.mp3", "Videos/old/w.mkv",
        "Videos/v.mkv"}},
      {{{}, {"Videos"}}, {"Videos/old/w.mkv", "Videos/v.mkv"}},
      {{{}, {"!*.mkv"}},
       {".hidden/h.mp3", "Music/Podcasts/p.mp3", "Music/Rock/Podcasts/q.mp3",
        "Music/Rock/r.FLAC", "Music/a.flac", "Music/b.mp3", "Music/c.ogg",
        "Podcasts", "keep.log", "notes.txt", "x.log"}},
      {{{"**/old/**", "*.log", "!keep.log"}, {"Videos/**", "*.log"}},
       {"Videos/v.mkv", "keep.log"}},
      // The --exclude patterns come after those of --exclude-from.
      {{{"!x.log"}, {}, {{"list", "# logs\n*.log\nMusic/\n"}}},
       {".hidden/h.mp3", "Podcasts", "Videos/old/w.mkv", "Videos/v.mkv",
        "notes.txt", "x.log"}},
      // An absolute path in the named folder.
      {{{tree_ + "/Music"}, {tree_ + "/Videos/*"}},
       {"Videos/old/w.mkv", "Videos/v.mkv"}},
  };
  for (const Case& c : cases) {
    // Names the case by its patterns in a failure, "-" for exclude and "+" for include, as the
    // table has no names of its own.
    std::string trace;
    for (const std::string& p : c.filter.exclude) trace += " -" + p;
    for (const std::string& p : c.filter.include) trace += " +" + p;
    SCOPED_TRACE(trace);
    EXPECT_EQ(Taken(c.filter), c.taken);
  }
}

TEST_F(SelectionWalkTest, IgnoreFilesApplyBelowTheirFolderTheNearestLast) {
  // "Podcasts/" leaves the file Podcasts in place, and "/notes.txt" is anchored to the folder of
  // this ignore file.
  WriteFile(tree_ + "/.quorvelignore", "# top\n*.log\nPodcasts/\n/notes.txt\n");
  // Nearer: takes back one podcast folder and one log, leaves out more.
  WriteFile(tree_ + "/Music/.quorvelignore", "!Podcasts/\n*.ogg\n/a.flac\n");
  // Without a "/" at its end, "old" still matches the folder, so w.mkv is gone from the list
  // although no pattern names it.
  WriteFile(tree_ + "/Videos/.quorvelignore", "!x.log\nold\n");
  WriteFile(tree_ + "/Videos/x.log", "data");
  // Lies in the folder that the line "old" above leaves out.
  WriteFile(tree_ + "/Videos/old/.quorvelignore", "unreachable\n");
  // The ignore files themselves are not among the taken files while they are in force.
  const std::vector<std::string> with_files = {
      ".hidden/h.mp3",     "Music/Podcasts/p.mp3", "Music/Rock/Podcasts/q.mp3",
      "Music/Rock/r.FLAC", "Music/b.mp3",          "Podcasts",
      "Videos/v.mkv",      "Videos/x.log"};
  EXPECT_EQ(Taken({}), with_files);
  // The command line's "!" has the last word over the ignore files.
  PathFilter keep_notes;
  keep_notes.exclude = {"!notes.txt"};
  std::vector<std::string> with_notes = with_files;
  // Put at the end because "n" sorts after the capital "V" of Videos.
  with_notes.push_back("notes.txt");
  EXPECT_EQ(Taken(keep_notes), with_notes);

  PathFilter no_files;
  no_files.ignore_files = false;
  const std::vector<std::string> taken = Taken(no_files);
  EXPECT_EQ(taken.size(), 18u);  // the 13 files, 4 ignore files, Videos/x.log
  // With ignore files switched off they are files like others, and ".quorvelignore" sorts right
  // after ".hidden/h.mp3".
  EXPECT_EQ(taken[1], ".quorvelignore");
}

// The ignore file of a folder above the named one applies from its folder,
// as if the walk had started there; nearer ones still have the last word.
TEST_F(SelectionWalkTest, IgnoreFilesAboveTheNamedFolderApplyFromTheirs) {
  // Anchored one level higher, so "/home/Music/" means the Music folder of the tree. ".*" leaves
  // out .hidden.
  WriteFile(scratch_.File(".quorvelignore"), "/home/Music/\n*.log\n.*\n");
  WriteFile(tree_ + "/.quorvelignore", "!keep.log\n");
  EXPECT_EQ(Taken({}), (std::vector<std::string>{"Podcasts", "Videos/old/w.mkv",
                                                 "Videos/v.mkv", "keep.log",
                                                 "notes.txt"}));
  PathFilter no_files;
  no_files.ignore_files = false;
  // The ignore file counted is the tree's own; the one above lies outside the named folder and is
  // not walked.
  EXPECT_EQ(Taken(no_files).size(), 14u);  // 13 files, the ignore file
}

TEST_F(SelectionWalkTest, PatternsThatMatchedNothingAreNamed) {
  // "*.none" and "[broken" match nothing as well, yet the expected notes do not name them: for an
  // ignore file only the line that is no pattern is reported.
  WriteFile(tree_ + "/.quorvelignore", "*.none\n[broken\n!\n");
  PathFilter filter;
  filter.exclude = {"Podcasts", "*.wav"};
  filter.include = {"*.mp3", "Nowhere/"};
  filter.exclude_files = {{"list", "\n\n*.tmp\n"}};
  std::vector<std::string> notes;
  Taken(filter, false, &notes);
  // The notes come in a fixed order: the --exclude-from lists, --exclude, --include, then the
  // ignore files. "Podcasts" and "*.mp3" each matched something and are missing here.
  EXPECT_EQ(notes,
            (std::vector<std::string>{
                "list, line 3 '*.tmp' matched no file or folder",
                "--exclude '*.wav' matched no file or folder",
                "--include 'Nowhere/' matched no file or folder",
                tree_ + "/.quorvelignore, line 3: the pattern ! names no "
                        "file or folder; the line was left out"}));
}

TEST(SelectionTest, APatternThatIsNoneIsAProblemOfTheFilter) {
  struct Case {
    PathFilter filter;
    const char* problem;
  };
  const Case cases[] = {
      {{{""}}, "--exclude: an empty pattern matches nothing"},
      {{{}, {"/"}}, "--include: the pattern / names no file or folder"},
      {{{}, {}, {{"list", "a\n!\n"}}},
       "--exclude-from list, line 2: the pattern ! names no file or folder"},
  };
  for (const Case& c : cases) {
    // The problem is known as soon as the Selection is made, before any walk, and names the option
    // and, for a list, the line.
    EXPECT_EQ(Selection(c.filter).Problem(), c.problem);
  }
}

// Every link met in a folder has its place: a dangling one as unreadable,
// one not followed as such; followed, a loop of folders ends.
TEST_F(SelectionWalkTest, LinksAreAccountedFor) {
  const std::string links = tree_ + "/Links";
  fs::create_directories(links);
  // The first argument is the target, and a relative one is resolved from the folder of the link:
  // "../Videos" in Links is the Videos folder of the tree.
  fs::create_symlink("nowhere.mp3", links + "/dead link.mp3");
  fs::create_directory_symlink("../Videos", links + "/videos-link");
  fs::create_symlink("../notes.txt", links + "/notes-link.txt");
  // Points back at the tree, which contains Links, so following it without a check would go round
  // for ever.
  fs::create_directory_symlink("..", links + "/up");
  fs::create_symlink("self", links + "/self");
  // Keeps the rest of the tree out of the results, so that just the entries below Links are
  // compared.
  PathFilter only_links;
  only_links.include = {"Links/"};
  // Ends with the "]" that Taken adds; the " [" before it is written out with each path below.
  const std::string not_followed =
      "not-followed: symbolic link, not followed; --follow-symlinks to test "
      "what it points at]";
  // The broken link and the one to itself are unreadable even when links are not followed, so "not
  // followed" is kept for links whose target can be reached.
  EXPECT_EQ(
      Taken(only_links),
      (std::vector<std::string>{
          "Links/dead link.mp3 [unreadable: broken symbolic link to "
          "nowhere.mp3]",
          "Links/notes-link.txt [" + not_followed,
          "Links/self [unreadable: symbolic link loop]",
          "Links/up [" + not_followed, "Links/videos-link [" + not_followed}));
  // Followed: the link back up ends as a loop, the others are walked.
  EXPECT_EQ(Taken(only_links, true),
            (std::vector<std::string>{
                "Links/dead link.mp3 [unreadable: broken symbolic link to "
                "nowhere.mp3]",
                "Links/notes-link.txt",
                "Links/self [unreadable: symbolic "
                "link loop]",
                "Links/up [unreadable: symbolic link loop]",
                "Links/videos-link/old/w.mkv", "Links/videos-link/v.mkv"}));
}

}  // namespace
}  // namespace quorvel_cli
