// --isolate where worker processes have no side of their own yet (Windows):
// the run refuses the option with a reason instead of checking in-process.
#include <cstdio>

#include "isolate/worker_process.h"
#include "report/summary.h"

namespace quorvel_cli {

namespace {

constexpr char kUnavailable[] =
    "--isolate: worker processes are not available in this build; run "
    "without --isolate";

}  // namespace

std::unique_ptr<Engine> StartIsolatedEngine(const std::string&,
                                            const CheckerSettings&, double,
                                            std::string* error) {
  *error = kUnavailable;
  return nullptr;
}

std::vector<std::unique_ptr<Engine>> StartIsolatedEngines(
    const std::string&, const CheckerSettings&, double, size_t,
    std::string* error) {
  *error = kUnavailable;
  return {};
}

int RunWorkerProcess(const CheckerSettings&, pid_t) {
  std::fputs("quorvel: ", stderr);
  std::fputs(kUnavailable, stderr);
  std::fputs("\n", stderr);
  return kExitSetup;
}

}  // namespace quorvel_cli
