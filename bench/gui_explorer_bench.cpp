// The VAvorezi explorer on large descriptors. On 2,000 parameters across 20 tabs plus a tab with
// a 64-item array: the time from a loaded descriptor to the first painted form, the time to show
// each further tab (painted with the rows in view) and until it is complete (every row of the
// 100 holding its value, the rows in view bound and painted, the events it raised handled), the
// time to open each array item, and the memory the window takes with every tab and item built.
// On 20,000 parameters in 20 tabs, every tab built: the UI thread's time to apply a "Big Command"
// reply of 20,000 values. Each figure is printed with its ratio to the goal (worst where the goal
// names the worst case).
// Needs a display (xvfb-run -a).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/notebook.h>
#include <wx/utils.h>

#include "core/signals.hpp"
#include "core/unit.hpp"
#include "gui/vavorezi_fields.hpp"
#include "gui/widgets/array_item_book.hpp"

namespace {

// "Section 3", "p12": appended rather than "p" + std::to_string(n), which GCC 12 at -O2 warns
// about (a false -Wrestrict in the string's insert) and the release build treats as an error.
std::string numbered(const char* prefix, int n) {
  std::string text = prefix;
  text += std::to_string(n);
  return text;
}

using Clock = std::chrono::steady_clock;
using tavrin::ordered_json;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// CPU time of the calling thread, in ms: what the UI thread spends, however busy the machine.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void settle() {
  for (int i = 0; i < 3; ++i) wxTheApp->Yield(true);
}

// With TAVRIN_SHOTS_DIR set, the window as it looks on screen goes to <dir>/<name>.png, for a
// person to look at (taken after the measurements).
void save_shot(wxWindow* w, const char* name) {
  const char* dir = std::getenv("TAVRIN_SHOTS_DIR");
  if (!dir) return;
  w->Move(0, 0);
  w->Raise();
  w->Refresh();
  w->Update();
  for (int i = 0; i < 20; ++i) {
    settle();
    wxMilliSleep(50);
  }
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  const wxRect r = w->GetScreenRect();
  wxBitmap bitmap(r.GetSize());
  wxMemoryDC memory(bitmap);
  wxScreenDC screen;
  memory.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
  memory.SelectObject(wxNullBitmap);
  bitmap.SaveFile(wxString(dir) + "/" + name + ".png", wxBITMAP_TYPE_PNG);
}

// Lets the toolkit do what it left for its next frames (a paint, a size allocation), so that
// its cost counts for the step that caused it, not for the next one measured.
void drain() {
  for (int i = 0; i < 3; ++i) {
    wxMilliSleep(20);
    settle();
  }
}

// Resident memory in KiB (0 where the figure is not available).
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

ordered_json parameter(int i) {
  static const char* types[] = {"STRING", "INTEGER", "FLOAT", "BOOLEAN", "ENUM"};
  ordered_json p = {{".kind", "param"},
                    {".name", numbered("Setting ", i)},
                    {".type", types[i % 5]},
                    {".access", i % 7 == 0 ? "ro" : "rw"}};
  if (i % 5 == 1) p[".min"] = 0, p[".max"] = 1000;
  if (i % 5 == 4) p[".enums"] = {"Off", "Low", "High"};
  return p;
}

ordered_json big_descriptor() {
  ordered_json root = {{".kind", "obj"}, {".name", "Bench"}};
  for (int t = 0; t < 20; ++t) {
    ordered_json obj = {{".kind", "obj"}, {".name", numbered("Section ", t)}};
    for (int i = 0; i < 100; ++i) obj[numbered("p", i)] = parameter(t * 100 + i);
    root[numbered("section", t)] = obj;
  }
  ordered_json item = {{".kind", "obj"}};
  for (int i = 0; i < 6; ++i) item[numbered("p", i)] = parameter(i);
  item["pulse"] = {{".kind", "command"}, {".name", "Pulse"}};
  root["channel"] = {{".kind", "array"}, {".name", "Channel"}, {".size", 64}, {".prototype", item}};
  return root;
}

// 20,000 parameters, 1,000 to a tab.
ordered_json huge_descriptor() {
  ordered_json root = {{".kind", "obj"}, {".name", "Huge"}};
  for (int t = 0; t < 20; ++t) {
    ordered_json obj = {{".kind", "obj"}, {".name", numbered("Block ", t)}};
    for (int i = 0; i < 1000; ++i) obj[numbered("p", i)] = parameter(t * 1000 + i);
    root[numbered("block", t)] = obj;
  }
  return root;
}

// A device's answer to "Big Command": one value per parameter of `tabs` objects named
// <object>0, <object>1, ... of `per_tab` parameters each.
ordered_json device_reply(const char* object, int tabs, int per_tab, int round) {
  ordered_json reply = ordered_json::array();
  for (int t = 0; t < tabs; ++t)
    for (int i = 0; i < per_tab; ++i) {
      const int k = t * per_tab + i;  // the parameter, whose type parameter(k) gave
      const int n = k + round;
      ordered_json value;
      switch (k % 5) {
        case 0:
          value = numbered("text ", n);
          break;
        case 1:
          value = std::to_string(n % 1000);
          break;
        case 2:
          value = round % 2 ? "12.375" : "7.5";
          break;
        case 3:
          value = n % 2 ? "true" : "false";
          break;
        default:
          value = round % 2 ? "High" : "Low";
      }
      std::string path = "/";
      path += numbered(object, t);
      path += "/";
      path += numbered("p", i);
      reply.push_back({{"path", path}, {"value", value}});
    }
  return reply;
}

// The answer on huge_descriptor.
ordered_json huge_reply(int round) {
  return device_reply("block", 20, 1000, round);
}

double worst(const std::vector<double>& v) {
  return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}
double mean(const std::vector<double>& v) {
  double s = 0;
  for (double d : v) s += d;
  return v.empty() ? 0.0 : s / static_cast<double>(v.size());
}

void print_times(const char* what, const std::vector<double>& v, double goal) {
  std::printf(
      "  %s (%zu): mean %6.1f ms, worst %6.1f ms (goal <= %.0f ms worst: ratio %.2f; of "
      "the mean %.2f)\n",
      what, v.size(), mean(v), worst(v), goal, worst(v) / goal, mean(v) / goal);
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
  int OnRun() override {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(300, 200));
    frame->Show();
    settle();
    // TAVRIN_BENCH_REPLY_ONLY=1: only the "Big Command" reply (for a profiler).
    const int status = std::getenv("TAVRIN_BENCH_REPLY_ONLY") ? big_reply(frame) : explore(frame);
    frame->Destroy();
    settle();
    return status;
  }

  int explore(wxFrame* frame) {
    tavrin::SignalBus bus;  // replies reach the window only for the screenshot, after the figures
    tavrin::Preferences preferences;
    tavrin::ExplorerContext context;
    context.preferences = &preferences;
    context.bus = &bus;
    tavrin::UnitFields fields;
    fields.ip_address = "10.0.0.1";
    fields.vavorezi_config = big_descriptor();
    auto unit = tavrin::make_unit(std::move(fields));
    for (int i = 0; i < 10; ++i) settle();

    const long rss_before = rss_kib();
    const auto t0 = Clock::now();
    auto* window = new tavrin::VAvoreziFields(frame, context, unit);
    window->Show();
    window->load_vavorezi_config();  // what the first timer tick does for a loaded unit
    window->Update();
    const double first_paint = ms_since(t0);
    settle();
    const double first_complete = ms_since(t0);
    const long rss_open = rss_kib();

    wxNotebook* tabs = window->notebook();
    std::vector<double> tab_ms, tab_complete_ms, tab_cpu_ms;
    for (std::size_t i = 1; i < tabs->GetPageCount(); ++i) {
      const auto t = Clock::now();
      const double cpu = thread_cpu_ms();
      tabs->SetSelection(i);
      window->Update();
      tab_ms.push_back(ms_since(t));
      settle();
      const double complete = ms_since(t);
      drain();
      if (i + 1 < tabs->GetPageCount()) {  // 100 rows
        tab_complete_ms.push_back(complete);
        tab_cpu_ms.push_back(thread_cpu_ms() - cpu);
      }
    }
    // The array tab is the last one; its first item was built with it.
    if (window->item_books().size() != 1) {
      std::fprintf(stderr, "gui_explorer_bench: the array's items are not where expected\n");
      return 1;
    }
    tavrin::ArrayItemBook* items = window->item_books().front();
    std::vector<double> item_ms, item_cpu_ms;
    for (std::size_t i = 1; i < items->item_count(); ++i) {
      const auto t = Clock::now();
      const double cpu = thread_cpu_ms();
      items->select(i);
      window->Update();
      settle();
      item_ms.push_back(ms_since(t));
      drain();
      item_cpu_ms.push_back(thread_cpu_ms() - cpu);
    }
    const long rss_all = rss_kib();
    // Going back to tabs already built.
    std::vector<double> again_ms;
    for (std::size_t i = 0; i + 1 < tabs->GetPageCount(); i += 4) {
      const auto t = Clock::now();
      tabs->SetSelection(i);
      window->Update();
      settle();
      again_ms.push_back(ms_since(t));
      drain();
    }
    const std::size_t controls = window->view()->slot_count();
    if (std::getenv("TAVRIN_SHOTS_DIR")) {
      // The device's "Big Command" answer, shown on a tab in the middle.
      std::thread worker([&] {
        bus.publish(tavrin::VAvoreziResponse{
            tavrin::make_job(unit, std::make_shared<tavrin::Command>()), unit->ip_address(),
            std::nullopt, nullptr, std::nullopt, device_reply("section", 20, 100, 1)});
      });
      worker.join();
      tabs->SetSelection(7);
      settle();
      const auto& p = window->descriptor()->objects.at(7)->parameters;
      window->scroll_to(p.at(p.size() / 2).get());
      save_shot(window, "explorer-2000-tab");
    }
    window->Destroy();
    settle();

    // Early and late tabs: the cost of a tab must not grow with the tabs built before it.
    const std::size_t half = tab_complete_ms.size() / 2;
    const std::vector<double> early(tab_complete_ms.begin(), tab_complete_ms.begin() + half);
    const std::vector<double> late(tab_complete_ms.begin() + half, tab_complete_ms.end());

    std::printf("explorer on 2,000 parameters in 20 tabs + a 64-item array\n");
    std::printf(
        "  first paint after load: %8.1f ms (goal < 300 ms, ratio %.2f); complete %.1f ms\n",
        first_paint, first_paint / 300.0, first_complete);
    print_times("further tab shown", tab_ms, 100);
    print_times("a 100-row tab complete", tab_complete_ms, 150);
    std::printf("    tabs 2-%zu mean %.1f ms, tabs %zu-%zu mean %.1f ms (late / early %.2f)\n",
                half + 1, mean(early), half + 2, tab_complete_ms.size() + 1, mean(late),
                mean(early) > 0 ? mean(late) / mean(early) : 0.0);
    print_times("a 100-row tab complete, UI-thread CPU time", tab_cpu_ms, 150);
    print_times("array item page", item_ms, 100);
    print_times("array item page, UI-thread CPU time", item_cpu_ms, 100);
    print_times("a built tab shown again", again_ms, 100);
    std::printf(
        "  memory: +%.1f MB with the first tab, +%.1f MB with every tab and item built "
        "(goal <= 40 MB: ratio %.2f); %zu row controls in the tabs' view\n",
        (rss_open - rss_before) / 1024.0, (rss_all - rss_before) / 1024.0,
        (rss_all - rss_before) / 1024.0 / 40.0, controls);
    std::fflush(stdout);
    return big_reply(frame);
  }

  // The UI thread's time to show one checked box and draw it, less the same turns of the event
  // loop without it.
  static double first_checked_box(wxFrame* frame) {
    drain();
    const double idle0 = thread_cpu_ms();
    frame->Update();
    drain();
    const double idle = thread_cpu_ms() - idle0;
    const double cpu0 = thread_cpu_ms();
    auto* box = new wxCheckBox(frame, wxID_ANY, "checked");
    box->SetValue(true);
    frame->Update();
    drain();
    const double spent = thread_cpu_ms() - cpu0 - idle;
    box->Destroy();
    drain();
    return spent;
  }

  // The UI thread's part of a reply: the worker publishes it (and hands it over), then the UI
  // thread applies it; only the second is timed.
  int big_reply(wxFrame* frame) {
    tavrin::SignalBus bus;
    tavrin::Preferences preferences;
    tavrin::ExplorerContext context;
    context.preferences = &preferences;
    context.bus = &bus;
    tavrin::UnitFields fields;
    fields.ip_address = "10.0.0.2";
    fields.vavorezi_config = huge_descriptor();
    auto unit = tavrin::make_unit(std::move(fields));
    auto* window = new tavrin::VAvoreziFields(frame, context, unit);
    window->Show();
    window->load_vavorezi_config();
    wxNotebook* tabs = window->notebook();
    for (std::size_t i = 1; i < tabs->GetPageCount(); ++i) {
      tabs->SetSelection(i);
      settle();
    }
    tabs->SetSelection(0);
    // What showing the tabs left to do (the next frame's paint among it) is done first.
    drain();
    // A toolkit's first drawing of a checked box in a process can cost more than the reply
    // itself (GTK's theme loads an image loader for its check mark, once). That is paid here,
    // and measured, so that the rounds below time the reply.
    const double toolkit_ms = first_checked_box(frame);
    // Two replies in turn, so that every round changes what the rows show.
    const ordered_json replies[] = {huge_reply(0), huge_reply(1)};
    std::vector<double> ui_ms, wall_ms, idle_ms;
    bool shown = true;
    for (int round = 0; round < 10; ++round) {
      // The same turns of the event loop with nothing to apply, for comparison.
      const double idle0 = thread_cpu_ms();
      settle();
      window->Update();
      drain();
      idle_ms.push_back(thread_cpu_ms() - idle0);
      std::thread worker([&] {
        bus.publish(tavrin::VAvoreziResponse{
            tavrin::make_job(unit, std::make_shared<tavrin::Command>()), unit->ip_address(),
            std::nullopt, nullptr, std::nullopt, replies[round % 2]});
      });
      worker.join();
      const auto t = Clock::now();
      const double cpu0 = thread_cpu_ms();
      settle();
      window->Update();
      wall_ms.push_back(ms_since(t));
      drain();
      ui_ms.push_back(thread_cpu_ms() - cpu0);
      const auto* first = window->descriptor()->objects.front()->parameters.front().get();
      shown = shown && window->rows().state(*first) &&
              window->rows().state(*first)->text == (round % 2 ? "text 1" : "text 0");
    }
    window->Destroy();
    settle();
    if (!shown) {
      std::fprintf(stderr, "gui_explorer_bench: the reply's values did not arrive\n");
      return 1;
    }
    std::printf("explorer on 20,000 parameters in 20 tabs, every tab built\n");
    std::printf(
        "  the toolkit's first drawing of a checked box in this process (once, before the "
        "replies): %.1f ms of UI-thread CPU\n",
        toolkit_ms);
    print_times("\"Big Command\" reply of 20,000 values, UI-thread CPU time", ui_ms, 50);
    // The first reply a window shows also draws the first values of each kind in its rows.
    const std::vector<double> later(ui_ms.begin() + 1, ui_ms.end());
    std::printf(
        "    the first reply %.1f ms; the later ones mean %.1f ms, worst %.1f ms (ratio "
        "%.2f)\n",
        ui_ms.front(), mean(later), worst(later), worst(later) / 50.0);
    std::printf(
        "    the same turns of the event loop without a reply: mean %.1f ms CPU; with it, "
        "wall time mean %.1f ms, worst %.1f ms\n",
        mean(idle_ms), mean(wall_ms), worst(wall_ms));
    std::fflush(stdout);
    return 0;
  }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
  return wxEntry(argc, argv);
}
