// Layout of the main window: menus, the splitter with the list panel above and the debug pane
// below (the list's filter field on top of the list), and the two-field status bar. Creates and
// names controls only.
#pragma once

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/srchctrl.h>
#include <wx/statusbr.h>

#include "gui/widgets/debug_pane.hpp"

namespace tavrin {

class TavrinFrame : public wxFrame {
 public:
  explicit TavrinFrame(wxWindow* parent);

 protected:
  wxMenuBar* menu_bar = nullptr;
  wxMenu* file_menu = nullptr;
  wxMenu* edit_menu = nullptr;
  wxMenu* configuration_menu = nullptr;
  wxMenu* tools_menu = nullptr;
  wxMenu* vavorezi_menu = nullptr;
  wxMenu* about_menu = nullptr;

  wxMenuItem* new_configuration_item = nullptr;
  wxMenuItem* open_configuration_item = nullptr;
  wxMenuItem* export_csv_item = nullptr;
  wxMenuItem* import_descriptor_item = nullptr;
  wxMenuItem* quit_item = nullptr;
  wxMenuItem* preferences_item = nullptr;
  wxMenuItem* select_configuration_item = nullptr;
  wxMenuItem* ping_devices_item = nullptr;
  wxMenuItem* add_line_item = nullptr;
  wxMenuItem* add_ip_range_item = nullptr;
  wxMenuItem* http_server_item = nullptr;
  wxMenuItem* debug_item = nullptr;
  wxMenuItem* run_summary_item = nullptr;
  wxMenuItem* mark_all_seen_item = nullptr;
  wxMenuItem* vavorezi_explore_item = nullptr;
  wxMenuItem* single_command_item = nullptr;
  wxMenuItem* file_transfer_item = nullptr;
  wxMenuItem* documentation_item = nullptr;
  wxMenuItem* about_item = nullptr;

  wxSplitterWindow* splitter = nullptr;
  wxPanel* list_panel = nullptr;
  wxBoxSizer* list_sizer = nullptr;
  wxSearchCtrl* filter_field = nullptr;
  DebugPane* debug_pane = nullptr;
  wxStatusBar* status_bar = nullptr;
};

}  // namespace tavrin
