// After a run, in the main window against simulated devices: the run summary with its counts
// and failed units, "Select Failed", "Run Again on Failed" on those units only, the export, a
// unit's last exchange opened and saved, and arrivals shown in bold until seen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <wx/log.h>
#include <wx/toplevel.h>

#include "e2e/support/devsim_process.cpp"
#include "e2e/support/vavorezi_harness.hpp"
#include "engine/engine.hpp"
#include "gui/last_exchange.hpp"
#include "gui/run_summary_window.hpp"
#include "gui/support/storage_root.hpp"
#include "gui/tavrin_frame.hpp"
#include "support/frame_actions.hpp"
#include "support/gui_test_main.hpp"
#include "unit/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using namespace tavrin;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, so the
// callers' finds then fail instead of throwing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// With no window manager, windows left at the top left overlap the one photographed: the others
// are hidden while it is taken.
void shoot(wxWindow* w, const std::string& name) {
  // Only windows that were showing are hidden and recorded, so the loop at the end shows those
  // again and leaves windows that were already hidden alone.
  std::vector<wxWindow*> hidden;
  for (wxWindow* other : wxTopLevelWindows)
    if (other != w && other->IsShown()) {
      other->Hide();
      hidden.push_back(other);
    }
  // Read from the X server itself: a screen device context keeps showing what it read first.
  if (const char* dir = std::getenv("TAVRIN_SHOTS_DIR")) {
    // The dump is of the whole root window and the file name records only the size, so the window
    // must sit at the screen's top left for its picture to be cut out of the dump by that size.
    w->Move(0, 0);
    w->Raise();
    w->Refresh();
    w->Update();
    // Gives the move, raise and repaint time to reach the X server before the dump reads the
    // screen.
    test::pump_events(1500ms);
    // The whole screen as an X window dump, with the window's size in its name (the window is
    // at its top left).
    const wxSize size = w->GetSize();
    // Builds a file name such as run_summary.640x480.xwd in the shots folder, quoted in single
    // quotes for the shell; with TAVRIN_SHOTS_DIR unset nothing is written and the hidden windows
    // are simply shown again.
    const std::string command = "xwd -root -silent -out '" +
                                (fs::path(dir) / (name + "." + std::to_string(size.x) + "x" +
                                                  std::to_string(size.y) + ".xwd"))
                                    .string() +
                                "'";
    // A nonzero exit status, including a missing xwd, is reported as a non-fatal failure and the
    // test goes on.
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "no picture: " << command;
  }
  for (wxWindow* other : hidden) other->Show();
}

// Returns the text of one cell of a report list as UTF-8, with row and col counted from zero.
std::string item_text(wxListCtrl* list, long row, int col) {
  return list->GetItemText(row, col).utf8_string();
}

// Each test gets four loopback addresses, a simulator process serving three of them, a saved list
// holding all four, and a frame that loads that list and talks to the simulator's port.
class RunResults : public ::testing::Test {
 protected:
  void SetUp() override {
    delete wxLog::SetActiveTarget(new wxLogStderr());
    root_ = test::fresh_storage_root("tavrin-run-results-");
    fs::create_directories(root_ / "Tavrin");
    const int base = 100 + ::getpid() % 100;
    for (int i = 0; i < 4; ++i)
      ips_.push_back("127.93." + std::to_string(base) + "." + std::to_string(i + 2));
    // One port found free on the first address; the simulator and the frame are both given it.
    port_ = e2e::free_tcp_port(ips_[0]);
    // Two devices answer, the third stays silent once (its job times out) and answers after
    // that; nothing listens at the fourth address (refused).
    Json devices = Json::array();
    for (int i = 0; i < 3; ++i) {
      Json d = {
          {"hostname", "run-" + std::to_string(i + 1)},
          {"bind", ips_[i]},
          {"telnet", false},
          {"descriptor", "controller.json"},
          {"values", {{"/configuration/device/serialnumber", "SN-" + std::to_string(i + 1)}}}};
      // The summary test depends on this: the third unit fails the first run and succeeds on "Run
      // Again on Failed".
      if (i == 2) {
        d["fault"] = "never_answer";
        d["fault_count"] = 1;
      }
      devices.push_back(d);
    }
    sim_ = std::make_unique<e2e::DevsimProcess>(
        Json{{"devices", devices}},
        std::vector<std::string>{"--vavorezi-port", std::to_string(port_), "--discovery-port",
                                 "0"});
    // The saved units carry only an address, in the order of ips_, so the units the frame loads
    // line up with ips_ by index.
    Json list = Json::array();
    for (const auto& ip : ips_)
      list.push_back({{"hostname", ""},
                      {"mac_address", ""},
                      {"ip_address", ip},
                      {"arrival_time", "2026-12-01T09:00:00.000000"}});
    // Written before the frame is constructed, because the tests expect the four units to be in
    // the list as soon as the frame is shown.
    std::ofstream(root_ / "Tavrin" / "Tavrin.json") << Json{{"main_list", list}}.dump();

    FrameHooks h;
    // Records each box as "caption|text" and answers OK; the summary test ends by requiring that
    // no box was shown.
    h.message_box = [this](const wxString& text, const wxString& caption, long) {
      boxes_.push_back((caption + "|" + text).utf8_string());
      return wxOK;
    };
    // A no-op, so a close path that ends the process cannot end the test run.
    h.exit_process = [] {};
    // Returns whatever save_to_ holds when the dialog would open, so a test sets save_to_ before
    // clicking a save button.
    h.choose_save_file = [this](const wxString&, const wxString&, const wxString&) {
      return wxString::FromUTF8(save_to_.string());
    };
    h.start_discovery = false;
    h.vavorezi_port = port_;
    frame_ = new Tavrin_Frame(nullptr, h);
    test::show_and_wait(frame_);
  }

  // The frame goes first and pending events are pumped so its destruction completes; only then is
  // the simulator stopped and the folder removed.
  void TearDown() override {
    if (frame_) frame_->Destroy();
    test::pump_events(50ms);
    sim_.reset();
    fs::remove_all(root_);
  }

  fs::path root_;
  std::vector<std::string> ips_;
  std::uint16_t port_ = 0;
  std::unique_ptr<e2e::DevsimProcess> sim_;
  Tavrin_Frame* frame_ = nullptr;
  std::vector<std::string> boxes_;
  fs::path save_to_;
};

}  // namespace

TEST_F(RunResults, SummaryCountsTheFailuresSelectsThemAndRunsThemAgain) {
  auto* f = frame_;
  auto units = f->list_view()->get_objects();
  ASSERT_EQ(units.size(), 4u);
  f->list_view()->select_objects(units);
  test::choose_in_context_menu(f, "VAvorezi", "Get Serial Number");

  RunSummaryWindow* w = f->run_summary();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->IsShown());
  // Waits up to a minute because the silent device's job only fails when it times out.
  ASSERT_TRUE(test::run_until([&] { return w->done()->GetLabel() == "4 / 4 done"; }, 60s))
      << w->done()->GetLabel();
  const RunPtr first = w->chosen();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title(), "Get Serial Number");
  EXPECT_EQ(w->gauge()->GetValue(), 4);
  // One row per status that occurred; the first row holds Success with two units.
  ASSERT_EQ(w->counts()->GetItemCount(), 3);
  EXPECT_EQ(item_text(w->counts(), 0, 0), "Success");
  EXPECT_EQ(item_text(w->counts(), 0, 1), "2");
  ASSERT_EQ(w->failed()->GetItemCount(), 2);
  // Failed rows follow the units' order: the silent device, then the address where nothing
  // listens.
  EXPECT_EQ(item_text(w->failed(), 0, 0), ips_[2]);
  EXPECT_EQ(item_text(w->failed(), 1, 0), ips_[3]);
  EXPECT_EQ(item_text(w->failed(), 1, 2), units[3]->status());
  EXPECT_EQ(w->runs()->GetCount(), 1u);
  shoot(w, "run_summary");

  // Select Failed: exactly the failed rows.
  f->list_view()->select_objects({units[0]});
  // Replaces the earlier selection of the first unit rather than adding to it.
  test::click(w->select_failed_control());
  EXPECT_EQ(f->list_view()->get_selected_objects(), (std::vector<UnitPtr>{units[2], units[3]}));

  // Export, both forms.
  const fs::path json_path = root_ / "run.json", csv_path = root_ / "run.csv";
  // The two calls differ only in the file extension; the files are then read back as JSON and as
  // CSV.
  ASSERT_TRUE(w->export_to(wxString::FromUTF8(json_path.string())));
  ASSERT_TRUE(w->export_to(wxString::FromUTF8(csv_path.string())));
  const Json exported = Json::parse(read_file(json_path));
  ASSERT_EQ(exported["units"].size(), 4u);
  EXPECT_EQ(exported["units"][0]["columns"], (Json{{"serial_number", "SN-1"}}));
  EXPECT_EQ(exported["run"]["by_status"]["Success"], 2);
  EXPECT_NE(exported["units"][0]["exchange"].get<std::string>().find(ips_[0] + " >>> get "),
            std::string::npos);
  const std::string csv = read_file(csv_path);
  // rfind from position 0 tests that the file begins with this header line.
  EXPECT_EQ(csv.rfind("\"ip_address\",\"mac_address\",\"hostname\",\"status\",\"duration_ms\","
                      "\"serial_number\",\"exchange\"\r\n",
                      0),
            0u)
      << csv;

  // Run Again on Failed: a second run of the two failed units; the silent device answers now.
  test::click(w->run_again_control());
  // The rerun becomes the chosen run, so the labels and lists below describe it and not the first
  // run.
  const RunPtr again = w->chosen();
  ASSERT_TRUE(again);
  ASSERT_NE(again, first);
  ASSERT_TRUE(test::run_until([&] { return w->done()->GetLabel() == "2 / 2 done"; }, 60s));
  // The second run holds only the two failed units, in the units' order.
  const auto entries = again->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].unit, units[2]);
  EXPECT_EQ(entries[1].unit, units[3]);
  EXPECT_EQ(units[2]->status(), "Success");
  EXPECT_EQ(units[2]->text_of("serial_number"), "SN-3");
  EXPECT_EQ(w->runs()->GetCount(), 2u);
  // The refused address still fails; the former silent device now succeeds.
  EXPECT_EQ(w->failed()->GetItemCount(), 1);
  shoot(w, "run_summary_again");
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

TEST_F(RunResults, ALastExchangeOpensWithTheUnitsOwnLinesAndSaves) {
  auto* f = frame_;
  auto units = f->list_view()->get_objects();
  f->list_view()->select_objects({units[0], units[1]});
  test::choose_in_context_menu(f, "VAvorezi", "Get Serial Number");
  ASSERT_TRUE(test::run_until(
      [&] { return units[0]->status() == "Success" && units[1]->status() == "Success"; }, 30s));

  f->list_view()->select_objects({units[0]});
  // An empty result is expected when the item is found and chosen; the empty group name stands for
  // a top-level item.
  ASSERT_EQ(test::try_context_menu(f, "", "Show Last Exchange"), "");
  LastExchange* window = nullptr;
  // The exchange window is found among the frame's children; the last match is kept.
  for (auto* child : f->GetChildren())
    if (auto* l = dynamic_cast<LastExchange*>(child)) window = l;
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->GetTitle().utf8_string(), "Last Exchange :: " + ips_[0]);
  const std::string text = window->text_control()->GetValue().utf8_string();
  EXPECT_NE(text.find(ips_[0] + " >>> get "), std::string::npos) << text;
  EXPECT_NE(text.find("SN-1"), std::string::npos) << text;
  // The other unit's address is absent: the window shows only this unit's lines.
  EXPECT_EQ(text.find(ips_[1]), std::string::npos) << text;
  shoot(window, "last_exchange");

  save_to_ = root_ / "exchange.txt";
  test::click(window->save());
  // The saved file must equal the window's text byte for byte.
  EXPECT_EQ(read_file(save_to_), window->text());
  window->Destroy();
}

// Marks the last two of six units new and checks their bold drawing and the status count, then
// clears the marks by selection and by the menu.
TEST_F(RunResults, ArrivalsStayBoldUntilSelectedOrAllMarkedSeen) {
  auto* f = frame_;
  // Discovery answers: no notice takes the status bar's place.
  f->incoming_dhcp("new-1", "00:60:9f:00:00:a1", "10.9.9.1", true);
  f->incoming_dhcp("new-2", "00:60:9f:00:00:a2", "10.9.9.2", true);
  auto units = f->list_view()->get_objects();
  // Four units loaded from the saved list plus the two arrivals, appended after them.
  ASSERT_EQ(units.size(), 6u);
  // Units loaded from the saved list are not counted as new.
  EXPECT_FALSE(f->new_units().contains(units[0]));
  EXPECT_TRUE(f->new_units().contains(units[4]));
  // The row is drawn bold.
  wxDataViewItemAttr attr;
  // Asks the model directly: row 4, the first arrival, has a bold attribute, while row 0 has none
  // set at all.
  auto* model = static_cast<wxDataViewVirtualListModel*>(f->list_view()->control()->GetModel());
  EXPECT_TRUE(model->GetAttrByRow(4, 0, attr));
  EXPECT_TRUE(attr.GetBold());
  EXPECT_FALSE(model->GetAttrByRow(0, 0, attr));
  EXPECT_EQ(f->GetStatusBar()->GetStatusText(0), "6 of 6 units, 2 new");

  // Selecting a unit through the frame marks it seen, so the count drops from two to one.
  f->select_units({units[4]});
  EXPECT_FALSE(f->new_units().contains(units[4]));
  EXPECT_EQ(f->GetStatusBar()->GetStatusText(0), "6 of 6 units, 1 new");
  shoot(f, "new_units");

  // With no new units left, the ", N new" part of the status text is dropped.
  test::choose_in_menu_bar(f, "Tools", "Mark All Seen");
  EXPECT_FALSE(f->new_units().contains(units[5]));
  EXPECT_EQ(f->GetStatusBar()->GetStatusText(0), "6 of 6 units");
}

int main(int argc, char** argv) {
  return test::run_gui_tests(argc, argv);
}
