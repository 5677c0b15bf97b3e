// Layout of the command-file selection dialog: two groups that receive one check box per
// file, then Save and Cancel on the right.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

namespace tavrin {

class ConfigPreferencesLayout : public wxDialog {
 public:
  explicit ConfigPreferencesLayout(wxWindow* parent);

 protected:
  wxCheckBox* add_file_check(wxStaticBoxSizer* group, const wxString& label);
  // Sizes the dialog to its content once the check boxes are in.
  void finish_layout();

  wxStaticBoxSizer* default_files_box = nullptr;
  wxStaticBoxSizer* custom_files_box = nullptr;
  wxButton* save_button = nullptr;
  wxButton* cancel_button = nullptr;
};

}  // namespace tavrin
