// How many threads one test's decoding gets. A module shares the CPUs of
// its process among its tests in progress: one test alone decodes on every
// core, many tests side by side keep one thread each. MediaCheck's video
// decoders and ArchiveCheck's xz streams follow this one rule.
#ifndef QUORVEL_SRC_COMMON_CORE_SHARE_H_
#define QUORVEL_SRC_COMMON_CORE_SHARE_H_

#include <cstdint>

namespace qv {

// The environment variable that names how many CPUs the decoders of a
// module may use in this process; the program sets it for its worker
// processes.
constexpr const char* kWorkerCpusVariable = "QUORVEL_WORKER_CPUS";

// The threads for a test whose work is work units (bytes of its file),
// started while active tests (this one included) run on cores CPUs; a
// thread is worth its start for work_per_thread units, so small work keeps
// one thread. setting is a module's own thread setting: 0 shares the cores,
// any other value is taken as it is. Both are capped at cap.
int CoreShare(int cores, int active, int setting, uint64_t work,
              uint64_t work_per_thread, int cap);

// The CPUs this process may use: the worker variable when it holds a
// positive number, else the CPUs of the process's affinity mask, else the
// machine's.
int UsableCores();

// The processors of the process's affinity mask, 0 where it is not known.
int AffinityProcessors();

// Counts the tests in progress in the module that holds this code, across
// all its checkers and threads.
class ActiveTest {
 public:
  ActiveTest();
  ~ActiveTest();
  ActiveTest(const ActiveTest&) = delete;
  ActiveTest& operator=(const ActiveTest&) = delete;

  static int count();
};

}  // namespace qv

#endif  // QUORVEL_SRC_COMMON_CORE_SHARE_H_
