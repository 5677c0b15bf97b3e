// The run summary window's controls.
#include "gui/layouts/run_summary_layout.hpp"

#include <wx/panel.h>
#include <wx/sizer.h>

namespace tavrin {

RunSummaryLayout::RunSummaryLayout(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, "Run Summary", wxDefaultPosition, wxSize(760, 470),
              wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT) {
  // All controls sit on one panel that fills the frame through frame_sizer, which gives them the
  // usual window background and keyboard navigation between them.
  auto* panel = new wxPanel(this);
  auto* top = new wxBoxSizer(wxHORIZONTAL);

  auto* left = new wxBoxSizer(wxVERTICAL);
  left->Add(new wxStaticText(panel, wxID_ANY, "Runs"), 0, wxBOTTOM, 3);
  runs_list = new wxListBox(panel, wxID_ANY, wxDefaultPosition, wxSize(220, -1));
  left->Add(runs_list, 1, wxEXPAND);
  clear_button = new wxButton(panel, wxID_ANY, "Clear Finished");
  left->Add(clear_button, 0, wxTOP | wxEXPAND, 5);
  // The left column has proportion 0, so it keeps the list box's 220-pixel width while the right
  // column takes any width the window gains.
  top->Add(left, 0, wxEXPAND | wxALL, 8);

  auto* right = new wxBoxSizer(wxVERTICAL);
  title_text = new wxStaticText(panel, wxID_ANY, wxString());
  title_text->SetFont(title_text->GetFont().Bold());
  right->Add(title_text, 0, wxEXPAND | wxBOTTOM, 5);

  auto* progress = new wxBoxSizer(wxHORIZONTAL);
  // The gauge starts with a range of 1 and a value of 0, so it shows empty until its range and
  // value are set.
  progress_gauge = new wxGauge(panel, wxID_ANY, 1, wxDefaultPosition, wxSize(-1, 18));
  progress->Add(progress_gauge, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
  // The fixed 110-pixel width keeps the gauge's length steady as the done text changes.
  done_text = new wxStaticText(panel, wxID_ANY, "0 / 0 done", wxDefaultPosition, wxSize(110, -1));
  progress->Add(done_text, 0, wxALIGN_CENTER_VERTICAL);
  right->Add(progress, 0, wxEXPAND | wxBOTTOM, 5);
  elapsed_text = new wxStaticText(panel, wxID_ANY, "Elapsed: 0.0 s");
  right->Add(elapsed_text, 0, wxEXPAND | wxBOTTOM, 5);

  // The counts list keeps its 110-pixel height, while the failed list below, with proportion 1,
  // takes the extra height.
  counts_list = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxSize(-1, 110),
                               wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN);
  counts_list->AppendColumn("Final status", wxLIST_FORMAT_LEFT, 380);
  counts_list->AppendColumn("Units", wxLIST_FORMAT_RIGHT, 70);
  right->Add(counts_list, 0, wxEXPAND | wxBOTTOM, 5);

  right->Add(new wxStaticText(panel, wxID_ANY, "Failed units"), 0, wxBOTTOM, 3);
  failed_list = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               wxLC_REPORT | wxBORDER_SUNKEN);
  failed_list->AppendColumn("IP", wxLIST_FORMAT_LEFT, 120);
  failed_list->AppendColumn("Hostname", wxLIST_FORMAT_LEFT, 140);
  failed_list->AppendColumn("Status", wxLIST_FORMAT_LEFT, 220);
  right->Add(failed_list, 1, wxEXPAND | wxBOTTOM, 5);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  select_failed_button = new wxButton(panel, wxID_ANY, "Select Failed");
  run_again_button = new wxButton(panel, wxID_ANY, "Run Again on Failed");
  export_button = new wxButton(panel, wxID_ANY, "Export...");
  buttons->Add(select_failed_button, 0, wxRIGHT, 5);
  buttons->Add(run_again_button, 0, wxRIGHT, 5);
  // The spacer pushes "Export..." to the right edge, apart from the two actions on failed units.
  buttons->AddStretchSpacer();
  buttons->Add(export_button, 0);
  right->Add(buttons, 0, wxEXPAND);
  top->Add(right, 1, wxEXPAND | wxTOP | wxBOTTOM | wxRIGHT, 8);

  panel->SetSizer(top);
  auto* frame_sizer = new wxBoxSizer(wxVERTICAL);
  frame_sizer->Add(panel, 1, wxEXPAND);
  SetSizer(frame_sizer);
  // Layout sizes the panel to the frame's client area straight away, before any resize event
  // arrives.
  Layout();
}

}  // namespace tavrin
