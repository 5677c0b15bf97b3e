// SimpleHttpServerWindow: serves one folder over HTTP through the server controller. The window
// talks to the controller only through the bus ("Server Control", "HTTP Shutdown") and hears
// back on "Server Status": the log, the port bound (which fills the list of URLs to test in a
// browser), an error (the "Port unavailable" box) and the end of the server. Made once by the
// main window and then only hidden and shown; closing it stops the server.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "core/preferences.hpp"
#include "core/signal_bus.hpp"
#include "gui/layouts/simple_http_server_layout.hpp"
#include "gui/ui_post.hpp"

namespace tavrin {

class MyHTTPServer;
struct ServerStatus;

struct SimpleHttpServerHooks {
  // Modal message box (wxMessageBox's arguments and answer).
  std::function<int(const wxString& text, const wxString& caption, long style)> message_box;
  // Opens a URL in the web browser.
  std::function<void(const wxString& url)> open_url;
  // Saves the state file (the remembered folder is one of the preferences).
  std::function<void()> save_state;
  // Called after the window has closed itself, so its owner can forget it was shown.
  std::function<void()> closed;
};

class SimpleHttpServerWindow : public SimpleHttpServerLayout {
 public:
  // preferences must outlive the window (the main window's own).
  SimpleHttpServerWindow(wxWindow* parent, std::shared_ptr<SignalBus> bus, Preferences& preferences,
                         SimpleHttpServerHooks hooks);
  ~SimpleHttpServerWindow() override;

  const std::filesystem::path& local_path() const { return local_path_; }
  // The controller while the window is open; none after a close.
  const std::shared_ptr<MyHTTPServer>& controller() const { return controller_; }
  wxDirPickerCtrl* picker() const { return directory_picker; }
  wxTextCtrl* port_field() const { return port_text; }
  wxButton* start() const { return start_button; }
  wxTextCtrl* log() const { return log_text; }
  wxChoice* urls() const { return url_choice; }
  wxStaticText* urls_label() const { return test_label; }
  wxButton* clear_log() const { return clear_log_button; }

  // The port field's check: "Start" enabled and a normal background, or disabled and red.
  void validate_port();
  // "Start" (or Enter in the port field): starts when it reads "Start", stops when "Stop".
  void on_start();
  void on_folder_picked(const std::filesystem::path& folder);
  void on_url_chosen();
  // Receiver of "Server Status", on the UI thread.
  void server_status(const ServerStatus& status);

 private:
  void start_server();
  void stop_server();
  void on_show(wxShowEvent& event);
  void on_close(wxCloseEvent& event);

  std::shared_ptr<SignalBus> bus_;
  Preferences& preferences_;
  SimpleHttpServerHooks hooks_;
  std::filesystem::path local_path_;
  std::shared_ptr<MyHTTPServer> controller_;
  WindowPost<SimpleHttpServerWindow> ui_{this};
  SignalBus::Subscription status_sub_;
};

}  // namespace tavrin
