// What the program itself needs to know of a configuration file that the
// checker has accepted.
#ifndef QUORVEL_TOOLS_QUORVEL_CONFIG_FACTS_H_
#define QUORVEL_TOOLS_QUORVEL_CONFIG_FACTS_H_

#include <string>

namespace quorvel_cli {

// Whether a report format shows the checker's running counters (%e, %w,
// %n): such lines count every file only when one checker tests them all.
bool ReportShowsCounters(const std::string& config_path);

// Whether [Quorvel.Modules] names at least one module.
bool NamesAModule(const std::string& config_path);

// A digest of everything besides a file that decides its check: the
// configuration file's bytes, each configured module file (found along
// ModPath as the checker finds it: its path, size and modification time)
// and this program's version. A cached outcome holds only while the digest
// is the same.
std::string CheckFingerprint(const std::string& config_path);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CONFIG_FACTS_H_
