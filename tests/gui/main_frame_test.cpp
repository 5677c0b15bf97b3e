// The main window under Xvfb: title, columns and context menu from the example files, arrivals
// from another thread, line items, cell text, CSV export, delete, the debug pane, and the close
// path that saves before it ends the process.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <wx/dataview.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/splitter.h>
#include <wx/srchctrl.h>
#include <wx/uiaction.h>

#include "core/signals.hpp"
#include "core/version.hpp"
#include "gui/support/screenshot.hpp"
#include "gui/support/storage_root.hpp"
#include "gui/tavrin_frame.hpp"
#include "gui/widgets/sound_player.hpp"
#include "support/gui_test_main.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any wxLog error would otherwise wait in a modal box.
    delete wxLog::SetActiveTarget(new wxLogStderr());
    root_ = test::fresh_storage_root("tavrin-frame-");
  }
  void TearDown() override {
    if (frame_) frame_->Destroy();
    test::pump_events(std::chrono::milliseconds(50));
    fs::remove_all(root_);
  }

  Tavrin_Frame* make_frame() {
    FrameHooks h;
    h.message_box = [this](const wxString& text, const wxString& caption, long) {
      boxes_.push_back((caption + "|" + text).utf8_string());
      return answer_;
    };
    h.exit_process = [this] { ++exits_; };
    h.choose_csv_file = [this](const wxString&, const wxString&) {
      return wxString(csv_path_.string());
    };
    h.launch = [this](const wxString& t) { launched_.push_back(t.utf8_string()); };
    h.play_sound = [this](const std::string& path, std::string* error) {
      ++sounds_;
      return real_sound_ ? play_sound_async(path, error) : true;
    };
    h.start_discovery = false;  // no real ports, no broadcasts from tests
    frame_ = new Tavrin_Frame(nullptr, h);
    test::show_and_wait(frame_);
    return frame_;
  }

  fs::path state_path() const { return root_ / "Tavrin" / "Tavrin.json"; }

  fs::path root_;
  fs::path csv_path_;
  Tavrin_Frame* frame_ = nullptr;
  std::vector<std::string> boxes_;
  std::vector<std::string> launched_;
  int answer_ = wxOK;
  int exits_ = 0;
  int sounds_ = 0;
  bool real_sound_ = true;
};

std::vector<std::string> column_titles(Tavrin_Frame* f) {
  std::vector<std::string> out;
  auto* ctrl = f->list_view()->control();
  for (unsigned i = 0; i < ctrl->GetColumnCount(); ++i)
    out.push_back(ctrl->GetColumn(i)->GetTitle().utf8_string());
  return out;
}

std::vector<std::string> menu_labels(wxMenu* m) {
  std::vector<std::string> out;
  for (auto* item : m->GetMenuItems()) out.push_back(item->GetItemLabelText().utf8_string());
  return out;
}

}  // namespace

TEST_F(MainFrameTest, OpensWithTitleColumnsAndContextMenuFromTheExampleFiles) {
  auto* f = make_frame();
  EXPECT_EQ(f->GetTitle(), "Tavrin v1.2.6");
  EXPECT_TRUE(fs::exists(root_ / "Tavrin" / "example_commands" / "VAvorezi.json"));

  auto titles = column_titles(f);
  ASSERT_GE(titles.size(), 5u);
  EXPECT_EQ((std::vector<std::string>(titles.begin(), titles.begin() + 4)),
            (std::vector<std::string>{"Time", "IP", "MAC Address", "Hostname"}));
  EXPECT_EQ(titles.back(), "Status");
  EXPECT_GT(titles.size(), 5u) << "the enabled example files define result columns";

  auto labels = menu_labels(f->context_menu());
  ASSERT_GE(labels.size(), 5u);
  EXPECT_EQ((std::vector<std::string>(labels.end() - 5, labels.end())),
            (std::vector<std::string>{"Telnet", "Open in browser", "List Sub-Devices",
                                      "Show Last Exchange", "Delete"}));
  EXPECT_GT(labels.size(), 5u) << "a submenu per enabled group comes first";
  auto* first = f->context_menu()->FindItemByPosition(0);
  ASSERT_TRUE(first->IsSubMenu());
  EXPECT_GT(first->GetSubMenu()->GetMenuItemCount(), 0u);
  EXPECT_TRUE(f->list_view()->is_empty_msg_shown());
  EXPECT_EQ(f->GetSize().GetHeight(), 600);
}

TEST_F(MainFrameTest, ArrivalsFromAnotherThreadMergeIntoTheListAndAreSaved) {
  auto* f = make_frame();
  std::thread([bus = &f->bus()] {
    bus->publish(IncomingDHCP{"ctrl-7", "00:60:9f:12:ab:cd", "192.168.1.23"});
    bus->publish(IncomingDHCP{"ctrl-7b", "00:60:9F:12:AB:CD", "192.168.1.24"});
    bus->publish(DiscoveredVAvoreziDevice{"dsp-1", "00:11:22:33:44:55", "192.168.1.30"});
  }).join();
  ASSERT_TRUE(test::run_until([&] { return f->list_view()->get_objects().size() == 2; }));
  test::pump_events(std::chrono::milliseconds(100));
  auto units = f->list_view()->get_objects();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0]->ip_address(), "192.168.1.24");
  EXPECT_EQ(units[0]->status(), "DHCP");
  EXPECT_EQ(units[1]->status(), "Disco");
  EXPECT_NE(f->GetStatusBar()->GetStatusText(0).Find(" -- ctrl-7b 192.168.1.24 00:60:9F:12:AB:CD"),
            wxNOT_FOUND);
  // A failed sound would show a box; the shipped woof.wav must be valid.
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();

  f->save_config();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  test::run_until(
      [&] { return read_file(state_path()).find("192.168.1.30") != std::string::npos; });
  auto saved = read_file(state_path());
  EXPECT_NE(saved.find("\"192.168.1.24\""), std::string::npos);
  EXPECT_NE(saved.find("\"192.168.1.30\""), std::string::npos);
}

TEST_F(MainFrameTest, ABurstOfArrivalsIsMergedInOrderWithOneSoundAndTheLastNotice) {
  real_sound_ = false;
  auto* f = make_frame();
  auto mac = [](int i) {
    char text[18];
    std::snprintf(text, sizeof text, "00:60:9f:a0:%02x:%02x", i / 256, i % 256);
    return std::string(text);
  };
  // A thousand devices answer one discovery request; among the answers, DHCP requests from a
  // known device (its MAC in capitals), a repeated answer and a new device. All of it is
  // published before the window can take any of it.
  std::thread([&, bus = &f->bus()] {
    for (int i = 0; i < 1000; ++i)
      bus->publish(DiscoveredVAvoreziDevice{
          "burst-" + std::to_string(i), mac(i),
          "10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)});
    std::string upper = mac(10);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bus->publish(IncomingDHCP{"burst-10-dhcp", upper, "10.9.99.10"});
    bus->publish(DiscoveredVAvoreziDevice{"burst-20", mac(20), "10.9.99.20"});
    bus->publish(IncomingDHCP{"panel-1", "00:60:9f:ff:00:01", "10.9.99.1"});
  }).join();
  ASSERT_TRUE(test::run_until([&] { return f->list_view()->get_objects().size() == 1001; }));
  test::pump_events(std::chrono::milliseconds(100));

  const auto units = f->list_view()->get_objects();
  ASSERT_EQ(units.size(), 1001u);
  for (int i : {0, 1, 500, 999}) EXPECT_EQ(units[i]->hostname(), "burst-" + std::to_string(i));
  EXPECT_EQ(units[10]->hostname(), "burst-10-dhcp");
  EXPECT_EQ(units[10]->ip_address(), "10.9.99.10");
  EXPECT_EQ(units[10]->status(), "Disco") << "an update keeps the status";
  EXPECT_EQ(units[20]->ip_address(), "10.9.99.20");
  EXPECT_EQ(units[1000]->hostname(), "panel-1");
  EXPECT_EQ(units[1000]->status(), "DHCP");
  EXPECT_EQ(f->list_view()->shown_count(), 1001u);
  // The last DHCP arrival's notice holds the field, and the burst made one sound.
  EXPECT_NE(f->GetStatusBar()->GetStatusText(0).Find(" -- panel-1 10.9.99.1 00:60:9f:ff:00:01"),
            wxNOT_FOUND)
      << f->GetStatusBar()->GetStatusText(0);
  EXPECT_EQ(sounds_, 1);
  ASSERT_TRUE(test::run_until(
      [&] { return read_file(state_path()).find("\"10.9.99.1\"") != std::string::npos; }));
  EXPECT_NE(read_file(state_path()).find("\"burst-999\""), std::string::npos);

  // A single arrival, as before, plays its own sound.
  f->incoming_dhcp("panel-2", "00:60:9f:ff:00:02", "10.9.99.2");
  EXPECT_EQ(sounds_, 2);
  EXPECT_EQ(f->list_view()->get_objects().size(), 1002u);
}

TEST_F(MainFrameTest, LineItemsCsvExportDeleteAndClose) {
  auto* f = make_frame();
  f->on_add_line_item();
  f->on_add_line_item();
  ASSERT_EQ(f->list_view()->get_objects().size(), 2u);
  EXPECT_FALSE(f->list_view()->is_empty_msg_shown());
  auto units = f->list_view()->get_objects();
  units[0]->set_text("ip_address", "10.0.0.1");
  units[1]->set_text("hostname", "say \"hi\"");

  // Nothing selected: the selection check speaks, nothing is written.
  csv_path_ = root_ / "out.csv";
  f->on_export_csv();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0],
            "Nothing Selected|Nothing selected...\nPlease click on the device you want to select");
  EXPECT_FALSE(fs::exists(csv_path_));

  f->list_view()->select_objects(units);
  f->on_export_csv();
  f->on_export_csv();
  auto csv = read_file(csv_path_);
  EXPECT_EQ(csv.rfind("\"arrival_time\",\"ip_address\",\"mac_address\",\"hostname\",", 0), 0u);
  EXPECT_EQ(csv.find("\"arrival_time\"", 1), std::string::npos) << "header written once";
  EXPECT_NE(csv.find("\"say \"\"hi\"\"\""), std::string::npos);
  EXPECT_NE(csv.find("\r\n"), std::string::npos);
  EXPECT_EQ(f->get_preferences().last_csv_export_path, root_.string());

  // Delete key: Cancel keeps, OK removes.
  answer_ = wxCANCEL;
  f->list_view()->select_objects({units[0]});
  f->on_delete_key();
  EXPECT_EQ(f->list_view()->get_objects().size(), 2u);
  answer_ = wxOK;
  f->on_delete_key();
  EXPECT_EQ(f->list_view()->get_objects().size(), 1u);
  EXPECT_EQ(boxes_.back(),
            "Delete All Selected Items|Are you sure? \n\nThis will delete all selected items in "
            "the list");

  // Debug pane: shown at a third of the client height, hidden again.
  f->on_debug();
  ASSERT_TRUE(f->get_preferences().show_debug);
  auto* splitter = dynamic_cast<wxSplitterWindow*>(f->list_view()->GetParent()->GetParent());
  ASSERT_NE(splitter, nullptr);
  EXPECT_TRUE(splitter->IsSplit());
  EXPECT_NEAR(splitter->GetSashPosition(), f->GetClientSize().GetHeight() / 3, 8);
  f->on_debug();
  EXPECT_FALSE(splitter->IsSplit());

  // Closing saves the list and ends the process (the hook stands in for the exit).
  f->Close(true);
  EXPECT_EQ(exits_, 1);
  auto saved = read_file(state_path());
  EXPECT_NE(saved.find("\"say \\\"hi\\\"\""), std::string::npos);
  EXPECT_EQ(saved.find("10.0.0.1"), std::string::npos) << "the deleted unit is gone";
  frame_ = nullptr;  // Close(true) destroyed it
}

// Clicks the header of the list's column `col` with the real pointer.
void click_header(ObjectListView<UnitPtr>* list, unsigned col) {
  wxDataViewCtrl* ctrl = list->control();
  // Without a window manager the window's place on screen is only known once it is moved.
  wxGetTopLevelParent(ctrl)->Move(0, 0);
  test::pump_events(std::chrono::milliseconds(100));
  int x = 0;
  for (unsigned i = 0; i < col; ++i) x += ctrl->GetColumn(i)->GetWidth();
  x += ctrl->GetColumn(col)->GetWidth() / 2;
  // From the control's outer corner: its client area may begin below the header.
  const wxSize border = ctrl->GetWindowBorderSize();
  wxUIActionSimulator sim;
  sim.MouseMove(ctrl->GetScreenPosition() + wxPoint(border.x / 2 + x, border.y / 2 + 8));
  test::pump_events(std::chrono::milliseconds(50));
  sim.MouseClick();
  // Past the double-click time, so that the next click is a click of its own: Windows' header
  // takes two quick clicks as one double click and sorts once.
  int dclick = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC);
  if (dclick <= 0) dclick = 500;
  test::pump_events(std::chrono::milliseconds(dclick + 50));
}

std::vector<std::string> ips_of(const std::vector<UnitPtr>& units) {
  std::vector<std::string> out;
  for (const auto& u : units) out.push_back(u->ip_address());
  return out;
}

TEST_F(MainFrameTest, HeaderClicksSortAndTheFilterHidesRowsButNeitherTouchesTheUnits) {
  auto* f = make_frame();
  f->on_add_line_item();  // a unit with no IP address
  f->incoming_dhcp("ctrl-10", "00:00:00:00:00:0a", "10.0.0.10");
  f->incoming_dhcp("amp-9", "00:00:00:00:00:09", "10.0.0.9");
  f->incoming_dhcp("Ctrl-2", "00:00:00:00:00:02", "192.168.1.2");
  auto* list = f->list_view();
  const std::vector<std::string> model_order{"", "10.0.0.10", "10.0.0.9", "192.168.1.2"};
  ASSERT_EQ(ips_of(list->get_objects()), model_order);
  EXPECT_EQ(ips_of(list->get_shown_objects()), model_order);
  EXPECT_NE(f->GetStatusBar()->GetStatusText(0).Find(" -- Ctrl-2 192.168.1.2"), wxNOT_FOUND)
      << "the arrival notice holds the field";

  // IP is column 1: addresses by value, the empty one last both ways.
  click_header(list, 1);
  ASSERT_EQ(list->sort_column(), 1) << "the header click did not reach the list";
  EXPECT_EQ(ips_of(list->get_shown_objects()),
            (std::vector<std::string>{"10.0.0.9", "10.0.0.10", "192.168.1.2", ""}));
  click_header(list, 1);
  EXPECT_TRUE(list->sort_descending());
  EXPECT_EQ(ips_of(list->get_shown_objects()),
            (std::vector<std::string>{"192.168.1.2", "10.0.0.10", "10.0.0.9", ""}));
  EXPECT_EQ(ips_of(list->get_objects()), model_order);

  // The saved list keeps the units' own order.
  f->save_config();
  ASSERT_TRUE(test::run_until(
      [&] { return read_file(state_path()).find("\"192.168.1.2\"") != std::string::npos; }));
  {
    const auto saved = read_file(state_path());
    const auto a = saved.find("\"10.0.0.10\"");
    const auto b = saved.find("\"10.0.0.9\"");
    const auto c = saved.find("\"192.168.1.2\"");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
  }

  // Everything selected, then a filter: the rows it hides leave the selection, and the
  // selection comes back in the units' order whatever the sort.
  list->select_objects(list->get_objects());
  ASSERT_EQ(list->get_selected_objects().size(), 4u);
  f->list_filter()->SetValue("CTRL");
  EXPECT_EQ(ips_of(list->get_shown_objects()),
            (std::vector<std::string>{"192.168.1.2", "10.0.0.10"}));
  EXPECT_EQ(ips_of(list->get_selected_objects()),
            (std::vector<std::string>{"10.0.0.10", "192.168.1.2"}));
  // The three units that arrived are new: selecting rows from code does not make them seen.
  EXPECT_EQ(f->GetStatusBar()->GetStatusText(0), "2 of 4 units, 3 new");
  test::save_shot(f, "list_filter");

  // An arrival that does not match stays hidden; its notice takes the field.
  f->incoming_dhcp("amp-3", "00:00:00:00:00:03", "10.0.0.3");
  EXPECT_EQ(list->get_objects().size(), 5u);
  EXPECT_EQ(list->shown_count(), 2u);
  EXPECT_NE(f->GetStatusBar()->GetStatusText(0).Find(" -- amp-3 10.0.0.3"), wxNOT_FOUND);

  // Delete acts on the rows shown and selected only.
  answer_ = wxOK;
  f->on_delete_key();
  EXPECT_EQ(ips_of(list->get_objects()), (std::vector<std::string>{"", "10.0.0.9", "10.0.0.3"}));
  EXPECT_EQ(f->GetStatusBar()->GetStatusText(0), "0 of 3 units, 2 new");

  f->list_filter()->SetValue("");
  EXPECT_EQ(ips_of(list->get_shown_objects()),
            (std::vector<std::string>{"10.0.0.9", "10.0.0.3", ""}));
  EXPECT_EQ(f->GetStatusBar()->GetStatusText(0), "3 of 3 units, 2 new");

  // A rebuild keeps the sort.
  f->on_refresh_olv();
  list = f->list_view();
  EXPECT_EQ(list->sort_column(), 1);
  EXPECT_EQ(ips_of(list->get_shown_objects()),
            (std::vector<std::string>{"10.0.0.9", "10.0.0.3", ""}));
}

int main(int argc, char** argv) {
  return tavrin::test::run_gui_tests(argc, argv);
}
