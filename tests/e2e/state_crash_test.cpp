// The state file survives the process being killed at any moment: a child process saves in a loop
// through the real saver, is killed with SIGKILL at random times, and every load afterwards must
// give a whole state, the last one the child reported written or the one it was writing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/state_file.hpp"
#include "core/unit.hpp"
#include "unit/support/temp_dir.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Everything in save number n is derived from n, so a load shows which save it came from and
// whether any part of it belongs to another one.
int units_in(int n) {
  return 1 + n % 13;
}

std::string marker(int n, int i) {
  return "save-" + std::to_string(n) + "-unit-" + std::to_string(i);
}

void fill(Preferences& p, std::vector<std::shared_ptr<TavrinUnit>>& units, int n) {
  // Units are kept and changed, not rebuilt, so the saver's per-unit text cache is used as in
  // the application; some saves add units, others drop them.
  while (static_cast<int>(units.size()) < units_in(n)) {
    UnitFields f;
    f.ip_address =
        "10.9." + std::to_string(units.size() / 250) + "." + std::to_string(units.size() % 250 + 1);
    // A descriptor of some size, so that a write takes long enough to be cut.
    f.vavorezi_config = ordered_json::object();
    for (int k = 0; k < 12; ++k)
      f.vavorezi_config["item" + std::to_string(k)] = std::string(60, 'x');
    units.push_back(make_unit(std::move(f)));
  }
  units.resize(static_cast<std::size_t>(units_in(n)));
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i]->set_hostname(marker(n, static_cast<int>(i)));
    units[i]->set_attribute("save_number", n);
  }
  p.main_list = units;
  p.last_single_command = {n, "{\"save\": " + std::to_string(n) + "}"};
  p.single_command_history.assign(static_cast<std::size_t>(n % 5), "get " + std::to_string(n));
}

// The save number of a loaded state, after checking that every part of it agrees.
int save_number_of(const Preferences& p) {
  const int n = p.last_single_command.first;
  EXPECT_EQ(p.last_single_command.second, "{\"save\": " + std::to_string(n) + "}");
  EXPECT_EQ(p.single_command_history.size(), static_cast<std::size_t>(n % 5));
  for (const auto& h : p.single_command_history) EXPECT_EQ(h, "get " + std::to_string(n));
  EXPECT_EQ(static_cast<int>(p.main_list.size()), units_in(n));
  for (std::size_t i = 0; i < p.main_list.size(); ++i) {
    EXPECT_EQ(p.main_list[i]->hostname(), marker(n, static_cast<int>(i)));
    EXPECT_EQ(p.main_list[i]->attribute("save_number"), n);
    EXPECT_EQ(p.main_list[i]->vavorezi_config().size(), 12u);
  }
  return n;
}

std::vector<fs::path> backups_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("Tavrin.json.bad-", 0) == 0) out.push_back(e.path());
  return out;
}

// Child: saves n, n+1, ... for ever, reporting each save number on the pipe once it is written.
[[noreturn]] void save_forever(const fs::path& dir, int first, int report_fd) {
  StateFile state(dir);
  Preferences p;
  std::vector<std::shared_ptr<TavrinUnit>> units;
  for (int n = first;; ++n) {
    fill(p, units, n);
    state.request_save(p);
    state.flush();
    if (::write(report_fd, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) ::_exit(3);
  }
}

TEST(StateCrash, KilledWhileSavingAlwaysLeavesAWholeState) {
  TempDir dir;
  std::mt19937 rng(std::random_device{}());
  int last_loaded = 0;  // 0: no state yet (the defaults have index 0 too)
  constexpr int kKills = 200;
  int cut_mid_save = 0;
  for (int round = 0; round < kKills; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      save_forever(dir.path(), last_loaded + 1, fds[1]);
    }
    ::close(fds[1]);
    // Let the child get going, then kill it at a random point of whatever it is doing.
    int first = 0;
    ASSERT_EQ(::read(fds[0], &first, sizeof first), static_cast<ssize_t>(sizeof first));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended early";
    int reported = first;
    for (int n; ::read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n);) reported = n;
    ::close(fds[0]);

    const int loaded = save_number_of(StateFile(dir.path()).load());
    ASSERT_TRUE(loaded == reported || loaded == reported + 1)
        << "round " << round << ": loaded save " << loaded << ", last reported " << reported;
    if (loaded == reported + 1) ++cut_mid_save;
    ASSERT_TRUE(backups_in(dir.path()).empty()) << "round " << round << ": a load found damage";
    last_loaded = loaded;
  }
  // Not a requirement, but shows the kills do land between a save's start and its report.
  std::cout << "kills after a save was written but before it was reported: " << cut_mid_save
            << " of " << kKills << "\n";
}

// What a non-atomic writer killed mid-write would leave: the loader keeps the damaged file aside
// under a .bad- name with its content intact and starts from the defaults.
TEST(StateCrash, TruncatedFileIsKeptAsideAndDefaultsLoad) {
  TempDir dir;
  Preferences p;
  std::vector<std::shared_ptr<TavrinUnit>> units;
  fill(p, units, 12);
  {
    StateFile state(dir.path());
    state.request_save(p);
    state.flush();
  }
  const fs::path file = dir.path() / StateFile::kFileName;
  const std::string whole = read_text(file);
  std::mt19937 rng(std::random_device{}());
  for (const std::size_t cut : {whole.size() / 2, std::size_t{1}, whole.size() - 1,
                                static_cast<std::size_t>(1 + rng() % (whole.size() - 2))}) {
    const std::string damaged = whole.substr(0, cut);
    write_text(file, damaged);
    const Preferences loaded = StateFile(dir.path()).load();
    EXPECT_TRUE(loaded.main_list.empty()) << "cut at " << cut;
    EXPECT_EQ(loaded.last_single_command, Preferences{}.last_single_command);
    EXPECT_FALSE(fs::exists(file)) << "cut at " << cut;
    const auto backups = backups_in(dir.path());
    ASSERT_EQ(backups.size(), 1u) << "cut at " << cut;
    EXPECT_EQ(read_text(backups[0]), damaged);
    fs::remove(backups[0]);
    // The next save writes a whole file again, which then loads.
    StateFile state(dir.path());
    state.request_save(p);
    state.flush();
    EXPECT_EQ(save_number_of(state.load()), 12);
  }
}

}  // namespace
}  // namespace tavrin
