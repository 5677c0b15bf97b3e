// Main window layout.
#include "gui/layouts/tavrin_frame_layout.hpp"

namespace tavrin {

TavrinFrame::TavrinFrame(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(876, 603),
              wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL) {
  // Every menu item takes wxID_ANY, so each gets a fresh id. The item pointers kept in the members
  // are what handlers must be bound to.
  menu_bar = new wxMenuBar();

  file_menu = new wxMenu();
  new_configuration_item = file_menu->Append(wxID_ANY, "New Configuraton");
  open_configuration_item = file_menu->Append(wxID_ANY, "Open Configuraton...");
  export_csv_item = file_menu->Append(wxID_ANY, "Export to CSV");
  // The third argument of Append is the item's help string, which the frame shows in the status
  // bar's first field while the item is highlighted.
  import_descriptor_item =
      file_menu->Append(wxID_ANY, "Import Descriptor",
                        "This will import a JSON descriptor file and open it in VAvorezi Explorer");
  quit_item = file_menu->Append(wxID_ANY, "Quit", "Why not!");
  menu_bar->Append(file_menu, "File");

  edit_menu = new wxMenu();
  preferences_item = edit_menu->Append(wxID_ANY, "Preferences");
  menu_bar->Append(edit_menu, "Edit");

  configuration_menu = new wxMenu();
  select_configuration_item = configuration_menu->Append(wxID_ANY, "Select");
  menu_bar->Append(configuration_menu, "Configuration");

  tools_menu = new wxMenu();
  ping_devices_item = tools_menu->Append(wxID_ANY, "Ping Devices");
  add_line_item = tools_menu->Append(wxID_ANY, "Add line item");
  add_ip_range_item = tools_menu->Append(wxID_ANY, "Add a range of IP's");
  http_server_item = tools_menu->Append(wxID_ANY, "Simple HTTP Server");
  debug_item = tools_menu->AppendCheckItem(wxID_ANY, "Debug");
  tools_menu->AppendSeparator();
  run_summary_item = tools_menu->Append(wxID_ANY, "Run Summary",
                                        "Progress and results of the commands run on units");
  mark_all_seen_item = tools_menu->Append(wxID_ANY, "Mark All Seen",
                                          "Units that arrived are no longer shown in bold");
  menu_bar->Append(tools_menu, "Tools");

  vavorezi_menu = new wxMenu();
  vavorezi_explore_item = vavorezi_menu->Append(wxID_ANY, "Launch VAvorezi Explore");
  single_command_item = vavorezi_menu->Append(wxID_ANY, "Single Command");
  file_transfer_item = vavorezi_menu->Append(wxID_ANY, "VAvorezi File Transfer");
  menu_bar->Append(vavorezi_menu, "VAvorezi");

  about_menu = new wxMenu();
  documentation_item = about_menu->Append(wxID_ANY, "Documentation");
  about_item = about_menu->Append(wxID_ANY, "About");
  menu_bar->Append(about_menu, "About");
  SetMenuBar(menu_bar);

  auto* top = new wxBoxSizer(wxVERTICAL);
  splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxSP_3D | wxSP_3DSASH | wxSP_LIVE_UPDATE);
  // Gravity 0.0 makes the top or left pane keep its size while the other pane takes every change
  // when the window is resized.
  splitter->SetSashGravity(0.0);
  // There is no minimum pane size, so the sash can be dragged until a pane has no size at all.
  splitter->SetMinimumPaneSize(0);
  list_panel = new wxPanel(splitter, wxID_ANY);
  list_sizer = new wxBoxSizer(wxVERTICAL);
  filter_field = new wxSearchCtrl(list_panel, wxID_ANY);
  filter_field->SetDescriptiveText("Filter");
  filter_field->ShowCancelButton(true);
  // Proportion 0 keeps the filter field at its own height, and wxEXPAND stretches it across the
  // panel, with 2 pixels below it.
  list_sizer->Add(filter_field, 0, wxEXPAND | wxBOTTOM, 2);
  list_panel->SetSizer(list_sizer);
  debug_pane = new DebugPane(splitter);
  // The splitter starts unsplit with list_panel as its only pane. debug_pane is the splitter's
  // child but is not put in a pane here.
  splitter->Initialize(list_panel);
  top->Add(splitter, 1, wxEXPAND, 0);
  SetSizer(top);

  // This creates two status fields with a size grip. Layout then fits the splitter into the client
  // area that remains above them.
  status_bar = CreateStatusBar(2, wxSTB_SIZEGRIP);
  Layout();
}

}  // namespace tavrin
