// SimpleHttpServerWindow: the port check, start and stop over the bus, the status the server
// sends back, and the folder remembered in the preferences when a server starts with it.
#include "gui/simple_http_server_window.hpp"

#include <wx/settings.h>

#include "core/logging.hpp"
#include "core/signals.hpp"
#include "core/utf8_path.hpp"
#include "tools/http_server.hpp"

namespace tavrin {

namespace {

auto channel() {
  return log::channel("Simple HTTP Server Window");
}

}  // namespace

SimpleHttpServerWindow::SimpleHttpServerWindow(wxWindow* parent, std::shared_ptr<SignalBus> bus,
                                               Preferences& preferences,
                                               SimpleHttpServerHooks hooks)
    : SimpleHttpServerLayout(parent),
      bus_(std::move(bus)),
      preferences_(preferences),
      hooks_(std::move(hooks)) {
  local_path_ = initial_serving_directory(preferences_.last_http_server_path);
  directory_picker->SetPath(wxString::FromUTF8(utf8_of(local_path_)));
  validate_port();

  port_text->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { validate_port(); });
  port_text->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { on_start(); });
  start_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_start(); });
  directory_picker->Bind(wxEVT_DIRPICKER_CHANGED, [this](wxFileDirPickerEvent& e) {
    on_folder_picked(path_from_utf8(e.GetPath().utf8_string()));
  });
  url_choice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { on_url_chosen(); });
  clear_log_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { log_text->Clear(); });
  Bind(wxEVT_SHOW, &SimpleHttpServerWindow::on_show, this);
  Bind(wxEVT_CLOSE_WINDOW, &SimpleHttpServerWindow::on_close, this);

  // Published on the server's and the requests' threads; CallAfter keeps their order.
  status_sub_ = bus_->subscribe<ServerStatus>([ui = ui_](const ServerStatus& s) {
    ui([s](SimpleHttpServerWindow& w) { w.server_status(s); });
  });
}

SimpleHttpServerWindow::~SimpleHttpServerWindow() {
  status_sub_.reset();
  // The controller stops a server that is still running when it goes.
  controller_.reset();
}

void SimpleHttpServerWindow::validate_port() {
  const bool valid = parse_http_port(port_text->GetValue().utf8_string()).has_value();
  start_button->Enable(valid);
  port_text->SetBackgroundColour(valid ? wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)
                                       : wxColour(255, 0, 0));
  port_text->Refresh();
}

void SimpleHttpServerWindow::on_start() {
  // Enter in an invalid port field does nothing, as the disabled button would.
  if (!start_button->IsEnabled()) return;
  if (start_button->GetLabel() == "Start") {
    start_button->SetLabel("Stop");
    start_server();
  } else {
    stop_server();
  }
}

void SimpleHttpServerWindow::start_server() {
  const auto port = parse_http_port(port_text->GetValue().utf8_string());
  if (!port) return;
  port_text->Disable();
  directory_picker->Disable();
  log_text->Clear();
  channel()->debug("Starting on port {} in {}", *port, utf8_of(local_path_));
  // Remembered now rather than as it is picked: the picker's text field reports every
  // keystroke as a pick, and a folder that is not there is not worth remembering.
  std::error_code ec;
  if (std::filesystem::is_directory(local_path_, ec) &&
      preferences_.last_http_server_path != utf8_of(local_path_)) {
    preferences_.last_http_server_path = utf8_of(local_path_);
    if (hooks_.save_state) hooks_.save_state();
  }
  ServerControl control;
  control.server = ServerControl::Server::start;
  control.port = *port;
  control.directory = utf8_of(local_path_);
  bus_->publish(control);
}

void SimpleHttpServerWindow::stop_server() {
  ServerControl control;
  control.server = ServerControl::Server::stop;
  bus_->publish(control);
}

void SimpleHttpServerWindow::on_folder_picked(const std::filesystem::path& folder) {
  local_path_ = folder;
}

void SimpleHttpServerWindow::on_url_chosen() {
  const wxString url = url_choice->GetStringSelection();
  if (!url.empty() && hooks_.open_url) hooks_.open_url(url);
}

void SimpleHttpServerWindow::server_status(const ServerStatus& status) {
  switch (status.kind) {
    case ServerStatus::Kind::stopped:
      port_text->Enable();
      directory_picker->Enable();
      start_button->SetLabel("Start");
      url_choice->Hide();
      test_label->Hide();
      Layout();
      break;
    case ServerStatus::Kind::port: {
      url_choice->Clear();
      for (const auto& url : server_urls(status.text)) url_choice->Append(wxString::FromUTF8(url));
      url_choice->SetSelection(0);
      url_choice->Show();
      test_label->Show();
      Layout();
      break;
    }
    case ServerStatus::Kind::log:
      log_text->AppendText(wxString::FromUTF8(status.text) + "\n");
      break;
    case ServerStatus::Kind::error:
      channel()->debug("Server failed: {}", status.message);
      if (hooks_.message_box)
        hooks_.message_box(wxString::FromUTF8(port_unavailable_text(status.message)),
                           wxString::FromUTF8(std::string(kPortUnavailableCaption)), wxOK);
      stop_server();
      break;
  }
}

void SimpleHttpServerWindow::on_show(wxShowEvent& event) {
  event.Skip();
  if (event.IsShown() && !controller_) controller_ = MyHTTPServer::create(bus_);
}

void SimpleHttpServerWindow::on_close(wxCloseEvent&) {
  // The window stays for the next opening; only the server and its controller go.
  Hide();
  bus_->publish(HTTPShutdown{});
  controller_.reset();
  if (hooks_.closed) hooks_.closed();
}

}  // namespace tavrin
