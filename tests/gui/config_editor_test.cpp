// The command-file editor under Xvfb, opened from the main window's "File" menu: the panels it
// builds from the records, the structural buttons, the marks of the checks, and new, open, save
// and close against real files in a temporary storage folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <wx/log.h>
#include <wx/menu.h>
#include <wx/stattext.h>

#include "core/command_loader.hpp"
#include "core/config_validation.hpp"
#include "core/utf8_path.hpp"
#include "gui/config_creator.hpp"
#include "gui/support/storage_root.hpp"
#include "gui/tavrin_frame.hpp"
#include "support/frame_actions.hpp"
#include "support/gui_test_main.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

void choose(wxChoice* c, const std::string& value) {
  ASSERT_NE(c->FindString(value), wxNOT_FOUND) << value;
  c->SetStringSelection(value);
  wxCommandEvent e(wxEVT_CHOICE, c->GetId());
  e.SetEventObject(c);
  e.SetInt(c->GetSelection());
  e.SetString(value);
  c->ProcessWindowEvent(e);
}

void tick(wxCheckBox* b, bool value) {
  b->SetValue(value);
  wxCommandEvent e(wxEVT_CHECKBOX, b->GetId());
  e.SetEventObject(b);
  e.SetInt(value ? 1 : 0);
  b->ProcessWindowEvent(e);
}

void choose_in_editor_menu(ConfigCreator* editor, const std::string& label) {
  int id = editor->editor_menu_bar()->FindMenuItem("File", wxString::FromUTF8(label));
  ASSERT_NE(id, wxNOT_FOUND) << label;
  wxCommandEvent e(wxEVT_MENU, id);
  e.SetEventObject(editor);
  editor->ProcessWindowEvent(e);
}

bool is_red(wxTextCtrl* t) {
  return t->UseBackgroundColour() && t->GetBackgroundColour() == wxColour(255, 0, 0);
}

bool is_plain(wxTextCtrl* t) {
  return !t->UseBackgroundColour() && t->GetToolTipText().empty();
}

std::vector<std::string> command_names(ConfigCreator* e) {
  std::vector<std::string> out;
  for (const auto& c : e->config_file()->commands) out.push_back(c.name.value_or("<null>"));
  return out;
}

class ConfigEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    delete wxLog::SetActiveTarget(new wxLogStderr());
    root_ = test::fresh_storage_root("tavrin-editor-");
    FrameHooks h;
    h.message_box = [this](const wxString& text, const wxString& caption, long) {
      boxes_.push_back((caption + "|" + text).utf8_string());
      if (answers_.empty()) return wxOK;
      int a = answers_.front();
      answers_.pop_front();
      return a;
    };
    h.exit_process = [] {};
    h.choose_file = [this](const wxString& message, const wxString& folder,
                           const wxString& filter) {
      dialogs_.push_back("open|" + (message + "|" + folder + "|" + filter).utf8_string());
      return wxString::FromUTF8(open_path_.string());
    };
    h.choose_save_file = [this](const wxString& message, const wxString& folder,
                                const wxString& filter) {
      dialogs_.push_back("save|" + (message + "|" + folder + "|" + filter).utf8_string());
      return wxString::FromUTF8(save_path_.string());
    };
    h.start_discovery = false;
    frame_ = new Tavrin_Frame(nullptr, h);
    test::show_and_wait(frame_);
  }
  void TearDown() override {
    for (auto* e : editors()) e->Destroy();
    frame_->Destroy();
    test::pump_events(std::chrono::milliseconds(50));
    fs::remove_all(root_);
  }

  // The editors open now (a closed one waits for deletion and no longer counts).
  std::vector<ConfigCreator*> editors() const {
    std::vector<ConfigCreator*> out;
    for (auto* w : wxTopLevelWindows)
      if (auto* e = dynamic_cast<ConfigCreator*>(w);
          e && !e->closed() && !wxPendingDelete.Member(e))
        out.push_back(e);
    return out;
  }

  ConfigCreator* new_editor() {
    test::choose_in_menu_bar(frame_, "File", "New Configuraton");
    auto open = editors();
    return open.empty() ? nullptr : open.back();
  }

  ConfigCreator* open_editor(const fs::path& file) {
    open_path_ = file;
    test::choose_in_menu_bar(frame_, "File", "Open Configuraton...");
    auto open = editors();
    return open.empty() ? nullptr : open.back();
  }

  fs::path storage() const { return root_ / "Tavrin"; }

  fs::path root_;
  Tavrin_Frame* frame_ = nullptr;
  std::vector<std::string> boxes_;
  std::deque<int> answers_;
  std::vector<std::string> dialogs_;
  fs::path open_path_;
  fs::path save_path_;
};

// A telnet command with one column and every kind of step the tests need, as a file.
const char* kTelnetFile = R"json({
    "configuration_name": "Lab",
    "enabled": true,
    "commands": [
        {
            "name": "Read Serial",
            "method": "telnet",
            "steps": [
                {"action": "send", "command": "show serial"},
                {"action": "read_until", "command": ">"},
                {"action": "regex", "regex": [{"pattern": "SN: (?P<serial>\\S+)"}]}
            ],
            "columns": [{"title": "Serial", "attribute": "serial"}],
            "user_input": {"user_input_fields": [{"display_name": "Who"}]},
            "extra_member": 1
        }
    ]
})json";

fs::path gui_fixture(const std::string& name) {
  return fs::path(TAVRIN_SOURCE_DIR) / "tests" / "gui" / "fixtures" / name;
}

// Every text control under w that is red, shown or not.
int count_red(wxWindow* w) {
  int n = 0;
  if (auto* t = dynamic_cast<wxTextCtrl*>(w); t && is_red(t)) ++n;
  for (wxWindow* child : w->GetChildren()) n += count_red(child);
  return n;
}

// "command|field|tip" for each field the editor shows red, found through the fields the checks
// cover (the command is "" for the configuration name).
std::set<std::string> red_fields(ConfigCreator* e) {
  std::set<std::string> out;
  auto add = [&](const FieldRef& ref) {
    wxTextCtrl* t = e->field_control(ref);
    if (!t || !is_red(t)) return;
    const std::string command = ref.field == EditorField::configuration_name
                                    ? ""
                                    : e->config_file()->commands[ref.command].name.value_or("");
    out.insert(command + "|" + field_path(ref) + "|" + t->GetToolTipText().utf8_string());
  };
  add(FieldRef{EditorField::configuration_name});
  const auto& commands = e->config_file()->commands;
  for (std::size_t p = 0; p < commands.size(); ++p) {
    add(FieldRef{EditorField::command_name, p});
    add(FieldRef{EditorField::warning, p});
    for (std::size_t s = 0; s < commands[p].steps.size(); ++s) {
      const Step& step = commands[p].steps[s];
      add(FieldRef{EditorField::step_main, p, s});
      add(FieldRef{
          step.action == "read_until" ? EditorField::step_timeout : EditorField::step_second, p,
          s});
      for (std::size_t r = 0; r < step.regex.size(); ++r)
        add(FieldRef{EditorField::pattern, p, s, r});
    }
    for (std::size_t i = 0; i < commands[p].user_input.user_input_fields.size(); ++i)
      add(FieldRef{EditorField::display_name, p, i});
    for (std::size_t i = 0; i < commands[p].columns.size(); ++i)
      for (auto f :
           {EditorField::column_title, EditorField::column_attribute, EditorField::column_width})
        add(FieldRef{f, p, i});
  }
  return out;
}

// What `tavrin-cli check` says about a file, in the form of red_fields; status is its exit code.
std::set<std::string> check_marks(const fs::path& file, int& status) {
#ifdef _WIN32
  // cmd.exe drops the outer quotes of a command line that starts with one.
  const std::string cmd = "\"\"" + (fs::path(TAVRIN_BINARY_DIR) / "tavrin-cli.exe").string() +
                          "\" check \"" + file.string() + "\"\"";
  FILE* pipe = ::_popen(cmd.c_str(), "rb");
#else
  const std::string cmd = "'" + (fs::path(TAVRIN_BINARY_DIR) / "tavrin-cli").string() +
                          "' check '" + file.string() + "'";
  FILE* pipe = ::popen(cmd.c_str(), "r");
#endif
  std::set<std::string> out;
  if (!pipe) {
    status = -1;
    return out;
  }
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
#ifdef _WIN32
  status = ::_pclose(pipe);
  std::erase(text, '\r');
#else
  const int rc = ::pclose(pipe);
  status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#endif
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto j = ordered_json::parse(line);
    if (j.contains("error")) {
      out.insert("error|" + j["error"].get<std::string>());
      continue;
    }
    out.insert((j["command"].is_null() ? "" : j["command"].get<std::string>()) + "|" +
               j["field"].get<std::string>() + "|" + j["message"].get<std::string>());
  }
  return out;
}

}  // namespace

// A file with an empty and a numeric timeout, numeric attributes and widths: the window marks
// exactly what `tavrin-cli check` reports, shows the file's values, and saves what it shows.
TEST_F(ConfigEditorTest, TheWindowAndCheckJudgeAFileAlikeAndSavingKeepsItsValues) {
  const fs::path file = root_ / "agrees.json";
  fs::copy_file(gui_fixture("editor_agrees.json"), file);
  int status = -1;
  const std::set<std::string> checked = check_marks(file, status);
  EXPECT_EQ(status, 1);

  ConfigCreator* e = open_editor(file);
  ASSERT_NE(e, nullptr);
  const auto& panels = e->command_panels();
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(panels[0].steps[1].second_text->GetValue(), "5");
  EXPECT_EQ(panels[0].steps[2].second_text->GetValue(), "12");
  EXPECT_EQ(panels[0].columns[1].width_text->GetValue(), "99999999999999999999");
  EXPECT_EQ(panels[1].steps[0].second_text->GetValue(), "7");
  EXPECT_EQ(panels[1].steps[1].second_text->GetValue(), "3");
  EXPECT_EQ(panels[1].columns[0].attribute_text->GetValue(), "7");

  const std::set<std::string> shown = red_fields(e);
  EXPECT_EQ(shown, (std::set<std::string>{
                       "Read Firmware|columns[1].width|Must be at most 2147483647",
                       "Levels|warning|Must not be blank",
                       "Levels|steps[1].attribute|Must match an existing user input display name",
                   }));
  EXPECT_EQ(count_red(e), static_cast<int>(shown.size())) << "a red field outside the checks";
  EXPECT_EQ(shown, checked);

  choose_in_editor_menu(e, "Save");
  std::string expected = read_file(gui_fixture("editor_agrees.saved.json"));
  if (platform_line_end() != "\n")
    expected = std::regex_replace(expected, std::regex("\n"), "\r\n");
  EXPECT_EQ(read_file(file), expected);
  // The saved file is judged alike as well, and as before.
  EXPECT_EQ(check_marks(file, status), checked);
}

TEST_F(ConfigEditorTest, NewEditorShowsOneDefaultCommandWithPositionDisabledButtons) {
  ConfigCreator* e = new_editor();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->IsShown());
  EXPECT_EQ(e->GetTitle(), "Configuration Editor");
  EXPECT_EQ(e->GetSize(), wxSize(1050, 700));
  EXPECT_EQ(e->file_box()->GetLabel(), "New");
  EXPECT_EQ(e->name_field()->GetValue(), "New configuration");
  EXPECT_FALSE(e->enabled_box()->GetValue());
  EXPECT_FALSE(e->file_has_changes());
  EXPECT_FALSE(e->current_path());

  ASSERT_EQ(e->command_panels().size(), 1u);
  const CommandPanel& p = e->command_panels()[0];
  EXPECT_EQ(p.name_text->GetValue(), "New");
  EXPECT_EQ(p.method_choice->GetStringSelection(), "telnet");
  ASSERT_EQ(p.steps.size(), 1u);
  EXPECT_EQ(p.steps[0].action_choice->GetStringSelection(), "send");
  EXPECT_EQ(p.steps[0].main_text->GetValue(), "command text here");
  ASSERT_NE(p.steps[0].cr_check, nullptr);
  EXPECT_TRUE(p.steps[0].cr_check->GetValue());
  for (wxWindow* w : {(wxWindow*)p.up_button, (wxWindow*)p.down_button, (wxWindow*)p.trash_button,
                      (wxWindow*)p.steps[0].up_button, (wxWindow*)p.steps[0].down_button})
    EXPECT_FALSE(w->IsEnabled());
  EXPECT_TRUE(p.steps[0].minus_button->IsEnabled());
  EXPECT_TRUE(e->add_button()->IsEnabled());
  EXPECT_EQ(p.ask_check, nullptr);
  EXPECT_TRUE(p.user_inputs.empty());
  EXPECT_TRUE(p.columns.empty());
  // The hidden warning is checked like any other field.
  EXPECT_FALSE(p.warning_text->IsShown());
  EXPECT_TRUE(is_red(p.warning_text));
  EXPECT_EQ(p.warning_text->GetToolTipText(), "Must not be blank");
  EXPECT_TRUE(is_plain(p.name_text));
  EXPECT_TRUE(boxes_.empty());

  // Every use of the menu opens a further, independent editor.
  ConfigCreator* second = new_editor();
  EXPECT_NE(second, e);
  EXPECT_EQ(editors().size(), 2u);
}

TEST_F(ConfigEditorTest, CommandsMoveAndTheirPositionButtonsFollow) {
  ConfigCreator* e = new_editor();
  ASSERT_NE(e, nullptr);
  test::click(e->add_button());
  ASSERT_EQ(e->command_panels().size(), 2u);
  {
    const auto& first = e->command_panels()[0];
    const auto& second = e->command_panels()[1];
    EXPECT_FALSE(first.up_button->IsEnabled());
    EXPECT_TRUE(first.down_button->IsEnabled());
    EXPECT_TRUE(first.trash_button->IsEnabled());
    EXPECT_TRUE(second.up_button->IsEnabled());
    EXPECT_FALSE(second.down_button->IsEnabled());
    EXPECT_TRUE(second.trash_button->IsEnabled());
  }
  test::click(e->add_button());
  auto rename = [&](std::vector<std::string> names) {
    for (std::size_t i = 0; i < names.size(); ++i)
      e->command_panels()[i].name_text->SetValue(names[i]);
  };
  rename({"A", "B", "C"});
  EXPECT_EQ(command_names(e), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(e->file_has_changes());

  test::click(e->command_panels()[0].down_button);
  EXPECT_EQ(command_names(e), (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(e->command_panels()[1].name_text->GetValue(), "A");

  rename({"A", "B", "C"});
  test::click(e->command_panels()[2].up_button);
  EXPECT_EQ(command_names(e), (std::vector<std::string>{"A", "C", "B"}));

  test::click(e->command_panels()[1].trash_button);
  EXPECT_EQ(command_names(e), (std::vector<std::string>{"A", "B"}));
  test::pump_events(std::chrono::milliseconds(20));  // the old panels go once the click is over
  EXPECT_EQ(e->command_panels().size(), 2u);
}

TEST_F(ConfigEditorTest, StepActionChangesRebuildTheRow) {
  ConfigCreator* e = new_editor();
  ASSERT_NE(e, nullptr);
  auto step = [&]() -> const StepRow& { return e->command_panels()[0].steps[0]; };

  choose(step().action_choice, "press");
  EXPECT_EQ(step().main_text->GetValue(), "command text here") << "press keeps the text";
  EXPECT_EQ(step().cr_check, nullptr);

  choose(step().action_choice, "wait");
  EXPECT_EQ(step().main_text->GetValue(), "0");
  choose(step().action_choice, "put");
  EXPECT_EQ(step().main_text->GetValue(), "");
  ASSERT_NE(step().cr_check, nullptr);

  choose(step().action_choice, "read_until");
  ASSERT_NE(step().second_text, nullptr);
  EXPECT_EQ(step().second_text->GetValue(), "5");
  EXPECT_EQ(e->config_file()->commands[0].steps[0].attribute, "5")
      << "the copy at the end of the build stores the shown timeout";

  choose(step().action_choice, "regex");
  EXPECT_EQ(step().main_text, nullptr);
  ASSERT_EQ(step().pattern_texts.size(), 1u);
  EXPECT_EQ(step().pattern_texts[0]->GetValue(), "");
  EXPECT_EQ(step().pattern_minus_buttons.size(), 1u);
  EXPECT_NE(step().plus_button, nullptr);
  EXPECT_EQ(step().up_button, nullptr);
  EXPECT_EQ(step().down_button, nullptr);
  EXPECT_EQ(step().minus_button, nullptr);

  test::click(step().plus_button);
  ASSERT_EQ(step().pattern_texts.size(), 2u);
  step().pattern_texts[1]->SetValue("(?P<x>y)");
  test::click(step().pattern_minus_buttons[0]);
  ASSERT_EQ(step().pattern_texts.size(), 1u);
  EXPECT_EQ(step().pattern_texts[0]->GetValue(), "(?P<x>y)");
  // The last pattern's minus takes the whole step with it.
  test::click(step().pattern_minus_buttons[0]);
  EXPECT_TRUE(e->config_file()->commands[0].steps.empty());
  EXPECT_TRUE(e->command_panels()[0].steps.empty());
}

TEST_F(ConfigEditorTest, MethodChangeAsksBeforeItDropsTheSteps) {
  ConfigCreator* e = new_editor();
  ASSERT_NE(e, nullptr);
  test::click(e->command_panels()[0].column_add_button);
  EXPECT_EQ(e->command_panels()[0].columns[0].attribute_label->GetLabel(), "Capture Group");

  answers_ = {wxCANCEL};
  choose(e->command_panels()[0].method_choice, "vavorezi");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0],
            "Destructive Change|Warning!!!\nChanging command type will remove all \nsteps from "
            "this command.");
  EXPECT_EQ(e->command_panels()[0].method_choice->GetStringSelection(), "telnet");
  EXPECT_EQ(e->config_file()->commands[0].method, "telnet");
  ASSERT_EQ(e->config_file()->commands[0].steps.size(), 1u);
  EXPECT_EQ(e->config_file()->commands[0].steps[0].command, "command text here");

  answers_ = {wxOK};
  choose(e->command_panels()[0].method_choice, "vavorezi");
  const auto& p = e->command_panels()[0];
  EXPECT_EQ(p.method_choice->GetStringSelection(), "vavorezi");
  ASSERT_EQ(p.steps.size(), 1u);
  EXPECT_EQ(p.steps[0].action_choice->GetStringSelection(), "set");
  EXPECT_EQ(p.steps[0].main_text->GetValue(), "{}");
  ASSERT_NE(p.steps[0].second_text, nullptr);
  EXPECT_EQ(p.steps[0].second_text->GetValue(), "");
  EXPECT_EQ(p.steps[0].second_label->GetLabel(), "User Input Attribute");
  ASSERT_EQ(p.columns.size(), 1u);
  EXPECT_EQ(p.columns[0].attribute_label->GetLabel(), "Attribute");

  // Without steps nothing is asked.
  test::click(p.steps[0].minus_button);
  boxes_.clear();
  choose(e->command_panels()[0].method_choice, "telnet");
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(e->config_file()->commands[0].method, "telnet");
}

TEST_F(ConfigEditorTest, UnparsableJsonTurnsOffEveryStructureControlUntilItParses) {
  ConfigCreator* e = new_editor();
  ASSERT_NE(e, nullptr);
  test::click(e->add_button());
  answers_ = {wxOK};
  choose(e->command_panels()[1].method_choice, "vavorezi");
  test::click(e->command_panels()[1].step_add_button);  // two JSON steps
  wxTextCtrl* json = e->command_panels()[1].steps[1].main_text;

  json->SetValue("{\"path\": ");
  EXPECT_TRUE(is_red(json));
  EXPECT_EQ(json->GetToolTipText().utf8_string(), json_tip());
  for (wxWindow* w : e->modifier_buttons()) EXPECT_FALSE(w->IsEnabled()) << w->GetName();
  EXPECT_FALSE(e->add_button()->IsEnabled());
  EXPECT_FALSE(e->enabled_box()->IsEnabled());
  EXPECT_TRUE(e->command_panels()[0].warning_check->IsEnabled()) << "not a structure control";
  EXPECT_EQ(e->config_file()->commands[1].steps[1].command, ordered_json::object())
      << "the record keeps the last value that parsed";

  json->SetValue("{\"path\": \"/a\"}");
  EXPECT_TRUE(is_plain(json));
  EXPECT_EQ(e->config_file()->commands[1].steps[1].command, (ordered_json{{"path", "/a"}}));
  const auto& first = e->command_panels()[0];
  const auto& second = e->command_panels()[1];
  EXPECT_TRUE(e->add_button()->IsEnabled());
  EXPECT_TRUE(e->enabled_box()->IsEnabled());
  EXPECT_TRUE(first.down_button->IsEnabled());
  EXPECT_TRUE(second.steps[0].down_button->IsEnabled());
  EXPECT_TRUE(second.steps[1].up_button->IsEnabled());
  // Turned on again, the position-disabled ones stay off.
  EXPECT_FALSE(first.up_button->IsEnabled());
  EXPECT_FALSE(second.down_button->IsEnabled());
  EXPECT_FALSE(second.steps[0].up_button->IsEnabled());
  EXPECT_FALSE(second.steps[1].down_button->IsEnabled());
}

TEST_F(ConfigEditorTest, TypingMarksAndUnmarksTheField) {
  ConfigCreator* e = new_editor();
  ASSERT_NE(e, nullptr);
  test::click(e->command_panels()[0].column_add_button);
  wxTextCtrl* width = e->command_panels()[0].columns[0].width_text;
  EXPECT_EQ(width->GetValue(), "120");
  EXPECT_TRUE(is_plain(width));

  struct Case {
    const char* text;
    const char* tip;  // "" = valid
    int held;         // the width the record holds afterwards
  } cases[] = {{"0", kTipWidthZero, 0},
               {"80", "", 80},
               {"", kTipNotBlank, 80},
               {"8o", kTipNumber, 80},
               {"95", "", 95}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    width->SetValue(c.text);
    if (*c.tip) {
      EXPECT_TRUE(is_red(width));
      EXPECT_EQ(width->GetToolTipText(), c.tip);
    } else {
      EXPECT_TRUE(is_plain(width));
    }
    EXPECT_EQ(e->config_file()->commands[0].columns[0].width, c.held);
  }

  // A blank configuration name is marked as well.
  e->name_field()->SetValue("");
  EXPECT_TRUE(is_red(e->name_field()));
  e->name_field()->SetValue("Lab");
  EXPECT_TRUE(is_plain(e->name_field()));
}

TEST_F(ConfigEditorTest, NewAndOpenClearTheNameFieldsMark) {
  fs::path file = root_ / "lab.json";
  write_file(file, kTelnetFile);
  open_path_ = file;
  ConfigCreator* e = new_editor();
  ASSERT_NE(e, nullptr);
  for (const char* item : {"New", "Open"}) {
    SCOPED_TRACE(item);
    e->name_field()->SetValue("");
    ASSERT_TRUE(is_red(e->name_field()));
    choose_in_editor_menu(e, item);
    EXPECT_FALSE(e->name_field()->IsEmpty());
    EXPECT_TRUE(is_plain(e->name_field()));
  }
  EXPECT_EQ(e->name_field()->GetValue(), "Lab");
}

TEST_F(ConfigEditorTest, SavingANewConfigurationGoesThroughSaveAsAndReloadsTheMainWindow) {
  ConfigCreator* e = new_editor();
  ASSERT_NE(e, nullptr);
  e->name_field()->SetValue("Bench Lab");
  tick(e->enabled_box(), true);
  e->command_panels()[0].name_text->SetValue("Lab Command");
  test::click(e->command_panels()[0].column_add_button);
  e->command_panels()[0].columns[0].title_text->SetValue("Lab Column");

  save_path_ = storage() / "lab.json";
  choose_in_editor_menu(e, "Save");
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0],
            "save|Where to save file|" + storage().string() + "|JSON Files (*.json;)|*.json");
  ASSERT_TRUE(fs::exists(save_path_));
  EXPECT_EQ(read_file(save_path_), configuration_file_text(*e->config_file(), platform_line_end()));
  auto json = ordered_json::parse(read_file(save_path_));
  EXPECT_EQ(json["configuration_name"], "Bench Lab");
  EXPECT_EQ(json["commands"][0]["columns"][0]["title"], "Lab Column");
  EXPECT_EQ(boxes_.back(), "File Saved|Configuration saved!");
  EXPECT_EQ(e->file_box()->GetLabel(), save_path_.string());
  EXPECT_FALSE(e->file_has_changes());
  // The panels before the save are gone from view, not left standing behind the new ones.
  test::pump_events(std::chrono::milliseconds(20));
  int shown = 0;
  for (wxWindow* w : e->scrolled_area()->GetChildren()) shown += w->IsShown() ? 1 : 0;
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(frame_->get_preferences().last_config_file_path, storage().string());

  // The main window reloaded every command file: the new group and its column are there.
  bool found = false;
  for (auto* item : frame_->context_menu()->GetMenuItems())
    if (item->IsSubMenu() && item->GetItemLabelText() == "Bench Lab")
      found = item->GetSubMenu()->FindItem("Lab Command") != wxNOT_FOUND;
  EXPECT_TRUE(found);
  auto columns = frame_->get_current_columns();
  EXPECT_TRUE(std::any_of(columns.begin(), columns.end(),
                          [](const auto& c) { return c.title == "Lab Column"; }));

  // Save again writes to the same path without a dialog.
  e->command_panels()[0].name_text->SetValue("Renamed");
  choose_in_editor_menu(e, "Save");
  EXPECT_EQ(dialogs_.size(), 1u);
  EXPECT_NE(read_file(save_path_).find("\"Renamed\""), std::string::npos);
}

TEST_F(ConfigEditorTest, AFailedWriteKeepsTheEditorAndItsContent) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> target;
  };
  std::vector<Case> cases = {
      {"missing folder", [](const fs::path& root) { return root / "nowhere" / "x.json"; }}};
#ifndef _WIN32
  // Root writes into read-only folders, and Windows has no folder permission of this kind.
  if (::geteuid() != 0)
    cases.push_back({"read-only folder", [](const fs::path& root) {
                       fs::create_directories(root / "locked");
                       fs::permissions(root / "locked",
                                       fs::perms::owner_read | fs::perms::owner_exec);
                       return root / "locked" / "x.json";
                     }});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigCreator* e = new_editor();
    ASSERT_NE(e, nullptr);
    e->command_panels()[0].name_text->SetValue("Keep me");
    save_path_ = c.target(root_);
    const auto remembered = frame_->get_preferences().last_config_file_path;
    boxes_.clear();
    choose_in_editor_menu(e, "Save");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].rfind("Save Error|Unable to save configuration: ", 0), 0u) << boxes_[0];
    EXPECT_FALSE(fs::exists(save_path_));
    EXPECT_TRUE(e->file_has_changes());
    // The Save As that failed chose nothing: no path for the editor, no folder for the dialogs.
    EXPECT_FALSE(e->current_path());
    EXPECT_EQ(e->file_box()->GetLabel(), "New");
    EXPECT_EQ(frame_->get_preferences().last_config_file_path, remembered);
    EXPECT_EQ(e->command_panels()[0].name_text->GetValue(), "Keep me");
    // Still usable: an edit still reaches the records.
    e->command_panels()[0].name_text->SetValue("Still here");
    EXPECT_EQ(command_names(e), (std::vector<std::string>{"Still here"}));
    // Close > Yes with a failing write keeps the window as well.
    answers_ = {wxYES};
    choose_in_editor_menu(e, "Close");
    EXPECT_FALSE(e->closed());
    e->Destroy();
  }
  if (fs::exists(root_ / "locked"))
    fs::permissions(root_ / "locked", fs::perms::owner_all, fs::perm_options::replace);
}

TEST_F(ConfigEditorTest, OpenAndSaveWithoutEditsWritesTheNormalForm) {
  // The shipped examples are in normal form already: they come back byte for byte.
  std::vector<std::string> seen;
  for (const auto& entry : fs::directory_iterator(storage() / "example_commands")) {
    SCOPED_TRACE(entry.path().filename().string());
    seen.push_back(entry.path().filename().string());
    fs::path copy = root_ / entry.path().filename();
    fs::copy_file(entry.path(), copy);
    ConfigCreator* e = open_editor(copy);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->file_box()->GetLabel(), copy.string());
    EXPECT_FALSE(e->file_has_changes());
    choose_in_editor_menu(e, "Save");
    // The editor ends its lines as the platform does (CRLF on Windows).
    std::string original;
    for (char c : read_file(entry.path())) {
      if (c == '\n')
        original += platform_line_end();
      else
        original += c;
    }
    EXPECT_EQ(read_file(copy), original);
    e->Destroy();
  }
  // An empty folder would pass the loop above without a single check.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"DEZiro4v60.json", "VAvorezi.json", "VID-1300.json",
                                            "VX-RX_TX.json", "ZIRedaro.json"}));

  // A sparse file gains every member the editor writes and loses the ones it does not know.
  fs::path sparse = root_ / "sparse.json";
  write_file(sparse, kTelnetFile);
  ConfigCreator* e = open_editor(sparse);
  ASSERT_NE(e, nullptr);
  choose_in_editor_menu(e, "Save");
  auto written = read_file(sparse);
  auto json = ordered_json::parse(written);
  const auto& command = json["commands"][0];
  EXPECT_EQ(command["warning"], "");
  EXPECT_EQ(command["description"], "");
  EXPECT_FALSE(command.contains("extra_member"));
  EXPECT_EQ(command["user_input"]["once_per_group"], true);
  EXPECT_EQ(command["steps"][0]["add_cr"], true);
  EXPECT_EQ(command["steps"][1]["attribute"], "5");
  EXPECT_EQ(command["steps"][2]["regex"][0]["pattern"], "SN: (?P<serial>\\S+)");
  ConfigurationFile reread;
  reread.from_json(json);
  EXPECT_EQ(written, configuration_file_text(reread, platform_line_end()));
}

TEST_F(ConfigEditorTest, FilesTheEditorCannotShowAreRefusedAndTheEditorCloses) {
  struct Case {
    const char* name;
    const char* command;
  } cases[] = {
      {"telnet branch step",
       R"({"name": "X", "method": "telnet", "steps": [{"action": "branch"}]})"},
      {"vavorezi query step",
       R"({"name": "X", "method": "vavorezi", "steps": [{"action": "query"}]})"},
      {"unknown method", R"({"name": "X", "method": "ssh"})"},
      {"unknown justification",
       R"({"name": "X", "method": "telnet", "columns": [{"justification": "middle"}]})"},
  };
  std::vector<std::string> files;
  for (const auto& c : cases)
    files.push_back(std::string(R"({"configuration_name": "Bad", "commands": [)") + c.command +
                    "]}");
  // A byte-order mark is refused by the main window's loader, so by the editor too.
  files.push_back("\xEF\xBB\xBF" + std::string(kTelnetFile));
  for (const auto& text : files) {
    SCOPED_TRACE(text);
    fs::path file = root_ / "bad.json";
    write_file(file, text);
    boxes_.clear();
    EXPECT_EQ(open_editor(file), nullptr);
    EXPECT_TRUE(editors().empty());
    ASSERT_EQ(boxes_.size(), 1u);
    const std::string lead =
        "Warning configuration file read error|Unable read commands from "
        "this file\n" +
        file.string() + "\n\nError: ";
    ASSERT_EQ(boxes_[0].rfind(lead, 0), 0u) << boxes_[0];
    // `tavrin-cli check` refuses the file for the same reason.
    int status = -1;
    EXPECT_EQ(check_marks(file, status),
              (std::set<std::string>{"error|" + boxes_[0].substr(lead.size())}));
    EXPECT_EQ(status, 1);
  }

  // Not JSON at all, opened from an editor's own menu: that editor closes too.
  ConfigCreator* e = new_editor();
  ASSERT_NE(e, nullptr);
  open_path_ = root_ / "broken.json";
  write_file(open_path_, "{\"configuration_name\": ");
  boxes_.clear();
  choose_in_editor_menu(e, "Open");
  EXPECT_TRUE(e->closed());
  EXPECT_TRUE(editors().empty());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find("Unable read commands from this file"), std::string::npos);
}

TEST_F(ConfigEditorTest, ClosingWithUnsavedChangesAsksFirst) {
  // Close > Yes on a configuration without a file, then Cancel in the save dialog: nothing is
  // written and the window closes.
  ConfigCreator* e = new_editor();
  ASSERT_NE(e, nullptr);
  e->name_field()->SetValue("Edited");
  answers_ = {wxYES};
  save_path_.clear();
  choose_in_editor_menu(e, "Close");
  EXPECT_EQ(boxes_.back(), "Unsaved changes|You have unsaved changes. Do you want to save them?");
  EXPECT_EQ(dialogs_.size(), 1u);
  EXPECT_TRUE(e->closed());

  // Close > Cancel keeps it.
  e = new_editor();
  e->name_field()->SetValue("Edited");
  answers_ = {wxCANCEL};
  choose_in_editor_menu(e, "Close");
  EXPECT_FALSE(e->closed());

  // The close box: Cancel keeps the window and its content, OK discards.
  answers_ = {wxCANCEL};
  EXPECT_FALSE(e->Close());
  EXPECT_EQ(boxes_.back(), "Cancel|Discarding All Changes!!");
  EXPECT_FALSE(e->closed());
  EXPECT_EQ(e->name_field()->GetValue(), "Edited");
  answers_ = {wxOK};
  e->Close();
  EXPECT_TRUE(e->closed());

  // Without changes nothing is asked.
  e = new_editor();
  boxes_.clear();
  choose_in_editor_menu(e, "Close");
  EXPECT_TRUE(e->closed());
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(ConfigEditorTest, DialogsStartInTheFolderLastChosen) {
  fs::path folder = root_ / "configs";
  fs::create_directories(folder);
  fs::path file = folder / "lab.json";
  write_file(file, kTelnetFile);

  ConfigCreator* e = open_editor(file);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0],
            "open|Open Config File|" + storage().string() + "|JSON files (*.json)|*.json");
  EXPECT_EQ(frame_->get_preferences().last_config_file_path, folder.string());
  // Saved at once: the state file on disk holds the folder.
  frame_->save_config();
  EXPECT_TRUE(test::run_until([&] {
    // As a JSON string: Windows' backslashes are escaped there.
    return read_file(storage() / "Tavrin.json").find(nlohmann::json(utf8_of(folder)).dump()) !=
           std::string::npos;
  }));

  ConfigCreator* fresh = new_editor();
  ASSERT_NE(fresh, nullptr);
  save_path_.clear();
  choose_in_editor_menu(fresh, "Save As");
  EXPECT_EQ(dialogs_.back(),
            "save|Where to save file|" + folder.string() + "|JSON Files (*.json;)|*.json");
  EXPECT_FALSE(fresh->current_path()) << "a cancelled Save As keeps the editor without a file";
}

TEST_F(ConfigEditorTest, ARebuildKeepsTheScrollPosition) {
  fs::path file = root_ / "long.json";
  ordered_json j = {
      {"configuration_name", "Long"}, {"enabled", false}, {"commands", ordered_json::array()}};
  for (int i = 0; i < 12; ++i)
    j["commands"].push_back({{"name", "C" + std::to_string(i)},
                             {"method", "telnet"},
                             {"steps", {{{"action", "send"}, {"command", "x"}}}}});
  write_file(file, j.dump(4));
  ConfigCreator* e = open_editor(file);
  ASSERT_NE(e, nullptr);
  test::pump_events(std::chrono::milliseconds(50));
  wxScrolledWindow* area = e->scrolled_area();
  area->Scroll(0, 300);
  int y = area->GetViewStart().y;
  ASSERT_GT(y, 0) << "the file is taller than the window";

  test::click(e->command_panels()[9].step_add_button);
  EXPECT_EQ(e->config_file()->commands[9].steps.size(), 2u);
  EXPECT_EQ(area->GetViewStart().y, y);
}

// Every control of a built panel that is shown got a size from the layout (a choice made inside
// a panel not yet shown once measured no height and stood invisible).
bool laid_out(const CommandPanel& p) {
  std::vector<wxWindow*> controls{p.name_text, p.method_choice, p.up_button, p.trash_button};
  for (const auto& s : p.steps) {
    controls.push_back(s.action_choice);
    if (s.main_text) controls.push_back(s.main_text);
    if (s.up_button) controls.push_back(s.up_button);
  }
  for (const auto& c : p.columns) controls.push_back(c.justification_choice);
  for (wxWindow* w : controls)
    if (w->IsShown() && (w->GetSize().x <= 0 || w->GetSize().y <= 0)) return false;
  return true;
}

// A change inside one command patches that command's panel alone: the other panels stay the same
// windows, with what is typed in them (also a text the records cannot hold) and their marks.
TEST_F(ConfigEditorTest, AChangeInsideACommandLeavesTheOtherPanelsAsTheyAre) {
  ConfigCreator* e = new_editor();
  ASSERT_NE(e, nullptr);
  test::click(e->add_button());
  test::click(e->add_button());
  test::click(e->command_panels()[0].column_add_button);
  wxTextCtrl* width = e->command_panels()[0].columns[0].width_text;
  width->SetValue("8o");
  ASSERT_TRUE(is_red(width));
  std::vector<wxPanel*> before;
  for (const auto& v : e->command_panels()) before.push_back(v.panel);

  test::click(e->command_panels()[1].step_add_button);
  ASSERT_EQ(e->command_panels().size(), 3u);
  for (const auto& v : e->command_panels()) EXPECT_TRUE(laid_out(v));
  EXPECT_EQ(e->command_panels()[0].panel, before[0]);
  EXPECT_EQ(e->command_panels()[1].panel, before[1]) << "a new step is a row of the same panel";
  EXPECT_EQ(e->command_panels()[1].steps.size(), 2u);
  EXPECT_EQ(e->command_panels()[2].panel, before[2]);
  EXPECT_EQ(width->GetValue(), "8o");
  EXPECT_TRUE(is_red(width));
  EXPECT_EQ(width->GetToolTipText(), kTipNumber);
  EXPECT_TRUE(test::run_until([&] { return e->live_panel_count() == 3; }));

  // A move reorders the panels themselves.
  const std::vector<wxPanel*> kept{e->command_panels()[0].panel, e->command_panels()[1].panel};
  test::click(e->command_panels()[0].down_button);
  EXPECT_EQ(e->command_panels()[0].panel, kept[1]);
  EXPECT_EQ(e->command_panels()[1].panel, kept[0]);
  EXPECT_EQ(e->command_panels()[1].columns[0].width_text, width);
  // Its buttons act on the command where it now stands.
  test::click(e->command_panels()[1].column_add_button);
  EXPECT_EQ(e->config_file()->commands[1].columns.size(), 2u);
  EXPECT_TRUE(e->config_file()->commands[0].columns.empty());

  // Trash destroys that one panel; the others keep theirs.
  wxPanel* last = e->command_panels()[2].panel;
  test::click(e->command_panels()[0].trash_button);
  ASSERT_EQ(e->command_panels().size(), 2u);
  EXPECT_EQ(e->command_panels()[1].panel, last);
  EXPECT_TRUE(test::run_until([&] { return e->live_panel_count() == 2; }));
}

// The structure controls are off while any command's JSON does not parse, also on a panel that
// another command's change builds in the meantime.
TEST_F(ConfigEditorTest, APanelBuiltWhileJsonElsewhereDoesNotParseHasItsStructureControlsOff) {
  ConfigCreator* e = new_editor();
  ASSERT_NE(e, nullptr);
  test::click(e->add_button());
  answers_ = {wxOK};
  choose(e->command_panels()[1].method_choice, "vavorezi");
  wxTextCtrl* json = e->command_panels()[1].steps[0].main_text;
  json->SetValue("{");
  ASSERT_FALSE(e->add_button()->IsEnabled());

  // "Enable Warning" is not a structure control: it still rebuilds its command's panel.
  tick(e->command_panels()[0].warning_check, true);
  EXPECT_TRUE(e->command_panels()[0].warning_text->IsShown());
  for (wxWindow* w : e->modifier_buttons()) EXPECT_FALSE(w->IsEnabled());

  json->SetValue("{}");
  EXPECT_TRUE(e->add_button()->IsEnabled());
  EXPECT_TRUE(e->command_panels()[0].step_add_button->IsEnabled());
  EXPECT_TRUE(e->command_panels()[0].down_button->IsEnabled());
  EXPECT_FALSE(e->command_panels()[0].up_button->IsEnabled());
}

// A long file opens with the panels in view built and the others built when scrolled to; the
// commands not yet built are saved in the same normal form, and their marks appear once shown.
TEST_F(ConfigEditorTest, ALongFileBuildsItsPanelsAsTheyComeIntoView) {
  const std::size_t count = ConfigCreator::kPanelsBuiltAtOnce + 16;
  ordered_json j = {
      {"configuration_name", "Long"}, {"enabled", false}, {"commands", ordered_json::array()}};
  for (std::size_t i = 0; i < count; ++i)
    j["commands"].push_back(
        {{"name", "C" + std::to_string(i)},
         {"warning", "careful"},
         {"method", "telnet"},
         {"steps",
          {{{"action", "send"}, {"command", "x"}}, {{"action", "read_until"}, {"command", ">"}}}}});
  j["commands"].back()["warning"] = "";  // the last command has a blank warning
  fs::path file = root_ / "long.json";
  write_file(file, j.dump(4));
  ConfigCreator* e = open_editor(file);
  ASSERT_NE(e, nullptr);
  test::pump_events(std::chrono::milliseconds(50));
  auto built = [&] {
    std::size_t n = 0;
    for (const auto& v : e->command_panels()) n += v.built ? 1 : 0;
    return n;
  };
  EXPECT_GE(built(), 1u);
  EXPECT_LT(built(), count) << "panels far out of view wait";
  const CommandView& last = e->command_panels().back();
  EXPECT_FALSE(last.built);
  EXPECT_EQ(last.name_text, nullptr);
  // Every command has its record in the form its panel will show.
  EXPECT_EQ(e->config_file()->commands.back().steps[1].attribute, "5");

  // Scrolled to the end, the last panels are built and marked.
  wxScrolledWindow* area = e->scrolled_area();
  int units_x = 0, units_y = 0;
  area->GetVirtualSize(&units_x, &units_y);
  area->Scroll(0, units_y);
  ASSERT_TRUE(test::run_until([&] { return e->command_panels().back().built; }));
  const CommandView& shown = e->command_panels().back();
  EXPECT_EQ(shown.name_text->GetValue(), "C" + std::to_string(count - 1));
  EXPECT_TRUE(is_red(shown.warning_text));
  EXPECT_EQ(shown.steps[1].second_text->GetValue(), "5");
  EXPECT_TRUE(laid_out(shown));

  // A built panel deep in the file changes like any other.
  test::click(shown.step_add_button);
  EXPECT_EQ(e->config_file()->commands.back().steps.size(), 3u);
  EXPECT_EQ(e->command_panels().back().steps.size(), 3u);

  // Saved, the commands never built are written as the editor writes any command.
  choose_in_editor_menu(e, "Save");
  auto saved = ordered_json::parse(read_file(file));
  ASSERT_EQ(saved["commands"].size(), count);
  for (const auto& command : saved["commands"]) {
    EXPECT_EQ(command["steps"][1]["attribute"], "5");
    EXPECT_EQ(command["description"], "");
  }
  EXPECT_EQ(saved["commands"].back()["steps"].size(), 3u);
}

namespace {

// ---- row patches: a change inside a command patches the rows it touched ----

// The children of a box of a command panel, in the order Tab visits them.
std::vector<wxWindow*> tab_order(wxWindow* box) {
  return std::vector<wxWindow*>(box->GetChildren().begin(), box->GetChildren().end());
}

template <class Row>
std::vector<wxWindow*> rows_then(const std::vector<Row>& rows, wxWindow* first, wxWindow* last) {
  std::vector<wxWindow*> out;
  if (first) out.push_back(first);
  for (const auto& row : rows) out.insert(out.end(), row.windows.begin(), row.windows.end());
  out.push_back(last);
  return out;
}

// Where the editor's lookup says a control's row stands.
std::optional<std::size_t> looked_up_index(ConfigCreator* e, wxWindow* w) {
  auto found = e->window_lookup().find(w);
  if (found == e->window_lookup().end()) return std::nullopt;
  if (const auto* ref = std::get_if<CommandReference>(&found->second)) return ref->index;
  if (const auto* pos = std::get_if<RegexPosition>(&found->second)) return pos->step;
  return std::nullopt;
}

// The panel of the command at p shows its record row for row, as a panel built afresh from the
// record would: each text holds the record's value, each row's controls refer to the row where
// it stands and stand on screen and in Tab order where the row does, the first row's up and the
// last row's down buttons are off and the others on, and exactly the fields the checks find
// invalid are red, each with its tip.
void expect_rows_match_records(ConfigCreator* e, std::size_t p) {
  SCOPED_TRACE("command " + std::to_string(p));
  // The controls taken away go once their click is over.
  ASSERT_TRUE(test::run_until([&] { return e->retired_waiting() == 0; }));
  const ConfigurationFile& config = *e->config_file();
  const Command& c = config.commands.at(p);
  const CommandView& v = e->command_panels().at(p);
  ASSERT_TRUE(v.built);
  EXPECT_TRUE(laid_out(v));
  const bool vavorezi = c.method == "vavorezi";
  EXPECT_EQ(v.method_choice->GetStringSelection().utf8_string(), c.method.value_or(""));

  auto shows_record = [&](const FieldRef& ref) {
    wxTextCtrl* t = e->field_control(ref);
    ASSERT_NE(t, nullptr) << field_path(ref);
    EXPECT_EQ(t->GetValue().utf8_string(), editor_field_text(config, ref)) << field_path(ref);
  };
  auto moves_right = [&](wxWindow* up, wxWindow* down, std::size_t i, std::size_t n) {
    ASSERT_NE(up, nullptr);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(up->IsEnabled(), i > 0) << "up of row " << i;
    EXPECT_EQ(down->IsEnabled(), i + 1 < n) << "down of row " << i;
  };
  // Rows stand on screen top to bottom in their order.
  auto below = [](wxWindow* upper, wxWindow* lower) {
    return upper->GetPosition().y < lower->GetPosition().y;
  };

  ASSERT_EQ(v.steps.size(), c.steps.size());
  for (std::size_t s = 0; s < c.steps.size(); ++s) {
    SCOPED_TRACE("step " + std::to_string(s));
    const Step& step = c.steps[s];
    const StepRow& row = v.steps[s];
    EXPECT_EQ(row.action_choice->GetStringSelection().utf8_string(), step.action.value_or(""));
    EXPECT_EQ(looked_up_index(e, row.action_choice), s);
    if (s > 0) {
      EXPECT_TRUE(below(v.steps[s - 1].action_choice, row.action_choice));
    }
    if (!vavorezi && step.action == "regex") {
      ASSERT_EQ(row.pattern_texts.size(), step.regex.size());
      for (std::size_t i = 0; i < step.regex.size(); ++i) {
        shows_record(FieldRef{EditorField::pattern, p, s, i});
        EXPECT_EQ(looked_up_index(e, row.pattern_minus_buttons[i]), s);
        auto found = e->window_lookup().find(row.pattern_minus_buttons[i]);
        ASSERT_NE(found, e->window_lookup().end());
        EXPECT_EQ(std::get<RegexPosition>(found->second).regex, i);
      }
      EXPECT_EQ(looked_up_index(e, row.plus_button), s);
      EXPECT_EQ(row.up_button, nullptr);
      continue;
    }
    shows_record(FieldRef{EditorField::step_main, p, s});
    const bool timeout = !vavorezi && step.action == "read_until";
    const bool second = timeout || (vavorezi && (step.action == "set" || step.action == "get"));
    EXPECT_EQ(row.second_text != nullptr, second);
    if (second)
      shows_record(FieldRef{timeout ? EditorField::step_timeout : EditorField::step_second, p, s});
    EXPECT_EQ(row.cr_check != nullptr,
              !vavorezi && (step.action == "send" || step.action == "put"));
    if (row.cr_check) {
      EXPECT_EQ(row.cr_check->GetValue(), step.add_cr);
    }
    moves_right(row.up_button, row.down_button, s, c.steps.size());
    EXPECT_TRUE(row.minus_button->IsEnabled());
    for (wxWindow* w : {row.up_button, row.down_button, row.minus_button})
      EXPECT_EQ(looked_up_index(e, w), s);
  }
  EXPECT_EQ(tab_order(v.steps_box), rows_then(v.steps, nullptr, v.step_add_button));

  const auto& fields = c.user_input.user_input_fields;
  ASSERT_EQ(v.user_inputs.size(), fields.size());
  EXPECT_EQ(v.ask_check != nullptr, !fields.empty()) << "the ask box stands while there are fields";
  if (v.ask_check) {
    EXPECT_EQ(v.ask_check->GetValue(), !c.user_input.once_per_group.value_or(true));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    shows_record(FieldRef{EditorField::display_name, p, i});
    EXPECT_EQ(v.user_inputs[i].default_value_text->GetValue().utf8_string(),
              fields[i].default_value);
    EXPECT_EQ(looked_up_index(e, v.user_inputs[i].minus_button), i);
    if (i > 0) {
      EXPECT_TRUE(
          below(v.user_inputs[i - 1].display_name_text, v.user_inputs[i].display_name_text));
    }
  }
  EXPECT_EQ(tab_order(v.user_input_box),
            rows_then(v.user_inputs, v.ask_check, v.user_input_add_button));

  ASSERT_EQ(v.columns.size(), c.columns.size());
  for (std::size_t i = 0; i < c.columns.size(); ++i) {
    SCOPED_TRACE("column " + std::to_string(i));
    const ColumnRow& row = v.columns[i];
    for (auto f :
         {EditorField::column_title, EditorField::column_attribute, EditorField::column_width})
      shows_record(FieldRef{f, p, i});
    EXPECT_EQ(row.attribute_label->GetLabel(), vavorezi ? "Attribute" : "Capture Group");
    EXPECT_EQ(row.justification_choice->GetStringSelection().utf8_string(),
              c.columns[i].justification.get<std::string>());
    moves_right(row.up_button, row.down_button, i, c.columns.size());
    for (wxWindow* w : {(wxWindow*)row.justification_choice, (wxWindow*)row.up_button,
                        (wxWindow*)row.down_button, (wxWindow*)row.minus_button})
      EXPECT_EQ(looked_up_index(e, w), i);
    if (i > 0) {
      EXPECT_TRUE(below(v.columns[i - 1].title_text, row.title_text));
    }
  }
  EXPECT_EQ(tab_order(v.columns_box), rows_then(v.columns, nullptr, v.column_add_button));

  // The text entries name the row each field stands in.
  for (const auto& entry : v.text_entries) {
    if (!entry.lookup.index) continue;
    const std::size_t i = *entry.lookup.index;
    wxTextCtrl* expected = nullptr;
    if (entry.attribute == "command") expected = v.steps.at(i).main_text;
    if (entry.attribute == "regex")
      expected = v.steps.at(i).pattern_texts.at(entry.lookup.regex_index.value());
    if (entry.attribute == "display_name") expected = v.user_inputs.at(i).display_name_text;
    if (entry.attribute == "title") expected = v.columns.at(i).title_text;
    if (entry.attribute == "width") expected = v.columns.at(i).width_text;
    if (expected) {
      EXPECT_EQ(entry.txt_ctrl, expected) << entry.attribute << " " << i;
    }
  }

  // The marks: the checks of the records as they stand, on the controls where they stand.
  int invalid = 0;
  for (const auto& mark : validate_configuration(config).marks) {
    if (mark.ref.field == EditorField::configuration_name || mark.ref.command != p) continue;
    wxTextCtrl* t = e->field_control(mark.ref);
    ASSERT_NE(t, nullptr) << field_path(mark.ref);
    if (mark.valid) {
      EXPECT_TRUE(is_plain(t)) << field_path(mark.ref);
      continue;
    }
    ++invalid;
    EXPECT_TRUE(is_red(t)) << field_path(mark.ref);
    EXPECT_EQ(t->GetToolTipText().utf8_string(), mark.tip) << field_path(mark.ref);
  }
  EXPECT_EQ(count_red(v.panel), invalid) << "a red field the checks did not mark";
}

// One click of a row-patch case, on the command at `command`: "step add", "step up", "step down",
// "step trash", "action" (value: the action), "regex plus", "regex minus" (value: the pattern's
// position), "type step", "type pattern", "column add", "column up", "column down", "column
// trash", "type title", "type attribute", "input add", "input trash", "type input", "method"
// (value: the method, answered OK), "warning" (value: "on" or "off").
struct RowClick {
  std::string what;
  std::size_t at = 0;
  std::string value = {};
  std::size_t command = 0;
};

// A telnet command with one step of each kind that has a row of its own, two columns and a user
// input, and a VAvorezi command after it.
const char* kRowsFile = R"json({
    "configuration_name": "Rows",
    "enabled": true,
    "commands": [
        {
            "name": "Telnet",
            "method": "telnet",
            "steps": [
                {"action": "send", "command": "show x"},
                {"action": "read_until", "command": ">"},
                {"action": "regex", "regex": [{"pattern": "X: (?P<x>\\S+)"}]},
                {"action": "put", "command": "Who", "add_cr": false},
                {"action": "wait", "command": "1"}
            ],
            "columns": [{"title": "X", "attribute": "x"}, {"title": "Y", "attribute": "y", "width": 80}],
            "user_input": {"user_input_fields": [{"display_name": "Who", "default_value": "me"}]}
        },
        {
            "name": "VAvorezi",
            "method": "vavorezi",
            "steps": [
                {"action": "get", "command": {"path": "/a"}, "attribute": "a"},
                {"action": "set", "command": {"path": "/b"}, "attribute": "Level"},
                {"action": "exec", "command": {"path": "/c"}}
            ],
            "columns": [{"title": "A", "attribute": "a"}],
            "user_input": {"user_input_fields": [{"display_name": "Level"}]}
        }
    ]
})json";

}  // namespace

TEST_F(ConfigEditorTest, ClicksInsideACommandPatchItsRowsAndTheRowsFollowTheRecords) {
  struct Case {
    const char* name;
    std::vector<RowClick> clicks;
  } cases[] = {
      {"up then trash", {{"step up", 3}, {"step trash", 1}, {"step trash", 0}}},
      {"a row down to the end and back",
       {{"step down", 0}, {"step down", 1}, {"step down", 2}, {"step down", 3}, {"step up", 4}}},
      {"a red row keeps its mark as it moves",
       {{"type step", 0, ""},
        {"step down", 0},
        {"step down", 1},
        {"step up", 2},
        {"step trash", 1}}},
      {"actions change one row",
       {{"action", 0, "read_until"},
        {"action", 4, "regex"},
        {"regex plus", 4},
        {"type pattern", 4, "Y: (?P<y>\\S+)"},  // the column "Y" finds its group
        {"step down", 3},  // a "regex" step has no move buttons: the one above moves
        {"regex minus", 3, "0"},
        {"regex minus", 3, "0"},  // the last pattern takes its step with it
        {"action", 1, "send"}}},
      {"added rows take their place",
       {{"step add"},
        {"type step", 5, "z"},
        {"step up", 5},
        {"step up", 4},
        {"step trash", 0},
        {"step add"}}},
      {"columns",
       {{"column add"},
        {"type title", 2, "X"},  // a second "X": both red
        {"column up", 2},
        {"column down", 0},
        {"column trash", 1},
        {"column trash", 0},
        {"column trash", 0},
        {"column add"}}},
      {"user input",
       {{"input add"},
        {"type input", 1, "Who"},  // a second "Who": both red
        {"input trash", 0},
        {"input trash", 0},  // no field left: the ask box goes, the "put" step turns red
        {"input add"},
        {"type input", 0, "Who"}}},
      {"method change and back",
       {{"method", 0, "vavorezi"},
        {"step add"},
        {"action", 1, "get"},
        {"step up", 1},
        {"method", 0, "telnet"},
        {"step add"}}},
      {"a VAvorezi command",
       {{"step down", 0, "", 1},
        {"step trash", 2, "", 1},
        {"action", 0, "get", 1},
        {"column add", 0, "", 1},
        {"type attribute", 1, "a", 1},
        {"column up", 1, "", 1},
        {"warning", 0, "on", 1},
        {"step add", 0, "", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = root_ / "rows.json";
    write_file(file, kRowsFile);
    ConfigCreator* e = open_editor(file);
    ASSERT_NE(e, nullptr);
    expect_rows_match_records(e, 0);
    expect_rows_match_records(e, 1);
    for (std::size_t n = 0; n < c.clicks.size(); ++n) {
      const RowClick& k = c.clicks[n];
      SCOPED_TRACE("click " + std::to_string(n) + ": " + k.what + " " + std::to_string(k.at) + " " +
                   k.value);
      const CommandView& v = e->command_panels().at(k.command);
      wxPanel* other = e->command_panels().at(1 - k.command).panel;
      if (k.what == "step add") test::click(v.step_add_button);
      if (k.what == "step up") test::click(v.steps.at(k.at).up_button);
      if (k.what == "step down") test::click(v.steps.at(k.at).down_button);
      if (k.what == "step trash") test::click(v.steps.at(k.at).minus_button);
      if (k.what == "action") choose(v.steps.at(k.at).action_choice, k.value);
      if (k.what == "regex plus") test::click(v.steps.at(k.at).plus_button);
      if (k.what == "regex minus")
        test::click(v.steps.at(k.at).pattern_minus_buttons.at(std::stoul(k.value)));
      if (k.what == "type step") v.steps.at(k.at).main_text->SetValue(wxString::FromUTF8(k.value));
      if (k.what == "type pattern")
        v.steps.at(k.at).pattern_texts.at(0)->SetValue(wxString::FromUTF8(k.value));
      if (k.what == "column add") test::click(v.column_add_button);
      if (k.what == "column up") test::click(v.columns.at(k.at).up_button);
      if (k.what == "column down") test::click(v.columns.at(k.at).down_button);
      if (k.what == "column trash") test::click(v.columns.at(k.at).minus_button);
      if (k.what == "type title") v.columns.at(k.at).title_text->SetValue(k.value);
      if (k.what == "type attribute") v.columns.at(k.at).attribute_text->SetValue(k.value);
      if (k.what == "input add") test::click(v.user_input_add_button);
      if (k.what == "input trash") test::click(v.user_inputs.at(k.at).minus_button);
      if (k.what == "type input") v.user_inputs.at(k.at).display_name_text->SetValue(k.value);
      if (k.what == "method") {
        answers_ = {wxOK};
        choose(v.method_choice, k.value);
      }
      if (k.what == "warning") tick(v.warning_check, k.value == "on");
      expect_rows_match_records(e, 0);
      expect_rows_match_records(e, 1);
      EXPECT_EQ(e->command_panels().at(1 - k.command).panel, other) << "the other panel stays";
      if (::testing::Test::HasFailure()) break;
    }
    e->Destroy();
    test::pump_events(std::chrono::milliseconds(20));
    if (::testing::Test::HasFailure()) break;
  }
}

// A row patch keeps the panel it patches: the controls of the rows it did not touch stay the
// same windows, with what is typed in them.
TEST_F(ConfigEditorTest, ARowPatchLeavesTheOtherRowsOfItsPanelAsTheyAre) {
  const fs::path file = root_ / "rows.json";
  write_file(file, kRowsFile);
  ConfigCreator* e = open_editor(file);
  ASSERT_NE(e, nullptr);
  const CommandView& v = e->command_panels()[0];
  wxPanel* panel = v.panel;
  wxTextCtrl* width = v.columns[1].width_text;
  width->SetValue("8o");  // a text the record cannot hold
  ASSERT_TRUE(is_red(width));
  wxTextCtrl* send = v.steps[0].main_text;
  wxTextCtrl* wait = v.steps[4].main_text;

  test::click(v.steps[1].minus_button);
  test::click(e->command_panels()[0].step_add_button);
  choose(e->command_panels()[0].steps[2].action_choice, "press");
  test::click(e->command_panels()[0].column_add_button);
  const CommandView& after = e->command_panels()[0];
  EXPECT_EQ(after.panel, panel);
  EXPECT_EQ(after.steps[0].main_text, send);
  EXPECT_EQ(after.steps[3].main_text, wait);
  EXPECT_EQ(after.columns[1].width_text, width);
  EXPECT_EQ(width->GetValue(), "8o");
  EXPECT_TRUE(is_red(width));
  EXPECT_EQ(width->GetToolTipText(), kTipNumber);
  EXPECT_EQ(e->config_file()->commands[0].columns[1].width, 80) << "the record keeps its width";
  EXPECT_TRUE(test::run_until([&] { return e->retired_waiting() == 0; }));
}

int main(int argc, char** argv) {
  return tavrin::test::run_gui_tests(argc, argv);
}
