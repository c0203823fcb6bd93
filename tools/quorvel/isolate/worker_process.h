// --isolate: checkers in worker processes, so that a module that crashes or
// hangs fails one file and not the run.
//
// A worker is this program started again with --worker-process=PARENT_PID
// and the checker's settings. Its standard input is at first one end of a
// socket pair, over which the two exchange the frames of worker_protocol.h.
// It ends when the socket closes.
#ifndef QUORVEL_TOOLS_QUORVEL_ISOLATE_WORKER_PROCESS_H_
#define QUORVEL_TOOLS_QUORVEL_ISOLATE_WORKER_PROCESS_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "checker.h"

namespace quorvel_cli {

// The parent's side: checks each file in the worker, and starts a fresh
// worker after one died or overran the time limit of a request.
std::unique_ptr<Engine> StartIsolatedEngine(const std::string& program,
                                            const CheckerSettings& settings,
                                            double timeout_seconds,
                                            std::string* error);

// count engines whose workers set up side by side: all are spawned from the
// calling thread, which their parent-death signal is tied to, before any is
// waited for. None, with *error set, when one fails.
std::vector<std::unique_ptr<Engine>> StartIsolatedEngines(
    const std::string& program, const CheckerSettings& settings,
    double timeout_seconds, size_t count, std::string* error);

// The worker's side, started by the process parent; returns the process's
// exit status. The worker runs in a process group of its own, which ends
// when the parent does, and which the parent kills when the worker ends.
int RunWorkerProcess(const CheckerSettings& settings, pid_t parent);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_ISOLATE_WORKER_PROCESS_H_
