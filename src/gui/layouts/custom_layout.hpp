// Layout of the user-input dialog: one row per field, then Apply / Cancel / Abort on the right.
#pragma once

#include <vector>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace tavrin {

class Custom : public wxDialog {
 public:
  Custom(wxWindow* parent, const wxString& title);

 protected:
  // Adds one labelled row and returns its text box.
  wxTextCtrl* add_field_row(const wxString& label, const wxString& value);
  void finish_layout();

  wxBoxSizer* fields_sizer = nullptr;
  std::vector<wxTextCtrl*> value_texts;
  wxButton* apply_button = nullptr;
  wxButton* cancel_button = nullptr;
  wxButton* abort_button = nullptr;
};

}  // namespace tavrin
