// What the program asks of the operating system, in one place: files and
// folders by name, descriptors, the console, the stop requests of the user.
// host_posix.cc and host_win32.cc implement it; nothing else in tools/ knows
// which system it runs on.
//
// Names are UTF-8 text on both sides. On Windows they go to the system as
// UTF-16 through the wide calls, and to the library in the code page its
// narrow calls use (LibraryName).
#ifndef QUORVEL_TOOLS_QUORVEL_PLATFORM_HOST_H_
#define QUORVEL_TOOLS_QUORVEL_PLATFORM_HOST_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel_cli::host {

// Sets the process up before anything is opened: the standard descriptors
// taken, the allocator's large blocks returnable, the console's output
// UTF-8 and its escape sequences on where it has them.
void PrepareProcess();

// The command line in UTF-8 (on Windows from its wide form: argv is in the
// ANSI code page there).
std::vector<std::string> Arguments(int argc, char** argv);

// The running program's full path, "" when the system does not say.
std::string ProgramPath();

// The configuration that ships with the program at program: beside it on
// Windows, in ../share/quorvel elsewhere.
std::string InstalledConfigPath(const std::string& program);

enum class FileKind { kRegular, kDirectory, kLink, kOther, kUnknown };

struct FileFacts {
  FileKind kind = FileKind::kUnknown;
  uint64_t size = 0;
  // Nanoseconds since 1970.
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;  // the status change; the creation on Windows
  int64_t atime_ns = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool read_only = false;
};

// A time of FileFacts as whole seconds and the nanoseconds after them.
constexpr int64_t WholeSeconds(int64_t nanoseconds) {
  return nanoseconds / 1000000000 - (nanoseconds % 1000000000 < 0 ? 1 : 0);
}
constexpr int64_t NanosecondsPart(int64_t nanoseconds) {
  return nanoseconds - WholeSeconds(nanoseconds) * 1000000000;
}

// 0 and *facts, or the errno value of the failure. LinkFacts describes a
// symbolic link itself.
int PathFacts(const std::string& path, FileFacts* facts);
int LinkFacts(const std::string& path, FileFacts* facts);
int DescriptorFacts(int fd, FileFacts* facts);
// Who besides this process's user may change a file: its owner and the
// rights its mode bits (its access control list on Windows) give others.
struct Ownership {
  bool foreign_owner = false;
  std::string owner;  // "uid 1000"; the owner's SID on Windows
  bool group_writable = false;
  // On Windows: anyone but this user, the system and the administrators.
  bool others_writable = false;
};
// 0 and *ownership of the file at path, or the errno value of the failure.
int PathOwnership(const std::string& path, Ownership* ownership);
// Where the symbolic link path points, as the link says it; "" when that
// cannot be read.
std::string LinkTarget(const std::string& path);

// A descriptor open for reading, not handed to child processes; -1 and
// errno on failure. Never blocks on a pipe.
int OpenForReading(const std::string& path);
// read(): the bytes read, 0 at the end, -1 and errno on failure.
int64_t Read(int fd, void* buffer, size_t size);
void Close(int fd);
// Tells the system that fd is read from start to end.
void ReadAhead(int fd);
// Creates path for its owner alone (on Windows: an access control list of
// this user, the system and the administrators, none inherited); false (errno
// EEXIST among others) when it could not be created.
bool CreateOwnFile(const std::string& path);
// mkdir for the owner alone (on Windows: as CreateOwnFile, and what is
// created in it inherits that); 0 or the errno value.
int CreateOwnFolder(const std::string& path);
// fopen with a UTF-8 name.
std::FILE* OpenStream(const std::string& path, const char* mode);

struct DirectoryEntry {
  std::string name;
  FileKind kind = FileKind::kUnknown;  // as the folder's listing gives it
};
// The names in folder but "." and ".."; 0, or the errno value of the first
// failure (*entries then holds what was read before it); *opened tells a
// folder that could not be opened from one read in part.
int ListFolder(const std::string& folder, std::vector<DirectoryEntry>* entries,
               bool* opened);

// The name of path in the form the library's narrow calls take it; false
// when the system's code page cannot spell it.
bool LibraryName(const std::string& path, std::string* name);
// A report line of the library, which names files in that code page, in
// UTF-8.
std::string LibraryText(const std::string& text);

// The console.
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;
bool IsTerminal(int fd);
// A terminal that shows colours given as escape sequences.
bool ShowsColors(int fd);
size_t TerminalWidth();  // of standard error, 80 when it does not say
// The report goes to a private copy of standard output, and descriptor 1
// to standard error: what a module writes to standard output itself then
// cannot mix with the report. Null when there is no standard output.
std::FILE* TakeStandardOutput();

// Runs on_stop (with the signal number: SIGINT for Ctrl-C, SIGTERM for
// the other stop requests) on a thread of its own at the first stop
// request; any later one ends the process at once with
// exit_base + that number.
void WatchStopRequests(void (*on_stop)(int signal_number), int exit_base);
constexpr int kInterrupted = 2;
constexpr int kTerminated = 15;

// --isolate's worker processes.

// This process's id, which a worker is given to watch.
int64_t ProcessId();

// How a child process ended.
struct ChildEnd {
  enum class Kind { kExited, kCrashed, kOther } kind = Kind::kOther;
  int status = 0;     // the exit status of kExited
  std::string crash;  // "signal 11 (Segmentation fault)", for kCrashed
};

// A child process with a two-way channel (a socket pair on POSIX, a duplex
// pipe on Windows), one end its standard input, in a group of its own with
// whatever it starts (a process group, a Job Object that ends with this
// process).
class ChildProcess {
 public:
  // arguments[0] is the program. *channel is this side's end.
  static std::unique_ptr<ChildProcess> Start(
      const std::vector<std::string>& arguments, int* channel,
      std::string* error);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Readable once the child has ended; -1 when Ended must be asked.
  int end_fd() const;
  bool Ended() const;
  // Ends the child and all of its group.
  void KillGroup();
  // Waits for the child to end, then ends what is left of its group.
  ChildEnd Reap();

 private:
  struct Handles;
  explicit ChildProcess(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

// The worker's side: ties this process (and its group) to the life of
// parent; false when parent has ended already.
bool EndWithParent(int64_t parent);
// Ends this process's group at once.
[[noreturn]] void EndOwnGroup();
// The channel, moved off standard input (where a module reading its input
// would take the requests); -1 on failure.
int TakeChannel();

// A frame's bytes to the peer; what was sent, or -1 (a dead peer is an
// answer, never a signal that ends the process).
int64_t Send(int fd, const char* data, size_t size);
// poll() of fd and watch_fd (-1: none) for input, at most timeout_ms: the
// number ready (*input, *watched set), 0 at the timeout, -1 and errno.
int WaitForInput(int fd, int watch_fd, int timeout_ms, bool* input,
                 bool* watched);

// Lets this process hold as many files open at once as the system allows
// it (the merge reads every shard's report at once).
void AllowManyOpenFiles();

// The SHA-256 digest of text, its 32 bytes; false when the system's
// digest cannot be had.
bool Sha256(std::string_view text, std::string* digest);

// The processors this process may use.
long UsableCpus();
void SetVariable(const std::string& name, const std::string& value);

}  // namespace quorvel_cli::host

#endif  // QUORVEL_TOOLS_QUORVEL_PLATFORM_HOST_H_
