// Child processes on POSIX systems: posix_spawnp with standard output on a close-on-exec pipe.
// The process id is kept until the destructor reaps it, so terminate() can never signal a
// recycled id, whichever thread calls it.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "net/child_process.hpp"

extern char** environ;

namespace tavrin {

struct ChildProcess::Impl {
  std::mutex m;
  pid_t pid = -1;
  bool exited = false;  // reaped or signalled; guarded by m
  int out_fd = -1;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args)
    : impl_(std::make_unique<Impl>()) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw ChildProcessError("cannot make a pipe: " + std::string(std::strerror(errno)));
  std::vector<std::string> argv_text;
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // The child starts with default signal handling and nothing blocked, whatever this process
  // ignores or blocks: then a child left behind by a crash dies of SIGPIPE at its next write.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw ChildProcessError("cannot start " + program + ": " + std::strerror(rc));
  }
  impl_->pid = pid;
  impl_->out_fd = fds[0];
}

ChildProcess::~ChildProcess() {
  terminate();
  if (impl_->pid > 0) {
    int status = 0;
    while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (impl_->out_fd >= 0) ::close(impl_->out_fd);
}

bool ChildProcess::read_more() {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(impl_->out_fd, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

void ChildProcess::terminate() {
  std::lock_guard l(impl_->m);
  if (impl_->exited || impl_->pid <= 0) return;
  // Not reaped yet, so the id is still this child's even if it has already ended.
  ::kill(impl_->pid, SIGKILL);
  impl_->exited = true;
}

}  // namespace tavrin

#endif
