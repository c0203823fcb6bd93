// Engines started side by side: a worker process spends most of its start
// loading the modules' libraries, which need not wait for one another.
#ifndef QUORVEL_TOOLS_QUORVEL_ENGINE_START_H_
#define QUORVEL_TOOLS_QUORVEL_ENGINE_START_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "checker.h"

namespace quorvel_cli {

// Makes one engine, or returns null with *error saying why.
using EngineMaker = std::function<std::unique_ptr<Engine>(std::string* error)>;

// Calls make count times at once, each call on a thread of its own. The
// engines, or none, with *error set to the first failure, when any failed.
std::vector<std::unique_ptr<Engine>> MakeEnginesSideBySide(
    size_t count, const EngineMaker& make, std::string* error);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_ENGINE_START_H_
