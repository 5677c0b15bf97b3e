// Driving windows the way their handlers see it, without moving the pointer: pressing a button
// and choosing a menu entry. Free of any test framework, so the manual's picture taker uses it
// too; the callers decide what a missing entry means.
#pragma once

#include <string>

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/tglbtn.h>
#include <wx/window.h>

#include "gui/tavrin_frame.hpp"

namespace tavrin::test {

// Sends the button's (or toggle button's) click event to its handlers.
inline void click(wxWindow* b) {
  wxCommandEvent e(dynamic_cast<wxToggleButton*>(b) ? wxEVT_TOGGLEBUTTON : wxEVT_BUTTON,
                   b->GetId());
  e.SetEventObject(b);
  b->ProcessWindowEvent(e);
}

// Chooses `menu` > `label` in the frame's menu bar; false when there is no such entry.
inline bool try_menu_bar(wxFrame* f, const std::string& menu, const std::string& label) {
  const int id = f->GetMenuBar()->FindMenuItem(wxString::FromUTF8(menu), wxString::FromUTF8(label));
  if (id == wxNOT_FOUND) return false;
  wxCommandEvent e(wxEVT_MENU, id);
  e.SetEventObject(f);
  f->ProcessWindowEvent(e);
  return true;
}

// Chooses `label` in the unit list's context menu, inside the submenu `group` when one is given.
// Returns what was missing ("no submenu X", "no item Y"), or "" once the entry was chosen.
inline std::string try_context_menu(Tavrin_Frame* f, const std::string& group,
                                    const std::string& label) {
  wxMenu* menu = f->context_menu();
  if (!group.empty()) {
    wxMenu* sub = nullptr;
    for (auto* item : menu->GetMenuItems())
      if (item->IsSubMenu() && item->GetItemLabelText().utf8_string() == group)
        sub = item->GetSubMenu();
    if (!sub) return "no submenu " + group;
    menu = sub;
  }
  const int id = menu->FindItem(wxString::FromUTF8(label));
  if (id == wxNOT_FOUND) return "no item " + label;
  wxCommandEvent e(wxEVT_MENU, id);
  e.SetEventObject(menu);
  menu->ProcessEvent(e);
  return "";
}

}  // namespace tavrin::test
