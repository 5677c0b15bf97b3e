// The run summary window.
#include "gui/run_summary_window.hpp"

#include <algorithm>
#include <cstdio>

#include <wx/msgdlg.h>

#include "core/atomic_file.hpp"
#include "core/signals.hpp"
#include "core/utf8_path.hpp"
#include "engine/engine.hpp"

namespace tavrin {

namespace {

// A run with id 7, title "Reboot" and 3 of 10 done reads "#7 Reboot (3/10)".
wxString run_label(const Run& run, const RunSummary& s) {
  // Counts go through std::to_string: the C runtime behind wx on Windows may not know %zu.
  wxString label = "#" + std::to_string(run.id()) + " ";
  label += wxString::FromUTF8(run.title());
  label += " (" + std::to_string(s.done) + "/" + std::to_string(s.total) + ")";
  return label;
}

wxString seconds_text(double seconds) {
  char buf[64];
  // Under a minute the time shows tenths: 42.34 gives "Elapsed: 42.3 s".
  if (seconds < 60) {
    std::snprintf(buf, sizeof buf, "Elapsed: %.1f s", seconds);
  } else {
    // From a minute on, fractions are dropped and hours, minutes and seconds are shown: 3725.9
    // gives "Elapsed: 1:02:05".
    const long whole = static_cast<long>(seconds);
    std::snprintf(buf, sizeof buf, "Elapsed: %ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  }
  return buf;
}

}  // namespace

RunSummaryWindow::RunSummaryWindow(wxWindow* parent, Engine& engine, RunSummaryHooks hooks)
    : RunSummaryLayout(parent),
      engine_(engine),
      hooks_(std::move(hooks)),
      timer_(this),
      soon_(this) {
  // The row index maps into listed_, which refresh keeps in the same order as the list box rows.
  runs_list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) {
    const int i = runs_list->GetSelection();
    if (i >= 0 && static_cast<std::size_t>(i) < listed_.size()) chosen_ = listed_[i];
    show_chosen();
  });
  select_failed_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_select_failed(); });
  run_again_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_run_again(); });
  export_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_export(); });
  clear_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_clear(); });
  // The elapsed time moves on while a run is under way, with or without news from a worker.
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { refresh(); });
  Bind(wxEVT_CLOSE_WINDOW, &RunSummaryWindow::on_close, this);
  // This runs on the publishing thread; refresh_posted_ folds a burst of RunChanged into a single
  // post until the UI thread clears the flag.
  sub_ = engine_.bus().subscribe<RunChanged>([this](const RunChanged&) {
    if (refresh_posted_.exchange(true)) return;
    post_([](RunSummaryWindow& w) {
      // Cleared before refreshing, so a change published during refresh_soon posts again and is
      // not lost.
      w.refresh_posted_ = false;
      w.refresh_soon();
    });
  });
}

RunSummaryWindow::~RunSummaryWindow() {
  // Unsubscribing first stops publishes from reaching the window while its members are destroyed.
  sub_ = {};
}

void RunSummaryWindow::on_close(wxCloseEvent& event) {
  // Kept for the next run: hidden, not destroyed, unless the application is going.
  if (event.CanVeto()) {
    Hide();
    timer_.Stop();
    return;
  }
  event.Skip();
}

void RunSummaryWindow::show_run(const RunPtr& run) {
  chosen_ = run;
  refresh();
  if (!IsShown()) Show();
  Raise();
}

void RunSummaryWindow::refresh_soon() {
  constexpr auto kInterval = std::chrono::milliseconds(100);
  // Refreshes run at most once every 100 ms: a request 30 ms after the last refresh arms soon_ for
  // the remaining 70 ms, and later requests in that gap find it running and wait.
  const auto since = std::chrono::steady_clock::now() - last_refresh_;
  if (since >= kInterval) {
    refresh();
  } else if (!soon_.IsRunning()) {
    // soon_ is owned by this window, so its one-shot event reaches the same wxEVT_TIMER handler as
    // timer_ and calls refresh; rounding up keeps it from firing before the interval ends.
    soon_.StartOnce(
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(kInterval - since).count()));
  }
}

void RunSummaryWindow::refresh() {
  last_refresh_ = std::chrono::steady_clock::now();
  // A pending deferred refresh is cancelled, because this one covers it.
  soon_.Stop();
  listed_ = engine_.runs();
  // A chosen run that is no longer listed is dropped, and the newest run is picked instead.
  if (chosen_ && std::find(listed_.begin(), listed_.end(), chosen_) == listed_.end())
    chosen_ = nullptr;
  if (!chosen_ && !listed_.empty()) chosen_ = listed_.back();
  runs_list->Freeze();
  // The box is rebuilt only when the number of runs changes; otherwise only rows whose label
  // differs are rewritten.
  if (runs_list->GetCount() != listed_.size()) {
    runs_list->Clear();
    for (const auto& r : listed_) runs_list->Append(run_label(*r, r->summary()));
  } else {
    for (unsigned i = 0; i < listed_.size(); ++i) {
      const wxString label = run_label(*listed_[i], listed_[i]->summary());
      if (runs_list->GetString(i) != label) runs_list->SetString(i, label);
    }
  }
  // The selection is set only where it differs from the row of chosen_.
  for (unsigned i = 0; i < listed_.size(); ++i)
    if (listed_[i] == chosen_ && runs_list->GetSelection() != static_cast<int>(i))
      runs_list->SetSelection(static_cast<int>(i));
  runs_list->Thaw();
  show_chosen();
}

void RunSummaryWindow::show_chosen() {
  if (!chosen_) {
    title_text->SetLabel("No run yet");
    progress_gauge->SetRange(1);
    progress_gauge->SetValue(0);
    done_text->SetLabel("0 / 0 done");
    elapsed_text->SetLabel(seconds_text(0));
    counts_list->DeleteAllItems();
    failed_list->DeleteAllItems();
    select_failed_button->Disable();
    run_again_button->Disable();
    export_button->Disable();
    timer_.Stop();
    return;
  }
  const RunSummary s = chosen_->summary();
  wxString title = wxString::FromUTF8(chosen_->title());
  title += chosen_->kind() == RunKind::file_transfer ? " (file transfer)" : " (command)";
  title += " dispatched at " + wxString::FromUTF8(format_time_12h(chosen_->dispatched_at()));
  title_text->SetLabel(title);
  // The range is at least 1, so a run with no entries shows an empty bar rather than a zero range.
  progress_gauge->SetRange(static_cast<int>(std::max<std::size_t>(s.total, 1)));
  progress_gauge->SetValue(static_cast<int>(s.done));
  done_text->SetLabel(std::to_string(s.done) + " / " + std::to_string(s.total) + " done");
  elapsed_text->SetLabel(seconds_text(s.seconds));

  counts_list->Freeze();
  counts_list->DeleteAllItems();
  for (const auto& [status, count] : s.by_status) {
    const long row = counts_list->InsertItem(
        counts_list->GetItemCount(),
        status.empty() ? wxString("(no status)") : wxString::FromUTF8(status));
    counts_list->SetItem(row, 1, std::to_string(count));
  }
  counts_list->Thaw();

  // Entries are fetched only when something failed, because s.failed holds indexes into that
  // vector.
  const auto entries = s.failed.empty() ? std::vector<RunEntry>{} : chosen_->entries();
  failed_list->Freeze();
  failed_list->DeleteAllItems();
  for (std::size_t i : s.failed) {
    const RunEntry& e = entries[i];
    const long row =
        failed_list->InsertItem(failed_list->GetItemCount(), wxString::FromUTF8(e.ip_address));
    failed_list->SetItem(row, 1, wxString::FromUTF8(e.hostname));
    failed_list->SetItem(row, 2, wxString::FromUTF8(e.status));
  }
  failed_list->Thaw();

  select_failed_button->Enable(!s.failed.empty());
  // Run again needs failures and a finished run.
  run_again_button->Enable(!s.failed.empty() && s.finished());
  export_button->Enable(true);
  // The 500 ms timer runs only while the shown run is unfinished, so the elapsed time keeps
  // moving.
  if (s.finished())
    timer_.Stop();
  else if (!timer_.IsRunning())
    timer_.Start(500);
}

void RunSummaryWindow::on_select_failed() {
  if (!chosen_ || !hooks_.select_units) return;
  std::vector<UnitPtr> units;
  for (const auto& e : chosen_->failed_entries()) units.push_back(e.unit);
  hooks_.select_units(units);
}

RunPtr RunSummaryWindow::on_run_again() {
  if (!chosen_ || !hooks_.run_again) return nullptr;
  // The hook may return null, and then nothing new is shown; a new run is shown at once.
  RunPtr again = hooks_.run_again(*chosen_);
  if (again) show_run(again);
  return again;
}

bool RunSummaryWindow::export_to(const wxString& path) {
  if (!chosen_) return false;
  const std::string utf8 = path.utf8_string();
  // The format follows the extension, case-insensitively: ".JSON" writes JSON and any other name
  // writes CSV.
  const bool json = path.Lower().EndsWith(".json");
  try {
    write_file_atomically(
        path_from_utf8(utf8),
        json ? run_json(*chosen_).dump(4, ' ', false, ordered_json::error_handler_t::replace)
             : run_csv(*chosen_));
  } catch (const std::exception& e) {
    if (hooks_.message_box)
      hooks_.message_box("Unable to write " + path + "\n" + wxString::FromUTF8(e.what()),
                         "Export Error", wxOK);
    return false;
  }
  return true;
}

void RunSummaryWindow::on_export() {
  if (!chosen_ || !hooks_.choose_save_file) return;
  const wxString path = hooks_.choose_save_file(
      "Export the run", "CSV files (*.csv)|*.csv|JSON files (*.json)|*.json");
  // An empty path writes nothing.
  if (!path.empty()) export_to(path);
}

void RunSummaryWindow::on_clear() {
  // refresh then drops chosen_ if the engine no longer lists it and shows "No run yet" when no run
  // remains.
  engine_.clear_runs();
  refresh();
}

}  // namespace tavrin
