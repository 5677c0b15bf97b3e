// VAvorezi discovery against the device simulator on loopback (non-default ports), plus the
// listening socket's sharing rule and shutdown.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/signals.hpp"
#include "discovery/vavorezi_discovery.hpp"
#include "e2e/support/devsim_process.hpp"
#include "net/tcp_connection.hpp"
#include "net/udp_socket.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Binding to port 0 lets the OS pick a port, which is read back before the probe socket is
// destroyed and the port released.
std::uint16_t free_udp_port(const std::string& address) {
  UdpSocket probe;
  probe.bind(address, 0, false);
  return probe.local_port();
}

// Both subscriptions append under m, and cv wakes wait_for_count on each new device. statuses has
// no wait of its own, so tests lock m before reading it.
struct Discovered {
  explicit Discovered(SignalBus& bus)
      : sub(bus.subscribe<DiscoveredVAvoreziDevice>([this](const DiscoveredVAvoreziDevice& d) {
          std::lock_guard l(m);
          got.push_back(d);
          cv.notify_all();
        })),
        status_sub(bus.subscribe<VAvoreziDiscoveryStatus>([this](const VAvoreziDiscoveryStatus& s) {
          std::lock_guard l(m);
          statuses.push_back(s.data);
        })) {}
  bool wait_for_count(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock l(m);
    // The predicate form also returns at once when the count was reached before the wait began,
    // and it ignores spurious wakeups.
    return cv.wait_for(l, timeout, [&] { return got.size() >= n; });
  }
  std::vector<DiscoveredVAvoreziDevice> snapshot() {
    std::lock_guard l(m);
    // Returns a copy, so the caller reads the devices without holding m.
    return got;
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<DiscoveredVAvoreziDevice> got;
  std::vector<ordered_json> statuses;
  SignalBus::Subscription sub, status_sub;
};

// Only the loopback network is enumerated, so the one directed broadcast goes to
// 127.255.255.255 and nothing leaves the machine.
VAvoreziDiscovery::Settings loopback_settings(std::uint16_t listen_port, std::uint16_t send_port) {
  VAvoreziDiscovery::Settings s;
  s.bind_address = "127.0.0.1";
  s.listen_port = listen_port;
  s.send_port = send_port;
  s.period = 60s;  // one cycle during the test
  s.fixed_targets = {};
  s.interfaces = [] { return std::vector<Ipv4Interface>{{"lo", "127.0.0.1", "255.0.0.0"}}; };
  return s;
}

// Four simulated devices: a and b answer normally, while the other two are set up with a "garbage"
// and a "close_mid_line" fault for disco. Only a and b may be published, each exactly once.
TEST(VAvoreziDiscoveryDevsim, EachSimulatedDeviceArrivesOnce) {
  // The simulator listens on device_port, and discovery sends its requests there through
  // send_port.
  const std::uint16_t device_port = free_udp_port("127.0.0.1");
  nlohmann::ordered_json device_a = {{"hostname", "disco-a"}, {"mac", "00:60:9f:aa:00:01"},
                                     {"bind", "127.0.9.1"},   {"vavorezi_port", 0},
                                     {"telnet", false},       {"descriptor", "controller.json"}};
  nlohmann::ordered_json device_b = device_a;
  device_b["hostname"] = "disco-b";
  device_b["mac"] = "00:60:9f:aa:00:02";
  device_b["bind"] = "127.0.9.2";
  device_b["ip"] = "10.20.30.40";  // the answer's address is published, not the sender's
  nlohmann::ordered_json broken = device_a;
  broken["hostname"] = "disco-garbage";
  broken["mac"] = "00:60:9f:aa:00:03";
  broken["bind"] = "127.0.9.3";
  // The fault settings are tied to the disco keyword, so this device's discovery answer is the one
  // affected.
  broken["fault"] = "garbage";
  broken["fault_keywords"] = {"disco"};
  nlohmann::ordered_json halved = device_a;
  halved["hostname"] = "disco-halved";
  halved["mac"] = "00:60:9f:aa:00:04";
  halved["bind"] = "127.0.9.4";
  halved["fault"] = "close_mid_line";
  halved["fault_keywords"] = {"disco"};
  nlohmann::ordered_json fleet = {{"discovery_port", device_port},
                                  {"discovery_listen", {"127.255.255.255"}},
                                  {"devices", {device_a, device_b, broken, halved}}};
  e2e::DevsimProcess sim(fleet);

  SignalBus bus;
  Discovered discovered(bus);
  VAvoreziDiscovery discovery(bus, true,
                              loopback_settings(free_udp_port("127.0.0.1"), device_port));
  discovery.start();
  ASSERT_TRUE(discovery.wait_until_listening(5s));
  // Waits for the two good devices, then sleeps so that late, duplicate or faulty answers would
  // still be counted.
  ASSERT_TRUE(discovered.wait_for_count(2, 15s));
  std::this_thread::sleep_for(1500ms);  // late or duplicate answers would show up now

  std::map<std::string, DiscoveredVAvoreziDevice> by_mac;
  auto got = discovered.snapshot();
  // Keyed by MAC address: two entries in got and two in by_mac means no device arrived twice.
  for (const auto& d : got) by_mac[d.mac_address] = d;
  EXPECT_EQ(got.size(), 2u);
  ASSERT_EQ(by_mac.size(), 2u);
  EXPECT_EQ(by_mac["00:60:9f:aa:00:01"].hostname, "disco-a");
  EXPECT_EQ(by_mac["00:60:9f:aa:00:01"].ip_address, "127.0.9.1");
  EXPECT_EQ(by_mac["00:60:9f:aa:00:02"].hostname, "disco-b");
  EXPECT_EQ(by_mac["00:60:9f:aa:00:02"].ip_address, "10.20.30.40");
  EXPECT_GE(discovery.cycles_sent(), 1u);
  std::lock_guard l(discovered.m);
  // Exactly one status, Running, is expected; the faulty devices add no error status.
  EXPECT_EQ(discovered.statuses, std::vector<ordered_json>{ordered_json({{"Status", "Running"}})});
}

class VAvoreziDiscoveryListener : public ::testing::Test {
 protected:
  // A listen port of 0 lets the OS choose. The port actually bound is stored in port for send().
  void start(bool be_nice) {
    // Requests go to a port nobody listens on: this fixture drives the listener by hand.
    discovery = std::make_unique<VAvoreziDiscovery>(
        bus, be_nice, loopback_settings(0, free_udp_port("127.0.0.1")));
    discovery->start();
    // wait_until_listening yields the bound port, or nothing if listening never started.
    auto p = discovery->wait_until_listening(5s);
    ASSERT_TRUE(p);
    port = *p;
  }
  // Sends one datagram from the client socket to the listener on loopback.
  void send(const std::string& text) { client.send_to(text, "127.0.0.1", port); }

  SignalBus bus;
  Discovered discovered{bus};
  std::unique_ptr<VAvoreziDiscovery> discovery;
  UdpSocket client;
  std::uint16_t port = 0;
};

// Of the four datagrams, only the last may be published. The others are discovery's own request
// text, an answer without "mac", and an answer behind 1100 leading spaces. The last answer ends
// with CRLF and must still be accepted.
TEST_F(VAvoreziDiscoveryListener, OnlyCompleteAnswersArePublished) {
  start(true);
  send(VAvoreziDiscovery::discovery_request(port));  // what our own broadcast looks like
  send(R"(@disco {"name":"no-mac","ip":"10.0.0.1"})");
  send(std::string(1100, ' ') + R"(@disco {"name":"big","mac":"m","ip":"10.0.0.2"})");
  send("@disco {\"name\":\"last\",\"mac\":\"00:60:9f:00:00:09\",\"ip\":\"10.0.0.9\"}\r\n");
  ASSERT_TRUE(discovered.wait_for_count(1, 10s));
  auto got = discovered.snapshot();
  // Checks that exactly one device was published, so none of the first three datagrams got
  // through.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hostname, "last");
  EXPECT_EQ(got[0].mac_address, "00:60:9f:00:00:09");
  EXPECT_EQ(got[0].ip_address, "10.0.0.9");
}

// With be_nice true, a second socket can bind the listener's port with sharing. With false, the
// same bind throws NetError.
TEST_F(VAvoreziDiscoveryListener, SharesThePortOnlyWhenBeingNice) {
  start(true);
  UdpSocket other;
  EXPECT_NO_THROW(other.bind("127.0.0.1", port, true));
  // Destroys the first discovery before start builds a new one. The new one gets its own port from
  // 0, which is then refused to other sockets.
  discovery.reset();

  start(false);
  UdpSocket refused;
  EXPECT_THROW(refused.bind("127.0.0.1", port, true), NetError);
}

// holder binds the listen port without sharing, so discovery cannot listen. It must still send a
// request every 200 ms to the fixed target, the only destination since no interfaces are
// enumerated.
TEST_F(VAvoreziDiscoveryListener, PortHeldExclusivelyStopsListeningButNotSending) {
  const std::uint16_t target = free_udp_port("127.0.0.1");
  UdpSocket receiver;  // stands in for a device: counts the requests that still go out
  receiver.bind("127.0.0.1", target, false);
  UdpSocket holder;
  holder.bind("127.0.0.1", 0, false);

  auto settings = loopback_settings(holder.local_port(), target);
  settings.fixed_targets = {"127.0.0.1"};
  settings.interfaces = [] { return std::vector<Ipv4Interface>{}; };
  settings.period = 200ms;
  VAvoreziDiscovery d(bus, true, settings);
  d.start();
  // Binding fails, so this returns no port within the five seconds.
  EXPECT_FALSE(d.wait_until_listening(5s));
  int requests = 0;
  // Stops after three requests or ten seconds, whichever comes first, polling in 500 ms waits.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       requests < 3 && std::chrono::steady_clock::now() < deadline;) {
    if (!receiver.wait_readable(500ms)) continue;
    if (auto got = receiver.receive_from()) {
      // Each request names the port discovery tried to listen on, which is holder's port.
      EXPECT_EQ(got->data, VAvoreziDiscovery::discovery_request(holder.local_port()));
      ++requests;
    }
  }
  EXPECT_EQ(requests, 3);
  std::lock_guard l(discovered.m);
  // The failed bind shows up as a single "Socket in use" status and nothing else.
  EXPECT_EQ(discovered.statuses,
            std::vector<ordered_json>{ordered_json({{"Error", "Socket in use"}})});
}

TEST_F(VAvoreziDiscoveryListener, NothingPublishedAfterShutdown) {
  start(true);
  // Publishes Shutdown and then sends an answer later, which must not be published.
  bus.publish(Shutdown{});
  std::this_thread::sleep_for(1500ms);  // both loops have seen the flag
  send(R"(@disco {"name":"late","mac":"m","ip":"10.0.0.3"})");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(discovered.snapshot().empty());
  // Times the destruction, which must finish in under three seconds once both loops have seen
  // shutdown.
  auto start = std::chrono::steady_clock::now();
  discovery.reset();  // joins both threads
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace tavrin
