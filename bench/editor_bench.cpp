// The command-file editor on a large file: 100 commands of 10 steps (telnet and vavorezi, with
// columns and user input). Measures the open (read, build, shown and painted), one keystroke's
// cycle (its field copied into the record, its command's checks, the marks applied) and every kind
// of structural click, from the click to the repaint with the replaced controls destroyed. Needs a
// display (xvfb-run -a). Goals: open <= 1 s; keystroke <= 10 ms; a structural click <= 50 ms
// median and <= 100 ms worst. Figures from a sanitizer build are several times the release ones.
// TAVRIN_BENCH_SHOT=file.png also photographs the editor window once the file is open, and
// TAVRIN_BENCH_SHOT_DEEP=file.png after the clicks, with the clicked telnet command deep in the
// file in view.
// TAVRIN_BENCH_SAMPLES=1 prints every click's wall/processor time as well, in the order taken.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>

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

// The processor time this thread has used: on a shared machine the wall time of a click also
// holds the time other processes had the processor, this does not (the X server's drawing is not
// in it either).
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Figures {
  std::vector<double> ms;
  std::vector<double> cpu;  // this thread's processor time of each, in ms
  double median() const { return median_of(ms); }
  double cpu_median() const { return median_of(cpu); }
  double cpu_worst() const { return cpu.empty() ? 0.0 : *std::max_element(cpu.begin(), cpu.end()); }
  double worst() const { return ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()); }
};

// Until the window is in its final state after an action: the replaced panels and controls
// destroyed, no event waiting, and what the action changed painted.
void until_painted(tavrin::ConfigCreator* editor) {
  for (int i = 0; i < 100; ++i) {
    wxTheApp->ProcessPendingEvents();  // the replaced panels and the clicked controls go here
    wxTheApp->Yield(true);
    if (editor->live_panel_count() == editor->command_panels().size() &&
        editor->retired_waiting() == 0 && !wxTheApp->Pending())
      break;
  }
  editor->Update();
  wxTheApp->Yield(true);
}

// Photographs the window as it stands on screen into a PNG file.
void photograph(wxWindow* w, const char* path) {
  w->Move(0, 0);  // no window manager places it: its place on screen is known once moved
  w->Raise();
  w->Refresh();
  const auto until = Clock::now() + std::chrono::milliseconds(1500);
  while (Clock::now() < until) settle();
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  const wxRect r = w->GetScreenRect();
  wxBitmap bitmap(r.GetSize());
  wxMemoryDC memory(bitmap);
  wxScreenDC screen;
  memory.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
  memory.SelectObject(wxNullBitmap);
  if (!bitmap.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG))
    std::fprintf(stderr, "no picture taken\n");
}

void send(wxWindow* control, wxEventType type) {
  wxCommandEvent e(type, control->GetId());
  e.SetEventObject(control);
  if (auto* c = dynamic_cast<wxChoice*>(control)) {
    e.SetInt(c->GetSelection());
    e.SetString(c->GetStringSelection());
  }
  control->ProcessWindowEvent(e);
}

void click(wxWindow* button) {
  send(button, wxEVT_BUTTON);
}

void choose(wxChoice* choice, const char* value) {
  choice->SetStringSelection(value);
  send(choice, wxEVT_CHOICE);
}

// Brings the command's panel into view, as a person would scroll to the button they click.
void show_command(tavrin::ConfigCreator* editor, std::size_t p) {
  wxScrolledWindow* area = editor->scrolled_area();
  wxPanel* panel = editor->command_panels()[p].panel;
  int x = 0, y = 0;
  area->CalcUnscrolledPosition(panel->GetPosition().x, panel->GetPosition().y, &x, &y);
  area->Scroll(0, y / 5);
  editor->build_views_in_view();  // what a scroll event starts; Scroll() sends none
  until_painted(editor);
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
    const int count = count_env ? std::max(4, std::atoi(count_env)) : 100;
    for (int i = 0; i < count; ++i)
      file["commands"].push_back(i % 2 ? vavorezi_command(i) : telnet_command(i));
    fs::path path = root / "bench.json";
    std::ofstream(path) << file.dump(4);

    // Open: read, build, shown and painted.
    auto t0 = Clock::now();
    auto* editor = new tavrin::ConfigCreator(frame, path.string());
    editor->Show();
    until_painted(editor);
    const double open_ms = ms_since(t0);
    auto built_panels = [&] {
      return std::count_if(editor->command_panels().begin(), editor->command_panels().end(),
                           [](const tavrin::CommandView& v) { return v.built; });
    };
    const auto built_at_open = built_panels();
    if (const char* shot = std::getenv("TAVRIN_BENCH_SHOT")) photograph(editor, shot);

    // The commands clicked: a telnet one and a VAvorezi one deep in the file, in view.
    const std::size_t telnet = static_cast<std::size_t>(count * 56 / 100) / 2 * 2;
    const std::size_t vavorezi = telnet + 1;
    const std::size_t other = telnet + 2;  // a telnet command whose method is switched
    show_command(editor, other);           // built once seen; panels stay built
    show_command(editor, telnet);

    // Keystrokes into fields deep in the file, alternating valid and invalid texts: a width
    // (its mark changes each time) and a pattern (its command's columns look at it).
    Figures keys;
    auto panels = [&]() -> const std::vector<tavrin::CommandView>& {
      return editor->command_panels();
    };
    for (int i = 0; i < 40; ++i) {
      wxTextCtrl* width = panels()[vavorezi].columns[0].width_text;
      wxTextCtrl* pattern = panels()[telnet].steps[2].pattern_texts[0];
      const auto t = Clock::now();
      if (i % 2)
        width->SetValue(i % 4 == 1 ? "0" : "140");
      else
        pattern->SetValue(i % 4 == 0 ? "V2: (?P<v3>\\S+)" : "V2: (?P<v2>\\S+)");
      keys.ms.push_back(ms_since(t));
      until_painted(editor);
    }

    // Structural clicks, each from the click to the repaint with the replaced panel gone.
    std::vector<std::pair<std::string, Figures>> clicks;
    auto measure = [&](const std::string& name, const std::function<void()>& act) {
      auto it = std::find_if(clicks.begin(), clicks.end(),
                             [&](const auto& c) { return c.first == name; });
      if (it == clicks.end()) {
        clicks.push_back({name, {}});
        it = clicks.end() - 1;
      }
      const auto t = Clock::now();
      const double c = cpu_ms();
      act();
      until_painted(editor);
      it->second.ms.push_back(ms_since(t));
      it->second.cpu.push_back(cpu_ms() - c);
    };
    const int rounds = 15;
    for (int r = 0; r < rounds; ++r) {
      measure("step add", [&] { click(panels()[telnet].step_add_button); });
      measure("step trash", [&] { click(panels()[telnet].steps.back().minus_button); });
      measure("step down", [&] { click(panels()[telnet].steps[0].down_button); });
      measure("step up", [&] { click(panels()[telnet].steps[1].up_button); });
      measure("step action",
              [&] { choose(panels()[telnet].steps[0].action_choice, r % 2 ? "send" : "press"); });
      measure("column add", [&] { click(panels()[vavorezi].column_add_button); });
      measure("column down", [&] { click(panels()[vavorezi].columns[0].down_button); });
      measure("column up", [&] { click(panels()[vavorezi].columns[1].up_button); });
      measure("column trash", [&] { click(panels()[vavorezi].columns.back().minus_button); });
      measure("command down", [&] { click(panels()[telnet].down_button); });
      measure("command up", [&] { click(panels()[telnet + 1].up_button); });
      measure("command add", [&] { click(editor->add_button()); });
      measure("command trash", [&] { click(panels().back().trash_button); });
      // The first switch drops the command's ten steps for one; later ones rebuild a short panel.
      measure("command method",
              [&] { choose(panels()[other].method_choice, r % 2 ? "telnet" : "vavorezi"); });
    }

    if (const char* shot = std::getenv("TAVRIN_BENCH_SHOT_DEEP")) {
      show_command(editor, telnet);
      photograph(editor, shot);
    }

    double load[3] = {0, 0, 0};
    std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2];
    std::printf("editor on %d commands x 10 steps (%zu text fields), load average %.2f %.2f %.2f\n",
                count, editor->text_entry_fields().size(), load[0], load[1], load[2]);
    std::printf(
        "  open (read, build, shown, painted): %8.1f ms (goal <= 1000 ms, ratio %.2f), "
        "%zu panels built at open, %zu at the end\n",
        open_ms, open_ms / 1000.0, static_cast<std::size_t>(built_at_open),
        static_cast<std::size_t>(built_panels()));
    std::printf("  keystroke cycle: median %6.2f ms, worst %6.2f ms (goal <= 10 ms, ratio %.2f)\n",
                keys.median(), keys.worst(), keys.median() / 10.0);
    if (std::getenv("TAVRIN_BENCH_SAMPLES"))
      for (const auto& [name, f] : clicks) {
        std::printf("  samples %-15s", name.c_str());
        for (std::size_t i = 0; i < f.ms.size(); ++i) std::printf(" %.1f/%.1f", f.ms[i], f.cpu[i]);
        std::printf("\n");
      }
    Figures all;
    for (const auto& [name, f] : clicks) {
      std::printf(
          "  click %-15s median %7.1f ms, worst %7.1f ms (goal <= 50 / 100 ms, "
          "ratios %.2f / %.2f); processor %5.1f ms median, %5.1f ms worst\n",
          name.c_str(), f.median(), f.worst(), f.median() / 50.0, f.worst() / 100.0, f.cpu_median(),
          f.cpu_worst());
      all.ms.insert(all.ms.end(), f.ms.begin(), f.ms.end());
      all.cpu.insert(all.cpu.end(), f.cpu.begin(), f.cpu.end());
    }
    std::printf(
        "  every structural click (%zu): median %7.1f ms, worst %7.1f ms (ratios %.2f / "
        "%.2f); processor %.1f ms median, %.1f ms worst\n",
        all.ms.size(), all.median(), all.worst(), all.median() / 50.0, all.worst() / 100.0,
        all.cpu_median(), all.cpu_worst());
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
