// The multiple ping monitor's controls.
#include "gui/layouts/multi_ping_layout.hpp"

#include <wx/sizer.h>
#include <wx/statbox.h>

namespace tavrin {

MultiPingLayout::MultiPingLayout(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Multiple Ping Monitor", wxDefaultPosition, wxSize(760, 300),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  ping_list = new ObjectListView<PingUnitPtr>(this, wxBORDER_SUNKEN);
  top->Add(ping_list, 1, wxEXPAND | wxALL, 5);

  auto* bottom = new wxBoxSizer(wxHORIZONTAL);
  auto* box = new wxStaticBoxSizer(wxHORIZONTAL, this, "Logging");
  wxWindow* inside = box->GetStaticBox();
  log_to_file_check = new wxCheckBox(inside, wxID_ANY, "Log to file");
  box->Add(log_to_file_check, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  // The folder can be long: it ends with an ellipsis in the middle rather than pushing the
  // button out of the window.
  log_folder_label = new wxStaticText(inside, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                      wxDefaultSize, wxST_ELLIPSIZE_MIDDLE);
  box->Add(log_folder_label, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  bottom->Add(box, 1, wxEXPAND | wxRIGHT, 5);
  reset_button = new wxButton(this, wxID_ANY, "Reset Selected");
  bottom->Add(reset_button, 0, wxALIGN_CENTER_VERTICAL);
  top->Add(bottom, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

  SetSizer(top);
  Layout();
}

}  // namespace tavrin
