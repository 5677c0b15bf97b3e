// SingleCommand: a console that sends one VAvorezi message, typed by hand, to every unit it was
// opened on, shows the debug lines of the exchanges it caused, and keeps a history of what was
// sent in the preferences.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/batch_queue.hpp"
#include "core/preferences.hpp"
#include "core/signal_bus.hpp"
#include "core/worker_pool.hpp"
#include "gui/layouts/single_command_layout.hpp"
#include "gui/ui_post.hpp"

namespace tavrin {

struct Debug;

class SingleCommand : public SingleCommandLayout {
 public:
  // prefs and save_state belong to the main window, which outlives this window.
  SingleCommand(wxWindow* parent, std::vector<UnitPtr> units, Preferences& prefs, SignalBus& bus,
                JobQueue& vavorezi_job_queue, std::function<void()> save_state);

  // Handlers (public so tests can drive them like the controls do).
  void on_text_entry();
  void on_send();
  void on_history_select();
  void on_clear();
  void on_clear_log();
  // Receiver of "Debug" (any thread).
  void on_debug(const Debug& signal);
  static void mark_configuration_validity(wxTextCtrl* txt_ctrl, wxButton* send, bool valid);

  wxChoice* actions() const { return action_choice; }
  wxTextCtrl* body() const { return body_text; }
  wxButton* send() const { return send_button; }
  wxChoice* history() const { return history_choice; }
  wxButton* clear() const { return clear_button; }
  wxTextCtrl* log() const { return log_text; }
  wxButton* clear_log() const { return clear_log_button; }
  const std::vector<JobPtr>& jobs() const { return jobs_; }
  // Writes what the workers have sent so far into the log now (tests).
  void flush_log();

 private:
  void fill_history();
  void drain_log();
  void on_close(wxCloseEvent& event);

  std::vector<UnitPtr> units_;
  Preferences& prefs_;
  JobQueue& queue_;
  std::function<void()> save_state_;
  bool loading_ = true;
  std::vector<JobPtr> jobs_;
  // The jobs' identities as the "Debug" receiver sees them from worker threads.
  std::mutex job_ids_mutex_;
  std::unordered_set<const Job*> job_ids_;
  WindowPost<SingleCommand> ui_{this};
  BatchQueue<std::string> lines_;
  SignalBus::Subscription subscription_;
};

// Opens one window for all selected units after the notices that go with the selection: none
// selected stops with a notice; several selected are told all of them get the command.
// message_box answers like wxMessageBox.
SingleCommand* open_single_command(
    wxWindow* parent, const std::vector<UnitPtr>& selected, Preferences& prefs, SignalBus& bus,
    JobQueue& vavorezi_job_queue, std::function<void()> save_state,
    const std::function<int(const wxString&, const wxString&, long)>& message_box);

}  // namespace tavrin
