// The sub-device list window's controls: one list filling a resizable dialog.
#include "gui/layouts/sub_device_list_layout.hpp"

#include <wx/sizer.h>

namespace tavrin {

SubDeviceListLayout::SubDeviceListLayout(wxWindow* parent, const wxString& title)
    // Wide enough for the four columns (570 pixels) with the borders, so no heading is cut when
    // the window opens.
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(600, 300),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sub_device_list = new ObjectListView<SubDeviceEndpointPtr>(this, wxBORDER_SUNKEN);
  sizer->Add(sub_device_list, 1, wxEXPAND | wxALL, 5);
  SetSizer(sizer);
  Layout();
}

}  // namespace tavrin
