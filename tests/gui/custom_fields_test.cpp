// The user-input dialog of command dispatch, shown modally as dispatch shows it and answered with
// real clicks and keys: its title, a fresh set of defaults for every unit, and the result of each
// way out (Apply, Cancel, Abort, Escape, the close box).
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include "gui/custom_fields.hpp"
#include "gui/support/gui_test_main.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::pump_events;
using test::run_until;

Command set_name_command() {
  Command c;
  c.name = "Set Name";
  c.method = "telnet";
  UserInputField name;
  name.display_name = "Name";
  name.default_value = "ctrl-";
  UserInputField room;
  room.display_name = "Room";
  room.default_value = "101";
  c.user_input.user_input_fields = {name, room};
  return c;
}

UnitPtr unit(const std::string& ip, const std::string& mac) {
  UnitFields f;
  f.ip_address = ip;
  f.mac_address = mac;
  return make_unit(std::move(f));
}

// Puts the pointer over a window (there is no window manager: keys go where the pointer is).
void point_at(wxWindow* w) {
  wxUIActionSimulator sim;
  const wxRect r = w->GetScreenRect();
  sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
  pump_events(50ms);
}

void click(wxWindow* w) {
  point_at(w);
  wxUIActionSimulator().MouseClick();
}

// Shows the dialog modally, as dispatch does, and runs answer inside its modal loop once it is
// on screen. Returns ShowModal's result; what answer saw is checked by answer itself.
int show_modal_and(CustomFields& dlg, const std::function<void()>& answer) {
  bool answered = false;
  dlg.CallAfter([&] {
    run_until([&] { return dlg.IsShownOnScreen() && dlg.GetClientSize().x > 0; });
    pump_events(100ms);
    answer();
    answered = true;
    // The answer ends the loop; a dialog still open after this long was not answered. (Ending
    // hides the dialog at once; on Windows it stays modal until its loop has returned.)
    if (!run_until([&] { return !dlg.IsShown(); }, 5s)) dlg.EndModal(-1);
  });
  const int result = dlg.ShowModal();
  EXPECT_TRUE(answered);
  return result;
}

TEST(CustomFieldsDialog, TitleAndRowsComeFromTheCommandAndTheUnit) {
  const Command command = set_name_command();
  CustomFields dlg(nullptr, command, unit("192.168.1.23", "00:60:9f:12:ab:cd"));
  EXPECT_EQ(dlg.GetTitle(), "Set Name :: 192.168.1.23 00:60:9f:12:ab:cd");
  ASSERT_EQ(dlg.texts().size(), 2u);
  EXPECT_EQ(dlg.texts()[0]->GetValue(), "ctrl-");
  EXPECT_EQ(dlg.texts()[1]->GetValue(), "101");
  EXPECT_EQ(dlg.apply()->GetLabel(), "Apply");
  EXPECT_EQ(dlg.cancel()->GetLabel(), "Cancel");
  EXPECT_EQ(dlg.abort()->GetLabel(), "Abort");
}

TEST(CustomFieldsDialog, EveryUnitStartsFromTheDefaultsAndApplyTakesWhatWasTyped) {
  const Command command = set_name_command();
  // What dispatch does for two units: one dialog per unit, each shown and destroyed in turn.
  std::vector<std::vector<std::string>> taken;
  for (const auto& u : {unit("10.0.0.1", "aa"), unit("10.0.0.2", "bb")}) {
    CustomFields dlg(nullptr, command, u);
    EXPECT_EQ(dlg.texts()[0]->GetValue(), "ctrl-") << "the defaults, not the previous unit's text";
    const int result = show_modal_and(dlg, [&] {
      click(dlg.texts()[0]);
      dlg.texts()[0]->SetInsertionPointEnd();
      wxUIActionSimulator().Text(u->ip_address() == "10.0.0.1" ? "7" : "8");
      run_until([&] { return dlg.texts()[0]->GetValue().length() == 6; });
      click(dlg.apply());
    });
    EXPECT_EQ(result, 1);
    taken.push_back(dlg.values());
  }
  EXPECT_EQ(taken, (std::vector<std::vector<std::string>>{{"ctrl-7", "101"}, {"ctrl-8", "101"}}));
}

TEST(CustomFieldsDialog, EachWayOutGivesItsResult) {
  const Command command = set_name_command();
  struct Case {
    const char* way;
    int result;
  };
  for (const Case& c :
       {Case{"Cancel", 0}, Case{"Abort", 2}, Case{"Escape", 5101}, Case{"close box", 5101}}) {
    CustomFields dlg(nullptr, command, unit("10.0.0.5", "cc"));
    const std::string way = c.way;
    const int result = show_modal_and(dlg, [&] {
      if (way == "Cancel") {
        click(dlg.cancel());
      } else if (way == "Abort") {
        click(dlg.abort());
      } else if (way == "Escape") {
        click(dlg.texts()[1]);
        wxUIActionSimulator().Char(WXK_ESCAPE);
      } else {
        wxCloseEvent close(wxEVT_CLOSE_WINDOW, dlg.GetId());
        close.SetEventObject(&dlg);
        close.SetCanVeto(true);
        dlg.GetEventHandler()->ProcessEvent(close);
      }
    });
    EXPECT_EQ(result, c.result) << c.way;
  }
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  return tavrin::test::run_gui_tests(argc, argv);
}
