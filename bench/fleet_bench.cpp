// A thousand devices in the main window: the simulator serves a generated fleet of 1,000
// devices on loopback addresses of their own (VAvorezi, Telnet and discovery, every reply 20 ms
// late, as a device on a busy network), and the real Tavrin_Frame, on 10 workers per pool as the
// program starts by default, discovers them and runs an example VAvorezi command and an example
// Telnet command on all of them from the context menu. Prints, each with its ratio to its goal:
//   - discovery: from the first request sent to the 1,000th unit shown in the list;
//   - each run: wall time from the menu choice to the last job's end, against the ideal of
//     1,000 / 10 times one job alone (measured the same way, median of 9): goal <= 1.15;
//   - the UI thread's busy share during each run (its CPU time over the run's wall time, the
//     benchmark's own re-sorts and filters left out): goal <= 25 %;
//   - re-sorts and filters of the 1,000 rows while results arrive, each from the call to the
//     list repainted: goal <= 50 ms each;
//   - peak memory of the window's process, and the simulator's threads, descriptors and memory.
// Needs a display: xvfb-run -a -s '-screen 0 1600x1200x24' build/release/bench/fleet_bench
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/srchctrl.h>
#include <wx/timer.h>

#include "core/signals.hpp"
#include "e2e/support/devsim_process.cpp"
#include "gui/support/window_driving.hpp"
#include "gui/tavrin_frame.hpp"
#include "net/udp_socket.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDevices = 1000;
constexpr int kWorkers = 10;  // the program's default pool size
constexpr int kLatencyMs = 20;
constexpr double kRatioGoal = 1.15;
constexpr double kBusyGoal = 0.25;
constexpr double kViewGoalMs = 50;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double thread_cpu_seconds(pthread_t thread) {
  clockid_t clock{};
  if (pthread_getcpuclockid(thread, &clock) != 0) return 0;
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A field of /proc/<pid>/status ("VmHWM", "Threads"), as its number (kB for sizes).
long status_field(const std::string& pid, const std::string& field) {
  std::ifstream in("/proc/" + pid + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

long open_descriptors(const std::string& pid) {
  std::error_code ec;
  long n = 0;
  for (auto it = fs::directory_iterator("/proc/" + pid + "/fd", ec);
       !ec && it != fs::directory_iterator(); ++it)
    ++n;
  return n;
}

std::uint16_t free_port(int type) {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

std::string run_and_read(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// One device answering the example commands used below; generate-fleet copies it a thousand
// times onto 127.78.0.1 and up.
Json device_template() {
  return Json::parse(R"json({
    "discovery_listen": ["127.0.0.1"],
    "devices": [{
      "hostname": "fleet-1",
      "mac": "00:60:9f:00:00:01",
      "bind": "127.78.0.1",
      "descriptor": "controller.json",
      "values": {"/configuration/device/serialnumber": "SN-fleet-1"},
      "latency_ms": 20,
      "telnet": {
        "banner": "ZIR-3 Control System\r\n",
        "prompt": "ZIR-3>",
        "replies": [
          {"command": "ver", "reply": "Firmware Version: 2.4.1.0\r\n"},
          {"command": "bye", "reply": "Bye\r\n", "close": true}]}
    }]})json");
}

// Runs the window's event loop until done() holds or the limit passes; true when it held.
bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  if (done()) return true;
  wxGUIEventLoop loop;
  wxEventLoopActivator active(&loop);
  wxTimer timer;
  bool met = false;
  const auto deadline = Clock::now() + limit;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (done()) met = true;
    if (met || Clock::now() > deadline) loop.Exit();
  });
  timer.Start(2);
  loop.Run();
  timer.Stop();
  return met;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Job ends as the workers report them (on their own threads).
struct JobEnds {
  std::mutex m;
  std::map<const tavrin::TavrinUnit*, Clock::time_point> ended;
  int failures = 0;
  std::string first_failure;

  void reset() {
    std::lock_guard l(m);
    ended.clear();
    failures = 0;
    first_failure.clear();
  }
  std::size_t count() {
    std::lock_guard l(m);
    return ended.size();
  }
  Clock::time_point last() {
    std::lock_guard l(m);
    Clock::time_point t{};
    for (const auto& [u, at] : ended) t = std::max(t, at);
    return t;
  }
};

struct ViewTimes {
  std::vector<double> sorts;
  std::vector<double> filters;
  double cpu_seconds = 0;  // the UI thread's time spent in them
};

struct RunFigures {
  double single_ms = 0;
  double wall_ms = 0;
  double shown_ms = 0;
  double busy = 0;
  int failures = 0;
};

class FleetBench {
 public:
  explicit FleetBench(tavrin::Tavrin_Frame* frame, JobEnds& ends, pthread_t ui_thread)
      : frame_(frame), ends_(ends), ui_thread_(ui_thread) {}

  RunFigures run(const std::string& group, const std::string& command, ViewTimes& views) {
    RunFigures r;
    auto* list = frame_->list_view();
    const auto units = list->get_objects();

    // One job alone, nine times on different units; the median stands for one job.
    std::vector<double> singles;
    for (int i = 0; i < 9; ++i) {
      ends_.reset();
      list->select_objects({units[static_cast<std::size_t>(i)]});
      const auto start = Clock::now();
      choose(group, command);
      if (!run_until([&] { return ends_.count() == 1; }, 30s)) return r;
      singles.push_back(ms_between(start, ends_.last()));
      if (ends_.failures) std::printf("  single job failed: %s\n", ends_.first_failure.c_str());
    }
    r.single_ms = median(singles);
    settle();

    ends_.reset();
    list->select_objects(units);
    const double cpu_before = thread_cpu_seconds(ui_thread_);
    const double view_cpu_before = views.cpu_seconds;
    const auto start = Clock::now();
    choose(group, command);
    // While results arrive: a re-sort at each fifth of the run, and a filter typed and cleared.
    int next_fifth = 1;
    bool all_ended = false;
    auto all_shown = std::make_shared<bool>(false);
    run_until(
        [&] {
          const std::size_t done = ends_.count();
          if (next_fifth <= 4 && done >= static_cast<std::size_t>(kDevices * next_fifth / 5)) {
            touch_view(next_fifth, views);
            ++next_fifth;
          }
          if (!all_ended && done == static_cast<std::size_t>(kDevices)) {
            // The window's own post of the last refresh was made before the job's end was
            // counted here, so this call runs after it: then every result is in the list.
            all_ended = true;
            wxTheApp->CallAfter([all_shown] { *all_shown = true; });
          }
          return *all_shown;
        },
        300s);
    frame_->Update();
    const auto shown = Clock::now();
    const double cpu =
        thread_cpu_seconds(ui_thread_) - cpu_before - (views.cpu_seconds - view_cpu_before);
    r.wall_ms = ms_between(start, ends_.last());
    r.shown_ms = ms_between(start, shown);
    r.busy = cpu / (r.shown_ms / 1000.0);
    r.failures = ends_.failures;
    if (!*all_shown) std::printf("  only %zu of %d jobs ended\n", ends_.count(), kDevices);
    if (ends_.failures) std::printf("  first failure: %s\n", ends_.first_failure.c_str());
    return r;
  }

  void settle() {
    run_until([] { return false; }, 0s);
    const auto until = Clock::now() + 300ms;
    run_until([&] { return Clock::now() > until; }, 5s);
  }

 private:
  void choose(const std::string& group, const std::string& command) {
    const std::string missing = tavrin::test::try_context_menu(frame_, group, command);
    if (!missing.empty()) {
      std::printf("context menu: %s\n", missing.c_str());
      std::exit(1);
    }
  }

  int column(const std::string& title) {
    auto* ctrl = frame_->list_view()->control();
    for (unsigned i = 0; i < ctrl->GetColumnCount(); ++i)
      if (ctrl->GetColumn(i)->GetTitle().utf8_string() == title)
        return static_cast<int>(ctrl->GetColumn(i)->GetModelColumn());
    return -1;
  }

  // What a header click and typing into the filter field do, each until the list is repainted.
  void touch_view(int step, ViewTimes& views) {
    auto* list = frame_->list_view();
    const double cpu0 = thread_cpu_seconds(ui_thread_);
    auto t0 = Clock::now();
    list->sort_by(column(step % 2 ? "Status" : "IP"), step >= 3);
    list->Update();
    views.sorts.push_back(ms_between(t0, Clock::now()));
    t0 = Clock::now();
    frame_->list_filter()->SetValue(step % 2 ? "127.78.1" : "Success");
    list->Update();
    views.filters.push_back(ms_between(t0, Clock::now()));
    t0 = Clock::now();
    frame_->list_filter()->SetValue("");
    list->Update();
    views.filters.push_back(ms_between(t0, Clock::now()));
    views.cpu_seconds += thread_cpu_seconds(ui_thread_) - cpu0;
  }

  tavrin::Tavrin_Frame* frame_;
  JobEnds& ends_;
  pthread_t ui_thread_;
};

void print_run(const char* what, const RunFigures& r) {
  const double ideal = static_cast<double>(kDevices) / kWorkers * r.single_ms;
  std::printf("%s on %d units, %d workers:\n", what, kDevices, kWorkers);
  std::printf("  one job alone (median of 9): %.1f ms; ideal %.0f ms\n", r.single_ms, ideal);
  std::printf("  wall time to the last job's end: %.0f ms, ratio to ideal %.3f (goal <= %.2f)\n",
              r.wall_ms, r.wall_ms / ideal, kRatioGoal);
  std::printf("  to the last result shown: %.0f ms (ratio %.3f)\n", r.shown_ms, r.shown_ms / ideal);
  std::printf("  UI thread busy: %.1f %% of the run (goal <= %.0f %%, ratio %.2f)\n", r.busy * 100,
              kBusyGoal * 100, r.busy / kBusyGoal);
  std::printf("  failed jobs: %d\n", r.failures);
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
  int OnRun() override {
    delete wxLog::SetActiveTarget(new wxLogStderr());
    const pthread_t ui_thread = pthread_self();
    const long rss_start = status_field("self", "VmRSS");

    // ---- the fleet ----
    const fs::path work =
        fs::temp_directory_path() / ("tavrin-fleet-bench-" + std::to_string(::getpid()));
    fs::create_directories(work / "Tavrin");
    std::ofstream(work / "template.json") << device_template().dump(2);
    const fs::path devsim = tavrin::e2e::DevsimProcess::executable();
    const Json fleet = Json::parse(run_and_read(devsim.string() + " generate-fleet " +
                                                (work / "template.json").string() + " --count " +
                                                std::to_string(kDevices)));
    const std::uint16_t vavorezi_port = free_port(SOCK_STREAM);
    std::uint16_t telnet_port = free_port(SOCK_STREAM);
    while (telnet_port == vavorezi_port) telnet_port = free_port(SOCK_STREAM);
    const auto sim_start = Clock::now();
    auto sim = std::make_unique<tavrin::e2e::DevsimProcess>(
        fleet,
        std::vector<std::string>{"--vavorezi-port", std::to_string(vavorezi_port), "--telnet-port",
                                 std::to_string(telnet_port), "--discovery-port", "0"},
        false);
    const double sim_ready_ms = ms_between(sim_start, Clock::now());
    const std::string sim_pid = std::to_string(sim->pid());
    const int listener_port = sim->discovery_listeners().at(0).port;

    // ---- the window, started as the program starts it ----
    ::setenv("LOCALAPPDATA", work.c_str(), 1);
    tavrin::FrameHooks hooks;
    hooks.exit_process = [] {};
    hooks.message_box = [](const wxString& text, const wxString& caption, long) {
      std::printf("message box: %s | %s\n", caption.utf8_string().c_str(),
                  text.utf8_string().c_str());
      return wxOK;
    };
    hooks.telnet_port = telnet_port;
    hooks.vavorezi_port = vavorezi_port;
    tavrin::DiscoveryService::Settings discovery;
    discovery.dhcp_bind_address = "127.0.0.1";
    discovery.dhcp_port = free_port(SOCK_DGRAM);
    discovery.vavorezi.bind_address = "127.0.0.1";
    discovery.vavorezi.listen_port = free_port(SOCK_DGRAM);
    // What would be broadcast goes to the simulator's shared listener: once per cycle, as a
    // device on one network hears the broadcast once.
    discovery.vavorezi.interfaces = [] { return std::vector<tavrin::Ipv4Interface>{}; };
    auto first_request = std::make_shared<std::atomic<Clock::rep>>(0);
    discovery.vavorezi.send = [socket = std::make_shared<tavrin::UdpSocket>(), listener_port,
                               first_request](const std::string& request, const std::string&,
                                              std::uint16_t) {
      Clock::rep none = 0;
      first_request->compare_exchange_strong(none, Clock::now().time_since_epoch().count());
      socket->send_to(request, "127.0.0.1", static_cast<std::uint16_t>(listener_port));
    };
    hooks.discovery_settings = discovery;

    auto* frame = new tavrin::Tavrin_Frame(nullptr, hooks);
    frame->Show();
    JobEnds ends;
    auto sub = frame->bus().subscribe<tavrin::RefreshUnit>([&ends](const tavrin::RefreshUnit& r) {
      const std::string status = r.unit->status();
      if (status == "Connecting") return;
      std::lock_guard l(ends.m);
      ends.ended.emplace(r.unit.get(), Clock::now());
      if (status != "Success") {
        if (!ends.failures++) ends.first_failure = r.unit->ip_address() + ": " + status;
      }
    });
    FleetBench bench(frame, ends, ui_thread);

    std::printf(
        "fleet_bench: %d simulated devices (one simulator process, replies %d ms late), "
        "Tavrin_Frame with %d workers per pool\n",
        kDevices, kLatencyMs, kWorkers);
    std::printf(
        "simulator: ready %.0f ms after start, %ld threads, %ld open descriptors, "
        "%.1f MB resident\n",
        sim_ready_ms, status_field(sim_pid, "Threads"), open_descriptors(sim_pid),
        static_cast<double>(status_field(sim_pid, "VmRSS")) / 1024.0);

    // ---- discovery ----
    const bool discovered =
        run_until([&] { return frame->list_view()->get_objects().size() >= kDevices; }, 120s);
    frame->list_view()->Update();
    const auto all_shown = Clock::now();
    const Clock::time_point first{Clock::duration(first_request->load())};
    if (!discovered) {
      std::printf("discovery: only %zu of %d units arrived within 120 s\n",
                  frame->list_view()->get_objects().size(), kDevices);
      return 1;
    }
    const double discovery_ms = ms_between(first, all_shown);
    std::printf("discovery: %d units shown %.0f ms after the first request (%.2f ms a unit)\n",
                kDevices, discovery_ms, discovery_ms / kDevices);
    bench.settle();

    // ---- the two runs ----
    ViewTimes views;
    const RunFigures vavorezi = bench.run("VAvorezi", "Get Serial Number", views);
    print_run("VAvorezi \"Get Serial Number\"", vavorezi);
    bench.settle();
    const RunFigures telnet = bench.run("ZIRedaro", "Get Firmware Version", views);
    print_run("Telnet \"Get Firmware Version\"", telnet);

    auto worst = [](const std::vector<double>& v) {
      return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    std::printf(
        "re-sort of %d rows while results arrive (%zu): median %.1f ms, worst %.1f ms "
        "(goal <= %.0f ms, ratio %.2f)\n",
        kDevices, views.sorts.size(), median(views.sorts), worst(views.sorts), kViewGoalMs,
        worst(views.sorts) / kViewGoalMs);
    std::printf(
        "filter typed or cleared while results arrive (%zu): median %.1f ms, worst %.1f "
        "ms (goal <= %.0f ms, ratio %.2f)\n",
        views.filters.size(), median(views.filters), worst(views.filters), kViewGoalMs,
        worst(views.filters) / kViewGoalMs);

    const long peak = status_field("self", "VmHWM");
    std::printf(
        "memory: window process peak %.1f MB resident (%.1f MB before the window); "
        "simulator peak %.1f MB, %ld threads, %ld open descriptors\n",
        static_cast<double>(peak) / 1024.0, static_cast<double>(rss_start) / 1024.0,
        static_cast<double>(status_field(sim_pid, "VmHWM")) / 1024.0,
        status_field(sim_pid, "Threads"), open_descriptors(sim_pid));
    // TAVRIN_FLEET_SHOT=file.png: the window as it looks after both runs, in the objects' order.
    if (const char* shot = std::getenv("TAVRIN_FLEET_SHOT")) {
      frame->list_view()->sort_by(-1, false);
      frame->Move(0, 0);
      frame->Raise();
      frame->Refresh();
      frame->Update();
      bench.settle();
      if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
      const wxRect r = frame->GetScreenRect();
      wxBitmap bitmap(r.GetSize());
      wxMemoryDC memory(bitmap);
      wxScreenDC screen;
      memory.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
      memory.SelectObject(wxNullBitmap);
      bitmap.SaveFile(shot, wxBITMAP_TYPE_PNG);
    }
    std::fflush(stdout);
    sub.reset();
    const bool ok = vavorezi.failures == 0 && telnet.failures == 0;
    sim.reset();
    std::error_code ignored;
    fs::remove_all(work, ignored);
    // The window's process ends at once, as the program does.
    std::_Exit(ok ? 0 : 1);
  }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
  return wxEntry(argc, argv);
}
