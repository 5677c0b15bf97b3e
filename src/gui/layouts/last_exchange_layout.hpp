// Layout of the last exchange window: the unit's kept debug lines, read only, above "Save..."
// and "Close".
#pragma once

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace tavrin {

class LastExchangeLayout : public wxFrame {
 public:
  LastExchangeLayout(wxWindow* parent, const wxString& title);

 protected:
  wxStaticText* about_text = nullptr;
  wxTextCtrl* exchange_text = nullptr;
  wxButton* save_button = nullptr;
  wxButton* close_button = nullptr;
};

}  // namespace tavrin
