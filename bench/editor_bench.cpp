// The command-file editor on a large file: 100 commands of 10 steps (telnet and vavorezi, with
// columns and user input). Measures one keystroke's whole cycle (controls copied into the records,
// every check, marks applied) and a full rebuild of the panels, as a structural button causes it.
// Needs a display (xvfb-run -a). Goals: keystroke < 20 ms; rebuild < 300 ms. Figures from a
// sanitizer build are several times the release ones.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <wx/app.h>

#include "gui/config_creator.hpp"
#include "gui/tavrin_frame.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavrin::ordered_json;
namespace fs = std::filesystem;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void settle() {
  for (int i = 0; i < 3; ++i) wxTheApp->Yield(true);
}

ordered_json telnet_command(int i) {
  ordered_json steps = ordered_json::array();
  for (int s = 0; s < 10; ++s) {
    switch (s % 5) {
      case 0:
        steps.push_back({{"action", "send"}, {"command", "show item " + std::to_string(s)}});
        break;
      case 1:
        steps.push_back({{"action", "read_until"}, {"command", ">"}, {"attribute", "5"}});
        break;
      case 2:
        steps.push_back({{"action", "regex"},
                         {"regex",
                          {{{"pattern", "V" + std::to_string(s) + ": (?P<v" + std::to_string(s) +
                                            ">\\S+)"}}}}});
        break;
      case 3:
        steps.push_back({{"action", "put"}, {"command", "Value"}});
        break;
      default:
        steps.push_back({{"action", "wait"}, {"command", "1"}});
    }
  }
  return {{"name", "Telnet " + std::to_string(i)},
          {"method", "telnet"},
          {"steps", steps},
          {"columns", {{{"title", "V2 " + std::to_string(i)}, {"attribute", "v2"}}}},
          {"user_input", {{"user_input_fields", {{{"display_name", "Value"}}}}}}};
}

ordered_json vavorezi_command(int i) {
  ordered_json steps = ordered_json::array();
  for (int s = 0; s < 10; ++s) {
    const char* action = s % 3 == 0 ? "get" : (s % 3 == 1 ? "set" : "exec");
    steps.push_back({{"action", action},
                     {"command", {{"path", "/a/b/" + std::to_string(s)}, {"format", "string"}}},
                     {"attribute", s % 3 == 0 ? "a" + std::to_string(s) : ""}});
  }
  return {{"name", "VAvorezi " + std::to_string(i)},
          {"method", "vavorezi"},
          {"steps", steps},
          {"columns", {{{"title", "A0 " + std::to_string(i)}, {"attribute", "a0"}}}}};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
  int OnRun() override {
    fs::path root = fs::temp_directory_path() / ("tavrin-editor-bench-" + std::to_string(getpid()));
    fs::create_directories(root);
    ::setenv("LOCALAPPDATA", root.c_str(), 1);
    tavrin::FrameHooks hooks;
    hooks.start_discovery = false;
    hooks.message_box = [](const wxString&, const wxString&, long) { return wxOK; };
    auto* frame = new tavrin::Tavrin_Frame(nullptr, hooks);
    frame->Show();
    settle();

    ordered_json file = {{"configuration_name", "Bench"}, {"enabled", false}, {"commands", {}}};
    // TAVRIN_BENCH_COMMANDS=n runs a smaller file (sanitizer builds are slow).
    const char* count_env = std::getenv("TAVRIN_BENCH_COMMANDS");
    const int count = count_env ? std::atoi(count_env) : 100;
    for (int i = 0; i < count; ++i)
      file["commands"].push_back(i % 2 ? vavorezi_command(i) : telnet_command(i));
    fs::path path = root / "bench.json";
    std::ofstream(path) << file.dump(4);

    auto t0 = Clock::now();
    auto* editor = new tavrin::ConfigCreator(frame, path.string());
    editor->Show();
    editor->Update();
    settle();
    const double open_ms = ms_since(t0);

    // Keystrokes into a field deep in the file, alternating valid and invalid texts.
    wxTextCtrl* field =
        editor->command_panels()[static_cast<std::size_t>(count * 57 / 100)].columns[0].width_text;
    std::vector<double> keystrokes;
    for (int i = 0; i < 40; ++i) {
      const auto t = Clock::now();
      field->ChangeValue(i % 2 ? "0" : "140");
      editor->on_text_update();
      keystrokes.push_back(ms_since(t));
      settle();
    }

    std::vector<double> rebuilds;
    for (int i = 0; i < 3; ++i) {
      const auto t = Clock::now();
      editor->populate_commands();
      editor->Update();
      rebuilds.push_back(ms_since(t));
      settle();
    }

    const double key = median(keystrokes);
    const double rebuild = median(rebuilds);
    std::printf("editor on %d commands x 10 steps (%zu text fields)\n", count,
                editor->text_entry_fields().size());
    std::printf("  open (read, build, first paint): %8.1f ms\n", open_ms);
    std::printf("  keystroke cycle: median %6.1f ms, worst %6.1f ms (goal < 20 ms, ratio %.2f)\n",
                key, *std::max_element(keystrokes.begin(), keystrokes.end()), key / 20.0);
    std::printf("  full rebuild:    median %6.1f ms, worst %6.1f ms (goal < 300 ms, ratio %.2f)\n",
                rebuild, *std::max_element(rebuilds.begin(), rebuilds.end()), rebuild / 300.0);
    std::fflush(stdout);
    editor->Destroy();
    frame->Destroy();
    settle();
    fs::remove_all(root);
    return 0;
  }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
  return wxEntry(argc, argv);
}
