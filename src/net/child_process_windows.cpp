// Child processes on Windows: CreateProcess with the console window hidden (a console program
// started from a windowed application would otherwise flash a console) and standard output on
// an anonymous pipe; standard input and standard error are passed through unchanged.
//
// CreateProcess with handle inheritance hands the child every inheritable handle of this process,
// not only the ones named in its start-up information. So the pipe is made non-inheritable, and
// its write end is inheritable only while one lock, taken by every start here, is held: a
// sibling started at the same moment by another pinger cannot take this child's write end along
// (it would keep the pipe open after this child is terminated, and the reader would wait for the
// sibling to end).
#ifdef _WIN32

#include <windows.h>

#include <mutex>

#include "net/child_process.hpp"

namespace tavrin {

namespace {

std::string last_error_text() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string out = text ? text : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// One argument quoted the way the C runtime splits a command line.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      out.append(backslashes * 2 + 1, '\\');
    else
      out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

// Held from making a pipe end inheritable until this process's copy of it is closed.
std::mutex g_inheritable_handles;

}  // namespace

struct ChildProcess::Impl {
  std::mutex m;
  HANDLE process = nullptr;
  bool terminated = false;
  HANDLE out_read = nullptr;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args)
    : impl_(std::make_unique<Impl>()) {
  std::string command_line = quoted(program);
  for (const auto& a : args) command_line += " " + quoted(a);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  HANDLE out_read = nullptr;
  BOOL ok = FALSE;
  std::string why;
  {
    std::lock_guard inheriting(g_inheritable_handles);
    HANDLE out_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, nullptr, 0))
      throw ChildProcessError("cannot make a pipe: " + last_error_text());
    SetHandleInformation(out_write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    startup.hStdOutput = out_write;
    ok = CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &info);
    if (!ok) why = last_error_text();
    CloseHandle(out_write);
  }
  if (!ok) {
    CloseHandle(out_read);
    throw ChildProcessError("cannot start " + program + ": " + why);
  }
  CloseHandle(info.hThread);
  impl_->process = info.hProcess;
  impl_->out_read = out_read;
}

ChildProcess::~ChildProcess() {
  terminate();
  if (impl_->process) {
    WaitForSingleObject(impl_->process, INFINITE);
    CloseHandle(impl_->process);
  }
  if (impl_->out_read) CloseHandle(impl_->out_read);
}

bool ChildProcess::read_more() {
  char chunk[4096];
  DWORD n = 0;
  if (!ReadFile(impl_->out_read, chunk, sizeof chunk, &n, nullptr) || n == 0) return false;
  buffer_.append(chunk, n);
  return true;
}

void ChildProcess::terminate() {
  std::lock_guard l(impl_->m);
  if (impl_->terminated || !impl_->process) return;
  TerminateProcess(impl_->process, 1);
  impl_->terminated = true;
}

}  // namespace tavrin

#endif
