// Layout of the sub-device list window: a resizable 500 x 300 dialog filled by one list with a
// 5-pixel border.
#pragma once

#include <wx/dialog.h>

#include "gui/widgets/object_list_view.hpp"
#include "vavorezi/sub_device_model.hpp"

namespace tavrin {

class SubDeviceListLayout : public wxDialog {
 public:
  SubDeviceListLayout(wxWindow* parent, const wxString& title);

 protected:
  ObjectListView<SubDeviceEndpointPtr>* sub_device_list = nullptr;
};

}  // namespace tavrin
