// Configuration text rewritten for the program's own checkers.
#ifndef QUORVEL_TOOLS_QUORVEL_CONFIG_TEXT_H_
#define QUORVEL_TOOLS_QUORVEL_CONFIG_TEXT_H_

#include <istream>
#include <string>

namespace quorvel_cli {

// The configuration text with the lines of its module list blanked, so that
// any line the library names still has its number; *names_a_module tells
// whether there was one.
std::string WithoutModules(std::istream& config, bool* names_a_module);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CONFIG_TEXT_H_
