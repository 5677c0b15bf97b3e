// Driving windows the way their handlers see it: pressing a button and choosing a menu entry of
// the main window, without moving the pointer.
#pragma once

#include <string>

#include <gtest/gtest.h>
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

// Chooses `menu` > `label` in the main window's menu bar.
inline void choose_in_menu_bar(Tavrin_Frame* f, const std::string& menu, const std::string& label) {
  int id = f->GetMenuBar()->FindMenuItem(wxString::FromUTF8(menu), wxString::FromUTF8(label));
  ASSERT_NE(id, wxNOT_FOUND) << menu << " > " << label;
  wxCommandEvent e(wxEVT_MENU, id);
  e.SetEventObject(f);
  f->ProcessWindowEvent(e);
}

// Chooses `label` in the unit list's context menu, inside the submenu `group` when one is given.
inline void choose_in_context_menu(Tavrin_Frame* f, const std::string& group,
                                   const std::string& label) {
  wxMenu* menu = f->context_menu();
  if (!group.empty()) {
    wxMenu* sub = nullptr;
    for (auto* item : menu->GetMenuItems())
      if (item->IsSubMenu() && item->GetItemLabelText().utf8_string() == group)
        sub = item->GetSubMenu();
    ASSERT_NE(sub, nullptr) << "no submenu " << group;
    menu = sub;
  }
  int id = menu->FindItem(wxString::FromUTF8(label));
  ASSERT_NE(id, wxNOT_FOUND) << "no item " << label;
  wxCommandEvent e(wxEVT_MENU, id);
  e.SetEventObject(menu);
  menu->ProcessEvent(e);
}

}  // namespace tavrin::test
