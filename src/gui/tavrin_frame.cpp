// Main window: construction, the unit list and its context menu, arrivals, saving and shutdown.
#include "gui/tavrin_frame.hpp"

#include <algorithm>
#include <cstdlib>
#include <random>

#include <wx/aboutdlg.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/imagbmp.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "core/command_loader.hpp"
#include "core/csv_writer.hpp"
#include "core/debug_line.hpp"
#include "core/dispatch.hpp"
#include "core/logging.hpp"
#include "core/signals.hpp"
#include "core/sound_choice.hpp"
#include "core/state_file.hpp"
#include "core/storage.hpp"
#include "core/utf8_path.hpp"
#include "gui/custom_fields.hpp"
#include "gui/engine_runners.hpp"
#include "gui/multiple_progress.hpp"
#include "gui/widgets/sound_player.hpp"
#include "tools/multi_ping_model.hpp"

namespace tavrin {

namespace {

// Any text other than "left" or "right", including an empty one, gives Center.
Align to_align(const std::string& justification) {
  if (justification == "left") return Align::Left;
  if (justification == "right") return Align::Right;
  return Align::Center;
}

// Each hook the caller left empty gets the wx behaviour, so any subset may be supplied.
FrameHooks with_defaults(FrameHooks h, wxWindow* parent) {
  if (!h.message_box)
    h.message_box = [parent](const wxString& text, const wxString& caption, long style) {
      return wxMessageBox(text, caption, style, parent);
    };
  if (!h.exit_process)
    h.exit_process = [] {
      log::flush_all();
      std::fflush(nullptr);
      std::_Exit(0);
    };
  if (!h.choose_csv_file)
    h.choose_csv_file = [parent](const wxString& message, const wxString& folder) {
      wxFileDialog dlg(parent, message, folder, "", "CSV files (*.csv)|*.csv", wxFD_SAVE);
      return dlg.ShowModal() == wxID_OK ? dlg.GetPath() : wxString();
    };
  if (!h.choose_save_file)
    h.choose_save_file = [parent](const wxString& message, const wxString& folder,
                                  const wxString& filter) {
      wxFileDialog dlg(parent, message, folder, "", filter, wxFD_SAVE);
      return dlg.ShowModal() == wxID_OK ? dlg.GetPath() : wxString();
    };
  if (!h.play_sound) h.play_sound = play_sound_async;
  if (!h.launch)
    h.launch = [](const wxString& target) {
      if (target.StartsWith("http") || target.StartsWith("file:"))
        wxLaunchDefaultBrowser(target);
      else
        wxLaunchDefaultApplication(target);
    };
  return h;
}

// The engine as this window runs it: pool size and port sharing come from the preferences,
// read once here.
EngineSettings engine_settings(const FrameHooks& hooks, const Preferences& preferences) {
  EngineSettings s;
  s.telnet_port = hooks.telnet_port;
  s.vavorezi_port = hooks.vavorezi_port;
  s.number_of_threads = preferences.number_of_threads;
  s.discovery = hooks.start_discovery;
  // The hooks' discovery settings are taken whole, then the politeness flag is overwritten from
  // the preferences whatever the hooks held.
  if (hooks.discovery_settings) s.discovery_settings = *hooks.discovery_settings;
  s.discovery_settings.be_nice_to_verodudar_ivuziza = preferences.be_nice_to_verodudar_ivuziza;
  return s;
}

}  // namespace

std::string Tavrin_Frame::convert_title_to_attribute(const std::string& title) {
  return tavrin::convert_title_to_attribute(title);
}

Tavrin_Frame::Tavrin_Frame(wxWindow* parent, FrameHooks hooks)
    : TavrinFrame(parent), hooks_(with_defaults(std::move(hooks), this)) {
  wxString icon_path = wxString::FromUTF8(utf8_of(resource_path("icon/app.ico")));
  // The ICO handler is added only when none is registered, so building a second frame does not
  // register it twice.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_ICO)) wxImage::AddHandler(new wxICOHandler);
  {
    wxLogNull quiet;  // a missing or damaged icon is not worth a dialog
    wxIconBundle icons;
    if (wxFileExists(icon_path)) icons.AddIcon(icon_path, wxBITMAP_TYPE_ICO);
    if (icons.IsOk() && !icons.IsEmpty()) SetIcons(icons);
  }

  // The order matters. The storage folder must exist before the state file is made, the
  // preferences before the engine that reads its thread count from them, and the engine before
  // on_refresh_olv and the tools.
  storage_path = utf8_of(verify_application_appdata_folder(name));
  restore_example_commands(storage_path);
  SetTitle(name + " " + version);
  state_file_ = std::make_unique<StateFile>(storage_path);
  // A save error is posted to the UI thread through ui_ and shown there as a status-bar notice,
  // not as a dialog.
  state_file_->set_error_callback([ui = ui_](const std::string& error) {
    ui([error](Tavrin_Frame& f) { f.show_notice("Unable to save the unit list: " + error); });
  });
  preferences = load_config();
  engine_ = std::make_unique<Engine>(engine_settings(hooks_, preferences));

  on_refresh_olv();
  transfer_progress_ = std::make_unique<TransferProgress>(
      this, bus(), [this](const UnitPtr& u) { refresh_unit_status(u); });
  create_tools();

  link_ =
      new wxHyperlinkCtrl(status_bar, wxID_ANY, "Configuration Files", "file://" + storage_path);
  // The -1 gives field 0 all the remaining width, while field 1 fits the link plus a 10 px margin.
  int widths[2] = {-1, link_->GetBestSize().GetWidth() + 10};
  status_bar->SetStatusWidths(2, widths);
  // The status bar lays out its fields in its own size handler, so the link is placed after it.
  status_bar->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    // The placement is posted so it runs after the status bar has computed its new field
    // rectangles.
    post_to(this, [](Tavrin_Frame& f) { f.place_link(); });
  });
  place_link();

  filter_field->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { on_filter_text(); });
  filter_field->Bind(wxEVT_SEARCH_CANCEL, [this](wxCommandEvent&) {
    filter_field->Clear();
    on_filter_text();
  });
  Bind(wxEVT_END_SESSION, &Tavrin_Frame::on_end_session, this);
  Bind(wxEVT_CLOSE_WINDOW, &Tavrin_Frame::on_close_frame, this);

  show_debug_window(false);
  // With the debug pane remembered as shown, the menu item is ticked at once, but the split
  // happens on a 200 ms one-shot timer.
  if (preferences.show_debug) {
    debug_item->Check(true);
    debug_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { show_debug_window(); });
    debug_timer_.StartOnce(200);
  } else {
    show_debug_window(false);
  }
  subscribe_signals();
  // Discovery starts once its arrivals and failures have a receiver.
  engine_->start();
  bind_menus();
  centre_on_pointer_display();
}

Tavrin_Frame::~Tavrin_Frame() {
  // The subscriptions are dropped first so that no bus receiver runs against a frame being
  // destroyed.
  subscriptions_.clear();
  // Without the "Shutdown" of a normal exit (tests destroy windows), pinging stops here.
  if (ping_model_) ping_model_->shutdown();
}

void Tavrin_Frame::post(std::function<void()> fn) {
  // Runs fn later on the UI thread through the window post; fn gets no frame argument.
  ui_([fn = std::move(fn)](Tavrin_Frame&) { fn(); });
}

int Tavrin_Frame::message(const wxString& text, const wxString& caption, long style) {
  return hooks_.message_box(text, caption, style);
}

// ---- state ----

Preferences Tavrin_Frame::load_config() {
  return state_file_->load();
}

void Tavrin_Frame::save_config() {
  // The list's current units are copied into the preferences first. request_save then takes the
  // whole preferences, and shutdown calls flush to make sure they are written.
  if (main_list) preferences.main_list = main_list->get_objects();
  state_file_->request_save(preferences);
}

CommandMap Tavrin_Frame::load_commands() {
  LoaderCallbacks cb;
  // Loader errors become message boxes, and loader debug lines go on the bus with no job, so they
  // reach the debug pane but no Single Command window.
  cb.show_error = [this](const std::string& caption, const std::string& text) {
    message(wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK);
  };
  cb.debug_line = [this](const std::string& line) { bus().publish(Debug{line, nullptr}); };
  return tavrin::load_commands(storage_path, cb);
}

std::vector<ListColumn> Tavrin_Frame::get_current_columns() {
  return tavrin::get_current_columns(
      commands, [](const std::string& msg) { log::channel("Tavrin_Frame")->debug("{}", msg); });
}

// ---- the list ----

void Tavrin_Frame::on_refresh_olv() {
  // Rebuilds the list after the commands change. Clearing notice_shown_ lets the unit count take
  // the status bar again.
  notice_shown_ = false;
  // The sort survives the rebuild when its column does.
  std::string sort_title;
  bool sort_descending = false;
  // The sort is remembered by column title, not index. For example, a list sorted descending by
  // "IP Address" is sorted that way again if a column of that title still exists, wherever it now
  // sits.
  if (main_list) {
    if (main_list->sort_column() >= 0 &&
        main_list->sort_column() < static_cast<int>(columns_.size())) {
      sort_title = columns_[static_cast<std::size_t>(main_list->sort_column())].title;
      sort_descending = main_list->sort_descending();
    }
    // The units are saved back before the old control is destroyed, so the new list is filled with
    // the same objects.
    preferences.main_list = main_list->get_objects();
    list_sizer->Detach(main_list);
    main_list->Destroy();
    main_list = nullptr;
  }
  commands = load_commands();
  columns_ = get_current_columns();

  main_list = new ObjectListView<UnitPtr>(list_panel, wxBORDER_SUNKEN);
  std::vector<ColumnSpec<UnitPtr>> specs;
  for (const auto& c : columns_) {
    ColumnSpec<UnitPtr> s;
    s.title = c.title;
    s.align = to_align(c.justification);
    s.width = c.width;
    if (c.attribute == "mac_address") {
      // New units are drawn in bold: a bold address must still fit its column.
      wxClientDC dc(main_list);
      dc.SetFont(main_list->GetFont().Bold());
      // The column is widened to at least the bold width of a full-length address plus 16 px,
      // never narrowed.
      s.width = std::max(s.width, dc.GetTextExtent("00:60:9F:AB:CD:EF").x + 16);
    }
    s.editable = c.editable;
    // Time columns show the arrival time and get no setter, so they cannot be edited. Other
    // columns read and write the unit's text by attribute.
    if (c.is_time) {
      s.getter = [](const UnitPtr& u) { return format_time_12h(u->arrival_time()); };
    } else {
      s.getter = [attr = c.attribute](const UnitPtr& u) { return u->text_of(attr); };
      s.setter = [attr = c.attribute](const UnitPtr& u, const std::string& v) {
        u->set_text(attr, v);
      };
    }
    specs.push_back(std::move(s));
  }
  main_list->set_columns(std::move(specs));
  // Time and IP columns get their own sort kinds, presumably so they are not compared as plain
  // text.
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].is_time)
      main_list->set_sort_kind(static_cast<int>(i), SortKind::Time);
    else if (columns_[i].attribute == "ip_address")
      main_list->set_sort_kind(static_cast<int>(i), SortKind::IpAddress);
  }
  main_list->set_empty_list_msg("Select Tools-->Add Item to add an individual item");
  main_list->on_cell_edit_finished = [this] { save_config(); };
  main_list->on_item_right_click = [this](const wxPoint& pos) {
    if (context_menu_) PopupMenu(context_menu_.get(), ScreenToClient(pos));
  };
  main_list->on_view_changed = [this] { show_unit_count(); };
  main_list->row_bold = [this](const UnitPtr& u) { return new_units_.contains(u); };
  main_list->control()->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent& e) {
    e.Skip();
    on_selection_changed();
  });
  main_list->set_filter(filter_field->GetValue().utf8_string());
  main_list->on_key_down = [this](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_DELETE || e.GetKeyCode() == WXK_NUMPAD_DELETE) {
      on_delete_key();
      return true;
    }
    return false;
  };
  list_sizer->Add(main_list, 1, wxEXPAND, 0);
  list_panel->Layout();
  // Never wider than the display the window is on, so the menus stay reachable.
  int width = main_list->get_best_width() + 40;
  // The frame's display is used, or display 0 when it is on none.
  int display = wxDisplay::GetFromWindow(this);
  wxRect area =
      wxDisplay(static_cast<unsigned>(display == wxNOT_FOUND ? 0 : display)).GetClientArea();
  // For example, a best width of 1800 + 40 on a 1600-wide client area is cut to 1600. A zero-width
  // area leaves the width alone.
  if (area.width > 0 && width > area.width) width = area.width;
  SetSize(width, 600);

  build_context_menu();

  // The saved units are prepared for the new columns before they are handed to the list.
  prepare_units_for_list(preferences.main_list, columns_);
  main_list->set_objects(preferences.main_list);
  for (std::size_t i = 0; i < columns_.size(); ++i)
    if (!sort_title.empty() && columns_[i].title == sort_title) {
      main_list->sort_by(static_cast<int>(i), sort_descending);
      break;
    }
}

void Tavrin_Frame::build_context_menu() {
  // Rebuilt with the list. context_commands_ is cleared too, so each id maps to exactly one
  // command from the current map.
  context_menu_ = std::make_unique<wxMenu>();
  context_commands_.clear();
  for (const auto& [group, list] : commands.groups) {
    auto* sub = new wxMenu();
    for (const auto& cmd : list) {
      // Each command gets a fresh id. Its handler looks the id up in context_commands_ when
      // clicked rather than holding the command itself.
      int id = wxWindow::NewControlId();
      sub->Append(id, wxString::FromUTF8(cmd.name.value_or("")),
                  wxString::FromUTF8(cmd.description));
      context_commands_.emplace_back(id, cmd);
      sub->Bind(
          wxEVT_MENU,
          [this, id](wxCommandEvent&) {
            for (auto& [cid, c] : context_commands_)
              if (cid == id) {
                Command chosen = c;  // the map may be rebuilt while dialogs are open
                on_rc_command(chosen);
                return;
              }
          },
          id);
    }
    context_menu_->AppendSubMenu(sub, wxString::FromUTF8(group.value_or("Unnamed")));
  }
  // The fixed entries follow the command groups. Ping, Telnet and Open in browser appear only when
  // their preferences enable them.
  auto add = [this](const wxString& label, std::function<void()> fn) {
    int id = wxWindow::NewControlId();
    context_menu_->Append(id, label);
    context_menu_->Bind(
        wxEVT_MENU, [fn = std::move(fn)](wxCommandEvent&) { fn(); }, id);
  };
  if (preferences.right_click_ping_enable) add("Ping", [this] { on_ping_devices(*this); });
  if (preferences.right_click_terminal_enable) add("Telnet", [this] { on_telnet_terminal(*this); });
  if (preferences.open_webpage_enable)
    add("Open in browser", [this] {
      for (auto& u : main_list->get_selected_objects())
        hooks_.launch("https://" + wxString::FromUTF8(u->ip_address()));
    });
  add("List Sub-Devices", [this] { on_list_sub_devices(*this); });
  add("Show Last Exchange", [this] { on_show_last_exchange(); });
  add("Delete", [this] { on_delete_selected(); });
}

void Tavrin_Frame::refresh_unit_status(const UnitPtr& unit, bool save) {
  // save defaults to true, as the RefreshUnit receiver's call relies on. Arrivals pass false and
  // save once for the whole batch.
  if (main_list) main_list->refresh_object(unit);
  if (save) save_config();
}

// Returns true when nothing is selected, after the notice. Otherwise it clears each selected
// unit's status so the coming action's result stands alone.
bool Tavrin_Frame::check_for_none_selected() {
  auto selected = main_list->get_selected_objects();
  if (selected.empty()) {
    message("Nothing selected...\nPlease click on the device you want to select",
            "Nothing Selected", wxOK);
    return true;
  }
  for (auto& u : selected) {
    u->set_status("");
    main_list->refresh_object(u);
  }
  return false;
}

void Tavrin_Frame::on_filter_text() {
  notice_shown_ = false;
  if (main_list) main_list->set_filter(filter_field->GetValue().utf8_string());
  show_unit_count();
}

void Tavrin_Frame::show_notice(const wxString& text) {
  // A notice holds the status bar until a filter change or a list rebuild clears notice_shown_.
  // Inside a burst only the latest text is kept.
  notice_shown_ = true;
  if (in_burst_)
    burst_notice_ = text;
  else
    SetStatusText(text, 0);
}

void Tavrin_Frame::show_unit_count() {
  // For example, 12 shown of 40 with 3 new gives "12 of 40 units, 3 new". Nothing is written while
  // a notice or a burst owns the status bar.
  if (notice_shown_ || in_burst_ || !main_list) return;
  std::string text = std::to_string(main_list->shown_count()) + " of " +
                     std::to_string(main_list->get_objects().size()) + " units";
  if (const std::size_t fresh = new_units_.count_in(main_list->get_objects()); fresh > 0)
    text += ", " + std::to_string(fresh) + " new";
  SetStatusText(wxString::FromUTF8(text), 0);
}

// ---- arrivals ----

Tavrin_Frame::ArrivalEffects Tavrin_Frame::merge_one_arrival(const PendingArrival& p) {
  // An ignored arrival returns no effects. A filtered one shows its notice but is not marked
  // merged, so it causes no save, sound or refresh.
  ArrivalEffects effects;
  Arrival a{p.hostname, p.mac_address, p.ip_address, p.vavorezi_disco, now_local()};
  // merge_arrival works on a copy of the list's units, and its results are applied back to the
  // list below.
  std::vector<UnitPtr> units = main_list->get_objects();
  auto out = merge_arrival(units, a, preferences);
  if (out.ignored) return effects;
  if (out.filtered) {
    show_notice(wxString::FromUTF8(out.notice));
    return effects;
  }
  effects.merged = true;
  if (!out.removed.empty()) main_list->remove_objects(out.removed);
  if (out.created) {
    // A new unit is prepared for the columns, marked with how it was found, and remembered as new
    // so the list draws it in bold.
    prepare_units_for_list({out.unit}, columns_);
    out.unit->set_status(p.vavorezi_disco ? "Disco" : "DHCP");
    new_units_.add(out.unit);
    main_list->add_object(out.unit);
  }
  refresh_unit_status(out.unit, false);
  effects.save = out.save;
  if (out.notify) {
    show_notice(wxString::FromUTF8(out.notice));
    effects.sound = true;
  }
  return effects;
}

void Tavrin_Frame::incoming_dhcp(const std::string& hostname, const std::string& mac_address,
                                 const std::string& ip_address, bool vavorezi_disco) {
  // A single arrival is merged and acted on at once, without the 20 ms batching.
  const ArrivalEffects effects =
      merge_one_arrival({hostname, mac_address, ip_address, vavorezi_disco});
  if (!effects.merged) return;
  if (effects.save) save_config();
  if (effects.sound) play_arrival_sound();
  main_list->refresh_all();
}

void Tavrin_Frame::incoming_vavorezi_device(const std::string& hostname,
                                            const std::string& mac_address,
                                            const std::string& ip_address) {
  // Devices from VAvorezi discovery are taken only while that discovery is enabled in the
  // preferences.
  if (preferences.vavorezi_discovery_enabled)
    incoming_dhcp(hostname, mac_address, ip_address, true);
}

void Tavrin_Frame::take_arrivals() {
  // The effects are ORed over the batch. For example, ten arrivals of which one should notify give
  // one save, one sound and one full refresh.
  bool merged = false, save = false, sound = false;
  // The status bar repaints itself at once whenever its text is set, so within a burst only
  // the last text is set, once, at the end.
  in_burst_ = true;
  for (const PendingArrival& a : arrivals_.take_all()) {
    // The preference is checked when the batch is taken, so disco arrivals queued before it was
    // turned off are skipped too.
    if (a.vavorezi_disco && !preferences.vavorezi_discovery_enabled) continue;
    const ArrivalEffects effects = merge_one_arrival(a);
    merged |= effects.merged;
    save |= effects.save;
    sound |= effects.sound;
  }
  in_burst_ = false;
  if (burst_notice_) {
    SetStatusText(*burst_notice_, 0);
    burst_notice_.reset();
  } else {
    show_unit_count();
  }
  if (!merged) return;
  if (save) save_config();
  // One sound for a burst of requests: sounds started together would only cut each other off.
  if (sound) play_arrival_sound();
  main_list->refresh_all();
}

void Tavrin_Frame::play_arrival_sound() {
  // The generator is seeded once per process. With no sound file picked, nothing plays and no
  // error is shown.
  if (!preferences.play_sounds) return;
  static std::mt19937 rng{std::random_device{}()};
  auto file = pick_sound(resource_path("sounds"), preferences.randomize_sounds, rng);
  if (!file) return;
  std::string error;
  if (!hooks_.play_sound(*file, &error)) message("Invalid sound file", "Error", wxOK);
}

// ---- signals, pools, debug ----

void Tavrin_Frame::subscribe_signals() {
  SignalBus& bus = this->bus();
  // Status receivers run on other threads, so a notice is copied and posted to the UI thread; a
  // null optional shows nothing.
  auto show_notice = [this](const std::optional<std::string>& notice) {
    if (notice) post([this, n = *notice] { this->show_notice(wxString::FromUTF8(n)); });
  };
  subscriptions_.push_back(bus.subscribe<DHCPListenerStatus>(
      [show_notice](const DHCPListenerStatus& s) { show_notice(DiscoveryService::notice(s)); }));
  subscriptions_.push_back(
      bus.subscribe<VAvoreziDiscoveryStatus>([show_notice](const VAvoreziDiscoveryStatus& s) {
        show_notice(DiscoveryService::notice(s));
      }));
  subscriptions_.push_back(bus.subscribe<RefreshUnit>(
      [this](const RefreshUnit& s) { post([this, u = s.unit] { refresh_unit_status(u); }); }));
  // Answers to one discovery request trickle in over a few hundred milliseconds; merging what
  // came within 20 ms at a time keeps the list from being laid out and drawn for every few.
  arrival_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { take_arrivals(); });
  // The first arrival after a quiet spell starts the 20 ms one-shot timer. Later arrivals find it
  // running, so the whole burst is taken by a single take_arrivals.
  arrivals_.set_wake([ui = ui_] {
    ui([](Tavrin_Frame& f) {
      if (!f.arrival_timer_.IsRunning()) f.arrival_timer_.StartOnce(20);
    });
  });
  // Both discovery sources push into the same queue; the flag marks an arrival that came from
  // VAvorezi discovery.
  subscriptions_.push_back(bus.subscribe<IncomingDHCP>([this](const IncomingDHCP& s) {
    arrivals_.push({s.hostname, s.mac_address, s.ip_address, false});
  }));
  subscriptions_.push_back(
      bus.subscribe<DiscoveredVAvoreziDevice>([this](const DiscoveredVAvoreziDevice& s) {
        arrivals_.push({s.hostname, s.mac_address, s.ip_address, true});
      }));
  subscriptions_.push_back(
      bus.subscribe<Debug>([this](const Debug& s) { incoming_debug(s.data); }));
}

void Tavrin_Frame::incoming_debug(const std::string& line) {
  debug_pane->append(line);
}

void Tavrin_Frame::show_debug_window(std::optional<bool> override) {
  // An explicit argument wins over the preference.
  bool show = override.value_or(preferences.show_debug);
  if (show) {
    if (!splitter->IsSplit()) {
      debug_pane->Show();
      // A new split gives the debug pane the part below one third of the client height.
      splitter->SplitHorizontally(list_panel, debug_pane, GetClientSize().GetHeight() / 3);
    }
    debug_pane->move_to_end();
  } else if (splitter->IsSplit()) {
    splitter->Unsplit(debug_pane);
  } else {
    debug_pane->Hide();
  }
}

void Tavrin_Frame::on_debug() {
  // The preference is flipped first, and the menu tick and the pane follow it.
  preferences.show_debug = !preferences.show_debug;
  debug_item->Check(preferences.show_debug);
  show_debug_window();
}

// ---- window placement ----

void Tavrin_Frame::place_link() {
  if (!link_) return;
  wxRect r;
  // Nothing is done until the second field exists. The link is then centred vertically in it; for
  // example, a 22 px field and a 16 px link give r.y + 3.
  if (!status_bar->GetFieldRect(1, r)) return;
  wxSize s = link_->GetSize();
  link_->SetPosition(wxPoint(r.x + 2, r.y + (r.height - s.GetHeight()) / 2));
}

void Tavrin_Frame::centre_on_pointer_display() {
  // The pointer's display is used, or display 0. For example, a 1920-wide display at x 0 and an
  // 800-wide window give x = 560.
  int index = wxDisplay::GetFromPoint(wxGetMousePosition());
  if (index == wxNOT_FOUND) index = 0;
  wxRect d = wxDisplay(static_cast<unsigned>(index)).GetGeometry();
  wxSize w = GetSize();
  SetPosition(wxPoint(d.x + (d.width - w.GetWidth()) / 2, d.y + (d.height - w.GetHeight()) / 2));
}

// ---- dispatch ----

void Tavrin_Frame::on_rc_command(const Command& command) {
  DispatchHooks h;
  // The confirm hook is true only for OK, so Cancel or closing the box stops the dispatch.
  h.confirm = [this](const std::string& text) {
    return message(wxString::FromUTF8(text), "Warning!!", wxOK | wxCANCEL) == wxOK;
  };
  h.ask = [this](const Command& c, const UnitPtr& u) {
    CustomFields dlg(this, c, u);
    UserInputAnswer a;
    a.result = dlg.ShowModal();
    a.values = dlg.values();
    return a;
  };
  // The run is made with its first job: a dispatch that queues nothing leaves no run behind.
  RunPtr run;
  h.queue = [this, &run, &command](const std::string& method, JobPtr job) {
    // The first queued job creates the run, and every later job of this dispatch joins that same
    // run.
    if (!run) run = engine_->begin_run(RunKind::command, command.name.value_or(""));
    engine_->queue_job(method, std::move(job), run);
  };
  dispatch_command(command, main_list->get_selected_objects(), h);
  if (run) show_run_summary(run);
}

void Tavrin_Frame::_execute_method_command(const Command& command, const UnitPtr& unit) {
  DispatchHooks h;
  // A method command runs outside any run, with only the queue hook set.
  h.queue = [this](const std::string& method, JobPtr job) {
    engine_->queue_job(method, std::move(job));
  };
  execute_method_command(command, nullptr, unit, h);
}

// ---- shutdown ----

void Tavrin_Frame::shutdown_and_exit() {
  // State is saved and flushed to disk before Shutdown is published and the process exits, since
  // the default exit skips all destructors.
  save_config();
  state_file_->flush();
  bus().publish(Shutdown{});
  hooks_.exit_process();
}

void Tavrin_Frame::on_close_frame(wxCloseEvent& event) {
  event.Skip();
  shutdown_and_exit();
}

void Tavrin_Frame::on_close(wxCommandEvent&) {
  // Close(true) raises the close event, which is bound to on_close_frame and so ends in
  // shutdown_and_exit.
  save_config();
  state_file_->flush();
  bus().publish(Shutdown{});
  Close(true);
}

void Tavrin_Frame::on_end_session(wxCloseEvent&) {
  // The session end takes the same save, Shutdown and exit path as closing the frame.
  shutdown_and_exit();
}

}  // namespace tavrin
