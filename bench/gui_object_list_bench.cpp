// Object list view with many rows: how long a full rebuild (set_objects) takes, and whether
// refreshing one row costs the same at the top, middle and bottom of lists of growing length.
// Needs a display (xvfb-run -a). Goals: rebuild of 10,000 rows < 150 ms; refresh_object flat.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "gui/widgets/object_list_view.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavrin::Align;
using tavrin::ObjectListView;

struct Unit {
  std::string ip, mac, host, status;
};
using UnitPtr = std::shared_ptr<Unit>;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::vector<UnitPtr> make_units(int n) {
  std::vector<UnitPtr> v;
  v.reserve(n);
  for (int i = 0; i < n; ++i) {
    v.push_back(std::make_shared<Unit>(
        Unit{"10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
             "00:60:9f:00:" + std::to_string(i % 100), "host-" + std::to_string(i), "DHCP"}));
  }
  return v;
}

void settle() {
  for (int i = 0; i < 3; ++i) wxTheApp->Yield(true);
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
  int OnRun() override {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(900, 600));
    auto* list = new ObjectListView<UnitPtr>(frame, wxBORDER_SUNKEN);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(list, 1, wxEXPAND);
    frame->SetSizer(sizer);
    std::vector<tavrin::ColumnSpec<UnitPtr>> cols = {
        {"IP", Align::Center, 120, true, [](const UnitPtr& u) { return u->ip; }, nullptr},
        {"MAC Address", Align::Center, 120, true, [](const UnitPtr& u) { return u->mac; }, nullptr},
        {"Hostname", Align::Center, 160, true, [](const UnitPtr& u) { return u->host; }, nullptr},
        {"Status", Align::Center, 120, false, [](const UnitPtr& u) { return u->status; }, nullptr},
    };
    list->set_columns(cols);
    frame->Show();
    for (int i = 0; i < 20; ++i) settle();

    std::printf("set_objects (rebuild, then paint):\n");
    double rebuild_10k = 0;
    for (int n : {1000, 10000, 100000}) {
      auto units = make_units(n);
      list->set_objects({});
      settle();
      double best = 1e9;
      for (int rep = 0; rep < 3; ++rep) {
        const auto t0 = Clock::now();
        list->set_objects(units);
        list->Update();
        settle();
        best = std::min(best, ms_since(t0));
      }
      if (n == 10000) rebuild_10k = best;
      std::printf("  %6d rows: %8.1f ms\n", n, best);
    }
    std::printf("  goal for 10,000 rows: < 150 ms; ratio to goal %.2f\n", rebuild_10k / 150.0);

    std::printf("refresh_object (call, then paint), mean of 200:\n");
    double first_small = 0, worst_large = 0;
    for (int n : {1000, 10000, 100000}) {
      auto units = make_units(n);
      list->set_objects(units);
      settle();
      std::printf("  %6d rows:", n);
      for (int which : {0, n / 2, n - 1}) {
        const int reps = 200;
        const auto t0 = Clock::now();
        for (int r = 0; r < reps; ++r) {
          units[which]->status = "Success " + std::to_string(r);
          list->refresh_object(units[which]);
          list->Update();
        }
        settle();
        const double us = ms_since(t0) * 1000.0 / reps;
        std::printf("  row %6d %7.1f us", which, us);
        if (n == 1000 && which == 0) first_small = us;
        if (n == 100000) worst_large = std::max(worst_large, us);
      }
      std::printf("\n");
    }
    std::printf("  ratio worst(100,000 rows) / first row of 1,000 rows: %.2f (flat is ~1)\n",
                worst_large / first_small);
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
