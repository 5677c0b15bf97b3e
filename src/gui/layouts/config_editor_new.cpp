/*
 * Builds the command-file editor frame and, on request, the controls of one command panel and its
 * step, user-input and column rows; it creates, places and sizes controls but binds none. At
 * construction, sample controls are measured once, and text(), choice() and image_button() then
 * create each control at that measured size, falling back to the toolkit's own sizing when no size
 * was measured. A panel comes from make_command_panel, receives rows from make_step_row,
 * make_ask_check, make_user_input_row and make_column_row, and finish_command_panel appends an
 * "Add" button to each of its three boxes. place_row keeps later rows above that button. Every row
 * records its sizer and its windows in Tab order so the caller can move or remove the row as a
 * whole.
 */
#include "gui/layouts/config_editor_new.hpp"

#include <algorithm>

#include <wx/log.h>

#include "core/config_validation.hpp"
#include "core/storage.hpp"
#include "core/utf8_path.hpp"

namespace tavrin {

namespace {

// Border in pixels around each control of a command panel.
constexpr int kGap = 3;

// The file is looked up as images/<name> through resource_path. If loading fails, the returned
// bitmap is not IsOk, and image_button then makes a "?" text button instead.
wxBitmap load_bitmap(const char* name) {
  wxLogNull quiet;  // a missing image leaves a plain button rather than a dialog
  wxBitmap bitmap;
  bitmap.LoadFile(wxString::FromUTF8(utf8_of(resource_path(std::string("images/") + name))),
                  wxBITMAP_TYPE_BMP);
  return bitmap;
}

// Puts a row's sizer at position `at` among a box's rows: the rows come first in the box's sizer,
// then the box's "Add" button once the panel is finished. `skip` rows that are not part of the
// list stand before them (the "Ask for input" box).
void place_row(wxSizer* rows, wxSizer* row, std::size_t at, std::size_t skip,
               wxWindow* add_button) {
  // Before finish_command_panel, add_button is null and rows may go anywhere up to the end.
  // Afterwards, the last item is the "Add" button and rows stop one short of it.
  const std::size_t count = rows->GetItemCount();
  const std::size_t end = add_button && count > 0 ? count - 1 : count;
  // kAtEnd is tested before adding skip so it cannot wrap around. Other positions are clamped to
  // end. Example: the ask check, two rows and "Add" give count 4 and end 3. Then at 0 with skip 1
  // gives index 1, just under the check; at 9 gives 3; kAtEnd gives 3.
  const std::size_t index = at == static_cast<std::size_t>(-1) ? end : std::min(at + skip, end);
  rows->Insert(index, row, 0, wxEXPAND);
}

// Converts each UTF-8 item to a wxString, keeping order.
wxArrayString to_array(const std::vector<std::string>& items) {
  wxArrayString out;
  for (const auto& s : items) out.Add(wxString::FromUTF8(s));
  return out;
}

}  // namespace

// Controls of one kind all take the size measured once on a sample made when the window is
// built: asking the toolkit to measure every new control was the larger part of building a
// panel. (The samples stand in the shown window: a choice inside a panel not yet shown measures
// no height.)
void ConfigEditorNew::measure_samples(wxWindow* parent) {
  // Each sample is destroyed right after measuring; only its best size is kept.
  auto* t = new wxTextCtrl(parent, wxID_ANY);
  text_size_ = t->GetBestSize();
  t->Destroy();
  // The image-button size is measured only when up.bmp loaded. Otherwise image_button_size_ stays
  // wxDefaultSize and counts as unmeasured.
  if (up_bitmap.IsOk()) {
    auto* b = new wxBitmapButton(parent, wxID_ANY, up_bitmap);
    image_button_size_ = b->GetBestSize();
    b->Destroy();
  }
  // choice_sizes_ is keyed by the address of each list vector. choice() finds a size only when
  // given the very vector these accessors return. Any other vector, even with equal items, gets
  // the unmeasured path.
  for (const auto* items :
       {&methods(), &telnet_actions(), &vavorezi_actions(), &justifications()}) {
    auto* c = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, to_array(*items));
    choice_sizes_[items] = c->GetBestSize();
    c->Destroy();
  }
}

namespace {
// wxDefaultSize is (-1, -1), so it counts as unmeasured, as does any zero dimension.
bool measured(const wxSize& size) {
  return size.x > 0 && size.y > 0;
}
}  // namespace

// Unmeasured: the toolkit sizes the box and min_width, if positive, becomes its minimum size.
// Measured: the initial size uses the sample height, and min_width replaces the sample width when
// positive. For example, 200 gives 200 wide, and 0 gives the sample width.
wxTextCtrl* ConfigEditorNew::text(wxWindow* parent, int min_width) {
  if (!measured(text_size_)) {
    auto* t = new wxTextCtrl(parent, wxID_ANY);
    if (min_width > 0) t->SetMinSize(wxSize(min_width, -1));
    return t;
  }
  return new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition,
                        wxSize(min_width > 0 ? min_width : text_size_.x, text_size_.y));
}

// Measured: the width is the larger of min_width and the sample width. For example, 120 against a
// measured 90 gives 120, and the sample height is kept. Unmeasured: the toolkit sizes the choice
// and only a positive min_width is applied.
wxChoice* ConfigEditorNew::choice(wxWindow* parent, const std::vector<std::string>& items,
                                  int min_width) {
  auto found = choice_sizes_.find(&items);
  if (found == choice_sizes_.end() || !measured(found->second)) {
    auto* c = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, to_array(items));
    if (min_width > 0) c->SetMinSize(wxSize(min_width, -1));
    return c;
  }
  return new wxChoice(parent, wxID_ANY, wxDefaultPosition,
                      wxSize(std::max(min_width, found->second.x), found->second.y),
                      to_array(items));
}

const std::vector<std::string>& ConfigEditorNew::telnet_actions() {
  return editor_telnet_actions();
}
const std::vector<std::string>& ConfigEditorNew::vavorezi_actions() {
  return editor_vavorezi_actions();
}
const std::vector<std::string>& ConfigEditorNew::methods() {
  return editor_methods();
}
const std::vector<std::string>& ConfigEditorNew::justifications() {
  return editor_justifications();
}

ConfigEditorNew::ConfigEditorNew(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, "Configuration Editor", wxDefaultPosition, wxSize(1050, 700)) {
  // The bitmaps must load before measure_samples, which measures the image button only when
  // up_bitmap is OK.
  up_bitmap = load_bitmap("up.bmp");
  down_bitmap = load_bitmap("down.bmp");
  trash_bitmap = load_bitmap("trash.bmp");
  minus_bitmap = load_bitmap("minus.bmp");
  add_bitmap = load_bitmap("add.bmp");

  menu_bar = new wxMenuBar();
  file_menu = new wxMenu();
  new_item = file_menu->Append(wxID_ANY, "New");
  open_item = file_menu->Append(wxID_ANY, "Open");
  save_item = file_menu->Append(wxID_ANY, "Save");
  save_as_item = file_menu->Append(wxID_ANY, "Save As");
  close_item = file_menu->Append(wxID_ANY, "Close");
  menu_bar->Append(file_menu, "File");
  SetMenuBar(menu_bar);

  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* background = new wxPanel(this);
  // Measuring happens before any text() call, so the name box below and every command panel use
  // the sample sizes.
  measure_samples(background);

  auto* file_sizer = new wxStaticBoxSizer(wxHORIZONTAL, background, "Config File name");
  config_file_box = file_sizer->GetStaticBox();
  name_label = new wxStaticText(config_file_box, wxID_ANY, "Name");
  file_sizer->Add(name_label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  // A 200 px width for the configuration name; proportion 1 then lets it stretch across the box.
  configuration_name_text = text(config_file_box, 200);
  file_sizer->Add(configuration_name_text, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  enabled_check = new wxCheckBox(config_file_box, wxID_ANY, "Enabled");
  file_sizer->Add(enabled_check, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);

  auto* commands_outer = new wxStaticBoxSizer(wxVERTICAL, background, "Commands");
  commands_box = commands_outer->GetStaticBox();
  // make_command_panel creates each panel as a child of this window but does not add it to
  // commands_sizer. Scrolling moves 5 px per step both ways.
  commands_window = new wxScrolledWindow(commands_box, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                         wxHSCROLL | wxVSCROLL);
  commands_window->SetScrollRate(5, 5);
  commands_sizer = new wxBoxSizer(wxVERTICAL);
  commands_window->SetSizer(commands_sizer);
  commands_outer->Add(commands_window, 1, wxEXPAND | wxALL, 5);
  add_command_button = new wxButton(commands_box, wxID_ANY, "Add");
  commands_outer->Add(add_command_button, 0, wxALIGN_RIGHT | wxALL, 5);

  auto* inner = new wxBoxSizer(wxVERTICAL);
  inner->Add(file_sizer, 0, wxEXPAND | wxALL, 5);
  inner->Add(commands_outer, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
  background->SetSizer(inner);
  top->Add(background, 1, wxEXPAND);
  SetSizer(top);
  Layout();
  Centre(wxBOTH);
}

// Three cases: a failed bitmap gives a 30 px "?" text button, an unmeasured size gives a
// toolkit-sized bitmap button, and otherwise the sample size is used.
wxButton* ConfigEditorNew::image_button(wxWindow* parent, const wxBitmap& bitmap) {
  if (!bitmap.IsOk()) return new wxButton(parent, wxID_ANY, "?", wxDefaultPosition, wxSize(30, -1));
  if (!measured(image_button_size_)) return new wxBitmapButton(parent, wxID_ANY, bitmap);
  return new wxBitmapButton(parent, wxID_ANY, bitmap, wxDefaultPosition, image_button_size_);
}

CommandPanel ConfigEditorNew::make_command_panel() {
  CommandPanel p;
  // Created hidden: the editor shows it once its rows are in, so nothing is drawn half-built.
  p.panel = new wxPanel();
  p.panel->Hide();
  p.panel->Create(commands_window);
  auto* outer = new wxStaticBoxSizer(wxVERTICAL, p.panel, wxEmptyString);
  // The static box is the parent of every control in the panel's fixed rows and its three boxes.
  wxWindow* box = outer->GetStaticBox();

  auto* first = new wxBoxSizer(wxHORIZONTAL);
  first->Add(new wxStaticText(box, wxID_ANY, "Command Name"), 0, wxALL | wxALIGN_CENTER_VERTICAL,
             kGap);
  p.name_text = text(box, 200);
  first->Add(p.name_text, 1, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
  p.warning_check = new wxCheckBox(box, wxID_ANY, "Enable Warning");
  first->Add(p.warning_check, 0, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
  p.up_button = image_button(box, up_bitmap);
  p.down_button = image_button(box, down_bitmap);
  p.trash_button = image_button(box, trash_bitmap);
  // Added left to right as up, down, trash, after the warning check box.
  for (auto* b : {p.up_button, p.down_button, p.trash_button})
    first->Add(b, 0, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
  outer->Add(first, 0, wxEXPAND);

  auto* second = new wxBoxSizer(wxHORIZONTAL);
  p.warning_label = new wxStaticText(box, wxID_ANY, "Warning");
  second->Add(p.warning_label, 0, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
  p.warning_text = text(box, 0);
  second->Add(p.warning_text, 1, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
  outer->Add(second, 0, wxEXPAND);

  auto* body = new wxBoxSizer(wxHORIZONTAL);
  auto* method_sizer = new wxStaticBoxSizer(wxVERTICAL, box, "Method");
  // The method choice is at least 120 px wide.
  p.method_choice = choice(method_sizer->GetStaticBox(), methods(), 120);
  method_sizer->Add(p.method_choice, 0, wxALL, kGap);
  body->Add(method_sizer, 0, wxALL, kGap);

  auto* right = new wxBoxSizer(wxVERTICAL);
  auto* steps_sizer = new wxStaticBoxSizer(wxVERTICAL, box, "Steps");
  p.steps_box = steps_sizer->GetStaticBox();
  // Rows and, later, the "Add" button live in steps_rows inside the static box sizer, so
  // place_row's counts cover only them.
  p.steps_rows = new wxBoxSizer(wxVERTICAL);
  steps_sizer->Add(p.steps_rows, 0, wxEXPAND);
  right->Add(steps_sizer, 0, wxEXPAND | wxALL, kGap);
  auto* input_sizer = new wxStaticBoxSizer(wxVERTICAL, box, "User Input");
  p.user_input_box = input_sizer->GetStaticBox();
  p.user_input_rows = new wxBoxSizer(wxVERTICAL);
  input_sizer->Add(p.user_input_rows, 0, wxEXPAND);
  right->Add(input_sizer, 0, wxEXPAND | wxALL, kGap);
  auto* columns_sizer = new wxStaticBoxSizer(wxVERTICAL, box, "Columns");
  p.columns_box = columns_sizer->GetStaticBox();
  p.columns_rows = new wxBoxSizer(wxVERTICAL);
  columns_sizer->Add(p.columns_rows, 0, wxEXPAND);
  right->Add(columns_sizer, 0, wxEXPAND | wxALL, kGap);
  body->Add(right, 1, wxEXPAND);
  outer->Add(body, 0, wxEXPAND);

  p.panel->SetSizer(outer);
  return p;
}

// The method picks the action list. The action picks the controls: "regex" (non-vavorezi only)
// builds a column of pattern rows, and any other action gets a main text plus extras and the up,
// down and minus buttons. The windows vector is filled in the order controls are added, which is
// their Tab order.
StepRow ConfigEditorNew::make_step_row(CommandPanel& panel, bool vavorezi,
                                       const std::string& action, std::size_t patterns,
                                       std::size_t at) {
  StepRow r;
  wxWindow* box = panel.steps_box;
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  r.sizer = row;
  r.action_choice = choice(box, vavorezi ? vavorezi_actions() : telnet_actions());
  r.windows.push_back(r.action_choice);
  row->Add(r.action_choice, 0, wxALL | wxALIGN_TOP, kGap);

  // Both helpers capture r, row and box by reference and run before the function returns.
  auto add_move_buttons = [&] {
    r.up_button = image_button(box, up_bitmap);
    r.down_button = image_button(box, down_bitmap);
    r.minus_button = image_button(box, minus_bitmap);
    for (auto* b : {r.up_button, r.down_button, r.minus_button}) {
      row->Add(b, 0, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
      r.windows.push_back(b);
    }
  };
  // Appends a label and a 120 px text box, both recorded in windows after the main text.
  auto add_second = [&](const char* label) {
    r.second_label = new wxStaticText(box, wxID_ANY, label);
    row->Add(r.second_label, 0, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
    r.second_text = text(box, 120);
    row->Add(r.second_text, 0, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
    r.windows.push_back(r.second_label);
    r.windows.push_back(r.second_text);
  };

  // A "regex" step has no up, down or minus buttons. With patterns 0, its column holds only the
  // plus button.
  if (!vavorezi && action == "regex") {
    auto* column = new wxBoxSizer(wxVERTICAL);
    // Pattern i's text and minus button share index i in pattern_texts and pattern_minus_buttons.
    for (std::size_t i = 0; i < patterns; ++i) {
      auto* pattern_row = new wxBoxSizer(wxHORIZONTAL);
      auto* t = text(box, 250);
      pattern_row->Add(t, 1, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
      auto* minus = image_button(box, minus_bitmap);
      pattern_row->Add(minus, 0, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
      column->Add(pattern_row, 0, wxEXPAND);
      r.pattern_texts.push_back(t);
      r.pattern_minus_buttons.push_back(minus);
      r.windows.push_back(t);
      r.windows.push_back(minus);
    }
    r.plus_button = image_button(box, add_bitmap);
    r.windows.push_back(r.plus_button);
    column->Add(r.plus_button, 0, wxALIGN_RIGHT | wxALL, kGap);
    // The column takes the row's spare width, and the plus button stays right-aligned under the
    // patterns.
    row->Add(column, 1, wxEXPAND);
    place_row(panel.steps_rows, row, at, 0, panel.step_add_button);
    return r;
  }

  r.main_text = text(box, 250);
  r.windows.push_back(r.main_text);
  row->Add(r.main_text, 1, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
  // Only non-vavorezi "send" and "put" steps get the unlabelled CR check box, placed after the
  // main text.
  if (!vavorezi && (action == "send" || action == "put")) {
    r.cr_check = new wxCheckBox(box, wxID_ANY, wxEmptyString);
    r.cr_check->SetToolTip(
        "When enabled, tavrin will automatically append a hex carriage return (0x0D) to the end "
        "of the command.");
    r.windows.push_back(r.cr_check);
    row->Add(r.cr_check, 0, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
  } else if (!vavorezi && action == "read_until") {
    add_second("Timeout");
  } else if (vavorezi && action == "set") {
    add_second("User Input Attribute");
  } else if (vavorezi && action == "get") {
    add_second("Column Attribute");
  }
  add_move_buttons();
  // The steps box has no leading item, so skip is 0.
  place_row(panel.steps_rows, row, at, 0, panel.step_add_button);
  return r;
}

// Inserted at index 0, above any user-input rows already present. Rows placed later skip over it.
wxCheckBox* ConfigEditorNew::make_ask_check(CommandPanel& panel) {
  panel.ask_check =
      new wxCheckBox(panel.user_input_box, wxID_ANY, "Ask for input on every unit selected");
  panel.user_input_rows->Insert(0, panel.ask_check, 0, wxALL, kGap);
  return panel.ask_check;
}

UserInputRow ConfigEditorNew::make_user_input_row(CommandPanel& panel, std::size_t at) {
  UserInputRow r;
  wxWindow* box = panel.user_input_box;
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  r.sizer = row;
  auto* name_label = new wxStaticText(box, wxID_ANY, "Display Name");
  row->Add(name_label, 0, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
  r.display_name_text = text(box, 0);
  row->Add(r.display_name_text, 1, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
  auto* value_label = new wxStaticText(box, wxID_ANY, "Default Value");
  row->Add(value_label, 0, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
  r.default_value_text = text(box, 0);
  r.default_value_text->SetToolTip("Prepopulated value for user");
  row->Add(r.default_value_text, 1, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
  r.minus_button = image_button(box, minus_bitmap);
  row->Add(r.minus_button, 0, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
  // The five windows of the row, in the order they were added, which is their Tab order.
  r.windows = {name_label, r.display_name_text, value_label, r.default_value_text, r.minus_button};
  // Skip is 1 only while ask_check exists. For example, at 0 then lands directly under the check
  // box instead of above it.
  place_row(panel.user_input_rows, row, at, panel.ask_check ? 1 : 0, panel.user_input_add_button);
  return r;
}

ColumnRow ConfigEditorNew::make_column_row(CommandPanel& panel, bool vavorezi, std::size_t at) {
  ColumnRow r;
  wxWindow* box = panel.columns_box;
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  r.sizer = row;
  auto label = [&](const char* s) {
    auto* l = new wxStaticText(box, wxID_ANY, s);
    row->Add(l, 0, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
    r.windows.push_back(l);
    return l;
  };
  auto add = [&](wxWindow* w, int proportion) {
    row->Add(w, proportion, wxALL | wxALIGN_CENTER_VERTICAL, kGap);
    r.windows.push_back(w);
  };
  label("Title");
  r.title_text = text(box, 0);
  add(r.title_text, 1);
  // The label's text follows the method: "Attribute" for vavorezi, "Capture Group" otherwise. The
  // label is kept in attribute_label.
  r.attribute_label = label(vavorezi ? "Attribute" : "Capture Group");
  r.attribute_text = text(box, 0);
  add(r.attribute_text, 1);
  label("Width");
  // The width entry is 50 px, and proportion 0 keeps it from stretching.
  r.width_text = text(box, 50);
  add(r.width_text, 0);
  label("Justification");
  r.justification_choice = choice(box, justifications());
  add(r.justification_choice, 0);
  r.up_button = image_button(box, up_bitmap);
  r.down_button = image_button(box, down_bitmap);
  r.minus_button = image_button(box, minus_bitmap);
  for (auto* b : {r.up_button, r.down_button, r.minus_button}) add(b, 0);
  place_row(panel.columns_rows, row, at, 0, panel.column_add_button);
  return r;
}

// Each "Add" button is created in its box's static box and appended last to that box's rows. From
// then on, place_row inserts new rows above it.
void ConfigEditorNew::finish_command_panel(CommandPanel& panel) {
  auto add_button = [](wxStaticBox* box) { return new wxButton(box, wxID_ANY, "Add"); };
  panel.step_add_button = add_button(panel.steps_box);
  panel.steps_rows->Add(panel.step_add_button, 0, wxALIGN_RIGHT | wxALL, kGap);
  panel.user_input_add_button = add_button(panel.user_input_box);
  panel.user_input_rows->Add(panel.user_input_add_button, 0, wxALIGN_RIGHT | wxALL, kGap);
  panel.column_add_button = add_button(panel.columns_box);
  panel.columns_rows->Add(panel.column_add_button, 0, wxALIGN_RIGHT | wxALL, kGap);
}

}  // namespace tavrin
