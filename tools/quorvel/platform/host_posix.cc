// The program's system calls on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <thread>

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
  facts.owner = st.st_uid;
  facts.foreign_owner = st.st_uid != ::geteuid();
  facts.group_writable = (st.st_mode & S_IWGRP) != 0;
  facts.others_writable = (st.st_mode & S_IWOTH) != 0;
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

}  // namespace quorvel_cli::host
