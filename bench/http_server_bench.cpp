// The HTTP file server under wrk on loopback, beside python3 -m http.server and nginx serving
// the same folder in the same run: requests per second for a 1 KB file and throughput for a
// 100 MB file. Aims: at least 15x Python and 0.5x nginx on the small file, 0.8x nginx on the
// large one. Needs wrk (Debian package wrk) and, for the references, python3 and nginx; a
// missing reference is reported and skipped.
// Usage: http_server_bench [SECONDS per run]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "tools/http_server.hpp"

// Declared so that `posix_spawnp` below can hand this process's environment, including `PATH`, to
// each reference server.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binds an acceptor to port 0 so the system picks an unused loopback port and returns its number.
// The acceptor closes on return, so the port is only released, not held, until the child binds it.
std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// Makes a single blocking connect attempt. The `error_code` overload turns a refused connection
// into `false` instead of an exception.
bool reachable(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  std::error_code ec;
  s.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  return !ec;
}

// Polls up to 100 times with 50 ms pauses, giving a server about 5 seconds to start listening.
bool wait_reachable(std::uint16_t port) {
  for (int i = 0; i < 100; ++i) {
    if (reachable(port)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A reference server run as a child process, ended with SIGTERM.
class Child {
 public:
  // `argv` points into the strings of `args`, which outlive the spawn call, and ends with the null
  // pointer that exec requires. Output and errors go to `/dev/null` so the servers' logs stay out
  // of the printed table.
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // On failure `pid_` is reset to -1, so `started()` reports false and the destructor signals
    // nothing.
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  // Reaps the child after `SIGTERM`, so the server has exited when its scope closes.
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Runs the command through the shell and collects all of its standard output until end of file. If
// `popen` fails the result is empty, which the `command -v` checks read as "not installed".
std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Transfer/sec in MB/s and Requests/sec from wrk's report.
struct WrkFigures {
  double requests_per_s = 0;
  double mb_per_s = 0;
};

WrkFigures wrk(std::uint16_t port, const std::string& path, int threads, int connections,
               int seconds) {
  // `2>&1` keeps wrk's errors off the console. If wrk fails, neither pattern matches and both
  // figures stay 0.
  const std::string out = run_output("wrk -t" + std::to_string(threads) + " -c" +
                                     std::to_string(connections) + " -d" + std::to_string(seconds) +
                                     "s http://127.0.0.1:" + std::to_string(port) + path + " 2>&1");
  WrkFigures f;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
    f.requests_per_s = std::stod(m[1]);
  // Normalises to MB using 1024 steps: "512.00KB" gives 0.5, "1.20GB" gives 1228.8, and a bare "B"
  // is divided by 1048576.
  if (std::regex_search(out, m, std::regex(R"(Transfer/sec:\s+([0-9.]+)([KMG]?)B)"))) {
    double v = std::stod(m[1]);
    const std::string unit = m[2];
    if (unit == "K") v /= 1024;
    if (unit == "G") v *= 1024;
    if (unit.empty()) v /= 1024 * 1024;
    f.mb_per_s = v;
  }
  return f;
}

struct Row {
  std::string name;
  std::optional<WrkFigures> small, large;
};

// The small file uses 2 threads and 50 connections to stress request rate. The large file uses 1
// thread and 4 connections, where throughput dominates.
void measure(Row& row, std::uint16_t port, int seconds) {
  row.small = wrk(port, "/small.bin", 2, 50, seconds);
  row.large = wrk(port, "/large.bin", 1, 4, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (run_output("command -v wrk").empty()) {
    std::printf("wrk not found: apt-get install wrk\n");
    return 1;
  }
  // The pid in the folder name keeps simultaneous runs from sharing files.
  const fs::path dir =
      fs::temp_directory_path() / ("tavrin-http-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "small.bin", std::ios::binary) << std::string(1024, 'x');
  {
    std::ofstream big(dir / "large.bin", std::ios::binary);
    const std::string block(1 << 20, 'y');
    // Writes 100 blocks of 1 MiB, so `large.bin` is 104857600 bytes.
    for (int i = 0; i < 100; ++i) big << block;
  }

  std::vector<Row> rows;
  {
    auto bus = std::make_shared<tavrin::SignalBus>();
    auto controller = tavrin::MyHTTPServer::create(bus);
    bus->publish(tavrin::ServerControl{tavrin::ServerControl::Server::start, 0, dir.string()});
    std::uint16_t port = 0;
    // Polls up to 100 times at 50 ms until `myserver()` yields a server with a nonzero bound port.
    for (int i = 0; i < 100 && port == 0; ++i) {
      if (auto s = controller->myserver()) port = s->bound_port();
      std::this_thread::sleep_for(50ms);
    }
    Row r;
    r.name = "tavrin";
    // If no port appears or the port never accepts connections, the row keeps empty optionals and
    // prints "n/a".
    if (port && wait_reachable(port)) measure(r, port, seconds);
    rows.push_back(r);
    // Stops the server before the bus and controller leave this scope.
    bus->publish(tavrin::HTTPShutdown{});
  }
  {
    const std::uint16_t port = free_port();
    Child py({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
              "--directory", dir.string()});
    Row r;
    r.name = "python3 http.server";
    if (py.started() && wait_reachable(port)) measure(r, port, seconds);
    rows.push_back(r);
  }
  {
    const std::uint16_t port = free_port();
    const fs::path conf = dir / "nginx.conf";
    // `daemon off` keeps nginx in the foreground, so the spawned pid is the one `SIGTERM` ends.
    // The pid file lives in the temporary folder.
    std::ofstream(conf) << "daemon off; worker_processes 2; pid " << (dir / "nginx.pid").string()
                        << "; error_log /dev/null; events { worker_connections 1024; }\n"
                        << "http { access_log off; sendfile on; server { listen 127.0.0.1:" << port
                        << "; root " << dir.string() << "; } }\n";
    Row r;
    r.name = "nginx";
    if (!run_output("command -v nginx").empty()) {
      Child nginx({"nginx", "-c", conf.string(), "-p", dir.string()});
      if (nginx.started() && wait_reachable(port)) measure(r, port, seconds);
    }
    rows.push_back(r);
  }

  std::printf("%-22s %14s %16s\n", "server", "1 KB req/s", "100 MB MB/s");
  for (const auto& r : rows) {
    // `measure` sets `small` and `large` together, so checking `small` is enough before
    // dereferencing `large`.
    if (r.small)
      std::printf("%-22s %14.0f %16.1f\n", r.name.c_str(), r.small->requests_per_s,
                  r.large->mb_per_s);
    else
      std::printf("%-22s %14s %16s\n", r.name.c_str(), "n/a", "n/a");
  }
  // The order was fixed when the rows were pushed: our server, then python, then nginx.
  const Row& t = rows[0];
  const Row& py = rows[1];
  const Row& ng = rows[2];
  // Each ratio is printed only when the reference was measured with a nonzero figure, which avoids
  // dividing by zero.
  if (t.small && py.small && py.small->requests_per_s > 0)
    std::printf("small file vs python: %.1fx (aim >= 15x)\n",
                t.small->requests_per_s / py.small->requests_per_s);
  if (t.small && ng.small && ng.small->requests_per_s > 0)
    std::printf("small file vs nginx:  %.2fx (aim >= 0.5x)\n",
                t.small->requests_per_s / ng.small->requests_per_s);
  if (t.large && ng.large && ng.large->mb_per_s > 0)
    std::printf("large file vs nginx:  %.2fx (aim >= 0.8x)\n",
                t.large->mb_per_s / ng.large->mb_per_s);
  // Also deletes `nginx.conf` and the nginx pid file, which were written into the same folder.
  fs::remove_all(dir);
  return 0;
}
