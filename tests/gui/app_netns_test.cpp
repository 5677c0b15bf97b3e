// The real program in a network namespace (root only): a real dhclient's DHCPREQUEST and a
// simulated device's answer to the program's own discovery broadcasts, both sent from a second
// namespace over a veth link, show up in the running program's unit list (read back from the
// state file it keeps while it runs) and survive the end of the session.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/version.hpp"
#include "e2e/support/devsim_process.cpp"
#include "e2e/support/netns.hpp"
#include "support/gui_test_main.hpp"
#include "unit/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using namespace tavrin;

namespace {

// The saved unit with this MAC address, or null while there is none (or the file is mid-way).
Json saved_unit(const fs::path& state, const std::string& mac) {
  try {
    Json j = Json::parse(tavrin::testing::read_text(state));
    for (const auto& u : j.at("main_list"))
      if (u.value("mac_address", "") == mac) return u;
  } catch (const std::exception&) {
  }
  return nullptr;
}

}  // namespace

TEST(AppInNetns, ArrivalsFromAnotherNamespaceReachTheRunningProgramsListAndStateFile) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root; skipped";
  if (!e2e::have_program("ip") || !e2e::have_program("dhclient"))
    GTEST_SKIP() << "iproute2 and isc-dhcp-client are needed; skipped";

  const fs::path root =
      fs::temp_directory_path() / ("tavrin-app-netns-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "Tavrin");
  const fs::path state = root / "Tavrin" / "Tavrin.json";

  e2e::NetnsPair net;
  const std::string dhcp_mac = "02:00:5e:44:55:66";
  e2e::sh("ip -n " + net.client + " link set " + net.client_if + " address " + dhcp_mac);
  e2e::sh("ip -n " + net.server + " addr add 10.214.0.1/24 dev " + net.server_if);
  e2e::sh("ip -n " + net.client + " addr add 10.214.0.2/24 dev " + net.client_if);

  // The program, with its storage in the temporary folder, on the real ports 67 and 4197 of
  // the server namespace (nothing else uses them there).
  ::setenv("LOCALAPPDATA", root.c_str(), 1);
  const fs::path exe = fs::path(TAVRIN_BINARY_DIR) / "tavrin";
  e2e::ChildProcess app({"ip", "netns", "exec", net.server, exe.string()}, root / "app.log");
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (tavrin::testing::read_text(root / "app.log")
                 .find(std::string("Tavrin ") + tavrin::kVersion + " started") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_NE(tavrin::testing::read_text(root / "app.log")
                .find(std::string("Tavrin ") + tavrin::kVersion + " started"),
            std::string::npos)
      << tavrin::testing::read_text(root / "app.log");

  // A simulated device that hears the program's broadcasts on the default discovery port.
  Json device = {{"hostname", "ns-disp"},
                 {"mac", "00:60:9f:cc:00:01"},
                 {"bind", "10.214.0.2"},
                 {"telnet", false},
                 {"descriptor", "display.json"}};
  std::unique_ptr<e2e::DevsimProcess> sim;
  e2e::in_netns(net.client, [&] {
    sim = std::make_unique<e2e::DevsimProcess>(
        Json{{"discovery_listen", {"0.0.0.0"}}, {"devices", {device}}});
  });
  auto dhclient =
      e2e::start_rebooting_dhclient(root, net.client, net.client_if, "ns-panel-7", "10.214.0.77");

  Json from_dhcp, from_disco;
  deadline = std::chrono::steady_clock::now() + 60s;
  while ((from_dhcp.is_null() || from_disco.is_null()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    from_dhcp = saved_unit(state, dhcp_mac);
    from_disco = saved_unit(state, "00:60:9f:cc:00:01");
  }
  ASSERT_FALSE(from_dhcp.is_null())
      << "state file:\n"
      << tavrin::testing::read_text(state) << "\nprogram:\n"
      << tavrin::testing::read_text(root / "app.log") << "\ndhclient:\n"
      << tavrin::testing::read_text(root / "dhclient.log");
  ASSERT_FALSE(from_disco.is_null()) << tavrin::testing::read_text(state) << "\n"
                                     << tavrin::testing::read_text(root / "app.log");
  EXPECT_EQ(from_dhcp["hostname"], "ns-panel-7");
  EXPECT_EQ(from_dhcp["ip_address"], "10.214.0.77");
  EXPECT_EQ(from_dhcp["status"], "DHCP");
  EXPECT_EQ(from_disco["hostname"], "ns-disp");
  EXPECT_EQ(from_disco["ip_address"], "10.214.0.2");
  EXPECT_EQ(from_disco["status"], "Disco");

  // The end of the session keeps both, once each (the device answers every cycle's broadcasts).
  ::kill(app.pid(), SIGTERM);
  int status = app.wait_for_exit(20s);
  ASSERT_TRUE(WIFEXITED(status)) << tavrin::testing::read_text(root / "app.log");
  EXPECT_EQ(WEXITSTATUS(status), 0);
  Json saved = Json::parse(tavrin::testing::read_text(state));
  int dhcp_count = 0, disco_count = 0;
  for (const auto& u : saved["main_list"]) {
    dhcp_count += u.value("mac_address", "") == dhcp_mac;
    disco_count += u.value("mac_address", "") == "00:60:9f:cc:00:01";
  }
  EXPECT_EQ(dhcp_count, 1);
  EXPECT_EQ(disco_count, 1);
  dhclient.reset();
  sim.reset();
  fs::remove_all(root);
}

int main(int argc, char** argv) {
  return test::run_gui_tests(argc, argv);
}
