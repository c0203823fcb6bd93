// What the benchmarks share: a checker set up from a configuration text, and
// the scratch folders, files and checker handles of the tests.
#ifndef QUORVEL_BENCH_BENCH_SUPPORT_H_
#define QUORVEL_BENCH_BENCH_SUPPORT_H_

#include <string>

#include "quorvel.h"
#include "support/public_api_support.h"

namespace quorvel_bench {

using qv::testing::CheckerPtr;

// A checker set up from the configuration text, which lives in a scratch
// folder for the moment of set-up; null when set-up fails, and then
// QVGetLastError() says why.
inline CheckerPtr CheckerFromConfig(const std::string& text) {
  const qv::testing::ScratchDir dir;
  const std::string ini = dir.File("quorvel.ini");
  qv::testing::WriteFile(ini, text);
  return CheckerPtr(QVCreate(ini.c_str()));
}

}  // namespace quorvel_bench

#endif  // QUORVEL_BENCH_BENCH_SUPPORT_H_
