// Main window: the network tools it keeps for its whole life, the multi-ping monitor with its
// model and the simple HTTP server window.
#include "core/utf8_path.hpp"
#include "gui/multi_ping.hpp"
#include "gui/simple_http_server_window.hpp"
#include "gui/tavrin_frame.hpp"
#include "tools/multi_ping_model.hpp"

namespace tavrin {

void Tavrin_Frame::create_tools() {
  ping_model_ = std::make_shared<MultiPing_Model>(engine_->bus_ptr(), path_from_utf8(storage_path));
  multi_ping_ = new MultiPing(this, ping_model_, bus());
  multi_ping_->Hide();
}

void Tavrin_Frame::on_simple_http_server() {
  if (!http_server_window_) {
    SimpleHttpServerHooks h;
    h.message_box = hooks_.message_box;
    h.open_url = hooks_.launch;
    h.save_state = [this] { save_config(); };
    h.closed = [this] { simple_http_server_shutdown(); };
    http_server_window_ = new SimpleHttpServerWindow(this, engine_->bus_ptr(), preferences, h);
  }
  http_server_window_->log()->Clear();
  http_server_window_->Show();
  http_server_window_->Raise();
}

void Tavrin_Frame::simple_http_server_shutdown() {
  if (http_server_window_) http_server_window_->Hide();
}

}  // namespace tavrin
