// Driving the main window from tests: a missing menu entry fails the test.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "gui/support/window_driving.hpp"

namespace tavrin::test {

// Chooses `menu` > `label` in the main window's menu bar.
inline void choose_in_menu_bar(Tavrin_Frame* f, const std::string& menu, const std::string& label) {
  ASSERT_TRUE(try_menu_bar(f, menu, label)) << menu << " > " << label;
}

// Chooses `label` in the unit list's context menu, inside the submenu `group` when one is given.
inline void choose_in_context_menu(Tavrin_Frame* f, const std::string& group,
                                   const std::string& label) {
  const std::string missing = try_context_menu(f, group, label);
  ASSERT_EQ(missing, "");
}

}  // namespace tavrin::test
