// Which of the files and folders met below a named folder a run takes: the
// program's patterns (--exclude-from, --exclude, --include) and the
// .quorvelignore files of the folders walked, as ripgrep and fd take their
// globs and .ignore files.
#ifndef QUORVEL_TOOLS_QUORVEL_SELECT_SELECTION_H_
#define QUORVEL_TOOLS_QUORVEL_SELECT_SELECTION_H_

#include <string>
#include <utility>
#include <vector>

#include "select/path_pattern.h"

namespace quorvel_cli {

// The name of the ignore files read in every folder walked.
constexpr char kIgnoreFileName[] = ".quorvelignore";

struct PathFilter {
  std::vector<std::string> exclude = {};  // --exclude, as typed
  std::vector<std::string> include = {};  // --include, as typed
  // --exclude-from: each file's name and text, read as an ignore file and
  // before the --exclude patterns, which so have the last word.
  std::vector<std::pair<std::string, std::string>> exclude_files = {};
  bool ignore_files = true;  // --no-ignore-files turns them off
};

class Selection {
 public:
  explicit Selection(const PathFilter& filter);

  // "" when every pattern of the filter is one; else what is wrong.
  const std::string& Problem() const { return problem_; }

  // A named folder is walked next: the program's patterns are anchored
  // to it, and the ignore files of the last one are forgotten.
  void StartNamedFolder(const std::string& path);
  // The folder at below (its path below the named folder, "" for that
  // one) is walked next, with the text of its ignore file when it has one
  // (ignore_file its path, for the messages): the file's patterns apply to
  // what lies below the folder until LeaveFolder. A line of it that is no
  // pattern is kept for Notes.
  void EnterFolder(const std::string& below, const std::string& ignore_file,
                   const std::string* ignore_text);
  // The ignore file of a folder above the named one, given outermost first
  // after StartNamedFolder: its patterns apply as if the walk had started
  // in its folder (above: the path from that folder down to the named one).
  void AddOuterIgnoreFile(const std::string& above,
                          const std::string& ignore_file,
                          const std::string& ignore_text);
  // The named folder as an absolute path, "/" between its names.
  const std::string& NamedFolder() const { return named_folder_; }
  // Whether ignore files are read (not with --no-ignore-files).
  bool ReadsIgnoreFiles() const { return ignore_files_; }
  void LeaveFolder();

  // Whether the file or folder at below is left out: by the last of the
  // program's exclude patterns that matches it ("!" ones keep it, whatever
  // an ignore file says), else by the nearest ignore file that has a
  // pattern that matches it.
  bool Excluded(const std::string& below, bool is_folder);
  // Whether a file is taken by the --include patterns: by the last one that
  // matches it or a folder it lies in; with no plain pattern among them,
  // every file that no "!" pattern leaves out.
  bool Included(const std::string& below);
  // Whether a name met in a folder is one of the ignore files read.
  bool IsIgnoreFile(const std::string& name) const;

  // What to say at the end of the run: each program pattern that matched
  // nothing, each line of an ignore file that is no pattern.
  std::vector<std::string> Notes() const;

 private:
  struct Source {
    std::string text;    // as given
    std::string origin;  // "--exclude", "list.txt, line 3"
  };
  struct IgnoreLevel {
    std::string below;  // of the folder the ignore file is in
    // For a folder above the named one, the path from it down to the named
    // folder; "" otherwise.
    std::string above;
    std::vector<PathPattern> patterns;
  };

  static std::vector<PathPattern> Compile(const std::vector<Source>& sources,
                                          const std::string& folder,
                                          std::string* problem);

  const bool ignore_files_;
  std::vector<Source> exclude_sources_;
  std::vector<Source> include_sources_;
  std::vector<PathPattern> exclude_;  // anchored to the current named folder
  std::vector<PathPattern> include_;
  bool include_has_plain_ = false;
  std::vector<bool> exclude_matched_;
  std::vector<bool> include_matched_;
  std::string named_folder_;
  // The folders above the named one that have an ignore file, then one per
  // folder walked, outer first.
  std::vector<IgnoreLevel> levels_;
  std::vector<std::string> ignore_file_problems_;
  std::string problem_;
};

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_SELECT_SELECTION_H_
