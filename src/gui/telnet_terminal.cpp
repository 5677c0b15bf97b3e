// TelnetTerminal: the window, its reader thread and key sending.
#include "gui/telnet_terminal.hpp"

#include <wx/toplevel.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "gui/ui_post.hpp"
#include "net/telnet_client.hpp"
#include "telnet/terminal_output.hpp"
#include "telnet/terminal_text.hpp"

namespace tavrin {

struct TelnetTerminal::Shared : std::enable_shared_from_this<TelnetTerminal::Shared> {
  explicit Shared(TelnetTerminal* w) : window(w) {}

  TelnetClient client;
  // Received text on its way to the pane; the reader waits here while the pane is behind.
  TerminalOutput output;
  std::atomic<bool> connected{false};
  std::atomic<bool> shutdown_now{false};
  std::atomic<bool> enter_pressed{false};
  // The reader, a failed write and the device closing can each end the connection, often
  // together: whoever claims this first shows the one end message.
  std::atomic<bool> end_reported{false};
  WindowPost<TelnetTerminal> window;

  // Runs f on the UI thread while the window lives and is not closing.
  template <class F>
  void post(F f) {
    if (shutdown_now) return;
    window([self = shared_from_this(), f = std::move(f)](TelnetTerminal& w) {
      if (!self->shutdown_now) f(w);
    });
  }

  // Shows the end of the connection unless closing or another path already did.
  void end_with(const wxString& text) {
    connected = false;
    if (shutdown_now || end_reported.exchange(true)) return;
    post([text](TelnetTerminal& w) { w.report_end(text); });
  }

  // A key's bytes could not be sent (on the I/O thread).
  void write_failed(const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const TelnetAborted&) {
      end_with("Connection Aborted Error\n");
    } catch (const TelnetClosed&) {
      // Closed here, or ended on another path that reports it.
    } catch (const std::exception& e) {
      end_with("Connection failed: " + wxString::FromUTF8(e.what()) + "\n");
    }
  }
};

namespace {

constexpr auto kTimeout = std::chrono::seconds(5);

std::string utf8_of(std::uint32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

}  // namespace

TelnetTerminal::TelnetTerminal(wxWindow* parent, const std::string& ip_address, std::uint16_t port)
    : TelnetTerminalLayout(parent, "Telnet Client " + wxString::FromUTF8(ip_address)),
      ip_address_(ip_address),
      port_(port),
      shared_(std::make_shared<Shared>(this)) {
  if (auto* top = dynamic_cast<wxTopLevelWindow*>(parent); top && top->GetIcon().IsOk())
    SetIcon(top->GetIcon());
  output_text->SetEditable(false);
  output_text->Bind(wxEVT_CHAR, &TelnetTerminal::on_key_press, this);
  Bind(wxEVT_CLOSE_WINDOW, &TelnetTerminal::on_close, this);
  post_to(this, [](TelnetTerminal& w) { w.on_connect(); });
}

TelnetTerminal::~TelnetTerminal() {
  // Also reached without on_close when the parent goes. Never waits on the device: the reader
  // thread finishes on its own and whatever it still posts is dropped.
  shared_->shutdown_now = true;
  shared_->output.close();
  shared_->client.close_async();
}

bool TelnetTerminal::connected() const {
  return shared_->connected;
}

void TelnetTerminal::append(const wxString& text) {
  output_text->SetInsertionPointEnd();
  output_text->AppendText(text);
}

void TelnetTerminal::show_received() {
  wxString text = wxString::FromUTF8(shared_->output.take());
  if (text.empty()) return;
  // Only the tail of a burst longer than the whole scroll-back could stay anyway.
  if (text.length() > kTerminalScrollBackChars) text = text.Right(kTerminalScrollBackChars);
  append(text);
  const auto shown = static_cast<std::size_t>(std::max<long>(output_text->GetLastPosition(), 0));
  if (const std::size_t excess = scroll_back_excess(shown); excess > 0)
    output_text->Remove(0, static_cast<long>(excess));
}

void TelnetTerminal::report_end(const wxString& text) {
  show_received();  // what arrived before the end comes before its message
  append(text);
  shared_->connected = false;
  output_text->SetEditable(false);
}

void TelnetTerminal::on_connect() {
  append("Connecting to " + wxString::FromUTF8(ip_address_) + ":" + std::to_string(port_) +
         "...\n");
  // Detached: closing the window closes the connection, which ends the thread on its own.
  std::thread(&TelnetTerminal::telnet_connect, shared_, ip_address_, port_).detach();
}

void TelnetTerminal::on_connected() {
  append("Connected successfully.\n");
  output_text->SetEditable(true);
  output_text->SetFocus();
}

void TelnetTerminal::telnet_connect(std::shared_ptr<Shared> shared, std::string ip_address,
                                    std::uint16_t port) {
  try {
    shared->client.set_option_handler(&TelnetClient::answer_wont_echo_only);
    shared->client.open(ip_address, port, kTimeout);
  } catch (const std::exception& e) {
    shared->end_with("Connection failed: " + wxString::FromUTF8(e.what()) + "\n");
    return;
  }
  shared->connected = true;
  shared->post([](TelnetTerminal& w) { w.on_connected(); });

  TerminalTextProcessor processor;
  while (shared->connected) {
    std::string block;
    try {
      block = shared->client.read_some();
    } catch (const TelnetTimeout&) {
      continue;  // a quiet device has not gone away
    } catch (const TelnetClosed&) {
      shared->end_with("\nConnection closed by remote host.\n");
      return;
    } catch (const std::exception& e) {
      shared->end_with("Connection failed: " + wxString::FromUTF8(e.what()) + "\n");
      return;
    }
    if (shared->shutdown_now || shared->end_reported) return;
    const bool after_enter = shared->enter_pressed.exchange(false);
    const std::string text = processor.process(block, after_enter);
    // One wake-up for however much text piles up before the window takes it.
    if (!text.empty() && shared->output.push(text))
      shared->post([](TelnetTerminal& w) { w.show_received(); });
  }
}

void TelnetTerminal::on_key_press(wxKeyEvent& event) {
  if (!shared_->connected) {
    event.Skip();  // read-only pane: caret movement, selection and copying still work
    return;
  }
  wxChar code = event.GetUnicodeKey();
  if (code == WXK_NONE) code = 0;  // arrows and function keys have no character
  if (code == '\r') shared_->enter_pressed = true;
  if (shared_->shutdown_now) return;
  send_to_device(utf8_of(static_cast<std::uint32_t>(code)));
}

void TelnetTerminal::send_to_device(std::string bytes) {
  // The I/O thread sends them: a device that stops reading must not stall the window. A failure
  // comes back from there and ends the connection with the one end message, like any other.
  std::weak_ptr<Shared> weak = shared_;
  shared_->client.write_async(std::move(bytes), [weak](std::exception_ptr error) {
    if (!error) return;
    if (auto shared = weak.lock()) shared->write_failed(error);
  });
}

void TelnetTerminal::on_close(wxCloseEvent&) {
  shared_->shutdown_now = true;
  shared_->output.close();
  shared_->client.close_async();
  Destroy();
}

void open_telnet_terminals(wxWindow* parent, const std::vector<UnitPtr>& units,
                           std::uint16_t port) {
  for (const auto& unit : units) {
    auto* terminal = new TelnetTerminal(parent, unit->ip_address(), port);
    terminal->Show();
  }
}

}  // namespace tavrin
