#include "isolate/worker_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "isolate/worker_protocol.h"
#include "messages.h"

extern char** environ;

namespace quorvel_cli {

namespace {

// The worker finds its end of the socket here, and moves it away at once.
constexpr int kWorkerChannel = STDIN_FILENO;

// Tells whether a worker process has ended, without reaping it.
class ExitWatch final : public PeerWatch {
 public:
  explicit ExitWatch(pid_t pid)
      : pid_(pid), fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {
    if (fd_ >= 0) ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
  }
  ~ExitWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  // A pidfd, where the kernel has them.
  int fd() const override { return fd_; }
  bool Ended() const override {
    siginfo_t info = {};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info,
                    WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }

 private:
  const pid_t pid_;
  const int fd_;
};

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// One running worker process.
class WorkerProcess {
 public:
  static std::unique_ptr<WorkerProcess> Start(const std::string& program,
                                              const CheckerSettings& settings,
                                              double timeout_seconds,
                                              std::string* error);
  // Start in two steps, so that several workers set up at once: Spawn
  // returns at once, AwaitSetUp waits for the worker's checker.
  static std::unique_ptr<WorkerProcess> Spawn(const std::string& program,
                                              const CheckerSettings& settings,
                                              double timeout_seconds,
                                              std::string* error);
  bool AwaitSetUp(std::string* error);
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Sends a request and waits for its answer. False when the worker died or
  // did not answer in time; *failure then says so, naming the subject. The
  // worker is gone afterwards.
  bool Exchange(const std::string& request, const std::string& subject,
                std::string* reply, std::string* failure);
  const ConfigFacts& facts() const { return facts_; }

 private:
  WorkerProcess(pid_t pid, int channel, double timeout_seconds)
      : pid_(pid),
        channel_(channel),
        timeout_seconds_(timeout_seconds),
        exit_watch_(pid) {}
  bool Receive(const std::string& subject, std::string* reply,
               std::string* failure);
  // The end of a wait of the timeout that starts now.
  Clock::time_point NextDeadline() const;
  // Waits for the worker to end, killing it at the deadline, then kills
  // what is left of its process group (what the modules started); the
  // worker's status.
  int Reap(Clock::time_point deadline);

  pid_t pid_;
  int channel_;
  const double timeout_seconds_;
  const ExitWatch exit_watch_;
  ConfigFacts facts_;  // of the worker's checker
};

std::unique_ptr<WorkerProcess> WorkerProcess::Start(
    const std::string& program, const CheckerSettings& settings,
    double timeout_seconds, std::string* error) {
  std::unique_ptr<WorkerProcess> worker =
      Spawn(program, settings, timeout_seconds, error);
  if (worker == nullptr || !worker->AwaitSetUp(error)) return nullptr;
  return worker;
}

std::unique_ptr<WorkerProcess> WorkerProcess::Spawn(
    const std::string& program, const CheckerSettings& settings,
    double timeout_seconds, std::string* error) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    *error = std::string("cannot start a worker: ") + std::strerror(errno);
    return nullptr;
  }
  std::vector<std::string> args = {
      program, "--worker-process=" + std::to_string(::getpid()), "-c",
      settings.config_path};
  if (settings.full_test) args.push_back("--full");
  if (settings.identify) args.push_back("--identify");
  if (settings.by_content) args.push_back("--by-content");
  if (settings.trace_file) args.push_back("--trace=" + *settings.trace_file);
  if (settings.members) {
    args.push_back("--into-archives");
    args.push_back("--archive-depth=" +
                   std::to_string(settings.members->depth));
    args.push_back("--max-member-size=" +
                   std::to_string(settings.members->max_member_size));
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], kWorkerChannel);
  // A group of its own, so that it and whatever a module starts in it end
  // together; the signals this process blocks it takes as usual.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions,
                                    &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (spawned != 0) {
    ::close(ends[0]);
    *error = "cannot start a worker " + program + ": " + std::strerror(spawned);
    return nullptr;
  }
  return std::unique_ptr<WorkerProcess>(
      new WorkerProcess(pid, ends[0], timeout_seconds));
}

bool WorkerProcess::AwaitSetUp(std::string* error) {
  std::string ready;
  if (!Receive("checker set-up", &ready, error)) return false;
  FrameReader reader(ready);
  const bool set_up = reader.U8() != 0;
  const std::string problem = reader.Text();
  facts_ = reader.Facts();
  if (!reader.ok() || !set_up) {
    *error = reader.ok() ? problem : "worker sent a malformed answer";
    return false;
  }
  return true;
}

WorkerProcess::~WorkerProcess() {
  if (channel_ >= 0) ::close(channel_);  // the worker ends when it sees this
  if (pid_ > 0) {
    Reap(NextDeadline());
  }
}

Clock::time_point WorkerProcess::NextDeadline() const {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(timeout_seconds_));
}

int WorkerProcess::Reap(Clock::time_point deadline) {
  bool killed = false;
  while (!exit_watch_.Ended()) {
    if (!killed && Clock::now() >= deadline) {
      ::kill(-pid_, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(killed ? 1 : 5));
  }
  // The worker, not yet reaped, still holds its group's id: no other group
  // can have taken it.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

bool WorkerProcess::Exchange(const std::string& request,
                             const std::string& subject, std::string* reply,
                             std::string* failure) {
  // A worker that died since its last answer shows here as a failed send or
  // an end of stream; Receive tells which.
  SendFrame(channel_, request);
  return Receive(subject, reply, failure);
}

bool WorkerProcess::Receive(const std::string& subject, std::string* reply,
                            std::string* failure) {
  bool timed_out = false;
  if (ReceiveFrame(channel_, reply, NextDeadline(), &exit_watch_, &timed_out)) {
    return true;
  }
  ::close(channel_);
  channel_ = -1;
  if (timed_out) {
    Reap(Clock::now());
    *failure = "worker timed out after " + Seconds(timeout_seconds_) +
               " s on " + subject;
    return false;
  }
  const int status = Reap(NextDeadline());
  if (WIFSIGNALED(status)) {
    *failure = "worker crashed on " + subject + ": signal " +
               std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
  } else if (WIFEXITED(status)) {
    *failure = "worker exited with status " +
               std::to_string(WEXITSTATUS(status)) + " on " + subject;
  } else {
    *failure = "worker broke off on " + subject;
  }
  return false;
}

class IsolatedEngine final : public Engine {
 public:
  IsolatedEngine(std::string program, CheckerSettings settings,
                 double timeout_seconds, std::unique_ptr<WorkerProcess> worker)
      : program_(std::move(program)),
        settings_(std::move(settings)),
        timeout_seconds_(timeout_seconds),
        facts_(worker->facts()),
        worker_(std::move(worker)) {}

  const ConfigFacts& Facts() const override { return facts_; }

  FileResult Check(const std::string& path) override {
    std::string reply;
    FileResult failed;
    failed.outcome = Outcome::kFailed;
    if (!Exchange(kCheck + path, path, &reply, &failed.message)) {
      return failed;
    }
    FrameReader reader(reply);
    FileResult result = reader.Result();
    if (!reader.ok()) {
      // Its stream may be out of step: the next file gets a fresh worker.
      worker_.reset();
      failed.message = "worker sent a malformed answer on " + path;
      return failed;
    }
    return result;
  }

  std::vector<ReportLine> ReportHeader() override {
    return Frame(std::string(1, kHeader), "the report header");
  }
  std::vector<ReportLine> ReportFooter() override {
    return Frame(std::string(1, kFooter), "the report footer");
  }

 private:
  std::vector<ReportLine> Frame(const std::string& request,
                                const std::string& subject) {
    std::string reply;
    std::string failure;
    if (Exchange(request, subject, &reply, &failure)) {
      FrameReader reader(reply);
      std::vector<ReportLine> lines = reader.Lines();
      if (reader.ok()) return lines;
      worker_.reset();
      failure = "worker sent a malformed answer on " + subject;
    }
    PrintProblem(failure);
    return {};
  }

  bool Exchange(const std::string& request, const std::string& subject,
                std::string* reply, std::string* failure) {
    if (worker_ == nullptr) {
      worker_ =
          WorkerProcess::Start(program_, settings_, timeout_seconds_, failure);
      if (worker_ == nullptr) return false;
    }
    if (worker_->Exchange(request, subject, reply, failure)) return true;
    worker_.reset();  // the next request gets a fresh one
    return false;
  }

  const std::string program_;
  const CheckerSettings settings_;
  const double timeout_seconds_;
  const ConfigFacts facts_;
  std::unique_ptr<WorkerProcess> worker_;
};

}  // namespace

std::unique_ptr<Engine> StartIsolatedEngine(const std::string& program,
                                            const CheckerSettings& settings,
                                            double timeout_seconds,
                                            std::string* error) {
  std::unique_ptr<WorkerProcess> worker =
      WorkerProcess::Start(program, settings, timeout_seconds, error);
  if (worker == nullptr) return nullptr;
  return std::make_unique<IsolatedEngine>(program, settings, timeout_seconds,
                                          std::move(worker));
}

namespace {

// How many CPUs a module may use in each worker process (MediaCheck's
// decoders take that many threads): the workers side by side share the
// CPUs of the run, those of the program's affinity mask unless the
// variable already names fewer or more.
constexpr const char* kWorkerCpusVariable = "QUORVEL_WORKER_CPUS";

void ShareCpusAmongWorkers(size_t workers) {
  long cpus = 0;
  if (const char* given = std::getenv(kWorkerCpusVariable)) {
    char* end = nullptr;
    cpus = std::strtol(given, &end, 10);
    if (end == given || *end != '\0') cpus = 0;
  }
  if (cpus <= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    cpus = sched_getaffinity(0, sizeof set, &set) == 0
               ? CPU_COUNT(&set)
               : static_cast<long>(std::thread::hardware_concurrency());
  }
  const long share =
      std::max(1L, cpus / static_cast<long>(std::max<size_t>(1, workers)));
  ::setenv(kWorkerCpusVariable, std::to_string(share).c_str(), 1);
}

}  // namespace

std::vector<std::unique_ptr<Engine>> StartIsolatedEngines(
    const std::string& program, const CheckerSettings& settings,
    double timeout_seconds, size_t count, std::string* error) {
  // Workers inherit the environment, also those started again later.
  ShareCpusAmongWorkers(count);
  std::vector<std::unique_ptr<WorkerProcess>> workers;
  for (size_t i = 0; i < count; ++i) {
    workers.push_back(
        WorkerProcess::Spawn(program, settings, timeout_seconds, error));
    if (workers.back() == nullptr) return {};
  }
  std::vector<std::unique_ptr<Engine>> engines;
  for (std::unique_ptr<WorkerProcess>& worker : workers) {
    if (!worker->AwaitSetUp(error)) return {};
    engines.push_back(std::make_unique<IsolatedEngine>(
        program, settings, timeout_seconds, std::move(worker)));
  }
  return engines;
}

namespace {

// The worker's process group: itself and whatever a module started.
void EndWorkerGroup(int) { ::kill(0, SIGKILL); }

// The worker ends, with what the modules started, when the program that
// started it ends, however that happens. False when it has already ended.
bool EndWithParent(pid_t parent) {
  struct sigaction end_group = {};
  end_group.sa_handler = EndWorkerGroup;
  ::sigaction(SIGTERM, &end_group, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  return ::getppid() == parent;
}

// Moves the socket off standard input, where a module reading its input
// would take the requests.
int TakeChannel() {
  const int channel = ::fcntl(kWorkerChannel, F_DUPFD_CLOEXEC, 3);
  const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nothing >= 0) {
    ::dup2(nothing, kWorkerChannel);
    ::close(nothing);
  }
  return channel;
}

}  // namespace

int RunWorkerProcess(const CheckerSettings& settings, pid_t parent) {
  if (!EndWithParent(parent)) EndWorkerGroup(SIGTERM);
  const int channel = TakeChannel();
  if (channel < 0) return 2;
  std::string error;
  std::unique_ptr<Checker> checker = Checker::Create(settings, &error);
  FrameWriter ready;
  ready.U8(checker != nullptr ? 1 : 0);
  ready.Text(error);
  ready.Facts(checker != nullptr ? checker->Facts() : ConfigFacts());
  if (!SendFrame(channel, ready.bytes()) || checker == nullptr) {
    return 2;
  }
  std::string request;
  bool timed_out = false;
  while (ReceiveFrame(channel, &request, std::nullopt, nullptr, &timed_out)) {
    if (request.empty()) return 2;
    const std::string path = request.substr(1);
    FrameWriter reply;
    switch (request[0]) {
      case kCheck:
        reply.Result(checker->Check(path));
        if (reply.bytes().size() > kMaxFrameBytes) {
          FileResult too_large;
          too_large.outcome = Outcome::kFailed;
          too_large.message = "the result of " + path + " is larger than " +
                              std::to_string(kMaxFrameBytes >> 20) +
                              " MiB, more than a worker can send";
          reply = FrameWriter();
          reply.Result(too_large);
        }
        break;
      case kHeader:
        reply.Lines(checker->ReportHeader());
        break;
      case kFooter:
        reply.Lines(checker->ReportFooter());
        break;
      default:
        return 2;
    }
    if (!SendFrame(channel, reply.bytes())) return 2;
  }
  return 0;
}

}  // namespace quorvel_cli
