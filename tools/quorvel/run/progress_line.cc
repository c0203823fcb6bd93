/*
 * Builds the text of the progress line so that it fits the terminal's width. Widths are counted in
 * columns, not bytes: the helpers split text into characters with DecodeUtf8 and look up how wide
 * each is drawn. ProgressLine first makes the file's name printable, then drops statistics until
 * the name has room, and last shortens the path to what is left. ClockTime and ElapsedText turn
 * seconds into text and accept odd values such as NaN.
 */
#include "run/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

#include "messages.h"
#include "report/sink_output.h"
#include "report/utf8.h"

namespace quorvel_cli {

namespace {

// Plain ASCII, so its size in bytes is also its width in columns; the sums below rely on that.
constexpr std::string_view kGap = "...";
constexpr char kSeparator[] = "  ";
// The counts make room for the file's name with "..." before it, up to
// this many columns.
constexpr size_t kNameColumns = 40;

// Both ends belong to the range.
struct Range {
  uint32_t first;
  uint32_t last;
};

// As terminals count them (wcwidth): the East Asian wide and fullwidth
// blocks and the emoji blocks take two columns.
constexpr Range kWide[] = {
    {0x1100, 0x115f},   {0x2e80, 0x303e},   {0x3041, 0x33ff},
    {0x3400, 0x4dbf},   {0x4e00, 0x9fff},   {0xa000, 0xa4cf},
    {0xac00, 0xd7a3},   {0xf900, 0xfaff},   {0xfe30, 0xfe4f},
    {0xff00, 0xff60},   {0xffe0, 0xffe6},   {0x1f300, 0x1f6ff},
    {0x1f900, 0x1faff}, {0x20000, 0x3fffd},
};
// Combining marks and the joiners, drawn over or between their neighbours.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036f}, {0x0483, 0x0489}, {0x0591, 0x05bd}, {0x0610, 0x061a},
    {0x064b, 0x065f}, {0x1ab0, 0x1aff}, {0x1dc0, 0x1dff}, {0x200b, 0x200d},
    {0x20d0, 0x20ff}, {0xfe00, 0xfe0f}, {0xfe20, 0xfe2f}, {0xe0100, 0xe01ef},
};

template <size_t N>
bool InRanges(uint32_t point, const Range (&ranges)[N]) {
  for (const Range& range : ranges) {
    if (point >= range.first && point <= range.last) return true;
  }
  return false;
}

// For example, U+4E2D takes 2 columns, the accent U+0301 takes 0 and the letter a takes 1.
size_t CharColumns(uint32_t point) {
  if (InRanges(point, kZeroWidth)) return 0;
  return InRanges(point, kWide) ? 2 : 1;
}

struct Char {
  size_t offset;
  size_t columns;
};

// text's characters; a byte that starts no UTF-8 sequence counts as one
// character of one column.
std::vector<Char> Chars(std::string_view text) {
  std::vector<Char> chars;
  for (size_t offset = 0; offset < text.size();) {
    const Utf8Char c = DecodeUtf8(text.substr(offset));
    chars.push_back({offset, c.length == 0 ? 1 : CharColumns(c.point)});
    // A bad byte still moves the offset by one, so the loop ends on any input.
    offset += c.length == 0 ? 1 : c.length;
  }
  return chars;
}

// The longest start of text in at most columns columns, with the marks
// that combine with its last character.
std::string_view Head(std::string_view text, size_t columns) {
  size_t used = 0;
  for (const Char& c : Chars(text)) {
    // Marks of width 0 pass this test even when the columns are used up, and so stay with their
    // character. A wide character that fits only by half is left out, so the result can be one
    // column short.
    if (used + c.columns > columns) return text.substr(0, c.offset);
    used += c.columns;
  }
  return text;
}

// The longest end of text in at most columns columns that does not start
// with a mark cut off from its character.
std::string_view Tail(std::string_view text, size_t columns) {
  const std::vector<Char> chars = Chars(text);
  size_t start = chars.size();
  size_t used = 0;
  // Walks back from the end. Marks are taken before the character they belong to, so when that
  // character no longer fits, they are left at the start and the next loop drops them.
  while (start > 0 && used + chars[start - 1].columns <= columns) {
    used += chars[--start].columns;
  }
  while (start < chars.size() && chars[start].columns == 0) ++start;
  return start == chars.size() ? std::string_view()
                               : text.substr(chars[start].offset);
}

std::string Printed(const char* format, double value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

size_t Columns(std::string_view text) {
  size_t columns = 0;
  for (const Char& c : Chars(text)) columns += c.columns;
  return columns;
}

std::string ShortenMiddle(std::string_view text, size_t columns) {
  if (Columns(text) <= columns) return std::string(text);
  if (columns <= kGap.size()) return std::string(Tail(text, columns));
  const size_t room = columns - kGap.size();
  const size_t slash = text.rfind('/');
  // A name needs something before its slash and after it; "/name" and "dir/" are shortened as
  // plain text.
  const bool has_name =
      slash != std::string_view::npos && slash > 0 && slash + 1 < text.size();
  if (has_name) {
    const std::string_view name = text.substr(slash);  // with its "/"
    const size_t name_columns = Columns(name);
    // The whole name is kept and the directory is cut: "/data/photos/summer.jpg" in 18 columns has
    // a room of 15, the name with its slash takes 11, and the other 4 give "/dat.../summer.jpg".
    if (name_columns <= room) {
      return std::string(Head(text.substr(0, slash), room - name_columns)) +
             std::string(kGap) + std::string(name);
    }
  }
  const std::string_view name = has_name ? text.substr(slash + 1) : text;
  // The name itself is too long, so its start and end are kept. Of an odd room the start gets the
  // extra column: 7 is split into 4 and 3.
  const size_t end_columns = room / 2;
  return std::string(Head(name, room - end_columns)) + std::string(kGap) +
         std::string(Tail(name, end_columns));
}

std::string TerminalText(std::string_view text) {
  const std::string shown = ShowControls(text, ControlDisplay::kQuestionMarks);
  std::string safe;
  safe.reserve(shown.size());
  for (std::string_view rest = shown; !rest.empty();) {
    const size_t length = DecodeUtf8(rest).length;
    // A tab's width depends on where it stands, which would upset the column count. Bad bytes are
    // replaced one by one, so the result is valid UTF-8.
    if (length == 0 || rest[0] == '\t') {
      safe += '?';
      rest.remove_prefix(1);
    } else {
      safe += rest.substr(0, length);
      rest.remove_prefix(length);
    }
  }
  return safe;
}

std::string ClockTime(double seconds) {
  // A NaN, a negative time or one beyond any run reads as 0 or is capped.
  const double bounded = seconds >= 0 ? std::min(seconds, 1e12) : 0;
  // Fractions are cut off, not rounded: 65.9 reads as 1:05, and 3725 as 1:02:05.
  const auto whole = static_cast<uint64_t>(bounded);
  char text[48];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                  static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned>(whole / 60 % 60),
                  static_cast<unsigned>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%u:%02u",
                  static_cast<unsigned>(whole / 60),
                  static_cast<unsigned>(whole % 60));
  }
  return text;
}

std::string ElapsedText(double seconds) {
  const double bounded = seconds >= 0 ? std::min(seconds, 1e12) : 0;
  // Hundredths that round up to a whole minute read as one.
  if (bounded < 59.995) return Printed("%.2f s", bounded);
  // Rounded before the unit is chosen, so that no part reads as 60: 59.996 gives "1 min 00 s" and
  // 3599.6 gives "1 h 00 min".
  const auto whole = static_cast<uint64_t>(std::lround(bounded));
  char text[48];
  if (whole < 3600) {
    std::snprintf(text, sizeof text, "%u min %02u s",
                  static_cast<unsigned>(whole / 60),
                  static_cast<unsigned>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu h %02u min",
                  static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned>(whole / 60 % 60));
  }
  return text;
}

std::string ProgressLine(const ProgressState& state, size_t width) {
  // The last column stays free, since a full line can make the terminal wrap, and a carriage
  // return would then not reach its start. A width of 0 gives an empty line.
  const size_t room = width > 0 ? width - 1 : 0;
  // Bytes measure the work better than files of unequal size; the file count stands in when there
  // are no bytes to test.
  const bool by_bytes = state.bytes_total > 0;
  const double done = by_bytes ? static_cast<double>(state.bytes_done)
                               : static_cast<double>(state.files_done);
  const double total = by_bytes ? static_cast<double>(state.bytes_total)
                                : static_cast<double>(state.files_total);
  const double fraction = total > 0 ? std::min(done / total, 1.0) : 0;

  // The fields in the order they are read; an empty one is not shown.
  enum Field { kCounts, kBytes, kRate, kFileRate, kLeft, kFields };
  std::string fields[kFields];
  fields[kCounts] = "[" + std::to_string(state.files_done) + "/" +
                    std::to_string(state.files_total) + "] " +
                    // Cut down, so that 100% means done.
                    std::to_string(static_cast<int>(fraction * 100)) + "%";
  if (by_bytes) {
    fields[kBytes] =
        ByteCount(state.bytes_done) + " / " + ByteCount(state.bytes_total);
  }
  if (by_bytes && state.seconds > 0) {
    // An average since the start of the run, not the speed of the moment.
    fields[kRate] =
        ByteCount(static_cast<uint64_t>(state.bytes_done / state.seconds)) +
        "/s";
  }
  if (state.seconds > 0) {
    fields[kFileRate] =
        Printed("%.1f files/s", state.files_done / state.seconds);
  }
  if (done > 0 && state.seconds > 0) {
    // Assumes that the rest goes at the average pace so far: 25 of 100 done in 30 s leaves 30 * 75
    // / 25 = 90 s, shown as "1:30 left".
    fields[kLeft] = ClockTime(state.seconds * (total - done) / done) + " left";
  }
  const auto stats = [&] {
    std::string text;
    for (const std::string& field : fields) {
      if (field.empty()) continue;
      if (!text.empty()) text += kSeparator;
      text += field;
    }
    return text;
  };

  // Made printable before it is measured, as replaced characters can change its width.
  const std::string path = TerminalText(state.file);
  const std::string suffix = state.file_long
                                 ? " (" + ByteCount(state.file_size) + ", " +
                                       ClockTime(state.file_seconds) + ")"
                                 : "";
  const size_t slash = path.rfind('/');
  const size_t name_columns =
      Columns(slash == std::string::npos ? path : path.substr(slash));
  // The width to keep free for the file: the path, or "..." and the name if that is shorter, but
  // at most kNameColumns, plus the suffix and the separator. "/data/photos/summer.jpg" without a
  // suffix asks for min(23, 14, 40) + 2 = 16.
  const size_t file_wanted =
      path.empty() ? 0
                   : std::min({Columns(path), name_columns + kGap.size(),
                               kNameColumns}) +
                         Columns(suffix) + Columns(kSeparator);
  // Fields are given up in this order until the file fits beside the rest. The counts are not in
  // the list and stay.
  for (const Field give_way : {kFileRate, kRate, kBytes, kLeft}) {
    if (Columns(stats()) + file_wanted <= room) break;
    fields[give_way].clear();
  }
  std::string line = stats();
  const size_t used = Columns(line);
  // Even the counts alone are too wide, so they are cut at the edge.
  if (used > room) return std::string(Head(line, room));
  if (path.empty()) return line;
  const size_t left = room - used;
  const size_t separator = Columns(kSeparator);
  // The path needs at least 4 columns, for "..." and one more. If they are not there, the size and
  // time are given up first, and then the path itself.
  if (left >= separator + Columns(suffix) + kGap.size() + 1) {
    return line + kSeparator +
           ShortenMiddle(path, left - separator - Columns(suffix)) + suffix;
  }
  if (left >= separator + kGap.size() + 1) {
    return line + kSeparator + ShortenMiddle(path, left - separator);
  }
  return line;
}

}  // namespace quorvel_cli
