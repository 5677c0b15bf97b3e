// Builds the progress dialog's frame: 450 pixels wide, the panel stack at least 100 high.
#include "gui/layouts/progress_dialog_layout.hpp"

namespace tavrin {

ProgressDialog::ProgressDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "File Transfer Progress", wxDefaultPosition, wxSize(450, -1),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  scroll_window =
      new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL);
  scroll_window->SetScrollRate(5, 5);
  scroll_window->SetMinSize(wxSize(-1, 100));
  panel_sizer = new wxBoxSizer(wxVERTICAL);
  scroll_window->SetSizer(panel_sizer);
  top->Add(scroll_window, 1, wxEXPAND | wxALL, 5);
  SetSizer(top);
  SetSize(wxSize(450, 300));
}

}  // namespace tavrin
