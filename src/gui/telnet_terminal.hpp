// TelnetTerminal: an interactive character-at-a-time Telnet window on one unit. A reader thread
// appends what the device sends; every key typed goes to the device at once, and what the user
// sees is the device's echo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/unit.hpp"
#include "gui/layouts/telnet_terminal_layout.hpp"

namespace tavrin {

class TelnetTerminal : public TelnetTerminalLayout {
 public:
  static constexpr std::uint16_t kTelnetPort = 23;

  TelnetTerminal(wxWindow* parent, const std::string& ip_address, std::uint16_t port = kTelnetPort);
  ~TelnetTerminal() override;

  // The output pane (keys typed there go to the device) and its whole text.
  wxTextCtrl* output_pane() const { return output_text; }
  wxString pane_text() const { return output_text->GetValue(); }
  bool pane_editable() const { return output_text->IsEditable(); }
  bool connected() const;
  // What a key press does with its bytes: hands them to the device.
  void send_to_device(std::string bytes);

  // Shared with the reader thread, which outlives the window when it is closed mid-read.
  struct Shared;

 private:
  // The reader thread's body; it holds the shared state, never the window itself.
  static void telnet_connect(std::shared_ptr<Shared> shared, std::string ip_address,
                             std::uint16_t port);

  void on_connect();
  void on_connected();
  void on_key_press(wxKeyEvent& event);
  void on_close(wxCloseEvent& event);
  // Appends at the end of the pane.
  void append(const wxString& text);
  // Moves the received text waiting for the pane into it, oldest text dropped past the
  // scroll-back limit.
  void show_received();
  // The end of the connection: the message, then a read-only pane.
  void report_end(const wxString& text);

  std::string ip_address_;
  std::uint16_t port_;
  std::shared_ptr<Shared> shared_;
};

// Opens one terminal per unit, each with its own connection; the windows are modeless.
void open_telnet_terminals(wxWindow* parent, const std::vector<UnitPtr>& units,
                           std::uint16_t port = TelnetTerminal::kTelnetPort);

}  // namespace tavrin
