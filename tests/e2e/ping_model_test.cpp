// The multi-ping model against the system's real ping program pinging loopback addresses:
// adding, counting, reset, delete, logging and stopping. Each test stops every pinger it
// started and waits for it, so no ping program outlives the test.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "core/unit.hpp"
#include "tools/multi_ping_model.hpp"
#include "tools/win_ping.hpp"
#include "unit/support/temp_dir.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Waits for a condition that the ping program paces (about one result a second); the bound
// only keeps a broken build from hanging.
bool eventually(const std::function<bool()>& pred, std::chrono::seconds bound = 20s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

UnitPtr unit(const std::string& ip, const std::string& mac = "00:11:22:33:44:55") {
  UnitFields f;
  f.ip_address = ip;
  f.mac_address = mac;
  f.hostname = "host-" + ip;
  return std::make_shared<TavrinUnit>(std::move(f));
}

// Running (not zombie) ping programs whose arguments name ip.
int running_pings_for(const std::string& ip) {
  int n = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  while (dirent* e = readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmd("/proc/" + pid + "/cmdline", std::ios::binary);
    std::string args((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    if (args != std::string("ping\0-O\0-n\0", 11) + ip + std::string(1, '\0')) continue;
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string stat_line;
    std::getline(stat, stat_line);
    const auto close = stat_line.rfind(')');
    if (close != std::string::npos && close + 2 < stat_line.size() && stat_line[close + 2] == 'Z')
      continue;
    ++n;
  }
  closedir(proc);
  return n;
}

class PingModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    update_sub_ = bus_->subscribe<PingModelUpdate>([this](const PingModelUpdate& s) {
      std::lock_guard l(m_);
      updates_.push_back(s.sender);
    });
  }
  void TearDown() override {
    // Stop every pinger this test started and wait for it.
    bus_->publish(Shutdown{});
    for (auto& t : all_targets()) t->stop_thread();
  }
  std::vector<PingUnitPtr> all_targets() {
    std::lock_guard l(m_);
    std::vector<PingUnitPtr> out;
    for (auto& u : updates_)
      for (auto& t : u)
        if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
    return out;
  }
  std::vector<std::vector<PingUnitPtr>> updates() {
    std::lock_guard l(m_);
    return updates_;
  }

  std::shared_ptr<SignalBus> bus_ = std::make_shared<SignalBus>();
  testing::TempDir storage_;
  SignalBus::Subscription update_sub_;
  std::mutex m_;
  std::vector<std::vector<PingUnitPtr>> updates_;
};

TEST_F(PingModelTest, AddsNewAddressesOnlyAndCountsReplies) {
  MultiPing_Model model(bus_, storage_.path());
  auto a = unit("127.0.0.1");
  a->set_attribute("serial", "SN-77");
  model.add({a});
  ASSERT_EQ(updates().size(), 1u);

  // One address already pinged, two new ones: two targets more, one update with all three.
  model.add({unit("127.0.0.1"), unit("127.0.0.2", "aa:bb:cc:dd:ee:02"), unit("127.0.0.3")});
  const auto ups = updates();
  ASSERT_EQ(ups.size(), 2u);
  ASSERT_EQ(ups[1].size(), 3u);
  EXPECT_EQ(ups[1], model.ping_objects());
  EXPECT_EQ(ups[1][0]->ip_address, "127.0.0.1");
  EXPECT_EQ(ups[1][0]->serial, "SN-77");
  EXPECT_EQ(ups[1][0]->obj, a);
  EXPECT_EQ(ups[1][1]->ip_address, "127.0.0.2");
  EXPECT_EQ(ups[1][1]->mac_address, "aa:bb:cc:dd:ee:02");
  EXPECT_EQ(ups[1][1]->hostname, "host-127.0.0.2");
  EXPECT_EQ(ups[1][1]->serial, "");

  // Adding nothing new still tells the window.
  model.add({});
  EXPECT_EQ(updates().size(), 3u);

  for (const auto& t : model.ping_objects()) {
    SCOPED_TRACE(t->ip_address);
    ASSERT_TRUE(eventually([&] { return t->success() >= 2; }));
    const auto history = t->ping_data();
    const auto counts = t->counts();
    EXPECT_GE(history.size(), counts.success + counts.failed);
    EXPECT_EQ(counts.failed, 0u);
    for (const auto& r : history) {
      EXPECT_EQ(r.success, "Yes");
      EXPECT_TRUE(std::regex_match(r.ms_delay, std::regex(R"(\d+(\.\d+)?)"))) << r.ms_delay;
    }
    // Results are kept oldest first.
    for (std::size_t i = 1; i < history.size(); ++i)
      EXPECT_LE(history[i - 1].ping_time, history[i].ping_time);
  }
}

TEST_F(PingModelTest, TwoNewUnitsOfOneAddressBothBecomeTargetsAndKeepTheirOwnResults) {
  std::mutex m;
  std::map<const TavrinUnit*, std::size_t> published;
  auto sub = bus_->subscribe<IncomingPing>([&](const IncomingPing& s) {
    std::lock_guard l(m);
    ++published[s.unit.get()];
  });
  MultiPing_Model model(bus_, storage_.path());
  auto first = unit("127.0.0.4");
  auto second = unit("127.0.0.4");
  model.add({first, second});
  const auto targets = model.ping_objects();
  ASSERT_EQ(targets.size(), 2u);
  ASSERT_TRUE(eventually([&] { return targets[0]->success() >= 2 && targets[1]->success() >= 2; }));
  for (auto& t : targets) t->stop_thread();
  // Every target heard both pingers; each kept only its own unit's results.
  std::lock_guard l(m);
  EXPECT_EQ(targets[0]->success() + targets[0]->failed(), published[first.get()]);
  EXPECT_EQ(targets[1]->success() + targets[1]->failed(), published[second.get()]);
}

TEST_F(PingModelTest, ResetEmptiesTheHistoryAndCountingGoesOn) {
  MultiPing_Model model(bus_, storage_.path());
  model.add({unit("127.0.0.5")});
  auto t = model.ping_objects().at(0);
  ASSERT_TRUE(eventually([&] { return t->success() >= 2; }));
  model.reset(t);
  const auto after = t->counts();
  // A result may land between the reset and the read, never the old ones.
  EXPECT_LE(after.success + after.failed, 1u);
  EXPECT_LE(t->ping_data().size(), 1u);
  ASSERT_TRUE(eventually([&] { return t->success() >= 2; }));
}

TEST_F(PingModelTest, DeleteRemovesTheTargetAndEndsItsPingProgram) {
  MultiPing_Model model(bus_, storage_.path());
  model.add({unit("127.0.0.6"), unit("127.0.0.7")});
  auto gone = model.ping_objects().at(0);
  auto kept = model.ping_objects().at(1);
  ASSERT_TRUE(eventually([&] { return gone->success() >= 1 && kept->success() >= 1; }));
  EXPECT_EQ(running_pings_for("127.0.0.6"), 1);

  model.delete_target(gone);
  ASSERT_EQ(model.ping_objects().size(), 1u);
  EXPECT_EQ(model.ping_objects()[0], kept);
  ASSERT_TRUE(eventually([&] { return gone->thread().finished(); }));
  ASSERT_TRUE(eventually([] { return running_pings_for("127.0.0.6") == 0; }));
  const auto frozen = gone->counts();
  const auto kept_before = kept->success();
  ASSERT_TRUE(eventually([&] { return kept->success() >= kept_before + 2; }));
  EXPECT_EQ(gone->counts().success, frozen.success);
  EXPECT_EQ(running_pings_for("127.0.0.7"), 1);
}

TEST_F(PingModelTest, UnpingableAddressesEndAtOnceWithZeroCounts) {
  MultiPing_Model model(bus_, storage_.path());
  // Empty, an option in disguise, and an address ping itself refuses.
  model.add({unit(""), unit("-c1"), unit("1.2.3.4.5")});
  auto targets = model.ping_objects();
  ASSERT_EQ(targets.size(), 3u);
  for (auto& t : targets) {
    SCOPED_TRACE("'" + t->ip_address + "'");
    ASSERT_TRUE(eventually([&] { return t->thread().finished(); }));
    EXPECT_EQ(t->success(), 0u);
    EXPECT_EQ(t->failed(), 0u);
    EXPECT_TRUE(t->ping_data().empty());
  }
}

std::vector<std::string> rows_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> rows;
  std::size_t start = 0;
  for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    rows.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, text.size()) << "every row ends in CR LF";
  return rows;
}

TEST_F(PingModelTest, LogRowsFollowTheLoggingSwitch) {
  MultiPing_Model model(bus_, storage_.path());
  model.add({unit("127.0.0.8")});
  auto t = model.ping_objects().at(0);
  EXPECT_TRUE(
      std::regex_match(t->log, std::regex(R"(device_127\.0\.0\.8_time_\d\d_\d\d_\d\d\.csv)")))
      << t->log;
  ASSERT_TRUE(eventually([&] { return t->success() >= 1; }));
  const fs::path file = storage_.path() / "ping_logs" / t->log;
  EXPECT_EQ(t->log_path(), file);
  EXPECT_FALSE(fs::exists(file)) << "nothing is written before logging is on";

  model.toggle_logging();
  EXPECT_TRUE(model.logging());
  EXPECT_TRUE(t->logging());
  ASSERT_TRUE(eventually([&] { return fs::exists(file) && rows_of(file).size() >= 3; }));
  model.toggle_logging();
  EXPECT_FALSE(t->logging());
  // One result may have been on its way while the switch flipped.
  const auto when_off = rows_of(file).size();
  const auto seen = t->success();
  ASSERT_TRUE(eventually([&] { return t->success() >= seen + 3; }));
  EXPECT_LE(rows_of(file).size(), when_off + 1);

  const std::regex row(R"re("(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?)","(\d+(\.\d+)?)","Yes")re");
  for (const auto& r : rows_of(file)) EXPECT_TRUE(std::regex_match(r, row)) << r;

  // On again: the same file grows; a target added now takes the flag.
  model.toggle_logging();
  const auto before = rows_of(file).size();
  model.add({unit("127.0.0.9")});
  auto later = model.ping_objects().at(1);
  EXPECT_TRUE(later->logging());
  ASSERT_TRUE(eventually([&] { return rows_of(file).size() >= before + 2; }));
  ASSERT_TRUE(eventually([&] { return fs::exists(later->log_path()); }));
  EXPECT_EQ(fs::directory_iterator(storage_.path() / "ping_logs") == fs::directory_iterator(),
            false);
}

TEST_F(PingModelTest, UnwritableLogFolderIsReportedAndResultsStillCount) {
  // The storage folder is a file, so ping_logs cannot be made inside it.
  const fs::path not_a_folder = storage_.path() / "plain-file";
  testing::write_text(not_a_folder, "x");
  MultiPing_Model model(bus_, not_a_folder);
  model.toggle_logging();
  ::testing::internal::CaptureStdout();
  model.add({unit("127.0.0.10")});
  auto t = model.ping_objects().at(0);
  const bool counted = eventually([&] { return t->success() >= 2; });
  t->stop_thread();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(counted);
  EXPECT_EQ(t->ping_data().size(), t->success() + t->failed());
  ASSERT_GE(out.size(), std::string("Unable to access file\n").size() * 2);
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = out.find("Unable to access file\n", at)) != std::string::npos;
       at += 1)
    ++lines;
  EXPECT_EQ(lines, t->success() + t->failed()) << out;
}

TEST_F(PingModelTest, ShutdownDropsTargetsAndAddingAgainStartsFromZero) {
  MultiPing_Model model(bus_, storage_.path());
  auto a = unit("127.0.0.11");
  auto b = unit("127.0.0.12");
  model.add({a, b});
  auto first = model.ping_objects();
  ASSERT_TRUE(eventually([&] { return first[0]->success() >= 2 && first[1]->success() >= 1; }));
  model.toggle_logging();

  model.shutdown();
  EXPECT_TRUE(model.ping_objects().empty());
  EXPECT_TRUE(model.logging()) << "the logging flag outlives shutdown";
  for (auto& t : first) ASSERT_TRUE(eventually([&] { return t->thread().finished(); }));
  EXPECT_TRUE(eventually(
      [] { return running_pings_for("127.0.0.11") == 0 && running_pings_for("127.0.0.12") == 0; }));

  model.add({a, b});
  auto second = model.ping_objects();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(second[0], first[0]);
  EXPECT_TRUE(second[0]->logging());
  EXPECT_LE(second[0]->success(), 1u);
  ASSERT_TRUE(eventually([&] { return second[0]->success() >= 1; }));

  // The stopped targets (a details window may still show them) keep their history as it was,
  // and write nothing more to their own logs, while the new pingers of the same units run;
  // switching logging off reaches the new targets only, and the old files stay as they are.
  const auto rows_in = [](const PingUnitPtr& t) {
    std::ifstream in(t->log_path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return std::count(text.begin(), text.end(), '\n');
  };
  ASSERT_NE(second[0]->log, first[0]->log) << "named after their own creation times";
  std::vector<std::size_t> history;
  std::vector<long> rows;
  for (auto& t : first) {
    history.push_back(t->ping_data().size());
    rows.push_back(rows_in(t));
  }
  ASSERT_TRUE(eventually([&] { return second[0]->success() >= 3 && second[1]->success() >= 3; }));
  model.toggle_logging();
  ASSERT_TRUE(eventually([&] { return second[0]->success() >= 5; }));
  for (std::size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(first[i]->ip_address);
    EXPECT_EQ(first[i]->ping_data().size(), history[i]);
    EXPECT_EQ(first[i]->success() + first[i]->failed(), history[i]);
    EXPECT_EQ(rows_in(first[i]), rows[i]);
  }
}

TEST_F(PingModelTest, ShutdownSignalEndsThePingProgramsBeforeThePublishReturns) {
  MultiPing_Model model(bus_, storage_.path());
  model.add({unit("127.0.0.13")});
  auto t = model.ping_objects().at(0);
  ASSERT_TRUE(eventually([&] { return t->success() >= 1; }));
  ASSERT_EQ(running_pings_for("127.0.0.13"), 1);
  bus_->publish(Shutdown{});
  // Killed in the receiver: by now the program is dead or dying, and the pinger ends without
  // another result.
  ASSERT_TRUE(eventually([&] { return t->thread().finished(); }));
  EXPECT_EQ(running_pings_for("127.0.0.13"), 0);
  EXPECT_TRUE(t->thread().shutdown());
}

}  // namespace
}  // namespace tavrin
