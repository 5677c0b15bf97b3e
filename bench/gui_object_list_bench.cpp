// The unit list's view with many units: how long a full rebuild (set_objects) takes, and whether
// refreshing one row costs the same at the top, middle and bottom of lists of growing length.
// Rows are real units with the list's own columns and getters (fixed columns, two command
// columns, "Status"), sorted by IP address and filtered, as a user's list often is.
// Needs a display (xvfb-run -a). Goals: rebuild of 10,000 rows < 150 ms; refresh_object flat.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "core/unit.hpp"
#include "core/unit_list_logic.hpp"
#include "gui/widgets/object_list_view.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavrin::Align;
using tavrin::ObjectListView;
using tavrin::UnitPtr;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::vector<UnitPtr> make_units(int n) {
  std::vector<UnitPtr> v;
  v.reserve(n);
  // Addresses out of order, so the sort has work to do; one unit in ten on another network,
  // so the filter hides some.
  for (int i = 0; i < n; ++i) {
    const int k = (i * 7919) % n;
    tavrin::UnitFields f;
    f.ip_address = (i % 10 == 9 ? "192.168." : "10.0.") + std::to_string(k / 256) + "." +
                   std::to_string(k % 256);
    f.mac_address = "00:60:9f:00:" + std::to_string(k % 100);
    f.hostname = "host-" + std::to_string(k);
    f.status = "DHCP";
    f.attributes = {{"serial_number", "SN-" + std::to_string(k)},
                    {"firmware", "1.2." + std::to_string(k % 7)}};
    v.push_back(tavrin::make_unit(std::move(f)));
  }
  return v;
}

// The list's columns and getters as the main window builds them.
std::vector<tavrin::ColumnSpec<UnitPtr>> unit_list_columns(ObjectListView<UnitPtr>& list) {
  auto columns = tavrin::get_current_columns({}, [](const std::string&) {});
  columns.insert(columns.end() - 1, {{"Serial Number", "center", 120, "serial_number"},
                                     {"Firmware", "center", 100, "firmware"}});
  std::vector<tavrin::ColumnSpec<UnitPtr>> specs;
  for (const auto& c : columns) {
    tavrin::ColumnSpec<UnitPtr> s;
    s.title = c.title;
    s.width = c.width;
    s.editable = c.editable;
    if (c.is_time)
      s.getter = [](const UnitPtr& u) { return tavrin::format_time_12h(u->arrival_time()); };
    else
      s.getter = [attr = c.attribute](const UnitPtr& u) { return u->text_of(attr); };
    specs.push_back(std::move(s));
  }
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].attribute == "ip_address")
      list.set_sort_kind(static_cast<int>(i), tavrin::SortKind::IpAddress);
  return specs;
}

int column_titled(const std::vector<tavrin::ColumnSpec<UnitPtr>>& cols, const std::string& t) {
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (cols[i].title == t) return static_cast<int>(i);
  return -1;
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
    const auto cols = unit_list_columns(*list);
    list->set_columns(cols);
    list->sort_by(column_titled(cols, "IP"), false);
    list->set_filter("10.0.");
    std::printf("unit list of TavrinUnit rows, %zu columns, sorted by IP, filtered on \"10.0.\"\n",
                cols.size());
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
      // Top, middle and bottom of the rows shown (the filter hides some).
      const auto shown = list->get_shown_objects();
      for (std::size_t which : {std::size_t{0}, shown.size() / 2, shown.size() - 1}) {
        const int reps = 200;
        const auto t0 = Clock::now();
        for (int r = 0; r < reps; ++r) {
          shown[which]->set_status("Success " + std::to_string(r));
          list->refresh_object(shown[which]);
          list->Update();
        }
        settle();
        const double us = ms_since(t0) * 1000.0 / reps;
        std::printf("  row %6zu %7.1f us", which, us);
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
