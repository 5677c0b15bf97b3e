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
  auto history = target_->ping_data();
  const auto& shown = results_list->get_objects();
  // While pinging goes on the history only grows: the new results are appended, so the rows
  // already there are neither rebuilt nor repainted once a second.
  const bool grown = !shown.empty() && history.size() >= shown.size() &&
                     history.front().ping_time == shown.front()->ping_time &&
                     history[shown.size() - 1].ping_time == shown.back()->ping_time;
  if (grown) {
    for (std::size_t i = shown.size(); i < history.size(); ++i)
      results_list->add_object(std::make_shared<const Ping_Data_Unit>(std::move(history[i])));
    return;
  }
  std::vector<PingResultPtr> rows;
  for (auto& r : history) rows.push_back(std::make_shared<const Ping_Data_Unit>(std::move(r)));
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
