// Layout of the multiple ping monitor: the list of targets filling a resizable dialog, and below
// it a "Logging" box (the log check box and the folder the logs go to) beside "Reset Selected".
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/stattext.h>

#include "gui/widgets/object_list_view.hpp"
#include "tools/multi_ping_model.hpp"

namespace tavrin {

class MultiPingLayout : public wxDialog {
 public:
  explicit MultiPingLayout(wxWindow* parent);

 protected:
  ObjectListView<PingUnitPtr>* ping_list = nullptr;
  wxCheckBox* log_to_file_check = nullptr;
  wxStaticText* log_folder_label = nullptr;
  wxButton* reset_button = nullptr;
};

}  // namespace tavrin
