// Temp file + flush + rename, in POSIX and Windows forms.
#include "core/atomic_file.hpp"
#include "core/utf8_path.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tavrin {
namespace fs = std::filesystem;

// Appends to the whole name, so "cfg.json" becomes "cfg.json.tmp" in the same folder, which keeps
// the final rename within one file system.
fs::path atomic_temp_path(const fs::path& target) {
  fs::path tmp = target;
  tmp += ".tmp";
  return tmp;
}

#ifdef _WIN32

namespace {
// Reads the calling thread's last error, so it has to run right after the failing call, before any
// other Windows call can replace that code.
std::string last_error_text() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}
}  // namespace

void write_file_atomically(const fs::path& target, std::string_view data) {
  const fs::path tmp = atomic_temp_path(target);
  // Share mode 0 keeps other handles off the temp file while it is written; CREATE_ALWAYS
  // truncates a temp file left from an earlier run.
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot create " + utf8_of(tmp) + ": " + last_error_text());
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < data.size()) {
    // WriteFile takes a DWORD count, so data goes in pieces of at most 2^30 bytes: 3 GiB is
    // written as three 1 GiB calls, and partial writes simply advance done.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 30));
    DWORD written = 0;
    ok = WriteFile(h, data.data() + done, chunk, &written, nullptr) != 0;
    done += written;
  }
  if (ok) ok = FlushFileBuffers(h) != 0;
  // The reason is taken before CloseHandle, which could otherwise change the last error.
  std::string reason = ok ? "" : last_error_text();
  CloseHandle(h);
  // The handle is closed first, since its share mode 0 would block the move; write-through makes
  // the call return only after the move is flushed.
  if (ok && !MoveFileExW(tmp.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    reason = last_error_text();
  }
  if (!ok) {
    DeleteFileW(tmp.c_str());
    throw std::runtime_error("cannot write " + utf8_of(target) + ": " + reason);
  }
}

#else

namespace {
[[noreturn]] void fail(const fs::path& tmp, const std::string& what, int err) {
  ::unlink(tmp.c_str());
  throw std::runtime_error(what + ": " + std::strerror(err));
}
}  // namespace

void write_file_atomically(const fs::path& target, std::string_view data) {
  const fs::path tmp = atomic_temp_path(target);
  // O_TRUNC drops whatever a leftover temp file held; the 0644 mode is still reduced by the
  // process umask.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    int err = errno;
    throw std::runtime_error("cannot create " + utf8_of(tmp) + ": " + std::strerror(err));
  }
  std::size_t done = 0;
  while (done < data.size()) {
    // write may store fewer bytes than asked, so the loop carries on from done until every byte is
    // written.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // A signal interrupting the call is not a failure; the same write is retried.
      if (errno == EINTR) continue;
      // errno is copied before close, which may overwrite it.
      int err = errno;
      ::close(fd);
      fail(tmp, "cannot write " + utf8_of(tmp), err);
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, otherwise a crash could leave the new name
  // pointing at incomplete content.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    fail(tmp, "cannot flush " + utf8_of(tmp), err);
  }
  // close can report a deferred write error, so its failure also discards the temp file.
  if (::close(fd) != 0) fail(tmp, "cannot close " + utf8_of(tmp), errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0)
    fail(tmp, "cannot replace " + utf8_of(target), errno);
  // Make the rename itself durable; a failure here leaves a complete file either way.
  int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // An empty parent path means the current folder; when the folder cannot be opened the sync is
  // skipped and the function still succeeds.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

#endif

}  // namespace tavrin
