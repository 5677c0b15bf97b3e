// Discovery across two network namespaces joined by a veth pair: a real dhclient in one sends a
// DHCPREQUEST that the listener in the other publishes, and the simulator in one answers the
// real broadcasts of VAvorezi discovery in the other. Needs root; skipped otherwise.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/signals.hpp"
#include "core/unit_list_logic.hpp"
#include "discovery/dhcp_listener.hpp"
#include "discovery/vavorezi_discovery.hpp"
#include "e2e/support/devsim_process.hpp"

extern char** environ;

namespace tavrin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool have_program(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

void sh(const std::string& cmd) {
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
  std::string server, client, server_if, client_if;
};

// Runs fn on a thread that has entered the namespace; sockets, threads and processes it
// creates belong to that namespace.
void in_netns(const std::string& ns, const std::function<void()>& fn) {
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

class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> args, const fs::path& log) {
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
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(50ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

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

  // INIT-REBOOT from a lease that is still valid: the client broadcasts a DHCPREQUEST with the
  // leased address (option 50) and its host name (option 12), no server needed.
  std::ofstream(work_ / "dhclient.conf") << "send host-name \"tavrin-ns-test\";\n"
                                            "initial-interval 1;\nreboot 10;\n";
  std::ofstream(work_ / "dhclient.leases")
      << "lease {\n  interface \"" << net_->client_if << "\";\n"
      << "  fixed-address 10.213.0.77;\n  option subnet-mask 255.255.255.0;\n"
      << "  option dhcp-lease-time 86400;\n"
      << "  renew 4 2037/01/01 00:00:00;\n  rebind 4 2037/01/01 00:00:00;\n"
      << "  expire 4 2037/01/01 00:00:00;\n}\n";
  ChildProcess dhclient(
      {"ip", "netns", "exec", net_->client, "dhclient", "-4", "-d", "-cf",
       (work_ / "dhclient.conf").string(), "-lf", (work_ / "dhclient.leases").string(), "-pf",
       (work_ / "dhclient.pid").string(), "-sf", "/bin/true", net_->client_if},
      work_ / "dhclient.log");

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
