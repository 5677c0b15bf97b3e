// The command-file editor: building the command panels from the records, copying the controls
// back into the records on every edit, applying the editor checks' marks, and the structural
// handlers. The records are the truth: a structural change edits them and rebuilds every panel.
#include "gui/config_creator.hpp"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include "core/json_text.hpp"
#include "core/logging.hpp"
#include "gui/tavrin_frame.hpp"

namespace tavrin {

namespace {

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_json_action(const std::string& action) {
  return action == "get" || action == "set" || action == "disco" || action == "exec";
}

template <class T>
void move_item(std::vector<T>& items, std::size_t from, long delta) {
  long to = static_cast<long>(from) + delta;
  if (from >= items.size() || to < 0 || to >= static_cast<long>(items.size())) return;
  T item = std::move(items[from]);
  items.erase(items.begin() + static_cast<long>(from));
  items.insert(items.begin() + to, std::move(item));
}

template <class T>
void remove_item(std::vector<T>& items, std::size_t at) {
  if (at < items.size()) items.erase(items.begin() + static_cast<long>(at));
}

Step default_step(bool vavorezi) {
  Step s;
  if (vavorezi) {
    s.action = "set";
    s.command = ordered_json::object();
  } else {
    s.action = "send";
    s.command = "";
  }
  return s;
}

wxString utf8(const std::string& s) {
  return wxString::FromUTF8(s);
}

// Handlers are bound as plain functors: binding the window object itself would enter every
// control in the window's tracker list, whose linear search made destroying a large file's
// panels quadratic.
template <class Tag>
void bind_to(ConfigCreator* editor, wxWindow* control, const Tag& type,
             void (ConfigCreator::*handler)(wxCommandEvent&)) {
  control->Bind(type, [editor, handler](wxCommandEvent& e) { (editor->*handler)(e); });
}

CommandReference reference(std::size_t command, std::optional<std::string> parameter = {},
                           std::optional<std::size_t> index = {}) {
  CommandReference r;
  r.command = command;
  r.parameter = std::move(parameter);
  r.index = index;
  return r;
}

}  // namespace

ConfigCreator::ConfigCreator(Tavrin_Frame* parent, std::optional<std::string> file_path)
    : ConfigEditorNew(parent), parent_(parent) {
  const FrameHooks& hooks = parent_->hooks();
  dialogs_.message_box = hooks.message_box;
  dialogs_.choose_file = hooks.choose_file;
  dialogs_.choose_save_file = hooks.choose_save_file;
  if (!dialogs_.message_box)
    dialogs_.message_box = [this](const wxString& text, const wxString& caption, long style) {
      return wxMessageBox(text, caption, style, this);
    };
  if (!dialogs_.choose_file)
    dialogs_.choose_file = [this](const wxString& message, const wxString& folder,
                                  const wxString& filter) {
      wxFileDialog dlg(this, message, folder, "", filter, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
      return dlg.ShowModal() == wxID_OK ? dlg.GetPath() : wxString();
    };
  if (!dialogs_.choose_save_file)
    dialogs_.choose_save_file = [this](const wxString& message, const wxString& folder,
                                       const wxString& filter) {
      wxFileDialog dlg(this, message, folder, "", filter, wxFD_SAVE);
      return dlg.ShowModal() == wxID_OK ? dlg.GetPath() : wxString();
    };

  SetTitle("Configuration Editor");
  SetIcons(parent_->GetIcons());
  bind_to(this, configuration_name_text, wxEVT_TEXT, &ConfigCreator::on_edit);
  bind_to(this, enabled_check, wxEVT_CHECKBOX, &ConfigCreator::on_edit);
  bind_to(this, add_command_button, wxEVT_BUTTON, &ConfigCreator::on_add_command);
  Bind(wxEVT_CLOSE_WINDOW, &ConfigCreator::on_cancel, this);
  bind_menu();

  if (file_path)
    open_file_path(*file_path);
  else
    on_new();
}

int ConfigCreator::message(const wxString& text, const wxString& caption, long style) {
  return dialogs_.message_box(text, caption, style);
}

// ---- building ----

void ConfigCreator::check_choice_lists(const ConfigurationFile& config) const {
  if (auto refusal = editor_refusal(config)) throw std::runtime_error(*refusal);
}

void ConfigCreator::populate_commands() {
  if (!config_file_) {
    ConfigurationFile fresh;
    fresh.configuration_name = "New configuration";
    config_file_ = std::move(fresh);
  }
  check_choice_lists(*config_file_);

  // A rebuild is often started by a button deep in a long file: keep that place in view.
  wxPoint view = commands_window->GetViewStart();
  Freeze();
  // The control that started this rebuild is still inside its own event handler: hide the old
  // panels now and destroy them once that handler has returned.
  // (Hidden children are panels retired by an earlier build and already on their way out.)
  std::vector<wxWindow*> old_panels;
  for (wxWindow* w : commands_window->GetChildren())
    if (w->IsShown()) old_panels.push_back(w);
  commands_sizer->Clear(false);
  for (auto* w : old_panels) w->Hide();
  if (!old_panels.empty())
    CallAfter([old_panels] {
      for (auto* w : old_panels) w->Destroy();
    });

  remove_ui_references_from_commands();
  window_lookup_.clear();
  position_disabled_.clear();
  // The panels' controls are new and unmarked; the name field outlives the build and keeps the
  // mark it shows, so the checks at the end of the build can clear it.
  std::erase_if(shown_marks_,
                [this](const auto& entry) { return entry.first != configuration_name_text; });
  modifier_buttons_ = {add_command_button, enabled_check};

  config_file_box->SetLabel(current_path_ ? utf8(*current_path_) : wxString("New"));
  configuration_name_text->ChangeValue(utf8(config_file_->configuration_name.value_or("")));
  enabled_check->SetValue(config_file_->is_enabled());

  for (std::size_t p = 0; p < config_file_->commands.size(); ++p) build_command_panel(p);

  on_text_update();
  commands_window->FitInside();
  Layout();
  commands_window->Scroll(view);
  Thaw();
}

void ConfigCreator::register_control(wxWindow* w, WindowLookupEntry entry) {
  window_lookup_[w] = std::move(entry);
}

void ConfigCreator::add_modifier(wxWindow* w) {
  modifier_buttons_.push_back(w);
}

wxString ConfigCreator::shown_text(const FieldRef& ref) const {
  return utf8(editor_field_text(*config_file_, ref));
}

void ConfigCreator::disable_by_position(wxWindow* w) {
  position_disabled_.insert(w);
  w->Disable();
}

void ConfigCreator::build_command_panel(std::size_t p) {
  Command& command = config_file_->commands[p];
  const std::size_t count = config_file_->commands.size();
  const bool vavorezi = command.method == "vavorezi";
  CommandPanel panel = make_command_panel();

  CommandReference at_p = reference(p, std::nullopt, p);
  CommandReference of_command = reference(p, "command");

  panel.name_text->ChangeValue(shown_text(FieldRef{EditorField::command_name, p}));
  bind_to(this, panel.name_text, wxEVT_TEXT, &ConfigCreator::on_edit);
  text_entry_fields_.push_back({"command_name", of_command, panel.name_text});
  panel.warning_check->SetValue(command.show_warning);
  bind_to(this, panel.warning_check, wxEVT_CHECKBOX, &ConfigCreator::on_warning);
  register_control(panel.warning_check, of_command);
  panel.warning_text->ChangeValue(shown_text(FieldRef{EditorField::warning, p}));
  bind_to(this, panel.warning_text, wxEVT_TEXT, &ConfigCreator::on_edit);
  text_entry_fields_.push_back({"command_warning", of_command, panel.warning_text});
  panel.warning_label->Show(command.show_warning);
  panel.warning_text->Show(command.show_warning);

  bind_to(this, panel.up_button, wxEVT_BUTTON, &ConfigCreator::on_command_up);
  bind_to(this, panel.down_button, wxEVT_BUTTON, &ConfigCreator::on_command_down);
  bind_to(this, panel.trash_button, wxEVT_BUTTON, &ConfigCreator::on_command_trash);
  panel.method_choice->SetStringSelection(utf8(*command.method));
  bind_to(this, panel.method_choice, wxEVT_CHOICE, &ConfigCreator::on_command_type);
  for (wxWindow* w : std::initializer_list<wxWindow*>{panel.up_button, panel.down_button,
                                                      panel.trash_button, panel.method_choice}) {
    register_control(w, at_p);
    add_modifier(w);
  }
  if (count == 1) {
    disable_by_position(panel.up_button);
    disable_by_position(panel.down_button);
    disable_by_position(panel.trash_button);
  } else {
    if (p == 0) disable_by_position(panel.up_button);
    if (p + 1 == count) disable_by_position(panel.down_button);
  }

  panels_.push_back(std::move(panel));
  CommandPanel& built = panels_.back();
  for (std::size_t s = 0; s < command.steps.size(); ++s) build_step_row(built, p, s);

  // User input.
  auto& input = command.user_input;
  if (!input.user_input_fields.empty()) {
    if (!input.once_per_group) input.once_per_group = true;
    make_ask_check(built);
    built.ask_check->SetValue(!*input.once_per_group);
    bind_to(this, built.ask_check, wxEVT_CHECKBOX, &ConfigCreator::on_user_input_ask_for_input);
    register_control(built.ask_check, of_command);
  }
  for (std::size_t i = 0; i < input.user_input_fields.size(); ++i) {
    const auto& field = input.user_input_fields[i];
    UserInputRow row = make_user_input_row(built);
    CommandReference ref = reference(p, "user_input", i);
    row.display_name_text->ChangeValue(shown_text(FieldRef{EditorField::display_name, p, i}));
    row.default_value_text->ChangeValue(utf8(field.default_value));
    for (auto* t : {row.display_name_text, row.default_value_text})
      bind_to(this, t, wxEVT_TEXT, &ConfigCreator::on_edit);
    text_entry_fields_.push_back({"display_name", ref, row.display_name_text});
    text_entry_fields_.push_back({"default_value", ref, row.default_value_text});
    bind_to(this, row.minus_button, wxEVT_BUTTON, &ConfigCreator::on_user_input_minus);
    register_control(row.minus_button, ref);
    add_modifier(row.minus_button);
    built.user_inputs.push_back(row);
  }

  // Columns.
  const std::size_t columns = command.columns.size();
  for (std::size_t i = 0; i < columns; ++i) {
    const auto& column = command.columns[i];
    ColumnRow row = make_column_row(built, vavorezi);
    CommandReference ref = reference(p, "column", i);
    row.title_text->ChangeValue(shown_text(FieldRef{EditorField::column_title, p, i}));
    row.attribute_text->ChangeValue(shown_text(FieldRef{EditorField::column_attribute, p, i}));
    row.width_text->ChangeValue(shown_text(FieldRef{EditorField::column_width, p, i}));
    for (auto* t : {row.title_text, row.attribute_text, row.width_text})
      bind_to(this, t, wxEVT_TEXT, &ConfigCreator::on_edit);
    text_entry_fields_.push_back({"title", ref, row.title_text});
    text_entry_fields_.push_back({"attribute", ref, row.attribute_text});
    text_entry_fields_.push_back({"width", ref, row.width_text});
    row.justification_choice->SetStringSelection(utf8(column.justification.get<std::string>()));
    bind_to(this, row.justification_choice, wxEVT_CHOICE, &ConfigCreator::on_justification_change);
    bind_to(this, row.up_button, wxEVT_BUTTON, &ConfigCreator::on_columns_up);
    bind_to(this, row.down_button, wxEVT_BUTTON, &ConfigCreator::on_columns_down);
    bind_to(this, row.minus_button, wxEVT_BUTTON, &ConfigCreator::on_columns_minus);
    for (wxWindow* w : std::initializer_list<wxWindow*>{row.justification_choice, row.minus_button,
                                                        row.up_button, row.down_button}) {
      register_control(w, ref);
      add_modifier(w);
    }
    if (i == 0) disable_by_position(row.up_button);
    if (i + 1 == columns) disable_by_position(row.down_button);
    built.columns.push_back(row);
  }

  finish_command_panel(built);
  bind_to(this, built.step_add_button, wxEVT_BUTTON, &ConfigCreator::on_step_add);
  register_control(built.step_add_button, CommandPosition{p});
  add_modifier(built.step_add_button);
  bind_to(this, built.user_input_add_button, wxEVT_BUTTON, &ConfigCreator::on_user_input_add);
  register_control(built.user_input_add_button, reference(p));
  add_modifier(built.user_input_add_button);
  bind_to(this, built.column_add_button, wxEVT_BUTTON, &ConfigCreator::on_column_add);
  register_control(built.column_add_button, reference(p));
  add_modifier(built.column_add_button);

  commands_sizer->Add(built.panel, 0, wxEXPAND | wxALL, 3);
}

void ConfigCreator::build_step_row(CommandPanel& panel, std::size_t p, std::size_t s) {
  Command& command = config_file_->commands[p];
  Step& step = command.steps[s];
  const bool vavorezi = command.method == "vavorezi";
  const std::string action = *step.action;
  const std::size_t count = command.steps.size();
  CommandReference ref = reference(p, "step", s);

  StepRow row = make_step_row(panel, vavorezi, action, step.regex.size());
  row.action_choice->SetStringSelection(utf8(action));
  bind_to(this, row.action_choice, wxEVT_CHOICE, &ConfigCreator::on_step_action_change);
  register_control(row.action_choice, ref);
  add_modifier(row.action_choice);

  if (!vavorezi && action == "regex") {
    for (std::size_t i = 0; i < step.regex.size(); ++i) {
      CommandReference pattern_ref = ref;
      pattern_ref.regex_index = i;
      wxTextCtrl* t = row.pattern_texts[i];
      t->ChangeValue(shown_text(FieldRef{EditorField::pattern, p, s, i}));
      bind_to(this, t, wxEVT_TEXT, &ConfigCreator::on_edit);
      text_entry_fields_.push_back({"regex", pattern_ref, t});
      wxButton* minus = row.pattern_minus_buttons[i];
      bind_to(this, minus, wxEVT_BUTTON, &ConfigCreator::on_regex_minus);
      register_control(minus, RegexPosition{p, s, i});
      add_modifier(minus);
    }
    bind_to(this, row.plus_button, wxEVT_BUTTON, &ConfigCreator::on_regex_plus);
    register_control(row.plus_button, ref);
    add_modifier(row.plus_button);
    panel.steps.push_back(row);
    return;
  }

  row.main_text->ChangeValue(shown_text(FieldRef{EditorField::step_main, p, s}));
  bind_to(this, row.main_text, wxEVT_TEXT, &ConfigCreator::on_edit);
  text_entry_fields_.push_back({"command", ref, row.main_text});
  if (row.cr_check) {
    row.cr_check->SetValue(step.add_cr);
    bind_to(this, row.cr_check, wxEVT_CHECKBOX, &ConfigCreator::on_edit);
  }
  if (row.second_text) {
    const EditorField second =
        action == "read_until" ? EditorField::step_timeout : EditorField::step_second;
    row.second_text->ChangeValue(shown_text(FieldRef{second, p, s}));
    bind_to(this, row.second_text, wxEVT_TEXT, &ConfigCreator::on_edit);
    if (action != "read_until") text_entry_fields_.push_back({"attribute", ref, row.second_text});
  }
  bind_to(this, row.up_button, wxEVT_BUTTON, &ConfigCreator::on_steps_up);
  bind_to(this, row.down_button, wxEVT_BUTTON, &ConfigCreator::on_steps_down);
  bind_to(this, row.minus_button, wxEVT_BUTTON, &ConfigCreator::on_steps_minus);
  for (wxWindow* w :
       std::initializer_list<wxWindow*>{row.minus_button, row.up_button, row.down_button}) {
    register_control(w, ref);
    add_modifier(w);
  }
  if (s == 0) disable_by_position(row.up_button);
  if (s + 1 == count) disable_by_position(row.down_button);
  panel.steps.push_back(row);
}

void ConfigCreator::remove_ui_references_from_commands() {
  panels_.clear();
  text_entry_fields_.clear();
  if (!config_file_) return;
  for (auto& command : config_file_->commands) command.remove_ui_attributes_for_saving();
}

// ---- controls -> records ----

void ConfigCreator::save_text_entry_fields() {
  file_has_changes_ = true;
  ConfigurationFile next;
  next.configuration_name = configuration_name_text->GetValue().utf8_string();
  next.enabled = enabled_check->GetValue();
  if (config_file_) next.commands = std::move(config_file_->commands);
  config_file_ = std::move(next);

  auto& commands = config_file_->commands;
  for (std::size_t p = 0; p < commands.size() && p < panels_.size(); ++p) {
    Command& command = commands[p];
    const CommandPanel& panel = panels_[p];
    command.name = panel.name_text->GetValue().utf8_string();
    command.warning = panel.warning_text->GetValue().utf8_string();
    for (std::size_t s = 0; s < command.steps.size() && s < panel.steps.size(); ++s) {
      Step& step = command.steps[s];
      const StepRow& row = panel.steps[s];
      const std::string action = step.action.value_or("");
      if (is_json_action(action)) {
        try {
          step.command = ordered_json::parse(row.main_text->GetValue().utf8_string());
        } catch (const std::exception&) {
          // Not JSON (yet): the step keeps the last value that parsed.
        }
        if (row.second_text) step.attribute = row.second_text->GetValue().utf8_string();
      } else if (action == "regex") {
        for (std::size_t i = 0; i < step.regex.size() && i < row.pattern_texts.size(); ++i)
          step.regex[i].pattern = row.pattern_texts[i]->GetValue().utf8_string();
      } else if (row.main_text) {
        step.command = row.main_text->GetValue().utf8_string();
        if (row.cr_check) step.add_cr = row.cr_check->GetValue();
        if (row.second_text) step.attribute = row.second_text->GetValue().utf8_string();
      }
    }
    auto& fields = command.user_input.user_input_fields;
    for (std::size_t i = 0; i < fields.size() && i < panel.user_inputs.size(); ++i) {
      fields[i].display_name = panel.user_inputs[i].display_name_text->GetValue().utf8_string();
      fields[i].default_value = panel.user_inputs[i].default_value_text->GetValue().utf8_string();
    }
    for (std::size_t i = 0; i < command.columns.size() && i < panel.columns.size(); ++i) {
      Column& column = command.columns[i];
      const ColumnRow& row = panel.columns[i];
      column.title = row.title_text->GetValue().utf8_string();
      column.attribute = row.attribute_text->GetValue().utf8_string();
      // A text the editor cannot store leaves the width as it was; the check marks the text.
      if (auto width = column_width_from_text(row.width_text->GetValue().utf8_string()))
        column.width = *width;
    }
  }
}

EditorTexts ConfigCreator::texts_records_cannot_hold() const {
  EditorTexts texts;
  if (!config_file_) return texts;
  const auto& commands = config_file_->commands;
  for (std::size_t p = 0; p < commands.size() && p < panels_.size(); ++p) {
    const Command& command = commands[p];
    const CommandPanel& panel = panels_[p];
    for (std::size_t s = 0; s < command.steps.size() && s < panel.steps.size(); ++s) {
      const StepRow& row = panel.steps[s];
      const std::string action = command.steps[s].action.value_or("");
      // A timeout cleared by hand is judged as the empty text it is, not as the "5" that an
      // empty timeout in a file shows.
      if (action == "read_until" && row.second_text && row.second_text->IsEmpty())
        texts[FieldRef{EditorField::step_timeout, p, s, 0}] = "";
      if (!row.main_text || !is_json_action(action)) continue;
      std::string text = row.main_text->GetValue().utf8_string();
      if (!ordered_json::accept(text)) texts[FieldRef{EditorField::step_main, p, s, 0}] = text;
    }
    for (std::size_t i = 0; i < command.columns.size() && i < panel.columns.size(); ++i) {
      std::string width = panel.columns[i].width_text->GetValue().utf8_string();
      const auto& held = command.columns[i].width;
      if (!all_digits(width) || display_text(held) != width)
        texts[FieldRef{EditorField::column_width, p, i, 0}] = width;
    }
  }
  return texts;
}

// ---- checks -> marks ----

void ConfigCreator::on_text_update() {
  save_text_entry_fields();
  ConfigValidation result = validate_configuration(*config_file_, texts_records_cannot_hold());
  apply_marks(result);
}

wxTextCtrl* ConfigCreator::field_control(const FieldRef& ref) const {
  if (ref.field == EditorField::configuration_name) return configuration_name_text;
  if (ref.command >= panels_.size()) return nullptr;
  const CommandPanel& panel = panels_[ref.command];
  auto step = [&]() -> const StepRow* {
    return ref.item < panel.steps.size() ? &panel.steps[ref.item] : nullptr;
  };
  switch (ref.field) {
    case EditorField::configuration_name:
      return configuration_name_text;
    case EditorField::command_name:
      return panel.name_text;
    case EditorField::warning:
      return panel.warning_text;
    case EditorField::step_main:
      return step() ? step()->main_text : nullptr;
    case EditorField::step_timeout:
    case EditorField::step_second:
      return step() ? step()->second_text : nullptr;
    case EditorField::pattern:
      return step() && ref.pattern < step()->pattern_texts.size()
                 ? step()->pattern_texts[ref.pattern]
                 : nullptr;
    case EditorField::display_name:
      return ref.item < panel.user_inputs.size() ? panel.user_inputs[ref.item].display_name_text
                                                 : nullptr;
    case EditorField::column_title:
      return ref.item < panel.columns.size() ? panel.columns[ref.item].title_text : nullptr;
    case EditorField::column_attribute:
      return ref.item < panel.columns.size() ? panel.columns[ref.item].attribute_text : nullptr;
    case EditorField::column_width:
      return ref.item < panel.columns.size() ? panel.columns[ref.item].width_text : nullptr;
  }
  return nullptr;
}

void ConfigCreator::mark_configuration_validity(wxTextCtrl* txt_ctrl, bool valid) {
  txt_ctrl->SetBackgroundColour(valid ? wxNullColour : *wxRED);
  txt_ctrl->Refresh();
}

void ConfigCreator::set_tool_tip_and_validation(wxTextCtrl* txt_ctrl, const std::string& tip,
                                                bool valid) {
  // Fresh controls are valid and tip-less; after that only a change is worth a redraw.
  auto shown = shown_marks_.find(txt_ctrl);
  if (shown == shown_marks_.end() ? valid : (!valid && shown->second == tip)) return;
  if (valid)
    txt_ctrl->UnsetToolTip();
  else
    txt_ctrl->SetToolTip(utf8(tip));
  mark_configuration_validity(txt_ctrl, valid);
  if (valid)
    shown_marks_.erase(txt_ctrl);
  else
    shown_marks_[txt_ctrl] = tip;
}

void ConfigCreator::apply_marks(const ConfigValidation& result) {
  for (const auto& mark : result.marks)
    if (wxTextCtrl* t = field_control(mark.ref))
      set_tool_tip_and_validation(t, mark.tip, mark.valid);
  for (const auto& [ref, enabled] : result.second_text_enabled) {
    FieldRef second = ref;
    second.field = EditorField::step_second;
    if (wxTextCtrl* t = field_control(second)) t->Enable(enabled);
  }
  update_all_buttons(result.structure_controls_enabled);
}

void ConfigCreator::update_all_buttons(bool enabled) {
  for (wxWindow* w : modifier_buttons_) w->Enable(enabled && !position_disabled_.count(w));
}

// ---- structural handlers ----

CommandReference ConfigCreator::reference_of(const wxCommandEvent& e) const {
  auto found = window_lookup_.find(dynamic_cast<wxWindow*>(e.GetEventObject()));
  if (found == window_lookup_.end()) throw std::logic_error("control without a reference");
  if (const auto* ref = std::get_if<CommandReference>(&found->second)) return *ref;
  if (const auto* pos = std::get_if<CommandPosition>(&found->second))
    return reference(pos->command);
  throw std::logic_error("control without a command reference");
}

Command& ConfigCreator::command_of(const CommandReference& ref) {
  return config_file_->commands.at(ref.command.value());
}

void ConfigCreator::restructure(const std::function<void()>& change) {
  save_text_entry_fields();
  change();
  populate_commands();
}

void ConfigCreator::on_add_command(wxCommandEvent&) {
  restructure([this] {
    Command command;
    command.name = "New";
    command.method = "telnet";
    Step step;
    step.action = "send";
    step.command = "command text here";
    command.steps.push_back(std::move(step));
    config_file_->commands.push_back(std::move(command));
  });
}

void ConfigCreator::on_command_up(wxCommandEvent& e) {
  auto ref = reference_of(e);
  restructure([&] { move_item(config_file_->commands, *ref.index, -1); });
}

void ConfigCreator::on_command_down(wxCommandEvent& e) {
  auto ref = reference_of(e);
  restructure([&] { move_item(config_file_->commands, *ref.index, +1); });
}

void ConfigCreator::on_command_trash(wxCommandEvent& e) {
  auto ref = reference_of(e);
  restructure([&] { remove_item(config_file_->commands, *ref.index); });
}

void ConfigCreator::on_warning(wxCommandEvent& e) {
  auto ref = reference_of(e);
  bool ticked = e.IsChecked();
  restructure([&] { command_of(ref).show_warning = ticked; });
}

void ConfigCreator::on_command_type(wxCommandEvent& e) {
  auto ref = reference_of(e);
  auto* choice = dynamic_cast<wxChoice*>(e.GetEventObject());
  std::string chosen = choice->GetStringSelection().utf8_string();
  if (command_of(ref).method == chosen) return;
  save_text_entry_fields();
  Command& command = command_of(ref);
  if (!command.steps.empty()) {
    int answer =
        message("Warning!!!\nChanging command type will remove all \nsteps from this command.",
                "Destructive Change", wxOK | wxCANCEL);
    if (answer != wxOK) {
      choice->SetStringSelection(utf8(command.method.value_or("")));
      return;
    }
  }
  command.method = chosen;
  command.steps = {default_step(chosen == "vavorezi")};
  populate_commands();
}

void ConfigCreator::on_step_add(wxCommandEvent& e) {
  auto ref = reference_of(e);
  restructure([&] {
    Command& command = command_of(ref);
    command.steps.push_back(default_step(command.method == "vavorezi"));
  });
}

void ConfigCreator::on_steps_up(wxCommandEvent& e) {
  auto ref = reference_of(e);
  restructure([&] { move_item(command_of(ref).steps, *ref.index, -1); });
}

void ConfigCreator::on_steps_down(wxCommandEvent& e) {
  auto ref = reference_of(e);
  restructure([&] { move_item(command_of(ref).steps, *ref.index, +1); });
}

void ConfigCreator::on_steps_minus(wxCommandEvent& e) {
  auto ref = reference_of(e);
  restructure([&] { remove_item(command_of(ref).steps, *ref.index); });
}

void ConfigCreator::on_step_action_change(wxCommandEvent& e) {
  auto ref = reference_of(e);
  std::string chosen =
      dynamic_cast<wxChoice*>(e.GetEventObject())->GetStringSelection().utf8_string();
  restructure([&] {
    Step& step = command_of(ref).steps.at(*ref.index);
    step.action = chosen;
    if (chosen == "wait")
      step.command = "0";
    else if (chosen == "put")
      step.command = "";
    else if (chosen == "regex")
      step.regex = {Regex{std::string()}};
  });
}

void ConfigCreator::on_regex_plus(wxCommandEvent& e) {
  auto ref = reference_of(e);
  restructure([&] { command_of(ref).steps.at(*ref.index).regex.push_back(Regex{std::string()}); });
}

void ConfigCreator::on_regex_minus(wxCommandEvent& e) {
  auto found = window_lookup_.find(dynamic_cast<wxWindow*>(e.GetEventObject()));
  if (found == window_lookup_.end()) return;
  RegexPosition pos = std::get<RegexPosition>(found->second);
  restructure([&] {
    auto& steps = config_file_->commands.at(pos.command).steps;
    auto& patterns = steps.at(pos.step).regex;
    remove_item(patterns, pos.regex);
    if (patterns.empty()) remove_item(steps, pos.step);
  });
}

void ConfigCreator::on_user_input_add(wxCommandEvent& e) {
  auto ref = reference_of(e);
  restructure([&] {
    UserInputField field;
    field.display_name = "";
    command_of(ref).user_input.user_input_fields.push_back(std::move(field));
  });
}

void ConfigCreator::on_user_input_minus(wxCommandEvent& e) {
  auto ref = reference_of(e);
  restructure([&] { remove_item(command_of(ref).user_input.user_input_fields, *ref.index); });
}

void ConfigCreator::on_user_input_ask_for_input(wxCommandEvent& e) {
  auto ref = reference_of(e);
  bool ticked = e.IsChecked();
  restructure([&] { command_of(ref).user_input.once_per_group = !ticked; });
}

void ConfigCreator::on_column_add(wxCommandEvent& e) {
  auto ref = reference_of(e);
  restructure([&] { command_of(ref).columns.push_back(Column{}); });
}

void ConfigCreator::on_columns_up(wxCommandEvent& e) {
  auto ref = reference_of(e);
  restructure([&] { move_item(command_of(ref).columns, *ref.index, -1); });
}

void ConfigCreator::on_columns_down(wxCommandEvent& e) {
  auto ref = reference_of(e);
  restructure([&] { move_item(command_of(ref).columns, *ref.index, +1); });
}

void ConfigCreator::on_columns_minus(wxCommandEvent& e) {
  auto ref = reference_of(e);
  restructure([&] { remove_item(command_of(ref).columns, *ref.index); });
}

void ConfigCreator::on_justification_change(wxCommandEvent& e) {
  auto ref = reference_of(e);
  std::string chosen =
      dynamic_cast<wxChoice*>(e.GetEventObject())->GetStringSelection().utf8_string();
  restructure([&] { command_of(ref).columns.at(*ref.index).justification = chosen; });
}

}  // namespace tavrin
