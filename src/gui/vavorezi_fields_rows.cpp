// ExplorerRows and ExplorerView: the explorer's row values and the few controls that show them.
#include "gui/vavorezi_fields_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include "core/logging.hpp"

#ifdef __WXMSW__
// The logger brings in windows.h, whose macros rename toolkit calls such as DrawText.
#include <wx/msw/winundef.h>
#endif

namespace tavrin {

namespace {

// The channel is looked up once, on the first call, and kept in a function-local static that every
// later caller shares.
std::shared_ptr<spdlog::logger> logger() {
  static auto channel = log::channel("VAvorezi Explorer");
  return channel;
}

// Labels are at least this wide; position_slot widens one only when its text needs more room.
constexpr int kLabelMinWidth = 200;
constexpr int kMargin = 8;
constexpr int kIndent = 16;  // per nested box
constexpr int kGap = 6;
constexpr int kTextArgumentWidth = 160;
// An Apply button in this colour marks a row holding an edit that has not been applied;
// marked_changed reads that state back from the button's colour, so no separate flag is kept.
const wxColour kChangedColour(0, 200, 0);

wxString from_utf8(const std::string& s) {
  return wxString::FromUTF8(s);
}

// A whole-number spin's value as its Apply sends it.
ordered_json whole_number_json(double v) {
  // Values no larger in size than kExactWholeNumbers go out as integers, rounded to the nearest
  // one, so 3.0 is sent as 3; larger values stay doubles.
  if (std::abs(v) <= kExactWholeNumbers) return static_cast<long long>(std::llround(v));
  return v;
}

ordered_json number_json(double v, InputKind kind) {
  // Only integer spins are turned into whole numbers; decimal spins send the double exactly as
  // stored.
  return kind == InputKind::integer_spin ? whole_number_json(v) : ordered_json(v);
}

// Flattens a box tree depth first: the title line, then the box's own rows that have a parameter
// or command and pass row_shown, then nested boxes one level deeper, then one items line if the
// box has item tabs. Lines hold pointers into the box, so the box must outlive them, and the order
// fixes each line's index in tops_.
void add_lines(const ExplorerBox& box, int depth, bool show_hidden, std::vector<PageLine>& out) {
  out.push_back({PageLine::Kind::box_title, depth, &box, nullptr});
  for (const auto& row : box.rows)
    if ((row.parameter || row.command) && row_shown(row, show_hidden))
      out.push_back({PageLine::Kind::row, depth, nullptr, &row});
  for (const auto& nested : box.boxes) add_lines(nested, depth + 1, show_hidden, out);
  if (!box.item_tabs.empty()) out.push_back({PageLine::Kind::items, depth, &box, nullptr});
}

// A parameter row has exactly one input; a command row has one per argument, in order, so a
// command without arguments gives an empty list.
std::vector<InputKind> slot_kinds(const ExplorerRow& row) {
  if (row.parameter) return {row.input.kind};
  std::vector<InputKind> kinds;
  for (const auto& a : row.arguments) kinds.push_back(a.kind);
  return kinds;
}

// For a parameter row i is ignored; for a command row i must be below arguments.size().
const ExplorerInput& shape_of(const ExplorerRow& row, std::size_t i) {
  return row.parameter ? row.input : row.arguments[i];
}

// Shows one input's value (the caller keeps it from counting as an edit).
void show_input(wxWindow* control, const ExplorerInput& shape, const InputState& state,
                const std::vector<std::string>*& choices_shown) {
  // Each case casts control to the class make_slot created for that kind, so the control must come
  // from a slot whose kinds match shape.kind. Each setter runs only when the value differs, so an
  // unchanged value leaves the caret, selection and drawing alone.
  switch (shape.kind) {
    case InputKind::text: {
      auto* t = static_cast<wxTextCtrl*>(control);
      const wxString text = from_utf8(state.text);
      // ChangeValue raises no wxEVT_TEXT, and the comparison keeps the caret in place when the
      // text is already the same.
      if (t->GetValue() != text) t->ChangeValue(text);
      if (t->IsEditable() == shape.read_only) t->SetEditable(!shape.read_only);
      break;
    }
    case InputKind::check:
      static_cast<wxCheckBox*>(control)->SetValue(state.checked);
      break;
    case InputKind::choice: {
      auto* c = static_cast<wxChoice*>(control);
      // choices_shown is the slot's record of which list last filled this control, so items are
      // rebuilt only when the slot shows a different list; it compares addresses, so an equal list
      // stored elsewhere still causes a refill.
      if (choices_shown != &shape.choices) {
        wxArrayString items;
        for (const auto& text : shape.choices) items.Add(from_utf8(text));
        c->Set(items);
        choices_shown = &shape.choices;
      }
      // A negative or out-of-range selection clears the choice instead; selection 5 with three
      // items shows nothing selected.
      c->SetSelection(state.selection >= 0 && static_cast<unsigned>(state.selection) < c->GetCount()
                          ? state.selection
                          : wxNOT_FOUND);
      break;
    }
    case InputKind::integer_spin:
    case InputKind::decimal_spin: {
      auto* s = static_cast<wxSpinCtrlDouble*>(control);
      // The larger of the shape's and the state's digits wins, so decimals learned from device
      // values widen the display: shape 2 and state 4 show 4 digits.
      const auto digits = static_cast<unsigned>(std::max(shape.digits, state.digits));
      if (s->GetDigits() != digits) s->SetDigits(digits);
      // min and max may come reversed; sorting them keeps SetRange valid, so min 10 and max 0 give
      // the range 0..10.
      const double lo = std::min(shape.min, shape.max), hi = std::max(shape.min, shape.max);
      if (s->GetMin() != lo || s->GetMax() != hi) s->SetRange(lo, hi);
      // An empty text is also reset, so a spin cleared by typing shows the stored number again
      // even when GetValue already equals it.
      if (s->GetValue() != state.number || s->GetTextValue().empty()) s->SetValue(state.number);
      break;
    }
    case InputKind::none:
      // No control exists for this kind (make_slot stores a null pointer), so the tooltip and
      // enable steps below are skipped.
      return;
  }
  if (shape.tooltip) {
    control->SetToolTip(from_utf8(*shape.tooltip));
  } else if (control->GetToolTip()) {
    control->UnsetToolTip();
  }
  if (control->IsEnabled() != shape.enabled) control->Enable(shape.enabled);
}

// Reads what one input holds.
void take_input(wxWindow* control, InputKind kind, InputState& state) {
  // The inverse of show_input: copies what the control holds into state. Digits and the other
  // fields are left as they were.
  switch (kind) {
    case InputKind::text:
      state.text = static_cast<wxTextCtrl*>(control)->GetValue().utf8_string();
      break;
    case InputKind::check:
      state.checked = static_cast<wxCheckBox*>(control)->GetValue();
      break;
    case InputKind::choice:
      state.selection = static_cast<wxChoice*>(control)->GetSelection();
      // The rest of the file tests selections with >= 0, so no selection is kept as -1.
      if (state.selection == wxNOT_FOUND) state.selection = -1;
      break;
    case InputKind::integer_spin:
    case InputKind::decimal_spin:
      // Spins hold doubles; integer rounding happens only in store and when value_of builds JSON.
      state.number = static_cast<wxSpinCtrlDouble*>(control)->GetValue();
      break;
    case InputKind::none:
      break;
  }
}

ordered_json value_of(const ExplorerInput& shape, const InputState& state) {
  // Text gives a string, a check a bool, spins go through number_json, and a choice gives its
  // chosen text, so choices {"a","b"} with selection 1 give "b". No selection, an out-of-range one
  // and kind none all give null.
  switch (shape.kind) {
    case InputKind::text:
      return state.text;
    case InputKind::check:
      return state.checked;
    case InputKind::integer_spin:
    case InputKind::decimal_spin:
      return number_json(state.number, shape.kind);
    case InputKind::choice:
      if (state.selection >= 0 && static_cast<std::size_t>(state.selection) < shape.choices.size())
        return shape.choices[static_cast<std::size_t>(state.selection)];
      return nullptr;
    case InputKind::none:
      break;
  }
  return nullptr;
}

}  // namespace

void ExplorerPage::set_lines(bool show_hidden) {
  // Rebuilt from scratch, so it is called again whenever show_hidden changes; the lines point into
  // box.
  lines.clear();
  add_lines(box, 0, show_hidden, lines);
}

// ---- ExplorerRows

void ExplorerRows::clear() {
  // Drops the form, every per-parameter and per-command entry, every published row and every
  // window lookup.
  form_.reset();
  parameters_.clear();
  commands_.clear();
  bound_parameters_.clear();
  bound_commands_.clear();
  window_lookup_.clear();
}

void ExplorerRows::set_form(std::shared_ptr<const ExplorerFormTree> form) {
  // Clearing first means no entry from the old form survives. parameters_ is sized so each
  // parameter number of the form indexes one entry, which stays empty (null row) until add fills
  // it. A null form leaves everything empty.
  clear();
  form_ = std::move(form);
  if (form_) parameters_.resize(form_->parameter_count());
}

ExplorerRows::ParameterEntry* ExplorerRows::entry(const DescriptorParameter& p) {
  // The non-const lookup forwards to the const one, so the lookup rules live in one place.
  return const_cast<ParameterEntry*>(std::as_const(*this).entry(p));
}

const ExplorerRows::ParameterEntry* ExplorerRows::entry(const DescriptorParameter& p) const {
  // Null when there is no form, the form gives p no number, the number is past parameters_, or no
  // row was added for that number yet.
  const auto n = form_ ? form_->number(p) : std::nullopt;
  if (!n || *n >= parameters_.size() || !parameters_[*n].row) return nullptr;
  return &parameters_[*n];
}

InputState ExplorerRows::starting_state(const ExplorerInput& shape) {
  // A fresh input starts with the shape's selection if it has one, its minimum as the number and
  // its digits; the other fields keep InputState's defaults.
  InputState s;
  if (shape.selection) s.selection = *shape.selection;
  s.number = shape.min;
  s.digits = shape.digits;
  return s;
}

// Walks the box tree recursively. The first row added for a parameter number or a command wins;
// later duplicates are ignored (try_emplace for commands).
void ExplorerRows::add(const ExplorerBox& box) {
  for (const auto& row : box.rows) {
    if (row.parameter) {
      // A parameter without a usable input kind is logged and gets no entry, so entry() returns
      // null for it.
      if (row.input.kind == InputKind::none) {
        logger()->critical("Result UI is none for param: {}", row.parameter->name);
        continue;
      }
      const auto n = form_ ? form_->number(*row.parameter) : std::nullopt;
      if (n && !parameters_[*n].row)
        parameters_[*n] = ParameterEntry{&row, starting_state(row.input), false, nullptr};
    } else if (row.command) {
      CommandEntry entry{&row, {}, false, nullptr};
      for (std::size_t i = 0; i < row.arguments.size(); ++i) {
        // Such an argument is logged but still gets a state, so entry.arguments stays
        // index-aligned with row.arguments.
        if (row.arguments[i].kind == InputKind::none)
          logger()->critical("Unable to create {}", row.command->arguments[i]->htype);
        entry.arguments.push_back(starting_state(row.arguments[i]));
      }
      commands_.try_emplace(row.command, std::move(entry));
    }
  }
  for (const auto& nested : box.boxes) add(nested);
}

const InputState* ExplorerRows::state(const DescriptorParameter& p) const {
  const ParameterEntry* e = entry(p);
  return e ? &e->state : nullptr;
}

bool ExplorerRows::changed(const Node& node) const {
  // A node holds either a parameter or a command pointer; a node with no entry counts as
  // unchanged.
  if (auto* const* p = std::get_if<DescriptorParameter*>(&node)) {
    const ParameterEntry* e = entry(**p);
    return e && e->changed;
  }
  auto it = commands_.find(std::get<DescriptorCommand*>(node));
  return it != commands_.end() && it->second.changed;
}

const ExplorerRows::ParameterRow* ExplorerRows::parameter_row(const DescriptorParameter& p) const {
  // Only rows bound to a slot (the ones in view) are here: bind publishes them and unbind removes
  // them.
  auto it = bound_parameters_.find(&p);
  return it == bound_parameters_.end() ? nullptr : &it->second;
}

const ExplorerRows::CommandRow* ExplorerRows::command_row(const DescriptorCommand& c) const {
  auto it = bound_commands_.find(&c);
  return it == bound_commands_.end() ? nullptr : &it->second;
}

std::optional<ExplorerRows::Node> ExplorerRows::node_of(wxWindow* control) const {
  // Maps a control or Apply button back to its parameter or command, only while its slot is bound.
  auto it = window_lookup_.find(control);
  if (it == window_lookup_.end()) return std::nullopt;
  return it->second;
}

// The update is taken by non-const reference so its text can be swapped in rather than copied;
// afterwards u.text holds the old text.
void ExplorerRows::store(ParameterEntry& entry, InputUpdate& u) {
  InputState& s = entry.state;
  const ExplorerInput& shape = entry.row->input;
  switch (u.kind) {
    case InputKind::text:
      s.text.swap(u.text);
      break;
    case InputKind::check:
      s.checked = u.checked;
      break;
    case InputKind::choice:
      // An out-of-range selection is ignored and the old selection kept.
      if (u.selection >= 0 && static_cast<std::size_t>(u.selection) < shape.choices.size())
        s.selection = u.selection;
      break;
    case InputKind::integer_spin:
      // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
      s.number = std::round(u.number);
      break;
    case InputKind::decimal_spin:
      // Shown with every decimal the device gave, so an Apply sends the same number back.
      s.digits = std::max(s.digits, u.digits);
      s.number = u.number;
      break;
    case InputKind::none:
      break;
  }
  // Without restores_apply_colour the changed mark survives, so a device update does not hide an
  // edit the user has not applied.
  if (u.restores_apply_colour) entry.changed = false;
}

bool ExplorerRows::apply(const InputUpdate& u) {
  // Returns false when the update names no parameter or the parameter has no entry. The copy is
  // needed because store consumes the update's text.
  ParameterEntry* e = u.parameter ? entry(*u.parameter) : nullptr;
  if (!e) return false;
  InputUpdate copy = u;
  store(*e, copy);
  // Controls are refreshed only when the row is bound to a slot, that is, in view.
  if (e->slot) show_values(*e->slot);
  return true;
}

// A reply of thousands of values: the values are stored in the form's order, and only the
// controls of the rows in view are set, once each, after all of them.
std::size_t ExplorerRows::apply(std::vector<NumberedUpdate>& updates) {
  // Each update indexes parameters_ by its number directly, and the updates are consumed (their
  // texts swapped out).
  std::size_t stored = 0;
  std::vector<RowSlot*> in_view;
  for (NumberedUpdate& u : updates) {
    ParameterEntry* e = u.number < parameters_.size() ? &parameters_[u.number] : nullptr;
    // Skipped when the number is out of range, no row was added for it yet, or the row there
    // belongs to another parameter; only the stored updates are counted.
    if (!e || !e->row || e->row->parameter != u.update.parameter) {
      if (u.update.parameter)
        logger()->debug("Tab not yet built for param: {}", u.update.parameter->name);
      continue;
    }
    store(*e, u.update);
    ++stored;
    // A slot hit by several updates is listed once, so its controls are set a single time.
    if (e->slot && std::find(in_view.begin(), in_view.end(), e->slot) == in_view.end())
      in_view.push_back(e->slot);
  }
  for (RowSlot* slot : in_view) show_values(*slot);
  return stored;
}

ordered_json ExplorerRows::input_value(const DescriptorParameter& p) const {
  // Null when the parameter has no entry.
  const ParameterEntry* e = entry(p);
  if (!e) return nullptr;
  return value_of(e->row->input, e->state);
}

std::optional<int> ExplorerRows::choice_selection(const DescriptorParameter& p) const {
  const ParameterEntry* e = entry(p);
  // nullopt unless the row is a choice with a selection inside its list.
  if (!e || e->row->input.kind != InputKind::choice) return std::nullopt;
  const int sel = e->state.selection;
  if (sel < 0 || static_cast<std::size_t>(sel) >= e->row->input.choices.size()) return std::nullopt;
  return sel;
}

std::vector<ordered_json> ExplorerRows::argument_values(const DescriptorCommand& c) const {
  // One value per argument, in order; an unknown command gives an empty list.
  std::vector<ordered_json> out;
  auto it = commands_.find(&c);
  if (it == commands_.end()) return out;
  const CommandEntry& entry = it->second;
  for (std::size_t i = 0; i < entry.arguments.size(); ++i)
    out.push_back(value_of(entry.row->arguments[i], entry.arguments[i]));
  return out;
}

void ExplorerRows::mark_changed(wxButton* apply, bool changed) {
  // Compares with the current colour first, so only a real change touches and refreshes the
  // button; wxNullColour brings back the default.
  if (marked_changed(apply) == changed) return;
  apply->SetBackgroundColour(changed ? kChangedColour : wxNullColour);
  apply->Refresh();
}

bool ExplorerRows::marked_changed(const wxButton* apply) {
  return apply->GetBackgroundColour() == kChangedColour;
}

std::string ExplorerRows::slot_key(const ExplorerRow& row) {
  // The key is "p" or "c", one digit per input kind, and "-" for a parameter row without Apply,
  // such as "p" plus one digit plus "-". Slots with equal keys have the same controls in the same
  // order, so place can move one slot from row to row.
  std::string key = row.parameter ? "p" : "c";
  for (InputKind k : slot_kinds(row)) key += static_cast<char>('0' + static_cast<int>(k));
  if (row.parameter && !row.has_apply) key += "-";
  return key;
}

std::unique_ptr<RowSlot> ExplorerRows::make_slot(wxWindow* parent, const ExplorerRow& row) {
  // The controls are created as children of parent and positioned later by the view; the handlers
  // capture the slot's raw pointer.
  auto slot = std::make_unique<RowSlot>();
  RowSlot* s = slot.get();
  s->key = slot_key(row);
  s->label = new wxStaticText(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
  s->kinds = slot_kinds(row);
  auto edited = [this, s](wxEvent& e) {
    // Skip lets the control's own handling go on before the edit is recorded and marked.
    e.Skip();
    on_edit(*s, true);
  };
  for (InputKind kind : s->kinds) {
    wxWindow* control = nullptr;
    switch (kind) {
      case InputKind::text:
        control = new wxTextCtrl(parent, wxID_ANY);
        control->Bind(wxEVT_TEXT, edited);
        break;
      case InputKind::check:
        control = new wxCheckBox(parent, wxID_ANY, wxEmptyString);
        control->Bind(wxEVT_CHECKBOX, [this, s](wxCommandEvent&) {
          // Ignored while show_values sets values or when the slot is unbound. The edit is stored
          // without a changed mark, since a click applies at once through on_chk_apply.
          if (programmatic_ || !s->row || !s->row->parameter) return;
          on_edit(*s, false);
          handlers_.on_chk_apply(*s->row->parameter);
        });
        break;
      case InputKind::choice:
        control = new wxChoice(parent, wxID_ANY);
        control->Bind(wxEVT_CHOICE, edited);
        break;
      case InputKind::integer_spin:
      case InputKind::decimal_spin: {
        // A spin of doubles for whole numbers too: an int spin would cut 0..4294967295 at
        // 2147483647 and send that back on Apply.
        auto* spin = new wxSpinCtrlDouble(parent, wxID_ANY);
        spin->SetIncrement(1);
        control = spin;
        control->Bind(wxEVT_SPINCTRLDOUBLE, edited);
        // Typing in the spin counts as an edit too, so the row is marked before the value is
        // committed.
        control->Bind(wxEVT_TEXT, edited);
        break;
      }
      case InputKind::none:
        break;
    }
    // A none kind stores a null control so inputs and choices stay index-aligned with kinds; later
    // loops skip nulls.
    s->inputs.push_back(control);
    // A null record makes the first show_input fill the choice's items.
    s->choices.push_back(nullptr);
  }
  // Every command gets an Apply button; a check parameter never does, since its click applies at
  // once.
  const bool has_apply = row.command || (row.has_apply && row.input.kind != InputKind::check);
  if (has_apply) {
    s->apply = new wxButton(parent, wxID_ANY, "Apply");
    s->apply->Bind(wxEVT_BUTTON, [this, s](wxCommandEvent&) {
      if (!s->row) return;
      take_values(*s);  // a spin's typed text counts once it is applied
      // A choice parameter goes to on_choice_apply, other parameters to on_individual_apply,
      // commands to on_command_apply.
      if (DescriptorParameter* p = s->row->parameter) {
        if (s->row->input.kind == InputKind::choice)
          handlers_.on_choice_apply(*p);
        else
          handlers_.on_individual_apply(*p);
      } else if (s->row->command) {
        handlers_.on_command_apply(*s->row->command);
      }
    });
  }
  return slot;
}

void ExplorerRows::bind(RowSlot& slot, const ExplorerRow& row) {
  // Binding the same row again does nothing; any other row is unbound first, so no entry or lookup
  // keeps pointing at this slot for the old row.
  if (slot.row == &row) return;
  if (slot.row) unbind(slot);
  slot.row = &row;
  if (row.parameter) {
    // Pointing the entry at the slot lets later device updates refresh this slot's controls.
    if (ParameterEntry* e = entry(*row.parameter)) e->slot = &slot;
  } else if (row.command) {
    auto it = commands_.find(row.command);
    if (it != commands_.end()) it->second.slot = &slot;
  }
  // Label text and tooltip are cached in the slot, so a reused slot skips setters whose value did
  // not change.
  if (slot.label_text != row.label) {
    slot.label->SetLabelText(from_utf8(row.label));
    slot.label_text = row.label;
  }
  if (slot.label_tip != row.label_tooltip) {
    if (row.label_tooltip)
      slot.label->SetToolTip(from_utf8(*row.label_tooltip));
    else
      slot.label->UnsetToolTip();
    slot.label_tip = row.label_tooltip;
  }
  // Commands always have Apply enabled; parameters follow apply_enabled.
  if (slot.apply) slot.apply->Enable(row.command || row.apply_enabled);
  show_values(slot);
  publish_bound(slot);
}

void ExplorerRows::publish_bound(RowSlot& slot) {
  // Records the bound controls for outside lookups and maps each control back to its node. A
  // parameter row uses only inputs[0].
  const ExplorerRow& row = *slot.row;
  if (row.parameter) {
    bound_parameters_[row.parameter] = ParameterRow{Input{row.input, slot.inputs[0]}, slot.apply};
    window_lookup_[slot.inputs[0]] = row.parameter;
    if (slot.apply) window_lookup_[slot.apply] = row.parameter;
  } else {
    CommandRow out;
    for (std::size_t i = 0; i < slot.inputs.size(); ++i) {
      out.arguments.push_back(Input{row.arguments[i], slot.inputs[i]});
      if (slot.inputs[i]) window_lookup_[slot.inputs[i]] = row.command;
    }
    out.apply = slot.apply;
    // A command slot always has an Apply button, since make_slot gives one to every command.
    window_lookup_[slot.apply] = row.command;
    bound_commands_[row.command] = std::move(out);
  }
}

void ExplorerRows::unbind(RowSlot& slot) {
  // Undoes bind and publish_bound. An entry's slot pointer is cleared only while it still points
  // at this slot.
  if (!slot.row) return;
  if (DescriptorParameter* p = slot.row->parameter) {
    bound_parameters_.erase(p);
    ParameterEntry* e = entry(*p);
    if (e && e->slot == &slot) e->slot = nullptr;
  } else if (DescriptorCommand* c = slot.row->command) {
    bound_commands_.erase(c);
    auto it = commands_.find(c);
    if (it != commands_.end() && it->second.slot == &slot) it->second.slot = nullptr;
  }
  for (wxWindow* w : slot.inputs)
    if (w) window_lookup_.erase(w);
  if (slot.apply) window_lookup_.erase(slot.apply);
  slot.row = nullptr;
}

void ExplorerRows::show_values(RowSlot& slot) {
  const ExplorerRow& row = *slot.row;
  // programmatic_ stays set while controls are written, so the edit and checkbox handlers ignore
  // any events the setters raise.
  programmatic_ = true;
  bool changed = false;
  if (row.parameter) {
    if (const ParameterEntry* e = entry(*row.parameter)) {
      show_input(slot.inputs[0], row.input, e->state, slot.choices[0]);
      changed = e->changed;
    }
  } else {
    auto it = commands_.find(row.command);
    if (it != commands_.end()) {
      for (std::size_t i = 0; i < slot.inputs.size(); ++i)
        if (slot.inputs[i])
          show_input(slot.inputs[i], row.arguments[i], it->second.arguments[i], slot.choices[i]);
      changed = it->second.changed;
    }
  }
  programmatic_ = false;
  // The Apply colour follows the stored changed flag, so a reused slot shows the mark of the row
  // it now holds.
  if (slot.apply) mark_changed(slot.apply, changed);
}

void ExplorerRows::take_values(RowSlot& slot) {
  // Copies every control into its stored state without touching the changed flag.
  const ExplorerRow& row = *slot.row;
  if (row.parameter) {
    if (ParameterEntry* e = entry(*row.parameter))
      take_input(slot.inputs[0], row.input.kind, e->state);
  } else {
    auto it = commands_.find(row.command);
    if (it != commands_.end())
      for (std::size_t i = 0; i < slot.inputs.size(); ++i)
        if (slot.inputs[i])
          take_input(slot.inputs[i], row.arguments[i].kind, it->second.arguments[i]);
  }
}

void ExplorerRows::on_edit(RowSlot& slot, bool mark) {
  // Values are always taken; mark is false for check rows, whose click applies at once and so
  // leaves no pending edit.
  if (programmatic_ || !slot.row) return;
  take_values(slot);
  if (!mark) return;
  if (slot.row->parameter) {
    if (ParameterEntry* e = entry(*slot.row->parameter)) e->changed = true;
  } else {
    auto it = commands_.find(slot.row->command);
    if (it != commands_.end()) it->second.changed = true;
  }
  if (slot.apply) mark_changed(slot.apply, true);
}

// ---- ExplorerView

namespace {

// Heights of the controls a row holds, measured once.
struct ControlHeights {
  int text = 0, spin = 0, choice = 0, check = 0, button = 0, label = 0;
  // Four pixels above the tallest control: tallest 23 gives a row of 27.
  int row() const { return std::max({text, spin, choice, check, button, label}) + 4; }
};

const ControlHeights& control_heights(wxWindow* parent) {
  // Measured once per process in a static, with the first parent passed; later calls ignore
  // parent. The sample controls are destroyed once measured.
  static ControlHeights h = [parent] {
    ControlHeights m;
    auto* text = new wxTextCtrl(parent, wxID_ANY);
    auto* spin = new wxSpinCtrlDouble(parent, wxID_ANY);
    auto* choice = new wxChoice(parent, wxID_ANY);
    auto* check = new wxCheckBox(parent, wxID_ANY, wxEmptyString);
    auto* button = new wxButton(parent, wxID_ANY, "Apply");
    auto* label = new wxStaticText(parent, wxID_ANY, "Xg");
    m.text = text->GetBestSize().y;
    m.spin = spin->GetBestSize().y;
    m.choice = choice->GetBestSize().y;
    m.check = check->GetBestSize().y;
    m.button = button->GetBestSize().y;
    m.label = label->GetBestSize().y;
    for (wxWindow* w : std::initializer_list<wxWindow*>{text, spin, choice, check, button, label})
      w->Destroy();
    return m;
  }();
  return h;
}

int height_of(InputKind kind, const ControlHeights& h) {
  switch (kind) {
    case InputKind::text:
      return h.text;
    case InputKind::check:
      return h.check;
    case InputKind::choice:
      return h.choice;
    case InputKind::integer_spin:
    case InputKind::decimal_spin:
      return h.spin;
    case InputKind::none:
      break;
  }
  // Kind none takes no height.
  return 0;
}

}  // namespace

ExplorerView::ExplorerView(wxWindow* parent, ExplorerRows& rows,
                           std::function<wxWindow*(wxWindow*, const ExplorerBox&)> make_items)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
               wxVSCROLL | wxFULL_REPAINT_ON_RESIZE | wxTAB_TRAVERSAL),
      rows_(rows),
      make_items_(std::move(make_items)) {
  // Row and title heights are fixed at construction; the title gets 16 pixels beyond the font's
  // character height.
  row_height_ = control_heights(this).row();
  title_height_ = GetCharHeight() + 16;
  // Each resize recomputes the line tops, since items lines depend on the client height; Skip lets
  // default size handling go on.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    relayout();
  });
  Bind(wxEVT_PAINT, &ExplorerView::on_paint, this);
  // The window scrolls itself by moving its controls, so every vertical scrollbar event goes to
  // on_scroll.
  Bind(wxEVT_SCROLLWIN_TOP, &ExplorerView::on_scroll, this);
  Bind(wxEVT_SCROLLWIN_BOTTOM, &ExplorerView::on_scroll, this);
  Bind(wxEVT_SCROLLWIN_LINEUP, &ExplorerView::on_scroll, this);
  Bind(wxEVT_SCROLLWIN_LINEDOWN, &ExplorerView::on_scroll, this);
  Bind(wxEVT_SCROLLWIN_PAGEUP, &ExplorerView::on_scroll, this);
  Bind(wxEVT_SCROLLWIN_PAGEDOWN, &ExplorerView::on_scroll, this);
  Bind(wxEVT_SCROLLWIN_THUMBTRACK, &ExplorerView::on_scroll, this);
  Bind(wxEVT_SCROLLWIN_THUMBRELEASE, &ExplorerView::on_scroll, this);
  Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) {
    // Horizontal and zero-delta events are ignored, the latter to avoid dividing by zero. Each
    // wheel step moves three rows: rotation 120, delta 120 and row height 27 move the offset up by
    // 81.
    if (e.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || e.GetWheelDelta() == 0) return;
    set_offset(offset_ - e.GetWheelRotation() * row_height_ * 3 / e.GetWheelDelta(), false);
  });
}

ExplorerView::~ExplorerView() {
  // Unbinding clears every pointer ExplorerRows holds to these slots and their controls; rows_
  // must outlive the view.
  for (auto& s : slots_) rows_.unbind(*s);
}

void ExplorerView::show_page(ExplorerPage* page) {
  // The leaving page keeps its scroll offset and the new one gets its saved offset back; a null
  // page shows nothing at offset 0.
  if (page_) page_->scroll = offset_;
  page_ = page;
  offset_ = page_ ? page_->scroll : 0;
  relayout();
}

int ExplorerView::line_height(const PageLine& line) const {
  switch (line.kind) {
    case PageLine::Kind::box_title:
      return title_height_;
    case PageLine::Kind::row:
      return row_height_;
    case PageLine::Kind::items:
      // An array's items take the view's height, less the titles above them.
      return std::max(row_height_ * 8, GetClientSize().y - 2 * title_height_ - kMargin);
  }
  return row_height_;
}

void ExplorerView::compute_heights() {
  // tops_[i] is line i's top in page coordinates, from half a margin down. A last extra entry
  // holds the total height plus a margin, so tops_[i + 1] is always line i's bottom; an empty page
  // gives {12}.
  tops_.clear();
  int y = kMargin / 2;
  if (page_)
    for (const auto& line : page_->lines) {
      tops_.push_back(y);
      y += line_height(line);
    }
  tops_.push_back(y + kMargin);
}

void ExplorerView::relayout() {
  // lines_changed is true so box titles are repainted at their new places.
  compute_heights();
  set_offset(offset_, true);
}

// Moving the controls repaints them; what this window draws itself (the box titles) is
// repainted where titles were and where they are now, or all of it once the page scrolled.
void ExplorerView::set_offset(int offset, bool lines_changed) {
  const int height = GetClientSize().y;
  const int total = tops_.empty() ? 0 : tops_.back();
  const int before = offset_;
  // The offset is kept within 0..total-height: total 1000 and height 400 allow 0..600, and a page
  // shorter than the window stays at 0.
  offset_ = std::clamp(offset, 0, std::max(0, total - height));
  SetScrollbar(wxVERTICAL, offset_, height, total);
  place();
  std::vector<wxRect> titles;
  // The titles overlapping the window after the move, in client coordinates, kept for the next
  // call's repaint.
  if (page_ && tops_.size() >= 2)
    for (std::size_t i = 0; i < page_->lines.size() && tops_[i] < offset_ + height; ++i)
      if (page_->lines[i].kind == PageLine::Kind::box_title && tops_[i + 1] > offset_)
        titles.emplace_back(0, tops_[i] - offset_, GetClientSize().x, title_height_);
  if (offset_ != before) {
    Refresh();
  } else if (lines_changed) {
    for (const wxRect& r : titles_drawn_) RefreshRect(r);
    for (const wxRect& r : titles) RefreshRect(r);
  }
  titles_drawn_ = std::move(titles);
}

void ExplorerView::on_scroll(wxScrollWinEvent& e) {
  if (e.GetOrientation() != wxVERTICAL) return;
  const wxEventType t = e.GetEventType();
  // A page step is one row short of the window, but at least a row: height 400 and row 27 step
  // 373.
  const int page = std::max(row_height_, GetClientSize().y - row_height_);
  int to = offset_;
  if (t == wxEVT_SCROLLWIN_TOP)
    to = 0;
  else if (t == wxEVT_SCROLLWIN_BOTTOM)
    to = tops_.empty() ? 0 : tops_.back();
  else if (t == wxEVT_SCROLLWIN_LINEUP)
    to -= row_height_;
  else if (t == wxEVT_SCROLLWIN_LINEDOWN)
    to += row_height_;
  else if (t == wxEVT_SCROLLWIN_PAGEUP)
    to -= page;
  else if (t == wxEVT_SCROLLWIN_PAGEDOWN)
    to += page;
  else
    to = e.GetPosition();
  set_offset(to, false);
}

std::vector<const ExplorerRow*> ExplorerView::visible_rows() const {
  std::vector<const ExplorerRow*> out;
  if (!page_ || tops_.size() < 2) return out;
  const int bottom = offset_ + GetClientSize().y;
  auto first = std::upper_bound(tops_.begin(), tops_.end() - 1, offset_);
  std::size_t i = first == tops_.begin() ? 0 : static_cast<std::size_t>(first - tops_.begin() - 1);
  for (; i < page_->lines.size() && tops_[i] < bottom; ++i)
    if (page_->lines[i].kind == PageLine::Kind::row) out.push_back(page_->lines[i].row);
  return out;
}

std::size_t ExplorerView::rows_in_view() const {
  // Spare slots have no row, so only bound slots count.
  return static_cast<std::size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return s->row != nullptr; }));
}

// The node is matched by address against each row's parameter and command; a row not on the page,
// for instance one filtered out as hidden, gives false.
bool ExplorerView::scroll_to(const void* node) {
  if (!page_) return false;
  for (std::size_t i = 0; i < page_->lines.size(); ++i) {
    const PageLine& line = page_->lines[i];
    if (line.kind != PageLine::Kind::row) continue;
    if (static_cast<const void*>(line.row->parameter) != node &&
        static_cast<const void*>(line.row->command) != node)
      continue;
    const int height = GetClientSize().y;
    // Scrolls only when the row is not wholly visible, then centres it: height 400 and row 27 put
    // its top 186 pixels down. True is returned either way.
    if (tops_[i] < offset_ || tops_[i] + row_height_ > offset_ + height)
      set_offset(tops_[i] - std::max(0, (height - row_height_) / 2), false);
    return true;
  }
  return false;
}

void ExplorerView::place() {
  const int height = GetClientSize().y;
  const int bottom = offset_ + height;
  // The rows and array items in view, by line.
  std::map<const ExplorerRow*, std::size_t> wanted;
  std::map<const ExplorerBox*, std::size_t> items_wanted;
  if (page_ && tops_.size() >= 2) {
    auto first = std::upper_bound(tops_.begin(), tops_.end() - 1, offset_);
    std::size_t i =
        first == tops_.begin() ? 0 : static_cast<std::size_t>(first - tops_.begin() - 1);
    for (; i < page_->lines.size() && tops_[i] < bottom; ++i) {
      const PageLine& line = page_->lines[i];
      if (line.kind == PageLine::Kind::row) wanted[line.row] = i;
      if (line.kind == PageLine::Kind::items) items_wanted[line.box] = i;
    }
  }
  // Freeze and Thaw hold repaints until every control is moved, shown or hidden.
  Freeze();
  // Rows still in view keep their controls; the others' controls become spare.
  std::vector<RowSlot*> spare;
  wxWindow* focus = FindFocus();
  for (auto& s : slots_) {
    if (s->row && wanted.contains(s->row)) continue;
    // Typing must not go on into whatever row the controls show next.
    if (focus &&
        (focus == s->apply || std::any_of(s->inputs.begin(), s->inputs.end(), [focus](wxWindow* w) {
           return w && (w == focus || w->IsDescendant(focus));
         })))
      SetFocus();
    rows_.unbind(*s);
    spare.push_back(s.get());
  }
  // Each wanted row keeps its own slot, else takes a spare slot with the same key, else gets a new
  // one; slots_ grows only when no matching spare is free.
  for (const auto& [row, index] : wanted) {
    RowSlot* slot = nullptr;
    for (auto& s : slots_)
      if (s->row == row) slot = s.get();
    if (!slot) {
      const std::string key = ExplorerRows::slot_key(*row);
      auto it =
          std::find_if(spare.begin(), spare.end(), [&](const RowSlot* s) { return s->key == key; });
      if (it != spare.end()) {
        slot = *it;
        spare.erase(it);
      } else {
        slots_.push_back(rows_.make_slot(this, *row));
        slot = slots_.back().get();
      }
      rows_.bind(*slot, *row);
    }
    position_slot(*slot, tops_[index] - offset_, page_->lines[index].depth);
  }
  // The shown flag makes each spare slot's controls hidden only once.
  for (RowSlot* s : spare) {
    if (!s->shown) continue;
    s->label->Hide();
    for (wxWindow* w : s->inputs)
      if (w) w->Hide();
    if (s->apply) s->apply->Hide();
    s->shown = false;
  }
  // Items windows are made lazily by make_items_ and kept while hidden; a null result stays null
  // in items_ and is asked for again next time.
  for (auto& [box, window] : items_)
    if (window && !items_wanted.contains(box) && window->IsShown()) window->Hide();
  for (const auto& [box, index] : items_wanted) {
    wxWindow*& window = items_[box];
    if (!window) window = make_items_(this, *box);
    if (!window) continue;
    // Items take the full width at their box's indent, from its top, with the items line height.
    const int x = kMargin + kIndent * page_->lines[index].depth;
    window->SetSize(x, tops_[index] - offset_, GetClientSize().x - x - kMargin,
                    line_height(page_->lines[index]));
    window->Show();
  }
  Thaw();
}

void ExplorerView::position_slot(RowSlot& slot, int y, int depth) {
  // Laid out from the right: Apply at the right margin, inputs left of it, and the label one
  // indent deeper than its box title.
  const ExplorerRow& row = *slot.row;
  const ControlHeights& h = control_heights(this);
  const int right = GetClientSize().x - kMargin;
  const int x0 = kMargin + kIndent * (depth + 1);
  // Centres a control in the row: row 27 and control 23 put it 2 pixels below the row top.
  auto centre = [&](int control_height) { return y + (row_height_ - control_height) / 2; };

  const int label_width = std::max(kLabelMinWidth, GetTextExtent(slot.label->GetLabel()).x + 4);
  slot.label->SetSize(x0, centre(h.label), label_width, h.label);
  int end = right;  // inputs stand right of the label and left of end
  if (slot.apply) {
    // Commands and parameters with has_apply show the button; the input area then ends one gap
    // left of it.
    const bool shows = row.command || row.has_apply;
    if (shows) {
      const int w = slot.apply->GetBestSize().x;
      slot.apply->SetSize(right - w, centre(h.button), w, h.button);
      end = right - w - kGap;
    }
    slot.apply->Show(shows);
  }
  const int start = x0 + label_width + kGap;
  // A choice is as wide as its widest entry plus 48; a spin is as wide as a sample with a leading
  // 0, a minus sign, the largest magnitude (capped at 1e18) and the digits, plus 90; range -5..100
  // with 2 digits measures "0-100.00". Text arguments take 160.
  auto width_of = [&](std::size_t i) {
    const ExplorerInput& shape = shape_of(row, i);
    switch (shape.kind) {
      case InputKind::choice: {
        int widest = 0;
        for (const auto& c : shape.choices)
          widest = std::max(widest, GetTextExtent(from_utf8(c)).x);
        return widest + 48;
      }
      case InputKind::integer_spin:
      case InputKind::decimal_spin: {
        const auto* state = row.parameter ? rows_.state(*row.parameter) : nullptr;
        const int digits = std::max(shape.digits, state ? state->digits : 0);
        const double widest = std::max(std::abs(shape.min), std::abs(shape.max));
        const wxString sample =
            wxString::Format("-%.*f", digits, std::min(widest, 1e18)).Prepend("0");
        return GetTextExtent(sample).x + 90;
      }
      case InputKind::text:
        return kTextArgumentWidth;
      default:
        return 0;
    }
  };
  if (row.parameter) {
    wxWindow* input = slot.inputs[0];
    const InputKind kind = row.input.kind;
    const int ch = height_of(kind, h);
    // A check keeps its best width, text stretches from start to end (at least 60), and other
    // kinds are right-aligned at end but never start left of start.
    if (kind == InputKind::check) {
      const int w = input->GetBestSize().x;
      input->SetSize(start, centre(ch), w, ch);
    } else if (kind == InputKind::text) {
      input->SetSize(start, centre(ch), std::max(60, end - start), ch);
    } else {
      const int w = width_of(0);
      input->SetSize(std::max(start, end - w), centre(ch), w, ch);
    }
  } else {
    // Arguments in order, ending at the Apply button.
    int x = end;
    // Walking backwards puts the last argument nearest Apply; each one is clamped to start, so on
    // a narrow window they can overlap.
    for (std::size_t i = slot.inputs.size(); i-- > 0;) {
      if (!slot.inputs[i]) continue;
      const int w = width_of(i);
      const int ch = height_of(row.arguments[i].kind, h);
      x -= w;
      slot.inputs[i]->SetSize(std::max(start, x), centre(ch), w, ch);
      x -= kGap;
    }
  }
  // Controls are shown once, when the slot goes from spare to in use.
  if (!slot.shown) {
    slot.label->Show();
    for (wxWindow* w : slot.inputs)
      if (w) w->Show();
    slot.shown = true;
  }
}

void ExplorerView::on_paint(wxPaintEvent&) {
  wxPaintDC dc(this);
  // Only box titles are painted here; the controls paint themselves.
  if (!page_ || tops_.size() < 2) return;
  const int bottom = offset_ + GetClientSize().y;
  const int right = GetClientSize().x - kMargin;
  wxFont bold = GetFont().Bold();
  dc.SetFont(bold);
  dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
  dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DSHADOW)));
  for (std::size_t i = 0; i < page_->lines.size() && tops_[i] < bottom; ++i) {
    const PageLine& line = page_->lines[i];
    // Titles lying wholly above the window are skipped.
    if (line.kind != PageLine::Kind::box_title || tops_[i + 1] <= offset_) continue;
    const int x = kMargin + kIndent * line.depth;
    const int y = tops_[i] - offset_;
    const wxString label = from_utf8(line.box->label);
    const wxSize extent = dc.GetTextExtent(label);
    const int text_y = y + (title_height_ - extent.y) / 2;
    dc.DrawText(label, x, text_y);
    const int rule_y = text_y + extent.y / 2;
    // The rule runs from just past the label to the right margin at half the text height, from the
    // title's indent when the label is empty, and is left out when the label reaches the margin.
    const int rule_x = label.empty() ? x : x + extent.x + kGap;
    if (rule_x < right) dc.DrawLine(rule_x, rule_y, right, rule_y);
  }
}

}  // namespace tavrin
