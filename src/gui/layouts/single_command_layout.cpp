/*
 * Builds the single-command dialog, which cannot be sized below 800 by 300. An unlabelled box
 * holds two rows: first the action, body and "Send", then the history and "Clear". Below the box,
 * the read-only log takes all the height the dialog gains, and "Clear Log" sits under it at the
 * right.
 */
#include "gui/layouts/single_command_layout.hpp"

#include <wx/sizer.h>
#include <wx/statbox.h>

namespace tavrin {

SingleCommandLayout::SingleCommandLayout(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(800, 300),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  SetMinSize(wxSize(800, 300));
  auto* top = new wxBoxSizer(wxVERTICAL);

  auto* box = new wxStaticBoxSizer(wxVERTICAL, this, wxEmptyString);
  wxWindow* inside = box->GetStaticBox();

  auto* command_row = new wxBoxSizer(wxHORIZONTAL);
  // The four actions are passed with their count of 4. Selection 0 makes "get" the starting
  // action.
  const wxString actions[] = {"get", "set", "exec", "disco"};
  action_choice = new wxChoice(inside, wxID_ANY, wxDefaultPosition, wxDefaultSize, 4, actions);
  action_choice->SetMinSize(wxSize(100, -1));
  action_choice->SetSelection(0);
  command_row->Add(action_choice, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  // wxTE_PROCESS_ENTER lets Enter in the body send a text-enter event rather than reach the
  // dialog.
  body_text = new wxTextCtrl(inside, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxTE_PROCESS_ENTER);
  command_row->Add(body_text, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  send_button = new wxButton(inside, wxID_ANY, "Send");
  command_row->Add(send_button, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  box->Add(command_row, 0, wxEXPAND);

  auto* history_row = new wxBoxSizer(wxHORIZONTAL);
  history_label = new wxStaticText(inside, wxID_ANY, "History");
  // This 100-pixel minimum matches the action choice's, so the body field and the history choice
  // start at the same x.
  history_label->SetMinSize(wxSize(100, -1));
  history_row->Add(history_label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  history_choice = new wxChoice(inside, wxID_ANY);
  history_row->Add(history_choice, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  clear_button = new wxButton(inside, wxID_ANY, "Clear");
  history_row->Add(clear_button, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  box->Add(history_row, 0, wxEXPAND);

  top->Add(box, 0, wxEXPAND | wxALL, 5);

  log_text = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_READONLY);
  log_text->SetMinSize(wxSize(-1, 50));
  top->Add(log_text, 1, wxEXPAND | wxLEFT | wxRIGHT, 5);
  clear_log_button = new wxButton(this, wxID_ANY, "Clear Log");
  top->Add(clear_log_button, 0, wxALIGN_RIGHT | wxALL, 5);

  SetSizer(top);
  Layout();
}

}  // namespace tavrin
