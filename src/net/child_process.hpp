// A program run in the background with its standard output read through a pipe, line by line;
// standard input and standard error stay the caller's. Used for the system's ping program.
// Implemented in child_process_posix.cpp (posix_spawn) and child_process_windows.cpp
// (CreateProcess with the console window hidden).
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin {

struct ChildProcessError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ChildProcess {
 public:
  // Starts program, searched on the executable path (no command shell), with args. Throws
  // ChildProcessError when it cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  // Terminates the program if it still runs and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of output as bytes, without its line feed (a carriage return before it is
  // kept); nullopt once the output has ended. A last line without a line feed is returned too.
  // One reader at a time.
  std::optional<std::string> read_line();

  // Ends the program at once. Safe from any thread, also while another thread is in
  // read_line (which then sees the end of the output), and more than once.
  void terminate();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string buffer_;
  bool ended_ = false;
  bool read_more();
};

}  // namespace tavrin
