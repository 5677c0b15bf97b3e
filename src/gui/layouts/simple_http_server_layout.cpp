// The simple HTTP server window's controls.
#include "gui/layouts/simple_http_server_layout.hpp"

#include <algorithm>

#include <wx/statbox.h>
#include <wx/statline.h>

namespace tavrin {

SimpleHttpServerLayout::SimpleHttpServerLayout(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Simple HTTP Server", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  auto* top = new wxBoxSizer(wxVERTICAL);

  auto* directory_row = new wxBoxSizer(wxHORIZONTAL);
  directory_label = new wxStaticText(this, wxID_ANY, "Serving Directory");
  // The label is at least 100 pixels wide, or its own best width if that is wider: a 90-pixel
  // label gets 100, so the folder and port controls start at the same x.
  directory_label->SetMinSize(wxSize(std::max(100, directory_label->GetBestSize().x), -1));
  directory_row->Add(directory_label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  directory_picker =
      new wxDirPickerCtrl(this, wxID_ANY, wxEmptyString, "Select a folder", wxDefaultPosition,
                          wxDefaultSize, wxDIRP_DEFAULT_STYLE | wxDIRP_USE_TEXTCTRL);
  directory_row->Add(directory_picker, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  top->Add(directory_row, 0, wxEXPAND);

  auto* port_row = new wxBoxSizer(wxHORIZONTAL);
  port_label = new wxStaticText(this, wxID_ANY, "Serving on Port");
  port_label->SetMinSize(wxSize(std::max(100, port_label->GetBestSize().x), -1));
  port_row->Add(port_label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  // The spacer pushes the port field and "Start" to the right edge of the row.
  port_row->AddStretchSpacer();
  // wxTE_PROCESS_ENTER makes Enter in the port field send a text-enter event instead of passing it
  // to the dialog.
  port_text =
      new wxTextCtrl(this, wxID_ANY, "8000", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
  port_row->Add(port_text, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  start_button = new wxButton(this, wxID_ANY, "Start");
  port_row->Add(start_button, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  top->Add(port_row, 0, wxEXPAND);

  top->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT, 5);

  auto* logs = new wxStaticBoxSizer(wxVERTICAL, this, "Logs");
  log_text = new wxTextCtrl(logs->GetStaticBox(), wxID_ANY, wxEmptyString, wxDefaultPosition,
                            wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
  log_text->SetMinSize(wxSize(-1, 120));
  logs->Add(log_text, 1, wxEXPAND | wxALL, 5);
  // The Logs box is the only part with proportion 1, so only it grows when the dialog is made
  // taller; the log's 120-pixel minimum height is its floor.
  top->Add(logs, 1, wxEXPAND | wxALL, 5);

  auto* test_row = new wxBoxSizer(wxHORIZONTAL);
  test_label = new wxStaticText(this, wxID_ANY, "Test in browser");
  test_row->Add(test_label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  url_choice = new wxChoice(this, wxID_ANY);
  test_row->Add(url_choice, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  // The choice and this spacer both have proportion 1, so spare width is split evenly: 200 extra
  // pixels give the choice 100.
  test_row->AddStretchSpacer();
  clear_log_button = new wxButton(this, wxID_ANY, "Clear Log");
  test_row->Add(clear_log_button, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  top->Add(test_row, 0, wxEXPAND);

  SetSizer(top);
  // The minimum is set before Fit, so Fit never makes the dialog smaller than 500 by 300.
  SetMinSize(wxSize(500, 300));
  Fit();
  Centre();
}

}  // namespace tavrin
