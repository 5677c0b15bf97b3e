// Layout of the simple HTTP server window, top to bottom: the folder row, the port row with
// "Start", a line, the "Logs" box, and the row of URLs to test in a browser with "Clear Log".
#pragma once

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/filepicker.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace tavrin {

class SimpleHttpServerLayout : public wxDialog {
 public:
  explicit SimpleHttpServerLayout(wxWindow* parent);

 protected:
  wxStaticText* directory_label = nullptr;
  wxDirPickerCtrl* directory_picker = nullptr;
  wxStaticText* port_label = nullptr;
  wxTextCtrl* port_text = nullptr;
  wxButton* start_button = nullptr;
  wxTextCtrl* log_text = nullptr;
  wxStaticText* test_label = nullptr;
  wxChoice* url_choice = nullptr;
  wxButton* clear_log_button = nullptr;
};

}  // namespace tavrin
