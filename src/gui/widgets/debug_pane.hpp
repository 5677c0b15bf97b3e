// DebugPane: the " Debug" box at the bottom of the main window, a read-only log of device
// exchanges fed from any thread through a debug queue and drawn by the UI thread in batches.
#pragma once

#include <cstddef>
#include <string>

#include <wx/panel.h>
#include <wx/timer.h>

#include "core/batch_queue.hpp"

class wxButton;
class wxStyledTextCtrl;

namespace tavrin {

struct DebugJob {
  enum class Kind { append_to_debug, clear_log };
  Kind kind = Kind::append_to_debug;
  std::string line;
};

class DebugPane : public wxPanel {
 public:
  explicit DebugPane(wxWindow* parent);
  ~DebugPane() override;

  DebugPane(const DebugPane&) = delete;
  DebugPane& operator=(const DebugPane&) = delete;

  // Both are safe from any thread. Jobs are applied in the order they were queued, so a clear
  // removes every line queued before it and none queued after it.
  void append(std::string line);
  void clear();

  // Puts the insertion point at the end so that the newest line is in view.
  void move_to_end();

  // Applies everything queued so far, now (UI thread only).
  void flush();

  // The pane's whole text, as stored (entries end with a carriage return).
  std::string text() const;
  // How many batches have been drawn since construction.
  std::size_t batch_count() const { return batches_; }

  wxButton* clear_button() const { return clear_button_; }
  wxStyledTextCtrl* text_ctrl() const { return text_ctrl_; }

 private:
  void schedule_drain();
  void drain();
  bool at_end() const;

  // Its wake-up reaches the pane through a WindowPost, so one that arrives late is dropped.
  BatchQueue<DebugJob> queue_;
  wxStyledTextCtrl* text_ctrl_ = nullptr;
  wxButton* clear_button_ = nullptr;
  wxTimer batch_timer_;
  std::size_t batches_ = 0;
};

}  // namespace tavrin
