// Peers that try to make us hold more than we should: a VAvorezi device sending a 100 MB line
// with no line end on every exchange a job or the explorer makes, discovery answers as large as
// a UDP datagram gets, and HTTP clients that stream a request without end, drip it a byte at a
// time, or open hundreds of connections and send nothing. Each case checks that the damage is
// bounded, reported, and that the next honest peer is served.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "discovery/dhcp_listener.hpp"
#include "discovery/vavorezi_discovery.hpp"
#include "e2e/support/dhcp_datagram.hpp"
#include "e2e/support/loopback_socket.hpp"
#include "e2e/support/process_memory.hpp"
#include "e2e/support/scripted_peer.hpp"
#include "net/exchange_limit.hpp"
#include "net/udp_socket.hpp"
#include "telnet/telnet_jobs.hpp"
#include "tools/http_server.hpp"
#include "unit/support/temp_dir.hpp"
#include "vavorezi/vavorezi_jobs.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using Json = ordered_json;

// ---- a VAvorezi device with a 100 MB line ----

constexpr std::size_t kHugeLine = std::size_t{100} << 20;
// What may still be in flight when the client stops reading: socket buffers on both ends.
constexpr std::size_t kSlack = std::size_t{16} << 20;

// Sends one line of kHugeLine bytes that never ends; returns how much the client took before it
// closed the connection.
std::size_t send_huge_line(test::PeerConnection& c, const std::string& start) {
  const std::string piece(1 << 16, 'x');
  std::size_t sent = start.size();
  if (!c.write(start)) return 0;
  while (sent < kHugeLine && c.write(piece)) sent += piece.size();
  return sent;
}

JobPtr job_at(std::shared_ptr<Command> command, bool tls = false) {
  UnitFields f;
  f.ip_address = "127.0.0.1";
  f.tls_required = tls;
  return make_job(make_unit(f), std::move(command));
}

std::shared_ptr<Command> get_value_command() {
  auto c = std::make_shared<Command>();
  c->from_json(Json{{"name", "read"},
                    {"method", "vavorezi"},
                    {"steps", Json::array({{{"action", "get"}, {"command", {{"path", "/p"}}}}})}});
  return c;
}

TEST(HostilePeers, AHundredMegabyteVAvoreziLineIsCutOffOnEveryExchange) {
  struct Case {
    const char* name;
    bool tls;                 // the unit requires the upgrade
    bool huge_upgrade_reply;  // the line comes as the answer to "starttls"
    const char* job;          // nullptr: a command's steps, as the explorer runs them too
    const char* line_start;
  };
  const Case cases[] = {
      {"value read", false, false, nullptr, "@get {\"value\": \""},
      {"value read over TLS", true, false, nullptr, "@get {\"value\": \""},
      {"TLS upgrade reply", true, true, nullptr, "@starttls"},
      {"descriptor location", false, false, "get_configuration",
       "@get {\"path\": \"/configuration/device/descriptorlocation\", \"value\": \""},
      {"sub-device list", false, false, "list_sub_devices", "@list {\"endpoints\": [\""},
  };
  const auto certificate = test::TestCertificate::make("hostile");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::atomic<int> connections{0};
    std::atomic<std::size_t> streamed{0};
    test::ScriptedPeer peer(
        [&](test::PeerConnection& c) {
          const bool hostile = ++connections == 1;
          std::string line = c.read_line();
          if (line == "starttls {}") {
            if (hostile && k.huge_upgrade_reply) {
              streamed = send_huge_line(c, k.line_start);
              return;
            }
            c.write("@starttls\n");
            if (!c.start_tls()) throw std::runtime_error("TLS handshake failed");
            line = c.read_line();
          }
          if (hostile) {
            streamed = send_huge_line(c, k.line_start);
            return;
          }
          c.write("@get {\"path\": \"/p\", \"value\": \"ok\"}\n");
          c.read_line();
        },
        &certificate);
    VAvoreziJobsOptions options;
    options.port = peer.port();
    options.local_host_name = "PC1";
    SignalBus bus;
    VAvoreziJobs worker(bus, options);

    auto first = job_at(k.job ? nullptr : get_value_command(), k.tls);
    if (k.job) first->job = k.job;
    const auto peak = test::heap_peak_growth([&] { worker.run(*first); });
    EXPECT_EQ(first->unit->status(), kReplyTooLong);
    // The line is held up to the cap once; growing it must not hold a second, large copy
    // (doubling to the cap would hold 8 + 16 MB at its last step).
    if (peak) {
      EXPECT_LT(*peak, kMaxExchangeBytes * 3 / 2);
    }
    ASSERT_TRUE(peer.wait_finished(1));
    EXPECT_GT(streamed.load(), kMaxExchangeBytes);
    EXPECT_LT(streamed.load(), kMaxExchangeBytes + kSlack);

    auto next = job_at(get_value_command());
    worker.run(*next);
    EXPECT_EQ(next->unit->status(), "Success");
    EXPECT_EQ(next->response["value"], "ok");
  }
}

// ---- a Telnet server that floods ----

// The time-out restarts with every receive, so only the cap ends the step; the data it holds
// up to there is not held twice while it grows. (The window's side is the GUI test's.)
TEST(HostilePeers, AFloodingTelnetServerIsCutOffAtTheCapWithoutASecondCopy) {
  std::atomic<int> connections{0};
  std::atomic<bool> flood_ended{false};
  test::ScriptedPeer peer([&](test::PeerConnection& c) {
    if (++connections > 1) {
      c.write("ok> ");
      c.receive(16);
      return;
    }
    const std::string piece(1 << 16, 'x');
    for (std::size_t sent = 0; sent < kHugeLine && c.write(piece);) sent += piece.size();
    flood_ended = true;
  });
  SignalBus bus;
  TelnetJobs worker(bus, peer.port(), 5s);
  auto command = std::make_shared<Command>();
  command->from_json(
      Json{{"name", "prompt"},
           {"method", "telnet"},
           {"steps",
            Json::array({{{"action", "read_until"}, {"command", "> "}, {"attribute", "3600"}}})}});

  auto first = job_at(command);
  const auto peak = test::heap_peak_growth([&] { worker.run(*first); });
  EXPECT_EQ(first->unit->status(), kReplyTooLong);
  if (peak) {
    EXPECT_LT(*peak, kMaxExchangeBytes * 3 / 2);
  }
  ASSERT_TRUE(peer.wait_finished(1));
  EXPECT_TRUE(flood_ended);

  auto next = job_at(command);
  worker.run(*next);
  EXPECT_EQ(next->unit->status(), "Success");
}

// ---- discovery answers of 64 KB ----

constexpr std::size_t kLargestDatagram = 65507;  // the most a UDP datagram over IPv4 carries
constexpr int kFloodDatagrams = 2000;            // about 128 MB in all

// A flood of the largest datagrams, then an honest one: the honest one arrives, and the flood
// leaves no more behind than the socket's own buffers.
template <class Listener, class Arrival>
void flood_then_honest(Listener& listener, const std::string& large, const std::string& honest,
                       std::vector<Arrival>& got, std::mutex& m, std::condition_variable& cv) {
  listener.start();
  const auto port = listener.wait_until_listening(5s);
  ASSERT_TRUE(port.has_value());
  UdpSocket client;
  // The heap in use, not the resident size: under AddressSanitizer freed blocks stay resident in
  // its quarantine, which would hide a leak or blame the sanitizer.
  const std::size_t heap_before = test::heap_in_use_bytes();
  for (int i = 0; i < kFloodDatagrams; ++i) {
    client.send_to(large, "127.0.0.1", *port);
    // Let the listener drain now and then, so most of the flood is received rather than lost
    // in a full socket buffer.
    if (i % 64 == 63) std::this_thread::sleep_for(5ms);
  }
  client.send_to(honest, "127.0.0.1", *port);
  std::unique_lock l(m);
  ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return !got.empty(); }));
  EXPECT_EQ(got.size(), 1u);
  // The flood itself was 128 MB; what stays is a receive buffer.
  EXPECT_LT(test::heap_in_use_bytes(), heap_before + (std::size_t{8} << 20))
      << "before: " << heap_before;
}

TEST(HostilePeers, DiscoveryAnswersOfSixtyFourKilobytesAreDropped) {
  SignalBus bus;
  std::mutex m;
  std::condition_variable cv;
  std::vector<DiscoveredVAvoreziDevice> got;
  auto sub = bus.subscribe<DiscoveredVAvoreziDevice>([&](const DiscoveredVAvoreziDevice& d) {
    std::lock_guard l(m);
    got.push_back(d);
    cv.notify_all();
  });
  VAvoreziDiscovery::Settings s;
  s.bind_address = "127.0.0.1";
  s.listen_port = 0;
  s.period = 60s;
  s.fixed_targets = {};
  s.interfaces = [] { return std::vector<Ipv4Interface>{}; };
  s.send = [](const std::string&, const std::string&, std::uint16_t) {};
  VAvoreziDiscovery discovery(bus, false, s);

  // A complete answer, padded inside its own name to the largest datagram.
  const std::string head =
      "@disco {\"mac\": \"00:60:9f:00:00:01\", \"ip\": \"10.0.0.1\", \"name\": \"";
  std::string large = head + std::string(kLargestDatagram - head.size() - 2, 'n') + "\"}";
  ASSERT_EQ(large.size(), kLargestDatagram);
  const std::string honest =
      R"(@disco {"name": "honest", "mac": "00:60:9f:00:00:02", "ip": "10.0.0.2"})";
  flood_then_honest(discovery, large, honest, got, m, cv);
  std::lock_guard l(m);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].hostname, "honest");
}

TEST(HostilePeers, DhcpDatagramsOfSixtyFourKilobytesAreDropped) {
  SignalBus bus;
  std::mutex m;
  std::condition_variable cv;
  std::vector<IncomingDHCP> got;
  auto sub = bus.subscribe<IncomingDHCP>([&](const IncomingDHCP& d) {
    std::lock_guard l(m);
    got.push_back(d);
    cv.notify_all();
  });
  DHCPListener listener(bus, "127.0.0.1", 0);
  const std::string mac_a("\x02\x00\x00\x00\x00\x01", 6), mac_b("\x02\x00\x00\x00\x00\x02", 6);
  std::string large = test::dhcp_request(mac_a, 0x0A000001, "large");
  large.resize(kLargestDatagram, '\0');
  flood_then_honest(listener, large, test::dhcp_request(mac_b, 0x0A000002, "honest"), got, m, cv);
  std::lock_guard l(m);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].hostname, "honest");
}

// ---- an HTTP client holding 500 idle connections ----

// Everything the server sends until it closes the connection (or 20 s pass).
std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    const long n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Connection attempts this computer dropped because a listening socket's queue of connections
// not yet accepted was full (counted for the whole network namespace).
long listen_overflows() {
  std::ifstream in("/proc/net/netstat");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    for (std::string name, value; n >> name && v >> value;)
      if (name == "ListenOverflows") return std::stol(value);
  }
  return -1;
}

// True once the server has closed the connection (or reset it).
bool closed_by_server(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

TEST(HostilePeers, FiveHundredIdleHttpConnectionsNeitherBlockNorOutliveTheServer) {
  constexpr int kIdle = 500;
  testing::TempDir dir;
  std::ofstream(dir.path() / "firmware.bin") << "firmware image";
  auto bus = std::make_shared<SignalBus>();
  auto server = std::make_shared<MyHTTPThread>(bus, 0, dir.path());
  server->start();
  std::uint16_t port = 0;
  for (int i = 0; i < 500 && (port = server->bound_port()) == 0; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_NE(port, 0);

  [[maybe_unused]] const std::size_t rss_before = test::rss_bytes();
  const long overflows_before = listen_overflows();
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    const int fd = test::connect_loopback(port);
    ASSERT_GE(fd, 0) << "connection " << i;
    idle.push_back(fd);
  }
  // However slowly the server accepted them, none was turned away for a full queue (that costs
  // the client a second per retry). Where the system keeps no such counter there is nothing to
  // compare, and the check is skipped rather than passed.
  if (overflows_before >= 0) {
    EXPECT_EQ(listen_overflows(), overflows_before);
  } else {
    std::printf("No ListenOverflows counter in /proc/net/netstat: dropped attempts not checked\n");
  }
  // Half of them start a request and never finish it.
  for (int i = 0; i < kIdle; i += 2) ::send(idle[i], "GET /firm", 9, MSG_NOSIGNAL);

  const int fresh = test::connect_loopback(port);
  ASSERT_GE(fresh, 0);
  const std::string request = "GET /firmware.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ::send(fresh, request.data(), request.size(), MSG_NOSIGNAL);
  const std::string reply = read_to_end(fresh);
  ::close(fresh);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("\r\n\r\nfirmware image"), std::string::npos) << reply;
  // A thread and a few buffers per connection, nothing that grows with the wait. Under
  // ThreadSanitizer every thread carries megabytes of the sanitizer's own bookkeeping, which
  // says nothing about what the server buffers, so only the other builds weigh it.
#if !defined(__SANITIZE_THREAD__)
  EXPECT_LT(test::rss_bytes(), rss_before + (std::size_t{128} << 20)) << "before: " << rss_before;
#endif

  // Stopping returns although every idle connection is still open on our side, and the server
  // lets go of all of them.
  server->shutdown();
  server.reset();
  std::size_t still_open = 0;
  for (int round = 0; round < 300; ++round) {
    still_open = 0;
    for (int fd : idle) still_open += closed_by_server(fd) ? 0 : 1;
    if (still_open == 0) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(still_open, 0u);
  for (int fd : idle) ::close(fd);
}

// ---- HTTP clients that never finish a request ----

// Threads of this process.
std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// A file server on a port the system picks, serving a folder with firmware.bin.
struct FileServer {
  explicit FileServer(HttpServerLimits limits = {}) {
    std::ofstream(dir.path() / "firmware.bin") << "firmware image";
    server = std::make_shared<MyHTTPThread>(bus, 0, dir.path(), limits);
    server->start();
    for (int i = 0; i < 500 && (port = server->bound_port()) == 0; ++i)
      std::this_thread::sleep_for(10ms);
  }
  ~FileServer() {
    if (server) server->shutdown();
  }
  // The log lines published so far.
  std::vector<std::string> logs() {
    std::lock_guard l(m);
    return lines;
  }
  bool served_firmware() {
    const int fd = test::connect_loopback(port);
    if (fd < 0) return false;
    const std::string request =
        "GET /firmware.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    const std::string reply = read_to_end(fd);
    ::close(fd);
    return reply.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 &&
           reply.find("\r\n\r\nfirmware image") != std::string::npos;
  }

  testing::TempDir dir;
  std::shared_ptr<SignalBus> bus = std::make_shared<SignalBus>();
  std::mutex m;
  std::vector<std::string> lines;
  SignalBus::Subscription sub = bus->subscribe<ServerStatus>([this](const ServerStatus& s) {
    std::lock_guard l(m);
    if (s.kind == ServerStatus::Kind::log) lines.push_back(s.text);
  });
  std::shared_ptr<MyHTTPThread> server;
  std::uint16_t port = 0;
};

// A request line, a header line and a header block of 100 MB with no end: the server answers
// as soon as the cap is passed, holds no more than a few hundred KB meanwhile, and serves the
// next client.
TEST(HostilePeers, AHundredMegabyteHttpRequestHeadIsRefusedAtItsCap) {
  struct Case {
    const char* name;
    std::string start;  // sent first
    std::string piece;  // then this, again and again
    const char* answer;
    const char* logged;  // the request line as logged
  };
  std::string many_headers;
  for (int i = 0; i < 1024; ++i) many_headers += "X-" + std::to_string(i) + ": y\r\n";
  const Case cases[] = {
      {"request line", "GET /", std::string(1 << 16, 'a'), "HTTP/1.1 414 URI Too Long\r\n",
       "\"\" 414 -"},
      {"header line", "GET /firmware.bin HTTP/1.1\r\nX-Long: ", std::string(1 << 16, 'a'),
       "HTTP/1.1 431 Request Header Fields Too Large\r\n", "\"GET /firmware.bin HTTP/1.1\" 431 -"},
      {"header block", "GET / HTTP/1.1\r\n", many_headers,
       "HTTP/1.1 431 Request Header Fields Too Large\r\n", "\"GET / HTTP/1.1\" 431 -"},
  };
  FileServer files;
  ASSERT_NE(files.port, 0);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const int fd = test::connect_loopback(files.port);
    ASSERT_GE(fd, 0);
    std::atomic<std::size_t> streamed{0};
    std::string reply;
    const auto peak = test::heap_peak_growth([&] {
      std::thread writer([&] {
        std::size_t sent = 0;
        if (::send(fd, k.start.data(), k.start.size(), MSG_NOSIGNAL) < 0) return;
        while (sent < kHugeLine) {
          const long n = ::send(fd, k.piece.data(), k.piece.size(), MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        streamed = sent;
        ::shutdown(fd, SHUT_WR);
      });
      reply = read_to_end(fd);
      writer.join();
    });
    ::close(fd);
    EXPECT_EQ(reply.rfind(k.answer, 0), 0u) << reply.substr(0, 200);
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
    if (peak) {
      std::printf("%s: heap peak growth %zu KiB while %zu MiB were streamed\n", k.name, *peak >> 10,
                  streamed.load() >> 20);
      EXPECT_LT(*peak, std::size_t{512} << 10) << "streamed " << streamed.load();
    }
    EXPECT_TRUE(files.served_firmware());
  }
  // Each refusal is logged as the window shows errors: the code and reason, then the request
  // line that arrived (none for a request line over the cap).
  const auto logs = files.logs();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"code 414, message URI Too Long", cases[0].logged},
      {"code 431, message Request Header Fields Too Large", cases[1].logged},
      {"code 431, message Request Header Fields Too Large", cases[2].logged},
  };
  std::size_t at = 0;
  for (const auto& [code, line] : expected) {
    SCOPED_TRACE(code);
    while (at < logs.size() && !logs[at].ends_with(code)) ++at;
    ASSERT_LT(at + 1, logs.size());
    EXPECT_TRUE(logs[at + 1].ends_with(line)) << logs[at + 1];
    ++at;
  }
}

// More connections than the server serves at once, each dripping a request a byte at a time:
// the connections served stay within the bound, each dripping one is answered 408 or closed,
// and a fresh client is served every time it comes. Once the server stops, none of its
// threads is left.
TEST(HostilePeers, DrippingHttpConnectionsPastTheBoundNeitherHoldThreadsNorKeepClientsOut) {
  constexpr int kHostile = 40;
  HttpServerLimits limits;
  limits.max_connections = 8;
  limits.request_deadline = 2s;
  const std::size_t threads_before = thread_count();
  auto files = std::make_unique<FileServer>(limits);
  ASSERT_NE(files->port, 0);
  const std::size_t threads_serving = thread_count();  // the server's own thread has started

  std::vector<int> hostile;
  for (int i = 0; i < kHostile; ++i) {
    const int fd = test::connect_loopback(files->port);
    ASSERT_GE(fd, 0);
    ::send(fd, "GET /", 5, MSG_NOSIGNAL);
    hostile.push_back(fd);
  }
  // One byte to each connection every 300 ms; what the server answers is read as it comes
  // (well before the server closes: a byte dripped after the close resets the connection and
  // may take the answer with it), and a connection the server closed is left alone.
  std::vector<std::string> replies(kHostile);
  std::vector<char> closed(kHostile, 0);
  std::atomic<int> closed_count{0};
  std::atomic<bool> dripping{true};
  std::thread drip([&] {
    while (dripping) {
      for (int i = 0; i < kHostile; ++i) {
        if (closed[i]) continue;
        ::send(hostile[i], "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        char buf[4096];
        for (;;) {
          const long n = ::recv(hostile[i], buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) {
            replies[i].append(buf, static_cast<std::size_t>(n));
            continue;
          }
          if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            closed[i] = 1;
            ++closed_count;
          }
          break;
        }
      }
      std::this_thread::sleep_for(300ms);
    }
  });
  std::size_t most_threads = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(files->served_firmware());
    most_threads = std::max(most_threads, thread_count());
    std::this_thread::sleep_for(1s);
  }
  // Every dripping connection ends: those served get the deadline's answer, the others are
  // closed to make room.
  for (int i = 0; i < 200 && closed_count < kHostile; ++i) std::this_thread::sleep_for(100ms);
  dripping = false;
  drip.join();
  EXPECT_EQ(closed_count.load(), kHostile);
  std::size_t timed_out = 0;
  for (const auto& reply : replies) {
    if (reply.rfind("HTTP/1.1 408 Request Timeout\r\n", 0) == 0) ++timed_out;
    EXPECT_TRUE(reply.empty() || reply.rfind("HTTP/1.1 408", 0) == 0) << reply.substr(0, 100);
  }
  for (int fd : hostile) ::close(fd);
  EXPECT_GE(timed_out, 1u);
  // The drip thread, and at most one thread per connection served.
  EXPECT_LE(most_threads, threads_serving + 1 + limits.max_connections);
  EXPECT_TRUE(files->served_firmware()) << "after the drip";

  files->server->shutdown();
  EXPECT_EQ(thread_count(), threads_before) << "threads left once the server has stopped";
  files.reset();
}

}  // namespace
}  // namespace tavrin
