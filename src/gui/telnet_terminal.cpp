// TelnetTerminal: the window, its reader thread and key sending.
#include "gui/telnet_terminal.hpp"

#include <wx/app.h>
#include <wx/toplevel.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/telnet_client.hpp"
#include "telnet/terminal_text.hpp"

namespace tavrin {

struct TelnetTerminal::Shared : std::enable_shared_from_this<TelnetTerminal::Shared> {
  TelnetClient client;
  std::atomic<bool> connected{false};
  std::atomic<bool> shutdown_now{false};
  std::atomic<bool> enter_pressed{false};
  // UI thread only: null once the window is gone, so a post that arrives late is dropped.
  TelnetTerminal* window = nullptr;

  // Runs f on the UI thread while the window lives and is not closing.
  template <class F>
  void post(F f) {
    if (shutdown_now || !wxTheApp) return;
    wxTheApp->CallAfter([self = shared_from_this(), f = std::move(f)] {
      if (self->window && !self->shutdown_now) f(*self->window);
    });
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
      shared_(std::make_shared<Shared>()) {
  shared_->window = this;
  if (auto* top = dynamic_cast<wxTopLevelWindow*>(parent); top && top->GetIcon().IsOk())
    SetIcon(top->GetIcon());
  output_text->SetEditable(false);
  output_text->Bind(wxEVT_CHAR, &TelnetTerminal::on_key_press, this);
  Bind(wxEVT_CLOSE_WINDOW, &TelnetTerminal::on_close, this);
  CallAfter([this] { on_connect(); });
}

TelnetTerminal::~TelnetTerminal() {
  // Also reached without on_close when the parent goes: the reader must stop touching us.
  shared_->shutdown_now = true;
  shared_->window = nullptr;
  shared_->client.close();
}

bool TelnetTerminal::connected() const {
  return shared_->connected;
}

void TelnetTerminal::append(const wxString& text) {
  output_text->SetInsertionPointEnd();
  output_text->AppendText(text);
}

void TelnetTerminal::report_end(const wxString& text) {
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
  auto end_with = [&shared](const wxString& text) {
    shared->connected = false;
    shared->post([text](TelnetTerminal& w) { w.report_end(text); });
  };
  try {
    shared->client.set_option_handler(&TelnetClient::answer_wont_echo_only);
    shared->client.open(ip_address, port, kTimeout);
  } catch (const std::exception& e) {
    end_with("Connection failed: " + wxString::FromUTF8(e.what()) + "\n");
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
      if (!shared->shutdown_now) end_with("\nConnection closed by remote host.\n");
      return;
    } catch (const std::exception& e) {
      if (!shared->shutdown_now)
        end_with("Connection failed: " + wxString::FromUTF8(e.what()) + "\n");
      return;
    }
    if (shared->shutdown_now) return;
    const bool after_enter = shared->enter_pressed.exchange(false);
    const wxString text = wxString::FromUTF8(processor.process(block, after_enter));
    shared->post([text](TelnetTerminal& w) { w.append(text); });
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
  try {
    shared_->client.write(utf8_of(static_cast<std::uint32_t>(code)));
  } catch (const TelnetError&) {
    report_end("Connection Aborted Error\n");
  }
}

void TelnetTerminal::on_close(wxCloseEvent&) {
  shared_->shutdown_now = true;
  shared_->client.close();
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
