// The main window driving the engine against simulated devices, the way a user does it: an
// example Telnet command and example VAvorezi commands chosen from the context menu on
// selected units (one of them requiring TLS), the Telnet terminal from the context menu, a file
// sent from the VAvorezi menu with one transfer cancelled from its panel, and an imported
// descriptor. Results are read back from the list's cells, the debug pane and the state file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <wx/dataview.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/toplevel.h>

#include "e2e/support/devsim_process.cpp"
#include "e2e/support/vavorezi_harness.hpp"
#include "gui/multiple_progress.hpp"
#include "gui/support/storage_root.hpp"
#include "gui/tavrin_frame.hpp"
#include "gui/telnet_terminal.hpp"
#include "support/frame_actions.hpp"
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

// What the list shows in the column titled `title` for the unit at `ip`.
std::string cell(Tavrin_Frame* f, const std::string& ip, const std::string& title) {
  // The function finds the wanted column and the IP column by their titles, then scans rows until
  // the IP matches. It returns placeholder text so that a failed lookup shows up in the assertion
  // message.
  auto* ctrl = f->list_view()->control();
  auto* model = static_cast<wxDataViewVirtualListModel*>(ctrl->GetModel());
  int col = -1, ip_col = -1;
  for (unsigned i = 0; i < ctrl->GetColumnCount(); ++i) {
    // Titles are compared as UTF-8 strings, so column names with non-ASCII characters still match.
    if (ctrl->GetColumn(i)->GetTitle().utf8_string() == title) col = static_cast<int>(i);
    if (ctrl->GetColumn(i)->GetTitle() == "IP") ip_col = static_cast<int>(i);
  }
  if (col < 0 || ip_col < 0) return "<no column " + title + ">";
  for (unsigned row = 0; row < model->GetCount(); ++row) {
    wxVariant v;
    model->GetValueByRow(v, row, static_cast<unsigned>(ip_col));
    if (v.GetString().utf8_string() != ip) continue;
    model->GetValueByRow(v, row, static_cast<unsigned>(col));
    return v.GetString().utf8_string();
  }
  return "<no row " + ip + ">";
}

class AppEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetActiveTarget returns the previous log target, which is deleted here; wx log messages then
    // go to stderr instead of opening dialogs.
    delete wxLog::SetActiveTarget(new wxLogStderr());
    root_ = test::fresh_storage_root("tavrin-app-engine-");
    fs::create_directories(root_ / "Tavrin");

    // Three devices on loopback addresses of their own, all on the same two free ports, as
    // real devices all answer on the same ports. The third requires TLS.
    const int base = 100 + ::getpid() % 100;
    for (int i = 0; i < 3; ++i)
      ips_.push_back("127.91." + std::to_string(base) + "." + std::to_string(i + 2));
    // Both ports are chosen on the first address, and the Telnet port is drawn again until it is
    // different from the VAvorezi port.
    vavorezi_port_ = e2e::free_tcp_port(ips_[0]);
    telnet_port_ = e2e::free_tcp_port(ips_[0]);
    while (telnet_port_ == vavorezi_port_) telnet_port_ = e2e::free_tcp_port(ips_[0]);
    // Device N answers "ver" with firmware 4.2.N and closes after "bye"; only the third device has
    // tls_required set.
    Json devices = Json::array();
    for (int i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i + 1);
      devices.push_back({{"hostname", "app-" + n},
                         {"bind", ips_[i]},
                         {"tls_required", i == 2},
                         {"descriptor", "controller.json"},
                         {"values", {{"/configuration/device/serialnumber", "SN-APP-" + n}}},
                         {"putfile_blocksize", 262144},
                         {"slow_blocks_ms", 40},
                         {"telnet",
                          {{"banner", "ZIR console\r\n"},
                           {"prompt", "zir> "},
                           {"replies",
                            {{{"command", "ver"}, {"reply", "Firmware Version: 4.2." + n + "\r\n"}},
                             {{"command", "bye"}, {"reply", "Bye\r\n"}, {"close", true}}}}}}});
    }
    sim_ = std::make_unique<e2e::DevsimProcess>(
        Json{{"devices", devices}},
        std::vector<std::string>{"--vavorezi-port", std::to_string(vavorezi_port_), "--telnet-port",
                                 std::to_string(telnet_port_), "--discovery-port", "0"});

    // The units as a previous session saved them.
    Json list = Json::array();
    // Every saved unit has tls_required false, including the third device, so the engine has to
    // find out for itself that the device needs TLS.
    for (const auto& ip : ips_)
      list.push_back({{"hostname", ""},
                      {"mac_address", ""},
                      {"ip_address", ip},
                      {"status", ""},
                      {"tls_required", false},
                      {"arrival_time", "2026-12-01T09:00:00.000000"},
                      {"loading_config", false}});
    // show_debug is true so that the frame has a debug pane for the tests to read.
    std::ofstream(root_ / "Tavrin" / "Tavrin.json")
        << Json{{"main_list", list}, {"show_debug", true}}.dump();
  }

  // Events are pumped after Destroy so the frame is actually torn down before the simulator stops
  // and its storage is removed.
  void TearDown() override {
    if (frame_) frame_->Destroy();
    test::pump_events(50ms);
    sim_.reset();
    fs::remove_all(root_);
  }

  // Message boxes are recorded as "caption|text" and answered with OK, exiting the process does
  // nothing, the file chooser returns chosen_file_, and both ports point at the simulator.
  Tavrin_Frame* make_frame() {
    FrameHooks h;
    h.message_box = [this](const wxString& text, const wxString& caption, long) {
      boxes_.push_back((caption + "|" + text).utf8_string());
      return wxOK;
    };
    h.exit_process = [] {};
    h.choose_file = [this](const wxString&, const wxString&, const wxString&) {
      return chosen_file_;
    };
    h.start_discovery = false;
    h.telnet_port = telnet_port_;
    h.vavorezi_port = vavorezi_port_;
    frame_ = new Tavrin_Frame(nullptr, h);
    test::show_and_wait(frame_);
    return frame_;
  }

  // The tests treat units[i] as the unit at ips_[i], following the order of the saved list.
  std::vector<UnitPtr> select_all() {
    auto units = frame_->list_view()->get_objects();
    frame_->list_view()->select_objects(units);
    return units;
  }

  // Returns true when every unit's status is one of `ends`, so an empty list counts as true.
  bool all_statuses_in(const std::vector<UnitPtr>& units, const std::vector<std::string>& ends) {
    for (const auto& u : units)
      if (std::find(ends.begin(), ends.end(), u->status()) == ends.end()) return false;
    return true;
  }

  std::string statuses(const std::vector<UnitPtr>& units) {
    std::string out;
    for (const auto& u : units) out += u->ip_address() + ": " + u->status() + "\n";
    return out;
  }

  fs::path root_;
  std::vector<std::string> ips_;
  std::uint16_t vavorezi_port_ = 0;
  std::uint16_t telnet_port_ = 0;
  std::unique_ptr<e2e::DevsimProcess> sim_;
  Tavrin_Frame* frame_ = nullptr;
  std::vector<std::string> boxes_;
  wxString chosen_file_;
};

}  // namespace

TEST_F(AppEngine, ExampleTelnetAndVAvoreziCommandsFillTheColumnsAndTheDebugPane) {
  auto* f = make_frame();
  auto units = select_all();
  ASSERT_EQ(units.size(), 3u);

  // The Telnet command runs first, so the firmware column is filled before the VAvorezi commands
  // start.
  choose_in_context_menu(f, "ZIRedaro", "Get Firmware Version");
  ASSERT_TRUE(test::run_until([&] { return all_statuses_in(units, {"Success"}); }, 30s))
      << statuses(units);
  // The firmware column holds only the version after "Firmware Version: ", for example 4.2.3 for
  // the third device.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(cell(f, ips_[i], "Firmware"), "4.2." + std::to_string(i + 1)) << ips_[i];
  // The pane is flushed first so that its text includes every line logged so far.
  f->get_debug_pane()->flush();
  const std::string telnet_log = f->get_debug_pane()->text();
  for (const char* seen : {"ZIR console", "zir>", ">>> ver", "Firmware Version: 4.2.3", ">>> bye"})
    EXPECT_NE(telnet_log.find(seen), std::string::npos) << seen << "\n" << telnet_log;

  choose_in_context_menu(f, "VAvorezi", "Get Serial Number");
  ASSERT_TRUE(test::run_until(
      [&] {
        for (int i = 0; i < 3; ++i)
          if (cell(f, ips_[i], "Serial Number") != "SN-APP-" + std::to_string(i + 1)) return false;
        return all_statuses_in(units, {"Success"});
      },
      30s))
      << statuses(units) << cell(f, ips_[2], "Serial Number");
  // The TLS-only device refused the plain request once; the unit now speaks TLS to it.
  EXPECT_FALSE(units[0]->tls_required());
  EXPECT_TRUE(units[2]->tls_required());
  f->get_debug_pane()->flush();
  const std::string log = f->get_debug_pane()->text();
  EXPECT_NE(log.find("/configuration/device/serialnumber"), std::string::npos) << log;
  EXPECT_NE(log.find("SN-APP-3"), std::string::npos) << log;

  // The results are part of the saved list.
  ASSERT_TRUE(test::run_until(
      [&] {
        return tavrin::testing::read_text(root_ / "Tavrin" / "Tavrin.json").find("SN-APP-3") !=
               std::string::npos;
      },
      10s));
  const Json saved = Json::parse(tavrin::testing::read_text(root_ / "Tavrin" / "Tavrin.json"));
  EXPECT_EQ(saved["main_list"][2]["tls_required"], true);
  // The message argument is only built when the expectation fails, so front() is only called on a
  // vector that is not empty.
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

TEST_F(AppEngine, ADiscoCommandOnATlsOnlyDeviceSwitchesToTlsAndFillsItsColumns) {
  auto* f = make_frame();
  auto units = f->list_view()->get_objects();
  ASSERT_EQ(units.size(), 3u);
  // Only the TLS-only device is selected, so any switch to TLS has to come from that device.
  f->list_view()->select_objects({units[2]});

  choose_in_context_menu(f, "VAvorezi", "Get Model and Name");
  ASSERT_TRUE(test::run_until(
      [&] { return units[2]->status() == "Success" && cell(f, ips_[2], "Device Name") == "app-3"; },
      30s))
      << statuses(units) << cell(f, ips_[2], "Device Name");
  EXPECT_TRUE(units[2]->tls_required());
  EXPECT_FALSE(units[0]->tls_required());
  f->get_debug_pane()->flush();
  const std::string log = f->get_debug_pane()->text();
  const std::string switching = ips_[2] + " === Switching to TLS";
  const auto first = log.find(switching);
  ASSERT_NE(first, std::string::npos) << log;
  // Searching again from the character after the first match finds nothing, so the switch happened
  // exactly once.
  EXPECT_EQ(log.find(switching, first + 1), std::string::npos) << log;
}

TEST_F(AppEngine, TheTerminalFromTheContextMenuTalksToTheDevice) {
  auto* f = make_frame();
  f->list_view()->select_objects({f->list_view()->get_objects()[1]});
  // The Telnet entry sits at the top level of the context menu, so the submenu name is empty.
  choose_in_context_menu(f, "", "Telnet");
  TelnetTerminal* terminal = nullptr;
  ASSERT_TRUE(test::run_until(
      [&] {
        // The terminal is found by scanning the top-level windows; the test waits until the
        // device's prompt appears in its pane.
        for (auto* w : wxTopLevelWindows)
          if (auto* t = dynamic_cast<TelnetTerminal*>(w)) terminal = t;
        return terminal && terminal->pane_text().Contains("zir> ");
      },
      10s));
  EXPECT_EQ(terminal->GetTitle(), "Telnet Client " + ips_[1]);
  // Each character is delivered as a wxEVT_CHAR event to the output pane, and the final carriage
  // return submits the line.
  for (char c : std::string("ver\r")) {
    wxKeyEvent event(wxEVT_CHAR);
    event.m_uniChar = static_cast<wxChar>(c);
    event.m_keyCode = c;
    event.SetEventObject(terminal->output_pane());
    terminal->output_pane()->GetEventHandler()->ProcessEvent(event);
  }
  EXPECT_TRUE(test::run_until(
      [&] { return terminal->pane_text().Contains("Firmware Version: 4.2.2"); }, 10s))
      << terminal->pane_text();
  terminal->Destroy();
}

TEST_F(AppEngine, AFileFromTheMenuReachesTwoUnitsWhileTheThirdIsCancelledFromItsPanel) {
  auto* f = make_frame();
  auto units = select_all();
  // An earlier command found out that the third device speaks only TLS (a transfer does not
  // find that out by itself: the device's refusal ends it).
  units[2]->set_tls_required(true);
  const fs::path file = root_ / "upgrade" / "firmware.bin";
  fs::create_directories(file.parent_path());
  // The file is 3,000,000 bytes, so several blocks are needed and there is time to cancel one
  // transfer partway through.
  std::ofstream(file, std::ios::binary) << std::string(3000000, 'z');
  chosen_file_ = wxString::FromUTF8(file.string());

  // The single message box counted below comes from choosing this menu entry.
  choose_in_menu_bar(f, "VAvorezi", "VAvorezi File Transfer");
  // No unit has a descriptor yet: the warning is answered with OK and any file may be sent.
  ASSERT_EQ(boxes_.size(), 1u);
  // Only the caption, the part before '|', is compared.
  EXPECT_EQ(boxes_[0].substr(0, boxes_[0].find('|')), "Unable to determine file extension support");

  // The test waits until all three panels exist and the second unit's gauge has moved, so the
  // cancel hits a transfer that is already running.
  ASSERT_TRUE(test::run_until(
      [&] {
        auto* d = f->transfer_progress()->dialog();
        return d && d->panel_count() == 3 && d->panel(ips_[1]) &&
               d->panel(ips_[1])->gauge->GetValue() >= 1;
      },
      30s));
  auto* dlg = f->transfer_progress()->dialog();
  click(dlg->panel(ips_[1])->button);
  // Every unit has to reach a final status and every panel has to close before the results are
  // checked.
  ASSERT_TRUE(test::run_until(
      [&] {
        return all_statuses_in(units, {"Transfer Complete", "Transfer Cancelled!"}) &&
               dlg->panel_count() == 0;
      },
      60s))
      << statuses(units);
  EXPECT_EQ(units[0]->status(), "Transfer Complete");
  EXPECT_EQ(units[1]->status(), "Transfer Cancelled!");
  EXPECT_EQ(units[2]->status(), "Transfer Complete");
  // The simulator stores each received file under its output directory, in a folder named after
  // the device's hostname.
  for (const char* host : {"app-1", "app-3"}) {
    const auto stored = sim_->output_dir() / host / "firmware.bin";
    ASSERT_TRUE(fs::exists(stored)) << host;
    EXPECT_EQ(fs::file_size(stored), 3000000u);
  }
  // The cancelled device keeps no file at all, not even a partial one.
  EXPECT_FALSE(fs::exists(sim_->output_dir() / "app-2" / "firmware.bin"));
  // The preference remembers the folder of the chosen file, not the file itself.
  EXPECT_EQ(f->get_preferences().last_vavorezi_file_path, file.parent_path().string());
}

TEST_F(AppEngine, AnImportedDescriptorIsKeptOnANewUnitOutsideTheList) {
  auto* f = make_frame();
  const fs::path descriptor = e2e::DevsimProcess::fleet_dir() / "amplifier.json";
  chosen_file_ = wxString::FromUTF8(descriptor.string());
  const auto before = f->list_view()->get_objects().size();
  // The import reads chosen_file_ and returns a new unit; the unit has no address and is not added
  // to the list.
  UnitPtr unit = f->on_import_descriptor();
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->vavorezi_config(), Json::parse(tavrin::testing::read_text(descriptor)));
  EXPECT_EQ(unit->ip_address(), "");
  EXPECT_EQ(f->list_view()->get_objects().size(), before);
  // The state file is written asynchronously; it has to end up containing the folder the
  // descriptor was imported from.
  ASSERT_TRUE(test::run_until(
      [&] {
        return tavrin::testing::read_text(root_ / "Tavrin" / "Tavrin.json")
                   .find(e2e::DevsimProcess::fleet_dir().string()) != std::string::npos;
      },
      10s));
}

// run_gui_tests runs the tests in a GUI environment.
int main(int argc, char** argv) {
  return test::run_gui_tests(argc, argv);
}
