// Download of a 5 MB descriptor with the getfile exchange (Base64 blocks of 65536 characters,
// one acknowledgement per block, a debug line and log lines per block, decode and parse)
// against receiving the same descriptor bytes raw over loopback and parsing them with the same
// JSON reader. Both talk to one in-process server in the same run. Prints both times, the raw
// transfer time alone, and the ratio download / raw (aim < 2).
// Log lines go to standard error as in the product; run with 2>/dev/null to keep the terminal
// quiet: the per-block log lines are then written, and paid for, to /dev/null.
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

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "support/raw_socket.hpp"
#include "vavorezi/codec.hpp"
#include "vavorezi/descriptor_download.hpp"
#include "vavorezi/vavorezi_session.hpp"

using namespace tavrin;
using BenchClock = std::chrono::steady_clock;
using ordered_json = nlohmann::ordered_json;

namespace {

// Shaped like a device's descriptor: sections of fifty parameters each, nested in objects.
std::string make_descriptor(std::size_t target) {
  ordered_json root;
  root["version"] = {{"type", "string"}, {"default", "1.0.0.1"}};
  ordered_json sections = ordered_json::object();
  std::size_t size = 0;
  for (int s = 0; size < target; ++s) {
    ordered_json section = ordered_json::object();
    for (int i = 0; i < 50; ++i) {
      std::string key = "param" + std::to_string(i);
      ordered_json p = {{"type", "integer"},
                        {"default", s * 50 + i},
                        {".min", 0},
                        {".max", 1000000},
                        {"access", "rw"},
                        {"description", "A parameter of section " + std::to_string(s)},
                        {"name", "Parameter " + std::to_string(i)}};
      size += key.size() + dump_compact(p).size() + 6;
      section[key] = std::move(p);
    }
    sections["section" + std::to_string(s)] = std::move(section);
  }
  root["sections"] = std::move(sections);
  return dump_compact(root);
}

int recv_line(int fd, std::string& pending, std::string& line) {
  std::vector<char> buf(65536);
  while (true) {
    auto lf = pending.find('\n');
    if (lf != std::string::npos) {
      line = pending.substr(0, lf);
      pending.erase(0, lf + 1);
      return 1;
    }
    long n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) return 0;
    pending.append(buf.data(), static_cast<std::size_t>(n));
  }
}

void send_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    long n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// One connection at a time: a first line "raw" gets the descriptor's bytes and a close;
// anything else is served as a device serves the getfile exchange.
class DescriptorServer {
 public:
  explicit DescriptorServer(std::string descriptor)
      : descriptor_(std::move(descriptor)), encoded_(base64_encode(descriptor_)) {
    fd_ = bench::listen_loopback(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~DescriptorServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (true) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::string pending, line;
      while (recv_line(c, pending, line)) {
        if (line == "raw") {
          send_all(c, descriptor_);
          break;
        }
        if (line.rfind("get ", 0) == 0) {
          send_all(c,
                   "@get {\"path\": \"/configuration/device/descriptorlocation\", "
                   "\"value\": \"/descriptor.json\"}\n");
        } else if (line.rfind("getfile ", 0) == 0 && line.find("begin") != std::string::npos) {
          send_all(c, "@getfile {\"blocksize\": 65536, \"length\": " +
                          std::to_string(descriptor_.size()) + ", \"state\": \"begin\"}\n");
          long blockno = 1;
          for (std::size_t off = 0; off < encoded_.size(); off += 65536, ++blockno) {
            send_all(c, "block {\"blockno\": " + std::to_string(blockno) + ", \"data\": \"" +
                            encoded_.substr(off, 65536) + "\"}\n");
            if (!recv_line(c, pending, line)) break;  // the acknowledgement
          }
          send_all(c, "block {\"blockno\": " + std::to_string(blockno) + "}\n");
        } else if (line.rfind("getfile ", 0) == 0) {
          send_all(c, "@getfile {\"state\": \"end\"}\n");
        }
      }
      ::close(c);
    }
  }
  std::string descriptor_, encoded_;
  int fd_;
  std::uint16_t port_;
  std::thread thread_;
};

struct Raw {
  double transfer, total;
};

Raw raw_download(std::uint16_t port) {
  auto start = BenchClock::now();
  int fd = bench::connect_to("127.0.0.1", port);
  send_all(fd, "raw\n");
  std::string data;
  std::vector<char> buf(65536);
  long n;
  while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0)
    data.append(buf.data(), static_cast<std::size_t>(n));
  ::close(fd);
  auto received = BenchClock::now();
  auto parsed = ordered_json::parse(data);
  auto end = BenchClock::now();
  if (parsed.empty()) std::printf("empty descriptor?\n");
  return {std::chrono::duration<double>(received - start).count(),
          std::chrono::duration<double>(end - start).count()};
}

double session_download(std::uint16_t port, std::size_t expect_members) {
  SignalBus bus;
  std::atomic<std::size_t> lines{0};
  auto sub = bus.subscribe<Debug>([&](const Debug&) { ++lines; });
  VAvoreziContext ctx{bus, "bench-host"};
  UnitFields f;
  f.ip_address = "127.0.0.1";
  auto unit = make_unit(f);
  auto job = make_job(unit);
  auto start = BenchClock::now();
  auto session = VAvoreziSession::connect(ctx, unit, port);
  auto descriptor = download_descriptor(session, job, std::nullopt);
  double seconds = std::chrono::duration<double>(BenchClock::now() - start).count();
  if (descriptor["sections"].size() != expect_members) std::printf("descriptor mismatch!\n");
  return seconds;
}

}  // namespace

int main() {
  std::string descriptor = make_descriptor(5 * 1000 * 1000);
  std::size_t members = ordered_json::parse(descriptor)["sections"].size();
  DescriptorServer server(descriptor);
  std::printf("descriptor: %zu bytes JSON, %zu bytes Base64, %zu blocks of 65536\n",
              descriptor.size(), base64_encode(descriptor).size(),
              (base64_encode(descriptor).size() + 65535) / 65536);
  double best_download = 1e9, best_raw = 1e9, best_transfer = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto raw = raw_download(server.port());
    best_raw = std::min(best_raw, raw.total);
    best_transfer = std::min(best_transfer, raw.transfer);
    best_download = std::min(best_download, session_download(server.port(), members));
  }
  std::printf("getfile download (receive, acknowledge, decode, parse): %8.1f ms\n",
              best_download * 1000);
  std::printf("raw bytes received and parsed:                         %8.1f ms\n", best_raw * 1000);
  std::printf("  of which the raw transfer alone:                     %8.1f ms\n",
              best_transfer * 1000);
  std::printf("ratio download / raw: %.2f (aim < 2)\n", best_download / best_raw);
  return 0;
}
