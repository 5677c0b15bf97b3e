// Start to first paint: the main window built over a state file of 1,000 units with the five
// example command files, shown, and its list painted. Prints the time and its ratio to the
// 0.5 s goal. Needs a display (xvfb-run -a build/.../bench/gui_startup_bench).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/init.h>
#include <wx/log.h>

#include "core/json_text.hpp"
#include "core/preferences.hpp"
#include "gui/tavrin_frame.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
  int OnRun() override {
    fs::path root = std::getenv("TAVRIN_BENCH_ROOT");
    delete wxLog::SetActiveTarget(new wxLogStderr());
    bool painted = false;
    auto start = Clock::now();
    tavrin::FrameHooks hooks;
    hooks.exit_process = [] {};
    hooks.start_discovery = false;
    auto* frame = new tavrin::Tavrin_Frame(nullptr, hooks);
    auto built = Clock::now();
    frame->Show();
    frame->Raise();
    // The native list paints inside the toolkit; the first pass of the event loop after the window
    // is on screen is where that happens.
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      wxTheApp->Yield(true);
      wxTheApp->ProcessIdle();
      if (frame->IsShownOnScreen() && frame->GetClientSize().x > 0) {
        frame->Update();
        wxTheApp->Yield(true);
        painted = true;
        break;
      }
    }
    auto shown = Clock::now();
    double build_ms = std::chrono::duration<double, std::milli>(built - start).count();
    double total_ms = std::chrono::duration<double, std::milli>(shown - start).count();
    std::printf("units: %zu\n", frame->main_list->get_objects().size());
    std::printf("construction: %.1f ms\n", build_ms);
    std::printf("start to first paint: %.1f ms (goal 500 ms, ratio %.2f)%s\n", total_ms,
                total_ms / 500.0, painted ? "" : " [no paint seen]");
    frame->Destroy();
    wxTheApp->Yield(true);
    fs::remove_all(root);
    std::fflush(nullptr);
    std::_Exit(0);
  }
};
}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
  fs::path root =
      fs::temp_directory_path() / ("tavrin-startup-bench-" + std::to_string(::getpid()));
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
  ::setenv("LOCALAPPDATA", root.c_str(), 1);

  ::setenv("TAVRIN_BENCH_ROOT", root.c_str(), 1);
  return wxEntry(argc, argv);
}
