/*
 * Spawns a child with its standard streams redirected, feeds it the input and gathers its output
 * in one poll loop, then reaps it and turns the wait status into a number. Each Pipe owns two
 * descriptors, closes them when it leaves scope and marks a closed end with -1. The parent has to
 * close its copies of the child's ends right after the spawn, because the loop runs until both
 * outputs have ended.
 */
#include "command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qv::testing {

namespace {

// A pipe, or a pseudo-terminal whose slave side is the writing end.
struct Pipe {
  int read = -1;
  int write = -1;
  explicit Pipe(bool terminal = false) {
    int ends[2];
    if (terminal) {
      if (::openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty");
      }
      ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
      ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    } else if (::pipe2(ends, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    read = ends[0];
    write = ends[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::string& input, bool stderr_on_terminal,
                         const std::function<void(pid_t)>& while_running,
                         bool stdout_on_terminal) {
  // A child that exits without reading all its input must not kill us.
  ::signal(SIGPIPE, SIG_IGN);
  // All these ends are close-on-exec, so the child keeps just the copies that dup2 makes. If it
  // inherited in.write, its own standard input would never reach end of file.
  Pipe in, out, err(stderr_on_terminal);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
  // stdout_on_terminal alone changes nothing. When both are set, the child gets no copy of
  // out.write, so out.read ends once the parent closes its own.
  const bool shared = stdout_on_terminal && stderr_on_terminal;
  posix_spawn_file_actions_adddup2(&actions, shared ? err.write : out.write,
                                   STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  // posix_spawn takes mutable char pointers, so they point into a copy that outlives the call.
  // argv must not be empty, as args[0] is read below.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr,
                                    pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
  in.CloseRead();
  out.CloseWrite();
  err.CloseWrite();
  std::thread watcher;
  if (while_running) watcher = std::thread(while_running, pid);

  CommandResult result;
  size_t written = 0;
  if (input.empty()) in.CloseWrite();
  while (out.read >= 0 || err.read >= 0) {
    // poll skips negative descriptors and sets their revents to 0, so closed ends can stay in the
    // array.
    pollfd watch[3] = {
        {out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}};
    if (::poll(watch, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll");
    }
    if (watch[2].revents != 0) {
      const ssize_t sent =
          ::write(in.write, input.data() + written, input.size() - written);
      if (sent > 0) written += static_cast<size_t>(sent);
      // A failed write, such as EPIPE from a child that stopped reading, ends the input just as
      // the last byte does.
      if (sent <= 0 || written == input.size()) in.CloseWrite();
    }
    Pipe* const sources[2] = {&out, &err};
    std::string* const sinks[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read: a hang-up with nothing left arrives without POLLIN, and the
      // read is what closes the source.
      if (watch[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(sources[i]->read, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // A terminal's master side reads EIO once the child has gone.
        sources[i]->CloseRead();
      }
    }
  }
  in.CloseWrite();
  // Joined before waitpid: an unreaped child keeps its process id, so while_running cannot signal
  // a stranger.
  if (watcher.joinable()) watcher.join();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string ModifiedUtc(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "?";
  struct tm utc;
  char text[32];
  ::gmtime_r(&st.st_mtim.tv_sec, &utc);
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace qv::testing
