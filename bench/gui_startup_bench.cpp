// Start-up: from the moment the process starts to the first paint of the unit list, with the
// main window built over a state file of 1,000 units and the five example command files, and
// discovery started as the program starts it (the DHCP listener and VAvorezi discovery on their
// usual ports; only the discovery requests go to loopback instead of the network). Prints
// that time and its ratio to the 0.5 s goal, and as detail the time before main() (loading the
// program and its libraries) and the window's construction. Needs a display
// (xvfb-run -a build/.../bench/gui_startup_bench).
//
// The process that writes the state file is not the one measured: it starts a second copy of
// itself and waits for it, so writing the fixture never counts as start-up.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "core/json_text.hpp"
#include "core/preferences.hpp"
#include "discovery/discovery_service.hpp"
#include "gui/tavrin_frame.hpp"
#include "net/udp_socket.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRootVariable = "TAVRIN_BENCH_ROOT";

// Seconds since boot, on the clock the kernel uses for a process's start time.
double boot_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// When this process started, in seconds since boot (field 22 of /proc/self/stat, in clock
// ticks), or nothing where there is no such file.
std::optional<double> process_start_seconds() {
  std::ifstream in("/proc/self/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return std::nullopt;
  // The command name (field 2) may hold blanks; the fields after it follow its closing ')'.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 22 && rest >> field; ++i) {
  }
  unsigned long long ticks = 0;
  if (!(rest >> ticks)) return std::nullopt;
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double at_main = 0;  // boot_seconds() at the top of main

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
  int OnRun() override {
    delete wxLog::SetActiveTarget(new wxLogStderr());
    tavrin::FrameHooks hooks;
    hooks.exit_process = [] {};
    // As the program starts, but the requests that would be broadcast go to loopback: a
    // benchmark has no business on the network it runs beside.
    tavrin::DiscoveryService::Settings discovery;
    discovery.vavorezi.send = [socket = std::make_shared<tavrin::UdpSocket>()](
                                  const std::string& request, const std::string&,
                                  std::uint16_t port) {
      socket->send_to(request, "127.0.0.1", port);
    };
    hooks.discovery_settings = discovery;
    const double construction_start = boot_seconds();
    auto* frame = new tavrin::Tavrin_Frame(nullptr, hooks);
    const double built = boot_seconds();
    std::optional<double> painted;
    frame->list_view()->Bind(wxEVT_PAINT, [&painted](wxPaintEvent& event) {
      if (!painted) painted = boot_seconds();
      event.Skip();
    });
    frame->Show();
    const double deadline = boot_seconds() + 30;
    while (!painted && boot_seconds() < deadline) {
      wxTheApp->Yield(true);
      wxTheApp->ProcessIdle();
    }

    const auto started = process_start_seconds();
    const double start = started.value_or(at_main);
    auto ms = [](double seconds) { return seconds * 1000.0; };
    std::printf("units: %zu\n", frame->list_view()->get_objects().size());
    if (started)
      std::printf("process start to main(): %.1f ms (process start known to %.0f ms)\n",
                  ms(at_main - start), ms(1.0 / static_cast<double>(sysconf(_SC_CLK_TCK))));
    std::printf("construction: %.1f ms\n", ms(built - construction_start));
    if (painted) {
      const double total = ms(*painted - start);
      std::printf("%s to first list paint: %.1f ms (goal 500 ms, ratio %.2f)\n",
                  started ? "process start" : "main()", total, total / 500.0);
    } else {
      std::printf("no paint of the list within 30 s\n");
    }
    std::fflush(nullptr);
    std::_Exit(painted ? 0 : 1);
  }
};

int measure(int argc, char** argv) {
  wxApp::SetInitializerFunction([]() -> wxAppConsole* { return new BenchApp; });
  return wxEntry(argc, argv);
}

// Writes the state file and the storage folder the measured process starts from.
void write_fixture(const fs::path& root) {
  fs::remove_all(root);
  fs::create_directories(root / "Tavrin");
  tavrin::Preferences prefs;
  for (int i = 0; i < 1000; ++i) {
    tavrin::UnitFields f;
    f.hostname = "device-" + std::to_string(i);
    f.mac_address =
        "00:60:9f:00:" + std::to_string(10 + i / 100) + ":" + std::to_string(10 + i % 90);
    f.ip_address = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    f.attributes.emplace_back("serial_number", "SN" + std::to_string(100000 + i));
    prefs.main_list.push_back(tavrin::make_unit(f));
  }
  std::ofstream(root / "Tavrin" / "Tavrin.json") << tavrin::to_json(prefs).dump(4);
}

}  // namespace

int main(int argc, char** argv) {
  at_main = boot_seconds();
  if (std::getenv(kRootVariable)) return measure(argc, argv);

  const fs::path root =
      fs::temp_directory_path() / ("tavrin-startup-bench-" + std::to_string(::getpid()));
  write_fixture(root);
  ::setenv("LOCALAPPDATA", root.c_str(), 1);
  ::setenv(kRootVariable, root.c_str(), 1);
  const pid_t child = fork();
  if (child == 0) {
    execv("/proc/self/exe", argv);
    std::perror("execv");
    std::_Exit(127);
  }
  int status = 1;
  if (child > 0) waitpid(child, &status, 0);
  fs::remove_all(root);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
