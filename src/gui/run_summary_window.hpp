// RunSummaryWindow: the runs kept by the engine, one chosen at a time: done / total with a bar, the
// elapsed time, the counts by final status and the failed units. "Select Failed" selects those
// units in the unit list, "Run Again on Failed" dispatches the same command with the same input
// to them as a new run, "Export..." writes the run as CSV or JSON. Made once by the main window
// and shown again for every run dispatched.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <wx/timer.h>

#include "core/run_record.hpp"
#include "core/signal_bus.hpp"
#include "gui/layouts/run_summary_layout.hpp"
#include "gui/ui_post.hpp"

namespace tavrin {

class Engine;

struct RunSummaryHooks {
  // Selects these units in the unit list (those the filter shows).
  std::function<void(const std::vector<UnitPtr>&)> select_units;
  // Dispatches the run's failed units again; returns the new run (null when none failed).
  std::function<RunPtr(const Run&)> run_again;
  // File-save dialog: the chosen path or "" on cancel.
  std::function<wxString(const wxString& message, const wxString& filter)> choose_save_file;
  // Modal message box (export failures).
  std::function<int(const wxString& text, const wxString& caption, long style)> message_box;
};

class RunSummaryWindow : public RunSummaryLayout {
 public:
  RunSummaryWindow(wxWindow* parent, Engine& engine, RunSummaryHooks hooks);
  ~RunSummaryWindow() override;

  // Lists run if needed, chooses it and brings the window up.
  void show_run(const RunPtr& run);
  // Re-reads the engine's runs and the chosen run (UI thread).
  void refresh();

  RunPtr chosen() const { return chosen_; }
  // The actions, public so tests can drive them without clicks.
  void on_select_failed();
  RunPtr on_run_again();
  // Writes the chosen run to path: JSON when it ends in ".json", CSV otherwise.
  bool export_to(const wxString& path);
  void on_export();
  void on_clear();

  wxListBox* runs() const { return runs_list; }
  wxListCtrl* counts() const { return counts_list; }
  wxListCtrl* failed() const { return failed_list; }
  wxGauge* gauge() const { return progress_gauge; }
  wxStaticText* done() const { return done_text; }
  wxStaticText* elapsed() const { return elapsed_text; }
  wxButton* select_failed_control() const { return select_failed_button; }
  wxButton* run_again_control() const { return run_again_button; }

 private:
  void show_chosen();
  void on_close(wxCloseEvent& event);
  // A refresh for news from the workers: at once when the last one is a while ago, else when
  // that while is over (units end by the hundred a second on a large fleet).
  void refresh_soon();

  Engine& engine_;
  RunSummaryHooks hooks_;
  std::vector<RunPtr> listed_;
  RunPtr chosen_;
  wxTimer timer_;
  wxTimer soon_;  // the refresh put off by refresh_soon
  std::chrono::steady_clock::time_point last_refresh_{};
  // One posted refresh per burst of "Run Changed": a thousand units end within moments.
  std::atomic<bool> refresh_posted_{false};
  WindowPost<RunSummaryWindow> post_{this};
  SignalBus::Subscription sub_;
};

}  // namespace tavrin
