// State save cost: 1,000 units of which 20 hold a 250 KB descriptor.
// Figures: the caller's time in request_save (goal < 5 ms), the time until a change is on disk
// (goal < 1 s), and one full save against a plain write of the same bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/json_text.hpp"
#include "core/state_file.hpp"

namespace fs = std::filesystem;
using namespace tavrin;
using Ms = std::chrono::duration<double, std::milli>;

namespace {

// A descriptor-shaped tree (objects holding parameters with paths, types and values).
ordered_json make_descriptor(int unit, std::size_t target_bytes) {
  ordered_json root = {{"name", "device-" + std::to_string(unit)},
                       {"objects", ordered_json::array()}};
  int n = 0;
  while (dump_compact(root).size() < target_bytes) {
    ordered_json obj = {{"key", "section" + std::to_string(n)},
                        {"path", "/configuration/section" + std::to_string(n)},
                        {"parameters", ordered_json::array()}};
    for (int p = 0; p < 40; ++p)
      obj["parameters"].push_back(
          {{"key", "param" + std::to_string(p)},
           {"type", p % 3 ? "string" : "integer"},
           {"path", "/configuration/section" + std::to_string(n) + "/param" + std::to_string(p)},
           {"hidden", p % 7 == 0},
           {"range", {{"min", 0}, {"max", 65535}}},
           {"value", nullptr}});
    root["objects"].push_back(std::move(obj));
    ++n;
  }
  return root;
}

// CPU time of the calling thread: separates our own cost from time the thread spent waiting for
// a core on a busy machine.
double thread_cpu_ms() {
#ifdef _WIN32
  return 0;
#else
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
#endif
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double time_ms(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return Ms(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / "tavrin-state-save-bench";
  fs::remove_all(dir);
  fs::create_directories(dir);

  Preferences prefs;
  for (int i = 0; i < 1000; ++i) {
    UnitFields f;
    f.hostname = "unit-" + std::to_string(i);
    f.mac_address =
        "00:60:9f:00:" + std::to_string(10 + i / 100) + ":" + std::to_string(10 + i % 90);
    f.ip_address = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    f.status = "Success";
    f.attributes = {{"serial_number", "SN" + std::to_string(100000 + i)}, {"firmware", "1.2.3"}};
    if (i % 50 == 0) f.vavorezi_config = make_descriptor(i, 250 * 1024);
    prefs.main_list.push_back(make_unit(std::move(f)));
  }

  StateFile state(dir);
  double cold_request = time_ms([&] { state.request_save(prefs); });
  double cold_total = cold_request + time_ms([&] { state.flush(); });
  const auto bytes = fs::file_size(state.path());

  // Status changes as a busy worker pool reports them, each followed by a save request.
  std::vector<double> request_times, request_cpu, on_disk_times;
  for (int i = 0; i < 40; ++i) {
    auto& unit = prefs.main_list[(i * 37) % prefs.main_list.size()];  // some hold descriptors
    unit->set_status("step " + std::to_string(i));
    double cpu0 = thread_cpu_ms();
    auto t0 = std::chrono::steady_clock::now();
    state.request_save(prefs);
    auto t1 = std::chrono::steady_clock::now();
    request_cpu.push_back(thread_cpu_ms() - cpu0);
    state.flush();
    auto t2 = std::chrono::steady_clock::now();
    request_times.push_back(Ms(t1 - t0).count());
    on_disk_times.push_back(Ms(t2 - t0).count());
  }

  // A burst: 500 requests as fast as the UI thread can make them.
  std::vector<double> burst, burst_cpu;
  const auto writes_before = state.writes();
  auto burst_start = std::chrono::steady_clock::now();
  for (int i = 0; i < 500; ++i) {
    prefs.main_list[i % 1000]->set_status("burst " + std::to_string(i));
    double cpu0 = thread_cpu_ms();
    burst.push_back(time_ms([&] { state.request_save(prefs); }));
    burst_cpu.push_back(thread_cpu_ms() - cpu0);
  }
  state.flush();
  double burst_total = Ms(std::chrono::steady_clock::now() - burst_start).count();
  const auto burst_writes = state.writes() - writes_before;

  // One full warm save (serialize with the cache + atomic write) against writing the same bytes.
  std::vector<double> full, plain_synced, plain;
  for (int i = 0; i < 10; ++i) {
    std::string text;
    full.push_back(time_ms([&] {
      text = state.serialize(prefs);
      write_file_atomically(state.path(), text);
    }));
    plain_synced.push_back(time_ms([&] { write_file_atomically(dir / "plain.json", text); }));
    plain.push_back(time_ms([&] {
      std::ofstream out(dir / "plain2.json", std::ios::binary | std::ios::trunc);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }));
  }
  // Without the cache every unit is serialized again (what a naive saver pays every time).
  std::vector<double> uncached;
  for (int i = 0; i < 5; ++i)
    uncached.push_back(time_ms([&] { (void)dump_indented(to_json(prefs)); }));

  std::printf("state file: %.1f MB, 1000 units, 20 descriptors of ~250 KB\n", bytes / 1048576.0);
  std::printf("first save (cold cache): request_save %.3f ms, on disk after %.1f ms\n",
              cold_request, cold_total);
  std::printf(
      "request_save caller time: median %.3f ms, max %.3f ms, max CPU time %.3f ms (goal < 5 ms)\n",
      median(request_times), *std::max_element(request_times.begin(), request_times.end()),
      *std::max_element(request_cpu.begin(), request_cpu.end()));
  std::printf("change on disk after: median %.1f ms, max %.1f ms (goal < 1000 ms)\n",
              median(on_disk_times), *std::max_element(on_disk_times.begin(), on_disk_times.end()));
  std::printf(
      "burst of 500 requests: caller time median %.3f ms, max %.3f ms (max CPU time %.3f ms), "
      "%llu writes, all on disk after %.1f ms\n",
      median(burst), *std::max_element(burst.begin(), burst.end()),
      *std::max_element(burst_cpu.begin(), burst_cpu.end()),
      static_cast<unsigned long long>(burst_writes), burst_total);
  std::printf("full save %.1f ms vs plain write+fsync of the same bytes %.1f ms: ratio %.2f\n",
              median(full), median(plain_synced), median(full) / median(plain_synced));
  std::printf("full save %.1f ms vs plain buffered write (no fsync) %.1f ms: ratio %.2f\n",
              median(full), median(plain), median(full) / median(plain));
  std::printf("serializing everything without the cache: %.1f ms (%.1fx a cached full save)\n",
              median(uncached), median(uncached) / median(full));
  fs::remove_all(dir);
  return 0;
}
