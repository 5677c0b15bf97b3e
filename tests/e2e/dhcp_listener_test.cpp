// The DHCP listener over a real UDP socket on loopback (a high port instead of 67).
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <thread>

#include "core/signals.hpp"
#include "discovery/dhcp_listener.hpp"
#include "discovery/discovery_service.hpp"
#include "net/udp_socket.hpp"
#include "support/dhcp_datagram.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::dhcp_request;
using test::mac_bytes;

// Everything published on the bus by the listener, in order.
struct Arrivals {
  // The callback runs on whatever thread publishes to the bus, so each append happens under the
  // mutex and wakes any waiter. sub is declared after m, cv and got, so all three are constructed
  // before the callback is registered.
  explicit Arrivals(SignalBus& bus)
      : sub(bus.subscribe<IncomingDHCP>([this](const IncomingDHCP& s) {
          std::lock_guard l(m);
          got.push_back(s);
          cv.notify_all();
        })) {}
  bool wait_for_count(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock l(m);
    // The predicate is rechecked on every wakeup, so spurious wakeups are ignored. The call
    // returns false if fewer than n signals have arrived by the timeout.
    return cv.wait_for(l, timeout, [&] { return got.size() >= n; });
  }
  // Returns a copy taken under the lock, so assertions never read got while the bus thread may be
  // appending.
  std::vector<IncomingDHCP> snapshot() {
    std::lock_guard l(m);
    return got;
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<IncomingDHCP> got;
  SignalBus::Subscription sub;
};

class DHCPListenerLoopback : public ::testing::Test {
 protected:
  // The listener is constructed with port 0, so the real port is only known once
  // wait_until_listening reports it. If no port is reported, ASSERT_TRUE stops the test before
  // send is used.
  void SetUp() override {
    listener.start();
    auto p = listener.wait_until_listening(5s);
    ASSERT_TRUE(p.has_value());
    port = *p;
  }
  void send(const std::string& datagram) { client.send_to(datagram, "127.0.0.1", port); }

  SignalBus bus;
  // Declared before listener, so the subscription exists before the listener starts and nothing
  // published early is missed.
  Arrivals arrivals{bus};
  DHCPListener listener{bus, "127.0.0.1", 0};
  UdpSocket client;
  std::uint16_t port = 0;
};

// Of the six datagrams, only largest and ctrl-7 are expected to be published. This pins the size
// limit at exactly kMaxDatagram bytes accepted and one byte more rejected.
TEST_F(DHCPListenerLoopback, PublishesRequestsAndSkipsEverythingElse) {
  const std::uint32_t ip_a = 0xC0A80117, ip_b = 0xC0A80118;  // .23 and .24
  std::string oversized = dhcp_request(mac_bytes(1), ip_a, "too-big");
  oversized.resize(DHCPListener::kMaxDatagram + 1, '\0');
  std::string largest = dhcp_request(mac_bytes(2), ip_b, "largest");
  largest.resize(DHCPListener::kMaxDatagram, '\0');  // zero bytes after End are never read
  std::string discover = dhcp_request(mac_bytes(3), ip_a, "discover");
  discover[242] = 1;
  std::string truncated = dhcp_request(mac_bytes(4), ip_a, "cut");
  truncated.back() = 0x0c;  // End replaced by a code with no length byte

  send(oversized);
  send(discover);
  send(truncated);
  // A BOOTP message carrying only the given options and a hostname; it is expected not to be
  // published.
  send(test::bootp_message(mac_bytes(5),
                           std::string("\x35\x01\x03", 3) + test::dhcp_option(12, "renewing")));
  send(largest);
  // A MAC with bytes outside the mac_bytes pattern checks lowercase, colon-separated formatting.
  send(dhcp_request(std::string("\x00\x60\x9f\x12\xab\xcd", 6), ip_a, "ctrl-7"));

  // Waiting for two signals and then asserting exactly two confirms that none of the four other
  // datagrams was published.
  ASSERT_TRUE(arrivals.wait_for_count(2, 10s));
  // Loopback keeps one sender's order: by the time the last datagram is published, everything
  // sent before it has been either published or dropped.
  auto got = arrivals.snapshot();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].hostname, "largest");
  EXPECT_EQ(got[0].mac_address, "02:00:00:00:00:02");
  EXPECT_EQ(got[0].ip_address, "192.168.1.24");
  EXPECT_EQ(got[1].hostname, "ctrl-7");
  EXPECT_EQ(got[1].mac_address, "00:60:9f:12:ab:cd");
  EXPECT_EQ(got[1].ip_address, "192.168.1.23");
}

TEST_F(DHCPListenerLoopback, BurstOfAThousandLosesNothing) {
  constexpr std::uint32_t kCount = 1000;
  for (std::uint32_t i = 0; i < kCount; ++i)
    send(dhcp_request(mac_bytes(i), 0x0A000000 + i, "unit-" + std::to_string(i)));
  ASSERT_TRUE(arrivals.wait_for_count(kCount, 30s)) << arrivals.snapshot().size() << " arrived";
  std::set<std::string> macs, ips;
  for (const auto& a : arrivals.snapshot()) {
    macs.insert(a.mac_address);
    ips.insert(a.ip_address);
  }
  // Sets collapse duplicates, so a count of kCount means no datagram was lost and none was
  // published twice.
  EXPECT_EQ(macs.size(), kCount);
  EXPECT_EQ(ips.size(), kCount);
  EXPECT_TRUE(ips.count("10.0.3.231"));  // 999
}

TEST_F(DHCPListenerLoopback, ShutdownSignalEndsTheThreadAndPublishesNothingMore) {
  send(dhcp_request(mac_bytes(7), 0x0A000007, "before"));
  ASSERT_TRUE(arrivals.wait_for_count(1, 10s));
  std::this_thread::sleep_for(200ms);  // the listener is back in its idle pause
  // The Shutdown signal alone must stop the listener thread; the test never calls a stop method on
  // the listener.
  bus.publish(Shutdown{});
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // Polls for up to 5s rather than sleeping a fixed time, so a fast shutdown does not slow the
  // test.
  while (!listener.finished() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(listener.finished());
  send(dhcp_request(mac_bytes(8), 0x0A000008, "after"));
  // Gives a still-running listener time to publish, so a count of one shows nothing was received
  // after shutdown.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(arrivals.snapshot().size(), 1u);
}

TEST(DHCPListenerSetup, PortHeldExclusivelyReportsSocketInUse) {
  UdpSocket holder;
  holder.bind("127.0.0.1", 0, false);  // no address reuse: nobody else may bind the port

  SignalBus bus;
  std::mutex m;
  std::vector<DHCPListenerStatus> statuses;
  std::vector<std::string> notices;
  auto sub = bus.subscribe<DHCPListenerStatus>([&](const DHCPListenerStatus& s) {
    std::lock_guard l(m);
    statuses.push_back(s);
    if (auto n = DiscoveryService::notice(s)) notices.push_back(*n);
  });
  auto vavorezi_sub =
      bus.subscribe<VAvoreziDiscoveryStatus>([&](const VAvoreziDiscoveryStatus& s) {
        std::lock_guard l(m);
        if (auto n = DiscoveryService::notice(s)) notices.push_back(*n);
      });
  DiscoveryService::Settings settings;
  settings.dhcp_bind_address = "127.0.0.1";
  // The DHCP listener and the VAvorezi discovery are both pointed at the held port, so each of
  // them must fail to bind.
  settings.dhcp_port = holder.local_port();
  settings.vavorezi.bind_address = "127.0.0.1";
  settings.vavorezi.listen_port = holder.local_port();
  settings.vavorezi.fixed_targets = {};
  // An empty interface list leaves the VAvorezi discovery with no targets beyond the empty fixed
  // list.
  settings.vavorezi.interfaces = [] { return std::vector<Ipv4Interface>{}; };
  DiscoveryService service(bus, settings);
  service.start();
  EXPECT_FALSE(service.dhcp_listener().wait_until_listening(5s).has_value());
  EXPECT_FALSE(service.vavorezi_discovery().wait_until_listening(5s).has_value());
  // The thread reports the failure, then ends: give it the moment it needs.
  for (int i = 0; i < 500 && !service.dhcp_listener().finished(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(service.dhcp_listener().finished());

  std::lock_guard l(m);
  // Only the DHCP listener publishes DHCPListenerStatus, and it reports the bind failure exactly
  // once.
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].sender, &service.dhcp_listener());
  EXPECT_EQ(statuses[0].data, ordered_json({{"Error", "Socket in use"}}));
  ASSERT_EQ(notices.size(), 2u);
  // A set is used because the two services report on their own threads, so the order of their
  // notices is not fixed.
  std::set<std::string> texts(notices.begin(), notices.end());
  EXPECT_TRUE(texts.count("DHCP listening unavailable: bind: Address already in use"))
      << notices[0] << " | " << notices[1];
  EXPECT_TRUE(texts.count("VAvorezi discovery unavailable: bind: Address already in use"))
      << notices[0] << " | " << notices[1];
}

}  // namespace
}  // namespace tavrin
