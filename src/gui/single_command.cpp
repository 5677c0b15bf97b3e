// SingleCommand: typing, sending, history and the window's own log.
#include "gui/single_command.hpp"

#include "core/signals.hpp"
#include "vavorezi/single_command_job.hpp"
#include "vavorezi/single_command_model.hpp"

namespace tavrin {

namespace {

// Any public validator does; this one takes pasted text without an account.
const char* kJsonValidatorUrl = "https://jsonlint.com/";

wxString title_for(const std::vector<UnitPtr>& units) {
  wxString title = "Single Command";
  for (const auto& u : units) title += " " + wxString::FromUTF8(u->ip_address());
  return title;
}

}  // namespace

// loading_ is still true from its default here, so the history fill and the restored command below
// cannot reach on_text_entry or on_history_select. ChangeValue raises no wxEVT_TEXT in any case.
// Only the last line of the constructor clears the flag, which turns both handlers on.
SingleCommand::SingleCommand(wxWindow* parent, std::vector<UnitPtr> units, Preferences& prefs,
                             SignalBus& bus, JobQueue& vavorezi_job_queue,
                             std::function<void()> save_state)
    : SingleCommandLayout(parent, title_for(units)),
      units_(std::move(units)),
      prefs_(prefs),
      queue_(vavorezi_job_queue),
      save_state_(std::move(save_state)) {
  // The history is filled before the last command is restored. The saved pair is then split into
  // an action index and the body text, so the window reopens with what was last typed validly.
  fill_history();
  const auto [action, body] = opening_command(prefs_.last_single_command);
  action_choice->SetSelection(action);
  body_text->ChangeValue(wxString::FromUTF8(body));

  body_text->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { on_text_entry(); });
  body_text->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { on_send(); });
  send_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_send(); });
  history_choice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { on_history_select(); });
  clear_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_clear(); });
  clear_log_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_clear_log(); });
  Bind(wxEVT_CLOSE_WINDOW, &SingleCommand::on_close, this);

  // A line pushed from a worker thread wakes the UI through the window post. drain_log then takes
  // every line queued by that moment, so a run of lines ends as one append.
  lines_.set_wake([post = ui_] { post([](SingleCommand& w) { w.drain_log(); }); });
  // The receiver captures this. on_close resets the subscription before Destroy so that no later
  // Debug reaches a destroyed window.
  subscription_ = bus.subscribe<Debug>([this](const Debug& d) { on_debug(d); });
  loading_ = false;
}

// The newest entry is selected because on_send appends to the back. For example, three entries
// select index 2, and an empty history selects wxNOT_FOUND.
void SingleCommand::fill_history() {
  history_choice->Clear();
  for (const auto& entry : prefs_.single_command_history)
    history_choice->Append(wxString::FromUTF8(entry));
  history_choice->SetSelection(prefs_.single_command_history.empty()
                                   ? wxNOT_FOUND
                                   : static_cast<int>(prefs_.single_command_history.size()) - 1);
}

void SingleCommand::mark_configuration_validity(wxTextCtrl* txt_ctrl, wxButton* send, bool valid) {
  // wxNullColour brings back the control's default background. Red together with a disabled Send
  // marks an invalid body.
  txt_ctrl->SetBackgroundColour(valid ? wxNullColour : wxColour(255, 0, 0));
  txt_ctrl->Refresh();
  send->Enable(valid);
}

// The model decides the outcome, and it may switch the action or rewrite the box. After a rewrite
// the cursor goes to the end so typing continues there. Only a valid body becomes
// last_single_command; an invalid one leaves the previous value in the preferences.
void SingleCommand::on_text_entry() {
  if (loading_) return;
  const TypingOutcome out = on_body_typed(body_text->GetValue().utf8_string());
  if (out.select_action) action_choice->SetSelection(*out.select_action);
  if (out.box_text) {
    body_text->ChangeValue(wxString::FromUTF8(*out.box_text));
    body_text->SetInsertionPointEnd();
  }
  if (out.valid) {
    body_text->UnsetToolTip();
    mark_configuration_validity(body_text, send_button, true);
    prefs_.last_single_command = {action_choice->GetSelection(), out.body};
  } else {
    body_text->SetToolTip(wxString("Must be valid JSON\n\n Please validate at ") +
                          kJsonValidatorUrl);
    mark_configuration_validity(body_text, send_button, false);
  }
}

// plan_send returns nothing when the text does not pass, so nothing is queued or saved. Otherwise
// one job is made per unit, and every unit gets the same action and body.
void SingleCommand::on_send() {
  // Enter in the box arrives here even while "Send" is disabled: the same rule holds.
  auto plan = plan_send(action_choice->GetSelection(), body_text->GetValue().utf8_string(),
                        prefs_.single_command_history);
  if (!plan) return;
  if (plan->append_to_history) prefs_.single_command_history.push_back(plan->history_entry);
  fill_history();
  if (save_state_) save_state_();
  for (const auto& unit : units_) {
    JobPtr job = make_single_command_job(unit, plan->action, plan->body);
    {
      // The job is registered before it is queued, so a Debug line from a worker that starts on it
      // at once is already recognised by on_debug.
      std::lock_guard l(job_ids_mutex_);
      job_ids_.insert(job.get());
    }
    // jobs_ keeps each job alive for the window's life, so the address held in job_ids_ keeps
    // naming that job.
    jobs_.push_back(job);
    queue_.put(std::move(job));
  }
}

void SingleCommand::on_history_select() {
  if (loading_) return;
  const int selected = history_choice->GetSelection();
  // This guards a selection of wxNOT_FOUND or one that no longer matches the history. The chosen
  // entry then refills the box and the action, and on_text_entry re-checks it and records it as
  // the last command.
  if (selected < 0 || selected >= static_cast<int>(prefs_.single_command_history.size())) return;
  const HistoryChoice choice =
      on_history_chosen(prefs_.single_command_history[static_cast<std::size_t>(selected)]);
  body_text->ChangeValue(wxString::FromUTF8(choice.box_text));
  action_choice->SetSelection(choice.select_action);
  body_text->SetInsertionPointEnd();
  on_text_entry();
}

void SingleCommand::on_clear() {
  // clear_history_entry returns nothing when the selection removes nothing; the history and the
  // state file are then left alone.
  auto after = clear_history_entry(prefs_.single_command_history, history_choice->GetSelection());
  if (!after) return;
  prefs_.single_command_history = std::move(after->history);
  fill_history();
  if (save_state_) save_state_();
}

void SingleCommand::on_clear_log() {
  // Lines already on their way belong before the clear.
  lines_.take_all();
  log_text->Clear();
}

// Called on worker threads. Lines without a job are dropped, such as the loader's Debug{line,
// nullptr} from the main window. Lines of jobs this window did not queue are dropped too. The set
// lookup is done under the mutex because on_send writes it from the UI thread.
void SingleCommand::on_debug(const Debug& signal) {
  if (!signal.job) return;
  {
    std::lock_guard l(job_ids_mutex_);
    if (!job_ids_.count(signal.job.get())) return;
  }
  lines_.push(signal.data);
}

void SingleCommand::drain_log() {
  auto lines = lines_.take_all();
  if (lines.empty()) return;
  // All taken lines are joined into one string so the text control is appended to, and redrawn,
  // once.
  wxString text;
  for (const auto& line : lines) text += wxString::FromUTF8(line) + "\n";
  log_text->AppendText(text);
}

void SingleCommand::flush_log() {
  drain_log();
}

// Destroy removes the window itself; it has no other owner to free it.
void SingleCommand::on_close(wxCloseEvent&) {
  // Jobs already queued still run; their lines are no longer shown anywhere here.
  subscription_.reset();
  Destroy();
}

SingleCommand* open_single_command(
    wxWindow* parent, const std::vector<UnitPtr>& selected, Preferences& prefs, SignalBus& bus,
    JobQueue& vavorezi_job_queue, std::function<void()> save_state,
    const std::function<int(const wxString&, const wxString&, long)>& message_box) {
  // With nothing selected, the notice is shown and no window opens; the caller gets nullptr.
  if (selected.empty()) {
    message_box("Please select at lease one unit to send a command to", "No units selected", wxOK);
    return nullptr;
  }
  // With several units selected, the box only informs and its answer is not read. One window is
  // then opened for all of them.
  if (selected.size() > 1)
    message_box("All units selected will receive the command sent...", "Multiple units selected",
                wxOK);
  auto* window =
      new SingleCommand(parent, selected, prefs, bus, vavorezi_job_queue, std::move(save_state));
  window->Show();
  return window;
}

}  // namespace tavrin
