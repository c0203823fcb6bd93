// What decides a cached verdict besides the file itself.
#ifndef QUORVEL_TOOLS_QUORVEL_CONFIG_FACTS_H_
#define QUORVEL_TOOLS_QUORVEL_CONFIG_FACTS_H_

#include <string>

namespace quorvel_cli {

// A digest of everything besides a file that decides its check: the
// configuration file's bytes, each loaded module file (the checker's
// "config.modules": its name, full path, size and modification time) and
// this program's version. A cached outcome holds only while the digest is
// the same.
std::string CheckFingerprint(const std::string& config_path,
                             const std::string& modules);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CONFIG_FACTS_H_
