// Failure texts built from what the library reports.
#ifndef QUORVEL_TOOLS_QUORVEL_MESSAGES_H_
#define QUORVEL_TOOLS_QUORVEL_MESSAGES_H_

#include <string>

namespace quorvel_cli {

// The library's last-error text and the calling thread's error code, e.g.
// "Failed to open input file (error 2: file not found)". The text is left
// out when the library set none.
std::string LibraryFailure();

// Writes "quorvel: <message>" as a line on standard error.
void PrintProblem(const std::string& message);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_MESSAGES_H_
