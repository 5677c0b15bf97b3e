// Request/reply round trips over loopback on one connection: the VAvorezi session primitives
// (send_to_unit + receive_from_unit, with their debug lines and prefix handling) against a
// minimal raw-socket ping-pong of the same line sizes, both talking to the same in-process
// server in the same run. Prints exchanges/s and the ratio session / raw (aim >= 0.7).
// Usage: vavorezi_roundtrip_bench [exchanges per size, default 20000]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "support/raw_socket.hpp"
#include "vavorezi/vavorezi_session.hpp"

using namespace tavrin;
using BenchClock = std::chrono::steady_clock;

namespace {

// Answers every line with a reply line of reply_size bytes, on one connection at a time.
class EchoServer {
 public:
  explicit EchoServer(std::size_t reply_size) {
    reply_ = "@get {\"path\": \"/x\", \"value\": \"";
    while (reply_.size() + 3 < reply_size) reply_ += 'v';
    reply_ += "\"}\n";
    fd_ = bench::listen_loopback(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~EchoServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::string pending;
      std::vector<char> buf(65536);
      while (true) {
        long n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        pending.append(buf.data(), static_cast<std::size_t>(n));
        std::size_t lf;
        while ((lf = pending.find('\n')) != std::string::npos) {
          pending.erase(0, lf + 1);
          ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        }
      }
      ::close(c);
    }
  }
  std::string reply_;
  int fd_;
  std::uint16_t port_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

double raw_pingpong(std::uint16_t port, const std::string& request, int exchanges) {
  int fd = bench::connect_to("127.0.0.1", port);
  std::string line = request + "\n";
  std::vector<char> buf(65536);
  auto start = BenchClock::now();
  for (int i = 0; i < exchanges; ++i) {
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string got;
    while (got.find('\n') == std::string::npos) {
      long n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got.append(buf.data(), static_cast<std::size_t>(n));
    }
  }
  double seconds = std::chrono::duration<double>(BenchClock::now() - start).count();
  ::close(fd);
  return exchanges / seconds;
}

double session_roundtrips(std::uint16_t port, const std::string& request, int exchanges) {
  SignalBus bus;
  // A receiver like the main window's, which only queues the line.
  std::atomic<std::size_t> lines{0};
  auto sub = bus.subscribe<Debug>([&](const Debug&) { ++lines; });
  VAvoreziContext ctx{bus, "bench-host"};
  UnitFields f;
  f.ip_address = "127.0.0.1";
  auto unit = make_unit(f);
  auto job = make_job(unit);
  auto session = VAvoreziSession::connect(ctx, unit, port);
  auto start = BenchClock::now();
  for (int i = 0; i < exchanges; ++i) {
    session.send_to_unit(request, job);
    session.receive_from_unit(job);
  }
  double seconds = std::chrono::duration<double>(BenchClock::now() - start).count();
  return exchanges / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int exchanges = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::printf("VAvorezi round trips over loopback, %d exchanges per size\n", exchanges);
  std::printf("%-10s %-10s %14s %14s %8s\n", "request", "reply", "session ex/s", "raw ex/s",
              "ratio");
  double worst = 1e9;
  for (std::size_t size : {48u, 1024u, 16384u}) {
    EchoServer server(size);
    std::string request = "get {\"path\":\"/configuration/";
    while (request.size() + 3 < size) request += 'p';
    request += "\"}";
    // Alternate the two clients twice and keep each one's best, so a burst of load on the
    // machine does not decide the ratio.
    double session = 0, raw = 0;
    for (int round = 0; round < 2; ++round) {
      raw = std::max(raw, raw_pingpong(server.port(), request, exchanges));
      session = std::max(session, session_roundtrips(server.port(), request, exchanges));
    }
    double ratio = session / raw;
    worst = std::min(worst, ratio);
    std::printf("%-10zu %-10zu %14.0f %14.0f %8.2f\n", request.size() + 1, size, session, raw,
                ratio);
  }
  std::printf("lowest ratio session/raw: %.2f (aim >= 0.7)\n", worst);
  return 0;
}
