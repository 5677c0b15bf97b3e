/*
 * Puts the sub-device list in a vertical sizer with proportion 1 and wxEXPAND, so it follows every
 * resize of the dialog; no other controls are added.
 */
#include "gui/layouts/sub_device_list_layout.hpp"

#include <wx/sizer.h>

namespace tavrin {

SubDeviceListLayout::SubDeviceListLayout(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(500, 300),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sub_device_list = new ObjectListView<SubDeviceEndpointPtr>(this, wxBORDER_SUNKEN);
  sizer->Add(sub_device_list, 1, wxEXPAND | wxALL, 5);
  SetSizer(sizer);
  Layout();
}

}  // namespace tavrin
