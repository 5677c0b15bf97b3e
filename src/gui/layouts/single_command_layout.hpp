// Layout of the single-command window: an unlabelled box with the action, body and "Send" on one
// row and the history with "Clear" on the next; below it the log and, at the right, "Clear Log".
#pragma once

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace tavrin {

class SingleCommandLayout : public wxDialog {
 public:
  SingleCommandLayout(wxWindow* parent, const wxString& title);

 protected:
  wxChoice* action_choice = nullptr;
  wxTextCtrl* body_text = nullptr;
  wxButton* send_button = nullptr;
  wxStaticText* history_label = nullptr;
  wxChoice* history_choice = nullptr;
  wxButton* clear_button = nullptr;
  wxTextCtrl* log_text = nullptr;
  wxButton* clear_log_button = nullptr;
};

}  // namespace tavrin
