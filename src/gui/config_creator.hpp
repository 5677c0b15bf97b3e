// The command-file editor window: one configuration shown as command panels built from its
// records, live marks from the editor checks, and new/open/save/close of the file.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/command_records.hpp"
#include "core/config_validation.hpp"
#include "gui/layouts/config_editor_new.hpp"

namespace tavrin {

class Tavrin_Frame;

// What a control of a command panel acts on. The command is named by its position in the file:
// every structural change rebuilds the panels, so positions hold until the next build.
struct CommandReference {
  std::optional<std::size_t> command;
  std::optional<std::string> parameter;  // "command", "step", "column" or "user_input"
  std::optional<std::size_t> index;
  std::optional<std::size_t> regex_index;
  std::optional<std::size_t> choice_index;
  std::optional<std::string> input_default_attribute;
};

// The command a step "Add" button belongs to.
struct CommandPosition {
  std::size_t command = 0;
};

// One pattern of a "regex" step (its minus button).
struct RegexPosition {
  std::size_t command = 0;
  std::size_t step = 0;
  std::size_t regex = 0;
};

using WindowLookupEntry = std::variant<CommandReference, CommandPosition, RegexPosition>;

struct TextEntryReference {
  std::string attribute;  // "command_name", "command_warning", "command", "attribute", ...
  CommandReference lookup;
  wxTextCtrl* txt_ctrl = nullptr;
};

// Dialogs of the editor; tests answer them without a modal window. Unset members fall back to
// the main window's hooks, then to the real dialogs.
struct EditorDialogs {
  std::function<int(const wxString& text, const wxString& caption, long style)> message_box;
  // Open dialog: the chosen path or "" on cancel.
  std::function<wxString(const wxString& message, const wxString& folder, const wxString& filter)>
      choose_file;
  // Save dialog: the chosen path or "" on cancel.
  std::function<wxString(const wxString& message, const wxString& folder, const wxString& filter)>
      choose_save_file;
};

class ConfigCreator : public ConfigEditorNew {
 public:
  ConfigCreator(Tavrin_Frame* parent, std::optional<std::string> file_path = std::nullopt);

  // True once the window has closed itself (a failed open): it must not be shown.
  bool closed() const { return closed_; }

  void populate_commands();
  void save_text_entry_fields();
  void remove_ui_references_from_commands();
  void on_text_update();
  void update_all_buttons(bool enabled);

  // File operations.
  void on_new();
  void on_open();
  void open_file_path(const std::string& file_path);
  void open_and_populate_commands(const std::string& file_path);
  enum class SaveOutcome { saved, cancelled, failed };
  SaveOutcome on_save();
  SaveOutcome on_save_as();
  void on_close();
  void on_cancel(wxCloseEvent& event);

  // Structural handlers, each bound to one kind of control.
  void on_add_command(wxCommandEvent&);
  void on_command_up(wxCommandEvent& e);
  void on_command_down(wxCommandEvent& e);
  void on_command_trash(wxCommandEvent& e);
  void on_warning(wxCommandEvent& e);
  void on_command_type(wxCommandEvent& e);
  void on_step_add(wxCommandEvent& e);
  void on_steps_up(wxCommandEvent& e);
  void on_steps_down(wxCommandEvent& e);
  void on_steps_minus(wxCommandEvent& e);
  void on_step_action_change(wxCommandEvent& e);
  void on_regex_plus(wxCommandEvent& e);
  void on_regex_minus(wxCommandEvent& e);
  void on_user_input_add(wxCommandEvent& e);
  void on_user_input_minus(wxCommandEvent& e);
  void on_user_input_ask_for_input(wxCommandEvent& e);
  void on_column_add(wxCommandEvent& e);
  void on_columns_up(wxCommandEvent& e);
  void on_columns_down(wxCommandEvent& e);
  void on_columns_minus(wxCommandEvent& e);
  void on_justification_change(wxCommandEvent& e);

  // State and controls, for the main window and tests.
  const std::optional<ConfigurationFile>& config_file() const { return config_file_; }
  const std::optional<std::string>& current_path() const { return current_path_; }
  bool file_has_changes() const { return file_has_changes_; }
  const std::vector<CommandPanel>& command_panels() const { return panels_; }
  const std::map<wxWindow*, WindowLookupEntry>& window_lookup() const { return window_lookup_; }
  const std::vector<wxWindow*>& modifier_buttons() const { return modifier_buttons_; }
  const std::vector<TextEntryReference>& text_entry_fields() const { return text_entry_fields_; }
  wxStaticBox* file_box() const { return config_file_box; }
  wxTextCtrl* name_field() const { return configuration_name_text; }
  wxCheckBox* enabled_box() const { return enabled_check; }
  wxButton* add_button() const { return add_command_button; }
  wxScrolledWindow* scrolled_area() const { return commands_window; }
  wxMenuBar* editor_menu_bar() const { return menu_bar; }
  // The text control a check's mark applies to (null when the field is not shown).
  wxTextCtrl* field_control(const FieldRef& ref) const;

 private:
  void bind_menu();
  // Bound to every text field and value check box: one edit, one copy and one round of checks.
  void on_edit(wxCommandEvent&) { on_text_update(); }
  void check_choice_lists(const ConfigurationFile& config) const;
  void build_command_panel(std::size_t p);
  void build_step_row(CommandPanel& panel, std::size_t p, std::size_t s);
  void register_control(wxWindow* w, WindowLookupEntry entry);
  void add_modifier(wxWindow* w);
  void disable_by_position(wxWindow* w);
  // What a text control shows when the panels are built from the records.
  wxString shown_text(const FieldRef& ref) const;
  // save_text_entry_fields, the change, then a full rebuild.
  void restructure(const std::function<void()>& change);
  CommandReference reference_of(const wxCommandEvent& e) const;
  Command& command_of(const CommandReference& ref);
  void apply_marks(const ConfigValidation& result);
  void set_tool_tip_and_validation(wxTextCtrl* txt_ctrl, const std::string& tip, bool valid);
  void mark_configuration_validity(wxTextCtrl* txt_ctrl, bool valid);
  EditorTexts texts_records_cannot_hold() const;
  // Writes the records to path; chosen: path came from the save dialog.
  SaveOutcome save_to(std::string path, bool chosen);
  void close_window();
  int message(const wxString& text, const wxString& caption, long style);
  wxString start_folder() const;
  void remember_folder(const std::string& file_path);

  Tavrin_Frame* parent_;
  EditorDialogs dialogs_;
  std::optional<ConfigurationFile> config_file_;
  std::optional<std::string> current_path_;
  bool file_has_changes_ = false;
  bool closed_ = false;

  std::map<wxWindow*, WindowLookupEntry> window_lookup_;
  std::vector<wxWindow*> modifier_buttons_;
  std::set<wxWindow*> position_disabled_;
  std::vector<TextEntryReference> text_entry_fields_;
  // The controls of each command's panel, in file order: the tie between controls and records.
  std::vector<CommandPanel> panels_;
  // Marks currently shown, so an edit only touches the fields whose mark changed.
  std::map<wxTextCtrl*, std::string> shown_marks_;  // control -> tip ("" = valid)
};

// The main window's "New Configuraton" and "Open Configuraton...": each opens a further editor.
ConfigCreator* on_new_configuration(Tavrin_Frame& frame);
ConfigCreator* on_open_configuration(Tavrin_Frame& frame);

}  // namespace tavrin
