#include "cli/manual.h"

#include <sstream>
#include <vector>

namespace quorvel_cli {

namespace {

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
    if (!option->nonpositional() || option->get_group().empty()) continue;
    OptionEntry entry;
    for (const std::string& name : option->get_snames()) {
      entry.names.push_back("-" + name);
    }
    for (const std::string& name : option->get_lnames()) {
      entry.names.push_back("--" + name);
    }
    if (option->get_expected_max() > 0) {
      std::string type = option->get_type_name();
      const size_t brace = type.find('{');
      if (brace != std::string::npos) {
        std::istringstream list(
            type.substr(brace + 1, type.find('}', brace) - brace - 1));
        for (std::string choice; std::getline(list, choice, ',');) {
          entry.choices.push_back(choice);
        }
      }
      entry.value = type.substr(0, type.find(':'));
      if (!entry.choices.empty()) entry.value = "WORD";
    }
    entry.description = option->get_description();
    entries.push_back(std::move(entry));
  }
  return entries;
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
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string ManPage(const CLI::App& app) {
  std::ostringstream page;
  page << ".TH QUORVEL 1 \"\" \"quorvel " << QUORVEL_VERSION
       << "\" \"User Commands\"\n"
       << ".SH NAME\nquorvel \\- " << Roff(app.get_description()) << "\n"
       << ".SH SYNOPSIS\n.B quorvel\n[\\fIoptions\\fR] \\fIPATH\\fR...\n"
       << ".SH DESCRIPTION\nEach PATH is a file or a folder, whose files are "
          "tested recursively in name order. The report goes to standard "
          "output, or to the file of \\fB\\-o\\fR, and ends with a summary.\n"
       << ".SH OPTIONS\n";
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
  page << ".SH NOTES\n.nf\n" << Roff(app.get_footer()) << "\n.fi\n";
  return page.str();
}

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

std::string Bash(const CLI::App& app) {
  std::ostringstream script;
  std::vector<std::string> all;
  script << "# bash completion for quorvel\n_quorvel() {\n"
            "  local cur=${COMP_WORDS[COMP_CWORD]}\n"
            "  local prev=${COMP_WORDS[COMP_CWORD-1]}\n"
            "  case $prev in\n";
  for (const OptionEntry& entry : Entries(app)) {
    all.insert(all.end(), entry.names.begin(), entry.names.end());
    if (entry.value.empty()) continue;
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
            "    COMPREPLY=($(compgen -f -- \"$cur\"))\n  fi\n}\n"
            "complete -o filenames -F _quorvel quorvel\n";
  return script.str();
}

std::string Zsh(const CLI::App& app) {
  std::ostringstream script;
  script << "#compdef quorvel\n_arguments -s \\\n";
  for (const OptionEntry& entry : Entries(app)) {
    // Brackets and colons separate the fields of a zsh option entry.
    std::string description = entry.description;
    for (char& c : description) {
      if (c == '[' || c == ']' || c == ':') c = ' ';
    }
    std::string action;
    if (!entry.choices.empty()) {
      action = ":" + entry.value + ":(" + Joined(entry.choices) + ")";
    } else if (entry.value == "FILE") {
      action = ":" + entry.value + ":_files";
    } else if (!entry.value.empty()) {
      action = ":" + entry.value + ": ";
    }
    const std::string rest = Quoted("[" + description + "]" + action);
    if (entry.names.size() == 1) {
      script << "  " << entry.names[0] << rest << " \\\n";
    } else {
      // The names exclude each other; brace expansion gives one each.
      script << "  '(" << Joined(entry.names) << ")'{"
             << Joined(entry.names, ",") << "}" << rest << " \\\n";
    }
  }
  script << "  '*:file:_files'\n";
  return script.str();
}

std::string Fish(const CLI::App& app) {
  std::ostringstream script;
  script << "# fish completion for quorvel\n";
  for (const OptionEntry& entry : Entries(app)) {
    script << "complete -c quorvel";
    for (const std::string& name : entry.names) {
      script << (name.compare(0, 2, "--") == 0 ? " -l " + name.substr(2)
                                               : " -s " + name.substr(1));
    }
    if (!entry.choices.empty()) {
      script << " -x -a " << Quoted(Joined(entry.choices));
    } else if (entry.value == "FILE") {
      script << " -r -F";
    } else if (!entry.value.empty()) {
      script << " -x";
    }
    script << " -d " << Quoted(entry.description) << "\n";
  }
  return script.str();
}

}  // namespace

std::string GenerateManual(const CLI::App& app, const std::string& what) {
  if (what == "man") return ManPage(app);
  if (what == "bash") return Bash(app);
  if (what == "zsh") return Zsh(app);
  return Fish(app);
}

}  // namespace quorvel_cli
