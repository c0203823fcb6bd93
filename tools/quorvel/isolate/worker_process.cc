/*
 * Runs checks in child processes and hands their results back through the Engine interface. An
 * IsolatedEngine turns a check, header or footer call into one request frame; its WorkerProcess
 * sends the frame and waits for one answer under a time limit; RunWorkerProcess is the loop at the
 * other end, which answers from a real Checker. Requests and answers strictly alternate, after a
 * first frame that the worker sends unasked to report its set-up. When an exchange fails, the
 * WorkerProcess is dropped and the next request starts another, so the failure stays with the
 * request that met it.
 */
#include "isolate/worker_process.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "isolate/worker_protocol.h"
#include "messages.h"
#include "platform/host.h"

namespace quorvel_cli {

namespace {

// Tells whether a worker process has ended, without reaping it.
class ExitWatch final : public PeerWatch {
 public:
  explicit ExitWatch(const host::ChildProcess& child) : child_(child) {}

  // ReceiveFrame waits on this together with the channel; when it is negative, Ended is polled
  // instead.
  int fd() const override { return child_.end_fd(); }
  bool Ended() const override { return child_.Ended(); }

 private:
  const host::ChildProcess& child_;
};

// %g drops trailing zeros, so messages say "30" for 30.0 and "0.5" for 0.5.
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
  // To be called once, before the first Exchange: an Exchange made earlier would take the set-up
  // frame for its own answer.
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
  WorkerProcess(std::unique_ptr<host::ChildProcess> child, int channel,
                double timeout_seconds)
      : child_(std::move(child)),
        channel_(channel),
        timeout_seconds_(timeout_seconds),
        exit_watch_(*child_) {}
  // Waits for one frame. When it fails, the channel is closed and the worker reaped, so that the
  // object is then fit only to be destroyed.
  bool Receive(const std::string& subject, std::string* reply,
               std::string* failure);
  // The end of a wait of the timeout that starts now.
  Clock::time_point NextDeadline() const;
  // Waits for the worker to end, killing it at the deadline, then kills
  // what is left of its process group (what the modules started); the
  // worker's end.
  host::ChildEnd Reap(Clock::time_point deadline);

  std::unique_ptr<host::ChildProcess> child_;  // null once reaped
  // -1 once Receive has closed it, so that the destructor does not close it again.
  int channel_;
  const double timeout_seconds_;
  // Refers to *child_, so it must be declared after child_ and not be used once Reap has reset it.
  const ExitWatch exit_watch_;
  ConfigFacts facts_;  // of the worker's checker
};

std::unique_ptr<WorkerProcess> WorkerProcess::Start(
    const std::string& program, const CheckerSettings& settings,
    double timeout_seconds, std::string* error) {
  std::unique_ptr<WorkerProcess> worker =
      Spawn(program, settings, timeout_seconds, error);
  // When set-up fails, the destructor ends whatever is still running of the worker.
  if (worker == nullptr || !worker->AwaitSetUp(error)) return nullptr;
  return worker;
}

std::unique_ptr<WorkerProcess> WorkerProcess::Spawn(
    const std::string& program, const CheckerSettings& settings,
    double timeout_seconds, std::string* error) {
  // The worker learns its settings from this command line alone: a setting not spelled out here
  // does not reach it.
  std::vector<std::string> args = {
      program, "--worker-process=" + std::to_string(host::ProcessId()), "-c",
      settings.config_path};
  if (settings.full_test) args.push_back("--full");
  if (settings.identify) args.push_back("--identify");
  if (settings.by_content) args.push_back("--by-content");
  // Tested for being set, not for its content: a trace file set to an empty name is still passed,
  // as a bare "--trace=".
  if (settings.trace_file) args.push_back("--trace=" + *settings.trace_file);
  if (settings.members) {
    args.push_back("--into-archives");
    args.push_back("--archive-depth=" +
                   std::to_string(settings.members->depth));
    args.push_back("--max-member-size=" +
                   std::to_string(settings.members->max_member_size));
  }
  int channel = -1;
  std::unique_ptr<host::ChildProcess> child =
      host::ChildProcess::Start(args, &channel, error);
  if (child == nullptr) return nullptr;
  return std::unique_ptr<WorkerProcess>(
      new WorkerProcess(std::move(child), channel, timeout_seconds));
}

// Reads the fields in the order RunWorkerProcess writes them: flag, error text, facts. The time
// limit starts at this call and not at Spawn, so of several workers awaited in turn the later ones
// have longer: with a limit of 10 s, a worker awaited after another took 4 s has about 14 s from
// its start.
bool WorkerProcess::AwaitSetUp(std::string* error) {
  std::string ready;
  if (!Receive("checker set-up", &ready, error)) return false;
  FrameReader reader(ready);
  const bool set_up = reader.U8() != 0;
  const std::string problem = reader.Text();
  facts_ = reader.Facts();
  // A malformed frame is told apart first, since its flag and text may be mere defaults of the
  // reader.
  if (!reader.ok() || !set_up) {
    *error = reader.ok() ? problem : "worker sent a malformed answer";
    return false;
  }
  return true;
}

WorkerProcess::~WorkerProcess() {
  // Closing comes before the wait: an idle worker sees the end of the stream and exits by itself,
  // whereas with the channel open it would sit in its read until the deadline and be killed.
  if (channel_ >= 0) host::Close(channel_);  // the worker ends at this
  if (child_ != nullptr) {
    Reap(NextDeadline());
  }
}

// The limit may be a fraction of a second: 0.25 becomes 250 ms in clock ticks.
Clock::time_point WorkerProcess::NextDeadline() const {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(timeout_seconds_));
}

// The child is collected only after it has ended, and KillGroup is called while it is still
// unreaped, when its process id cannot have passed to another process. After the kill the loop
// goes on until the end shows, with no second deadline.
host::ChildEnd WorkerProcess::Reap(Clock::time_point deadline) {
  bool killed = false;
  while (!exit_watch_.Ended()) {
    if (!killed && Clock::now() >= deadline) {
      child_->KillGroup();
      killed = true;
    }
    // Polls every 5 ms while the worker may still end by itself, every 1 ms once it was killed and
    // its end is near.
    std::this_thread::sleep_for(std::chrono::milliseconds(killed ? 1 : 5));
  }
  host::ChildEnd end = child_->Reap();
  // Marks the worker as reaped, so that the destructor does not wait for it a second time.
  child_.reset();
  return end;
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
  // Closed before either wait below, so that a worker still alive and reading finds the end of the
  // stream.
  host::Close(channel_);
  channel_ = -1;
  if (timed_out) {
    // A deadline of now kills the group at once: the worker has already used up its time.
    Reap(Clock::now());
    *failure = "worker timed out after " + Seconds(timeout_seconds_) +
               " s on " + subject;
    return false;
  }
  // The stream broke before the time was up, so the worker is probably ending. It gets a further
  // time limit to do so, because killing it at once could hide the crash or exit status that the
  // message is to name.
  const host::ChildEnd end = Reap(NextDeadline());
  if (end.kind == host::ChildEnd::Kind::kCrashed) {
    *failure = "worker crashed on " + subject + ": " + end.crash;
  } else if (end.kind == host::ChildEnd::Kind::kExited) {
    *failure = "worker exited with status " + std::to_string(end.status) +
               " on " + subject;
  } else {
    *failure = "worker broke off on " + subject;
  }
  return false;
}

// Keeps at most one worker. worker_ is null after a failure, and the next request starts a new one
// with the same program, settings and time limit.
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

  // A failure of the worker comes back as an ordinary result with kFailed and a message, so the
  // caller can go on to the next file.
  FileResult Check(const std::string& path) override {
    std::string reply;
    FileResult failed;
    failed.outcome = Outcome::kFailed;
    // The request is a kind byte followed by the path, with no separator: "a.txt" makes 6 bytes,
    // and the worker cuts off the first.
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
  // Fetches the header or footer lines. On failure the problem is printed and the report goes
  // without these lines.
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

  // A failed request is not sent again, so a file that crashes its worker costs one worker and not
  // a series of them. If the new worker cannot be started, worker_ stays null and the next request
  // tries again.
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
  // Copied from the first worker, so they can be had while none is running. Must stay declared
  // before worker_: members are initialised in this order, and the facts have to be read before
  // the pointer is moved away.
  const ConfigFacts facts_;
  std::unique_ptr<WorkerProcess> worker_;
};

}  // namespace

// Returns only after the worker's set-up, so a configuration that cannot be loaded shows here and
// not at the first file.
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

// Divides the CPUs evenly, rounding down but never below 1: 8 CPUs give 3 workers 2 each, and 2
// CPUs give 8 workers 1 each. The share replaces the variable that the total is read from, so a
// second call in the same process would divide the share again.
void ShareCpusAmongWorkers(size_t workers) {
  long cpus = 0;
  if (const char* given = std::getenv(kWorkerCpusVariable)) {
    char* end = nullptr;
    cpus = std::strtol(given, &end, 10);
    // The whole value must be a number: "4x" or an empty value counts as not given, as do zero and
    // negative numbers below.
    if (end == given || *end != '\0') cpus = 0;
  }
  if (cpus <= 0) cpus = host::UsableCpus();
  const long share =
      std::max(1L, cpus / static_cast<long>(std::max<size_t>(1, workers)));
  host::SetVariable(kWorkerCpusVariable, std::to_string(share));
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
    // Leaving early destroys the workers spawned so far, and their destructors close the channels
    // and reap them.
    if (workers.back() == nullptr) return {};
  }
  // A second loop, so that the set-ups overlap: the wait is about that of the slowest worker, not
  // the sum of all.
  std::vector<std::unique_ptr<Engine>> engines;
  for (std::unique_ptr<WorkerProcess>& worker : workers) {
    if (!worker->AwaitSetUp(error)) return {};
    engines.push_back(std::make_unique<IsolatedEngine>(
        program, settings, timeout_seconds, std::move(worker)));
  }
  return engines;
}

// Returns 0 when no further request can be read, which is how the parent ends a worker, and 2 when
// set-up fails, a request is not understood or an answer cannot be sent.
int RunWorkerProcess(const CheckerSettings& settings, pid_t parent) {
  if (!host::EndWithParent(parent)) host::EndOwnGroup();
  const int channel = host::TakeChannel();
  if (channel < 0) return 2;
  std::string error;
  std::unique_ptr<Checker> checker = Checker::Create(settings, &error);
  // Sent even without a checker, so that the parent can report the error text and not just an exit
  // status. The empty facts keep the frame in the shape AwaitSetUp reads.
  FrameWriter ready;
  ready.U8(checker != nullptr ? 1 : 0);
  ready.Text(error);
  ready.Facts(checker != nullptr ? checker->Facts() : ConfigFacts());
  if (!SendFrame(channel, ready.bytes()) || checker == nullptr) {
    return 2;
  }
  std::string request;
  bool timed_out = false;
  // Without a deadline or a watch: a worker may stay idle for as long as the parent has nothing to
  // ask, and the closed socket ends the wait.
  while (ReceiveFrame(channel, &request, std::nullopt, nullptr, &timed_out)) {
    if (request.empty()) return 2;
    const std::string path = request.substr(1);
    FrameWriter reply;
    switch (request[0]) {
      case kCheck:
        reply.Result(checker->Check(path));
        // SendFrame would refuse such a frame and the worker would exit. A short failed result in
        // its place costs this file only, and the worker stays in use.
        if (reply.bytes().size() > kMaxFrameBytes) {
          FileResult too_large;
          too_large.outcome = Outcome::kFailed;
          too_large.message = "the result of " + path + " is larger than " +
                              std::to_string(kMaxFrameBytes >> 20) +
                              " MiB, more than a worker can send";
          // A new writer, because writing only appends: the large result would otherwise still
          // stand first in the frame.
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
        // The parent finds the stream ended and reports that the worker exited with status 2.
        return 2;
    }
    if (!SendFrame(channel, reply.bytes())) return 2;
  }
  return 0;
}

}  // namespace quorvel_cli
