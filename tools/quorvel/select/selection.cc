/*
 * Decides which paths of a folder walk are taken, by combining the program's patterns with a stack
 * of ignore files. The constructor gathers pattern texts with their origins, and StartNamedFolder
 * compiles them anew for each named folder and empties the stack. After that come outer ignore
 * files, then EnterFolder and LeaveFolder in pairs around each folder, with Excluded and Included
 * asked in between. The matched flags last over all named folders, so Notes belongs at the end.
 */
#include "select/selection.h"

#include <filesystem>
#include <optional>

namespace quorvel_cli {

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

Selection::Selection(const PathFilter& filter)
    : ignore_files_(filter.ignore_files) {
  for (const auto& [name, text] : filter.exclude_files) {
    std::vector<std::string> errors;
    std::vector<size_t> lines;
    // Parsed here to find bad lines and to get each pattern's trimmed text and line number. The
    // patterns themselves are dropped, since Compile parses the texts again for every named
    // folder.
    const std::vector<PathPattern> patterns =
        ParseIgnoreText(text, &errors, &lines);
    if (!errors.empty()) {
      problem_ = "--exclude-from " + name + ", " + errors.front();
      return;
    }
    for (size_t i = 0; i < patterns.size(); ++i) {
      exclude_sources_.push_back(
          {patterns[i].text, name + ", line " + std::to_string(lines[i])});
    }
  }
  for (const std::string& text : filter.exclude) {
    exclude_sources_.push_back({text, "--exclude"});
  }
  for (const std::string& text : filter.include) {
    include_sources_.push_back({text, "--include"});
  }
  exclude_matched_.assign(exclude_sources_.size(), false);
  include_matched_.assign(include_sources_.size(), false);
  // Compiling with no folder checks every pattern at once, so Problem has its answer before any
  // walk starts.
  StartNamedFolder("");
}

// When every source parses, pattern i comes from source i. The matched flags rely on this: Decide
// sets them by pattern index and Notes reads them by source index.
std::vector<PathPattern> Selection::Compile(const std::vector<Source>& sources,
                                            const std::string& folder,
                                            std::string* problem) {
  std::vector<PathPattern> patterns;
  for (const Source& source : sources) {
    std::string error;
    std::optional<PathPattern> pattern =
        ParsePathPattern(RebasedOnFolder(source.text, folder),
                         PatternSource::kCommandLine, &error);
    if (!pattern) {
      if (problem->empty()) *problem = source.origin + ": " + error;
      continue;
    }
    // Puts back the text as given, which RebasedOnFolder may have shortened.
    pattern->text = source.text;
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

void Selection::StartNamedFolder(const std::string& path) {
  std::string folder;
  if (!path.empty()) {
    // When absolute fails it returns an empty path, so folder stays "" and the patterns are
    // compiled without rebasing.
    std::error_code ignored;
    // UTF-8 with forward slashes, as the patterns are, on every system.
    folder = std::filesystem::absolute(std::filesystem::u8path(path), ignored)
                 .lexically_normal()
                 .generic_u8string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  }
  named_folder_ = folder;
  std::string problem;
  exclude_ = Compile(exclude_sources_, folder, &problem);
  include_ = Compile(include_sources_, folder, &problem);
  if (problem_.empty()) problem_ = problem;
  include_has_plain_ = false;
  for (const PathPattern& pattern : include_) {
    if (!pattern.negated) include_has_plain_ = true;
  }
  // Drops outer ignore files too, so they have to be added again after this call. The matched
  // flags are left alone: a pattern that matched under an earlier named folder still counts as
  // used.
  levels_.clear();
}

void Selection::EnterFolder(const std::string& below,
                            const std::string& ignore_file,
                            const std::string* ignore_text) {
  // A level is pushed even when there is no ignore file or they are turned off, so that each
  // LeaveFolder has one to pop.
  levels_.push_back({below, "", {}});
  if (!ignore_files_ || ignore_text == nullptr) return;
  std::vector<std::string> errors;
  levels_.back().patterns = ParseIgnoreText(*ignore_text, &errors);
  for (const std::string& line_error : errors) {
    ignore_file_problems_.push_back(ignore_file + ", " + line_error);
  }
}

void Selection::AddOuterIgnoreFile(const std::string& above,
                                   const std::string& ignore_file,
                                   const std::string& ignore_text) {
  // Uses the same stack as walked folders but has no LeaveFolder of its own; the level stays at
  // the bottom until the next StartNamedFolder.
  EnterFolder("", ignore_file, &ignore_text);
  levels_.back().above = above;
}

void Selection::LeaveFolder() {
  if (!levels_.empty()) levels_.pop_back();
}

bool Selection::Excluded(const std::string& below, bool is_folder) {
  // A verdict from the program's patterns is final, and a "!" match returns before any ignore file
  // is consulted.
  switch (Decide(exclude_, below, is_folder, &exclude_matched_)) {
    case Verdict::kMatched:
      return true;
    case Verdict::kNegated:
      return false;
    case Verdict::kNoMatch:
      break;
  }
  // From the innermost level outwards, and the first one with a match decides, even if its verdict
  // is to keep the path.
  for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
    if (level->patterns.empty()) continue;
    // Each file's patterns need the path as seen from its own folder. With above "proj/src", "a.o"
    // becomes "proj/src/a.o"; with below "src", "src/x/a.o" becomes "x/a.o". The path must lie
    // inside the level's folder, so a folder is to be asked about before it is entered.
    const std::string relative =
        !level->above.empty()  ? level->above + "/" + below
        : level->below.empty() ? below
                               : below.substr(level->below.size() + 1);
    const Verdict verdict = Decide(level->patterns, relative, is_folder);
    if (verdict != Verdict::kNoMatch) return verdict == Verdict::kMatched;
  }
  return false;
}

bool Selection::Included(const std::string& below) {
  const Verdict verdict =
      DecideForPathOrFolder(include_, below, false, &include_matched_);
  // With "*.flac" in the list an unmatched file is not taken; with only "!*.tmp", or no patterns
  // at all, it is.
  if (verdict == Verdict::kNoMatch) return !include_has_plain_;
  return verdict == Verdict::kMatched;
}

bool Selection::IsIgnoreFile(const std::string& name) const {
  // With ignore files turned off, a file of this name is treated like any other.
  return ignore_files_ && name == kIgnoreFileName;
}

std::vector<std::string> Selection::Notes() const {
  std::vector<std::string> notes;
  const auto unmatched = [&notes](const std::vector<Source>& sources,
                                  const std::vector<bool>& matched) {
    for (size_t i = 0; i < sources.size(); ++i) {
      if (!matched[i]) {
        notes.push_back(sources[i].origin + " " + Quoted(sources[i].text) +
                        " matched no file or folder");
      }
    }
  };
  unmatched(exclude_sources_, exclude_matched_);
  unmatched(include_sources_, include_matched_);
  for (const std::string& problem : ignore_file_problems_) {
    notes.push_back(problem + "; the line was left out");
  }
  return notes;
}

}  // namespace quorvel_cli
