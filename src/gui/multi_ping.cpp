// MultiPing: columns, the bottom row's handlers, the context menu and the redraw timer.
#include "gui/multi_ping.hpp"

#include <algorithm>

#include "core/signals.hpp"
#include "core/utf8_path.hpp"
#include "gui/ping_detail.hpp"

namespace tavrin {

namespace {

// The designed widths cut "Successful Pings" in the usual fonts; a heading never gets less than
// its own width.
ColumnSpec<PingUnitPtr> column(wxWindow* list, const char* title, int width,
                               std::function<std::string(const PingUnitPtr&)> getter) {
  width = std::max(width, list->GetTextExtent(title).x + 30);
  return {title, Align::Center, width, false, std::move(getter), {}};
}

}  // namespace

MultiPing::MultiPing(wxWindow* parent, std::shared_ptr<MultiPing_Model> model, SignalBus& bus)
    : MultiPingLayout(parent), model_(std::move(model)) {
  using Row = PingUnitPtr;
  ping_list->set_columns({
      column(ping_list, "IP", 100, [](const Row& t) { return t->ip_address; }),
      column(ping_list, "MAC", 130, [](const Row& t) { return t->mac_address; }),
      column(ping_list, "Hostname", 130, [](const Row& t) { return t->hostname; }),
      column(ping_list, "Serial", 150, [](const Row& t) { return t->serial; }),
      column(ping_list, "Successful Pings", 110,
             [](const Row& t) { return std::to_string(t->success()); }),
      column(ping_list, "Failed Pings", 80,
             [](const Row& t) { return std::to_string(t->failed()); }),
  });
  // Wide enough for every column when the headings needed more than their designed widths.
  SetSize(std::max(GetSize().x, ping_list->get_best_width() + 12), GetSize().y);
  log_folder_label->SetLabel(wxString::FromUTF8(utf8_of(model_->log_folder())));
  log_folder_label->SetToolTip(log_folder_label->GetLabel());
  log_to_file_check->SetValue(model_->logging());
  build_context_menu();

  log_to_file_check->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { on_log_to_file(); });
  reset_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_reset_selected(); });
  auto popup = [this] { PopupMenu(context_menu_.get(), ScreenToClient(wxGetMousePosition())); };
  ping_list->on_item_right_click = [popup](const wxPoint&) { popup(); };
  // A right click on the window's background; the list's rows open the menu themselves.
  Bind(wxEVT_CONTEXT_MENU, [this, popup](wxContextMenuEvent& e) {
    for (auto* w = dynamic_cast<wxWindow*>(e.GetEventObject()); w; w = w->GetParent())
      if (w == ping_list) return;
    popup();
  });
  Bind(wxEVT_CLOSE_WINDOW, &MultiPing::on_close, this);
  redraw_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { on_redraw(); });
  redraw_timer_.Start(1000);

  update_sub_ = bus.subscribe<PingModelUpdate>([ui = ui_](const PingModelUpdate& s) {
    ui([targets = s.sender](MultiPing& w) { w.ping_model_update(targets); });
  });
}

MultiPing::~MultiPing() {
  redraw_timer_.Stop();
  update_sub_.reset();
}

void MultiPing::build_context_menu() {
  context_menu_ = std::make_unique<wxMenu>();
  auto add = [this](const char* label, std::function<void()> fn) {
    const int id = wxWindow::NewControlId();
    context_menu_->Append(id, label);
    context_menu_->Bind(
        wxEVT_MENU, [fn = std::move(fn)](wxCommandEvent&) { fn(); }, id);
  };
  add("Show Details", [this] { on_show_details(); });
  add("Reset Count", [this] { on_reset_selected(); });
  add("Delete", [this] { on_delete_selected(); });
}

void MultiPing::on_log_to_file() {
  // Each change of the box flips the model, which keeps its flag while the window is hidden.
  model_->toggle_logging();
}

void MultiPing::on_reset_selected() {
  for (const auto& target : ping_list->get_selected_objects()) {
    model_->reset(target);
    ping_list->refresh_object(target);
  }
}

void MultiPing::on_delete_selected() {
  const auto selected = ping_list->get_selected_objects();
  for (const auto& target : selected) model_->delete_target(target);
  ping_list->remove_objects(selected);
}

std::vector<PingDetail*> MultiPing::on_show_details() {
  std::vector<PingDetail*> opened;
  for (const auto& target : ping_list->get_selected_objects()) {
    auto* detail = new PingDetail(this, target);
    detail->Show();
    opened.push_back(detail);
  }
  return opened;
}

void MultiPing::ping_model_update(std::vector<PingUnitPtr> targets) {
  ping_list->set_objects(std::move(targets));
}

void MultiPing::on_redraw() {
  // The counts change on the pingers' threads; each row reads them afresh when it is redrawn.
  if (!IsShown()) return;
  for (const auto& target : ping_list->get_objects()) ping_list->refresh_object(target);
}

void MultiPing::on_close(wxCloseEvent&) {
  // Kept for the next use: the rows stay, counts frozen, until the next pinging replaces them.
  Hide();
  model_->shutdown();
}

}  // namespace tavrin
