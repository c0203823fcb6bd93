// The patterns that choose the files of a run (--exclude, --include,
// --exclude-from and the .quorvelignore files), in the syntax of gitignore:
// pure functions of the pattern's text and a path below the pattern's
// folder, "/" between the names, no "/" at either end.
#ifndef QUORVEL_TOOLS_QUORVEL_SELECT_PATH_PATTERN_H_
#define QUORVEL_TOOLS_QUORVEL_SELECT_PATH_PATTERN_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel_cli {

// One step of a compiled glob.
struct GlobToken {
  enum class Kind : char {
    kLiteral,  // the character itself, ASCII letters in any case
    kName,     // "*": any run of characters within one name
    kOne,      // "?": one character other than "/"
    kClass,    // "[...]": one character of the set, or not of it
    kFolders,  // "**/": no folder, or any run of whole folder names
    kAll,      // a last "**": anything, "/" included
  };
  Kind kind = Kind::kLiteral;
  char literal = 0;
  bool negated = false;  // kClass: "[!...]" or "[^...]"
  // kClass: the ranges of the set, a first and last character each.
  std::vector<std::pair<char, char>> ranges;
};

struct PathPattern {
  std::string text;  // as given, for the messages
  // One glob per alternative of its braces ("*.{flac,mp3}" is two).
  std::vector<std::vector<GlobToken>> globs;
  bool negated = false;       // "!": what it matches is taken again
  bool folders_only = false;  // a trailing "/"
  // A "/" at the start or in the middle: matched against the whole path
  // below the pattern's folder; otherwise against each name of it.
  bool anchored = false;
};

// Where a pattern's text comes from. A line of a file follows gitignore
// to the letter: "#" starts a comment, trailing spaces go unless escaped
// with "\". A pattern of the command line is taken as typed.
enum class PatternSource : char { kCommandLine, kFileLine };

// The pattern of a text; nullopt for a blank line or a comment, and for a
// text that is no pattern, with *error saying why ("" otherwise).
std::optional<PathPattern> ParsePathPattern(std::string_view text,
                                            PatternSource source,
                                            std::string* error);

// The patterns of an ignore file's text, one a line (LF or CR LF); each
// line that is no pattern is named in *errors with its number. With
// line_numbers, the number of each pattern's line (from 1) is added to it.
std::vector<PathPattern> ParseIgnoreText(
    std::string_view text, std::vector<std::string>* errors,
    std::vector<size_t>* line_numbers = nullptr);

// Whether the pattern matches path itself; is_folder says whether path is
// a folder (a pattern with a trailing "/" matches folders only).
bool PatternMatches(const PathPattern& pattern, std::string_view path,
                    bool is_folder);

// Whether the pattern matches path or one of the folders it lies in: the
// files that an --include pattern takes (a folder's files with it).
bool PatternMatchesPathOrFolder(const PathPattern& pattern,
                                std::string_view path, bool is_folder);

// What the patterns of one list say of a path: the last pattern that
// matches decides, as in an ignore file.
enum class Verdict : char {
  kNoMatch,  // no pattern of the list matches
  kMatched,  // the last one that matches is a plain pattern
  kNegated,  // the last one that matches is a "!" pattern
};
// With matched, every pattern that matches the path is marked in it (one
// flag per pattern), for the warning about patterns that matched nothing.
Verdict Decide(const std::vector<PathPattern>& patterns, std::string_view path,
               bool is_folder, std::vector<bool>* matched = nullptr);
// The same by PatternMatchesPathOrFolder.
Verdict DecideForPathOrFolder(const std::vector<PathPattern>& patterns,
                              std::string_view path, bool is_folder,
                              std::vector<bool>* matched = nullptr);

// A pattern of the command line that is an absolute path inside the named
// folder (given as an absolute path, without a trailing "/"), written as
// the pattern anchored to that folder that means the same ("/home/me/a/*"
// in "/home/me" is "/a/*"). Any other text is returned as it is: a leading
// "/" then anchors it to the named folder, as in an ignore file.
std::string RebasedOnFolder(const std::string& pattern,
                            const std::string& folder);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_SELECT_PATH_PATTERN_H_
