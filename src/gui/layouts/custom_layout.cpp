/*
 * Builds a resizable dialog of labelled text rows above Apply, Cancel and Abort. add_field_row
 * appends rows to fields_sizer and records each entry in value_texts in call order, so entry i
 * belongs to the i-th added field. finish_layout must run after the rows are in to fit the dialog
 * around them.
 */
#include "gui/layouts/custom_layout.hpp"

#include <wx/statbox.h>

namespace tavrin {

Custom::Custom(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  fields_sizer = new wxBoxSizer(wxVERTICAL);
  // Proportion 1 gives the field rows any extra height when the dialog is resized.
  top->Add(fields_sizer, 1, wxEXPAND | wxALL, 5);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  // Own ids: the results are 1, 0 and 2, and Escape must give the toolkit's cancel id.
  apply_button = new wxButton(this, wxID_ANY, "Apply");
  cancel_button = new wxButton(this, wxID_ANY, "Cancel");
  abort_button = new wxButton(this, wxID_ANY, "Abort");
  buttons->Add(apply_button, 0, wxALL, 5);
  buttons->Add(cancel_button, 0, wxALL, 5);
  buttons->Add(abort_button, 0, wxALL, 5);
  top->Add(buttons, 0, wxEXPAND, 0);
  SetSizer(top);
}

// Each row sits in its own unlabelled static box. Labels are at least 100 px wide so entries line
// up, and entries are at least 200 px and stretch.
wxTextCtrl* Custom::add_field_row(const wxString& label, const wxString& value) {
  auto* box = new wxStaticBoxSizer(wxHORIZONTAL, this, wxEmptyString);
  auto* text = new wxStaticText(box->GetStaticBox(), wxID_ANY, label);
  text->SetMinSize(wxSize(100, -1));
  box->Add(text, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  auto* entry = new wxTextCtrl(box->GetStaticBox(), wxID_ANY, value);
  entry->SetMinSize(wxSize(200, -1));
  box->Add(entry, 1, wxEXPAND | wxALL, 5);
  fields_sizer->Add(box, 0, wxEXPAND | wxALL, 2);
  value_texts.push_back(entry);
  return entry;
}

void Custom::finish_layout() {
  // Fit resizes the dialog to the sizer's minimum size, which now includes every added row.
  GetSizer()->Fit(this);
  Layout();
}

}  // namespace tavrin
