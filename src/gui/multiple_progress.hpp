// MultipleProgress: the file-transfer progress dialog, one panel per unit address with a bar,
// a progress text, the file name and a Cancel button that publishes "FileTransfer Cancel".
// TransferProgress: the main window's side of "Progress Bar": it creates the dialog on the
// first transfer and applies each payload on the UI thread, in arrival order.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/tracker.h>

#include "core/batch_queue.hpp"
#include "core/job.hpp"
#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "gui/layouts/progress_dialog_layout.hpp"

namespace tavrin {

class MultipleProgress : public ProgressDialog {
 public:
  MultipleProgress(wxWindow* parent, SignalBus& bus);

  // Adds a panel for ip_address at the bottom (range number_of_blocks, text message or the
  // block count). An address whose panel is still open gets that panel back, reset, so a second
  // transfer to it can be followed and cancelled.
  void add_progress_bar(const std::string& ip_address, long long number_of_blocks,
                        const std::string& file_path,
                        const std::optional<std::string>& message = std::nullopt);
  // Bar to current of max_value, the text "{current} of {max} -- Estimated time remaining:
  // {estimate}", the button "Done" once current reaches max_value.
  void update_panel(const std::string& ip_address, long long current, long long max_value,
                    const std::string& estimate);
  // Removes the address's panel; hides the dialog when none is left.
  void on_done_panel(const std::string& ip_address);
  void on_progress_cancel(wxCommandEvent& event);

  // What the panels show (tests and diagnostics).
  struct PanelView {
    wxPanel* panel = nullptr;
    wxStaticBox* box = nullptr;
    wxGauge* gauge = nullptr;
    wxStaticText* text = nullptr;
    wxStaticText* file_name = nullptr;
    wxButton* button = nullptr;
  };
  std::size_t panel_count() const { return panels_.size(); }
  const PanelView* panel(const std::string& ip_address) const;
  // Addresses in the order their panels stand.
  std::vector<std::string> panel_order() const;

 private:
  void remove_panel(const std::string& ip_address);
  void relayout();

  SignalBus& bus_;
  std::map<std::string, PanelView> panels_;
  std::map<wxButton*, std::string> buttons_;
};

// Tracked by the toolkit so that a drain posted by a worker finds it gone after the main window
// destroyed it.
class TransferProgress : public wxTrackable {
 public:
  // refresh_and_save redraws a unit's row and saves the state (the main window's
  // refresh_unit_status). Subscribes to "Progress Bar" for as long as it lives.
  TransferProgress(wxWindow* parent, SignalBus& bus,
                   std::function<void(const UnitPtr&)> refresh_and_save);
  ~TransferProgress();
  TransferProgress(const TransferProgress&) = delete;
  TransferProgress& operator=(const TransferProgress&) = delete;

  // One payload, on the UI thread: "show", then "current"/"max"/"estimate", then "finished",
  // each tested on its own.
  void on_progress_bar(const ProgressBar& payload);
  void show_dia(const JobPtr& job);
  void update_dia(long long current, long long max_value, const std::string& estimate,
                  const JobPtr& job);
  void close_dia(const JobPtr& job);

  // The dialog, once the first transfer created it.
  MultipleProgress* dialog() const { return dialog_; }

 private:
  void drain();

  wxWindow* parent_;
  SignalBus& bus_;
  std::function<void(const UnitPtr&)> refresh_and_save_;
  MultipleProgress* dialog_ = nullptr;  // owned by the toolkit as a child of parent
  // Payloads from the workers, applied on the UI thread in arrival order, a batch per wake-up.
  BatchQueue<ProgressBar> pending_;
  SignalBus::Subscription subscription_;
};

}  // namespace tavrin
