/*
 * Turns gitignore-style text into lists of glob tokens and tests paths against them.
 * ParsePathPattern strips the marks around a pattern, ExpandBraces splits the rest into
 * alternatives and Tokens compiles each one; GlobMatch then walks tokens and path together by
 * recursion. PatternMatches picks either the whole path or its last name to match, and DecideBy
 * reads a list from its end so that the last match wins. No state outlives a call here: a parsed
 * pattern is plain data, and a memo table serves one glob and one path.
 */
#include "select/path_pattern.h"

#include <algorithm>
#include <utility>

#include "common/text.h"

namespace quorvel_cli {

namespace {

using Kind = GlobToken::Kind;

// Braces multiply: "{a,b}{c,d}{e,f}" is eight globs. Past this many a
// pattern is refused rather than matched slowly against every path.
constexpr size_t kMaxAlternatives = 256;

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Where the class that opens at text[open] ("[") closes, or npos when it
// does not: a "]" right after "[", "[!" or "[^" is a member, "\" escapes.
size_t ClassEnd(std::string_view text, size_t open) {
  size_t i = open + 1;
  if (i < text.size() && (text[i] == '!' || text[i] == '^')) ++i;
  // A "]" in first place is stepped over here, so "[]a]" closes at index 3, not at index 1.
  if (i < text.size() && text[i] == ']') ++i;
  for (; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == ']') {
      return i;
    }
  }
  return std::string_view::npos;
}

// The alternatives of the first brace group of text that closes, each put
// in its place; text itself when it has none.
bool ExpandBraces(const std::string& text, std::vector<std::string>* out) {
  // Only commas at depth 1 split the group. "{a,{b,c}}" first gives "a" and "{b,c}", and the
  // recursive call then splits the second. A group that never closes reaches the end of the loop,
  // so its braces stay in the text as plain characters.
  size_t open = std::string::npos;
  int depth = 0;
  std::vector<size_t> commas;  // of the group at depth 1
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      const size_t end = ClassEnd(text, i);
      // Braces and commas inside a closed class are members of it, so the scan jumps over them. A
      // "[" that never closes is an ordinary character.
      if (end != std::string::npos) i = end;
    } else if (c == '{') {
      if (depth++ == 0) {
        open = i;
        commas.clear();
      }
    } else if (c == ',' && depth == 1) {
      commas.push_back(i);
    } else if (c == '}' && depth > 0 && --depth == 0) {
      const std::string before = text.substr(0, open);
      const std::string after = text.substr(i + 1);
      size_t start = open + 1;
      // The closing brace ends the last alternative just as a comma ends the others. In "{a,b}c"
      // the ends are 2 and 4, which cut out "a" and "b" and give "ac" and "bc".
      commas.push_back(i);
      for (const size_t end : commas) {
        if (!ExpandBraces(before + text.substr(start, end - start) + after,
                          out)) {
          return false;
        }
        start = end + 1;
      }
      return true;
    }
  }
  out->push_back(text);
  // The count is checked after each finished alternative, and a false return unwinds all the
  // recursive calls, so expansion stops at the first one over the limit. The list is then
  // incomplete and the caller must drop it.
  return out->size() <= kMaxAlternatives;
}

std::vector<GlobToken> Tokens(std::string_view text) {
  std::vector<GlobToken> tokens;
  const auto literal = [&tokens](char c) {
    GlobToken token;
    token.literal = c;
    tokens.push_back(token);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A "\" makes the next character a literal, which is how "\*" or "\!" loses its special
    // meaning. A "\" that ends the text stands for itself.
    if (c == '\\' && i + 1 < text.size()) {
      literal(text[++i]);
    } else if (c == '*') {
      size_t run = i;
      while (run < text.size() && text[run] == '*') ++run;
      const bool starts_name = i == 0 || text[i - 1] == '/';
      const bool ends_name = run == text.size() || text[run] == '/';
      GlobToken token;
      if (run - i >= 2 && starts_name && ends_name) {
        token.kind = run == text.size() ? Kind::kAll : Kind::kFolders;
        if (run < text.size()) ++run;  // the "/" belongs to "**/"
      } else {
        token.kind = Kind::kName;
      }
      tokens.push_back(token);
      i = run - 1;
    } else if (c == '?') {
      GlobToken token;
      token.kind = Kind::kOne;
      // A "[" that does not close falls through to the last branch and is matched as a literal.
      tokens.push_back(token);
    } else if (c == '[' && ClassEnd(text, i) != std::string_view::npos) {
      const size_t end = ClassEnd(text, i);
      GlobToken token;
      token.kind = Kind::kClass;
      size_t j = i + 1;
      if (text[j] == '!' || text[j] == '^') {
        token.negated = true;
        ++j;
      }
      // Each round reads one member or one range. A single character is stored as a range with
      // equal ends, so "[a-cx]" becomes a to c and x to x. A "]" in first place needs no special
      // case, since end already lies beyond it.
      while (j < end) {
        char low = text[j];
        if (low == '\\' && j + 1 < end) low = text[++j];
        ++j;
        char high = low;
        // A "-" right before the closing bracket has no upper end and is read as a member in the
        // next round: "[a-]" holds "a" and "-".
        if (j + 1 < end && text[j] == '-') {
          high = text[j + 1];
          // j moves onto the "\" so that the step of 2 below also passes the escaped character. In
          // "[a-\]]" the range runs from "a" to "]".
          if (high == '\\' && j + 2 < end) high = text[++j + 1];
          j += 2;
        }
        token.ranges.emplace_back(low, high);
      }
      tokens.push_back(std::move(token));
      i = end;
    } else {
      literal(c);
    }
  }
  return tokens;
}

bool InClass(const GlobToken& token, char c) {
  // The character is tried in both cases rather than folding the range ends, which could change
  // what lies between them. "[A-Z]" thus takes "q" through "Q", and "[!a]" refuses "A" as well as
  // "a".
  const char forms[] = {c, qv::FoldAscii(c), UpperAscii(c)};
  const bool member = std::any_of(
      token.ranges.begin(), token.ranges.end(), [&](const auto& range) {
        return std::any_of(std::begin(forms), std::end(forms), [&](char f) {
          return f >= range.first && f <= range.second;
        });
      });
  return member != token.negated;
}

// Matches tokens from t against path from p. A glob with two or more of
// "*" and "**/" would try the same places again and again: memo (one entry
// per token and place, 0 unknown, 1 no, 2 yes) keeps it to one look each.
class GlobMatch {
 public:
  // Keeps a reference to the tokens and a view of the path, so both must outlive the matcher.
  GlobMatch(const std::vector<GlobToken>& tokens, std::string_view path)
      : tokens_(tokens), path_(path) {
    const size_t stars =
        std::count_if(tokens.begin(), tokens.end(), [](const GlobToken& t) {
          return t.kind == Kind::kName || t.kind == Kind::kFolders;
        });
    // The extra row and column are for t and p standing at the very end, which are valid places to
    // ask about. They also mean that an assigned table is never empty, so From can take an empty
    // one as the sign that no memo is used.
    if (stars >= 2) memo_.assign((tokens.size() + 1) * (path.size() + 1), 0);
  }

  bool From(size_t t, size_t p) {
    if (memo_.empty()) return Look(t, p);
    // The reference stays good across the recursion because memo_ is never resized after
    // construction. Look only asks about places with a larger t or p, so an entry still being
    // worked out is not asked for again.
    char& known = memo_[t * (path_.size() + 1) + p];
    if (known == 0) known = Look(t, p) ? 2 : 1;
    return known == 2;
  }

 private:
  bool Look(size_t t, size_t p) {
    // The whole path must be used up: the glob "a" does not match "ab".
    if (t == tokens_.size()) return p == path_.size();
    const GlobToken& token = tokens_[t];
    const bool more = p < path_.size();
    switch (token.kind) {
      case Kind::kLiteral:
        return more &&
               qv::FoldAscii(path_[p]) == qv::FoldAscii(token.literal) &&
               From(t + 1, p + 1);
      case Kind::kOne:
        return more && path_[p] != '/' && From(t + 1, p + 1);
      case Kind::kClass:
        return more && path_[p] != '/' && InClass(token, path_[p]) &&
               From(t + 1, p + 1);
      case Kind::kName:
        // None of the name here, or its next character and on.
        return From(t + 1, p) || (more && path_[p] != '/' && From(t, p + 1));
      case Kind::kFolders: {
        if (From(t + 1, p)) return true;
        // Or the next whole folder name and on.
        const size_t slash = path_.find('/', p);
        return slash != std::string_view::npos && From(t, slash + 1);
      }
      case Kind::kAll:
        return true;
    }
    return false;
  }

  const std::vector<GlobToken>& tokens_;
  const std::string_view path_;
  std::vector<char> memo_;
};

bool AnyGlobMatches(const PathPattern& pattern, std::string_view text) {
  return std::any_of(pattern.globs.begin(), pattern.globs.end(),
                     [&](const std::vector<GlobToken>& glob) {
                       return GlobMatch(glob, text).From(0, 0);
                     });
}

// Whether text holds a "/" that no "\" escapes.
bool HasSeparator(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '/') {
      return true;
    }
  }
  return false;
}

template <typename Matches>
Verdict DecideBy(const std::vector<PathPattern>& patterns,
                 std::vector<bool>* matched, const Matches& matches) {
  Verdict verdict = Verdict::kNoMatch;
  // The first hit from the end settles the verdict. Without matched the search can stop there;
  // with it, earlier patterns are still tested so that each one that matches gets its flag.
  // matched needs a flag for every pattern, and flags are only set here, so they add up over many
  // paths.
  for (size_t i = patterns.size(); i-- > 0;) {
    if (!matches(patterns[i])) continue;
    if (verdict == Verdict::kNoMatch) {
      verdict = patterns[i].negated ? Verdict::kNegated : Verdict::kMatched;
    }
    if (matched == nullptr) break;
    (*matched)[i] = true;
  }
  return verdict;
}

}  // namespace

std::optional<PathPattern> ParsePathPattern(std::string_view text,
                                            PatternSource source,
                                            std::string* error) {
  error->clear();
  PathPattern pattern;
  pattern.text = std::string(text);
  if (source == PatternSource::kFileLine) {
    // The "\r" of a CR LF line goes first; otherwise it would hide trailing spaces and make a
    // blank line look like a pattern.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty() || text[0] == '#') return std::nullopt;
    // Trailing spaces go, but not one that a "\" escapes.
    while (!text.empty() && text.back() == ' ' &&
           !(text.size() >= 2 && text[text.size() - 2] == '\\')) {
      text.remove_suffix(1);
    }
    if (text.empty()) return std::nullopt;
    pattern.text = std::string(text);
  } else if (text.empty()) {
    *error = "an empty pattern matches nothing";
    return std::nullopt;
  }
  if (text[0] == '!') {
    pattern.negated = true;
    text.remove_prefix(1);
  }
  // The order of these steps matters. Trailing slashes go before HasSeparator looks, so "build/"
  // stays unanchored, and the leading one goes after it, so "/build" is anchored yet compares
  // equal to a path that has no "/" in front.
  while (!text.empty() && text.back() == '/') {
    pattern.folders_only = true;
    text.remove_suffix(1);
  }
  if (text.empty()) {
    *error = "the pattern " + pattern.text + " names no file or folder";
    return std::nullopt;
  }
  // Decided once, before the braces are expanded, so in "{a/b,c}" both alternatives are anchored.
  pattern.anchored = HasSeparator(text);
  if (text[0] == '/') text.remove_prefix(1);
  std::vector<std::string> alternatives;
  if (!ExpandBraces(std::string(text), &alternatives)) {
    *error = "the pattern " + pattern.text + " has more than " +
             std::to_string(kMaxAlternatives) + " alternatives";
    return std::nullopt;
  }
  for (const std::string& alternative : alternatives) {
    pattern.globs.push_back(Tokens(alternative));
  }
  return pattern;
}

std::vector<PathPattern> ParseIgnoreText(std::string_view text,
                                         std::vector<std::string>* errors,
                                         std::vector<size_t>* line_numbers) {
  std::vector<PathPattern> patterns;
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    // Without a final newline, find gives npos and min turns it into the end of the text; the min
    // at the end of the loop likewise keeps remove_prefix in range.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string error;
    std::optional<PathPattern> pattern =
        ParsePathPattern(text.substr(0, end), PatternSource::kFileLine, &error);
    if (pattern) {
      patterns.push_back(std::move(*pattern));
      // Blank lines and comments are counted but give no pattern: "*.o", an empty line and "/x"
      // give two patterns with the numbers 1 and 3.
      if (line_numbers != nullptr) line_numbers->push_back(number);
    } else if (!error.empty()) {
      errors->push_back("line " + std::to_string(number) + ": " + error);
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return patterns;
}

bool PatternMatches(const PathPattern& pattern, std::string_view path,
                    bool is_folder) {
  if (pattern.folders_only && !is_folder) return false;
  if (pattern.anchored) return AnyGlobMatches(pattern, path);
  // An unanchored pattern sees only the last name, so "*.o" is tested against "b.o" for "a/b.o".
  // Folders above it are the business of PatternMatchesPathOrFolder.
  const size_t slash = path.rfind('/');
  return AnyGlobMatches(
      pattern, slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool PatternMatchesPathOrFolder(const PathPattern& pattern,
                                std::string_view path, bool is_folder) {
  // For "a/b/c.txt" this tries "a" and "a/b" as folders, then the path itself. The prefixes count
  // as folders whatever is_folder says, so "a/" takes the files below "a".
  for (size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    if (PatternMatches(pattern, path.substr(0, slash), true)) return true;
  }
  return PatternMatches(pattern, path, is_folder);
}

Verdict Decide(const std::vector<PathPattern>& patterns, std::string_view path,
               bool is_folder, std::vector<bool>* matched) {
  return DecideBy(patterns, matched, [&](const PathPattern& pattern) {
    return PatternMatches(pattern, path, is_folder);
  });
}

Verdict DecideForPathOrFolder(const std::vector<PathPattern>& patterns,
                              std::string_view path, bool is_folder,
                              std::vector<bool>* matched) {
  return DecideBy(patterns, matched, [&](const PathPattern& pattern) {
    return PatternMatchesPathOrFolder(pattern, path, is_folder);
  });
}

std::string RebasedOnFolder(const std::string& pattern,
                            const std::string& folder) {
  const size_t body = pattern.compare(0, 1, "!") == 0 ? 1 : 0;
  const std::string prefix = folder == "/" ? "/" : folder + "/";
  if (folder.empty() || folder[0] != '/' ||
      pattern.compare(body, prefix.size(), prefix) != 0 ||
      pattern.size() == body + prefix.size()) {
    return pattern;
  }
  return pattern.substr(0, body) + "/" + pattern.substr(body + prefix.size());
}

}  // namespace quorvel_cli
