// Discovery across two network namespaces joined by a veth pair: a real dhclient in one sends a
// DHCPREQUEST that the listener in the other publishes, and the simulator in one answers the
// real broadcasts of VAvorezi discovery in the other. Needs root; skipped otherwise.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/signals.hpp"
#include "core/unit_list_logic.hpp"
#include "discovery/dhcp_listener.hpp"
#include "discovery/vavorezi_discovery.hpp"
#include "e2e/support/devsim_process.hpp"
#include "e2e/support/netns.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using e2e::have_program;
using e2e::in_netns;
using e2e::NetnsPair;
using e2e::sh;

template <class Signal>
struct Collected {
  explicit Collected(SignalBus& bus)
      : sub(bus.subscribe<Signal>([this](const Signal& s) {
          std::lock_guard l(m);
          got.push_back(s);
          cv.notify_all();
        })) {}
  bool wait(const std::function<bool(const std::vector<Signal>&)>& done,
            std::chrono::milliseconds timeout) {
    std::unique_lock l(m);
    return cv.wait_for(l, timeout, [&] { return done(got); });
  }
  std::vector<Signal> snapshot() {
    std::lock_guard l(m);
    return got;
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<Signal> got;
  SignalBus::Subscription sub;
};

class DiscoveryNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root; skipped";
    if (!have_program("ip")) GTEST_SKIP() << "iproute2 (ip) is not installed; skipped";
    work_ = fs::temp_directory_path() /
            ("tavrin-netns-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(work_);
    net_ = std::make_unique<NetnsPair>();
  }
  void TearDown() override {
    net_.reset();
    if (!work_.empty()) fs::remove_all(work_);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path work_;
  std::unique_ptr<NetnsPair> net_;
};

TEST_F(DiscoveryNetns, RealDhcpClientRequestIsPublished) {
  if (!have_program("dhclient")) GTEST_SKIP() << "isc-dhcp-client (dhclient) is not installed";
  const std::string mac = "02:00:5e:10:20:30";
  sh("ip -n " + net_->client + " link set " + net_->client_if + " address " + mac);
  sh("ip -n " + net_->server + " addr add 10.213.0.1/24 dev " + net_->server_if);

  SignalBus bus;
  Collected<IncomingDHCP> arrivals(bus);
  std::unique_ptr<DHCPListener> listener;
  in_netns(net_->server, [&] {
    listener = std::make_unique<DHCPListener>(bus);  // every address, port 67
    listener->start();
  });
  ASSERT_TRUE(listener->wait_until_listening(5s));

  auto dhclient = e2e::start_rebooting_dhclient(work_, net_->client, net_->client_if,
                                                "tavrin-ns-test", "10.213.0.77");

  bool arrived = arrivals.wait(
      [&](const auto& got) {
        for (const auto& a : got)
          if (a.mac_address == mac) return true;
        return false;
      },
      30s);
  ASSERT_TRUE(arrived) << "dhclient said:\n" << read(work_ / "dhclient.log");
  for (const auto& a : arrivals.snapshot()) {
    if (a.mac_address != mac) continue;
    EXPECT_EQ(a.hostname, "tavrin-ns-test");
    EXPECT_EQ(a.ip_address, "10.213.0.77");
  }

  // What the main window makes of it: one unit, status "DHCP".
  std::vector<UnitPtr> list;
  Preferences prefs;
  for (const auto& a : arrivals.snapshot())
    merge_arrival(list, Arrival{a.hostname, a.mac_address, a.ip_address, false}, prefs);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->status(), "DHCP");
  EXPECT_EQ(list[0]->hostname(), "tavrin-ns-test");
}

TEST_F(DiscoveryNetns, SimulatorAnswersRealBroadcastsAndMergesByMac) {
  sh("ip -n " + net_->server + " addr add 10.213.1.1/24 dev " + net_->server_if);
  sh("ip -n " + net_->client + " addr add 10.213.1.2/24 dev " + net_->client_if);
  sh("ip -n " + net_->client + " addr add 10.213.1.3/24 dev " + net_->client_if);

  nlohmann::ordered_json a = {{"hostname", "ns-ctrl"},
                              {"mac", "00:60:9f:bb:00:01"},
                              {"bind", "10.213.1.2"},
                              {"telnet", false},
                              {"descriptor", "controller.json"}};
  nlohmann::ordered_json b = a;
  b["hostname"] = "ns-amp";
  b["mac"] = "00:60:9f:bb:00:02";
  b["bind"] = "10.213.1.3";
  // Default ports: inside the namespaces nothing else uses 4197.
  nlohmann::ordered_json fleet = {{"discovery_listen", {"0.0.0.0"}}, {"devices", {a, b}}};
  std::unique_ptr<e2e::DevsimProcess> sim;
  in_netns(net_->client, [&] { sim = std::make_unique<e2e::DevsimProcess>(fleet); });

  SignalBus bus;
  Collected<DiscoveredVAvoreziDevice> found(bus);
  std::unique_ptr<VAvoreziDiscovery> discovery;
  in_netns(net_->server, [&] {
    // Default settings: 255.255.255.255 and the directed broadcast of every interface of the
    // namespace, enumerated for real.
    discovery = std::make_unique<VAvoreziDiscovery>(bus, true);
    discovery->start();
  });
  ASSERT_TRUE(discovery->wait_until_listening(5s));
  // Devices answer every broadcast they hear (the limited and the directed one of each cycle),
  // so the same device arrives several times; the list must still hold it once.
  ASSERT_TRUE(found.wait([](const auto& got) { return got.size() >= 4; }, 20s))
      << found.snapshot().size() << " answers";

  std::vector<UnitPtr> list;
  Preferences prefs;
  for (const auto& d : found.snapshot())
    merge_arrival(list, Arrival{d.hostname, d.mac_address, d.ip_address, true}, prefs);
  ASSERT_EQ(list.size(), 2u);
  for (const auto& u : list) {
    EXPECT_EQ(u->status(), "Disco");
    if (u->mac_address() == "00:60:9f:bb:00:01") {
      EXPECT_EQ(u->hostname(), "ns-ctrl");
      EXPECT_EQ(u->ip_address(), "10.213.1.2");
    } else {
      EXPECT_EQ(u->mac_address(), "00:60:9f:bb:00:02");
      EXPECT_EQ(u->ip_address(), "10.213.1.3");
    }
  }
  discovery.reset();
  sim.reset();
}

}  // namespace
}  // namespace tavrin
