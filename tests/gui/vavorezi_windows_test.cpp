// The single-command window and the sub-device list, opened from the main window as a user opens
// them and talking to simulated devices: typing and history rules driven through the real
// controls and keys, one command sent to three units (one of them TLS-only) with only this
// window's exchanges in its log, the history kept across a restart, and a router's embedded
// devices listed and opened through the router.
//
// With TAVRIN_SHOTS_DIR set, each window is also saved there as a PNG (for looking at). Run one
// test at a time for those: Xvfb can keep the pixels of a window an earlier test closed until
// the window now there has painted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <wx/dataview.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/log.h>
#include <wx/uiaction.h>

#include "e2e/support/devsim_process.cpp"
#include "e2e/support/vavorezi_harness.hpp"
#include "gui/single_command.hpp"
#include "gui/sub_device_list.hpp"
#include "gui/support/frame_actions.hpp"
#include "gui/support/screenshot.hpp"
#include "gui/support/storage_root.hpp"
#include "gui/tavrin_frame.hpp"
#include "gui/vavorezi_fields.hpp"
#include "support/gui_test_main.hpp"
#include "unit/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using namespace tavrin;

namespace {

using test::choose_in_context_menu;
using test::choose_in_menu_bar;
using test::click;
using test::save_shot;

const std::string kSerialBody =
    R"({"format": "string", "path": "/configuration/device/serialnumber"})";

// The history list chosen by the user: selection, then the choice event.
void choose_history(SingleCommand* w, int index) {
  w->history()->SetSelection(index);
  wxCommandEvent e(wxEVT_CHOICE, w->history()->GetId());
  e.SetInt(index);
  e.SetEventObject(w->history());
  w->history()->ProcessWindowEvent(e);
}

template <class W>
W* find_window() {
  for (auto* w : wxTopLevelWindows)
    if (auto* found = dynamic_cast<W*>(w); found && !found->IsBeingDeleted()) return found;
  return nullptr;
}

template <class W>
std::vector<W*> find_windows() {
  std::vector<W*> out;
  for (auto* w : wxTopLevelWindows)
    if (auto* found = dynamic_cast<W*>(w); found && !found->IsBeingDeleted()) out.push_back(found);
  return out;
}

// Puts the pointer in the middle of a window: without a window manager, keys go where it is.
void point_at(wxWindow* w) {
  const wxRect r = w->GetScreenRect();
  wxUIActionSimulator().MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
  test::pump_events(50ms);
}

void press_enter_in(wxTextCtrl* text) {
  point_at(text);
  text->SetFocus();
  test::run_until([&] { return wxWindow::FindFocus() == text; }, 2s);
  wxUIActionSimulator().Char(WXK_RETURN);
  test::pump_events(100ms);
}

class VAvoreziWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    delete wxLog::SetActiveTarget(new wxLogStderr());
    root_ = test::fresh_storage_root("tavrin-vavorezi-windows-");
    fs::create_directories(root_ / "Tavrin");

    // A router with two embedded amplifiers (it speaks only TLS), and two more devices that it
    // reports as independent ones. All answer on the same free port, as real devices do.
    const int base = 100 + ::getpid() % 100;
    for (int i = 0; i < 3; ++i)
      ips_.push_back("127.93." + std::to_string(base) + "." + std::to_string(i + 2));
    vavorezi_port_ = e2e::free_tcp_port(ips_[0]);
    Json devices = Json::array();
    for (int i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i + 1);
      Json d = {{"hostname", i == 0 ? "router" : "dev-" + n},
                {"bind", ips_[i]},
                {"tls_required", i == 0},
                {"descriptor", "controller.json"},
                {"values", {{"/configuration/device/serialnumber", "SN-" + n}}},
                {"telnet", false}};
      if (i == 0)
        d["sub_devices"] =
            Json::array({Json{{"name", "Amp1"},
                              {"classname", "Amplifier"},
                              {"family", "Audio"},
                              {"descriptor", "amplifier.json"},
                              {"values", {{"/configuration/device/serialnumber", "AMP-1"}}}},
                         Json{{"name", "Amp2"},
                              {"classname", "Amplifier"},
                              {"family", "Audio"},
                              {"devicestate", "standby"},
                              {"descriptor", "amplifier.json"}}});
      devices.push_back(d);
    }
    sim_ = std::make_unique<e2e::DevsimProcess>(
        Json{{"devices", devices}},
        std::vector<std::string>{"--vavorezi-port", std::to_string(vavorezi_port_),
                                 "--discovery-port", "0"});

    // The units as a previous session saved them; the router under an older name.
    Json list = Json::array();
    for (int i = 0; i < 3; ++i)
      list.push_back({{"hostname", i == 0 ? "old-name" : ""},
                      {"mac_address", ""},
                      {"ip_address", ips_[i]},
                      {"status", ""},
                      {"tls_required", false},
                      {"arrival_time", "2026-12-01T09:00:00.000000"},
                      {"loading_config", false}});
    std::ofstream(root_ / "Tavrin" / "Tavrin.json") << Json{{"main_list", list}}.dump();
  }

  void TearDown() override {
    for (auto* w : find_windows<SingleCommand>()) w->Destroy();
    for (auto* w : find_windows<SubDeviceList>()) w->Destroy();
    if (frame_) frame_->Destroy();
    test::pump_events(50ms);
    sim_.reset();
    fs::remove_all(root_);
  }

  Tavrin_Frame* make_frame() {
    FrameHooks h;
    h.message_box = [this](const wxString& text, const wxString& caption, long) {
      boxes_.push_back((caption + "|" + text).utf8_string());
      return wxOK;
    };
    h.exit_process = [] {};
    h.start_discovery = false;
    h.vavorezi_port = vavorezi_port_;
    h.open_sub_device_explorer = open_explorer_;
    frame_ = new Tavrin_Frame(nullptr, h);
    test::show_and_wait(frame_);
    return frame_;
  }

  std::vector<UnitPtr> select(std::vector<int> rows) {
    auto all = frame_->list_view()->get_objects();
    std::vector<UnitPtr> units;
    for (int r : rows) units.push_back(all.at(static_cast<std::size_t>(r)));
    frame_->list_view()->select_objects(units);
    return units;
  }

  SingleCommand* open_single_command_window() {
    choose_in_menu_bar(frame_, "VAvorezi", "Single Command");
    auto* w = find_window<SingleCommand>();
    if (w) test::show_and_wait(w);
    return w;
  }

  std::string state_file() const {
    return tavrin::testing::read_text(root_ / "Tavrin" / "Tavrin.json");
  }

  fs::path root_;
  std::vector<std::string> ips_;
  std::uint16_t vavorezi_port_ = 0;
  std::unique_ptr<e2e::DevsimProcess> sim_;
  Tavrin_Frame* frame_ = nullptr;
  std::vector<std::string> boxes_;
  std::function<void(const SubDeviceExplorerRequest&)> open_explorer_;
};

TEST_F(VAvoreziWindows, OpeningTheSingleCommandWindowFollowsTheSelection) {
  auto* f = make_frame();
  choose_in_menu_bar(f, "VAvorezi", "Single Command");
  EXPECT_EQ(find_window<SingleCommand>(), nullptr);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "No units selected|Please select at lease one unit to send a command to");

  select({0, 2});
  auto* w = open_single_command_window();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1],
            "Multiple units selected|All units selected will receive the command sent...");
  EXPECT_EQ(w->GetTitle(), "Single Command " + ips_[0] + " " + ips_[2]);
  // A first start: "get" and the serial-number body, history empty, "Send" usable.
  EXPECT_EQ(w->actions()->GetStringSelection(), "get");
  EXPECT_EQ(w->body()->GetValue(), kSerialBody);
  EXPECT_EQ(w->history()->GetCount(), 0u);
  EXPECT_EQ(w->history()->GetSelection(), wxNOT_FOUND);
  EXPECT_TRUE(w->send()->IsEnabled());
  EXPECT_GE(w->GetSize().x, 800);
  EXPECT_GE(w->GetSize().y, 300);
}

TEST_F(VAvoreziWindows, TypingAndHistoryRulesHoldInTheWindow) {
  auto* f = make_frame();
  auto units = select({1});
  auto* w = open_single_command_window();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(boxes_.empty());

  // Typed key by key: the keyword moves into the action list once a blank follows it.
  w->body()->Clear();
  point_at(w->body());
  w->body()->SetFocus();
  wxUIActionSimulator().Text(R"(set {"path":"/a","value":1})");
  ASSERT_TRUE(
      test::run_until([&] { return w->body()->GetValue() == R"({"path":"/a","value":1})"; }, 5s))
      << w->body()->GetValue();
  EXPECT_EQ(w->actions()->GetStringSelection(), "set");
  EXPECT_TRUE(w->send()->IsEnabled());
  EXPECT_EQ(f->get_preferences().last_single_command,
            (std::pair<int, std::string>{1, R"({"path":"/a","value":1})"}));

  // A whole message pasted at once.
  w->body()->SetValue(R"(get {"path":"/configuration/device/serialnumber"})");
  EXPECT_EQ(w->actions()->GetStringSelection(), "get");
  EXPECT_EQ(w->body()->GetValue(), R"({"path":"/configuration/device/serialnumber"})");
  EXPECT_EQ(w->body()->GetInsertionPoint(), w->body()->GetLastPosition());
  EXPECT_TRUE(w->send()->IsEnabled());
  EXPECT_FALSE(w->body()->GetToolTip());

  // Broken JSON: red, "Send" off, the tooltip explains; Enter sends nothing.
  w->body()->SetValue(R"({"path":)");
  EXPECT_FALSE(w->send()->IsEnabled());
  EXPECT_EQ(w->body()->GetBackgroundColour(), wxColour(255, 0, 0));
  ASSERT_TRUE(w->body()->GetToolTip());
  EXPECT_TRUE(w->body()->GetToolTipText().StartsWith("Must be valid JSON\n\n Please validate at "));
  press_enter_in(w->body());
  EXPECT_TRUE(w->jobs().empty());
  EXPECT_EQ(w->history()->GetCount(), 0u);

  // Valid again: Enter sends; the same command twice is remembered once.
  w->body()->SetValue(R"({"path":"/configuration/device/serialnumber"})");
  EXPECT_NE(w->body()->GetBackgroundColour(), wxColour(255, 0, 0));
  press_enter_in(w->body());
  ASSERT_EQ(w->jobs().size(), 1u);
  click(w->send());
  EXPECT_EQ(w->jobs().size(), 2u);
  EXPECT_EQ(f->get_preferences().single_command_history,
            std::vector<std::string>{R"(get {"path":"/configuration/device/serialnumber"})"});
  w->actions()->SetSelection(3);
  w->body()->SetValue(R"({"params":["name"]})");
  click(w->send());
  EXPECT_EQ(w->history()->GetCount(), 2u);
  EXPECT_EQ(w->history()->GetSelection(), 1);
  EXPECT_EQ(w->history()->GetStringSelection(), R"(disco {"params":["name"]})");

  // Choosing the first entry brings back its action and body.
  choose_history(w, 0);
  EXPECT_EQ(w->actions()->GetStringSelection(), "get");
  EXPECT_EQ(w->body()->GetValue(), R"({"path":"/configuration/device/serialnumber"})");

  // Clearing: the last entry left is selected; then none, and the state file follows.
  click(w->clear());
  EXPECT_EQ(f->get_preferences().single_command_history,
            std::vector<std::string>{R"(disco {"params":["name"]})"});
  EXPECT_EQ(w->history()->GetSelection(), 0);
  click(w->clear());
  EXPECT_TRUE(f->get_preferences().single_command_history.empty());
  EXPECT_EQ(w->history()->GetCount(), 0u);
  EXPECT_EQ(w->history()->GetSelection(), wxNOT_FOUND);
  EXPECT_TRUE(test::run_until(
      [&] {
        const Json saved = Json::parse(state_file());
        return saved.contains("single_command_history") && saved["single_command_history"].empty();
      },
      10s))
      << state_file();
  click(w->clear());  // nothing left: nothing happens
  EXPECT_TRUE(f->get_preferences().single_command_history.empty());

  // What was sent reached the device.
  EXPECT_TRUE(test::run_until([&] { return units[0]->status() == "Success"; }, 20s))
      << units[0]->status();
}

TEST_F(VAvoreziWindows, ACommandGoesToEveryUnitAndTheLogShowsOnlyThisWindowsExchanges) {
  auto* f = make_frame();
  auto units = select({0, 1, 2});
  // A command-file command's exchanges go on while the window is open; they are not its own.
  auto* w = open_single_command_window();
  ASSERT_NE(w, nullptr);
  choose_in_context_menu(f, "VAvorezi", "Get Model and Name");
  ASSERT_TRUE(test::run_until(
      [&] {
        for (const auto& u : units)
          if (u->status() != "Success") return false;
        return true;
      },
      30s));

  click(w->send());
  ASSERT_EQ(w->jobs().size(), 3u);
  ASSERT_TRUE(test::run_until(
      [&] {
        w->flush_log();
        const std::string log = w->log()->GetValue().utf8_string();
        for (int i = 0; i < 3; ++i)
          if (log.find(ips_[i] + " <<< ") == std::string::npos ||
              log.find("SN-" + std::to_string(i + 1)) == std::string::npos)
            return false;
        return true;
      },
      30s))
      << w->log()->GetValue();
  const std::string log = w->log()->GetValue().utf8_string();
  for (const auto& ip : ips_)
    EXPECT_NE(log.find(ip + " >>> get "), std::string::npos) << ip << "\n" << log;
  EXPECT_EQ(log.find("disco"), std::string::npos) << log;
  save_shot(w, "single_command");

  click(w->clear_log());
  EXPECT_EQ(w->log()->GetValue(), "");
}

TEST_F(VAvoreziWindows, TheHistoryAndTheLastCommandSurviveARestart) {
  auto* f = make_frame();
  select({1});
  auto* w = open_single_command_window();
  ASSERT_NE(w, nullptr);
  w->body()->SetValue(R"(exec {"command":"reboot","path":"/configuration/device"})");
  click(w->send());
  w->body()->SetValue(R"(get {"path":"/configuration/device/serialnumber"})");
  click(w->send());
  w->body()->SetValue(R"(set {"path":"/configuration/device/name","value":"x"})");  // not sent
  w->Close();
  // The last edit reaches the file with the next save: the main window's close saves.
  f->Close(true);
  test::pump_events(100ms);
  frame_ = nullptr;
  boxes_.clear();
  const Json saved = Json::parse(state_file());
  EXPECT_EQ(saved["single_command_history"].size(), 2u) << saved.dump();

  make_frame();
  select({1});
  w = open_single_command_window();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->history()->GetCount(), 2u);
  EXPECT_EQ(w->history()->GetString(0),
            R"(exec {"command":"reboot","path":"/configuration/device"})");
  EXPECT_EQ(w->history()->GetString(1), R"(get {"path":"/configuration/device/serialnumber"})");
  EXPECT_EQ(w->history()->GetSelection(), 1);
  EXPECT_EQ(w->actions()->GetStringSelection(), "set");
  EXPECT_EQ(w->body()->GetValue(), R"({"path":"/configuration/device/name","value":"x"})");
}

TEST_F(VAvoreziWindows, TheRoutersEmbeddedDevicesAreListedAndOpenedThroughIt) {
  std::vector<SubDeviceExplorerRequest> opened;
  std::vector<SubDeviceDownload> downloads;
  // What the explorer's opener does with a request: the sub-device's download through the router.
  open_explorer_ = [&](const SubDeviceExplorerRequest& r) {
    opened.push_back(r);
    downloads.push_back(make_sub_device_download(r));
    frame_->engine().vavorezi_job_queue().put(downloads.back().job);
  };
  auto* f = make_frame();

  auto units = select({0});
  choose_in_context_menu(f, "", "List Sub-Devices");
  auto* w = find_window<SubDeviceList>();
  ASSERT_NE(w, nullptr);
  test::show_and_wait(w);
  EXPECT_EQ(w->GetTitle(), "Sub-Devices of old-name");
  auto* list = w->list();
  ASSERT_TRUE(test::run_until([&] { return list->get_objects().size() == 2; }, 30s))
      << units[0]->status();
  save_shot(w, "sub_device_list");

  // Only the embedded devices; the other two are independent ones.
  auto* ctrl = list->control();
  ASSERT_EQ(ctrl->GetColumnCount(), 4u);
  const char* titles[] = {"Name", "Class Name", "Family", "Device State"};
  for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(ctrl->GetColumn(c)->GetTitle(), titles[c]);
  auto* model = static_cast<wxDataViewVirtualListModel*>(ctrl->GetModel());
  auto text = [&](unsigned row, unsigned col) {
    wxVariant v;
    model->GetValueByRow(v, row, col);
    return v.GetString().utf8_string();
  };
  EXPECT_EQ(text(0, 0), "Amp1");
  EXPECT_EQ(text(0, 1), "Amplifier");
  EXPECT_EQ(text(0, 2), "Audio");
  EXPECT_EQ(text(1, 0), "Amp2");
  EXPECT_EQ(text(1, 3), "standby");
  EXPECT_FALSE(list->is_empty_msg_shown());
  // The listing found out that the router speaks only TLS, and its own name.
  EXPECT_TRUE(units[0]->tls_required());
  EXPECT_EQ(units[0]->hostname(), "router");

  // Double-clicking empty space below the rows opens nothing; a row's double click opens it.
  const wxRect row = ctrl->GetItemRect(model->GetItem(0));
  const wxPoint at = ctrl->ClientToScreen(row.GetPosition());
  wxUIActionSimulator sim;
  sim.MouseMove(at.x + 30, at.y + row.GetHeight() * 3);
  test::pump_events(50ms);
  sim.MouseDblClick();
  // Far enough apart that the toolkit does not take the next clicks for a triple click.
  test::pump_events(800ms);
  EXPECT_TRUE(opened.empty());

  sim.MouseMove(at.x + 30, at.y + row.GetHeight() / 2);
  test::pump_events(50ms);
  sim.MouseDblClick();
  ASSERT_TRUE(test::run_until([&] { return !opened.empty(); }, 5s));
  EXPECT_EQ(opened[0].parent, units[0]);
  EXPECT_EQ(opened[0].name, "Amp1");
  EXPECT_EQ(opened[0].target, "router&Amp1");
  EXPECT_TRUE(opened[0].tls_required);

  // The download addressed that way reaches the amplifier (over TLS) and brings its descriptor.
  const UnitPtr amp = downloads[0].unit;
  ASSERT_TRUE(test::run_until([&] { return !amp->loading_config(); }, 30s));
  EXPECT_EQ(amp->status(), "Success");
  EXPECT_EQ(
      amp->vavorezi_config(),
      Json::parse(tavrin::testing::read_text(e2e::DevsimProcess::fleet_dir() / "amplifier.json")));
  EXPECT_EQ(f->list_view()->get_objects().size(), 3u) << "the sub-device is not a listed unit";

  w->Close();
  test::pump_events(50ms);
  EXPECT_EQ(find_window<SubDeviceList>(), nullptr);
}

TEST_F(VAvoreziWindows, ASubDeviceListNeedsASelectionAndShowsAFailedListingAsEmpty) {
  auto* f = make_frame();
  choose_in_context_menu(f, "", "List Sub-Devices");
  EXPECT_EQ(find_window<SubDeviceList>(), nullptr);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0],
            "Nothing Selected|Nothing selected...\nPlease click on the device you want to select");

  // A unit where nothing answers, and one device that reports no embedded devices.
  const UnitPtr gone = f->list_view()->get_objects()[1];
  gone->set_ip_address("127.93.250.250");
  auto units = select({1, 2});
  choose_in_context_menu(f, "", "List Sub-Devices");
  auto windows = find_windows<SubDeviceList>();
  ASSERT_EQ(windows.size(), 2u);
  for (auto* w : windows) test::show_and_wait(w);
  ASSERT_TRUE(test::run_until(
      [&] {
        return units[1]->status() == "Success" && !units[0]->status().empty() &&
               units[0]->status() != "Connecting";
      },
      30s));
  test::pump_events(200ms);
  for (auto* w : windows) {
    EXPECT_TRUE(w->list()->get_objects().empty());
    EXPECT_TRUE(w->list()->is_empty_msg_shown());
  }
  if (std::getenv("TAVRIN_SHOTS_DIR")) {
    SubDeviceList* failed = windows[0]->unit() == units[0] ? windows[0] : windows[1];
    (failed == windows[0] ? windows[1] : windows[0])->Close();
    save_shot(failed, "sub_device_list_empty");
  }
}

TEST_F(VAvoreziWindows, OpeningASubDeviceOpensAnExplorerAddressedThroughTheParent) {
  auto* f = make_frame();
  auto units = select({0});
  choose_in_context_menu(f, "", "List Sub-Devices");
  auto* w = find_window<SubDeviceList>();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(test::run_until([&] { return w->list()->get_objects().size() == 2; }, 30s));
  const auto row = w->list()->get_objects()[1];
  w->list()->select_objects({row});
  w->on_open_descriptor();
  auto* x = find_window<VAvoreziFields>();
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->target(), units[0]->hostname() + "&" + row->name);
  EXPECT_EQ(x->GetTitle().utf8_string(), "VAvorezi " + units[0]->ip_address() + " :: " + row->name);
  ASSERT_TRUE(test::run_until([&] { return x->loaded(); }, 30s)) << x->unit()->status();
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

}  // namespace

int main(int argc, char** argv) {
  return test::run_gui_tests(argc, argv);
}
