// The Preferences, command-file selection and IP-range dialogs on real windows: controls are
// changed through the toolkit (their own change events run) and the buttons are clicked.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/utf8_path.hpp"
#include "gui/config_preferences.hpp"
#include "gui/ip_list_gen.hpp"
#include "gui/preferences_config.hpp"
#include "gui/support/frame_actions.hpp"
#include "gui/support/gui_test_main.hpp"
#include "gui/support/storage_root.hpp"

namespace tavrin {
namespace {

using test::click;

namespace fs = std::filesystem;

// SetValue alone runs no handler, so the checkbox event is built with the new state in its int and
// processed by the control, letting the dialog's own handler react as it would to a click.
void tick(wxCheckBox* c, bool on) {
  c->SetValue(on);  // SetValue sends no event; the user's click does
  wxCommandEvent e(wxEVT_CHECKBOX, c->GetId());
  e.SetEventObject(c);
  e.SetInt(on);
  c->ProcessWindowEvent(e);
}

// Deleter for unique_ptr that calls Destroy instead of delete, as wx top-level windows are torn
// down.
template <class W>
struct Destroyer {
  void operator()(W* w) const { w->Destroy(); }
};
template <class W>
using DialogPtr = std::unique_ptr<W, Destroyer<W>>;

TEST(PreferencesConfigDialog, OkFollowsTheFilterRule) {
  Preferences prefs;
  int saves = 0;
  // The callback counts saves, so each test can prove when the dialog saved and when it did not.
  DialogPtr<PreferencesConfig> dlg(new PreferencesConfig(nullptr, prefs, [&] { ++saves; }));
  test::show_and_wait(dlg.get());
  EXPECT_TRUE(dlg->ok()->IsEnabled());
  // The network field is disabled while the filter box is unticked.
  EXPECT_FALSE(dlg->cidr()->IsEnabled());

  tick(dlg->subnet_filter(), true);  // empty text with the filter on
  EXPECT_TRUE(dlg->cidr()->IsEnabled());
  EXPECT_FALSE(dlg->ok()->IsEnabled());
  tick(dlg->subnet_filter(), false);
  EXPECT_TRUE(dlg->ok()->IsEnabled());
  EXPECT_FALSE(dlg->cidr_marked_invalid());

  tick(dlg->subnet_filter(), true);
  struct Step {
    const char* text;
    bool ok;
  };
  for (const Step& s :
       {Step{"192.168.71", false}, Step{"192.168.71.0/24", true}, Step{"10.1.2.3/8", false},
        Step{"192.168.71.0/255.255.255.0", true}, Step{"2001:db8::/32", true}, Step{"", false}}) {
    dlg->cidr()->SetValue(s.text);  // sends the text event, as typing does
    EXPECT_EQ(dlg->ok()->IsEnabled(), s.ok) << s.text;
    EXPECT_EQ(dlg->cidr_marked_invalid(), !s.ok) << s.text;
    // The invalid mark is a reddish background: red at 255 and green below 200.
    EXPECT_EQ(dlg->cidr()->GetBackgroundColour() != wxNullColour &&
                  dlg->cidr()->GetBackgroundColour().Red() == 255 &&
                  dlg->cidr()->GetBackgroundColour().Green() < 200,
              !s.ok)
        << s.text;
  }
  // Unticking restores the colour and OK even though the text is still invalid.
  tick(dlg->subnet_filter(), false);
  EXPECT_TRUE(dlg->ok()->IsEnabled());
  EXPECT_FALSE(dlg->cidr_marked_invalid());
  // No button was clicked, so nothing was saved.
  EXPECT_EQ(saves, 0);
}

TEST(PreferencesConfigDialog, OkSavesEveryControlCancelChangesNothing) {
  Preferences prefs;
  prefs.subnet_filter = "10.0.0.0/8";
  int saves = 0;
  {
    // The inner block destroys the dialog before prefs is checked, so the checks see only what
    // Cancel left behind.
    DialogPtr<PreferencesConfig> dlg(new PreferencesConfig(nullptr, prefs, [&] { ++saves; }));
    EXPECT_EQ(dlg->threads()->GetValue(), 10);
    EXPECT_EQ(dlg->cidr()->GetValue(), "10.0.0.0/8");
    dlg->threads()->SetValue(4);
    dlg->cidr()->SetValue("172.16.0.0/12");
    tick(dlg->subnet_filter(), true);
    click(dlg->cancel());
    EXPECT_EQ(dlg->GetReturnCode(), wxID_CANCEL);
  }
  // Cancel leaves every field as it was before the dialog opened.
  EXPECT_EQ(prefs.number_of_threads, 10);
  EXPECT_FALSE(prefs.subnet_filter_enable);
  EXPECT_EQ(prefs.subnet_filter, "10.0.0.0/8");
  EXPECT_EQ(saves, 0);

  DialogPtr<PreferencesConfig> dlg(new PreferencesConfig(nullptr, prefs, [&] {
    ++saves;
    // Runs inside the save callback, proving that the controls are copied into prefs before the
    // callback runs.
    EXPECT_EQ(prefs.number_of_threads, 4);  // the record is filled before the save
  }));
  dlg->threads()->SetValue(4);
  dlg->cidr()->SetValue("not yet a network");  // the filter is off: saved as typed
  click(dlg->ok());
  EXPECT_EQ(dlg->GetReturnCode(), wxID_OK);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(prefs.number_of_threads, 4);
  EXPECT_EQ(prefs.subnet_filter, "not yet a network");
  EXPECT_FALSE(prefs.subnet_filter_enable);
}

// Each test gets a fresh folder with a non-ASCII name and an example_commands subfolder; the
// process id in the name keeps concurrent runs apart.
class ConfigPreferencesDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder name outside ASCII: on Windows a narrow path is in the ANSI code page, not UTF-8.
    dir_ = fs::temp_directory_path() / path_from_utf8("tavrin-gui-selection-M\xc3\xbcller-" +
                                                      std::to_string(test::process_id()));
    // Clears leftovers from an earlier run with the same process id.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "example_commands");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const fs::path& rel, const std::string& text) {
    // Native separators, so that utf8_of of the returned path matches the keys the dialog uses for
    // the files it lists.
    const fs::path path = (dir_ / rel).make_preferred();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

TEST_F(ConfigPreferencesDialog, SelectionListsValidFilesAndSaveRewritesThemAll) {
  auto example = write("example_commands/ex.json",
                       R"({"configuration_name":"Ex","enabled":true,"commands":[{"name":"A"}]})");
  auto custom = write("mine.json", R"({"configuration_name":"Mine","commands":[{"name":"B"}]})");
  write("broken.json", "{oops");
  std::vector<wxString> boxes_shown;
  DialogPtr<ConfigPreferences> dlg(
      new ConfigPreferences(nullptr, dir_, [&](const wxString& text, const wxString&, long) {
        boxes_shown.push_back(text);
        return wxOK;
      }));
  const auto& checks = dlg->check_boxes();
  // Only two boxes: the file that is not valid JSON is left out of the list.
  ASSERT_EQ(checks.size(), 2u);
  auto* ex = checks.at(utf8_of(example));
  auto* mine = checks.at(utf8_of(custom));
  EXPECT_TRUE(ex->GetValue());
  EXPECT_FALSE(mine->GetValue());  // no "enabled" key
  // The tooltip lists each command's name under a heading.
  EXPECT_EQ(mine->GetToolTipText(), "Commands Available\n==============\n\nB\n");

  mine->SetValue(true);
  // The removed file is reported in a box, and the custom file is still written.
  fs::remove(example);  // gone before Save: reported, the other file is still written
  wxButton* save = nullptr;
  // The Save button is found by its label among the dialog's direct children.
  for (auto* child : dlg->GetChildren())
    if (auto* b = dynamic_cast<wxButton*>(child); b && b->GetLabel() == "Save") save = b;
  ASSERT_NE(save, nullptr);
  click(save);
  // Save ends the dialog with return code 1.
  EXPECT_EQ(dlg->GetReturnCode(), 1);
  ASSERT_EQ(boxes_shown.size(), 1u);
  EXPECT_NE(boxes_shown[0].find(wxString::FromUTF8(utf8_of(example))), wxString::npos);
  // The file is rewritten with four-space indentation, its keys in their original order and
  // "enabled" appended last.
  EXPECT_EQ(read(custom),
            "{\n    \"configuration_name\": \"Mine\",\n    \"commands\": [\n        {\n"
            "            \"name\": \"B\"\n        }\n    ],\n    \"enabled\": true\n}");
}

TEST(IpListGenDialog, HintsQuestionAndErrors) {
  std::vector<std::pair<wxString, wxString>> asked;  // (caption, text)
  int answer = wxCANCEL;
  DialogPtr<IpListGen> dlg(
      new IpListGen(nullptr, [&](const wxString& text, const wxString& caption, long) {
        asked.emplace_back(caption, text);
        return answer;
      }));
  // The background before any typing, used to check that empty text restores it.
  const wxColour normal = dlg->start_ip()->GetBackgroundColour();
  // A partial address turns the field yellow, a complete one green, and empty text back to normal.
  dlg->start_ip()->SetValue("192.168.1.");
  const wxColour yellow = dlg->start_ip()->GetBackgroundColour();
  EXPECT_EQ(yellow.Red(), 255);
  EXPECT_EQ(yellow.Blue(), 102);
  dlg->start_ip()->SetValue("192.168.1.7");
  EXPECT_EQ(dlg->start_ip()->GetBackgroundColour().Green(), 238);
  dlg->start_ip()->SetValue("");
  EXPECT_EQ(dlg->start_ip()->GetBackgroundColour(), normal);

  dlg->start_ip()->SetValue("192.168.1.10");
  // With the end address empty an error box is shown and no list is made.
  click(dlg->add());  // End IP empty
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, "Error generating list");
  EXPECT_TRUE(asked[0].second.StartsWith("Unable to generate a list\r"));
  EXPECT_TRUE(dlg->ip_list.empty());

  dlg->start_ip()->SetValue("10.0.0.1");
  dlg->end_ip()->SetValue("10.0.1.245");  // 501 addresses: asked, and Cancel keeps the dialog
  click(dlg->add());
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].first, "Creating IP list");
  EXPECT_NE(asked[1].second.find("This will create 501 IP's"), wxString::npos);
  EXPECT_TRUE(dlg->ip_list.empty());
  // After Cancel the dialog has not ended with code 1 and holds no list.
  EXPECT_NE(dlg->GetReturnCode(), 1);

  answer = wxOK;
  // The same range with OK answered: the list is filled and the dialog ends with code 1.
  click(dlg->add());
  EXPECT_EQ(dlg->GetReturnCode(), 1);
  ASSERT_EQ(dlg->ip_list.size(), 501u);
  EXPECT_EQ(dlg->ip_list.front(), "10.0.0.1");
  EXPECT_EQ(dlg->ip_list.back(), "10.0.1.245");

  dlg->start_ip()->SetValue("192.168.1.250");
  dlg->end_ip()->SetValue("192.168.2.5");
  click(dlg->add());
  EXPECT_EQ(asked.size(), 3u);  // twelve addresses: no question
  EXPECT_EQ(dlg->ip_list.size(), 12u);
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  return tavrin::test::run_gui_tests(argc, argv);
}
