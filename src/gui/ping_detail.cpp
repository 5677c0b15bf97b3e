// PingDetail: the results list, "Refresh" and the auto-update timer.
#include "gui/ping_detail.hpp"

#include <algorithm>

namespace tavrin {

PingDetail::PingDetail(wxWindow* parent, PingUnitPtr target)
    : PingDetailLayout(parent, "Details View for " + wxString::FromUTF8(target->ip_address)),
      target_(std::move(target)) {
  using Row = PingResultPtr;
  // Six digits of microseconds do not fit the designed 180 pixels in every font.
  const int time_width =
      std::max(180, results_list->GetTextExtent("00-00-0000 00:00:00.000000").x + 16);
  results_list->set_columns({
      {"Time",
       Align::Center,
       time_width,
       false,
       [](const Row& r) { return format_ping_detail_time(r->ping_time); },
       {}},
      {"ms Delay", Align::Center, 80, false, [](const Row& r) { return r->ms_delay; }, {}},
      {"Success", Align::Center, 80, false, [](const Row& r) { return r->success; }, {}},
  });
  SetSize(std::max(GetSize().x, results_list->get_best_width() + 12), GetSize().y);
  load();
  CentreOnScreen();

  refresh_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_refresh(); });
  auto_update_check->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { on_auto_update(); });
  timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { on_refresh(); });
  Bind(wxEVT_CLOSE_WINDOW, &PingDetail::on_close, this);
}

PingDetail::~PingDetail() {
  timer_.Stop();
}

void PingDetail::load() {
  std::vector<PingResultPtr> rows;
  for (auto& r : target_->ping_data())
    rows.push_back(std::make_shared<const Ping_Data_Unit>(std::move(r)));
  results_list->set_objects(std::move(rows));
}

void PingDetail::on_refresh() {
  load();
  const auto& rows = results_list->get_objects();
  if (rows.empty()) return;
  results_list->select_objects({rows.back()});
  wxDataViewCtrl* ctrl = results_list->control();
  ctrl->EnsureVisible(ctrl->GetSelection());
}

void PingDetail::on_auto_update() {
  auto_update_ = !auto_update_;
  auto_update_check->SetValue(auto_update_);
  if (auto_update_)
    timer_.Start(1000);
  else
    timer_.Stop();
}

void PingDetail::on_close(wxCloseEvent&) {
  timer_.Stop();
  Destroy();
}

}  // namespace tavrin
