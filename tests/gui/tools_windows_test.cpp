// The network tools as the main window opens them: the multiple ping monitor pinging loopback
// addresses with the system's ping program (counts, details, reset, CSV logs, and no ping program
// left once it closes), and the simple HTTP server window serving a folder to a real client
// (request log, URLs, the port field, a port already taken, close, the remembered folder).
//
// With TAVRIN_SHOTS_DIR set, the windows are also saved there as PNGs (for looking at).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <wx/dataview.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/log.h>

#include "e2e/support/loopback_socket.hpp"
#include "gui/multi_ping.hpp"
#include "gui/ping_detail.hpp"
#include "gui/simple_http_server_window.hpp"
#include "gui/support/frame_actions.hpp"
#include "gui/support/screenshot.hpp"
#include "gui/support/storage_root.hpp"
#include "gui/tavrin_frame.hpp"
#include "support/gui_test_main.hpp"
#include "tools/http_server.hpp"
#include "tools/multi_ping_model.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tavrin;
using test::choose_in_context_menu;
using test::choose_in_menu_bar;
using test::click;
using test::run_until;
using test::save_shot;

namespace {

// Reads the whole file as bytes. A path that cannot be opened (a /proc entry with no stat file, a
// process that ended meanwhile) gives "", which callers treat as nothing to match.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads the value the list's model gives for this row and column, the text the control shows, and
// returns it as UTF-8. The view's model must be a wxDataViewVirtualListModel, since the cast is
// not checked.
template <class T>
std::string cell(ObjectListView<T>* view, unsigned row, unsigned col) {
  auto* model = static_cast<wxDataViewVirtualListModel*>(view->control()->GetModel());
  wxVariant value;
  model->GetValueByRow(value, row, col);
  return value.GetString().utf8_string();
}

// Every heading fits its column, with room for the header's own padding.
template <class T>
void expect_headings_whole(ObjectListView<T>* view) {
  // The width needed is the title's extent in the view's own font plus 20 pixels; the failure
  // message names the heading that is cut.
  for (unsigned i = 0; i < view->control()->GetColumnCount(); ++i) {
    const auto* c = view->control()->GetColumn(i);
    EXPECT_GE(c->GetWidth(), view->GetTextExtent(c->GetTitle()).x + 20) << c->GetTitle();
  }
}

// The headings in column order, for comparing with a whole expected list at once.
template <class T>
std::vector<std::string> column_titles(ObjectListView<T>* view) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < view->control()->GetColumnCount(); ++i)
    out.push_back(view->control()->GetColumn(i)->GetTitle().utf8_string());
  return out;
}

// The cell parsed as a whole number, used for the success (4) and failure (5) columns; a cell that
// is not a number makes std::stoi throw, which fails the test.
int count_of(ObjectListView<PingUnitPtr>* view, unsigned row, unsigned col) {
  return std::stoi(cell(view, row, col));
}

// The ping programs this process started and has not yet reaped (zombies included).
int ping_children() {
  int n = 0;
  // Entries of /proc that are not processes have no stat file, so they read as "" and are skipped
  // below.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = read_file(entry.path() / "stat");
    // The command name in stat sits in parentheses and may itself contain spaces or ')', so the
    // fields after it are found from the last ')'.
    const auto close = stat.rfind(')');
    // Only a command named exactly ping counts: "(ping)" must appear with both parentheses.
    if (close == std::string::npos || stat.find("(ping)") == std::string::npos) continue;
    // close + 2 skips ") ", so for "1234 (ping) S 999 ..." the stream yields state "S" and then
    // the parent id 999.
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    // Only direct children of this process count, not pings run by other programs on the machine.
    if (ppid == ::getpid()) ++n;
  }
  return n;
}

// Rows of a CSV ping log: "date time[.ffffff]","delay","Yes|No" ended by CR LF.
bool valid_log(const std::string& text, std::size_t* rows) {
  // Static, so it is compiled once. A row is either a success, with a numeric delay and "Yes", or
  // a failure, with "N/A" and "No"; the microseconds are optional.
  static const std::regex row(
      R"re("\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?","[0-9.]+","Yes"|"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?","N/A","No")re");
  *rows = 0;
  std::size_t start = 0;
  // Empty text is valid with zero rows; each row must end in CR LF.
  while (start < text.size()) {
    const auto end = text.find("\r\n", start);
    // A last row that is still being written has no CR LF yet, so the whole file counts as invalid
    // and run_until tries again later.
    if (end == std::string::npos) return false;
    if (!std::regex_match(text.substr(start, end - start), row)) return false;
    ++*rows;
    // The 2 skips the CR LF itself.
    start = end + 2;
  }
  return true;
}

// 0 and the text when the request was answered; -1 when the connection was refused.
int http_get(std::uint16_t port, const std::string& path, std::string* reply) {
  // A negative descriptor means the connection was not made, which the tests use to tell a stopped
  // server.
  const int fd = test::connect_loopback(port);
  if (fd < 0) return -1;
  // Connection: close makes the server end the connection after its reply, so the read loop below
  // ends.
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), 0);
  char buf[4096];
  // Reads until the peer closes (0) or an error (-1). The reply is appended to, not cleared, so a
  // caller reusing a string clears it first.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply->append(buf, std::size_t(n));
  ::close(fd);
  // 0 only says a connection was made; the reply may still be empty.
  return 0;
}

// Each test gets its own storage folder and a main window whose message boxes, process exit and
// launches are recorded instead of done.
class ToolsWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // wx log messages go to stderr; SetActiveTarget hands back the target it replaces, which is
    // deleted here.
    delete wxLog::SetActiveTarget(new wxLogStderr());
    // Points LOCALAPPDATA at a fresh empty folder, so no saved preferences or logs from another
    // test are seen.
    root_ = test::fresh_storage_root("tavrin-tools-");
  }
  void TearDown() override {
    // The frame goes first, then the folder it may have written into.
    destroy_frame();
    fs::remove_all(root_);
  }

  Tavrin_Frame* make_frame() {
    FrameHooks h;
    // Every message box is recorded as "caption|text" and answered with OK at once, so no dialog
    // waits for a person.
    h.message_box = [this](const wxString& text, const wxString& caption, long) {
      boxes_.push_back((caption + "|" + text).utf8_string());
      return wxOK;
    };
    h.exit_process = [] {};
    // Launched targets (URLs for the browser) are only recorded, for the tests to compare.
    h.launch = [this](const wxString& t) { launched_.push_back(t.utf8_string()); };
    h.start_discovery = false;
    // Kept in frame_, so destroy_frame and TearDown can end it.
    frame_ = new Tavrin_Frame(nullptr, h);
    test::show_and_wait(frame_);
    return frame_;
  }

  void destroy_frame() {
    if (!frame_) return;
    // Destroy only schedules deletion; pumping events afterwards lets it happen before the next
    // step, and frame_ being cleared makes a second call do nothing.
    frame_->Destroy();
    frame_ = nullptr;
    test::pump_events(50ms);
  }

  // Adds units with these addresses to the main window's list and selects them.
  std::vector<UnitPtr> add_and_select(const std::vector<std::string>& ips) {
    std::vector<UnitPtr> units;
    for (const auto& ip : ips) {
      UnitFields f;
      f.ip_address = ip;
      f.hostname = "host-" + ip;
      f.mac_address = "00:60:9f:00:00:0" + ip.substr(ip.size() - 1);
      f.arrival_time = now_local();
      units.push_back(make_unit(std::move(f)));
    }
    frame_->list_view()->add_objects(units);
    frame_->list_view()->select_objects(units);
    return units;
  }

  // The folder the frame keeps its files in, under the fresh LOCALAPPDATA: Tavrin.json and
  // ping_logs.
  fs::path storage() const { return root_ / "Tavrin"; }

  fs::path root_;
  Tavrin_Frame* frame_ = nullptr;
  std::vector<std::string> boxes_;
  std::vector<std::string> launched_;
};

// The monitor exists, hidden, from the start; asking to ping with nothing selected gives one
// message and starts nothing.
TEST_F(ToolsWindows, PingDevicesWithNothingSelectedShowsTheMessageAndNoMonitor) {
  auto* f = make_frame();
  MultiPing* monitor = f->multi_ping();
  ASSERT_NE(monitor, nullptr) << "the monitor is made with the main window";
  EXPECT_FALSE(monitor->IsShown());
  EXPECT_EQ(monitor->GetTitle(), "Multiple Ping Monitor");

  choose_in_menu_bar(f, "Tools", "Ping Devices");
  EXPECT_EQ(boxes_, (std::vector<std::string>{
                        "Nothing Selected|Nothing selected...\nPlease click on the device you "
                        "want to select"}));
  EXPECT_FALSE(monitor->IsShown());
  EXPECT_TRUE(f->ping_model().ping_objects().empty());
}

TEST_F(ToolsWindows, MonitorCountsResetsLogsAndStopsEveryPingerWhenClosed) {
  auto* f = make_frame();
  auto units = add_and_select({"127.0.0.1", "127.0.0.2"});
  // A status set beforehand, so clearing it on Ping Devices can be seen.
  units[0]->set_status("Success");
  choose_in_menu_bar(f, "Tools", "Ping Devices");
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(units[0]->status(), "") << "the selection check clears the statuses";

  MultiPing* monitor = f->multi_ping();
  ASSERT_TRUE(monitor->IsShown());
  auto* list = monitor->list();
  EXPECT_EQ(column_titles(list), (std::vector<std::string>{"IP", "MAC", "Hostname", "Serial",
                                                           "Successful Pings", "Failed Pings"}));
  // Rows arrive through the event loop, not during the menu call itself.
  ASSERT_TRUE(run_until([&] { return list->get_objects().size() == 2; }));
  EXPECT_EQ(cell(list, 0, 0), "127.0.0.1");
  EXPECT_EQ(cell(list, 1, 0), "127.0.0.2");
  EXPECT_EQ(cell(list, 1, 1), "00:60:9f:00:00:02");
  EXPECT_EQ(cell(list, 1, 2), "host-127.0.0.2");
  EXPECT_EQ(monitor->log_folder()->GetLabel().utf8_string(), (storage() / "ping_logs").string());

  // Both addresses answer about once a second.
  ASSERT_TRUE(
      run_until([&] { return count_of(list, 0, 4) >= 2 && count_of(list, 1, 4) >= 2; }, 15s));
  // Loopback always answers, so no failures are expected.
  EXPECT_EQ(cell(list, 0, 5), "0");

  // Pinging a unit already pinged adds no row.
  f->list_view()->select_objects({units[1]});
  choose_in_menu_bar(f, "Tools", "Ping Devices");
  test::pump_events(100ms);
  EXPECT_EQ(list->get_objects().size(), 2u);
  EXPECT_EQ(f->ping_model().ping_objects().size(), 2u);

  // Details: the history at opening with nothing selected; Refresh selects the newest.
  list->select_objects({list->get_objects()[0]});
  // One detail window per selected row.
  auto details = monitor->on_show_details();
  ASSERT_EQ(details.size(), 1u);
  PingDetail* detail = details[0];
  EXPECT_EQ(detail->GetTitle(), "Details View for 127.0.0.1");
  EXPECT_EQ(column_titles(detail->list()),
            (std::vector<std::string>{"Time", "ms Delay", "Success"}));
  // Room for the widest possible time text, with 10 pixels to spare.
  EXPECT_GE(detail->list()->control()->GetColumn(0)->GetWidth(),
            detail->list()->GetTextExtent("00-00-0000 00:00:00.000000").x + 10)
      << "the time is shown whole";
  ASSERT_GE(detail->list()->get_objects().size(), 2u);
  EXPECT_TRUE(detail->list()->get_selected_objects().empty());
  EXPECT_TRUE(std::regex_match(cell(detail->list(), 0, 0),
                               std::regex(R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\.\d{6})")))
      << cell(detail->list(), 0, 0);
  EXPECT_TRUE(std::regex_match(cell(detail->list(), 0, 1), std::regex(R"(\d+(\.\d+)?)")));
  EXPECT_EQ(cell(detail->list(), 0, 2), "Yes");
  const auto seen = detail->list()->get_objects().size();
  // Waits until the model holds more history than the detail list shows, proving that list is a
  // snapshot until Refresh.
  ASSERT_TRUE(run_until([&] { return list->get_objects()[0]->ping_data().size() > seen; }, 5s));
  EXPECT_EQ(detail->list()->get_objects().size(), seen) << "no reload without Refresh";
  click(detail->refresh());
  EXPECT_GT(detail->list()->get_objects().size(), seen);
  ASSERT_EQ(detail->list()->get_selected_objects().size(), 1u);
  EXPECT_EQ(detail->list()->get_selected_objects()[0], detail->list()->get_objects().back());

  if (std::getenv("TAVRIN_SHOTS_DIR")) {
    // Without a window manager, pixels of the windows it overlaps can stay in the picture:
    // those are hidden while it is photographed.
    monitor->Hide();
    f->Hide();
    save_shot(detail, "PingDetail");
    f->Show();
    monitor->Show();
  }

  // Auto update reloads once a second and keeps the newest selected.
  detail->auto_update_box()->SetValue(true);
  wxCommandEvent check(wxEVT_CHECKBOX, detail->auto_update_box()->GetId());
  check.SetEventObject(detail->auto_update_box());
  detail->auto_update_box()->ProcessWindowEvent(check);
  EXPECT_TRUE(detail->auto_update());
  const auto before_auto = detail->list()->get_objects().size();
  ASSERT_TRUE(
      run_until([&] { return detail->list()->get_objects().size() >= before_auto + 2; }, 10s));
  ASSERT_EQ(detail->list()->get_selected_objects().size(), 1u);
  EXPECT_EQ(detail->list()->get_selected_objects()[0], detail->list()->get_objects().back());
  save_shot(monitor, "MultiPing");
  // After a reset the next refresh shows the new history only.
  f->ping_model().reset(list->get_objects()[0]);
  click(detail->refresh());
  EXPECT_LE(detail->list()->get_objects().size(), 1u);
  detail->Close();
  // Row 0 was reset above; its count must climb again before the next check can show that a reset
  // with nothing selected leaves it.
  ASSERT_TRUE(run_until([&] { return count_of(list, 0, 4) >= 2; }, 10s));

  // "Reset Selected" with nothing selected changes nothing; with a row selected it zeroes it.
  list->select_objects({});
  const int second_before = count_of(list, 1, 4);
  click(monitor->reset_selected());
  EXPECT_GE(count_of(list, 0, 4), 2);
  list->select_objects({list->get_objects()[1]});
  click(monitor->reset_selected());
  // At most one, since a ping may land between the reset and the read.
  EXPECT_LE(count_of(list, 1, 4), 1) << "was " << second_before;
  EXPECT_LE(list->get_objects()[1]->ping_data().size(), 1u);
  EXPECT_GE(count_of(list, 0, 4), 2);

  // Log to file: one CSV per target in the storage folder's ping_logs, only while checked.
  monitor->log_to_file()->SetValue(true);
  wxCommandEvent log_on(wxEVT_CHECKBOX, monitor->log_to_file()->GetId());
  log_on.SetEventObject(monitor->log_to_file());
  monitor->log_to_file()->ProcessWindowEvent(log_on);
  const auto logs = [&] {
    std::vector<fs::path> out;
    if (fs::exists(storage() / "ping_logs"))
      for (const auto& e : fs::directory_iterator(storage() / "ping_logs")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  };
  // Waits for exactly two files, each a valid log of at least two rows; valid_log recounts rows
  // for each file.
  ASSERT_TRUE(run_until(
      [&] {
        auto files = logs();
        std::size_t rows = 0;
        for (const auto& p : files)
          if (!valid_log(read_file(p), &rows) || rows < 2) return false;
        return files.size() == 2;
      },
      10s));
  const auto files = logs();
  // rfind at position 0 is a prefix check: the name begins with the target's address.
  EXPECT_EQ(files[0].filename().string().rfind("device_127.0.0.1_time_", 0), 0u);
  EXPECT_EQ(files[1].filename().string().rfind("device_127.0.0.2_time_", 0), 0u);
  monitor->log_to_file()->SetValue(false);
  // The same event serves again; it carries no checked state of its own, so the handler must take
  // the box's value, now false.
  monitor->log_to_file()->ProcessWindowEvent(log_on);
  EXPECT_FALSE(f->ping_model().logging());
  test::pump_events(200ms);  // a result read just before the switch may still be written
  // The size once late results have been written; it must not grow afterwards.
  const auto size_off = fs::file_size(files[0]);
  test::pump_events(2500ms);
  EXPECT_EQ(fs::file_size(files[0]), size_off) << "no rows once logging is off";

  // Closing hides the monitor and ends every ping program; the rows stay with frozen counts.
  ASSERT_EQ(ping_children(), 2);
  monitor->Close();
  EXPECT_FALSE(monitor->IsShown());
  EXPECT_TRUE(f->ping_model().ping_objects().empty());
  // Waits until they are reaped too, since ping_children counts zombies.
  EXPECT_TRUE(run_until([] { return ping_children() == 0; }, 10s)) << ping_children();
  EXPECT_EQ(list->get_objects().size(), 2u);
  // Counts are kept, not cleared, after closing, and no longer change.
  const int frozen = count_of(list, 0, 4);
  test::pump_events(1500ms);
  EXPECT_EQ(count_of(list, 0, 4), frozen);

  // Pinging again after the close starts from zero with only the units now selected.
  f->list_view()->select_objects({units[1]});
  choose_in_menu_bar(f, "Tools", "Ping Devices");
  ASSERT_TRUE(run_until([&] { return list->get_objects().size() == 1; }));
  EXPECT_EQ(cell(list, 0, 0), "127.0.0.2");
  EXPECT_LE(count_of(list, 0, 4), 1);
  // The checkbox and the model's logging state agree after reopening.
  EXPECT_TRUE(monitor->log_to_file()->GetValue() == f->ping_model().logging());
  monitor->Close();
  EXPECT_TRUE(run_until([] { return ping_children() == 0; }, 10s));
}

TEST_F(ToolsWindows, ContextMenuPingAndTheMonitorsDeleteEndTheirPingers) {
  auto* f = make_frame();
  // Right-click ping must be enabled in the preferences, and the list refreshed, for "Ping" to be
  // in the context menu.
  f->get_preferences().right_click_ping_enable = true;
  f->on_refresh_olv();
  add_and_select({"127.0.0.1", "127.0.0.2"});
  // An empty group: "Ping" is sought at the menu's top level.
  choose_in_context_menu(f, "", "Ping");
  MultiPing* monitor = f->multi_ping();
  ASSERT_TRUE(monitor->IsShown());
  auto* list = monitor->list();
  ASSERT_TRUE(run_until([&] { return list->get_objects().size() == 2; }));
  ASSERT_TRUE(
      run_until([&] { return count_of(list, 0, 4) >= 1 && count_of(list, 1, 4) >= 1; }, 10s));
  EXPECT_EQ(ping_children(), 2);

  list->select_objects({list->get_objects()[0]});
  wxMenu* menu = monitor->context_menu();
  std::vector<std::string> labels;
  for (auto* item : menu->GetMenuItems()) labels.push_back(item->GetItemLabelText().utf8_string());
  EXPECT_EQ(labels, (std::vector<std::string>{"Show Details", "Reset Count", "Delete"}));
  // Delete is chosen by sending the menu event to the monitor's context menu, as a click would.
  wxCommandEvent e(wxEVT_MENU, menu->FindItem("Delete"));
  e.SetEventObject(menu);
  menu->ProcessEvent(e);
  ASSERT_EQ(list->get_objects().size(), 1u);
  EXPECT_EQ(cell(list, 0, 0), "127.0.0.2");
  EXPECT_EQ(f->ping_model().ping_objects().size(), 1u);
  // The deleted row's ping program ends; the other one keeps running.
  EXPECT_TRUE(run_until([] { return ping_children() == 1; }, 10s)) << ping_children();
  monitor->Close();
  EXPECT_TRUE(run_until([] { return ping_children() == 0; }, 10s));
}

TEST_F(ToolsWindows, PortFieldAcceptsOnlyPortNumbers) {
  auto* f = make_frame();
  choose_in_menu_bar(f, "Tools", "Simple HTTP Server");
  SimpleHttpServerWindow* w = f->http_server_window();
  ASSERT_NE(w, nullptr);
  const wxColour normal = w->port_field()->GetBackgroundColour();
  EXPECT_EQ(w->port_field()->GetValue(), "8000");
  EXPECT_TRUE(w->start()->IsEnabled());
  struct Case {
    const char* text;
    bool valid;
  };
  // Only digits, in the range 0 to 65535; empty text, a sign or a leading space is invalid.
  for (const Case& c :
       {Case{"80a", false}, Case{"65536", false}, Case{"", false}, Case{"-1", false},
        Case{" 80", false}, Case{"0", true}, Case{"65535", true}, Case{"8000", true}}) {
    w->port_field()->SetValue(c.text);  // sends the text event, as typing does
    EXPECT_EQ(w->start()->IsEnabled(), c.valid) << c.text;
    // An invalid field turns red; a valid one goes back to the colour it had at opening.
    EXPECT_EQ(w->port_field()->GetBackgroundColour() == wxColour(255, 0, 0), !c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(w->port_field()->GetBackgroundColour(), normal) << c.text;
    }
  }
  // Enter in an invalid field starts nothing.
  w->port_field()->SetValue("80a");
  wxCommandEvent enter(wxEVT_TEXT_ENTER, w->port_field()->GetId());
  enter.SetEventObject(w->port_field());
  // Enter sent by hand, as pressing it in the field would; the window stays stopped and the field
  // editable.
  w->port_field()->ProcessWindowEvent(enter);
  EXPECT_EQ(w->start()->GetLabel(), "Start");
  EXPECT_TRUE(w->port_field()->IsEnabled());
  w->Close();
}

TEST_F(ToolsWindows, ServerWindowServesAGetLogsItListsUrlsAndStopsWhenClosed) {
  const fs::path served = root_ / "served";
  fs::create_directories(served);
  std::ofstream(served / "hello.txt") << "hello from the folder";

  auto* f = make_frame();
  choose_in_menu_bar(f, "Tools", "Simple HTTP Server");
  SimpleHttpServerWindow* w = f->http_server_window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->IsShown());
  EXPECT_EQ(w->GetTitle(), "Simple HTTP Server");
  EXPECT_GE(w->GetSize().x, 500);
  EXPECT_GE(w->GetSize().y, 300);
  // With no saved folder the window serves the current directory.
  EXPECT_EQ(w->local_path(), fs::current_path()) << "nothing saved yet";
  ASSERT_NE(w->controller(), nullptr) << "showing the window makes its controller";

  // Typing the folder into the picker's field reports every keystroke as a pick: it becomes
  // the folder served, but is remembered only once the server starts with it.
  const std::string typed = served.string();
  // Three stages of typing: the path without its last three characters, without its last one, then
  // whole.
  for (std::size_t n : {typed.size() - 3, typed.size() - 1, typed.size()}) {
    const wxString path = wxString::FromUTF8(typed.substr(0, n));
    w->picker()->SetPath(path);
    wxFileDirPickerEvent picked(wxEVT_DIRPICKER_CHANGED, w->picker(), w->picker()->GetId(), path);
    w->picker()->ProcessWindowEvent(picked);
  }
  EXPECT_EQ(w->local_path(), served);
  // The preference stays unset while only picking.
  EXPECT_FALSE(f->get_preferences().last_http_server_path) << "nothing saved while typing";

  // Port 0 lets the system choose a free port.
  w->port_field()->SetValue("0");
  click(w->start());
  EXPECT_EQ(f->get_preferences().last_http_server_path, served.string());
  // Starting saves the folder to Tavrin.json in the storage folder, possibly after the click
  // returns.
  ASSERT_TRUE(run_until([&] {
    return read_file(storage() / "Tavrin.json").find(served.string()) != std::string::npos;
  }));
  EXPECT_EQ(w->start()->GetLabel(), "Stop");
  EXPECT_FALSE(w->port_field()->IsEnabled());
  EXPECT_FALSE(w->picker()->IsEnabled());
  ASSERT_TRUE(run_until([&] { return w->urls()->GetCount() > 0; }, 5s));
  EXPECT_TRUE(w->urls()->IsShown());
  EXPECT_EQ(w->urls()->GetSelection(), 0);
  std::uint16_t port = 0;
  std::vector<std::string> urls;
  for (unsigned i = 0; i < w->urls()->GetCount(); ++i)
    urls.push_back(w->urls()->GetString(i).utf8_string());
  for (const auto& url : urls)
    if (url.rfind("http://127.0.0.1:", 0) == 0) port = std::uint16_t(std::stoi(url.substr(17)));
  ASSERT_NE(port, 0) << ::testing::PrintToString(urls);
  EXPECT_EQ(w->controller()->myserver()->bound_port(), port);
  EXPECT_NE(w->log()->GetValue().Find("Server started on port " + std::to_string(port) + " ...."),
            wxNOT_FOUND);

  std::string reply;
  ASSERT_EQ(http_get(port, "/hello.txt", &reply), 0);
  EXPECT_NE(reply.find("200"), std::string::npos) << reply;
  EXPECT_NE(reply.find("hello from the folder"), std::string::npos) << reply;
  ASSERT_TRUE(run_until([&] { return w->log()->GetValue().Contains("/hello.txt"); }));
  const std::string log = w->log()->GetValue().utf8_string();
  // The request line as logged: client address, time in brackets, the request, status 200 and no
  // size.
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/\d{4} \d\d:\d\d:\d\d\] )"
                      R"("GET /hello\.txt HTTP/1\.1" 200 -\n)")))
      << log;

  // A URL chosen in the list goes to the browser.
  w->urls()->SetSelection(0);
  wxCommandEvent chosen(wxEVT_CHOICE, w->urls()->GetId());
  chosen.SetEventObject(w->urls());
  // Choosing a URL sends it to the launch hook, which records it.
  w->urls()->ProcessWindowEvent(chosen);
  EXPECT_EQ(launched_, (std::vector<std::string>{urls[0]}));
  save_shot(w, "SimpleHttpServerWindow");

  // Closing stops the server; the window stays, hidden.
  w->Close();
  EXPECT_FALSE(w->IsShown());
  EXPECT_EQ(w->controller(), nullptr);
  EXPECT_EQ(f->http_server_window(), w);
  ASSERT_TRUE(run_until([&] { return w->start()->GetLabel() == "Start"; }));
  // The listener may close after Close returns, so this waits until connections are refused.
  EXPECT_TRUE(run_until([&] {
    std::string ignored;
    return http_get(port, "/hello.txt", &ignored) == -1;
  }));
  EXPECT_TRUE(w->port_field()->IsEnabled());
  EXPECT_FALSE(w->urls()->IsShown());
  EXPECT_FALSE(w->urls_label()->IsShown());

  // Opened again: an empty log, and Start starts a new server.
  choose_in_menu_bar(f, "Tools", "Simple HTTP Server");
  EXPECT_EQ(f->http_server_window(), w);
  EXPECT_TRUE(w->log()->IsEmpty());
  ASSERT_NE(w->controller(), nullptr);
  click(w->start());
  ASSERT_TRUE(run_until([&] { return w->urls()->IsShown() && w->urls()->GetCount() > 0; }, 5s));
  const std::uint16_t second = w->controller()->myserver()->bound_port();
  reply.clear();
  EXPECT_EQ(http_get(second, "/hello.txt", &reply), 0);
  EXPECT_NE(reply.find("hello from the folder"), std::string::npos);
  w->Close();
  EXPECT_TRUE(run_until([&] {
    std::string ignored;
    return http_get(second, "/", &ignored) == -1;
  }));

  // The next run opens with the remembered folder.
  destroy_frame();
  f = make_frame();
  choose_in_menu_bar(f, "Tools", "Simple HTTP Server");
  ASSERT_NE(f->http_server_window(), nullptr);
  EXPECT_EQ(f->http_server_window()->local_path(), served);
  EXPECT_EQ(f->http_server_window()->picker()->GetPath().utf8_string(), served.string());
  f->http_server_window()->Close();
}

TEST_F(ToolsWindows, PortTakenShowsPortUnavailableAndReturnsToStopped) {
  // Another program holds a port.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);

  auto* f = make_frame();
  choose_in_menu_bar(f, "Tools", "Simple HTTP Server");
  SimpleHttpServerWindow* w = f->http_server_window();
  w->port_field()->SetValue(std::to_string(port));
  click(w->start());
  ASSERT_TRUE(run_until([&] { return !boxes_.empty(); }, 5s));
  // The message's lines are separated by CR alone, and the system's own error text follows it.
  const std::string expected = std::string(kPortUnavailableCaption) +
                               "|Sorry that port is in use, or you don't have permission to use "
                               "it.\rYou can try port 0 for auto port selection.\r\r";
  EXPECT_EQ(boxes_[0].rfind(expected, 0), 0u) << boxes_[0];
  EXPECT_GT(boxes_[0].size(), expected.size()) << "the system's error text follows";
  ASSERT_TRUE(run_until([&] { return w->start()->GetLabel() == "Start"; }));
  EXPECT_TRUE(w->port_field()->IsEnabled());
  EXPECT_TRUE(w->picker()->IsEnabled());
  EXPECT_FALSE(w->urls()->IsShown());
  // The controller stays after the failed start, holding no server.
  EXPECT_EQ(w->controller()->myserver(), nullptr);
  // Exactly one message, not one per attempt or per event.
  EXPECT_EQ(boxes_.size(), 1u);
  ::close(holder);
  w->Close();
}

}  // namespace

// The tests run inside the GUI application, so windows, timers and events work.
int main(int argc, char** argv) {
  return tavrin::test::run_gui_tests(argc, argv);
}
