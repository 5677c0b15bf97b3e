// DebugPane: queue from any thread, drain on the UI thread in timed batches.
#include "gui/widgets/debug_pane.hpp"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stc/stc.h>

#include "gui/ui_post.hpp"

namespace tavrin {
namespace {

// Lines that arrive together are drawn together: one wake-up, then this long to gather more.
constexpr int kBatchDelayMs = 30;

}  // namespace

DebugPane::DebugPane(wxWindow* parent) : wxPanel(parent, wxID_ANY), batch_timer_(this) {
  queue_.set_wake(
      [post = WindowPost<DebugPane>(this)] { post([](DebugPane& p) { p.schedule_drain(); }); });

  auto* box = new wxStaticBoxSizer(wxHORIZONTAL, this, " Debug");
  text_ctrl_ = new wxStyledTextCtrl(box->GetStaticBox(), wxID_ANY);
  // Device text is kept byte for byte: the control stores UTF-8 and shows invalid bytes
  // as marked blobs instead of dropping the line.
  text_ctrl_->SetCodePage(wxSTC_CP_UTF8);
  text_ctrl_->SetEOLMode(wxSTC_EOL_CR);
  text_ctrl_->SetWrapMode(wxSTC_WRAP_NONE);
  text_ctrl_->SetUndoCollection(false);
  // Nobody listens for change notices, and the toolkit copies every inserted text into one:
  // with them on, 100,000 lines take seconds instead of a fraction of one.
  text_ctrl_->SetModEventMask(0);
  for (int m = 0; m < 5; ++m) text_ctrl_->SetMarginWidth(m, 0);
  text_ctrl_->SetMargins(2, 2);
  text_ctrl_->StyleSetFont(wxSTC_STYLE_DEFAULT,
                           wxFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE)));
  text_ctrl_->StyleClearAll();
  text_ctrl_->SetCaretLineVisible(false);
  text_ctrl_->SetReadOnly(true);

  clear_button_ = new wxButton(box->GetStaticBox(), wxID_ANY, "Clear Log");
  clear_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { clear(); });

  box->Add(text_ctrl_, 1, wxEXPAND | wxALL, 2);
  box->Add(clear_button_, 0, wxALL, 2);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(box, 1, wxEXPAND);
  SetSizer(outer);

  Bind(
      wxEVT_TIMER, [this](wxTimerEvent&) { drain(); }, batch_timer_.GetId());
}

DebugPane::~DebugPane() {
  batch_timer_.Stop();
}

void DebugPane::append(std::string line) {
  queue_.push({DebugJob::Kind::append_to_debug, std::move(line)});
}

void DebugPane::clear() {
  queue_.push({DebugJob::Kind::clear_log, {}});
}

void DebugPane::schedule_drain() {
  if (!batch_timer_.IsRunning()) batch_timer_.StartOnce(kBatchDelayMs);
}

void DebugPane::flush() {
  batch_timer_.Stop();
  drain();
}

void DebugPane::drain() {
  auto jobs = queue_.take_all();
  if (jobs.empty()) return;

  const bool follow = at_end();
  std::size_t bytes = 0;
  for (const auto& job : jobs) bytes += job.line.size() + 1;
  std::string pending;
  pending.reserve(bytes);
  text_ctrl_->SetReadOnly(false);
  auto write_pending = [&] {
    if (pending.empty()) return;
    text_ctrl_->AppendTextRaw(pending.data(), static_cast<int>(pending.size()));
    pending.clear();
  };
  for (auto& job : jobs) {
    if (job.kind == DebugJob::Kind::clear_log) {
      pending.clear();  // lines before the clear never need drawing
      text_ctrl_->ClearAll();
    } else {
      pending += job.line;
      pending += '\r';
    }
  }
  write_pending();
  text_ctrl_->SetReadOnly(true);
  if (follow) text_ctrl_->ScrollToEnd();
  ++batches_;
}

bool DebugPane::at_end() const {
  const int lines = text_ctrl_->GetLineCount();
  const int visible = text_ctrl_->LinesOnScreen();
  return text_ctrl_->GetFirstVisibleLine() + visible >= lines - 1;
}

void DebugPane::move_to_end() {
  flush();
  text_ctrl_->DocumentEnd();
}

std::string DebugPane::text() const {
  const wxCharBuffer raw = text_ctrl_->GetTextRaw();
  if (raw.length() == 0) return {};
  return std::string(raw.data(), raw.length());
}

}  // namespace tavrin
