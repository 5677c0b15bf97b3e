// The command-file editor: building the command views from the records, copying an edited field
// back into its record, applying the editor checks' marks, and the structural handlers. The
// records are the truth: a change inside a command edits its record and then patches only the
// rows of that command's panel it touched (Add builds one row, Trash destroys one, Up and Down
// move one, a new action builds that step's row again); a move of a command reorders the views;
// Add and Trash of a command build or destroy one.
#include "gui/config_creator.hpp"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/weakref.h>

#include "core/json_text.hpp"
#include "core/logging.hpp"
#include "gui/tavrin_frame.hpp"

namespace tavrin {

namespace {

// True only for a non-empty string made wholly of the ASCII digits 0 to 9, so "" and "12px" give
// false and "120" gives true; the width check in add_texts_records_cannot_hold relies on an empty
// text failing.
bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The four actions whose step command is held as JSON rather than as plain text: store_text parses
// their text, normalize_record leaves their record alone, and add_texts_records_cannot_hold tests
// their text with accept.
bool is_json_action(const std::string& action) {
  return action == "get" || action == "set" || action == "disco" || action == "exec";
}

// Moves one element by delta places and keeps the others in order; an index or a destination
// outside the vector leaves it untouched. For {a,b,c} with from 2 and delta -1 the target is 1:
// erasing gives {a,b}, inserting at 1 gives {a,c,b}.
template <class T>
void move_item(std::vector<T>& items, std::size_t from, long delta) {
  // The sum is taken as signed, so from 0 with delta -1 gives -1 and fails the range test instead
  // of wrapping to a huge unsigned index.
  long to = static_cast<long>(from) + delta;
  if (from >= items.size() || to < 0 || to >= static_cast<long>(items.size())) return;
  T item = std::move(items[from]);
  items.erase(items.begin() + static_cast<long>(from));
  items.insert(items.begin() + to, std::move(item));
}

// Erases one element; an index past the end leaves the vector unchanged, so a stale index from a
// control does nothing here.
template <class T>
void remove_item(std::vector<T>& items, std::size_t at) {
  if (at < items.size()) items.erase(items.begin() + static_cast<long>(at));
}

// The step that a new step, or a command whose method has just changed, starts with: for
// "vavorezi" a "set" whose command is an empty JSON object, otherwise a "send" with empty text.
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

// Records hold UTF-8 std::string; every text shown in a control is converted through here, and
// controls are read back with utf8_string().
wxString utf8(const std::string& s) {
  return wxString::FromUTF8(s);
}

// Handlers are bound as plain functors: binding the window object itself would enter every
// control in the window's tracker list, whose linear search made destroying a large file's
// panels quadratic.
template <class Tag>
void bind_to(ConfigCreator* editor, wxWindow* control, const Tag& type,
             void (ConfigCreator::*handler)(wxCommandEvent&)) {
  // The lambda captures only the editor pointer and the member-function pointer and forwards the
  // event to that member unchanged.
  control->Bind(type, [editor, handler](wxCommandEvent& e) { (editor->*handler)(e); });
}

// Stores the text of one field into the command's record, as the editor reads that field: a JSON
// text only when it parses (else the step keeps the last value that did), a width only when the
// editor can hold it (else the column keeps its width). Keystrokes, the copy of a whole panel and
// the normal form a file takes when the editor shows it all go through here.
void store_text(Command& command, EditorField field, std::size_t item, std::size_t pattern,
                const std::string& text) {
  // Each case writes one slot of the command; at() throws for a step, pattern, input or column
  // index past the end, so a ref must come from the current rows.
  switch (field) {
    case EditorField::configuration_name:
      // The configuration's name is not part of a command: on_name_edit and save_text_entry_fields
      // store it.
      break;
    case EditorField::command_name:
      command.name = text;
      break;
    case EditorField::warning:
      command.warning = text;
      break;
    case EditorField::step_main: {
      Step& step = command.steps.at(item);
      if (is_json_action(step.action.value_or(""))) {
        // Parsing with exceptions turned off yields a discarded value instead of throwing on
        // half-typed text.
        auto parsed = ordered_json::parse(text, nullptr, false);
        // Not JSON (yet): the step keeps the last value that parsed.
        if (!parsed.is_discarded()) step.command = std::move(parsed);
      } else {
        // Actions other than the JSON ones keep their command as the plain text, even when the
        // text would also parse as JSON.
        step.command = text;
      }
      break;
    }
    case EditorField::step_timeout:
    // Both kinds write the same attribute slot; which one a row shows depends on the action, with
    // "read_until" using it as a timeout.
    case EditorField::step_second:
      command.steps.at(item).attribute = text;
      break;
    case EditorField::pattern:
      command.steps.at(item).regex.at(pattern).pattern = text;
      break;
    case EditorField::display_name:
      command.user_input.user_input_fields.at(item).display_name = text;
      break;
    case EditorField::column_title:
      command.columns.at(item).title = text;
      break;
    case EditorField::column_attribute:
      command.columns.at(item).attribute = text;
      break;
    case EditorField::column_width:
      // A text the editor cannot store leaves the width as it was; the check marks the text.
      if (auto width = column_width_from_text(text)) command.columns.at(item).width = *width;
      break;
  }
}

// The text fields a command's panel shows, with the field each one edits.
template <class Fn>
void for_each_text_field(const Command& command, Fn fn) {
  // The fields are visited in the order the panel shows them. For a non-vavorezi command with
  // steps send, regex (two patterns), read_until and one column, fn sees command_name, warning,
  // step_main 0, pattern 1/0, pattern 1/1, step_main 2, step_timeout 2, then the title, attribute
  // and width of column 0.
  const bool vavorezi = command.method == "vavorezi";
  fn(EditorField::command_name, 0, 0);
  fn(EditorField::warning, 0, 0);
  for (std::size_t s = 0; s < command.steps.size(); ++s) {
    const Step& step = command.steps[s];
    const std::string action = step.action.value_or("");
    // A regex step of a non-vavorezi command shows only its pattern texts and no main text, so it
    // skips the step_main field.
    if (!vavorezi && action == "regex") {
      for (std::size_t r = 0; r < step.regex.size(); ++r) fn(EditorField::pattern, s, r);
      continue;
    }
    fn(EditorField::step_main, s, 0);
    if (!vavorezi && action == "read_until") fn(EditorField::step_timeout, s, 0);
    // Only vavorezi "set" and "get" steps have a second text, and it edits the step's attribute.
    if (vavorezi && (action == "set" || action == "get")) fn(EditorField::step_second, s, 0);
  }
  for (std::size_t i = 0; i < command.user_input.user_input_fields.size(); ++i)
    fn(EditorField::display_name, i, 0);
  for (std::size_t i = 0; i < command.columns.size(); ++i) {
    fn(EditorField::column_title, i, 0);
    fn(EditorField::column_attribute, i, 0);
    fn(EditorField::column_width, i, 0);
  }
}

// Builds a reference whose command member holds the view key passed in; parameter and index stay
// empty unless given.
CommandReference reference(std::size_t command, std::optional<std::string> parameter = {},
                           std::optional<std::size_t> index = {}) {
  CommandReference r;
  r.command = command;
  r.parameter = std::move(parameter);
  r.index = index;
  return r;
}

}  // namespace

// The frame's hooks may supply the three dialogs; any hook left empty falls back to a wx dialog
// parented to this editor, and message() and the file choosers always go through dialogs_.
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
      // Cancelling either file dialog yields an empty wxString, which callers can test for.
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
  // The configuration name and the enabled flag sit outside every command, so they use plain
  // lambdas and take no entry in window_lookup_.
  configuration_name_text->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { on_name_edit(); });
  enabled_check->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { on_enabled_edit(); });
  bind_to(this, add_command_button, wxEVT_BUTTON, &ConfigCreator::on_add_command);
  // Closing the window by its frame button goes through on_cancel, the same as the Cancel action.
  Bind(wxEVT_CLOSE_WINDOW, &ConfigCreator::on_cancel, this);
  // Scrolling or resizing can bring a command's placeholder into view.
  for (const auto& type :
       {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP,
        wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN,
        wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
    commands_window->Bind(type, [this](wxScrollWinEvent& e) {
      e.Skip();
      schedule_build_in_view();
    });
  commands_window->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    schedule_build_in_view();
  });
  bind_menu();

  // Either path ends up in the records and views that populate_commands builds.
  if (file_path)
    open_file_path(*file_path);
  else
    on_new();
}

// Every message box goes through the dialogs_ hook, so a frame hook can answer it in place of a
// real box.
int ConfigCreator::message(const wxString& text, const wxString& caption, long style) {
  return dialogs_.message_box(text, caption, style);
}

// ---- building ----

void ConfigCreator::check_choice_lists(const ConfigurationFile& config) const {
  // The refusal text becomes the exception message; populate_commands calls this before any view
  // is retired, so a refused file leaves the views that were shown.
  if (auto refusal = editor_refusal(config)) throw std::runtime_error(*refusal);
}

void ConfigCreator::populate_commands() {
  // With no file loaded the editor starts from a fresh one named "New configuration".
  if (!config_file_) {
    ConfigurationFile fresh;
    fresh.configuration_name = "New configuration";
    config_file_ = std::move(fresh);
  }
  check_choice_lists(*config_file_);

  // A rebuild is often started by a button deep in a long file: keep that place in view.
  const wxPoint view = commands_window->GetViewStart();
  // Each old panel is detached and its destruction is deferred; its controls leave window_lookup_
  // at once, so stale events cannot find a reference.
  for (auto& v : views_) retire_view(v);
  views_.clear();
  // Passing false removes any items still in the sizer without deleting their windows, whose
  // destruction retire_view has already scheduled.
  commands_sizer->Clear(false);
  remove_ui_references_from_commands();
  // Structure controls start enabled; on_text_update below sets the real state from whether every
  // command's JSON parses.
  structure_enabled_ = true;

  config_file_box->SetLabel(current_path_ ? utf8(*current_path_) : wxString("New"));
  configuration_name_text->ChangeValue(utf8(config_file_->configuration_name.value_or("")));
  enabled_check->SetValue(config_file_->is_enabled());

  // Every record takes the form its panel would show, built or not: the file is saved alike.
  for (std::size_t p = 0; p < config_file_->commands.size(); ++p) normalize_record(p);

  // A long file gets the panels in view at once and a placeholder of about the same height for
  // each other command, built when it is scrolled to; a short one gets all its panels at once.
  // Panels are built hidden and shown together, so nothing is drawn or laid out half-built.
  const std::size_t count = config_file_->commands.size();
  // Even in a lazy file index 0 is always built at once, because calibrate_placeholders measures
  // it to size the others.
  const bool lazy = count > kPanelsBuiltAtOnce;
  views_.reserve(count);
  for (std::size_t p = 0; p < count; ++p) {
    if (lazy && p > 0) {
      views_.push_back(make_placeholder(p, next_key_++));
    } else {
      views_.push_back(build_view(p, next_key_++));
      views_.back().built = true;
    }
    commands_sizer->Add(views_.back().panel, 0, wxEXPAND | wxALL, 3);
  }
  // Runs once all views exist, so the first and last commands are known when the up, down and
  // trash buttons are set.
  fix_command_position_buttons();
  for (auto& v : views_) v.panel->Show();

  // Copies every built panel back into its record and applies all marks before the first layout.
  on_text_update();
  Layout();
  // Restores the scroll place saved before the old panels were removed.
  relayout(view);
  if (lazy) {
    calibrate_placeholders();
    build_views_in_view();
  }
}

void ConfigCreator::relayout(const wxPoint& view_start) {
  // FitInside recomputes the scrolled area from the sizer's new size; Scroll then takes the saved
  // start in scroll units, as GetViewStart returns it.
  commands_window->FitInside();
  commands_window->Layout();
  commands_window->Scroll(view_start);
}

// ---- panels built when they come into view ----

namespace {

// What a panel's height grows with: its rows of controls, each about one text field high.
int panel_rows(const Command& c) {
  // An estimate only. A telnet command with the warning shown, one send step, one regex step of
  // two patterns, two input fields and three columns gives 1 + 1 + 3 + (2 + 1) + 3 = 11 rows.
  int rows = c.show_warning ? 1 : 0;
  for (const auto& step : c.steps)
    rows += step.action == "regex" && c.method == "telnet" ? static_cast<int>(step.regex.size()) + 1
                                                           : 1;
  const auto fields = static_cast<int>(c.user_input.user_input_fields.size());
  // The extra row is the ask check box, which is only shown when there are fields.
  rows += fields + (fields > 0 ? 1 : 0);
  rows += static_cast<int>(c.columns.size());
  return rows;
}

}  // namespace

int ConfigCreator::estimated_height(std::size_t p) const {
  // placeholder_base_ and placeholder_row_ are set by calibrate_placeholders from the first built
  // panel, so estimates made before that use whatever values they already held.
  return placeholder_base_ + panel_rows(config_file_->commands.at(p)) * placeholder_row_;
}

CommandView ConfigCreator::make_placeholder(std::size_t p, std::size_t key) {
  CommandView view;
  view.key = key;
  auto* panel = new wxPanel();
  // Hidden before Create so that the placeholder is never drawn before populate_commands shows all
  // panels together.
  panel->Hide();
  panel->Create(commands_window);
  // A width of -1 leaves the width to the sizer; only the height is reserved.
  panel->SetMinSize(wxSize(-1, estimated_height(p)));
  // Painted means in view: time to build it.
  panel->Bind(wxEVT_PAINT, [this, panel](wxPaintEvent&) {
    // A wxPaintDC must be made in every paint handler even when nothing is drawn, or the platform
    // may keep sending paint events.
    wxPaintDC dc(panel);
    schedule_build_in_view();
  });
  view.panel = panel;
  return view;
}

void ConfigCreator::calibrate_placeholders() {
  // The first panel is built: its row and its height give the measure of the others.
  const CommandView& first = views_.front();
  if (!first.built) return;
  // One row is the name text's height plus 6 pixels. For a 24-pixel text, row is 30; for a
  // 400-pixel panel of 11 rows, base becomes 400 - 330 = 70.
  const int row = first.name_text->GetSize().y + 6;
  const int rows = panel_rows(config_file_->commands.front());
  const int height = first.panel->GetSize().y;
  // A row of 6 or less means the text has not been sized yet, and a panel no taller than its rows
  // would give a base of zero or less; either case keeps the old measures.
  if (row <= 6 || height <= rows * row) return;
  placeholder_row_ = row;
  placeholder_base_ = height - rows * row;
  for (std::size_t p = 1; p < views_.size(); ++p)
    if (!views_[p].built) views_[p].panel->SetMinSize(wxSize(-1, estimated_height(p)));
  relayout(commands_window->GetViewStart());
}

void ConfigCreator::schedule_build_in_view() {
  // Any number of scroll, size and paint events before the next idle turn yield one build pass.
  if (build_scheduled_) return;
  build_scheduled_ = true;
  CallAfter([this] {
    // The flag is cleared before building, so events raised by the build itself can schedule
    // another pass.
    build_scheduled_ = false;
    build_views_in_view();
  });
}

void ConfigCreator::build_views_in_view() {
  int unit_x = 0, unit_y = 0;
  commands_window->GetScrollPixelsPerUnit(&unit_x, &unit_y);
  // Rounds until no placeholder is left in view: a built panel can be shorter than its
  // placeholder and pull the next one in.
  for (std::size_t round = 0; round < views_.size(); ++round) {
    const wxPoint start = commands_window->GetViewStart();
    const int height = commands_window->GetClientSize().y;
    // One screen above and below is built too, so the first lines scrolled in are there.
    const int top = start.y * unit_y - height;
    const int bottom = start.y * unit_y + 2 * height;
    const int view_top = start.y * unit_y;
    int shift = 0;  // how much the panels built above the view grew
    bool built_any = false;
    for (std::size_t p = 0; p < views_.size(); ++p) {
      if (views_[p].built) continue;
      int x = 0, y = 0;
      const wxRect r = views_[p].panel->GetRect();
      // Converts the panel's place in the scrolled window to virtual coordinates, the same space
      // as top and bottom.
      commands_window->CalcUnscrolledPosition(r.x, r.y, &x, &y);
      if (y + r.height < top || y > bottom) continue;
      const int was = r.height;
      build_in_place(p);
      // A panel built wholly above the view top pushes the visible content down by its growth. A
      // placeholder at 200 of height 100 ends at 300 <= 500, so if the built panel's best height
      // is 250, shift grows by 150.
      if (y + was <= view_top) shift += views_[p].panel->GetBestSize().y - was;
      built_any = true;
    }
    if (!built_any) return;
    wxPoint keep = start;
    // The shift is in pixels and the scroll position in units: 150 pixels at 10 per unit moves the
    // start by 15 units, so what was in view stays in view.
    if (unit_y > 0) keep.y += shift / unit_y;
    relayout(keep);
  }
}

void ConfigCreator::build_in_place(std::size_t p) {
  // The new panel takes over the placeholder's key, so handlers bound by key keep finding this
  // command.
  CommandView fresh = build_view(p, views_[p].key);
  fresh.built = true;
  // Inserted at p ahead of the placeholder; retire_view then detaches the placeholder, which
  // leaves the new panel at p.
  commands_sizer->Insert(p, fresh.panel, 0, wxEXPAND | wxALL, 3);
  retire_view(views_[p]);
  views_[p] = std::move(fresh);
  // Called after built is set, because unbuilt views are skipped there; the new panel's up, down
  // and trash buttons get their state only now.
  fix_command_position_buttons();
  enable_view_modifiers(views_[p]);
  // Copies the shown texts into the record and marks them, as a panel built with the file gets
  // from on_text_update.
  copy_view(p);
  recheck_command(p);
  views_[p].panel->Show();
}

void ConfigCreator::register_control(CommandView& view, wxWindow* w, WindowLookupEntry entry) {
  // Each control maps to the entry its handler looks up; the view's registered list lets
  // reindex_view and retire_view remove exactly this view's entries.
  window_lookup_[w] = std::move(entry);
  view.registered.push_back(w);
}

void ConfigCreator::add_modifier(CommandView& view, wxWindow* w) {
  // Modifiers are the controls that change a command's structure; update_all_buttons and
  // enable_view_modifiers enable them together.
  view.modifiers.push_back(w);
}

wxString ConfigCreator::shown_text(const FieldRef& ref) const {
  // The text the editor shows for a field comes from the record through editor_field_text, the
  // same text normalize_record stored.
  return utf8(editor_field_text(*config_file_, ref));
}

void ConfigCreator::disable_by_position(CommandView& view, wxWindow* w) {
  // A control in this set stays disabled even when structure controls are enabled, such as the
  // first row's up button.
  view.position_disabled.insert(w);
}

namespace {

// The position of the row that holds the control w in the given member.
template <class Row, class Control>
std::optional<std::size_t> row_of(const std::vector<Row>& rows, const wxWindow* w,
                                  Control* Row::*member) {
  // Compares the pointer held in the given member of each row; a control whose row has been
  // removed gives nullopt.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].*member == w) return i;
  return std::nullopt;
}

// Where the text control t of the given field kind stands in the view now: rows move, so a
// control's handler asks at each event instead of keeping the position it was built at.
bool locate(const CommandPanel& view, const wxTextCtrl* t, FieldRef& ref) {
  std::optional<std::size_t> at;
  switch (ref.field) {
    case EditorField::configuration_name:
    case EditorField::command_name:
    case EditorField::warning:
      // These fields occur once per command, so no index is needed.
      return true;
    case EditorField::step_main:
      at = row_of(view.steps, t, &StepRow::main_text);
      break;
    case EditorField::step_timeout:
    case EditorField::step_second:
      at = row_of(view.steps, t, &StepRow::second_text);
      break;
    case EditorField::pattern:
      for (std::size_t s = 0; s < view.steps.size(); ++s) {
        const auto& texts = view.steps[s].pattern_texts;
        for (std::size_t i = 0; i < texts.size(); ++i)
          if (texts[i] == t) {
            ref.item = s;
            ref.pattern = i;
            return true;
          }
      }
      // A pattern text no longer in any row is not stored.
      return false;
    case EditorField::display_name:
      at = row_of(view.user_inputs, t, &UserInputRow::display_name_text);
      break;
    case EditorField::column_title:
      at = row_of(view.columns, t, &ColumnRow::title_text);
      break;
    case EditorField::column_attribute:
      at = row_of(view.columns, t, &ColumnRow::attribute_text);
      break;
    case EditorField::column_width:
      at = row_of(view.columns, t, &ColumnRow::width_text);
      break;
  }
  // A control not found in any row means no record slot to write, and the caller skips the store.
  if (!at) return false;
  ref.item = *at;
  return true;
}

// Moves the row at `from` of a box one place up or down, its controls with it.
template <class Row>
bool move_row(std::vector<Row>& rows, wxSizer* box_rows, std::size_t skip, std::size_t from,
              long delta) {
  const long to = static_cast<long>(from) + delta;
  // The same bounds as move_item, so the sizer and the row vector move only together.
  if (from >= rows.size() || to < 0 || to >= static_cast<long>(rows.size())) return false;
  wxSizer* row = rows[from].sizer;
  box_rows->Detach(row);
  // skip is the number of sizer items ahead of the rows in the box; every caller passes 0.
  box_rows->Insert(skip + static_cast<std::size_t>(to), row, 0, wxEXPAND);
  // Keeps the row vector in the same order as the sizer, which locate and field_control rely on.
  move_item(rows, from, delta);
  return true;
}

}  // namespace

void ConfigCreator::bind_text(CommandView& view, wxTextCtrl* t, EditorField field) {
  // The command's key is captured instead of its position, because commands move; on_view_edit
  // finds the current position when the event comes.
  t->Bind(wxEVT_TEXT, [this, key = view.key, t, field](wxCommandEvent&) {
    on_view_edit(key, [&](const CommandView& v, Command& c) {
      FieldRef ref{field};
      if (locate(v, t, ref))
        store_text(c, field, ref.item, ref.pattern, t->GetValue().utf8_string());
    });
  });
}

void ConfigCreator::normalize_record(std::size_t p) {
  Command& command = config_file_->commands[p];
  // The record takes the form the panel shows: what the copy after the build would store.
  if (!command.user_input.user_input_fields.empty() && !command.user_input.once_per_group)
    command.user_input.once_per_group = true;
  for_each_text_field(command, [&](EditorField field, std::size_t item, std::size_t pattern) {
    if (field == EditorField::step_main && is_json_action(command.steps[item].action.value_or("")))
      return;  // the record holds the value its text shows
    // Each other field is stored as the editor shows it and passes through store_text, so a column
    // width the editor cannot hold keeps its record value.
    store_text(command, field, item, pattern,
               editor_field_text(*config_file_, FieldRef{field, p, item, pattern}));
  });
}

CommandView ConfigCreator::build_view(std::size_t p, std::size_t key) {
  // Normalizes first so that every text set below matches what the record holds.
  normalize_record(p);
  Command& command = config_file_->commands[p];
  CommandView view;
  // Copies the controls made by make_command_panel into the view's CommandPanel part; the view's
  // own members are set after.
  static_cast<CommandPanel&>(view) = make_command_panel();
  view.key = key;

  view.name_text->ChangeValue(shown_text(FieldRef{EditorField::command_name, p}));
  bind_text(view, view.name_text, EditorField::command_name);
  view.warning_check->SetValue(command.show_warning);
  bind_to(this, view.warning_check, wxEVT_CHECKBOX, &ConfigCreator::on_warning);
  view.warning_text->ChangeValue(shown_text(FieldRef{EditorField::warning, p}));
  bind_text(view, view.warning_text, EditorField::warning);
  // The warning row is built even when hidden, so on_warning only toggles its visibility.
  view.warning_label->Show(command.show_warning);
  view.warning_text->Show(command.show_warning);

  bind_to(this, view.up_button, wxEVT_BUTTON, &ConfigCreator::on_command_up);
  bind_to(this, view.down_button, wxEVT_BUTTON, &ConfigCreator::on_command_down);
  bind_to(this, view.trash_button, wxEVT_BUTTON, &ConfigCreator::on_command_trash);
  // The method must be set here; it is dereferenced without a check.
  view.method_choice->SetStringSelection(utf8(*command.method));
  bind_to(this, view.method_choice, wxEVT_CHOICE, &ConfigCreator::on_command_type);

  // Rows are built in order, so inserting at s appends each one.
  for (std::size_t s = 0; s < command.steps.size(); ++s) build_step_row(view, p, s);
  const std::size_t fields = command.user_input.user_input_fields.size();
  if (fields > 0) build_ask_check(view, p);
  for (std::size_t i = 0; i < fields; ++i) build_input_row(view, p, i);
  for (std::size_t i = 0; i < command.columns.size(); ++i) build_column_row(view, p, i);

  finish_command_panel(view);
  bind_to(this, view.step_add_button, wxEVT_BUTTON, &ConfigCreator::on_step_add);
  bind_to(this, view.user_input_add_button, wxEVT_BUTTON, &ConfigCreator::on_user_input_add);
  bind_to(this, view.column_add_button, wxEVT_BUTTON, &ConfigCreator::on_column_add);
  // Registers every control with its current position and sets which modifiers are enabled.
  reindex_view(view, p);
  return view;
}

void ConfigCreator::build_step_row(CommandView& view, std::size_t p, std::size_t s) {
  const Command& command = config_file_->commands[p];
  const Step& step = command.steps[s];
  const bool vavorezi = command.method == "vavorezi";
  // The action must be set; it decides which controls make_step_row creates.
  const std::string action = *step.action;
  const std::size_t key = view.key;

  // The pattern count is fixed when the row is made, which is why adding a pattern rebuilds the
  // whole row.
  StepRow row = make_step_row(view, vavorezi, action, step.regex.size(), s);
  row.action_choice->SetStringSelection(utf8(action));
  bind_to(this, row.action_choice, wxEVT_CHOICE, &ConfigCreator::on_step_action_change);

  if (!vavorezi && action == "regex") {
    for (std::size_t i = 0; i < step.regex.size(); ++i) {
      row.pattern_texts[i]->ChangeValue(shown_text(FieldRef{EditorField::pattern, p, s, i}));
      bind_text(view, row.pattern_texts[i], EditorField::pattern);
      bind_to(this, row.pattern_minus_buttons[i], wxEVT_BUTTON, &ConfigCreator::on_regex_minus);
    }
    bind_to(this, row.plus_button, wxEVT_BUTTON, &ConfigCreator::on_regex_plus);
  } else {
    row.main_text->ChangeValue(shown_text(FieldRef{EditorField::step_main, p, s}));
    bind_text(view, row.main_text, EditorField::step_main);
    // Only some actions get a CR check box; for the rest the pointer is null and no handler is
    // bound.
    if (wxCheckBox* cr = row.cr_check) {
      cr->SetValue(step.add_cr);
      cr->Bind(wxEVT_CHECKBOX, [this, key, cr](wxCommandEvent&) {
        on_view_edit(key, [&](const CommandView& v, Command& c) {
          // The row is found from the check box at event time, since rows move.
          if (auto at = row_of(v.steps, cr, &StepRow::cr_check))
            c.steps.at(*at).add_cr = cr->GetValue();
        });
      });
    }
    if (row.second_text) {
      // For "read_until" the second text is the timeout; otherwise it edits the step's attribute.
      const EditorField second =
          action == "read_until" ? EditorField::step_timeout : EditorField::step_second;
      row.second_text->ChangeValue(shown_text(FieldRef{second, p, s}));
      bind_text(view, row.second_text, second);
    }
    bind_to(this, row.up_button, wxEVT_BUTTON, &ConfigCreator::on_steps_up);
    bind_to(this, row.down_button, wxEVT_BUTTON, &ConfigCreator::on_steps_down);
    bind_to(this, row.minus_button, wxEVT_BUTTON, &ConfigCreator::on_steps_minus);
  }
  // Inserting at s puts a rebuilt row back in the place of the row just removed.
  view.steps.insert(view.steps.begin() + static_cast<long>(s), std::move(row));
}

void ConfigCreator::build_ask_check(CommandView& view, std::size_t p) {
  make_ask_check(view);
  // The box asks each time: ticked means once_per_group is false, and an unset flag counts as
  // true, so the box shows unticked.
  view.ask_check->SetValue(!config_file_->commands[p].user_input.once_per_group.value_or(true));
  bind_to(this, view.ask_check, wxEVT_CHECKBOX, &ConfigCreator::on_user_input_ask_for_input);
}

void ConfigCreator::build_input_row(CommandView& view, std::size_t p, std::size_t i) {
  const auto& field = config_file_->commands[p].user_input.user_input_fields[i];
  UserInputRow row = make_user_input_row(view, i);
  row.display_name_text->ChangeValue(shown_text(FieldRef{EditorField::display_name, p, i}));
  row.default_value_text->ChangeValue(utf8(field.default_value));
  bind_text(view, row.display_name_text, EditorField::display_name);
  // The default value is not among the text fields that the checks visit, so it has its own
  // handler and no mark; it is written straight into the record.
  wxTextCtrl* value = row.default_value_text;
  value->Bind(wxEVT_TEXT, [this, key = view.key, value](wxCommandEvent&) {
    on_view_edit(key, [&](const CommandView& v, Command& c) {
      if (auto at = row_of(v.user_inputs, value, &UserInputRow::default_value_text))
        c.user_input.user_input_fields.at(*at).default_value = value->GetValue().utf8_string();
    });
  });
  bind_to(this, row.minus_button, wxEVT_BUTTON, &ConfigCreator::on_user_input_minus);
  view.user_inputs.insert(view.user_inputs.begin() + static_cast<long>(i), std::move(row));
}

void ConfigCreator::build_column_row(CommandView& view, std::size_t p, std::size_t i) {
  const Command& command = config_file_->commands[p];
  const auto& column = command.columns[i];
  ColumnRow row = make_column_row(view, command.method == "vavorezi", i);
  row.title_text->ChangeValue(shown_text(FieldRef{EditorField::column_title, p, i}));
  row.attribute_text->ChangeValue(shown_text(FieldRef{EditorField::column_attribute, p, i}));
  row.width_text->ChangeValue(shown_text(FieldRef{EditorField::column_width, p, i}));
  bind_text(view, row.title_text, EditorField::column_title);
  bind_text(view, row.attribute_text, EditorField::column_attribute);
  bind_text(view, row.width_text, EditorField::column_width);
  // get<std::string> on ordered_json throws if the justification is not a string.
  row.justification_choice->SetStringSelection(utf8(column.justification.get<std::string>()));
  bind_to(this, row.justification_choice, wxEVT_CHOICE, &ConfigCreator::on_justification_change);
  bind_to(this, row.up_button, wxEVT_BUTTON, &ConfigCreator::on_columns_up);
  bind_to(this, row.down_button, wxEVT_BUTTON, &ConfigCreator::on_columns_down);
  bind_to(this, row.minus_button, wxEVT_BUTTON, &ConfigCreator::on_columns_minus);
  view.columns.insert(view.columns.begin() + static_cast<long>(i), std::move(row));
}

void ConfigCreator::reindex_view(CommandView& view, std::size_t p) {
  // Every control of the view gets its reference from where its row stands now.
  for (wxWindow* w : view.registered) window_lookup_.erase(w);
  view.registered.clear();
  view.modifiers.clear();
  view.text_entries.clear();
  // Only the command's own up, down and trash disables survive; fix_command_position_buttons owns
  // those, while row disables are set again below.
  std::erase_if(view.position_disabled, [&](wxWindow* w) {
    return w != view.up_button && w != view.down_button && w != view.trash_button;
  });
  const std::size_t key = view.key;
  const Command& command = config_file_->commands.at(p);
  // at_p holds the command's position in index; fix_command_position_buttons rewrites that index
  // when commands move.
  const CommandReference at_p = reference(key, std::nullopt, p);
  const CommandReference of_command = reference(key, "command");

  view.text_entries.push_back({"command_name", of_command, view.name_text});
  view.text_entries.push_back({"command_warning", of_command, view.warning_text});
  register_control(view, view.warning_check, of_command);
  for (wxWindow* w : std::initializer_list<wxWindow*>{view.up_button, view.down_button,
                                                      view.trash_button, view.method_choice}) {
    register_control(view, w, at_p);
    add_modifier(view, w);
  }

  const std::size_t steps = view.steps.size();
  for (std::size_t s = 0; s < steps; ++s) {
    const StepRow& row = view.steps[s];
    const CommandReference ref = reference(key, "step", s);
    register_control(view, row.action_choice, ref);
    add_modifier(view, row.action_choice);
    // A non-null plus button marks a regex row; such a row has no main text, minus or move buttons
    // of its own.
    if (row.plus_button) {  // a "regex" step: its patterns, no move buttons of its own
      for (std::size_t i = 0; i < row.pattern_texts.size(); ++i) {
        CommandReference pattern_ref = ref;
        pattern_ref.regex_index = i;
        view.text_entries.push_back({"regex", pattern_ref, row.pattern_texts[i]});
        // Each pattern's minus button carries its step and pattern indices, which on_regex_minus
        // reads with std::get.
        register_control(view, row.pattern_minus_buttons[i], RegexPosition{key, s, i});
        add_modifier(view, row.pattern_minus_buttons[i]);
      }
      register_control(view, row.plus_button, ref);
      add_modifier(view, row.plus_button);
      continue;
    }
    view.text_entries.push_back({"command", ref, row.main_text});
    // A "read_until" step's second text is a timeout and gets no "attribute" entry; the size guard
    // covers a view with more rows than its record has steps.
    const bool timeout = s < command.steps.size() && command.steps[s].action == "read_until";
    if (row.second_text && !timeout)
      view.text_entries.push_back({"attribute", ref, row.second_text});
    for (wxWindow* w :
         std::initializer_list<wxWindow*>{row.minus_button, row.up_button, row.down_button}) {
      register_control(view, w, ref);
      add_modifier(view, w);
    }
    // With one step both of its move buttons are disabled; with three, only the first up and the
    // last down are.
    if (s == 0) disable_by_position(view, row.up_button);
    if (s + 1 == steps) disable_by_position(view, row.down_button);
  }

  if (view.ask_check) register_control(view, view.ask_check, of_command);
  for (std::size_t i = 0; i < view.user_inputs.size(); ++i) {
    const UserInputRow& row = view.user_inputs[i];
    const CommandReference ref = reference(key, "user_input", i);
    view.text_entries.push_back({"display_name", ref, row.display_name_text});
    view.text_entries.push_back({"default_value", ref, row.default_value_text});
    register_control(view, row.minus_button, ref);
    add_modifier(view, row.minus_button);
  }

  const std::size_t columns = view.columns.size();
  for (std::size_t i = 0; i < columns; ++i) {
    const ColumnRow& row = view.columns[i];
    const CommandReference ref = reference(key, "column", i);
    view.text_entries.push_back({"title", ref, row.title_text});
    view.text_entries.push_back({"attribute", ref, row.attribute_text});
    view.text_entries.push_back({"width", ref, row.width_text});
    for (wxWindow* w : std::initializer_list<wxWindow*>{row.justification_choice, row.minus_button,
                                                        row.up_button, row.down_button}) {
      register_control(view, w, ref);
      add_modifier(view, w);
    }
    if (i == 0) disable_by_position(view, row.up_button);
    if (i + 1 == columns) disable_by_position(view, row.down_button);
  }

  // The step Add button carries a CommandPosition, which reference_of turns into a reference with
  // no parameter or index.
  register_control(view, view.step_add_button, CommandPosition{key});
  add_modifier(view, view.step_add_button);
  register_control(view, view.user_input_add_button, reference(key));
  add_modifier(view, view.user_input_add_button);
  register_control(view, view.column_add_button, reference(key));
  add_modifier(view, view.column_add_button);
  // Enabled last, once the position disables for this layout are in the set.
  enable_view_modifiers(view);
}

void ConfigCreator::order_tabs(CommandView& view) {
  // A row built or moved after the others takes its place in the Tab order where it stands on
  // screen: each box's rows in order, then its "Add" button.
  for (const auto& row : view.steps)
    for (wxWindow* w : row.windows) w->MoveBeforeInTabOrder(view.step_add_button);
  if (view.ask_check) view.ask_check->MoveBeforeInTabOrder(view.user_input_add_button);
  for (const auto& row : view.user_inputs)
    for (wxWindow* w : row.windows) w->MoveBeforeInTabOrder(view.user_input_add_button);
  for (const auto& row : view.columns)
    for (wxWindow* w : row.windows) w->MoveBeforeInTabOrder(view.column_add_button);
}

void ConfigCreator::destroy_later(wxWindow* w) {
  // The control that started this change may still be inside its own event handler: it goes
  // once that handler has returned.
  w->Hide();
  // The weak reference turns null if the window is destroyed by other means first, such as its
  // parent going, so Destroy is never called on a dead window.
  wxWeakRef<wxWindow> gone(w);
  // retired_waiting_ counts destroys still pending; each one scheduled here decrements it when it
  // runs.
  ++retired_waiting_;
  CallAfter([this, gone] {
    if (gone) gone->Destroy();
    --retired_waiting_;
  });
}

void ConfigCreator::retire_row(CommandView& view, wxSizer* box_rows, wxSizer* row,
                               const std::vector<wxWindow*>& windows, wxWindow* source) {
  // All lookups, position disables and shown marks are dropped before any window is destroyed, so
  // none of them points at a dead control.
  for (wxWindow* w : windows) {
    window_lookup_.erase(w);
    view.position_disabled.erase(w);
    if (auto* t = dynamic_cast<wxTextCtrl*>(w)) view.shown_marks.erase(t);
  }
  for (wxWindow* w : windows) {
    if (w == source) {
      // The source is detached now so that the row's sizer is empty when it is removed, though the
      // window itself lives until its handler returns.
      if (wxSizer* holder = w->GetContainingSizer()) holder->Detach(w);
      destroy_later(w);
    } else {
      w->Destroy();  // takes itself out of the row's sizer
    }
  }
  // Remove on a sizer item deletes that sizer.
  box_rows->Remove(row);  // the row's sizer, with no window left in it
}

void ConfigCreator::remove_step_row(CommandView& view, std::size_t s, wxWindow* source) {
  // A copy is taken because erasing from the vector would invalidate a reference to the row.
  StepRow row = view.steps.at(s);
  view.steps.erase(view.steps.begin() + static_cast<long>(s));
  retire_row(view, view.steps_rows, row.sizer, row.windows, source);
}

void ConfigCreator::remove_ask_check(CommandView& view, wxWindow* source) {
  if (!view.ask_check) return;
  wxCheckBox* ask = view.ask_check;
  // Cleared first, so the view no longer reports an ask box while it is being destroyed.
  view.ask_check = nullptr;
  window_lookup_.erase(ask);
  if (ask == source) {
    view.user_input_rows->Detach(ask);
    destroy_later(ask);
  } else {
    ask->Destroy();
  }
}

void ConfigCreator::retire_view(CommandView& view) {
  // Entries go at once; the panel, and the controls inside it, go once pending handlers have
  // returned.
  for (wxWindow* w : view.registered) window_lookup_.erase(w);
  view.registered.clear();
  wxWindow* panel = view.panel;
  if (!panel) return;
  view.panel = nullptr;
  commands_sizer->Detach(panel);
  destroy_later(panel);
}

void ConfigCreator::fix_command_position_buttons() {
  const std::size_t count = views_.size();
  for (std::size_t p = 0; p < count; ++p) {
    CommandView& v = views_[p];
    // Placeholders have no buttons; build_in_place calls this again once a panel is built.
    if (!v.built) continue;
    for (wxWindow* w : std::initializer_list<wxWindow*>{v.up_button, v.down_button, v.trash_button})
      v.position_disabled.erase(w);
    // A lone command cannot be moved or trashed, so all three of its buttons are disabled.
    if (count == 1) {
      v.position_disabled.insert({v.up_button, v.down_button, v.trash_button});
    } else {
      // With three commands, command 0 loses its up button, command 2 its down button, and command
      // 1 keeps both.
      if (p == 0) v.position_disabled.insert(v.up_button);
      if (p + 1 == count) v.position_disabled.insert(v.down_button);
    }
    for (wxWindow* w :
         std::initializer_list<wxWindow*>{v.up_button, v.down_button, v.trash_button}) {
      // A button is enabled only while structure edits are allowed and its position does not
      // disable it.
      w->Enable(structure_enabled_ && !v.position_disabled.count(w));
    }
    // The command's own controls refer to where it stands now.
    for (wxWindow* w : std::initializer_list<wxWindow*>{v.up_button, v.down_button, v.trash_button,
                                                        v.method_choice}) {
      auto found = window_lookup_.find(w);
      if (found == window_lookup_.end()) continue;
      // Only CommandReference entries hold an index; the update keeps the reference's position
      // current after moves.
      if (auto* ref = std::get_if<CommandReference>(&found->second)) ref->index = p;
    }
  }
}

void ConfigCreator::enable_view_modifiers(CommandView& view) {
  for (wxWindow* w : view.modifiers)
    w->Enable(structure_enabled_ && !view.position_disabled.count(w));
}

std::size_t ConfigCreator::position_of(std::size_t key) const {
  // Keys stay fixed while positions change; the linear search gives the current position.
  for (std::size_t p = 0; p < views_.size(); ++p)
    if (views_[p].key == key) return p;
  // A key not found means the control's command has been removed.
  throw std::logic_error("a control of a command no longer shown");
}

void ConfigCreator::relayout_view(std::size_t p, const wxPoint& view_start, const wxSize& before) {
  wxWindow* panel = views_[p].panel;
  // The cached best size is cleared so the comparison sees the new rows.
  panel->InvalidateBestSize();
  if (panel->GetBestSize() == before) {
    // Rows moved or replaced within a panel of the same size: the other panels keep their
    // places, and only this one's rows get theirs.
    panel->Layout();
    return;
  }
  // A changed size moves the panels below, so the whole scrolled window is laid out again and the
  // view start is restored.
  relayout(view_start);
  panel->Layout();  // a panel that kept its size despite new rows gets no size event
}

void ConfigCreator::patch_command(std::size_t key, const std::function<void(Command&)>& change,
                                  const std::function<void(std::size_t, CommandView&)>& patch) {
  // Everything is measured before the change: the position, the scroll start, and the panel's best
  // size that relayout_view compares against.
  const std::size_t p = position_of(key);
  const wxPoint view_start = commands_window->GetViewStart();
  const wxSize before = views_[p].panel->GetBestSize();
  // Stores what the controls show before the change, so typed text is not lost when rows are
  // rebuilt from the record.
  copy_view(p);
  change(config_file_->commands[p]);
  // Brings the changed record into the form its panel will show before patch builds rows from it.
  normalize_record(p);
  CommandView& view = views_[p];
  patch(p, view);
  // Rows have moved or been replaced, so every control's reference is rebuilt from its new place.
  reindex_view(view, p);
  order_tabs(view);
  // Copies again so that texts of newly built rows reach the record before the check runs.
  copy_view(p);
  recheck_command(p);
  relayout_view(p, view_start, before);
}

void ConfigCreator::remove_ui_references_from_commands() {
  // With no file loaded there is nothing to strip.
  if (!config_file_) return;
  for (auto& command : config_file_->commands) command.remove_ui_attributes_for_saving();
}

std::vector<wxWindow*> ConfigCreator::modifier_buttons() const {
  // The add-command button and enabled box head the list, then each view's modifiers; placeholders
  // add none.
  std::vector<wxWindow*> out{add_command_button, enabled_check};
  for (const auto& v : views_) out.insert(out.end(), v.modifiers.begin(), v.modifiers.end());
  return out;
}

std::vector<TextEntryReference> ConfigCreator::text_entry_fields() const {
  std::vector<TextEntryReference> out;
  // The text entries of every view, in command order; placeholders add none.
  for (const auto& v : views_) out.insert(out.end(), v.text_entries.begin(), v.text_entries.end());
  return out;
}

// ---- controls -> records ----

void ConfigCreator::copy_view(std::size_t p) {
  // Every copy counts as a change, even when no text differs.
  file_has_changes_ = true;
  Command& command = config_file_->commands.at(p);
  const CommandView& view = views_.at(p);
  for_each_text_field(command, [&](EditorField field, std::size_t item, std::size_t pattern) {
    // A field whose control field_control cannot find keeps its record value.
    if (wxTextCtrl* t = field_control(FieldRef{field, p, item, pattern}))
      store_text(command, field, item, pattern, t->GetValue().utf8_string());
  });
  // Bounded by both sizes, so a view with fewer rows than the record leaves the extra steps
  // unchanged.
  for (std::size_t s = 0; s < command.steps.size() && s < view.steps.size(); ++s)
    if (view.steps[s].cr_check) command.steps[s].add_cr = view.steps[s].cr_check->GetValue();
  auto& fields = command.user_input.user_input_fields;
  for (std::size_t i = 0; i < fields.size() && i < view.user_inputs.size(); ++i)
    fields[i].default_value = view.user_inputs[i].default_value_text->GetValue().utf8_string();
}

void ConfigCreator::save_text_entry_fields() {
  file_has_changes_ = true;
  // The new file takes its name and enabled flag from the controls and its commands, moved, from
  // the old record.
  ConfigurationFile next;
  next.configuration_name = configuration_name_text->GetValue().utf8_string();
  next.enabled = enabled_check->GetValue();
  if (config_file_) next.commands = std::move(config_file_->commands);
  config_file_ = std::move(next);
  // Each built view's texts are then copied into those commands.
  for (std::size_t p = 0; p < config_file_->commands.size() && p < views_.size(); ++p) copy_view(p);
}

void ConfigCreator::add_texts_records_cannot_hold(std::size_t p, EditorTexts& texts) const {
  const Command& command = config_file_->commands.at(p);
  const CommandView& view = views_.at(p);
  for (std::size_t s = 0; s < command.steps.size() && s < view.steps.size(); ++s) {
    const StepRow& row = view.steps[s];
    const std::string action = command.steps[s].action.value_or("");
    // A timeout cleared by hand is judged as the empty text it is, not as the "5" that an
    // empty timeout in a file shows.
    if (action == "read_until" && row.second_text && row.second_text->IsEmpty())
      texts[FieldRef{EditorField::step_timeout, p, s, 0}] = "";
    if (!row.main_text || !is_json_action(action)) continue;
    std::string text = row.main_text->GetValue().utf8_string();
    // accept checks the text without building a value; only text that fails goes into texts, so
    // the check judges what is typed rather than the last value that parsed.
    if (!ordered_json::accept(text)) texts[FieldRef{EditorField::step_main, p, s, 0}] = text;
  }
  for (std::size_t i = 0; i < command.columns.size() && i < view.columns.size(); ++i) {
    std::string width = view.columns[i].width_text->GetValue().utf8_string();
    const auto& held = command.columns[i].width;
    // A width text such as "12px" is not all digits and is recorded; a digit text is also recorded
    // whenever it differs from how the held width displays.
    if (!all_digits(width) || display_text(held) != width)
      texts[FieldRef{EditorField::column_width, p, i, 0}] = width;
  }
}

EditorTexts ConfigCreator::texts_records_cannot_hold() const {
  EditorTexts texts;
  // No file gives an empty set.
  if (!config_file_) return texts;
  for (std::size_t p = 0; p < config_file_->commands.size() && p < views_.size(); ++p)
    add_texts_records_cannot_hold(p, texts);
  return texts;
}

// ---- edits ----

void ConfigCreator::on_view_edit(std::size_t key,
                                 const std::function<void(const CommandView&, Command&)>& copy) {
  // Only the edited command is checked again; the other commands' marks stay as they were.
  file_has_changes_ = true;
  // The key bound at build time is turned into the current position, since the command may have
  // moved.
  const std::size_t p = position_of(key);
  copy(views_[p], config_file_->commands[p]);
  recheck_command(p);
}

void ConfigCreator::on_name_edit() {
  file_has_changes_ = true;
  // Only the name is checked here, without the other commands' texts.
  config_file_->configuration_name = configuration_name_text->GetValue().utf8_string();
  const FieldMark mark = validate_configuration_name(*config_file_);
  set_tool_tip_and_validation(configuration_name_text, mark.tip, mark.valid);
}

void ConfigCreator::on_enabled_edit() {
  // No check looks at the flag: the edit only reaches the record.
  file_has_changes_ = true;
  config_file_->enabled = enabled_check->GetValue();
}

void ConfigCreator::recheck_command(std::size_t p) {
  EditorTexts texts;
  add_texts_records_cannot_hold(p, texts);
  // The command is judged with its own unheld texts and the pattern set patterns_.
  apply_command_result(p, validate_command(*config_file_, p, texts, patterns_));
}

// ---- checks -> marks ----

void ConfigCreator::on_text_update() {
  // Copies every built panel into its record before the texts are gathered and the checks run.
  save_text_entry_fields();
  EditorTexts texts = texts_records_cannot_hold();
  const FieldMark name = validate_configuration_name(*config_file_, texts);
  set_tool_tip_and_validation(configuration_name_text, name.tip, name.valid);
  for (std::size_t p = 0; p < config_file_->commands.size() && p < views_.size(); ++p) {
    auto result = validate_command(*config_file_, p, texts, patterns_);
    // Each view's flag says whether its structure controls may be used.
    views_[p].json_parses = result.structure_controls_enabled;
    apply_marks(&views_[p], result.marks);
    for (const auto& [ref, enabled] : result.second_text_enabled) {
      FieldRef second = ref;
      // field_control maps both second kinds to the same control, so step_second finds the text of
      // any ref.
      second.field = EditorField::step_second;
      if (wxTextCtrl* t = field_control(second)) t->Enable(enabled);
    }
  }
  const bool all_parse =
      std::all_of(views_.begin(), views_.end(), [](const CommandView& v) { return v.json_parses; });
  // Called on every full pass, even when the state has not changed.
  update_all_buttons(all_parse);
}

void ConfigCreator::apply_command_result(std::size_t p, const ConfigValidation& result) {
  apply_marks(&views_[p], result.marks);
  for (const auto& [ref, enabled] : result.second_text_enabled) {
    FieldRef second = ref;
    second.field = EditorField::step_second;
    if (wxTextCtrl* t = field_control(second)) t->Enable(enabled);
  }
  // The flag is set after the marks and read by update_structure_state.
  views_[p].json_parses = result.structure_controls_enabled;
  update_structure_state();
}

void ConfigCreator::update_structure_state() {
  const bool all_parse =
      std::all_of(views_.begin(), views_.end(), [](const CommandView& v) { return v.json_parses; });
  // Buttons are redrawn only when the overall state flips.
  if (all_parse != structure_enabled_) update_all_buttons(all_parse);
}

wxTextCtrl* ConfigCreator::field_control(const FieldRef& ref) const {
  // Here ref.command is a position in views_, not a key.
  if (ref.field == EditorField::configuration_name) return configuration_name_text;
  if (ref.command >= views_.size()) return nullptr;
  const CommandPanel& panel = views_[ref.command];
  auto step = [&]() -> const StepRow* {
    // Any index past the current rows gives null, and the callers then skip the field.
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
  // wxNullColour restores the platform's default background.
  txt_ctrl->SetBackgroundColour(valid ? wxNullColour : *wxRED);
  txt_ctrl->Refresh();
}

void ConfigCreator::set_tool_tip_and_validation(wxTextCtrl* txt_ctrl, const std::string& tip,
                                                bool valid) {
  // The configuration name's mark is kept in name_mark_, apart from the command views' marks.
  set_tool_tip_and_validation(name_mark_, txt_ctrl, tip, valid);
}

void ConfigCreator::set_tool_tip_and_validation(std::map<wxTextCtrl*, std::string>& shown_marks,
                                                wxTextCtrl* txt_ctrl, const std::string& tip,
                                                bool valid) {
  // Fresh controls are valid and tip-less; after that only a change is worth a redraw.
  auto shown = shown_marks.find(txt_ctrl);
  // Nothing is redrawn for a valid control with no mark shown, nor for an invalid one already
  // showing the same tip; a new tip, or a mark to clear, goes on.
  if (shown == shown_marks.end() ? valid : (!valid && shown->second == tip)) return;
  if (valid)
    txt_ctrl->UnsetToolTip();
  else
    txt_ctrl->SetToolTip(utf8(tip));
  mark_configuration_validity(txt_ctrl, valid);
  if (valid)
    shown_marks.erase(txt_ctrl);
  else
    shown_marks[txt_ctrl] = tip;
}

void ConfigCreator::apply_marks(CommandView* view, const std::vector<FieldMark>& marks) {
  for (const auto& mark : marks)
    if (wxTextCtrl* t = field_control(mark.ref))
      set_tool_tip_and_validation(view ? view->shown_marks : name_mark_, t, mark.tip, mark.valid);
}

void ConfigCreator::update_all_buttons(bool enabled) {
  // Set before the loop, because enable_view_modifiers reads it.
  structure_enabled_ = enabled;
  add_command_button->Enable(enabled);
  enabled_check->Enable(enabled);
  for (auto& v : views_) enable_view_modifiers(v);
}

// ---- structural handlers ----

CommandReference ConfigCreator::reference_of(const wxCommandEvent& e) const {
  // The control that raised the event is looked up; every structural handler starts here.
  auto found = window_lookup_.find(dynamic_cast<wxWindow*>(e.GetEventObject()));
  if (found == window_lookup_.end()) throw std::logic_error("control without a reference");
  if (const auto* ref = std::get_if<CommandReference>(&found->second)) return *ref;
  if (const auto* pos = std::get_if<CommandPosition>(&found->second))
    return reference(pos->command);
  // A RegexPosition entry is not accepted here; on_regex_minus reads those itself.
  throw std::logic_error("control without a command reference");
}

Command& ConfigCreator::command_of(const CommandReference& ref) {
  // ref.command holds a view key; value() throws if it is empty.
  return config_file_->commands.at(position_of(ref.command.value()));
}

void ConfigCreator::on_add_command(wxCommandEvent&) {
  file_has_changes_ = true;
  // A new command is telnet with one send step, named "New".
  Command command;
  command.name = "New";
  command.method = "telnet";
  Step step;
  step.action = "send";
  step.command = "command text here";
  command.steps.push_back(std::move(step));
  config_file_->commands.push_back(std::move(command));

  const wxPoint view_start = commands_window->GetViewStart();
  const std::size_t p = config_file_->commands.size() - 1;
  // Built at once even in a lazy file, since it is appended at the end and given a fresh key.
  views_.push_back(build_view(p, next_key_++));
  views_.back().built = true;
  commands_sizer->Add(views_.back().panel, 0, wxEXPAND | wxALL, 3);
  // The former last command gets its down button back, and the new one has its own disabled.
  fix_command_position_buttons();
  enable_view_modifiers(views_.back());
  copy_view(p);
  recheck_command(p);
  views_.back().panel->Show();
  relayout(view_start);
}

void ConfigCreator::on_command_up(wxCommandEvent& e) {
  auto ref = reference_of(e);
  // The reference's index may lag behind; position_of gives the current place from the key.
  const std::size_t p = position_of(*ref.command);
  if (p == 0) return;
  file_has_changes_ = true;
  const wxPoint view_start = commands_window->GetViewStart();
  move_item(config_file_->commands, p, -1);
  move_item(views_, p, -1);
  // After the moves the command is at p - 1; its panel is detached and put back at the same place
  // in the sizer. For [A,B,C] with up on C, the vectors become [A,C,B] and C's panel goes to index
  // 1.
  commands_sizer->Detach(views_[p - 1].panel);
  commands_sizer->Insert(p - 1, views_[p - 1].panel, 0, wxEXPAND | wxALL, 3);
  fix_command_position_buttons();
  relayout(view_start);
  // The move can bring a placeholder into view.
  schedule_build_in_view();
}

void ConfigCreator::on_command_down(wxCommandEvent& e) {
  auto ref = reference_of(e);
  const std::size_t p = position_of(*ref.command);
  // The last command cannot go further down.
  if (p + 1 >= views_.size()) return;
  file_has_changes_ = true;
  const wxPoint view_start = commands_window->GetViewStart();
  move_item(config_file_->commands, p, +1);
  move_item(views_, p, +1);
  // The moved command is now at p + 1, and its panel follows it in the sizer.
  commands_sizer->Detach(views_[p + 1].panel);
  commands_sizer->Insert(p + 1, views_[p + 1].panel, 0, wxEXPAND | wxALL, 3);
  fix_command_position_buttons();
  relayout(view_start);
  schedule_build_in_view();
}

void ConfigCreator::on_command_trash(wxCommandEvent& e) {
  auto ref = reference_of(e);
  const std::size_t p = position_of(*ref.command);
  file_has_changes_ = true;
  const wxPoint view_start = commands_window->GetViewStart();
  // The view is retired first, while its panel is still known, then removed from both vectors at
  // the same index.
  retire_view(views_[p]);
  remove_item(views_, p);
  remove_item(config_file_->commands, p);
  fix_command_position_buttons();
  // The removed command may have been the only one whose JSON did not parse, which frees the
  // structure controls.
  update_structure_state();
  relayout(view_start);
  schedule_build_in_view();
}

void ConfigCreator::on_warning(wxCommandEvent& e) {
  auto ref = reference_of(e);
  // The box shows its new state already.
  const bool ticked = e.IsChecked();
  const std::size_t p = position_of(*ref.command);
  const wxPoint view_start = commands_window->GetViewStart();
  const wxSize before = views_[p].panel->GetBestSize();
  // Typed text is stored before the record changes.
  copy_view(p);
  config_file_->commands[p].show_warning = ticked;
  // The warning row was built hidden or shown; only its visibility changes.
  CommandView& view = views_[p];
  view.warning_label->Show(ticked);
  view.warning_text->Show(ticked);
  // No rows change here, so there is no patch_command; relayout_view sees the height change from
  // showing or hiding the warning row.
  relayout_view(p, view_start, before);
}

void ConfigCreator::on_command_type(wxCommandEvent& e) {
  auto ref = reference_of(e);
  auto* choice = dynamic_cast<wxChoice*>(e.GetEventObject());
  std::string chosen = choice->GetStringSelection().utf8_string();
  // Choosing the method the command already has changes nothing.
  if (command_of(ref).method == chosen) return;
  const std::size_t p = position_of(*ref.command);
  copy_view(p);
  Command& command = config_file_->commands[p];
  if (!command.steps.empty()) {
    int answer =
        message("Warning!!!\nChanging command type will remove all \nsteps from this command.",
                "Destructive Change", wxOK | wxCANCEL);
    // A refused change puts the choice back to the record's method, and nothing else changes.
    if (answer != wxOK) {
      choice->SetStringSelection(utf8(command.method.value_or("")));
      return;
    }
  }
  const bool vavorezi = chosen == "vavorezi";
  // What depends on the method: the steps (all replaced by one) and the columns' attribute label.
  patch_command(
      *ref.command,
      [&](Command& c) {
        c.method = chosen;
        c.steps = {default_step(vavorezi)};
      },
      [&](std::size_t at, CommandView& view) {
        while (!view.steps.empty()) remove_step_row(view, view.steps.size() - 1, choice);
        build_step_row(view, at, 0);
        // Column rows are kept; only their label follows the new method.
        for (auto& row : view.columns)
          row.attribute_label->SetLabel(vavorezi ? "Attribute" : "Capture Group");
      });
}

void ConfigCreator::on_step_add(wxCommandEvent& e) {
  auto ref = reference_of(e);
  patch_command(
      *ref.command, [&](Command& c) { c.steps.push_back(default_step(c.method == "vavorezi")); },
      [&](std::size_t p, CommandView& view) { build_step_row(view, p, view.steps.size()); });
}

void ConfigCreator::on_steps_up(wxCommandEvent& e) {
  auto ref = reference_of(e);
  // The index is the step's position, kept current by reindex_view after every patch.
  const std::size_t s = *ref.index;
  patch_command(
      *ref.command, [&](Command& c) { move_item(c.steps, s, -1); },
      [&](std::size_t, CommandView& view) { move_row(view.steps, view.steps_rows, 0, s, -1); });
}

void ConfigCreator::on_steps_down(wxCommandEvent& e) {
  auto ref = reference_of(e);
  const std::size_t s = *ref.index;
  patch_command(
      *ref.command, [&](Command& c) { move_item(c.steps, s, +1); },
      [&](std::size_t, CommandView& view) { move_row(view.steps, view.steps_rows, 0, s, +1); });
}

void ConfigCreator::on_steps_minus(wxCommandEvent& e) {
  auto ref = reference_of(e);
  const std::size_t s = *ref.index;
  // The minus button sits in the row being removed, so it is passed as the source whose
  // destruction waits for this handler to return.
  auto* source = dynamic_cast<wxWindow*>(e.GetEventObject());
  patch_command(
      *ref.command, [&](Command& c) { remove_item(c.steps, s); },
      [&](std::size_t, CommandView& view) { remove_step_row(view, s, source); });
}

void ConfigCreator::on_step_action_change(wxCommandEvent& e) {
  auto ref = reference_of(e);
  const std::size_t s = *ref.index;
  auto* source = dynamic_cast<wxChoice*>(e.GetEventObject());
  std::string chosen = source->GetStringSelection().utf8_string();
  patch_command(
      *ref.command,
      [&](Command& c) {
        Step& step = c.steps.at(s);
        step.action = chosen;
        // "wait" starts at "0", "put" at an empty text, "regex" with one empty pattern; other
        // actions keep the command they had.
        if (chosen == "wait")
          step.command = "0";
        else if (chosen == "put")
          step.command = "";
        else if (chosen == "regex")
          step.regex = {Regex{std::string()}};
      },
      [&](std::size_t p, CommandView& view) {
        // The row of the new action in place of the old one.
        remove_step_row(view, s, source);
        build_step_row(view, p, s);
      });
}

void ConfigCreator::on_regex_plus(wxCommandEvent& e) {
  auto ref = reference_of(e);
  const std::size_t s = *ref.index;
  auto* source = dynamic_cast<wxWindow*>(e.GetEventObject());
  patch_command(
      *ref.command, [&](Command& c) { c.steps.at(s).regex.push_back(Regex{std::string()}); },
      [&](std::size_t p, CommandView& view) {
        // The row is rebuilt because its pattern count is fixed when it is made.
        remove_step_row(view, s, source);
        build_step_row(view, p, s);
      });
}

void ConfigCreator::on_regex_minus(wxCommandEvent& e) {
  auto* source = dynamic_cast<wxWindow*>(e.GetEventObject());
  auto found = window_lookup_.find(source);
  // A button with no lookup entry does nothing.
  if (found == window_lookup_.end()) return;
  // std::get throws if the entry is not a RegexPosition.
  const RegexPosition pos = std::get<RegexPosition>(found->second);
  bool step_gone = false;
  patch_command(
      pos.command,
      [&](Command& c) {
        auto& patterns = c.steps.at(pos.step).regex;
        remove_item(patterns, pos.regex);
        step_gone = patterns.empty();
        // Removing the last pattern removes the whole step, and its row is then not built again.
        if (step_gone) remove_item(c.steps, pos.step);
      },
      [&](std::size_t p, CommandView& view) {
        remove_step_row(view, pos.step, source);
        if (!step_gone) build_step_row(view, p, pos.step);
      });
}

void ConfigCreator::on_user_input_add(wxCommandEvent& e) {
  auto ref = reference_of(e);
  patch_command(
      *ref.command,
      [&](Command& c) {
        UserInputField field;
        field.display_name = "";
        c.user_input.user_input_fields.push_back(std::move(field));
      },
      [&](std::size_t p, CommandView& view) {
        // The ask box comes with the first field.
        if (!view.ask_check) build_ask_check(view, p);
        build_input_row(view, p, view.user_inputs.size());
      });
}

void ConfigCreator::on_user_input_minus(wxCommandEvent& e) {
  auto ref = reference_of(e);
  const std::size_t i = *ref.index;
  auto* source = dynamic_cast<wxWindow*>(e.GetEventObject());
  patch_command(
      *ref.command, [&](Command& c) { remove_item(c.user_input.user_input_fields, i); },
      [&](std::size_t, CommandView& view) {
        // A copy is taken before erasing, as in remove_step_row.
        UserInputRow row = view.user_inputs.at(i);
        view.user_inputs.erase(view.user_inputs.begin() + static_cast<long>(i));
        retire_row(view, view.user_input_rows, row.sizer, row.windows, source);
        // Without fields there is nothing to ask for.
        if (view.user_inputs.empty()) remove_ask_check(view, source);
      });
}

void ConfigCreator::on_user_input_ask_for_input(wxCommandEvent& e) {
  // The box shows the new state already: only the record changes.
  auto ref = reference_of(e);
  // The box shows its new state already.
  const bool ticked = e.IsChecked();
  const std::size_t p = position_of(*ref.command);
  copy_view(p);
  // Ticked means ask every time, so once_per_group becomes false; no check runs for this flag.
  config_file_->commands[p].user_input.once_per_group = !ticked;
}

void ConfigCreator::on_column_add(wxCommandEvent& e) {
  auto ref = reference_of(e);
  patch_command(
      *ref.command, [&](Command& c) { c.columns.push_back(Column{}); },
      [&](std::size_t p, CommandView& view) { build_column_row(view, p, view.columns.size()); });
}

void ConfigCreator::on_columns_up(wxCommandEvent& e) {
  auto ref = reference_of(e);
  const std::size_t i = *ref.index;
  // Same pattern as the steps: the record and the row move by one, and out-of-range moves do
  // nothing.
  patch_command(
      *ref.command, [&](Command& c) { move_item(c.columns, i, -1); },
      [&](std::size_t, CommandView& view) { move_row(view.columns, view.columns_rows, 0, i, -1); });
}

void ConfigCreator::on_columns_down(wxCommandEvent& e) {
  auto ref = reference_of(e);
  const std::size_t i = *ref.index;
  // The last column's down button is disabled, which keeps the move in range.
  patch_command(
      *ref.command, [&](Command& c) { move_item(c.columns, i, +1); },
      [&](std::size_t, CommandView& view) { move_row(view.columns, view.columns_rows, 0, i, +1); });
}

void ConfigCreator::on_columns_minus(wxCommandEvent& e) {
  auto ref = reference_of(e);
  const std::size_t i = *ref.index;
  // The minus button sits in the row being removed, so its destruction is deferred.
  auto* source = dynamic_cast<wxWindow*>(e.GetEventObject());
  patch_command(
      *ref.command, [&](Command& c) { remove_item(c.columns, i); },
      [&](std::size_t, CommandView& view) {
        ColumnRow row = view.columns.at(i);
        view.columns.erase(view.columns.begin() + static_cast<long>(i));
        retire_row(view, view.columns_rows, row.sizer, row.windows, source);
      });
}

void ConfigCreator::on_justification_change(wxCommandEvent& e) {
  // The choice shows the new value already: only the record changes.
  auto ref = reference_of(e);
  std::string chosen =
      dynamic_cast<wxChoice*>(e.GetEventObject())->GetStringSelection().utf8_string();
  const std::size_t p = position_of(*ref.command);
  // Typed text is stored first; the justification is then written into the column at the
  // reference's index.
  copy_view(p);
  config_file_->commands[p].columns.at(*ref.index).justification = chosen;
}

}  // namespace tavrin
