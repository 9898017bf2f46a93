/*
 * Runs a shell command with pipes on its standard input and output. The constructor forks and
 * keeps the parent's ends in input and output; the destructor closes them, kills the command's
 * process group and reaps the shell.
 */
#include "vireloc/runtime/SubProcess.hh"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

void close_pair(int fd[2])
{
  close(fd[0]);
  close(fd[1]);
}

}  // namespace

SubProcess::SubProcess(const char *command)
{
  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("can't create a pipe: ") + std::strerror(errno) + "\n");
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    // Saved because close() may change errno.
    const int e = errno;
    close_pair(to_child);
    throw std::runtime_error(std::string("can't create a pipe: ") + std::strerror(e) + "\n");
  }
  const pid_t child = fork();
  if (child < 0) {
    const int e = errno;
    close_pair(to_child);
    close_pair(from_child);
    throw std::runtime_error(std::string("can't fork: ") + std::strerror(e) + "\n");
  }
  if (child == 0) {
    // A process group of its own, so that the destructor also stops whatever
    // the shell started.
    setpgid(0, 0);
    // dup2 clears close-on-exec on the copies, so only 0 and 1 survive exec.
    if (dup2(to_child[0], 0) < 0 || dup2(from_child[1], 1) < 0)
      _exit(127);
    execl("/bin/sh", "/bin/sh", "-c", command, static_cast<char *>(nullptr));
    // _exit() skips the exit handlers and stream buffers copied from the parent.
    _exit(127);
  }
  // Set on both sides of the fork, so the group exists whichever process runs first.
  setpgid(child, child);
  pid = int(child);
  input = to_child[1];
  output = from_child[0];
  close(to_child[0]);
  // While the parent held this end, reading output would never reach end of file.
  close(from_child[1]);
}

SubProcess::~SubProcess()
{
  if (pid == 0)
    return;
  if (input >= 0)
    close(input);
  if (output >= 0)
    close(output);
  kill(-pid_t(pid), SIGKILL);
  kill(pid_t(pid), SIGKILL);
  int status = 0;
  // Reaps the child, which would otherwise stay a zombie; a signal only restarts the wait.
  while (waitpid(pid_t(pid), &status, 0) < 0 && errno == EINTR) {
  }
}
