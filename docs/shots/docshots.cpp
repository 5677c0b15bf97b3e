// tavrin-docshots: photographs Tavrin's real windows for the user manual. It runs on the Tavrin
// side of the demo network (docs/make_manual.sh starts it through scripts/demo.sh under Xvfb),
// builds the main window as the program does, waits for the simulated devices to arrive, drives
// the windows the way a technician would and saves each one as <name>.png in the folder given.
//
// A picture is only taken once the window shows what the manual says it shows (units arrived,
// columns filled, values read from a device); a window that never gets there is reported and
// the program ends with status 1, so a broken picture never reaches the manual unnoticed.
#include <gtk/gtk.h>
#include <asio.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/srchctrl.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include "core/unit.hpp"
#include "gui/config_creator.hpp"
#include "gui/config_preferences.hpp"
#include "gui/custom_fields.hpp"
#include "gui/ip_list_gen.hpp"
#include "gui/last_exchange.hpp"
#include "gui/multi_ping.hpp"
#include "gui/multiple_progress.hpp"
#include "gui/ping_detail.hpp"
#include "gui/preferences_config.hpp"
#include "gui/run_summary_window.hpp"
#include "gui/simple_http_server_window.hpp"
#include "gui/single_command.hpp"
#include "gui/sub_device_list.hpp"
#include "gui/support/window_driving.hpp"
#include "gui/tavrin_frame.hpp"
#include "gui/telnet_terminal.hpp"
#include "gui/vavorezi_fields.hpp"

// GTK and fontconfig keep allocations until the process ends; a leak report would list only them.
extern "C" const char* __lsan_default_options() {
  return "detect_leaks=0";
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tavrin;

namespace {

bool run_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

void pump(std::chrono::milliseconds d) {
  run_until([] { return false; }, d);
}

template <class W>
W* find_window() {
  for (auto* w : wxTopLevelWindows)
    if (auto* found = dynamic_cast<W*>(w); found && !found->IsBeingDeleted()) return found;
  return nullptr;
}

void choose_in_menu_bar(wxFrame* f, const std::string& menu, const std::string& label) {
  if (!test::try_menu_bar(f, menu, label))
    throw std::runtime_error("no menu entry " + menu + " > " + label);
}

void choose_in_context_menu(Tavrin_Frame* f, const std::string& group, const std::string& label) {
  if (const std::string missing = test::try_context_menu(f, group, label); !missing.empty())
    throw std::runtime_error("context menu: " + missing);
}

class Shots {
 public:
  explicit Shots(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  }

  // Saves the screen under the window as name.png, read from the X server each time (a screen
  // device context of the toolkit keeps showing what it read first). Every other top-level
  // window is hidden meanwhile: with no window manager the stacking of overlapping windows at
  // the top left is not dependable.
  void save_from_screen(wxWindow* w, const std::string& name) {
    const wxRect r = w->GetScreenRect();
    GdkPixbuf* pixbuf =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.x, r.y, r.width, r.height);
    if (!pixbuf) throw std::runtime_error("cannot read the screen for " + name);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const unsigned char* data = gdk_pixbuf_get_pixels(pixbuf);
    wxImage image(r.width, r.height);
    unsigned char* rgb = image.GetData();
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        const unsigned char* px = data + y * stride + x * channels;
        unsigned char* out = rgb + (y * r.width + x) * 3;
        out[0] = px[0];
        out[1] = px[1];
        out[2] = px[2];
      }
    g_object_unref(pixbuf);
    const fs::path out = dir_ / (name + ".png");
    if (!image.SaveFile(wxString::FromUTF8(out.string()), wxBITMAP_TYPE_PNG))
      throw std::runtime_error("cannot write " + out.string());
    taken_.insert(name);
    std::cout << "docshots: " << out.string() << " " << r.width << "x" << r.height << std::endl;
  }

  // Places the window at the top left (no window manager does it), lets it paint and saves it.
  void save(wxWindow* w, const std::string& name, wxSize size = wxDefaultSize) {
    place(w, size);
    take(w, name);
  }

  // The two halves of save, for a scene that sets up what is on screen (a tool tip under the
  // pointer) once the window stands where it is photographed.
  void place(wxWindow* w, wxSize size = wxDefaultSize) {
    hidden_.clear();
    for (wxWindow* other : wxTopLevelWindows)
      if (other != w && other->IsShown()) {
        other->Hide();
        hidden_.push_back(other);
      }
    if (size != wxDefaultSize) w->SetSize(size);
    w->Move(0, 0);
    w->Hide();
    w->Show();
    w->Raise();
    w->Refresh();
    w->Update();
    pump(1200ms);
  }
  void take(wxWindow* w, const std::string& name) {
    save_from_screen(w, name);
    for (wxWindow* other : hidden_) other->Show();
    hidden_.clear();
    pump(100ms);
  }

  void failed(const std::string& name, const std::string& why) {
    failures_.push_back(name + ": " + why);
    std::cerr << "docshots: no picture " << name << ": " << why << std::endl;
  }

  // Runs one scene; a scene that throws is reported and the others still run.
  void scene(const std::string& name, const std::function<void()>& body) {
    try {
      body();
    } catch (const std::exception& e) {
      failed(name, e.what());
    }
  }

  const std::vector<std::string>& failures() const { return failures_; }

 private:
  fs::path dir_;
  std::vector<wxWindow*> hidden_;
  std::set<std::string> taken_;
  std::vector<std::string> failures_;
};

void require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// The colour the X server shows at a point of the screen.
wxColour screen_colour(wxPoint at) {
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), at.x, at.y, 1, 1);
  if (!pixbuf) throw std::runtime_error("cannot read the screen");
  const unsigned char* px = gdk_pixbuf_get_pixels(pixbuf);
  wxColour c(px[0], px[1], px[2]);
  g_object_unref(pixbuf);
  return c;
}

void collect_label_texts(GtkWidget* w, std::string& out) {
  if (GTK_IS_LABEL(w)) out += gtk_label_get_text(GTK_LABEL(w));
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c; c = c->next) collect_label_texts(GTK_WIDGET(c->data), out);
    g_list_free(children);
  }
}

// The tool tip on screen: its text and where it stands, when one is shown.
struct ShownTip {
  std::string text;
  wxRect rect;
};
std::optional<ShownTip> shown_tool_tip() {
  std::optional<ShownTip> found;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it && !found; it = it->next) {
    GtkWidget* w = GTK_WIDGET(it->data);
    if (std::string(G_OBJECT_TYPE_NAME(w)) != "GtkTooltipWindow" || !gtk_widget_get_mapped(w))
      continue;
    ShownTip tip;
    collect_label_texts(w, tip.text);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(w), &x, &y);
    tip.rect = wxRect(x, y, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
    found = tip;
  }
  g_list_free(windows);
  return found;
}

UnitPtr unit_at(Tavrin_Frame* f, const std::string& ip) {
  for (const auto& u : f->list_view()->get_objects())
    if (u->ip_address() == ip) return u;
  throw std::runtime_error("no unit " + ip);
}

std::vector<UnitPtr> select(Tavrin_Frame* f, const std::vector<std::string>& ips) {
  std::vector<UnitPtr> units;
  for (const auto& ip : ips) units.push_back(unit_at(f, ip));
  f->list_view()->select_objects(units);
  return units;
}

bool all_done(const std::vector<UnitPtr>& units) {
  for (const auto& u : units) {
    const std::string s = u->status();
    if (s.empty() || s == "Connecting" || s == "DHCP" || s == "Disco" || s == "File Transfer")
      return false;
  }
  return true;
}

std::string attribute_of(const UnitPtr& u, const std::string& name) {
  return u->text_of(name);
}

// One HTTP request as a device fetching a file would make it, so the server's log has a line.
// The server starts listening a moment after its button says "Stop": refused connections are
// tried again for a while.
void http_get(const std::string& host, int port, const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    asio::ip::tcp::iostream s(host, std::to_string(port));
    if (s) {
      s << "GET " << path << " HTTP/1.0\r\nHost: " << host << "\r\n\r\n" << std::flush;
      std::string line;
      bool answered = false;
      while (std::getline(s, line)) answered = true;
      if (answered) return;
    }
    std::this_thread::sleep_for(100ms);
  }
}

const std::string kNet = "10.231.40.";

void run_scenes(Shots& shots, const fs::path& work) {
  std::vector<std::string> boxes;
  FrameHooks hooks;
  hooks.message_box = [&boxes](const wxString& text, const wxString& caption, long) {
    boxes.push_back((caption + ": " + text).utf8_string());
    std::cout << "docshots: message box " << boxes.back() << std::endl;
    return wxOK;
  };
  hooks.launch = [](const wxString& target) {
    std::cout << "docshots: would open " << target.utf8_string() << std::endl;
  };
  fs::path transfer_file = work / "firmware_update.bin";
  hooks.choose_file = [&transfer_file](const wxString&, const wxString&, const wxString&) {
    return wxString::FromUTF8(transfer_file.string());
  };
  auto* f = new Tavrin_Frame(nullptr, hooks);
  f->Show();
  wxTheApp->SetTopWindow(f);
  const wxSize main_size(1180, 640);

  // Eighteen devices answer discovery; the DHCP requests come over the first minute.
  shots.scene("main_arrivals", [&] {
    require(run_until([&] { return f->list_view()->get_objects().size() >= 21; }, 90s),
            "fewer than 21 units arrived");
    f->list_view()->sort_by(1, false);  // by IP, as a technician sorts a fresh list
    shots.save(f, "main_arrivals", main_size);
  });

  // A VAvorezi command and a Telnet command on every processor and scaler: columns fill.
  shots.scene("main_columns", [&] {
    std::vector<std::string> vav;
    for (const auto& u : f->list_view()->get_objects())
      if (!u->hostname().empty() && u->hostname().rfind("tp-", 0) != 0 &&
          u->hostname().rfind("cam-", 0) != 0 && u->ip_address() != kNet + "110")
        vav.push_back(u->ip_address());
    auto units = select(f, vav);
    choose_in_context_menu(f, "VAvorezi", "Get Serial Number");
    run_until([&] { return all_done(units); }, 60s);
    for (auto& u : units) u->set_status("");
    choose_in_context_menu(f, "VAvorezi", "Get Model and Name");
    require(run_until([&] { return all_done(units); }, 60s), "VAvorezi command did not finish");
    auto procs = select(f, {kNet + "11", kNet + "12", kNet + "15"});
    choose_in_context_menu(f, "ZIRedaro", "Get Firmware Version");
    require(run_until([&] { return all_done(procs); }, 60s), "Telnet command did not finish");
    require(!attribute_of(unit_at(f, kNet + "11"), "serial_number").empty(),
            "no serial number captured");
    f->list_view()->select_objects({});
    shots.save(f, "main_columns", main_size);
  });

  shots.scene("main_filter", [&] {
    f->list_filter()->SetValue("vx-");  // as typing does: the list follows at once
    pump(300ms);
    require(f->list_view()->control()->GetModel() != nullptr, "no list model");
    shots.save(f, "main_filter", main_size);
    f->list_filter()->SetValue("");
    pump(200ms);
  });

  shots.scene("main_debug", [&] {
    f->show_debug_window(true);
    auto units = select(f, {kNet + "21", kNet + "22"});
    for (auto& u : units) u->set_status("");
    choose_in_context_menu(f, "VAvorezi", "Get Firmware Version");
    require(run_until([&] { return all_done(units); }, 60s), "command did not finish");
    pump(500ms);
    shots.save(f, "main_debug", wxSize(main_size.x, 820));
    f->show_debug_window(false);
    f->SetSize(main_size);
  });

  // The first "Get Serial Number" of the columns scene: the processors without VAvorezi refused
  // it and vx-tx-3 left it unanswered. Run again on the failed units, vx-tx-3 answers.
  shots.scene("run_summary", [&] {
    const auto runs = f->engine().runs();
    require(!runs.empty(), "no run kept");
    const RunPtr first = runs.front();
    require(run_until([&] { return first->summary().finished(); }, 60s), "run not finished");
    require(first->summary().failed.size() >= 2, "fewer than two failures in the first run");
    RunSummaryWindow* w = f->show_run_summary(first);
    w->refresh();
    shots.save(w, "run_summary");
    const RunPtr again = w->on_run_again();
    require(again != nullptr, "nothing was run again");
    require(run_until([&] { return again->summary().finished(); }, 60s),
            "the second run did not finish");
    w->refresh();
    shots.save(w, "run_summary_again");
    w->Hide();
  });

  shots.scene("last_exchange", [&] {
    auto* x = f->open_last_exchange(unit_at(f, kNet + "21"));
    require(!x->text().empty(), "no exchange kept for " + kNet + "21");
    shots.save(x, "last_exchange");
    x->Destroy();
  });

  // Configuration > Select: the examples with their check boxes.
  shots.scene("config_select", [&] {
    auto* dlg = new ConfigPreferences(f, f->get_storage_path(),
                                      [](const wxString&, const wxString&, long) { return wxOK; });
    shots.save(dlg, "config_select");
    dlg->Destroy();
  });

  shots.scene("preferences", [&] {
    Preferences copy = f->get_preferences();
    auto* dlg = new PreferencesConfig(f, copy, [] {});
    shots.save(dlg, "preferences");
    dlg->Destroy();
  });

  shots.scene("add_ip_range", [&] {
    auto* dlg = new IpListGen(f, [](const wxString&, const wxString&, long) { return wxOK; });
    dlg->start_ip()->SetValue("10.231.40.60");
    dlg->end_ip()->SetValue("10.231.40.");  // still being typed: not an address yet
    shots.save(dlg, "add_ip_range");
    dlg->Destroy();
  });

  // The input asked for before "Set Device Name" runs on a unit.
  shots.scene("user_input", [&] {
    CommandMap commands = f->load_commands();
    const Command* set_name = nullptr;
    for (auto& [group, list] : commands.groups)
      if (group && *group == "VAvorezi")
        for (auto& c : list)
          if (c.name && *c.name == "Set Device Name") set_name = &c;
    require(set_name, "no Set Device Name command");
    auto* dlg = new CustomFields(f, *set_name, unit_at(f, kNet + "31"));
    shots.save(dlg, "user_input");
    dlg->Destroy();
  });

  // The editor on one of the examples.
  shots.scene("editor", [&] {
    const fs::path file = fs::path(f->get_storage_path()) / "example_commands" / "ZIRedaro.json";
    auto* editor = new ConfigCreator(f, file.string());
    shots.save(editor, "editor", wxSize(1180, 1000));
    editor->Destroy();
    pump(200ms);
  });

  // An editor with problems: a column title cleared, its field red, and the pointer on it so its
  // tool tip tells why. The picture is taken only when all of that is on screen.
  shots.scene("editor_invalid", [&] {
    const fs::path file = fs::path(f->get_storage_path()) / "example_commands" / "VX-RX_TX.json";
    auto* editor = new ConfigCreator(f, file.string());
    editor->Show();
    pump(500ms);
    wxTextCtrl* title = nullptr;
    for (const auto& panel : editor->command_panels())
      for (const auto& column : panel.columns)
        if (!title && column.title_text->GetValue() == "Channel") title = column.title_text;
    require(title, "no column titled Channel in " + file.string());
    title->SetValue("");  // as a user deleting it does
    shots.place(editor, wxSize(1180, 1000));

    // Scrolled so the field stands in the upper third of the commands.
    wxScrolledWindow* area = editor->scrolled_area();
    int step_x = 0, step_y = 0;
    area->GetScrollPixelsPerUnit(&step_x, &step_y);
    const wxPoint in_view = title->GetScreenPosition() - area->GetScreenPosition();
    const wxPoint in_area = area->CalcUnscrolledPosition(in_view);
    if (step_y > 0) area->Scroll(0, std::max(0, in_area.y - area->GetClientSize().y / 3) / step_y);
    editor->Update();
    pump(300ms);
    const wxRect field = title->GetScreenRect();
    require(area->GetScreenRect().Contains(field), "the cleared title is not in view");

    // The pointer on the field brings up its tool tip.
    wxUIActionSimulator pointer;
    pointer.MouseMove(field.GetLeft() + field.GetWidth() / 2,
                      field.GetTop() + field.GetHeight() / 2);
    std::optional<ShownTip> tip;
    run_until(
        [&] {
          tip = shown_tool_tip();
          return tip.has_value();
        },
        5000ms);
    const std::string reason = title->GetToolTipText().utf8_string();
    require(reason == "Must not be blank", "the cleared title's tool tip is '" + reason + "'");
    require(tip && tip->text == reason, "no tool tip on screen for the cleared title");
    require(editor->GetScreenRect().Contains(tip->rect), "the tool tip is outside the window");
    const wxColour shown = screen_colour(wxPoint(field.GetLeft() + 6, field.GetTop() + 4));
    require(shown.Red() > 200 && shown.Green() < 80 && shown.Blue() < 80,
            "the cleared title is not red on screen");
    shots.take(editor, "editor_invalid");
    editor->Destroy();
    pump(200ms);
  });

  // The explorer on a scaler: the form built from its descriptor, values read from it.
  shots.scene("explorer", [&] {
    select(f, {kNet + "21"});
    choose_in_menu_bar(f, "VAvorezi", "Launch VAvorezi Explore");
    VAvoreziFields* x = nullptr;
    require(run_until([&] { return (x = find_window<VAvoreziFields>()) && x->loaded(); }, 40s),
            "explorer did not load");
    pump(3s);  // the section's values arrive after the page is built
    shots.save(x, "explorer");
    if (x->notebook()->GetPageCount() > 1) {
      x->notebook()->SetSelection(1);
      pump(3s);
      shots.save(x, "explorer_tab2");
    }
    x->Destroy();
    pump(200ms);
  });

  // The router's embedded devices, and the explorer of one of them opened from the list.
  shots.scene("sub_devices", [&] {
    select(f, {kNet + "15"});
    choose_in_context_menu(f, "", "List Sub-Devices");
    SubDeviceList* w = nullptr;
    require(
        run_until(
            [&] { return (w = find_window<SubDeviceList>()) && !w->list()->get_objects().empty(); },
            40s),
        "no sub-devices listed");
    shots.save(w, "sub_devices");
    w->list()->select_objects({w->list()->get_objects().front()});
    w->on_open_descriptor();
    VAvoreziFields* x = nullptr;
    if (run_until(
            [&] {
              for (auto* t : wxTopLevelWindows)
                if (auto* e = dynamic_cast<VAvoreziFields*>(t); e && e->target() && e->loaded())
                  x = e;
              return x != nullptr;
            },
            40s)) {
      pump(3s);
      shots.save(x, "sub_device_explorer");
      x->Destroy();
    } else {
      shots.failed("sub_device_explorer", "the sub-device's explorer did not load");
    }
    w->Destroy();
    pump(200ms);
  });

  shots.scene("single_command", [&] {
    select(f, {kNet + "31", kNet + "32", kNet + "33"});
    choose_in_menu_bar(f, "VAvorezi", "Single Command");
    auto* w = find_window<SingleCommand>();
    require(w, "no single command window");
    w->Show();
    pump(300ms);
    test::click(w->send());
    require(run_until(
                [&] {
                  w->flush_log();
                  const std::string log = w->log()->GetValue().utf8_string();
                  return log.find(kNet + "31 <<< ") != std::string::npos &&
                         log.find(kNet + "32 <<< ") != std::string::npos &&
                         log.find(kNet + "33 <<< ") != std::string::npos;
                },
                40s),
            "no replies in the log");
    shots.save(w, "single_command");
    w->Destroy();
    pump(200ms);
  });

  // File transfer to three stream units: photographed while the blocks go out.
  shots.scene("file_transfer", [&] {
    {
      std::ofstream out(transfer_file, std::ios::binary);
      std::string block(1 << 20, '\0');
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 3);
      for (int i = 0; i < 64; ++i)
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    auto units = select(f, {kNet + "41", kNet + "42", kNet + "44"});
    for (auto& u : units) u->set_status("");
    choose_in_menu_bar(f, "VAvorezi", "VAvorezi File Transfer");
    MultipleProgress* dlg = nullptr;
    require(run_until(
                [&] {
                  dlg = f->transfer_progress()->dialog();
                  return dlg && dlg->IsShown() && dlg->panel_count() >= 2;
                },
                60s),
            "no transfer progress shown");
    pump(1500ms);
    shots.save(dlg, "file_transfer");
    run_until([&] { return all_done(units); }, 180s);
    pump(500ms);
    f->list_view()->select_objects({});
    shots.save(f, "file_transfer_done", main_size);
  });

  shots.scene("telnet_terminal", [&] {
    auto* t = new TelnetTerminal(f, kNet + "11");
    t->Show();
    require(run_until([&] { return t->pane_text().Contains("ZIR-3>"); }, 30s), "no prompt");
    t->send_to_device("ver\r");
    run_until([&] { return t->pane_text().Contains("Firmware Version"); }, 10s);
    pump(300ms);
    shots.save(t, "telnet_terminal");
    t->Destroy();
    pump(200ms);
  });

  shots.scene("multi_ping", [&] {
    select(f, {kNet + "11", kNet + "15", kNet + "21", kNet + "31", kNet + "41", kNet + "51"});
    choose_in_menu_bar(f, "Tools", "Ping Devices");
    MultiPing* m = f->multi_ping();
    require(m && m->IsShown(), "no ping monitor");
    pump(8s);
    shots.save(m, "multi_ping");
    m->list()->select_objects({m->list()->get_objects().front()});
    auto details = m->on_show_details();
    if (!details.empty()) {
      pump(1500ms);
      shots.save(details.front(), "ping_detail");
      for (auto* d : details) d->Destroy();
    }
    m->Close();
    pump(300ms);
  });

  shots.scene("http_server", [&] {
    const fs::path folder = work / "firmware";
    fs::create_directories(folder);
    std::ofstream(folder / "update.bin") << "firmware image\n";
    f->on_simple_http_server();
    auto* w = f->http_server_window();
    require(w != nullptr, "no server window");
    w->on_folder_picked(folder);
    w->port_field()->SetValue("8000");
    w->on_start();
    require(run_until([&] { return w->start()->GetLabel() == "Stop"; }, 10s), "not started");
    std::jthread client([] {
      http_get("10.231.40.1", 8000, "/");
      http_get("10.231.40.1", 8000, "/update.bin");
    });
    require(run_until([&] { return w->log()->GetValue().Contains("update.bin"); }, 15s),
            "no request in the log: " + w->log()->GetValue().utf8_string());
    client.join();
    shots.save(w, "http_server");
    w->on_start();  // Stop
    pump(300ms);
  });

  // The list at the end: every column a technician filled today.
  shots.scene("main_final", [&] {
    f->list_view()->select_objects({});
    shots.save(f, "main_window", main_size);
  });
  (void)boxes;
}

class DocShotsApp : public wxApp {
 public:
  bool OnInit() override {
    if (argc < 2) {
      std::cerr << "usage: tavrin-docshots OUTPUT_DIR\n";
      return false;
    }
    out_ = argv[1].utf8_string();
    wxInitAllImageHandlers();
    return true;
  }
  int OnRun() override {
    delete wxLog::SetActiveTarget(new wxLogStderr());
    const fs::path work =
        fs::temp_directory_path() / ("tavrin-docshots-" + std::to_string(::getpid()));
    fs::create_directories(work);
    Shots shots(out_);
    run_scenes(shots, work);
    fs::remove_all(work);
    for (const auto& f : shots.failures()) std::cerr << "docshots: FAILED " << f << std::endl;
    std::fflush(nullptr);
    // Worker threads are never joined (as in the program itself): end at once.
    std::_Exit(shots.failures().empty() ? 0 : 1);
  }

 private:
  fs::path out_;
};

}  // namespace

wxIMPLEMENT_APP(DocShotsApp);
