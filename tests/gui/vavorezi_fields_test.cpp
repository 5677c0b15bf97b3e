// The VAvorezi explorer window against a simulated switcher, opened the ways a user opens it:
// from the selection (values read from the device, a changed value applied and read back from
// the device, lazily built array items), from an imported descriptor (constants, hidden rows,
// the descriptor download), for a unit whose descriptor cannot be read, and closed while its
// replies are still on the way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/notebook.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include "core/signals.hpp"
#include "e2e/support/devsim_process.cpp"
#include "e2e/support/vavorezi_harness.hpp"
#include "gui/support/frame_actions.hpp"
#include "gui/support/screenshot.hpp"
#include "gui/support/storage_root.hpp"
#include "gui/tavrin_frame.hpp"
#include "gui/vavorezi_fields.hpp"
#include "gui/widgets/array_item_book.hpp"
#include "support/gui_test_main.hpp"
#include "unit/support/temp_dir.hpp"
#include "vavorezi/sub_device_model.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using namespace tavrin;

namespace {

using test::choose_in_menu_bar;
using test::click;

std::vector<VAvoreziFields*> explorers() {
  std::vector<VAvoreziFields*> out;
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* x = dynamic_cast<VAvoreziFields*>(w); x && !x->IsBeingDeleted()) out.push_back(x);
  return out;
}

std::vector<std::string> tab_labels(wxNotebook* nb) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < nb->GetPageCount(); ++i)
    out.push_back(nb->GetPageText(i).utf8_string());
  return out;
}

// Selects a tab the way a click does (the page-changed event is sent).
void select_tab(wxNotebook* nb, const std::string& label) {
  for (std::size_t i = 0; i < nb->GetPageCount(); ++i)
    if (nb->GetPageText(i).utf8_string() == label) {
      nb->SetSelection(i);
      test::pump_events(20ms);
      return;
    }
  ADD_FAILURE() << "no tab " << label;
}

DescriptorParameter* param(VAvoreziFields* x, const std::string& hpath) {
  auto found = find_by_attribute(*x->descriptor(), "hpath", hpath);
  auto* const* p = std::get_if<DescriptorParameter*>(&found);
  return p ? *p : nullptr;
}

// A row's controls exist only while it is in view: these scroll it there first.
template <class W>
W* input(VAvoreziFields* x, const std::string& hpath) {
  DescriptorParameter* p = param(x, hpath);
  if (!p) return nullptr;
  x->scroll_to(p);
  const auto* row = x->rows().parameter_row(*p);
  return row ? dynamic_cast<W*>(row->input.control) : nullptr;
}

wxButton* apply_button(VAvoreziFields* x, const std::string& hpath) {
  DescriptorParameter* p = param(x, hpath);
  if (p) x->scroll_to(p);
  const auto* row = p ? x->rows().parameter_row(*p) : nullptr;
  return row ? row->apply : nullptr;
}

std::string text_of(VAvoreziFields* x, const std::string& hpath) {
  auto* t = input<wxTextCtrl>(x, hpath);
  return t ? t->GetValue().utf8_string() : "<no text input>";
}

// A control can be seen whole: shown, with a size, and inside every window that holds it.
bool on_screen(wxWindow* w) {
  if (!w || !w->IsShownOnScreen()) return false;
  const wxRect r = w->GetScreenRect();
  if (r.width <= 0 || r.height <= 0) return false;
  for (wxWindow* p = w->GetParent(); p && !p->IsTopLevel(); p = p->GetParent())
    if (!wxRect(p->ClientToScreen(wxPoint(0, 0)), p->GetClientSize()).Contains(r)) return false;
  return true;
}

class VAvoreziFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    delete wxLog::SetActiveTarget(new wxLogStderr());
    root_ = test::fresh_storage_root("tavrin-fields-");
    fs::create_directories(root_ / "Tavrin");

    const std::string base = "127.92." + std::to_string(100 + ::getpid() % 100) + ".";
    ip_ = base + "2";
    tls_ip_ = base + "3";     // a second switcher that answers plain requests with "TLS Required"
    absent_ip_ = base + "9";  // nothing listens there
    wide_ip_ = base + "4";    // numbers beyond 32 bits, command arguments, a long array
    port_ = e2e::free_tcp_port(ip_);
    Json device = {{"hostname", "sw-lab"},
                   {"bind", ip_},
                   {"telnet", false},
                   {"descriptor", "switcher.json"},
                   {"values",
                    {{"/network/hostname", "sw-lab"},
                     {"/status/uptime", 4242},
                     {"/relay/2/label", "Door"},
                     {"/relay/3/mode", "On"}}},
                   {"sub_devices",
                    {{{"name", "Amp1"},
                      {"descriptor", "amplifier.json"},
                      {"values", {{"/configuration/device/serialnumber", "AMP-777"}}}}}}};
    Json tls_device = {{"hostname", "sw-secure"},
                       {"bind", tls_ip_},
                       {"telnet", false},
                       {"tls_required", true},
                       {"descriptor", "switcher.json"},
                       {"values", {{"/network/hostname", "sw-secure"}, {"/status/uptime", 77}}}};
    Json wide_descriptor = Json::parse(R"({".kind": "obj",
      "version": {".kind": "param", ".type": "STRING", ".access": "c", ".default": "1.2.0.0"},
      "meter": {".kind": "obj", ".name": "Meter",
        "count": {".kind": "param", ".name": "Count", ".type": "INTEGER", ".access": "rw",
                  ".min": 0, ".max": 4294967295},
        "gain": {".kind": "param", ".name": "Gain", ".type": "FLOAT", ".access": "rw",
                 ".min": -100, ".max": 100},
        "mark": {".kind": "command", ".name": "Mark", "arguments": {
          "at": {".kind": "param", ".name": "At", ".type": "INTEGER", ".min": 0,
                 ".max": 4294967295},
          "tone": {".kind": "param", ".name": "Tone", ".type": "ENUM", ".enums": ["Low", "High"]},
          "note": {".kind": "param", ".type": "STRING"}}}},
      "zones": {".kind": "array", ".name": "Zone", ".size": 3000, ".prototype": {".kind": "obj",
        "level": {".kind": "param", ".type": "INTEGER", ".access": "rw"}}}})");
    Json wide_device = {{"hostname", "meter-lab"},
                        {"bind", wide_ip_},
                        {"telnet", false},
                        {"descriptor", wide_descriptor},
                        {"values", {{"/meter/count", 3000000000LL}, {"/meter/gain", 1.23456}}}};
    sim_ = std::make_unique<e2e::DevsimProcess>(
        Json{{"devices", {device, tls_device, wide_device}}},
        std::vector<std::string>{"--vavorezi-port", std::to_string(port_), "--discovery-port",
                                 "0"});
    Json list = Json::array();
    for (const auto& ip : {ip_, tls_ip_, absent_ip_, wide_ip_})
      list.push_back({{"hostname", ip == ip_       ? "sw-lab"
                                   : ip == tls_ip_ ? "sw-secure"
                                                   : ""},
                      {"mac_address", ""},
                      {"ip_address", ip},
                      {"status", ""},
                      {"tls_required", false},
                      {"arrival_time", "2026-12-01T09:00:00.000000"},
                      {"loading_config", false}});
    std::ofstream(root_ / "Tavrin" / "Tavrin.json") << Json{{"main_list", list}}.dump();
  }

  void TearDown() override {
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
    h.choose_file = [this](const wxString&, const wxString&, const wxString&) {
      return chosen_file_;
    };
    h.choose_save_file = [this](const wxString& message, const wxString& folder,
                                const wxString& filter) {
      save_dialogs_.push_back((message + "|" + folder + "|" + filter).utf8_string());
      return save_file_;
    };
    h.start_discovery = false;
    h.vavorezi_port = port_;
    frame_ = new Tavrin_Frame(nullptr, h);
    test::show_and_wait(frame_);
    return frame_;
  }

  UnitPtr unit_at(const std::string& ip) {
    for (const auto& u : frame_->list_view()->get_objects())
      if (u->ip_address() == ip) return u;
    return nullptr;
  }

  // Opens explorers from the VAvorezi menu on the units at ips, and waits for the first to be
  // built.
  VAvoreziFields* launch(const std::vector<std::string>& ips) {
    std::vector<UnitPtr> selected;
    for (const auto& ip : ips) selected.push_back(unit_at(ip));
    frame_->list_view()->select_objects(selected);
    choose_in_menu_bar(frame_, "VAvorezi", "Launch VAvorezi Explore");
    auto open = explorers();
    if (open.size() != ips.size()) return nullptr;
    return open.front();
  }

  // The device's reply to a query of its own for one parameter, as text ("" when none came).
  std::string read_back(VAvoreziFields* x, const std::string& ip, const std::string& hpath) {
    e2e::BusRecorder recorder(frame_->bus());
    auto job = make_job(unit_at(ip), std::make_shared<Command>(param(x, hpath)->get_command()));
    frame_->engine().queue_job("vavorezi", job);
    const bool answered = test::run_until(
        [&] {
          std::lock_guard l(recorder.m);
          for (std::size_t i = 0; i < recorder.responses.size(); ++i)
            if (recorder.response_jobs[i] == job) return true;
          return false;
        },
        10s);
    return answered ? job->response.dump() : std::string();
  }

  fs::path root_;
  std::string ip_, tls_ip_, absent_ip_, wide_ip_;
  std::uint16_t port_ = 0;
  std::unique_ptr<e2e::DevsimProcess> sim_;
  Tavrin_Frame* frame_ = nullptr;
  std::vector<std::string> boxes_;
  std::vector<std::string> save_dialogs_;
  wxString chosen_file_, save_file_;
};

}  // namespace

TEST_F(VAvoreziFieldsTest, LaunchedExplorerShowsTheDeviceAndAppliesAChangedValue) {
  make_frame();
  VAvoreziFields* x = launch({ip_});
  ASSERT_TRUE(x);
  EXPECT_EQ(x->unit(), unit_at(ip_));
  EXPECT_EQ(x->time_out(), VAvoreziFields::kLoadTicks);
  ASSERT_TRUE(test::run_until([&] { return x->loaded(); }, 15s)) << unit_at(ip_)->status();
  EXPECT_EQ(x->GetTitle().utf8_string(), "VAvorezi " + ip_ + " :: sw-lab");
  EXPECT_EQ(x->GetSize(), wxSize(900, 700));
  EXPECT_EQ(tab_labels(x->notebook()),
            (std::vector<std::string>{"General", "Ip settings", "Status", "Relays", "Service"}));

  // "General" shows its constant; the other tabs are not built until shown.
  EXPECT_EQ(text_of(x, "/version"), "1.2.0.0");
  EXPECT_FALSE(x->rows().has_input(*param(x, "/network/hostname")));
  select_tab(x->notebook(), "Status");
  ASSERT_TRUE(test::run_until([&] {
    auto* s = input<wxSpinCtrlDouble>(x, "/status/uptime");
    return s && s->GetValue() == 4242;
  }));
  EXPECT_FALSE(input<wxSpinCtrlDouble>(x, "/status/uptime")->IsEnabled());  // read only
  EXPECT_EQ(apply_button(x, "/status/uptime"), nullptr);

  // Array items: only the first relay is built until another item tab is selected; then that
  // item is asked for.
  select_tab(x->notebook(), "Relays");
  ASSERT_TRUE(test::run_until([&] { return input<wxTextCtrl>(x, "/relay/1/label") != nullptr; }));
  EXPECT_FALSE(x->rows().has_input(*param(x, "/relay/2/label")));
  ASSERT_EQ(x->item_books().size(), 1u);
  ArrayItemBook* relays = x->item_books().front();  // the items holding the first relay's rows
  EXPECT_EQ(relays->item_count(), 8u);
  EXPECT_EQ(relays->page_count(), 1u);
  EXPECT_EQ(relays->item_label(1), "Relay 2");
  relays->select(1);
  ASSERT_TRUE(test::run_until([&] { return text_of(x, "/relay/2/label") == "Door"; }));
  // The device's "Off" (the choice lists "Auto On", "On", "Off"; the first is preselected).
  ASSERT_TRUE(test::run_until([&] {
    auto* c = input<wxChoice>(x, "/relay/2/mode");
    return c && c->GetSelection() == 2;
  }));
  EXPECT_FALSE(x->rows().has_input(*param(x, "/relay/3/mode")));

  // A user's edit marks the row; the device's reply to the apply clears the mark.
  select_tab(x->notebook(), "Ip settings");
  ASSERT_TRUE(test::run_until([&] { return text_of(x, "/network/hostname") == "sw-lab"; }));
  test::save_shot(x, "explorer");
  wxButton* apply = apply_button(x, "/network/hostname");
  ASSERT_TRUE(apply);
  EXPECT_FALSE(ExplorerRows::marked_changed(apply)) << "a value read from the device is no edit";
  input<wxTextCtrl>(x, "/network/hostname")->SetValue("sw-renamed");  // as typing does
  EXPECT_TRUE(ExplorerRows::marked_changed(apply));
  click(apply);
  ASSERT_TRUE(test::run_until([&] { return !ExplorerRows::marked_changed(apply); }, 10s));

  // The device holds the new value: a second, independent request reads it back.
  EXPECT_NE(read_back(x, ip_, "/network/hostname").find("sw-renamed"), std::string::npos);
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// The unit is not known to need TLS: the first exchange is refused, the worker switches, marks
// the unit, and the form is read and applied over TLS from then on.
TEST_F(VAvoreziFieldsTest, TlsOnlyDeviceIsExploredAndSetOverTls) {
  make_frame();
  ASSERT_FALSE(unit_at(tls_ip_)->tls_required());
  VAvoreziFields* x = launch({tls_ip_});
  ASSERT_TRUE(x);
  ASSERT_TRUE(test::run_until([&] { return x->loaded(); }, 15s)) << unit_at(tls_ip_)->status();
  EXPECT_TRUE(unit_at(tls_ip_)->tls_required());
  EXPECT_EQ(x->GetTitle().utf8_string(), "VAvorezi " + tls_ip_ + " :: sw-secure");

  select_tab(x->notebook(), "Status");
  ASSERT_TRUE(test::run_until([&] {
    auto* s = input<wxSpinCtrlDouble>(x, "/status/uptime");
    return s && s->GetValue() == 77;
  }));
  select_tab(x->notebook(), "Ip settings");
  ASSERT_TRUE(test::run_until([&] { return text_of(x, "/network/hostname") == "sw-secure"; }));
  wxButton* apply = apply_button(x, "/network/hostname");
  ASSERT_TRUE(apply);
  input<wxTextCtrl>(x, "/network/hostname")->SetValue("sw-secure-2");
  ASSERT_TRUE(ExplorerRows::marked_changed(apply));
  click(apply);
  ASSERT_TRUE(test::run_until([&] { return !ExplorerRows::marked_changed(apply); }, 10s));

  // Read back through a job of its own: the device kept the value.
  EXPECT_NE(read_back(x, tls_ip_, "/network/hostname").find("sw-secure-2"), std::string::npos);
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

TEST_F(VAvoreziFieldsTest, ImportedDescriptorShowsConstantsHiddenRowsAndDownloads) {
  make_frame();
  const fs::path descriptor = e2e::DevsimProcess::fleet_dir() / "switcher.json";
  chosen_file_ = wxString::FromUTF8(descriptor.string());
  UnitPtr unit = frame_->on_import_descriptor();
  ASSERT_TRUE(unit);
  auto open = explorers();
  ASSERT_EQ(open.size(), 1u);
  VAvoreziFields* x = open.front();
  EXPECT_EQ(x->unit(), unit);
  // Built before the first tick (as a reload does): the tick that follows must not rebuild the
  // form under the user.
  x->load_vavorezi_config();
  wxNotebook* built = x->notebook();
  test::pump_events(1500ms);
  EXPECT_EQ(x->notebook(), built);

  select_tab(x->notebook(), "Ip settings");
  EXPECT_EQ(text_of(x, "/network/macaddress"), "00:60:9f:00:00:00");
  EXPECT_EQ(input<wxSpinCtrlDouble>(x, "/network/ports")->GetValue(), 8);
  EXPECT_EQ(input<wxSpinCtrlDouble>(x, "/network/fanspeed")->GetValue(), 0);  // no device value

  // Pressed before the "Service" tab is built: its hidden rows show as soon as it is.
  wxToggleButton* toggle = x->show_hidden_toggle();
  EXPECT_EQ(toggle->GetLabel(), "Show Hidden");
  click(toggle);
  EXPECT_EQ(toggle->GetLabel(), "Hide Hidden");
  EXPECT_TRUE(frame_->get_preferences().show_hidden);
  select_tab(x->notebook(), "Service");
  wxTextCtrl* token = input<wxTextCtrl>(x, "/service/token");
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->IsShown());
  EXPECT_EQ(input<wxChoice>(x, "/service/debuglevel")->GetSelection(), 1);  // constant by position
  EXPECT_TRUE(on_screen(token));
  const DescriptorObject* service = nullptr;
  for (const auto& o : x->descriptor()->objects)
    if (o->hpath == "/service") service = o.get();
  ASSERT_TRUE(service && !service->commands.empty());
  EXPECT_TRUE(x->row_laid_out(service->commands.front().get()));  // a hidden object's command
  click(toggle);
  EXPECT_EQ(toggle->GetLabel(), "Show Hidden");
  EXPECT_FALSE(frame_->get_preferences().show_hidden);
  EXPECT_FALSE(token->IsShown());
  EXPECT_FALSE(x->row_laid_out(param(x, "/service/token")));
  EXPECT_FALSE(x->row_laid_out(service->commands.front().get()));
  EXPECT_EQ(x->rows().parameter_row(*param(x, "/service/token")), nullptr);
  EXPECT_TRUE(on_screen(input<wxChoice>(x, "/service/debuglevel")));  // not a hidden row

  // The raw descriptor goes to the chosen file, and the folder is remembered.
  const fs::path out = root_ / "saved" / "switcher-copy.json";
  fs::create_directories(out.parent_path());
  save_file_ = wxString::FromUTF8(out.string());
  x->on_download_descriptor();
  ASSERT_EQ(save_dialogs_.size(), 1u);
  EXPECT_EQ(save_dialogs_[0], "Where to save file|" + descriptor.parent_path().string() +
                                  "|JSON Files (*.json;)|*.json");
  EXPECT_EQ(tavrin::testing::read_text(out), descriptor_file_text(unit->vavorezi_config()));
  EXPECT_EQ(frame_->get_preferences().last_descriptor_path, out.parent_path().string());
}

// Imports a descriptor written to a file and builds its explorer at once (as the first tick
// would), then waits until the first page has placed its rows or its array's items (once the
// view has its size, which a loaded machine may take a while to give).
static VAvoreziFields* import_and_build(Tavrin_Frame* frame, wxString& chosen, const fs::path& file,
                                        const Json& descriptor) {
  std::ofstream(file) << descriptor.dump(4);
  chosen = wxString::FromUTF8(file.string());
  if (!frame->on_import_descriptor()) return nullptr;
  auto open = explorers();
  if (open.size() != 1) return nullptr;
  VAvoreziFields* x = open.front();
  x->load_vavorezi_config();
  const bool placed = test::run_until(
      [x] { return x->view() && (x->view()->rows_in_view() > 0 || !x->item_books().empty()); },
      std::chrono::seconds(15));
  return placed ? x : nullptr;
}

// A long page gives controls only to the rows in view and reuses them as it scrolls. A value
// that arrives for a row out of view is kept and shown once the row is scrolled to; an edit and
// its changed marker stay with their row, not with the controls that showed it.
TEST_F(VAvoreziFieldsTest, ALongPageShowsOnlyTheRowsInViewAndKeepsEveryRowsValue) {
  make_frame();
  Json many = {{".kind", "obj"}, {".name", "Many"}};
  for (int i = 0; i < 80; ++i)
    many["p" + std::to_string(i)] = {{".kind", "param"},
                                     {".name", "Setting " + std::to_string(i)},
                                     {".type", "STRING"},
                                     {".access", "rw"}};
  VAvoreziFields* x = import_and_build(frame_, chosen_file_, root_ / "long.json",
                                       {{".kind", "obj"}, {".name", "Long"}, {"many", many}});
  ASSERT_TRUE(x);
  ASSERT_EQ(tab_labels(x->notebook()), std::vector<std::string>{"Many"});
  const std::size_t in_view = x->view()->rows_in_view();
  EXPECT_GT(in_view, 3u);
  EXPECT_LT(in_view, 40u);
  EXPECT_LT(x->view()->slot_count(), 40u);  // controls for what is in view, not for 80 rows
  DescriptorParameter* last = param(x, "/many/p79");
  EXPECT_TRUE(x->rows().has_input(*last));
  EXPECT_EQ(x->rows().parameter_row(*last), nullptr);

  // The device answers for a row out of view and one in view.
  UnitPtr unit = x->unit();
  auto answer = [&](const char* reply) {
    frame_->bus().publish(VAvoreziResponse{make_job(unit, std::make_shared<Command>()),
                                           unit->ip_address(), std::nullopt, nullptr, std::nullopt,
                                           Json::parse(reply)});
  };
  answer(R"([{"path": "/many/p79", "value": "late"}, {"path": "/many/p1", "value": "early"}])");
  ASSERT_TRUE(test::run_until([&] { return x->rows().state(*last)->text == "late"; }));
  auto* first_text = input<wxTextCtrl>(x, "/many/p1");
  ASSERT_TRUE(first_text);
  EXPECT_EQ(first_text->GetValue(), "early");

  // The user edits the first row, then scrolls to the last: the controls move to other rows.
  first_text->SetValue("typed");  // as typing does
  wxButton* first_apply = apply_button(x, "/many/p1");
  EXPECT_TRUE(ExplorerRows::marked_changed(first_apply));
  auto* last_text = input<wxTextCtrl>(x, "/many/p79");
  ASSERT_TRUE(last_text);
  EXPECT_TRUE(on_screen(last_text));
  EXPECT_EQ(last_text->GetValue(), "late");
  EXPECT_EQ(x->rows().parameter_row(*param(x, "/many/p1")), nullptr);
  EXPECT_FALSE(ExplorerRows::marked_changed(apply_button(x, "/many/p79")));
  EXPECT_LE(x->view()->slot_count(), in_view + 2);  // reused, not made anew
  // Every row in view has its controls.
  for (const ExplorerRow* row : x->view()->visible_rows())
    EXPECT_TRUE(x->rows().parameter_row(*row->parameter)) << row->label;

  // Back at the top, the edit and its marker are still there.
  EXPECT_EQ(text_of(x, "/many/p1"), "typed");
  EXPECT_TRUE(ExplorerRows::marked_changed(apply_button(x, "/many/p1")));
  EXPECT_TRUE(x->rows().changed(param(x, "/many/p1")));
  EXPECT_EQ(x->rows().input_value(*param(x, "/many/p1")), "typed");

  // A reply for other rows, in view and out of it, leaves the edit and its marker alone; one
  // that names the edited row puts the device's value in and clears the marker.
  answer(R"([{"path": "/many/p2", "value": "two"}, {"path": "/many/p79", "value": "later"}])");
  ASSERT_TRUE(test::run_until([&] { return x->rows().state(*last)->text == "later"; }));
  EXPECT_EQ(text_of(x, "/many/p2"), "two");
  EXPECT_EQ(text_of(x, "/many/p1"), "typed");
  EXPECT_TRUE(ExplorerRows::marked_changed(apply_button(x, "/many/p1")));
  answer(R"([{"path": "/many/p1", "value": "device"}])");
  ASSERT_TRUE(test::run_until([&] { return text_of(x, "/many/p1") == "device"; }));
  EXPECT_FALSE(ExplorerRows::marked_changed(apply_button(x, "/many/p1")));
  EXPECT_FALSE(x->rows().changed(param(x, "/many/p1")));
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// "Show Hidden" reaches every page: rows inside array items appear and go with the toggle,
// on items opened before and after it.
TEST_F(VAvoreziFieldsTest, ShowHiddenReachesTheRowsOfArrayItems) {
  make_frame();
  const Json item = Json::parse(R"({".kind": "obj",
    "name": {".kind": "param", ".name": "Name", ".type": "STRING", ".access": "rw"},
    "secret": {".kind": "param.hidden", ".name": "Secret", ".type": "STRING", ".access": "rw"}})");
  VAvoreziFields* x = import_and_build(
      frame_, chosen_file_, root_ / "items.json",
      {{".kind", "obj"},
       {"outputs", {{".kind", "array"}, {".name", "Output"}, {".size", 4}, {".prototype", item}}}});
  ASSERT_TRUE(x);
  ASSERT_EQ(x->item_books().size(), 1u);
  ArrayItemBook* outputs = x->item_books().front();
  ASSERT_TRUE(input<wxTextCtrl>(x, "/outputs/1/name"));
  EXPECT_FALSE(x->row_laid_out(param(x, "/outputs/1/secret")));
  EXPECT_EQ(input<wxTextCtrl>(x, "/outputs/1/secret"), nullptr);

  click(x->show_hidden_toggle());
  test::pump_events(50ms);
  EXPECT_TRUE(x->row_laid_out(param(x, "/outputs/1/secret")));
  wxTextCtrl* secret = input<wxTextCtrl>(x, "/outputs/1/secret");
  wxTextCtrl* name = input<wxTextCtrl>(x, "/outputs/1/name");
  EXPECT_TRUE(on_screen(secret));
  EXPECT_TRUE(on_screen(name));
  ASSERT_TRUE(secret && name);
  EXPECT_GE(secret->GetScreenRect().GetTop(), name->GetScreenRect().GetBottom());  // its own line
  outputs->select(2);
  test::pump_events(50ms);
  EXPECT_TRUE(on_screen(input<wxTextCtrl>(x, "/outputs/3/secret")));
  test::save_shot(x, "explorer-hidden-item");

  click(x->show_hidden_toggle());
  test::pump_events(50ms);
  EXPECT_FALSE(x->row_laid_out(param(x, "/outputs/3/secret")));
  EXPECT_EQ(input<wxTextCtrl>(x, "/outputs/3/secret"), nullptr);
  outputs->select(0);
  test::pump_events(50ms);
  EXPECT_FALSE(x->row_laid_out(param(x, "/outputs/1/secret")));
  EXPECT_EQ(input<wxTextCtrl>(x, "/outputs/1/secret"), nullptr);
  EXPECT_TRUE(on_screen(input<wxTextCtrl>(x, "/outputs/1/name")));
}

TEST_F(VAvoreziFieldsTest, UnreadableDescriptorShowsTheFailureAndClosingDropsLateReplies) {
  make_frame();
  ASSERT_EQ(launch({absent_ip_, ip_}) != nullptr, true);
  auto open = explorers();
  VAvoreziFields* failed = open[0]->unit()->ip_address() == absent_ip_ ? open[0] : open[1];
  VAvoreziFields* good = failed == open[0] ? open[1] : open[0];
  ASSERT_TRUE(test::run_until([&] { return !boxes_.empty(); }, 20s));
  EXPECT_EQ(boxes_[0].rfind("Descriptor Load Failed|Unable to load descriptor for \n\n", 0), 0u)
      << boxes_[0];
  EXPECT_FALSE(failed->loaded());
  EXPECT_TRUE(failed->IsShown());

  // Closed right after asking for every value: the replies still come and touch nothing.
  // The values asked for when the form was built have arrived (the box starts empty).
  ASSERT_TRUE(test::run_until([&] { return good->loaded() && text_of(good, "/location") != ""; }));
  e2e::BusRecorder recorder(frame_->bus());
  click(good->query_all_button());
  good->Close();
  ASSERT_TRUE(test::run_until([&] { return explorers().size() == 1u; }));
  ASSERT_TRUE(recorder.wait_for([&] { return !recorder.responses.empty(); }, 10s));
  test::pump_events(200ms);
  EXPECT_EQ(boxes_.size(), 1u);
}

// What Apply sends is what the device reported or what the user entered: whole numbers beyond
// 32 bits and the device's decimals survive the round trip, a command sends every argument,
// and an array's item pages exist only once opened.
TEST_F(VAvoreziFieldsTest, ApplySendsTheDevicesNumbersAndEveryCommandArgument) {
  make_frame();
  VAvoreziFields* x = launch({wide_ip_});
  ASSERT_TRUE(x);
  ASSERT_TRUE(test::run_until([&] { return x->loaded(); }, 15s)) << unit_at(wide_ip_)->status();
  select_tab(x->notebook(), "Meter");
  ASSERT_TRUE(test::run_until([&] {
    auto* count = input<wxSpinCtrlDouble>(x, "/meter/count");
    auto* gain = input<wxSpinCtrlDouble>(x, "/meter/gain");
    return count && gain && count->GetValue() == 3000000000.0 && gain->GetValue() == 1.23456;
  })) << input<wxSpinCtrlDouble>(x, "/meter/count")->GetValue();
  EXPECT_EQ(input<wxSpinCtrlDouble>(x, "/meter/count")->GetTextValue(), "3000000000");
  EXPECT_EQ(input<wxSpinCtrlDouble>(x, "/meter/gain")->GetTextValue(), "1.23456");

  // Applied as shown: the device keeps its own values.
  for (const char* path : {"/meter/count", "/meter/gain"}) {
    wxButton* apply = apply_button(x, path);
    ASSERT_TRUE(apply) << path;
    e2e::BusRecorder recorder(frame_->bus());
    click(apply);
    ASSERT_TRUE(recorder.wait_for([&] { return !recorder.responses.empty(); }, 10s)) << path;
  }
  EXPECT_NE(read_back(x, wide_ip_, "/meter/count").find("\"3000000000\""), std::string::npos);
  EXPECT_NE(read_back(x, wide_ip_, "/meter/gain").find("\"1.23456\""), std::string::npos);

  // Every argument of a command, as its input holds it.
  const DescriptorObject* meter = nullptr;
  for (const auto& o : x->descriptor()->objects)
    if (o->hpath == "/meter") meter = o.get();
  ASSERT_TRUE(meter);
  const auto* mark = x->rows().command_row(*meter->commands.at(0));
  ASSERT_TRUE(mark);
  ASSERT_EQ(mark->arguments.size(), 3u);
  dynamic_cast<wxSpinCtrlDouble*>(mark->arguments[0].control)->SetValue(4000000000.0);
  dynamic_cast<wxChoice*>(mark->arguments[1].control)->SetStringSelection("High");
  dynamic_cast<wxTextCtrl*>(mark->arguments[2].control)->SetValue("x");
  e2e::BusRecorder recorder(frame_->bus());
  click(mark->apply);
  const std::string sent = R"(>>> exec {"command": "mark", "path": "/meter/", )"
                           R"("arguments": {"At": 4000000000, "Tone": "High", "note": "x"}})";
  ASSERT_TRUE(recorder.wait_for(
      [&] {
        for (const auto& line : recorder.debug)
          if (line.find(sent) != std::string::npos) return true;
        return false;
      },
      10s))
      << ::testing::PrintToString(recorder.debug_texts());

  // 3000 zones: one page, the first, until another zone is opened.
  select_tab(x->notebook(), "Zones");
  ASSERT_EQ(x->item_books().size(), 1u);
  ArrayItemBook* zones = x->item_books().front();
  EXPECT_EQ(zones->item_count(), 3000u);
  EXPECT_EQ(zones->page_count(), 1u);
  EXPECT_TRUE(x->rows().has_input(*param(x, "/zones/1/level")));
  zones->select(2999);
  EXPECT_EQ(zones->page_count(), 2u);
  EXPECT_EQ(zones->selection(), 2999u);
  EXPECT_TRUE(x->rows().has_input(*param(x, "/zones/3000/level")));
  EXPECT_FALSE(x->rows().has_input(*param(x, "/zones/2/level")));
  test::pump_events(50ms);
  test::save_shot(x, "explorer-items");
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

TEST_F(VAvoreziFieldsTest, SubDeviceExplorerIsAddressedThroughItsParent) {
  make_frame();
  SubDeviceEndpoint row;
  row.name = "Amp1";
  VAvoreziFields* x =
      frame_->open_sub_device_explorer(sub_device_explorer_request(unit_at(ip_), row));
  ASSERT_TRUE(x);
  EXPECT_EQ(x->target(), "sw-lab&Amp1");
  EXPECT_EQ(x->GetTitle().utf8_string(), "VAvorezi " + ip_ + " :: Amp1");
  EXPECT_NE(x->unit(), unit_at(ip_));
  ASSERT_TRUE(test::run_until([&] { return x->loaded(); }, 15s)) << x->unit()->status();
  select_tab(x->notebook(), "Configuration");
  ASSERT_TRUE(test::run_until([&] {
    return text_of(x, "/configuration/device/serialnumber") == "AMP-777";
  })) << text_of(x, "/configuration/device/serialnumber");
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

int main(int argc, char** argv) {
  return test::run_gui_tests(argc, argv);
}
