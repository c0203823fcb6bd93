/*
 * Turns the option tables of CLI11 apps into a roff manual page, completion scripts for bash, zsh
 * and fish, and the wording of --help. GenerateManual picks a writer by name, and the writers get
 * their options as OptionEntry records from Entries. Choices and ValueWords read a value's words
 * out of its type name, which keeps --help and the generated texts in step. Nothing is stored
 * between calls: the writers return text and leave the printing to the caller.
 */
#include "cli/manual.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace quorvel_cli {

namespace {

// The choices of an option checked against a set ("{text,jsonl,csv}" in
// its type name).
std::vector<std::string> Choices(const CLI::Option& option) {
  std::vector<std::string> choices;
  if (option.get_expected_max() == 0) return choices;
  const std::string type = option.get_type_name();
  const size_t brace = type.find('{');
  if (brace == std::string::npos) return choices;
  // For "{text,jsonl,csv}" the braces are at 0 and 15, so 14 characters from position 1 are taken.
  // Without a closing brace the length is huge and substr stops at the end of the string.
  std::istringstream list(
      type.substr(brace + 1, type.find('}', brace) - brace - 1));
  for (std::string choice; std::getline(list, choice, ',');) {
    choices.push_back(choice);
  }
  return choices;
}

// One option as the page and the three scripts share it. The texts are unescaped, because each
// writer has its own escaping rules.
struct OptionEntry {
  std::vector<std::string> names;  // "-q", "--quiet"
  std::string value;               // "FILE", "" for a flag
  std::vector<std::string> choices;
  std::string description;
};

// The visible options, as --help lists them.
std::vector<OptionEntry> Entries(const CLI::App& app) {
  std::vector<OptionEntry> entries;
  for (const CLI::Option* option : app.get_options()) {
    // Positionals belong to the synopsis. An empty group marks a hidden option, such as
    // --generate, which the parser still accepts.
    if (!option->nonpositional() || option->get_group().empty()) continue;
    OptionEntry entry;
    for (const std::string& name : option->get_snames()) {
      entry.names.push_back("-" + name);
    }
    for (const std::string& name : option->get_lnames()) {
      entry.names.push_back("--" + name);
    }
    entry.choices = Choices(*option);
    // The choices are listed apart, so the value is just WORD here. A flag gives "", which the
    // writers read as "no value follows".
    entry.value = entry.choices.empty() ? ValueWords(*option) : "WORD";
    entry.description = option->get_description();
    entries.push_back(std::move(entry));
  }
  return entries;
}

// "merge" of "quorvel merge".
std::string CommandWord(const CLI::App& command) {
  const std::string& name = command.get_name();
  // In "quorvel merge" the space is at 7 and the word starts at 8. Without a space, npos + 1 wraps
  // to 0 and the whole name is returned.
  return name.substr(name.rfind(' ') + 1);
}

// The positional arguments of an app, as its synopsis names them.
std::string Positionals(const CLI::App& app) {
  std::string text;
  for (const CLI::Option* option : app.get_options()) {
    if (option->nonpositional()) continue;
    // Each name brings its own leading space, so the text goes straight after a command's name, as
    // in " PATH...".
    text += " " + option->get_name() +
            (option->get_expected_max() > 1 ? "..." : "");
  }
  return text;
}

// Text for roff: a leading dot or quote would be a request, a backslash an
// escape, a hyphen in an option name must stay a minus sign.
std::string Roff(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // Added after the loop, or its own backslash would be escaped. It guards the start of the whole
  // text and no later line, so no line inside a multi-line footer may begin with a dot or a quote.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// The line after .TP is the tag, with names in bold and the value in italics; the next line is the
// indented text. The font escapes stay outside Roff, which would turn them into visible text.
void ManOptions(const CLI::App& app, std::ostringstream& page) {
  for (const OptionEntry& entry : Entries(app)) {
    page << ".TP\n";
    for (size_t i = 0; i < entry.names.size(); ++i) {
      page << (i > 0 ? ", " : "") << "\\fB" << Roff(entry.names[i]) << "\\fR";
    }
    if (!entry.value.empty()) page << " \\fI" << Roff(entry.value) << "\\fR";
    page << "\n" << Roff(entry.description);
    if (!entry.choices.empty()) {
      page << " (";
      for (size_t i = 0; i < entry.choices.size(); ++i) {
        page << (i > 0 ? ", " : "") << Roff(entry.choices[i]);
      }
      page << ")";
    }
    page << "\n";
  }
}

// The recipes of the README, and what each does.
constexpr const char* kExamples[][2] = {
    {"quorvel ~/Music", "quick test, report on the terminal"},
    {"quorvel --full -j 8 -o report.txt ~/Music",
     "decode everything, report to a file"},
    {"quorvel -q --cache ~/.cache/quorvel.db ~/Music",
     "only what is wrong, skip what was clean"},
    {"quorvel --cache ~/.cache/quorvel.db --verify ~/Music",
     "read unchanged files again: bit rot"},
    {"quorvel --format csv --only-problems ~/Music > problems.csv",
     "the problem files as a spreadsheet"},
    {"quorvel --exclude Podcasts --include '*.{flac,mp3}' ~/Music",
     "FLAC and MP3 files, no folder named Podcasts at any depth"},
    {"find ~/Music -newer stamp -print0 | quorvel --files-from - -0",
     "the files changed since stamp"},
    {"quorvel merge -o report.txt shard-*.jsonl",
     "the shards of a cluster run as one report"},
    {"quorvel show --cache ~/.cache/quorvel.db --only-problems",
     "what the cache knows to be wrong, nothing tested"},
};

// The variables the program reads, and why.
constexpr const char* kEnvironment[][2] = {
    {"NO_COLOR", "set to anything but nothing: --color auto gives no colour"},
    {"TERM", "dumb: --color auto gives no colour"},
    {"QUORVEL_WORKER_CPUS",
     "with --isolate, the processors that the decoders of one worker may "
     "use; when unset, the program shares its own among the workers"},
    {"QUORVEL_RUN_ID", "with --shard, the run id when --run-id is not given"},
    {"SLURM_ARRAY_TASK_ID, SLURM_ARRAY_TASK_MIN, SLURM_ARRAY_TASK_MAX, "
     "SLURM_ARRAY_TASK_COUNT",
     "with --shard auto in a Slurm job array, the shard and the number of "
     "shards"},
    {"SLURM_ARRAY_JOB_ID",
     "with --shard, the run id when neither --run-id nor QUORVEL_RUN_ID "
     "gives one"},
    {"JOB_COMPLETION_INDEX",
     "with --shard auto in a Kubernetes Indexed Job, the shard (from 0)"},
    {"PARALLEL_SEQ", "with --shard auto under GNU parallel, the shard"},
};

// In each pair the tag comes first, then its description. ManList passes both through Roff, so
// write them without roff escapes.
constexpr const char* kFiles[][2] = {
    {"../share/quorvel/quorvel.ini",
     "beside the program's folder: the configuration when --config is not "
     "given"},
    {".quorvelignore",
     "in any folder walked or above a named one: patterns, one a line as "
     "in .gitignore, of what to leave out below that folder (not with "
     "--no-ignore-files)"},
    {"the --cache database",
     "an SQLite file, readable and writable by its owner only"},
};

// N is deduced from the array, so tables of different lengths need no end marker.
template <size_t N>
void ManList(const char* const (&items)[N][2], std::ostringstream& page) {
  for (const auto& item : items) {
    page << ".TP\n.B " << Roff(item[0]) << "\n" << Roff(item[1]) << "\n";
  }
}

std::string ManPage(const CLI::App& app,
                    const std::vector<const CLI::App*>& commands) {
  std::ostringstream page;
  page << ".TH QUORVEL 1 \"\" \"quorvel " << QUORVEL_VERSION
       << "\" \"User Commands\"\n"
       << ".SH NAME\nquorvel \\- " << Roff(app.get_description()) << "\n"
       << ".SH SYNOPSIS\n.B quorvel\n[\\fIoptions\\fR] \\fIPATH\\fR...\n";
  for (const CLI::App* command : commands) {
    page << ".br\n.B " << Roff(command->get_name()) << "\n[\\fIoptions\\fR]"
         << Roff(Positionals(*command)) << "\n";
  }
  page << ".SH DESCRIPTION\nEach PATH is a file or a folder, whose files are "
          "tested recursively in name order. The report goes to standard "
          "output, or to the file of \\fB\\-o\\fR, and ends with a summary. "
          "Hidden files are tested like the others: damage in them is still "
          "damage.\n"
       << ".SH OPTIONS\n";
  ManOptions(app, page);
  page << ".SH COMMANDS\n";
  for (const CLI::App* command : commands) {
    page << ".SS " << Roff(command->get_name()) << "\n"
         << Roff(command->get_description()) << "\n";
    ManOptions(*command, page);
    // .PP ends the indentation of the last .TP, so the footer starts at the margin again.
    page << ".PP\n" << Roff(command->get_footer()) << "\n";
  }
  page << ".SH EXAMPLES\n";
  for (const auto& example : kExamples) {
    page << ".TP\n.B " << Roff(example[0]) << "\n" << Roff(example[1]) << "\n";
  }
  page << ".SH ENVIRONMENT\n";
  ManList(kEnvironment, page);
  page << ".SH FILES\n";
  ManList(kFiles, page);
  // .nf keeps the line breaks and the column of exit codes, which filling would run together.
  page << ".SH NOTES\n.nf\n" << Roff(app.get_footer()) << "\n.fi\n";
  return page.str();
}

// {"-o", "--output"} with "|" gives -o|--output; an empty list gives "".
std::string Joined(const std::vector<std::string>& words,
                   const char* separator = " ") {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += separator;
    text += word;
  }
  return text;
}

// Single-quoted for the shells: ' closes, an escaped one, ' reopens.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// One shell function that completes the options of an app.
std::string BashFunction(const CLI::App& app, const std::string& function) {
  std::ostringstream script;
  std::vector<std::string> all;
  script << function
         << "() {\n"
            "  local cur=${COMP_WORDS[COMP_CWORD]}\n"
            "  local prev=${COMP_WORDS[COMP_CWORD-1]}\n"
            "  case $prev in\n";
  for (const OptionEntry& entry : Entries(app)) {
    // Collected before the continue below: flags have no value to complete but must still be
    // offered after a dash.
    all.insert(all.end(), entry.names.begin(), entry.names.end());
    if (entry.value.empty()) continue;
    // The branch returns because the code after esac would replace its COMPREPLY. A value such as
    // N gets an empty reply, so that no file names are suggested for it.
    script << "    " << Joined(entry.names, "|") << ")\n      ";
    if (!entry.choices.empty()) {
      script << "COMPREPLY=($(compgen -W " << Quoted(Joined(entry.choices))
             << " -- \"$cur\"))\n";
    } else if (entry.value == "FILE") {
      script << "COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    } else {
      script << "COMPREPLY=()\n";
    }
    script << "      return;;\n";
  }
  script << "  esac\n  if [[ $cur == -* ]]; then\n"
            "    COMPREPLY=($(compgen -W "
         << Quoted(Joined(all))
         << " -- \"$cur\"))\n  else\n"
            "    COMPREPLY=($(compgen -f -- \"$cur\"))\n  fi\n}\n";
  return script.str();
}

std::string Bash(const CLI::App& app,
                 const std::vector<const CLI::App*>& commands) {
  std::string script = "# bash completion for quorvel\n";
  std::vector<std::string> words;
  std::string dispatch;
  for (const CLI::App* command : commands) {
    const std::string word = CommandWord(*command);
    words.push_back(word);
    script += BashFunction(*command, "_quorvel_" + word);
    dispatch += "    " + word + ") _quorvel_" + word + ";;\n";
  }
  script += BashFunction(app, "_quorvel_check");
  // The word after the program's name picks the function. In the default branch _quorvel_check
  // must run first: it assigns COMPREPLY, and the command words are then added to that with +=.
  script +=
      "_quorvel() {\n"
      "  case ${COMP_WORDS[1]} in\n" +
      dispatch +
      "    *)\n"
      "      _quorvel_check\n"
      "      if (( COMP_CWORD == 1 )) && [[ ${COMP_WORDS[1]} != -* ]]; then\n"
      "        COMPREPLY+=($(compgen -W " +
      Quoted(Joined(words)) +
      " -- \"${COMP_WORDS[1]}\"))\n"
      "      fi;;\n"
      "  esac\n}\n"
      "complete -o filenames -F _quorvel quorvel\n";
  return script;
}

std::string ZshArguments(const CLI::App& app) {
  std::ostringstream script;
  // The backslashes join the specs into one _arguments call, which the '*:file:_files' line ends.
  // With -s, single-letter flags can be written together, as in -q0.
  script << "  _arguments -s \\\n";
  for (const OptionEntry& entry : Entries(app)) {
    // Brackets and colons separate the fields of a zsh option entry.
    std::string description = entry.description;
    for (char& c : description) {
      if (c == '[' || c == ']' || c == ':') c = ' ';
    }
    std::string action;
    if (!entry.choices.empty()) {
      // The form is :message:action. Choices give :WORD:(auto always never) and files
      // :FILE:_files. For a value such as N the action is one space, which shows the message and
      // offers no matches. A flag's action stays empty.
      action = ":" + entry.value + ":(" + Joined(entry.choices) + ")";
    } else if (entry.value == "FILE") {
      action = ":" + entry.value + ":_files";
    } else if (!entry.value.empty()) {
      action = ":" + entry.value + ": ";
    }
    const std::string rest = Quoted("[" + description + "]" + action);
    // zsh leaves braces around a single name unexpanded, hence the two cases. Two names give '(-o
    // --output)'{-o,--output}'[...]:FILE:_files', with the braces outside the quotes so that they
    // expand.
    if (entry.names.size() == 1) {
      script << "    " << entry.names[0] << rest << " \\\n";
    } else {
      // The names exclude each other; brace expansion gives one each.
      script << "    '(" << Joined(entry.names) << ")'{"
             << Joined(entry.names, ",") << "}" << rest << " \\\n";
    }
  }
  script << "    '*:file:_files'\n";
  return script.str();
}

std::string Zsh(const CLI::App& app,
                const std::vector<const CLI::App*>& commands) {
  // compinit looks for the #compdef tag on the first line, so nothing may come before it.
  std::string script = "#compdef quorvel\n";
  std::vector<std::string> words;
  std::string dispatch;
  for (const CLI::App* command : commands) {
    const std::string word = CommandWord(*command);
    words.push_back(word);
    script += "_quorvel_" + word + "() {\n" + ZshArguments(*command) + "}\n";
    // Drops the program's name so that _arguments sees the command word in its place. CURRENT must
    // move with it: in "quorvel merge -o" the cursor goes from word 3 to word 2.
    dispatch += "  " + word + ")\n    shift words; (( CURRENT-- ))\n" +
                "    _quorvel_" + word + ";;\n";
  }
  script += "_quorvel_check() {\n" + ZshArguments(app) + "}\n";
  // zsh arrays start at 1, so words[2] is the word that the bash script reads as COMP_WORDS[1].
  script += "case $words[2] in\n" + dispatch +
            "  *)\n"
            "    if (( CURRENT == 2 )) && [[ $PREFIX != -* ]]; then\n"
            "      _alternative 'commands:command:(" +
            Joined(words) +
            ")' 'files:file:_files'\n"
            "    else\n      _quorvel_check\n    fi;;\nesac\n";
  return script;
}

// condition: when the line is one of this app's ("-n" of complete).
void FishOptions(const CLI::App& app, const std::string& condition,
                 std::ostringstream& script) {
  for (const OptionEntry& entry : Entries(app)) {
    script << "complete -c quorvel -n " << Quoted(condition);
    for (const std::string& name : entry.names) {
      // The double dash is tested first: -o and --output become -s o -l output.
      script << (name.compare(0, 2, "--") == 0 ? " -l " + name.substr(2)
                                               : " -s " + name.substr(1));
    }
    // -x asks for a value and shuts out file names; -r -F asks for one and offers files. A flag
    // gets neither.
    if (!entry.choices.empty()) {
      script << " -x -a " << Quoted(Joined(entry.choices));
    } else if (entry.value == "FILE") {
      script << " -r -F";
    } else if (!entry.value.empty()) {
      script << " -x";
    }
    script << " -d " << Quoted(entry.description) << "\n";
  }
}

std::string Fish(const CLI::App& app,
                 const std::vector<const CLI::App*>& commands) {
  std::ostringstream script;
  script << "# fish completion for quorvel\n";
  // Sized beforehand, because transform writes into existing elements and adds none.
  std::vector<std::string> words(commands.size());
  std::transform(commands.begin(), commands.end(), words.begin(),
                 [](const CLI::App* command) { return CommandWord(*command); });
  const std::string any_command =
      "__fish_seen_subcommand_from " + Joined(words);
  for (const CLI::App* command : commands) {
    const std::string description = command->get_description();
    // The description is cut before the first ". "; without one, find gives npos and the whole
    // text stays.
    script << "complete -c quorvel -n '__fish_use_subcommand' -a "
           << CommandWord(*command) << " -d "
           << Quoted(description.substr(0, description.find(". "))) << "\n";
    FishOptions(*command,
                "__fish_seen_subcommand_from " + CommandWord(*command), script);
  }
  FishOptions(app, "not " + any_command, script);
  return script.str();
}

}  // namespace

std::string ValueWords(const CLI::Option& option) {
  // CLI11 appends the descriptions of an option's checks to the type name after a colon, so N with
  // a range is cut back to N. Choices come first, as a set is such a check and would be cut off.
  if (option.get_expected_max() == 0) return "";
  const std::vector<std::string> choices = Choices(option);
  if (!choices.empty()) return Joined(choices, "|");
  const std::string type = option.get_type_name();
  return type.substr(0, type.find(':'));
}

std::string ProseFormatter::make_option_opts(const CLI::Option* option) const {
  if (!option->nonpositional()) {
    return option->get_expected_max() > 1 ? "..." : "";
  }
  const std::string value = ValueWords(*option);
  return value.empty() ? "" : " " + value;
}

std::string ProseFormatter::make_footer(const CLI::App* app) const {
  std::string text;
  // The list of commands goes before the app's own footer. A formatter made without commands adds
  // nothing to it.
  if (!commands_.empty()) {
    text += "Commands:\n";
    for (const CLI::App* command : commands_) {
      const std::string& description = command->get_description();
      text += "  " + command->get_name() + Positionals(*command) + "\n    " +
              description.substr(0, description.find(". ") + 1) + "\n";
    }
    text += "  (each with --help for its options)\n\n";
  }
  return text + CLI::Formatter::make_footer(app);
}

std::string GenerateManual(const CLI::App& app,
                           const std::vector<const CLI::App*>& commands,
                           const std::string& what) {
  if (what == "man") return ManPage(app, commands);
  if (what == "bash") return Bash(app, commands);
  if (what == "zsh") return Zsh(app, commands);
  // Any other word ends here as fish. The check on --generate in AddOptions admits just the four
  // words, so a new kind needs a branch here and an entry there.
  return Fish(app, commands);
}

}  // namespace quorvel_cli
