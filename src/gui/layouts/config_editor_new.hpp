// Layout of the command-file editor: the top box (file label, "Name", "Enabled"), the "Commands"
// box with its scrolled area and "Add", the "File" menu, and the rows a command panel is made of.
// Creates, names and sizes controls only; the editor fills and binds them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace tavrin {

// One step row. Which controls exist depends on the method and the action; absent ones are null.
struct StepRow {
  wxChoice* action_choice = nullptr;
  wxTextCtrl* main_text = nullptr;  // main or JSON text
  wxCheckBox* cr_check = nullptr;
  wxStaticText* second_label = nullptr;
  wxTextCtrl* second_text = nullptr;       // timeout or attribute
  std::vector<wxTextCtrl*> pattern_texts;  // "regex" steps
  std::vector<wxButton*> pattern_minus_buttons;
  wxButton* plus_button = nullptr;  // "regex" steps
  wxButton* up_button = nullptr;    // all but "regex" steps
  wxButton* down_button = nullptr;
  wxButton* minus_button = nullptr;
  // The row as a whole: its sizer within the box's rows, and every window of it (labels
  // included) in Tab order.
  wxSizer* sizer = nullptr;
  std::vector<wxWindow*> windows;
};

struct UserInputRow {
  wxTextCtrl* display_name_text = nullptr;
  wxTextCtrl* default_value_text = nullptr;
  wxButton* minus_button = nullptr;
  wxSizer* sizer = nullptr;
  std::vector<wxWindow*> windows;
};

struct ColumnRow {
  wxTextCtrl* title_text = nullptr;
  wxStaticText* attribute_label = nullptr;
  wxTextCtrl* attribute_text = nullptr;
  wxTextCtrl* width_text = nullptr;
  wxChoice* justification_choice = nullptr;
  wxButton* up_button = nullptr;
  wxButton* down_button = nullptr;
  wxButton* minus_button = nullptr;
  wxSizer* sizer = nullptr;
  std::vector<wxWindow*> windows;
};

// The controls of one command panel.
struct CommandPanel {
  wxPanel* panel = nullptr;
  wxTextCtrl* name_text = nullptr;
  wxCheckBox* warning_check = nullptr;
  wxButton* up_button = nullptr;
  wxButton* down_button = nullptr;
  wxButton* trash_button = nullptr;
  wxStaticText* warning_label = nullptr;
  wxTextCtrl* warning_text = nullptr;
  wxChoice* method_choice = nullptr;
  wxStaticBox* steps_box = nullptr;
  wxBoxSizer* steps_rows = nullptr;
  wxButton* step_add_button = nullptr;
  wxStaticBox* user_input_box = nullptr;
  wxCheckBox* ask_check = nullptr;  // only while the command has user-input fields
  wxBoxSizer* user_input_rows = nullptr;
  wxButton* user_input_add_button = nullptr;
  wxStaticBox* columns_box = nullptr;
  wxBoxSizer* columns_rows = nullptr;
  wxButton* column_add_button = nullptr;
  std::vector<StepRow> steps;
  std::vector<UserInputRow> user_inputs;
  std::vector<ColumnRow> columns;
};

class ConfigEditorNew : public wxFrame {
 public:
  explicit ConfigEditorNew(wxWindow* parent);

  static const std::vector<std::string>& telnet_actions();
  static const std::vector<std::string>& vavorezi_actions();
  static const std::vector<std::string>& methods();
  static const std::vector<std::string>& justifications();

 protected:
  // A command panel with its fixed rows and empty "Steps", "User Input" and "Columns" boxes,
  // hidden until the editor shows it.
  CommandPanel make_command_panel();
  // A step row for the action of a command of the given method (one pattern row per pattern),
  // put at position `at` among the box's rows (at the end of them by default).
  static constexpr std::size_t kAtEnd = static_cast<std::size_t>(-1);
  StepRow make_step_row(CommandPanel& panel, bool vavorezi, const std::string& action,
                        std::size_t patterns, std::size_t at = kAtEnd);
  // The "Ask for input on every unit selected" box, above the user-input rows.
  wxCheckBox* make_ask_check(CommandPanel& panel);
  UserInputRow make_user_input_row(CommandPanel& panel, std::size_t at = kAtEnd);
  ColumnRow make_column_row(CommandPanel& panel, bool vavorezi, std::size_t at = kAtEnd);
  // Ends a panel: the "Add" buttons under the rows of its three boxes.
  void finish_command_panel(CommandPanel& panel);

  wxStaticBox* config_file_box = nullptr;
  wxStaticText* name_label = nullptr;
  wxTextCtrl* configuration_name_text = nullptr;
  wxCheckBox* enabled_check = nullptr;
  wxStaticBox* commands_box = nullptr;
  wxScrolledWindow* commands_window = nullptr;
  wxBoxSizer* commands_sizer = nullptr;
  wxButton* add_command_button = nullptr;

  wxMenuBar* menu_bar = nullptr;
  wxMenu* file_menu = nullptr;
  wxMenuItem* new_item = nullptr;
  wxMenuItem* open_item = nullptr;
  wxMenuItem* save_item = nullptr;
  wxMenuItem* save_as_item = nullptr;
  wxMenuItem* close_item = nullptr;

  wxBitmap up_bitmap;
  wxBitmap down_bitmap;
  wxBitmap trash_bitmap;
  wxBitmap minus_bitmap;
  wxBitmap add_bitmap;

 private:
  wxButton* image_button(wxWindow* parent, const wxBitmap& bitmap);
  void measure_samples(wxWindow* parent);
  wxTextCtrl* text(wxWindow* parent, int min_width);
  wxChoice* choice(wxWindow* parent, const std::vector<std::string>& items, int min_width = 0);

  wxSize image_button_size_ = wxDefaultSize;
  wxSize text_size_ = wxDefaultSize;
  std::map<const std::vector<std::string>*, wxSize> choice_sizes_;
};

}  // namespace tavrin
