// Failure texts built from what the library reports, and the one way text of
// outside origin (names, module messages) reaches a terminal or a report.
#ifndef QUORVEL_TOOLS_QUORVEL_MESSAGES_H_
#define QUORVEL_TOOLS_QUORVEL_MESSAGES_H_

#include <string>
#include <string_view>

namespace quorvel_cli {

// The library's last-error text and the calling thread's error code, e.g.
// "Failed to open input file (error 2: file not found)". The text is left
// out when the library set none.
std::string LibraryFailure();

// How control characters are shown in text meant for people: as C escapes
// ("\n", "\x1b"), or as "?" on a terminal, as ls does. Either way a name or
// a message cannot start a line of its own or drive the terminal.
enum class ControlDisplay { kEscapes, kQuestionMarks };
// kQuestionMarks when the descriptor is a terminal.
ControlDisplay DisplayFor(int fd);
// The text with every C0 control character but the tab, DEL, the C1
// controls (U+0080 to U+009F, as UTF-8) and the characters that reorder or
// break a line unseen (the bidirectional controls U+061C, U+200E, U+200F,
// U+202A to U+202E and U+2066 to U+2069; U+2028, U+2029) shown as display
// says, byte by byte. With escapes a backslash is shown doubled, so that
// "\n" in a name cannot pass for an escaped newline.
std::string ShowControls(std::string_view text, ControlDisplay display);

// Writes "quorvel: <message>" as a line on standard error, its control
// characters shown as DisplayFor(standard error) says.
void PrintProblem(const std::string& message);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_MESSAGES_H_
