// The main window's side of runs: the run summary window, running the failed units again,
// selecting them in the list, each unit's last exchange, and the units that arrived since start.
#include "gui/last_exchange.hpp"
#include "gui/run_summary_window.hpp"
#include "gui/tavrin_frame.hpp"

namespace tavrin {

// Creates the summary window on first use and reuses it on every later call. Its hooks route
// selection, re-running and the save dialog back to this frame. A null run re-shows the run the
// window already has chosen.
RunSummaryWindow* Tavrin_Frame::show_run_summary(const RunPtr& run) {
  if (!run_summary_) {
    RunSummaryHooks h;
    h.select_units = [this](const std::vector<UnitPtr>& units) { select_units(units); };
    h.run_again = [this](const Run& r) { return run_again_on_failed(r); };
    h.choose_save_file = [this](const wxString& message, const wxString& filter) {
      // Save dialogs opened from the summary start in the storage folder.
      return hooks_.choose_save_file(message, wxString::FromUTF8(storage_path), filter);
    };
    h.message_box = hooks_.message_box;
    run_summary_ = new RunSummaryWindow(this, *engine_, std::move(h));
  }
  if (run)
    run_summary_->show_run(run);
  else
    run_summary_->show_run(run_summary_->chosen());
  return run_summary_;
}

RunPtr Tavrin_Frame::run_again_on_failed(const Run& run) {
  return engine_->run_again_on_failed(run);
}

// Without a list there is nothing to select, so the new-unit handling below is skipped as well.
void Tavrin_Frame::select_units(const std::vector<UnitPtr>& units) {
  if (!main_list) return;
  main_list->select_objects(units);
  // Runs the same new-unit handling that a selection by the user gets, so marks and the unit count
  // follow.
  on_selection_changed();
}

void Tavrin_Frame::on_show_last_exchange() {
  // Opens one window per selected unit; with nothing selected, nothing opens.
  for (const auto& unit : main_list->get_selected_objects()) open_last_exchange(unit);
}

LastExchange* Tavrin_Frame::open_last_exchange(const UnitPtr& unit) {
  LastExchangeHooks h;
  h.choose_save_file = [this](const wxString& message, const wxString& filter) {
    return hooks_.choose_save_file(message, wxString::FromUTF8(storage_path), filter);
  };
  h.message_box = hooks_.message_box;
  // Each call makes a separate window, so asking twice for the same unit shows two.
  auto* window = new LastExchange(this, unit, std::move(h));
  window->Show();
  return window;
}

void Tavrin_Frame::on_selection_changed() {
  if (!main_list) return;
  const auto selected = main_list->get_selected_objects();
  // Rows are redrawn and the count is updated only when seen() reports that the selection changed
  // the set of new units.
  if (!new_units_.seen(selected)) return;
  for (const auto& u : selected) main_list->refresh_object(u);
  show_unit_count();
}

void Tavrin_Frame::on_mark_all_seen() {
  // Forgets every new unit and redraws the whole list. Resetting notice_shown_ lets the notice
  // appear again for units that arrive later.
  new_units_.clear();
  if (main_list) main_list->refresh_all();
  notice_shown_ = false;
  show_unit_count();
}

}  // namespace tavrin
