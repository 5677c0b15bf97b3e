// Layout of the ping details window: the results of one target above "Auto update" and
// "Refresh".
#pragma once

#include <memory>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>

#include "gui/widgets/object_list_view.hpp"
#include "tools/multi_ping_model.hpp"

namespace tavrin {

using PingResultPtr = std::shared_ptr<const Ping_Data_Unit>;

class PingDetailLayout : public wxDialog {
 public:
  PingDetailLayout(wxWindow* parent, const wxString& title);

 protected:
  ObjectListView<PingResultPtr>* results_list = nullptr;
  wxCheckBox* auto_update_check = nullptr;
  wxButton* refresh_button = nullptr;
};

}  // namespace tavrin
