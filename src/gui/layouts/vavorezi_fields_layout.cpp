/*
 * Builds a resizable dialog with a scrolled body above a right-aligned row of four buttons.
 * body_box is the unlabelled static box sizer that holds the body's content.
 */
#include "gui/layouts/vavorezi_fields_layout.hpp"

namespace tavrin {

VAvorezi::VAvorezi(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  body_scroll =
      new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL);
  // A rate of 5 pixels per step on both axes turns on scrolling once the body's content outgrows
  // the visible area.
  body_scroll->SetScrollRate(5, 5);
  body_box = new wxStaticBoxSizer(wxVERTICAL, body_scroll, wxEmptyString);
  body_scroll->SetSizer(body_box);
  sizer->Add(body_scroll, 1, wxEXPAND | wxALL, 5);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  query_button = new wxButton(this, wxID_ANY, "Query All Values");
  show_hidden_button = new wxToggleButton(this, wxID_ANY, "Show Hidden");
  download_button = new wxButton(this, wxID_ANY, "Download Descriptor");
  close_button = new wxButton(this, wxID_ANY, "Close");
  for (wxWindow* b : std::initializer_list<wxWindow*>{query_button, show_hidden_button,
                                                      download_button, close_button})
    buttons->Add(b, 0, wxALL, 5);
  sizer->Add(buttons, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 5);
  // SetSizerAndFit sizes the dialog to its content, since the constructor passes wxDefaultSize.
  SetSizerAndFit(sizer);
}

}  // namespace tavrin
