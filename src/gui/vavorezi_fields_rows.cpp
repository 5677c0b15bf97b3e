// ExplorerRows: the explorer's row factory.
#include "gui/vavorezi_fields_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/logging.hpp"

namespace tavrin {

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static auto channel = log::channel("VAvorezi Explorer");
  return channel;
}

constexpr int kLabelMinWidth = 200;
const wxColour kChangedColour(0, 200, 0);

wxString from_utf8(const std::string& s) {
  return wxString::FromUTF8(s);
}

wxStaticText* make_label(wxWindow* parent, const ExplorerRow& row) {
  auto* label = new wxStaticText(parent, wxID_ANY, from_utf8(row.label));
  label->SetMinSize(wxSize(std::max(kLabelMinWidth, label->GetBestSize().GetWidth()), -1));
  if (row.label_tooltip) label->SetToolTip(from_utf8(*row.label_tooltip));
  return label;
}

// Each row lives in a panel of its own. GTK restyles the siblings of a widget added to a
// container, so with every control of a page in one container each new row cost more than the
// last; a panel per row keeps the cost of a row the same however long the page is.
wxPanel* row_panel(wxWindow* parent) {
  return new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
}

// A whole-number spin's value as its Apply sends it.
ordered_json whole_number_json(double v) {
  if (std::abs(v) <= kExactWholeNumbers) return static_cast<long long>(std::llround(v));
  return v;
}

ordered_json spin_value(wxWindow* control, InputKind kind) {
  const double v = static_cast<wxSpinCtrlDouble*>(control)->GetValue();
  return kind == InputKind::integer_spin ? whole_number_json(v) : ordered_json(v);
}

}  // namespace

void ExplorerRows::clear() {
  parameters_.clear();
  commands_.clear();
  window_lookup_.clear();
}

wxWindow* ExplorerRows::make_input(wxWindow* parent, const ExplorerInput& shape) {
  wxWindow* control = nullptr;
  switch (shape.kind) {
    case InputKind::text: {
      auto* text = new wxTextCtrl(parent, wxID_ANY);
      if (shape.read_only) text->SetEditable(false);
      control = text;
      break;
    }
    case InputKind::check:
      control = new wxCheckBox(parent, wxID_ANY, wxEmptyString);
      break;
    case InputKind::choice: {
      wxArrayString items;
      for (const auto& c : shape.choices) items.Add(from_utf8(c));
      auto* choice = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, items);
      if (shape.selection) choice->SetSelection(*shape.selection);
      control = choice;
      break;
    }
    case InputKind::integer_spin:
    case InputKind::decimal_spin: {
      // A spin of doubles for whole numbers too: an int spin would cut 0..4294967295 at
      // 2147483647 and send that back on Apply.
      auto* spin = new wxSpinCtrlDouble(parent, wxID_ANY);
      spin->SetDigits(static_cast<unsigned>(shape.digits));
      spin->SetIncrement(1);
      spin->SetRange(std::min(shape.min, shape.max), std::max(shape.min, shape.max));
      spin->SetValue(shape.min);
      control = spin;
      break;
    }
    case InputKind::none:
      return nullptr;
  }
  if (shape.tooltip) control->SetToolTip(from_utf8(*shape.tooltip));
  control->Enable(shape.enabled);
  return control;
}

void ExplorerRows::mark_on_change(wxWindow* control, const ExplorerInput& shape, wxButton* apply) {
  if (!control || !apply) return;
  auto mark = [this, apply](wxEvent& e) {
    e.Skip();
    if (!programmatic_) mark_changed(apply, true);
  };
  switch (shape.kind) {
    case InputKind::text:
      control->Bind(wxEVT_TEXT, mark);
      break;
    case InputKind::choice:
      control->Bind(wxEVT_CHOICE, mark);
      break;
    case InputKind::integer_spin:
    case InputKind::decimal_spin:
      control->Bind(wxEVT_SPINCTRLDOUBLE, mark);
      control->Bind(wxEVT_TEXT, mark);
      break;
    default:
      break;
  }
}

void ExplorerRows::add_parameter_row(wxWindow* parent, wxSizer* sizer, const ExplorerRow& row,
                                     std::vector<wxWindow*>& hidden) {
  DescriptorParameter* p = row.parameter;
  if (row.input.kind == InputKind::none) {
    logger()->critical("Result UI is none for param: {}", p->name);
    return;
  }
  wxPanel* panel = row_panel(parent);
  parent = panel;
  auto* line = new wxBoxSizer(wxHORIZONTAL);
  auto* label = make_label(parent, row);
  line->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  std::vector<wxWindow*> made{panel, label};

  wxWindow* input = make_input(parent, row.input);
  made.push_back(input);
  wxButton* apply = nullptr;
  if (row.input.kind == InputKind::check) {
    line->Add(input, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    input->Bind(wxEVT_CHECKBOX, [this, p](wxCommandEvent&) { handlers_.on_chk_apply(*p); });
  } else {
    const bool wide = row.input.kind == InputKind::text;
    line->AddStretchSpacer(wide ? 0 : 1);
    line->Add(input, wide ? 1 : 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    if (row.has_apply) {
      apply = new wxButton(parent, wxID_ANY, "Apply");
      apply->Enable(row.apply_enabled);
      line->Add(apply, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
      made.push_back(apply);
      const bool choice = row.input.kind == InputKind::choice;
      apply->Bind(wxEVT_BUTTON, [this, p, choice](wxCommandEvent&) {
        if (choice)
          handlers_.on_choice_apply(*p);
        else
          handlers_.on_individual_apply(*p);
      });
      window_lookup_[apply] = p;
      p->apply_btn = apply;
    }
  }
  mark_on_change(input, row.input, apply);
  window_lookup_[input] = p;
  parameters_[p] = ParameterRow{Input{row.input, input}, apply};
  panel->SetSizer(line);
  sizer->Add(panel, 0, wxEXPAND);
  if (row.hidden)
    for (wxWindow* w : made) {
      w->Hide();
      hidden.push_back(w);
    }
}

void ExplorerRows::add_command_row(wxWindow* parent, wxSizer* sizer, const ExplorerRow& row,
                                   std::vector<wxWindow*>& hidden) {
  DescriptorCommand* c = row.command;
  wxPanel* panel = row_panel(parent);
  parent = panel;
  auto* line = new wxBoxSizer(wxHORIZONTAL);
  auto* label = make_label(parent, row);
  line->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  line->AddStretchSpacer(1);
  std::vector<wxWindow*> made{panel, label};
  CommandRow out;
  for (std::size_t i = 0; i < row.arguments.size(); ++i) {
    const ExplorerInput& shape = row.arguments[i];
    wxWindow* input = make_input(parent, shape);
    if (!input) {
      logger()->critical("Unable to create {}", c->arguments[i]->htype);
    } else {
      line->Add(input, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
      made.push_back(input);
      window_lookup_[input] = c;
    }
    out.arguments.push_back(Input{shape, input});
  }
  out.apply = new wxButton(parent, wxID_ANY, "Apply");
  line->Add(out.apply, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  made.push_back(out.apply);
  out.apply->Bind(wxEVT_BUTTON, [this, c](wxCommandEvent&) { handlers_.on_command_apply(*c); });
  for (const auto& a : out.arguments) mark_on_change(a.control, a.shape, out.apply);
  window_lookup_[out.apply] = c;
  c->apply_btn = out.apply;
  // Arguments point at their command's Apply button, as parameters do at theirs.
  for (auto& a : c->arguments) a->apply_btn = out.apply;
  commands_[c] = std::move(out);
  panel->SetSizer(line);
  sizer->Add(panel, 0, wxEXPAND);
  if (row.hidden)
    for (wxWindow* w : made) {
      w->Hide();
      hidden.push_back(w);
    }
}

void ExplorerRows::fill(wxStaticBoxSizer* sizer, const ExplorerBox& box,
                        std::vector<wxWindow*>& hidden) {
  BoxFiller(*this, sizer, box).fill_some(SIZE_MAX, hidden);
}

ExplorerRows::BoxFiller::BoxFiller(ExplorerRows& rows, wxStaticBoxSizer* sizer, ExplorerBox box)
    : rows_(rows), box_(std::move(box)) {
  stack_.push_back(Frame{sizer, &box_});
}

bool ExplorerRows::BoxFiller::fill_some(std::size_t max_rows, std::vector<wxWindow*>& hidden) {
  std::size_t budget = max_rows;
  while (!stack_.empty()) {
    if (budget == 0) return false;
    Frame& f = stack_.back();
    wxWindow* parent = f.sizer->GetStaticBox();
    if (f.next_row < f.box->rows.size()) {
      const ExplorerRow& row = f.box->rows[f.next_row++];
      if (row.command)
        rows_.add_command_row(parent, f.sizer, row, hidden);
      else if (row.parameter)
        rows_.add_parameter_row(parent, f.sizer, row, hidden);
      --budget;
    } else if (f.next_box < f.box->boxes.size()) {
      const ExplorerBox& nested = f.box->boxes[f.next_box++];
      auto* child = new wxStaticBoxSizer(wxVERTICAL, parent, from_utf8(nested.label));
      f.sizer->Add(child, 0, wxEXPAND | wxALL, 5);
      --budget;
      stack_.push_back(Frame{child, &nested});  // f is not used after this
    } else if (!f.tabs_done) {
      f.tabs_done = true;
      if (!f.box->item_tabs.empty()) {
        --budget;
        if (wxWindow* items = rows_.handlers_.on_item_tabs(parent, f.box->item_tabs))
          f.sizer->Add(items, 1, wxEXPAND | wxALL, 5);
      }
    } else {
      stack_.pop_back();
    }
  }
  return true;
}

const ExplorerRows::ParameterRow* ExplorerRows::parameter_row(const DescriptorParameter& p) const {
  auto it = parameters_.find(&p);
  return it == parameters_.end() ? nullptr : &it->second;
}

const ExplorerRows::CommandRow* ExplorerRows::command_row(const DescriptorCommand& c) const {
  auto it = commands_.find(&c);
  return it == commands_.end() ? nullptr : &it->second;
}

std::optional<ExplorerRows::Node> ExplorerRows::node_of(wxWindow* control) const {
  auto it = window_lookup_.find(control);
  if (it == window_lookup_.end()) return std::nullopt;
  return it->second;
}

bool ExplorerRows::apply(const InputUpdate& u) {
  auto it = parameters_.find(u.parameter);
  if (it == parameters_.end()) return false;
  const ParameterRow& row = it->second;
  programmatic_ = true;
  switch (u.kind) {
    case InputKind::text:
      if (auto* t = dynamic_cast<wxTextCtrl*>(row.input.control)) t->ChangeValue(from_utf8(u.text));
      break;
    case InputKind::check:
      if (auto* c = dynamic_cast<wxCheckBox*>(row.input.control)) c->SetValue(u.checked);
      break;
    case InputKind::choice:
      if (auto* c = dynamic_cast<wxChoice*>(row.input.control);
          c && u.selection >= 0 && static_cast<unsigned>(u.selection) < c->GetCount())
        c->SetSelection(u.selection);
      break;
    case InputKind::integer_spin:
      if (auto* s = dynamic_cast<wxSpinCtrlDouble*>(row.input.control))
        s->SetValue(std::round(u.number));
      break;
    case InputKind::decimal_spin:
      if (auto* s = dynamic_cast<wxSpinCtrlDouble*>(row.input.control)) {
        // Shown with every decimal the device gave, so an Apply sends the same number back.
        if (u.digits > static_cast<int>(s->GetDigits())) {
          s->SetDigits(static_cast<unsigned>(u.digits));
          // Wider text: the row makes room for it rather than cut the buttons off.
          s->InvalidateBestSize();
          s->SetMinSize(s->GetBestSize());
          if (wxWindow* row_panel = s->GetParent()) row_panel->Layout();
        }
        s->SetValue(u.number);
      }
      break;
    case InputKind::none:
      break;
  }
  programmatic_ = false;
  if (u.restores_apply_colour && row.apply) mark_changed(row.apply, false);
  return true;
}

ordered_json ExplorerRows::input_value(const DescriptorParameter& p) const {
  const ParameterRow* row = parameter_row(p);
  if (!row) return nullptr;
  wxWindow* w = row->input.control;
  switch (row->input.shape.kind) {
    case InputKind::text:
      return static_cast<wxTextCtrl*>(w)->GetValue().utf8_string();
    case InputKind::check:
      return static_cast<wxCheckBox*>(w)->GetValue();
    case InputKind::integer_spin:
    case InputKind::decimal_spin:
      return spin_value(w, row->input.shape.kind);
    case InputKind::choice: {
      auto sel = choice_selection(p);
      if (!sel) return nullptr;
      return static_cast<wxChoice*>(w)->GetString(static_cast<unsigned>(*sel)).utf8_string();
    }
    case InputKind::none:
      break;
  }
  return nullptr;
}

std::optional<int> ExplorerRows::choice_selection(const DescriptorParameter& p) const {
  const ParameterRow* row = parameter_row(p);
  if (!row || row->input.shape.kind != InputKind::choice) return std::nullopt;
  const int sel = static_cast<wxChoice*>(row->input.control)->GetSelection();
  if (sel == wxNOT_FOUND) return std::nullopt;
  return sel;
}

std::vector<ordered_json> ExplorerRows::argument_values(const DescriptorCommand& c) const {
  std::vector<ordered_json> out;
  const CommandRow* row = command_row(c);
  if (!row) return out;
  for (const auto& a : row->arguments) {
    ordered_json value;
    if (a.control) {
      switch (a.shape.kind) {
        case InputKind::text:
          value = static_cast<wxTextCtrl*>(a.control)->GetValue().utf8_string();
          break;
        case InputKind::integer_spin:
        case InputKind::decimal_spin:
          value = spin_value(a.control, a.shape.kind);
          break;
        case InputKind::choice: {
          auto* choice = static_cast<wxChoice*>(a.control);
          if (choice->GetSelection() != wxNOT_FOUND)
            value = choice->GetStringSelection().utf8_string();
          break;
        }
        case InputKind::check:
          value = static_cast<wxCheckBox*>(a.control)->GetValue();
          break;
        case InputKind::none:
          break;
      }
    }
    out.push_back(std::move(value));
  }
  return out;
}

void ExplorerRows::mark_changed(wxButton* apply, bool changed) {
  apply->SetBackgroundColour(changed ? kChangedColour : wxNullColour);
  apply->Refresh();
}

bool ExplorerRows::marked_changed(const wxButton* apply) {
  return apply->GetBackgroundColour() == kChangedColour;
}

}  // namespace tavrin
