// Progress panels of file transfers, and the main window's handling of "Progress Bar".
#include "gui/multiple_progress.hpp"

#include <algorithm>
#include <filesystem>

#include <wx/sizer.h>
#include <wx/statbox.h>

#include "core/logging.hpp"
#include "core/progress_bar_handlers.hpp"
#include "core/utf8_path.hpp"
#include "gui/ui_post.hpp"
#include "vavorezi/file_transfer.hpp"

namespace tavrin {

namespace {
// Shown in a new panel before the first update arrives; show_dia passes it with zero blocks, so
// the panel reads this text and not "0".
constexpr const char* kWaiting = "Waiting for file to load";
// The status a transfer's worker shows while it sends.
constexpr const char* kTransferRunning = "File Transfer";
}  // namespace

MultipleProgress::MultipleProgress(wxWindow* parent, SignalBus& bus)
    : ProgressDialog(parent), bus_(bus) {}

// The pointer points into panels_, and std::map keeps element addresses stable across other
// inserts and erases, so it stays valid until this address's panel is removed.
const MultipleProgress::PanelView* MultipleProgress::panel(const std::string& ip_address) const {
  auto it = panels_.find(ip_address);
  return it == panels_.end() ? nullptr : &it->second;
}

// The sizer's children are walked in their on-screen order and each is matched against every
// panel, so the result follows the layout and not the map's alphabetical key order.
std::vector<std::string> MultipleProgress::panel_order() const {
  std::vector<std::string> order;
  for (const auto* item : panel_sizer->GetChildren()) {
    for (const auto& [ip, view] : panels_)
      if (item->GetWindow() == view.panel) order.push_back(ip);
  }
  return order;
}

void MultipleProgress::add_progress_bar(const std::string& ip_address, long long number_of_blocks,
                                        const std::string& file_path,
                                        const std::optional<std::string>& message) {
  // An explicit message wins over the block count, which is printed only when no message is given.
  const wxString text =
      message ? wxString::FromUTF8(*message) : wxString::Format("%lld", number_of_blocks);
  // Only the last path component is shown: "/data/fw/image.bin" shows as "image.bin".
  const wxString file_name = wxString::FromUTF8(utf8_of(path_from_utf8(file_path).filename()));
  // A negative block count is clamped to a gauge range of 0.
  const int range = static_cast<int>(std::max<long long>(0, number_of_blocks));

  // A reused panel keeps its place in the sizer and its entry in buttons_, since the button itself
  // is unchanged.
  if (auto it = panels_.find(ip_address); it != panels_.end()) {
    // One panel per address: a new transfer to an address still shown takes its panel over.
    PanelView& v = it->second;
    v.gauge->SetRange(range);
    v.gauge->SetValue(0);
    v.text->SetLabel(text);
    v.file_name->SetLabel(file_name);
    v.button->SetLabel("Cancel");
    relayout();
    return;
  }

  // The widgets are children of the static box, so the box sizer lays them out inside its frame,
  // and destroying the panel frees them all.
  PanelView v;
  v.panel = new wxPanel(scroll_window);
  auto* box = new wxStaticBoxSizer(wxVERTICAL, v.panel, wxString::FromUTF8(ip_address));
  v.box = box->GetStaticBox();
  v.gauge = new wxGauge(v.box, wxID_ANY, range, wxDefaultPosition, wxDefaultSize,
                        wxGA_HORIZONTAL | wxGA_SMOOTH);
  v.gauge->SetValue(0);
  box->Add(v.gauge, 0, wxEXPAND | wxALL, 5);
  v.text = new wxStaticText(v.box, wxID_ANY, text, wxDefaultPosition, wxDefaultSize,
                            wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
  box->Add(v.text, 0, wxEXPAND | wxALL, 5);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  v.file_name = new wxStaticText(v.box, wxID_ANY, file_name);
  row->Add(v.file_name, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  v.button = new wxButton(v.box, wxID_ANY, "Cancel");
  // Every Cancel button shares one handler, which finds its address through buttons_.
  v.button->Bind(wxEVT_BUTTON, &MultipleProgress::on_progress_cancel, this);
  row->Add(v.button, 0, wxALL, 5);
  box->Add(row, 0, wxEXPAND);
  v.panel->SetSizer(box);
  panel_sizer->Add(v.panel, 0, wxEXPAND | wxALL, 5);
  // Both maps must change together: remove_panel erases the entry from each.
  buttons_[v.button] = ip_address;
  panels_[ip_address] = v;
  relayout();
}

void MultipleProgress::update_panel(const std::string& ip_address, long long current,
                                    long long max_value, const std::string& estimate) {
  auto it = panels_.find(ip_address);
  if (it == panels_.end()) {
    // Typically the user cancelled while the worker was sending its last update.
    log::general()->critical("Trying to update a panel that doesn't exist {}", ip_address);
    return;
  }
  PanelView& v = it->second;
  v.gauge->SetRange(static_cast<int>(std::max<long long>(0, max_value)));
  // The value is clamped into 0..max_value, so current 120 of max 100 shows a full bar while the
  // text still says "120 of 100".
  v.gauge->SetValue(static_cast<int>(std::clamp<long long>(current, 0, max_value)));
  v.text->SetLabel(wxString::Format("%lld of %lld -- Estimated time remaining: %s", current,
                                    max_value, wxString::FromUTF8(estimate)));
  // Only an exact match turns the button into "Done"; the panel stays until close_dia removes it.
  if (current == max_value) v.button->SetLabel("Done");
  // Only this panel is laid out again, unlike adding and removing, which relayout the whole scroll
  // area.
  v.panel->Layout();
}

void MultipleProgress::remove_panel(const std::string& ip_address) {
  auto it = panels_.find(ip_address);
  if (it == panels_.end()) return;
  // Copied before the erase, because its widgets are still used after the map entry is gone.
  PanelView v = it->second;
  panels_.erase(it);
  buttons_.erase(v.button);
  // Detached so the sizer stops laying it out and hidden at once; only the Destroy waits for the
  // posted call.
  panel_sizer->Detach(v.panel);
  v.panel->Hide();
  // The panel may hold the button whose handler is running; it goes once that handler ends.
  post_to(v.panel, [](wxPanel& panel) { panel.Destroy(); });
  relayout();
  // The dialog stays alive while hidden, and show_dia reuses it for the next transfer.
  if (panels_.empty()) Hide();
}

void MultipleProgress::on_done_panel(const std::string& ip_address) {
  remove_panel(ip_address);
}

void MultipleProgress::on_progress_cancel(wxCommandEvent& event) {
  // A button no longer in the map, whose panel is already removed, is ignored.
  auto it = buttons_.find(dynamic_cast<wxButton*>(event.GetEventObject()));
  if (it == buttons_.end()) return;
  const std::string ip_address = it->second;
  // The worker is told to stop first, and the panel goes at once without waiting for the worker's
  // answer.
  bus_.publish(FileTransferCancel{ip_address});
  remove_panel(ip_address);
}

void MultipleProgress::relayout() {
  // FitInside recomputes the scrollable size after panels are added or removed.
  scroll_window->FitInside();
  scroll_window->Layout();
  Layout();
}

// ---- main window side ----

TransferProgress::TransferProgress(wxWindow* parent, SignalBus& bus,
                                   std::function<void(const UnitPtr&)> refresh_and_save)
    : parent_(parent), bus_(bus), refresh_and_save_(std::move(refresh_and_save)) {
  // The wake callback may run on a worker thread, so it only posts a drain to the UI thread.
  pending_.set_wake([post = WindowPost<TransferProgress>(this)] {
    post([](TransferProgress& t) { t.drain(); });
  });
  // Workers publish from their own threads.
  subscription_ = bus_.subscribe<ProgressBar>([this](const ProgressBar& p) { pending_.push(p); });
}

TransferProgress::~TransferProgress() {
  // Unsubscribing before the other members are destroyed stops workers from pushing into pending_
  // while they go.
  subscription_.reset();
}

void TransferProgress::drain() {
  // The whole batch is taken at once, and its payloads are applied in arrival order.
  for (const auto& p : pending_.take_all()) on_progress_bar(p);
}

void TransferProgress::on_progress_bar(const ProgressBar& p) {
  // route_progress_bar decides which of these handlers each payload triggers.
  ProgressBarHandlers h;
  h.show = [this](const JobPtr& job) { show_dia(job); };
  h.update = [this](const JobPtr& job, long long current, long long max_value,
                    const std::string& estimate) { update_dia(current, max_value, estimate, job); };
  h.finished = [this](const JobPtr& job) { close_dia(job); };
  route_progress_bar(p, h);
}

void TransferProgress::show_dia(const JobPtr& job) {
  // Created on the first transfer and never destroyed here; the parent window owns it.
  if (!dialog_) dialog_ = new MultipleProgress(parent_, bus_);
  dialog_->add_progress_bar(job->unit->ip_address(), 0, transfer_file_path(*job), kWaiting);
  dialog_->Show();
}

void TransferProgress::update_dia(long long current, long long max_value,
                                  const std::string& estimate, const JobPtr& job) {
  if (!dialog_) {
    log::general()->critical("Trying to update a panel that doesn't exist {}",
                             job->unit->ip_address());
    return;
  }
  dialog_->update_panel(job->unit->ip_address(), current, max_value, estimate);
}

void TransferProgress::close_dia(const JobPtr& job) {
  // "finished" comes before the worker's closing exchange, after which the worker writes its own
  // end status ("Transfer Complete", or the failure). That status is the last word, whichever of
  // the two threads gets there first: "Success" only replaces the status of a transfer still
  // running, in one step under the unit's lock.
  job->unit->with_lock([](UnitFields& f) {
    if (f.status == kTransferRunning) f.status = "Success";
  });
  // The unit's row is redrawn and the state saved before the panel is removed.
  if (refresh_and_save_) refresh_and_save_(job->unit);
  if (dialog_) dialog_->on_done_panel(job->unit->ip_address());
}

}  // namespace tavrin
