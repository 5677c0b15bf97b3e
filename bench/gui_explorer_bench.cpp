// The VAvorezi explorer on a large descriptor: 2,000 parameters across 20 tabs plus a tab with a
// 64-item array. Measures the time from a loaded descriptor to the first painted form, the time
// to build and paint each further tab and array item, and the memory the open window takes.
// A long page shows its first rows at once and gets the rest a few rows per turn of the event
// loop: "shown" is the time until the page is painted with its first rows, "complete" the time
// until every row exists.
// Needs a display (xvfb-run -a). Goals: first paint < 300 ms; each further tab < 100 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/notebook.h>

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

void settle() {
  for (int i = 0; i < 3; ++i) wxTheApp->Yield(true);
}

// Runs the event loop until the window has built every row it started.
void until_built(tavrin::VAvoreziFields* window) {
  do settle();
  while (window->building());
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

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
  int OnRun() override {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(300, 200));
    frame->Show();
    settle();
    tavrin::Preferences preferences;
    tavrin::ExplorerContext context;
    context.preferences = &preferences;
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
    until_built(window);
    const double first_complete = ms_since(t0);
    const long rss_open = rss_kib();

    wxNotebook* tabs = window->notebook();
    std::vector<double> tab_ms, tab_complete_ms;
    for (std::size_t i = 1; i < tabs->GetPageCount(); ++i) {
      const auto t = Clock::now();
      tabs->SetSelection(i);
      window->Update();
      tab_ms.push_back(ms_since(t));
      until_built(window);
      tab_complete_ms.push_back(ms_since(t));
    }
    // The array tab is the last one; its first item was built with it.
    if (window->item_books().size() != 1) {
      std::fprintf(stderr, "gui_explorer_bench: the array's items are not where expected\n");
      return 1;
    }
    tavrin::ArrayItemBook* items = window->item_books().front();
    std::vector<double> item_ms;
    for (std::size_t i = 1; i < items->item_count(); ++i) {
      const auto t = Clock::now();
      items->select(i);
      window->Update();
      until_built(window);
      item_ms.push_back(ms_since(t));
    }
    const long rss_all = rss_kib();

    auto worst = [](const std::vector<double>& v) {
      return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    auto mean = [](const std::vector<double>& v) {
      double s = 0;
      for (double d : v) s += d;
      return v.empty() ? 0.0 : s / static_cast<double>(v.size());
    };
    std::printf("explorer on 2,000 parameters in 20 tabs + a 64-item array\n");
    std::printf(
        "  first paint after load: %8.1f ms (goal < 300 ms, ratio %.2f); complete %.1f ms\n",
        first_paint, first_paint / 300.0, first_complete);
    std::printf(
        "  further tabs (%zu) shown: mean %6.1f ms, worst %6.1f ms (goal < 100 ms, ratio of the "
        "mean %.2f, of the worst %.2f)\n",
        tab_ms.size(), mean(tab_ms), worst(tab_ms), mean(tab_ms) / 100.0, worst(tab_ms) / 100.0);
    std::printf("  further tabs complete (100 rows): mean %6.1f ms, worst %6.1f ms\n",
                mean(tab_complete_ms), worst(tab_complete_ms));
    std::printf(
        "  array items (%zu): mean %6.1f ms, worst %6.1f ms (goal < 100 ms, ratio of the mean "
        "%.2f, of the worst %.2f)\n",
        item_ms.size(), mean(item_ms), worst(item_ms), mean(item_ms) / 100.0,
        worst(item_ms) / 100.0);
    std::printf("  memory: +%ld KiB with the first tab, +%ld KiB with every tab and item built\n",
                rss_open - rss_before, rss_all - rss_before);
    std::fflush(stdout);
    window->Destroy();
    frame->Destroy();
    settle();
    return 0;
  }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
  return wxEntry(argc, argv);
}
