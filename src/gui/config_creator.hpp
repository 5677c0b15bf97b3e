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

// What a control of a command panel acts on. The command is named by the key of its view, which
// stays with the command while it moves, so a reference holds until that command's panel is
// built again; the step, column or user-input position is set again whenever rows of the panel
// are added, removed or moved.
struct CommandReference {
  std::optional<std::size_t> command;    // the key of the command's view
  std::optional<std::string> parameter;  // "command", "step", "column" or "user_input"
  std::optional<std::size_t> index;
  std::optional<std::size_t> regex_index;
  std::optional<std::size_t> choice_index;
  std::optional<std::string> input_default_attribute;
};

// The command a step "Add" button belongs to (the key of its view).
struct CommandPosition {
  std::size_t command = 0;
};

// One pattern of a "regex" step (its minus button).
struct RegexPosition {
  std::size_t command = 0;  // the key of the command's view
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

// One command's view: its panel's controls, built from the command's record alone, and what the
// editor keeps about them. A change inside the command patches the rows it touched (one row built,
// destroyed or moved; the steps alone for a new method) and sets the references, the Tab order and
// the position-disabled buttons of the view again; a move reorders the views; Add and Trash build
// or destroy one.
struct CommandView : CommandPanel {
  std::size_t key = 0;                // names the command in CommandReference, across moves
  std::vector<wxWindow*> registered;  // its controls in window_lookup
  std::vector<wxWindow*> modifiers;   // its members of modifier_buttons
  std::set<wxWindow*> position_disabled;
  std::vector<TextEntryReference> text_entries;
  std::map<wxTextCtrl*, std::string> shown_marks;  // control -> tip of the red ones
  bool json_parses = true;                         // no JSON text of this command fails to parse
  // False while the panel is a placeholder of about its height, with no controls yet: a long
  // file's commands are built as they are scrolled into view.
  bool built = false;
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
  // The command views in file order.
  const std::vector<CommandView>& command_panels() const { return views_; }
  const std::map<wxWindow*, WindowLookupEntry>& window_lookup() const { return window_lookup_; }
  std::vector<wxWindow*> modifier_buttons() const;
  std::vector<TextEntryReference> text_entry_fields() const;
  wxStaticBox* file_box() const { return config_file_box; }
  wxTextCtrl* name_field() const { return configuration_name_text; }
  wxCheckBox* enabled_box() const { return enabled_check; }
  wxButton* add_button() const { return add_command_button; }
  wxScrolledWindow* scrolled_area() const { return commands_window; }
  wxMenuBar* editor_menu_bar() const { return menu_bar; }
  // The text control a check's mark applies to (null when the field is not shown).
  wxTextCtrl* field_control(const FieldRef& ref) const;
  // Files of more commands than this open with the panels in view built and placeholders for
  // the others, built as they are scrolled to.
  static constexpr std::size_t kPanelsBuiltAtOnce = 24;
  // Builds the placeholders now in view (and a screen above and below).
  void build_views_in_view();
  // Panels built and not yet destroyed, the replaced ones waiting for their click to end included.
  std::size_t live_panel_count() const { return commands_window->GetChildren().size(); }
  // Controls and panels taken away whose destruction waits for the click that removed them to
  // end (the clicked control itself, or the panel that holds it).
  std::size_t retired_waiting() const { return retired_waiting_; }

 private:
  void bind_menu();
  void check_choice_lists(const ConfigurationFile& config) const;
  // The view of the command at p, built from its record; its controls are bound and registered.
  CommandView build_view(std::size_t p, std::size_t key);
  // The record of the command at p in the form its panel shows (an empty "read_until" timeout
  // holds "5", a command with user input asks once per group unless told otherwise).
  void normalize_record(std::size_t p);
  CommandView make_placeholder(std::size_t p, std::size_t key);
  int estimated_height(std::size_t p) const;
  void calibrate_placeholders();
  void schedule_build_in_view();
  void build_in_place(std::size_t p);
  // The rows of the command at p, built from its record and put at their place in the view.
  void build_step_row(CommandView& view, std::size_t p, std::size_t s);
  void build_ask_check(CommandView& view, std::size_t p);
  void build_input_row(CommandView& view, std::size_t p, std::size_t i);
  void build_column_row(CommandView& view, std::size_t p, std::size_t i);
  // A text field's edits reach the field of its record where its row stands at the time.
  void bind_text(CommandView& view, wxTextCtrl* t, EditorField field);
  void register_control(CommandView& view, wxWindow* w, WindowLookupEntry entry);
  void add_modifier(CommandView& view, wxWindow* w);
  void disable_by_position(CommandView& view, wxWindow* w);
  // The references, the modifier list, the text entries and the position-disabled move buttons
  // of the view at p, from where its rows stand now; then its structure controls' enabling.
  void reindex_view(CommandView& view, std::size_t p);
  // Each box's rows in Tab order as they stand on screen, its "Add" button last.
  void order_tabs(CommandView& view);
  // Hides w and destroys it once the event being handled has ended.
  void destroy_later(wxWindow* w);
  // Destroys a row's windows and its sizer; source, the control clicked, goes once its click ends.
  void retire_row(CommandView& view, wxSizer* box_rows, wxSizer* row,
                  const std::vector<wxWindow*>& windows, wxWindow* source);
  void remove_step_row(CommandView& view, std::size_t s, wxWindow* source);
  void remove_ask_check(CommandView& view, wxWindow* source);
  // Takes a view's controls out of window_lookup and its panel out of the window; the panel is
  // destroyed once the event that led here has been handled.
  void retire_view(CommandView& view);
  // A change inside one command: its controls into the record, the change to the record, the
  // rows of its panel patched to match, then the view's references, its checks and the layout.
  void patch_command(std::size_t key, const std::function<void(Command&)>& change,
                     const std::function<void(std::size_t, CommandView&)>& patch);
  // The panel at p laid out again after a change of its rows, and the scrolled area with it when
  // the panel's size changed (before: its best size before the change).
  void relayout_view(std::size_t p, const wxPoint& view_start, const wxSize& before);
  // The first and last commands' move buttons and the trash of a single command.
  void fix_command_position_buttons();
  void enable_view_modifiers(CommandView& view);
  void relayout(const wxPoint& view_start);
  std::size_t position_of(std::size_t key) const;
  // What a text control shows when the panels are built from the records.
  wxString shown_text(const FieldRef& ref) const;
  // One keystroke: the edited field into the record, then its command's checks.
  void on_view_edit(std::size_t key, const std::function<void(const CommandView&, Command&)>& copy);
  void on_name_edit();
  void on_enabled_edit();
  void copy_view(std::size_t p);
  void recheck_command(std::size_t p);
  CommandReference reference_of(const wxCommandEvent& e) const;
  Command& command_of(const CommandReference& ref);
  void apply_marks(CommandView* view, const std::vector<FieldMark>& marks);
  void apply_command_result(std::size_t p, const ConfigValidation& result);
  void update_structure_state();
  void set_tool_tip_and_validation(wxTextCtrl* txt_ctrl, const std::string& tip, bool valid);
  void set_tool_tip_and_validation(std::map<wxTextCtrl*, std::string>& shown, wxTextCtrl* txt_ctrl,
                                   const std::string& tip, bool valid);
  void mark_configuration_validity(wxTextCtrl* txt_ctrl, bool valid);
  EditorTexts texts_records_cannot_hold() const;
  void add_texts_records_cannot_hold(std::size_t p, EditorTexts& texts) const;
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
  // One view per command, in file order.
  std::vector<CommandView> views_;
  std::size_t next_key_ = 0;
  // Whether the structure-changing controls are on (no JSON text anywhere fails to parse).
  bool structure_enabled_ = true;
  // The name field outlives the builds: the mark it shows, if red.
  std::map<wxTextCtrl*, std::string> name_mark_;
  // Compiled patterns, kept as long as the editor: a keystroke re-checks one command's columns
  // against its patterns without compiling them again.
  PatternCache patterns_;
  // A placeholder's height: a base and one row per step, pattern, input field and column,
  // measured on the first panel built.
  int placeholder_base_ = 170;
  int placeholder_row_ = 40;
  bool build_scheduled_ = false;
  std::size_t retired_waiting_ = 0;
};

// The main window's "New Configuraton" and "Open Configuraton...": each opens a further editor.
ConfigCreator* on_new_configuration(Tavrin_Frame& frame);
ConfigCreator* on_open_configuration(Tavrin_Frame& frame);

}  // namespace tavrin
