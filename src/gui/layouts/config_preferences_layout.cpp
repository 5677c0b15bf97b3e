// Builds the command-file selection dialog's frame; the check boxes come from the behaviour.
#include "gui/layouts/config_preferences_layout.hpp"

#include <wx/statbox.h>

namespace tavrin {

// The two groups start empty. Check boxes are added through add_file_check, and finish_layout must
// follow to size the dialog. The resize border lets the user enlarge it.
ConfigPreferencesLayout::ConfigPreferencesLayout(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Configuration File Preferences", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  default_files_box = new wxStaticBoxSizer(wxVERTICAL, this, "Default Config Files");
  custom_files_box = new wxStaticBoxSizer(wxVERTICAL, this, "Custom Config Files");
  top->Add(default_files_box, 0, wxEXPAND | wxALL, 5);
  top->Add(custom_files_box, 0, wxEXPAND | wxALL, 5);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  save_button = new wxButton(this, wxID_ANY, "Save");
  cancel_button = new wxButton(this, wxID_ANY, "Cancel");
  buttons->Add(save_button, 0, wxALL, 5);
  buttons->Add(cancel_button, 0, wxALL, 5);
  top->Add(buttons, 0, wxEXPAND);
  SetSizer(top);
}

// The check box is a child of the group's static box. Boxes appear in call order with a 3 px
// border.
wxCheckBox* ConfigPreferencesLayout::add_file_check(wxStaticBoxSizer* group,
                                                    const wxString& label) {
  auto* c = new wxCheckBox(group->GetStaticBox(), wxID_ANY, label);
  group->Add(c, 0, wxALL, 3);
  return c;
}

void ConfigPreferencesLayout::finish_layout() {
  // The 400 px minimum width is set before Fit, so the dialog is at least that wide and tall
  // enough for every check box.
  GetSizer()->SetMinSize(wxSize(400, -1));
  GetSizer()->Fit(this);
  Layout();
  // Centring comes after fitting, so the final size is used.
  CentreOnParent();
}

}  // namespace tavrin
