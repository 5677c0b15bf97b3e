// 200 ping targets (127.0.0.1 to 127.0.0.200) for 30 seconds through the multi-ping model, as
// the monitor would run them. Prints the results counted, this process's own CPU time as a
// share of one core (the ping programs are children and not counted) and its peak memory.
// Aim: under 5% of one core.
// Usage: ping_bench [SECONDS] [TARGETS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "tools/multi_ping_model.hpp"

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrin;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int targets = argc > 2 ? std::atoi(argv[2]) : 200;
  auto bus = std::make_shared<SignalBus>();
  MultiPing_Model model(bus, ".");
  std::vector<UnitPtr> units;
  for (int i = 1; i <= targets; ++i) {
    UnitFields f;
    f.ip_address = "127.0.0." + std::to_string(i);
    units.push_back(std::make_shared<TavrinUnit>(std::move(f)));
  }
  const long rss_before = peak_rss_kib();
  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = cpu_seconds();
  model.add(units);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = cpu_seconds() - cpu0;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  std::size_t success = 0, failed = 0;
  const auto list = model.ping_objects();
  for (const auto& t : list) {
    const auto c = t->counts();
    success += c.success;
    failed += c.failed;
  }
  bus->publish(Shutdown{});
  for (const auto& t : list) t->stop_thread();

  const double share = 100.0 * cpu / wall;
  std::printf("ping targets:        %d for %.1f s\n", targets, wall);
  std::printf("results counted:     %zu answered, %zu unanswered (%.1f per target per second)\n",
              success, failed, (success + failed) / wall / targets);
  std::printf("own CPU:             %.3f s = %.2f%% of one core (aim < 5%%: %s)\n", cpu, share,
              share < 5.0 ? "met" : "missed");
  std::printf("peak memory:         %ld KiB (%ld KiB before the targets)\n", peak_rss_kib(),
              rss_before);
  return 0;
}
