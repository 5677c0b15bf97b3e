// What hostile peers make us hold. Each case runs against an in-process peer over loopback and
// prints the growth of this process's peak resident memory (VmHWM after a reset, minus the
// resident size before), with its ratio to the case's bound:
//   - a VAvorezi device answering with a 100 MB line without a line end (a value read and the
//     descriptor location); bound: the 16 MB exchange cap twice over;
//   - a Telnet server flooding a job that waits for a prompt; bound: the same;
//   - a Telnet server flooding the terminal window (64 MB); bound: 64 MB, what a pane that kept
//     everything would hold at the very least; also how many timer ticks the window saw;
//   - 2,000 discovery answers and DHCP datagrams of 64 KB (128 MB each); bound: 16 MB;
//   - 500 idle HTTP connections, half of them with an unfinished request; bound: 128 MB;
//     also the time a fresh client waited for its file and the time stopping took.
// Needs a display for the terminal (xvfb-run -a). Run the release tree for meaningful figures.
// TAVRIN_BENCH_ONLY=vavorezi|telnet-job|terminal|discovery|http runs one group of cases alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "../tests/e2e/support/process_memory.hpp"
#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "discovery/dhcp_listener.hpp"
#include "discovery/vavorezi_discovery.hpp"
#include "gui/telnet_terminal.hpp"
#include "net/exchange_limit.hpp"
#include "net/udp_socket.hpp"
#include "support/raw_socket.hpp"
#include "telnet/telnet_jobs.hpp"
#include "tools/http_server.hpp"
#include "vavorezi/vavorezi_jobs.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = tavrin::ordered_json;
using tavrin::test::peak_rss_bytes;
using tavrin::test::reset_peak_rss;
using tavrin::test::rss_bytes;

constexpr double kMiB = 1024.0 * 1024.0;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs body and prints the peak growth it caused against bound.
void measure(const char* name, std::size_t bound, const std::function<std::string()>& body) {
  const std::size_t before = rss_bytes();
  reset_peak_rss();
  const std::string detail = body();
  const std::size_t peak = peak_rss_bytes();
  const double growth = peak > before ? (peak - before) / kMiB : 0.0;
  std::printf("%-44s peak growth %7.1f MB; bound %5.0f MB; ratio %.2f   %s\n", name, growth,
              bound / kMiB, growth / (bound / kMiB), detail.c_str());
  std::fflush(stdout);
}

// One connection at a time on a loopback port: script(fd) runs for each.
class Peer {
 public:
  explicit Peer(std::function<void(int)> script) : script_(std::move(script)) {
    fd_ = tavrin::bench::listen_loopback(&port_);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        script_(c);
        ::close(c);
      }
    });
  }
  ~Peer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::function<void(int)> script_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

void read_line(int fd) {
  char c;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') {
  }
}

// Sends data again and again until the client stops taking it or limit bytes went out.
std::size_t stream(int fd, const std::string& data, std::size_t limit) {
  std::size_t sent = 0;
  while (sent < limit) {
    const long n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

std::string mb(std::size_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", bytes / kMiB);
  return buf;
}

tavrin::JobPtr job_at(std::shared_ptr<tavrin::Command> command) {
  tavrin::UnitFields f;
  f.ip_address = "127.0.0.1";
  return tavrin::make_job(tavrin::make_unit(f), std::move(command));
}

std::shared_ptr<tavrin::Command> command_of(Json steps, const char* method) {
  auto c = std::make_shared<tavrin::Command>();
  c->from_json(Json{{"name", "bench"}, {"method", method}, {"steps", steps}});
  return c;
}

constexpr std::size_t kHugeLine = std::size_t{100} << 20;

void vavorezi_case(const char* name, const char* job_name, const std::string& line_start) {
  std::atomic<std::size_t> streamed{0};
  std::atomic<bool> done{false};
  Peer peer([&](int fd) {
    read_line(fd);
    ::send(fd, line_start.data(), line_start.size(), MSG_NOSIGNAL);
    streamed = stream(fd, std::string(1 << 16, 'x'), kHugeLine);
    done = true;
  });
  measure(name, 2 * tavrin::kMaxExchangeBytes, [&] {
    tavrin::SignalBus bus;
    tavrin::VAvoreziJobsOptions o;
    o.port = peer.port();
    o.local_host_name = "PC1";
    tavrin::VAvoreziJobs worker(bus, o);
    auto job = job_at(
        job_name ? nullptr
                 : command_of(Json::array({{{"action", "get"}, {"command", {{"path", "/p"}}}}}),
                              "vavorezi"));
    if (job_name) job->job = job_name;
    worker.run(*job);
    while (!done) std::this_thread::sleep_for(1ms);
    return "status \"" + job->unit->status() + "\" after " + mb(streamed) + " sent";
  });
}

void telnet_job_case() {
  std::atomic<std::size_t> streamed{0};
  std::atomic<bool> done{false};
  Peer peer([&](int fd) {
    streamed = stream(fd, std::string(1 << 16, 'x'), kHugeLine);
    done = true;
  });
  measure("Telnet job, server flooding", 2 * tavrin::kMaxExchangeBytes, [&] {
    tavrin::SignalBus bus;
    tavrin::TelnetJobs worker(bus, peer.port(), 5s);
    auto job = job_at(command_of(
        Json::array({{{"action", "read_until"}, {"command", "> "}, {"attribute", "3600"}}}),
        "telnet"));
    worker.run(*job);
    while (!done) std::this_thread::sleep_for(1ms);
    return "status \"" + job->unit->status() + "\" after " + mb(streamed) + " sent";
  });
}

void terminal_case() {
  constexpr std::size_t kFlood = std::size_t{64} << 20;
  std::atomic<std::size_t> streamed{0};
  std::string chunk;
  for (int i = 0; chunk.size() < 65536; ++i)
    chunk += "line " + std::to_string(i) + " 0123456789abcdefghijklmnopqrstuvwxyz\r\n";
  Peer peer([&](int fd) { streamed = stream(fd, chunk, kFlood); });
  measure("Telnet terminal window, server flooding", kFlood, [&] {
    int ticks = 0;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
    timer.Start(20);
    const auto t0 = Clock::now();
    wxWeakRef<tavrin::TelnetTerminal> terminal(
        new tavrin::TelnetTerminal(nullptr, "127.0.0.1", peer.port()));
    terminal->Show();
    std::size_t pane_max = 0;
    while (streamed < kFlood && ms_since(t0) < 300000) {
      wxTheApp->Yield(true);
      wxTheApp->ProcessIdle();
      pane_max = std::max<std::size_t>(pane_max, terminal->output_pane()->GetLastPosition());
      std::this_thread::sleep_for(2ms);
    }
    const double flood_ms = ms_since(t0);
    const auto c0 = Clock::now();
    terminal->Close();
    while (terminal) {
      wxTheApp->Yield(true);
      wxTheApp->ProcessIdle();  // where a closed window is finally destroyed
    }
    const double close_ms = ms_since(c0);
    timer.Stop();
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "%s taken in %.1f s (%.1f MB/s); %d timer ticks of %.0f possible; pane at most "
                  "%zu chars; closed in %.1f ms",
                  mb(streamed).c_str(), flood_ms / 1000, streamed / kMiB / (flood_ms / 1000), ticks,
                  flood_ms / 20, pane_max, close_ms);
    return std::string(buf);
  });
}

template <class Listener>
std::string udp_flood(Listener& listener, const std::string& datagram) {
  listener.start();
  const auto port = listener.wait_until_listening(5s);
  if (!port) return "listener did not start";
  tavrin::UdpSocket client;
  for (int i = 0; i < 2000; ++i) {
    client.send_to(datagram, "127.0.0.1", *port);
    if (i % 64 == 63) std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(500ms);
  return "2000 datagrams of " + std::to_string(datagram.size()) + " bytes";
}

void discovery_cases() {
  constexpr std::size_t kLargest = 65507;
  measure("VAvorezi discovery, 64 KB answers", std::size_t{16} << 20, [&] {
    tavrin::SignalBus bus;
    tavrin::VAvoreziDiscovery::Settings s;
    s.bind_address = "127.0.0.1";
    s.listen_port = 0;
    s.period = 60s;
    s.fixed_targets = {};
    s.interfaces = [] { return std::vector<tavrin::Ipv4Interface>{}; };
    s.send = [](const std::string&, const std::string&, std::uint16_t) {};
    tavrin::VAvoreziDiscovery discovery(bus, false, s);
    std::string answer =
        "@disco {\"mac\": \"00:60:9f:00:00:01\", \"ip\": \"10.0.0.1\", \"name\": \"";
    answer += std::string(kLargest - answer.size() - 2, 'n') + "\"}";
    return udp_flood(discovery, answer);
  });
  measure("DHCP listener, 64 KB datagrams", std::size_t{16} << 20, [&] {
    tavrin::SignalBus bus;
    tavrin::DHCPListener listener(bus, "127.0.0.1", 0);
    return udp_flood(listener, std::string(kLargest, '\x01'));
  });
}

int connect_loopback(std::uint16_t port) {
  try {
    return tavrin::bench::connect_to("127.0.0.1", port);
  } catch (const std::exception&) {
    return -1;
  }
}

void http_case() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("hostile_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "firmware.bin") << std::string(1024, 'f');
  measure("HTTP server, 500 idle connections", std::size_t{128} << 20, [&] {
    auto bus = std::make_shared<tavrin::SignalBus>();
    auto server = std::make_shared<tavrin::MyHTTPThread>(bus, 0, dir);
    server->start();
    std::uint16_t port = 0;
    while ((port = server->bound_port()) == 0) std::this_thread::sleep_for(5ms);
    std::vector<int> idle;
    for (int i = 0; i < 500; ++i) {
      const int fd = connect_loopback(port);
      if (fd >= 0) idle.push_back(fd);
      if (fd >= 0 && i % 2 == 0) ::send(fd, "GET /firm", 9, MSG_NOSIGNAL);
    }
    const auto t0 = Clock::now();
    const int fresh = connect_loopback(port);
    const std::string request =
        "GET /firmware.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ::send(fresh, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    for (long n; (n = ::recv(fresh, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
    const double fresh_ms = ms_since(t0);
    ::close(fresh);
    const auto s0 = Clock::now();
    server->shutdown();
    const double stop_ms = ms_since(s0);
    server.reset();
    for (int fd : idle) ::close(fd);
    char out[200];
    std::snprintf(out, sizeof out,
                  "%zu held; a fresh client got %s in %.1f ms; stopping took %.1f ms", idle.size(),
                  reply.rfind("HTTP/1.1 200", 0) == 0 ? "its file" : "NO FILE", fresh_ms, stop_ms);
    return std::string(out);
  });
  fs::remove_all(dir);
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
  int OnRun() override {
    if (!reset_peak_rss()) std::printf("(this system cannot reset the peak: figures are upper)\n");
    // TAVRIN_BENCH_ONLY=vavorezi|telnet-job|terminal|discovery|http runs one group alone, so
    // its growth is not measured on top of what the cases before it left in the heap.
    const char* only_env = std::getenv("TAVRIN_BENCH_ONLY");
    const std::string only = only_env ? only_env : "";
    const auto wanted = [&](const char* group) { return only.empty() || only == group; };
    if (wanted("vavorezi")) {
      vavorezi_case("VAvorezi value read, 100 MB line", nullptr, "@get {\"value\": \"");
      vavorezi_case("VAvorezi descriptor location, 100 MB line", "get_configuration",
                    "@get {\"path\": \"/configuration/device/descriptorlocation\", "
                    "\"value\": \"");
    }
    if (wanted("telnet-job")) telnet_job_case();
    if (wanted("terminal")) terminal_case();
    if (wanted("discovery")) discovery_cases();
    if (wanted("http")) http_case();
    return 0;
  }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
  return wxEntry(argc, argv);
}
