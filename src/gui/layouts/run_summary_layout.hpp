// Layout of the run summary window: the runs kept on the left; on the right the chosen run's
// progress, elapsed time, counts by final status and failed units, with the actions below.
#pragma once

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

namespace tavrin {

class RunSummaryLayout : public wxFrame {
 public:
  explicit RunSummaryLayout(wxWindow* parent);

 protected:
  wxListBox* runs_list = nullptr;
  wxButton* clear_button = nullptr;
  wxStaticText* title_text = nullptr;
  wxGauge* progress_gauge = nullptr;
  wxStaticText* done_text = nullptr;
  wxStaticText* elapsed_text = nullptr;
  wxListCtrl* counts_list = nullptr;
  wxListCtrl* failed_list = nullptr;
  wxButton* select_failed_button = nullptr;
  wxButton* run_again_button = nullptr;
  wxButton* export_button = nullptr;
};

}  // namespace tavrin
