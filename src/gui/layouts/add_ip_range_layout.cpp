// Builds the IP-range dialog's controls.
#include "gui/layouts/add_ip_range_layout.hpp"

#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

namespace tavrin {

// Every label and entry is a child of the box's static box, which is the parent wx static box
// sizers expect.
AddIPRange::AddIPRange(wxWindow* parent) : wxDialog(parent, wxID_ANY, "Add a range of IP's") {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* box = new wxStaticBoxSizer(wxVERTICAL, this, wxEmptyString);
  // Builds one label-and-entry line inside the box and returns the entry. The fixed 80 px label
  // width lines up the two entries, and proportion 1 lets each entry stretch.
  auto row = [&](const wxString& label) {
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    auto* text = new wxStaticText(box->GetStaticBox(), wxID_ANY, label);
    text->SetMinSize(wxSize(80, -1));
    line->Add(text, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* entry = new wxTextCtrl(box->GetStaticBox(), wxID_ANY);
    entry->SetMinSize(wxSize(150, -1));
    line->Add(entry, 1, wxEXPAND | wxALL, 5);
    box->Add(line, 0, wxEXPAND);
    return entry;
  };
  start_ip_text = row("Start IP");
  end_ip_text = row("End IP");
  top->Add(box, 0, wxEXPAND | wxALL, 5);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  // The stretch spacer pushes both buttons to the right edge.
  buttons->AddStretchSpacer();
  add_button = new wxButton(this, wxID_ANY, "Add to List");
  cancel_button = new wxButton(this, wxID_ANY, "Cancel");
  buttons->Add(add_button, 0, wxALL, 5);
  buttons->Add(cancel_button, 0, wxALL, 5);
  top->Add(buttons, 0, wxEXPAND);
  // Sizes the dialog to its content before centring it on the parent.
  SetSizerAndFit(top);
  CentreOnParent();
}

}  // namespace tavrin
