// Network namespaces for tests (root only): a pair joined by a veth link, running code or a
// program inside one of them, and a child process that is stopped again on destruction.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tavrin::e2e {

inline bool have_program(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

inline void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}

// Two namespaces, "server" and "client", with a veth pair between them and unique names, so
// several runs can coexist; removed again on destruction.
class NetnsPair {
 public:
  NetnsPair() {
    static int counter = 0;
    const std::string id = std::to_string(getpid()) + "x" + std::to_string(++counter);
    server = "tvs" + id;
    client = "tvc" + id;
    server_if = "vs" + id;
    client_if = "vc" + id;
    sh("ip netns add " + server);
    sh("ip netns add " + client);
    sh("ip link add " + server_if + " netns " + server + " type veth peer name " + client_if +
       " netns " + client);
    for (const auto& [ns, dev] : {std::pair{server, server_if}, std::pair{client, client_if}}) {
      sh("ip -n " + ns + " link set lo up");
      sh("ip -n " + ns + " link set " + dev + " up");
      // A broadcast to 255.255.255.255 needs a route out of the namespace.
      sh("ip -n " + ns + " route add default dev " + dev);
    }
  }
  ~NetnsPair() {
    std::system(("ip netns del " + server + " 2>/dev/null").c_str());
    std::system(("ip netns del " + client + " 2>/dev/null").c_str());
  }
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  std::string server, client, server_if, client_if;
};

// Runs fn on a thread that has entered the namespace; sockets, threads and processes it
// creates belong to that namespace.
inline void in_netns(const std::string& ns, const std::function<void()>& fn) {
  std::exception_ptr error;
  std::thread t([&] {
    try {
      int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("setns " + ns);
      close(fd);
      fn();
    } catch (...) {
      error = std::current_exception();
    }
  });
  t.join();
  if (error) std::rethrow_exception(error);
}

// A program with standard output and error going to `log`; SIGTERM (then SIGKILL) when the
// object goes away unless wait_for_exit already collected it.
class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> args, const std::filesystem::path& log) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  }
  ~ChildProcess() {
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the process to end; its wait status, or nullopt-like -1 on time-out.
  int wait_for_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// A real dhclient in namespace `ns` starting in INIT-REBOOT from a lease that is still valid:
// it broadcasts a DHCPREQUEST with `address` (option 50) and `hostname` (option 12) on `iface`,
// no server needed. Its files and log go to `work`.
inline std::unique_ptr<ChildProcess> start_rebooting_dhclient(const std::filesystem::path& work,
                                                              const std::string& ns,
                                                              const std::string& iface,
                                                              const std::string& hostname,
                                                              const std::string& address) {
  std::ofstream(work / "dhclient.conf") << "send host-name \"" << hostname << "\";\n"
                                        << "initial-interval 1;\nreboot 10;\n";
  std::ofstream(work / "dhclient.leases")
      << "lease {\n  interface \"" << iface << "\";\n"
      << "  fixed-address " << address << ";\n  option subnet-mask 255.255.255.0;\n"
      << "  option dhcp-lease-time 86400;\n"
      << "  renew 4 2037/01/01 00:00:00;\n  rebind 4 2037/01/01 00:00:00;\n"
      << "  expire 4 2037/01/01 00:00:00;\n}\n";
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{"ip", "netns", "exec", ns, "dhclient", "-4", "-d", "-cf",
                               (work / "dhclient.conf").string(), "-lf",
                               (work / "dhclient.leases").string(), "-pf",
                               (work / "dhclient.pid").string(), "-sf", "/bin/true", iface},
      work / "dhclient.log");
}

}  // namespace tavrin::e2e
