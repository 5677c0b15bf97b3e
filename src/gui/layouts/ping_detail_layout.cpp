// The ping details window's controls.
#include "gui/layouts/ping_detail_layout.hpp"

#include <wx/sizer.h>

namespace tavrin {

PingDetailLayout::PingDetailLayout(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(390, 550),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  results_list = new ObjectListView<PingResultPtr>(this, wxBORDER_SUNKEN);
  // Proportion 1 gives the list all the height the dialog gains when resized, while the bottom row
  // keeps its own height.
  top->Add(results_list, 1, wxEXPAND | wxALL, 5);

  auto* bottom = new wxBoxSizer(wxHORIZONTAL);
  auto_update_check = new wxCheckBox(this, wxID_ANY, "Auto update");
  bottom->Add(auto_update_check, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  // The stretch spacer takes the spare width, so "Auto update" stays at the left and "Refresh" at
  // the right edge.
  bottom->AddStretchSpacer();
  refresh_button = new wxButton(this, wxID_ANY, "Refresh");
  bottom->Add(refresh_button, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  top->Add(bottom, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

  SetSizer(top);
  Layout();
}

}  // namespace tavrin
