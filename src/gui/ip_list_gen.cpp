// IP-range dialog behaviour.
#include "gui/ip_list_gen.hpp"

#include "gui/dialog_util.hpp"

#include <stdexcept>

#include <wx/msgdlg.h>

#include "core/ip_range.hpp"

namespace tavrin {

namespace {
// Backgrounds for a box whose text address_hint reports as valid, and for one it reports as
// invalid.
const wxColour kValidBackground(144, 238, 144);
const wxColour kInvalidBackground(255, 255, 102);
}  // namespace

IpListGen::IpListGen(wxWindow* parent, MessageBoxFn message_box)
    : AddIPRange(parent), message_box_(std::move(message_box)) {
  // An empty message_box means the real wxMessageBox, owned by this dialog.
  if (!message_box_) {
    message_box_ = [this](const wxString& text, const wxString& caption, long style) {
      return wxMessageBox(text, caption, style, this);
    };
  }
  // Both address boxes share on_text, which finds the edited box from the event object.
  start_ip_text->Bind(wxEVT_TEXT, &IpListGen::on_text, this);
  end_ip_text->Bind(wxEVT_TEXT, &IpListGen::on_text, this);
  add_button->Bind(wxEVT_BUTTON, &IpListGen::on_add, this);
  cancel_button->Bind(wxEVT_BUTTON, &IpListGen::on_cancel, this);
}

void IpListGen::on_text(wxCommandEvent& event) {
  auto* box = dynamic_cast<wxTextCtrl*>(event.GetEventObject());
  if (!box) return;
  // wxNullColour restores the box's default background. Refresh repaints it at once, so the colour
  // follows every keystroke.
  switch (address_hint(box->GetValue().utf8_string())) {
    case AddressHint::normal:
      box->SetBackgroundColour(wxNullColour);
      break;
    case AddressHint::valid:
      box->SetBackgroundColour(kValidBackground);
      break;
    case AddressHint::invalid:
      box->SetBackgroundColour(kInvalidBackground);
      break;
  }
  box->Refresh();
}

void IpListGen::on_add(wxCommandEvent&) {
  try {
    Ipv4Range range(start_ip_text->GetValue().utf8_string(), end_ip_text->GetValue().utf8_string());
    // A range that is too large is thrown as invalid_argument, so it reaches the same error box as
    // a malformed address and the dialog stays open.
    if (range.too_large()) throw std::invalid_argument(ip_range_too_large(range.size()));
    // The size is known from the two ends: nothing is generated before the user agrees.
    if (range.needs_confirmation() &&
        message_box_(ip_range_question(range.size()), "Creating IP list", wxOK | wxCANCEL) != wxOK)
      return;
    // ip_list is replaced only after every check has passed. A declined confirmation returns
    // earlier and leaves both the list and the dialog as they were.
    ip_list = range.generate();
  } catch (const std::invalid_argument& e) {
    // Only invalid_argument is caught here; the dialog shows the message and stays open for
    // another try.
    message_box_("Unable to generate a list\r" + wxString::FromUTF8(e.what()),
                 "Error generating list", wxOK | wxICON_ERROR);
    return;
  }
  // The dialog closes with 1 only once ip_list holds the generated addresses.
  close_with(1);
}

void IpListGen::on_cancel(wxCommandEvent&) {
  close_with(0);
}

void IpListGen::close_with(int code) {
  close_dialog_with(*this, code);
}

}  // namespace tavrin
