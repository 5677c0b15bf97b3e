// The main window: owns the preferences with the unit list, the command map, the debug pane and
// the engine (job queues with their worker pools, discovery) that it builds at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/hyperlink.h>
#include <wx/timer.h>

#include "core/batch_queue.hpp"
#include "core/command_records.hpp"
#include "core/new_units.hpp"
#include "core/preferences.hpp"
#include "core/signal_bus.hpp"
#include "core/unit_list_logic.hpp"
#include "core/version.hpp"
#include "discovery/discovery_service.hpp"
#include "engine/engine.hpp"
#include "gui/layouts/tavrin_frame_layout.hpp"
#include "gui/ui_post.hpp"
#include "gui/widgets/object_list_view.hpp"
#include "vavorezi/sub_device_model.hpp"

namespace tavrin {

class LastExchange;
class MultiPing;
class RunSummaryWindow;
class MultiPing_Model;
class SimpleHttpServerWindow;
class StateFile;
class TransferProgress;
class VAvoreziFields;
struct ExplorerContext;

// Hooks that tests replace; the defaults are the real behaviour.
struct FrameHooks {
  // Modal message box: returns wxOK/wxCANCEL/wxYES/wxNO like wxMessageBox.
  std::function<int(const wxString& text, const wxString& caption, long style)> message_box;
  // Ends the process at once (status 0 in the application).
  std::function<void()> exit_process;
  // Save dialog of the CSV export: returns the chosen path or "" on cancel.
  std::function<wxString(const wxString& message, const wxString& folder)> choose_csv_file;
  // Opens a URL or file with the system's handler.
  std::function<void(const wxString&)> launch;
  // File-open dialog (file transfer, descriptor import): the chosen path or "" on cancel.
  std::function<wxString(const wxString& message, const wxString& folder, const wxString& filter)>
      choose_file;
  // File-save dialog (descriptor download): the chosen path or "" on cancel.
  std::function<wxString(const wxString& message, const wxString& folder, const wxString& filter)>
      choose_save_file;
  // Starts playing a sound file; false (with the reason) when it cannot be played.
  std::function<bool(const std::string& path, std::string* error)> play_sound;
  // Opens the explorer on a sub-device chosen in a sub-device list; unset: the main window's own.
  std::function<void(const SubDeviceExplorerRequest&)> open_sub_device_explorer;
  // The devices' service ports: tests point them at a simulator on a free port.
  std::uint16_t telnet_port = 23;
  std::uint16_t vavorezi_port = 4197;
  // Discovery: off in tests that must not bind the real ports or broadcast; settings for tests
  // that run it on loopback ports.
  bool start_discovery = true;
  std::optional<DiscoveryService::Settings> discovery_settings;
};

class Tavrin_Frame : public TavrinFrame {
 public:
  explicit Tavrin_Frame(wxWindow* parent, FrameHooks hooks = {});
  ~Tavrin_Frame() override;

  const std::string name = "Tavrin";
  const std::string version = kVersion;

  // Rebuilds the command map, the list with its columns and the context menu.
  void on_refresh_olv();
  void refresh_unit_status(const UnitPtr& unit, bool save = true);
  void incoming_dhcp(const std::string& hostname, const std::string& mac_address,
                     const std::string& ip_address, bool vavorezi_disco = false);
  void incoming_vavorezi_device(const std::string& hostname, const std::string& mac_address,
                                const std::string& ip_address);
  // Every arrival published so far and not yet merged, merged now in publishing order, with
  // one redraw of the list, one save and at most one sound for the whole burst (UI thread).
  void take_arrivals();
  bool check_for_none_selected();
  std::vector<ListColumn> get_current_columns();
  void save_config();
  Preferences load_config();
  CommandMap load_commands();
  static std::string convert_title_to_attribute(const std::string& title);

  // Debug pane: receiver of "Debug" (any thread) and showing/hiding the lower pane.
  void incoming_debug(const std::string& line);
  void show_debug_window(std::optional<bool> override = std::nullopt);

  // Shutdown paths: the window's close request, File "Quit", the end of the session.
  void on_close_frame(wxCloseEvent& event);
  void on_close(wxCommandEvent& event);
  void on_end_session(wxCloseEvent& event);

  // Context-menu command choice: warning, user input, one job per selected unit.
  void on_rc_command(const Command& command);
  void _execute_method_command(const Command& command, const UnitPtr& unit);

  // Runs: the summary window (made on first use) showing run, or the latest run; the failed
  // units of a run dispatched again as a new run.
  RunSummaryWindow* show_run_summary(const RunPtr& run = nullptr);
  RunSummaryWindow* run_summary() const { return run_summary_; }
  RunPtr run_again_on_failed(const Run& run);
  // Selects exactly these units in the list (those the filter shows).
  void select_units(const std::vector<UnitPtr>& units);
  // Context menu "Show Last Exchange": a window per selected unit.
  void on_show_last_exchange();
  LastExchange* open_last_exchange(const UnitPtr& unit);
  // Units arrived since start and not selected yet are bold; Tools "Mark All Seen".
  const NewUnits& new_units() const { return new_units_; }
  void on_mark_all_seen();
  void on_selection_changed();

  Engine& engine() { return *engine_; }
  SignalBus& bus() { return engine_->bus(); }
  const FrameHooks& hooks() const { return hooks_; }
  const std::string& get_storage_path() const { return storage_path; }
  // The transfer progress dialogs' owner (created with the window).
  TransferProgress* transfer_progress() const { return transfer_progress_.get(); }
  ObjectListView<UnitPtr>* list_view() const { return main_list; }
  wxSearchCtrl* list_filter() const { return filter_field; }
  const Preferences& get_preferences() const { return preferences; }
  // For the windows that keep their own settings there (single-command history); UI thread.
  Preferences& get_preferences() { return preferences; }
  wxMenu* context_menu() const { return context_menu_.get(); }
  wxHyperlinkCtrl* configuration_files_link() const { return link_; }
  DebugPane* get_debug_pane() const { return debug_pane; }

  // Actions of the menus (public so tests can drive them without menus).
  void on_add_line_item();
  void on_export_csv();
  void on_delete_selected();
  void on_delete_key();
  void on_debug();
  void on_documentation();
  void on_about();
  void on_preferences();
  void on_select_configuration();
  void on_add_ip_range();
  void on_file_transfer();
  // Returns the unit that holds the imported descriptor (null on cancel or a broken file).
  UnitPtr on_import_descriptor();
  // VAvorezi "Launch VAvorezi Explore": downloads each selected unit's descriptor afresh and
  // opens an explorer on it.
  void on_vavorezi_explorer();
  // Opens an explorer window on unit (addressed to target when given), not modal.
  VAvoreziFields* open_explorer(const UnitPtr& unit,
                                const std::optional<std::string>& target = std::nullopt);
  // A sub-device chosen in a sub-device list: its descriptor is downloaded through the parent
  // and an explorer addressed to it opens.
  VAvoreziFields* open_sub_device_explorer(const SubDeviceExplorerRequest& request);
  ExplorerContext explorer_context();
  void play_arrival_sound();

  // Tools: the multi-ping monitor with its model (made at start, hidden) and the HTTP server
  // window (made on first use); both are kept for the life of the window, shown and hidden.
  MultiPing_Model& ping_model() { return *ping_model_; }
  MultiPing* multi_ping() const { return multi_ping_; }
  SimpleHttpServerWindow* http_server_window() const { return http_server_window_; }
  // Tools "Simple HTTP Server": the window, made on first use, shown with an empty log.
  void on_simple_http_server();
  // Hides the server window if there is one (the window calls it when it closes).
  void simple_http_server_shutdown();

 private:
  void bind_menus();
  void build_context_menu();
  void place_link();
  void centre_on_pointer_display();
  void subscribe_signals();
  void post(std::function<void()> fn);  // to the UI thread, dropped once the frame is gone
  int message(const wxString& text, const wxString& caption, long style);
  void shutdown_and_exit();
  void create_tools();
  // Status field 0: a notice (an arrival, a failed save) holds it until the user next changes
  // the list or its filter; otherwise it counts the rows shown.
  void show_notice(const wxString& text);
  void show_unit_count();
  void on_filter_text();

  // An arrival from either listener, waiting for the UI thread.
  struct PendingArrival {
    std::string hostname;
    std::string mac_address;
    std::string ip_address;
    bool vavorezi_disco = false;
  };
  // What merging one arrival asks of the rest of the burst.
  struct ArrivalEffects {
    bool merged = false;  // neither ignored nor filtered: the list is to be redrawn
    bool save = false;
    bool sound = false;
  };
  ArrivalEffects merge_one_arrival(const PendingArrival& a);

  std::string storage_path;
  Preferences preferences;
  CommandMap commands;
  ObjectListView<UnitPtr>* main_list = nullptr;

  FrameHooks hooks_;
  std::unique_ptr<StateFile> state_file_;
  // Made first, so every callback handed out during construction can already post.
  WindowPost<Tavrin_Frame> ui_{this};
  std::unique_ptr<wxMenu> context_menu_;
  std::vector<std::pair<int, Command>> context_commands_;
  std::vector<ListColumn> columns_;
  wxHyperlinkCtrl* link_ = nullptr;
  bool notice_shown_ = false;
  // While take_arrivals() merges a burst: the status text waits for its end.
  bool in_burst_ = false;
  std::optional<wxString> burst_notice_;
  wxTimer debug_timer_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<TransferProgress> transfer_progress_;
  // Arrivals come in bursts (a thousand devices answer one discovery request within
  // milliseconds); one wake-up per burst, instead of one posted call per arrival, lets the list
  // take them all before it is drawn again.
  BatchQueue<PendingArrival> arrivals_;
  // A wake-up starts it; when it fires, everything that arrived meanwhile is merged at once.
  wxTimer arrival_timer_;
  std::vector<SignalBus::Subscription> subscriptions_;
  std::shared_ptr<MultiPing_Model> ping_model_;
  MultiPing* multi_ping_ = nullptr;                       // a child window
  SimpleHttpServerWindow* http_server_window_ = nullptr;  // a child window, once made
  RunSummaryWindow* run_summary_ = nullptr;               // a child window, once made
  NewUnits new_units_;
};

}  // namespace tavrin
