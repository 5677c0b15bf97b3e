// BusyboxTelnetd: a real Telnet server for tests. Runs `busybox telnetd` in the foreground on a
// free loopback port with a test-written shell script as its login program, and stops it when
// the object goes away. Header-only; available() says whether busybox has the applet.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tavrin::test {

class BusyboxTelnetd {
 public:
  // True when `busybox telnetd` exists on this machine.
  static bool available() { return std::system("busybox telnetd --help >/dev/null 2>&1") == 0; }

  // script: the body of a /bin/sh script run for every connection (stdin/stdout on the pty).
  explicit BusyboxTelnetd(const std::string& script) {
    dir_ = std::filesystem::temp_directory_path() /
           ("tavrin-telnetd-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    const auto script_path = dir_ / "device.sh";
    {
      std::ofstream out(script_path);
      out << "#!/bin/sh\n" << script;
    }
    std::filesystem::permissions(script_path, std::filesystem::perms::owner_all);

    port_ = free_port();
    const std::string port = std::to_string(port_);
    std::vector<std::string> args = {
        "busybox", "telnetd",           "-F", "-p", port, "-b", "127.0.0.1", "-f", "/dev/null",
        "-l",      script_path.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "busybox", nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start busybox telnetd");
    wait_until_listening();
  }

  ~BusyboxTelnetd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  BusyboxTelnetd(const BusyboxTelnetd&) = delete;
  BusyboxTelnetd& operator=(const BusyboxTelnetd&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }

  static std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }

  // A probe connection would start a login session; a bind attempt tells the same politely.
  void wait_until_listening() {
    for (int i = 0; i < 200; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
      ::close(fd);
      if (taken) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("busybox telnetd exited at start");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("busybox telnetd did not start listening");
  }

  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tavrin::test
