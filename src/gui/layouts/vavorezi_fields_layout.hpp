// Layout of the VAvorezi explorer window: a scrolled body holding one unlabelled box (the tab
// control goes there once the descriptor is read), and a row of buttons aligned right.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/tglbtn.h>

namespace tavrin {

class VAvorezi : public wxDialog {
 public:
  VAvorezi(wxWindow* parent, const wxString& title);

 protected:
  wxScrolledWindow* body_scroll = nullptr;
  wxStaticBoxSizer* body_box = nullptr;
  wxButton* query_button = nullptr;
  wxToggleButton* show_hidden_button = nullptr;
  wxButton* download_button = nullptr;
  wxButton* close_button = nullptr;
};

}  // namespace tavrin
