// The program's system calls on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

extern char** environ;

#include "platform/host.h"

namespace quorvel_cli::host {

namespace {

FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISLNK(mode)) return FileKind::kLink;
  return FileKind::kOther;
}

int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileFacts FactsOf(const struct stat& st) {
  FileFacts facts;
  facts.kind = KindOfMode(st.st_mode);
  facts.size = static_cast<uint64_t>(st.st_size);
  facts.mtime_ns = Nanoseconds(st.st_mtim);
  facts.ctime_ns = Nanoseconds(st.st_ctim);
  facts.atime_ns = Nanoseconds(st.st_atim);
  facts.device = st.st_dev;
  facts.inode = st.st_ino;
  facts.read_only = (st.st_mode & S_IWUSR) == 0;
  return facts;
}

FileKind KindOfEntry(unsigned char type) {
  switch (type) {
    case DT_REG:
      return FileKind::kRegular;
    case DT_DIR:
      return FileKind::kDirectory;
    case DT_LNK:
      return FileKind::kLink;
    case DT_UNKNOWN:
      return FileKind::kUnknown;
    default:
      return FileKind::kOther;
  }
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

int g_exit_base = 0;

[[noreturn]] void EndAtOnce(int signal_number) {
  ::_exit(g_exit_base + signal_number);
}

}  // namespace

// Descriptors 0 to 2 must be taken before anything is opened, or a report
// file or worker socket could land on one of them.
//
// glibc raises its threshold for serving an allocation from fresh pages each
// time such a block is freed, so that after one file's large decoder buffers
// the next file's come from the heap and stay there when freed: a checker's
// memory would then grow with the largest files it has met. A fixed
// threshold gives every large buffer back when it is freed.
void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
  }
#ifdef M_MMAP_THRESHOLD
  constexpr int kLargeBlockBytes = 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
}

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string ProgramPath() {
  std::error_code error;
  const std::filesystem::path path =
      std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

std::string InstalledConfigPath(const std::string& program) {
  return (std::filesystem::path(program).parent_path() / ".." / "share" /
          "quorvel" / "quorvel.ini")
      .lexically_normal()
      .string();
}

int PathFacts(const std::string& path, FileFacts* facts) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  *facts = FactsOf(st);
  return 0;
}

int LinkFacts(const std::string& path, FileFacts* facts) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno;
  *facts = FactsOf(st);
  return 0;
}

int DescriptorFacts(int fd, FileFacts* facts) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  *facts = FactsOf(st);
  return 0;
}

int PathOwnership(const std::string& path, Ownership* ownership) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  ownership->owner = "uid " + std::to_string(st.st_uid);
  ownership->foreign_owner = st.st_uid != ::geteuid();
  ownership->group_writable = (st.st_mode & S_IWGRP) != 0;
  ownership->others_writable = (st.st_mode & S_IWOTH) != 0;
  return 0;
}

std::string LinkTarget(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(path.c_str(), &target[0], target.size());
  target.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return target;
}

int OpenForReading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

int64_t Read(int fd, void* buffer, size_t size) {
  return ::read(fd, buffer, size);
}

void Close(int fd) { ::close(fd); }

void ReadAhead(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

bool CreateOwnFile(const std::string& path) {
  const int created =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (created < 0) return false;
  ::close(created);
  return true;
}

int CreateOwnFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno;
}

std::FILE* OpenStream(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

int ListFolder(const std::string& folder, std::vector<DirectoryEntry>* entries,
               bool* opened) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  *opened = dir != nullptr;
  if (dir == nullptr) return errno;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) return errno;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      entries->push_back({name, KindOfEntry(entry->d_type)});
    }
  }
}

bool LibraryName(const std::string& path, std::string* name) {
  *name = path;
  return true;
}

std::string LibraryText(const std::string& text) { return text; }

bool IsTerminal(int fd) { return ::isatty(fd) != 0; }

bool ShowsColors(int fd) { return IsTerminal(fd); }

size_t TerminalWidth() {
  struct winsize size;
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

std::FILE* TakeStandardOutput() {
  const int report_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (report_fd < 0) return nullptr;
  std::FILE* report = ::fdopen(report_fd, "wb");
  if (report == nullptr) {
    ::close(report_fd);
    return nullptr;
  }
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  return report;
}

// The signals are blocked in every thread started after this (the calling
// thread's mask is inherited) and taken by one thread that waits for them.
void WatchStopRequests(void (*on_stop)(int signal_number), int exit_base) {
  g_exit_base = exit_base;
  const sigset_t signals = StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([on_stop] {
    const sigset_t waited = StopSignals();
    int signal_number = 0;
    while (::sigwait(&waited, &signal_number) != 0) {
    }
    // From now on the next signal ends the process where it stands, even
    // while on_stop waits for the report to be free.
    struct sigaction at_once = {};
    at_once.sa_handler = EndAtOnce;
    ::sigaction(SIGINT, &at_once, nullptr);
    ::sigaction(SIGTERM, &at_once, nullptr);
    ::pthread_sigmask(SIG_UNBLOCK, &waited, nullptr);
    on_stop(signal_number);
  }).detach();
}

int64_t ProcessId() { return ::getpid(); }

namespace {

// The worker finds its end of the socket here, and moves it away at once.
constexpr int kWorkerChannel = STDIN_FILENO;

// The worker's process group: itself and whatever a module started.
void EndWorkerGroup(int) { ::kill(0, SIGKILL); }

}  // namespace

// The child's id, and a pidfd that tells whether it has ended without
// reaping it, where the kernel has them.
struct ChildProcess::Handles {
  explicit Handles(pid_t child)
      : pid(child), fd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0))) {
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ~Handles() {
    if (fd >= 0) ::close(fd);
  }
  pid_t pid;
  const int fd;
};

ChildProcess::ChildProcess(std::unique_ptr<Handles> handles)
    : handles_(std::move(handles)) {}

ChildProcess::~ChildProcess() = default;

std::unique_ptr<ChildProcess> ChildProcess::Start(
    const std::vector<std::string>& arguments, int* channel,
    std::string* error) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    *error = std::string("cannot start a worker: ") + std::strerror(errno);
    return nullptr;
  }
  std::vector<std::string> args = arguments;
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
  const int spawned = ::posix_spawn(&pid, args[0].c_str(), &actions,
                                    &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (spawned != 0) {
    ::close(ends[0]);
    *error = "cannot start a worker " + args[0] + ": " + std::strerror(spawned);
    return nullptr;
  }
  *channel = ends[0];
  return std::unique_ptr<ChildProcess>(
      new ChildProcess(std::make_unique<Handles>(pid)));
}

int ChildProcess::end_fd() const { return handles_->fd; }

bool ChildProcess::Ended() const {
  siginfo_t info = {};
  return ::waitid(P_PID, static_cast<id_t>(handles_->pid), &info,
                  WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == handles_->pid;
}

void ChildProcess::KillGroup() { ::kill(-handles_->pid, SIGKILL); }

ChildEnd ChildProcess::Reap() {
  // The worker, not yet reaped, still holds its group's id: no other group
  // can have taken it.
  ::kill(-handles_->pid, SIGKILL);
  int status = 0;
  while (::waitpid(handles_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildEnd end;
  if (WIFSIGNALED(status)) {
    end.kind = ChildEnd::Kind::kCrashed;
    end.crash = "signal " + std::to_string(WTERMSIG(status)) + " (" +
                strsignal(WTERMSIG(status)) + ")";
  } else if (WIFEXITED(status)) {
    end.kind = ChildEnd::Kind::kExited;
    end.status = WEXITSTATUS(status);
  }
  return end;
}

// The worker ends, with what the modules started, when the program that
// started it ends, however that happens.
bool EndWithParent(int64_t parent) {
  struct sigaction end_group = {};
  end_group.sa_handler = EndWorkerGroup;
  ::sigaction(SIGTERM, &end_group, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  return ::getppid() == parent;
}

void EndOwnGroup() {
  EndWorkerGroup(SIGTERM);
  std::_Exit(2);  // not reached: the group's end is this process's
}

int TakeChannel() {
  const int channel = ::fcntl(kWorkerChannel, F_DUPFD_CLOEXEC, 3);
  const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nothing >= 0) {
    ::dup2(nothing, kWorkerChannel);
    ::close(nothing);
  }
  return channel;
}

int64_t Send(int fd, const char* data, size_t size) {
  return ::send(fd, data, size, MSG_NOSIGNAL);
}

int WaitForInput(int fd, int watch_fd, int timeout_ms, bool* input,
                 bool* watched) {
  pollfd watches[2] = {{fd, POLLIN, 0}, {watch_fd, POLLIN, 0}};
  const int ready = ::poll(watches, 2, timeout_ms);
  *input = watches[0].revents != 0;
  *watched = watches[1].revents != 0;
  return ready;
}

// A run of more shards than the soft limit of open files allows (1,024 on
// many systems) gets up to the hard limit.
void AllowManyOpenFiles() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
      limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

bool Sha256(std::string_view text, std::string* digest) {
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), bytes, &length, EVP_sha256(),
                 nullptr) != 1) {
    return false;
  }
  digest->assign(reinterpret_cast<const char*>(bytes), length);
  return true;
}

long UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0
             ? CPU_COUNT(&set)
             : static_cast<long>(std::thread::hardware_concurrency());
}

void SetVariable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace quorvel_cli::host
