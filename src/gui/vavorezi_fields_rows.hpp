// ExplorerRows: turns the boxes the explorer model describes into controls — one row per
// parameter or command, nested boxes, hidden rows — and keeps the lookups from controls back to
// descriptor nodes. It also owns the changed marker: a user's edit turns the row's Apply button
// green; values the program puts into inputs never do.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <wx/button.h>
#include <wx/sizer.h>

#include "vavorezi/explorer_model.hpp"

namespace tavrin {

class ExplorerRows {
 public:
  struct Handlers {
    std::function<void(DescriptorParameter&)> on_individual_apply;  // text and spin rows
    std::function<void(DescriptorParameter&)> on_chk_apply;         // check box clicked
    std::function<void(DescriptorParameter&)> on_choice_apply;      // enum rows
    std::function<void(DescriptorCommand&)> on_command_apply;
    // An array object's box gets the control the window makes for its items (it fills their
    // pages as they are opened); parent is the box's window.
    std::function<wxWindow*(wxWindow* parent, const std::vector<ExplorerTab>&)> on_item_tabs;
  };

  struct Input {
    ExplorerInput shape;
    wxWindow* control = nullptr;
  };
  struct ParameterRow {
    Input input;
    wxButton* apply = nullptr;
  };
  struct CommandRow {
    std::vector<Input> arguments;
    wxButton* apply = nullptr;
  };
  using Node = std::variant<DescriptorParameter*, DescriptorCommand*>;

  explicit ExplorerRows(Handlers handlers) : handlers_(std::move(handlers)) {}

  // Forgets every control (they are destroyed with their window).
  void clear();
  // Adds box's rows, nested boxes and item tab control into sizer. Controls created hidden are
  // appended to hidden, in creation order.
  void fill(wxStaticBoxSizer* sizer, const ExplorerBox& box, std::vector<wxWindow*>& hidden);

  // Fills a box a few rows at a time, in the order fill uses, so a long page can show its first
  // rows before the rest exist. A nested box or an array's item control counts as one row.
  class BoxFiller {
   public:
    BoxFiller(ExplorerRows& rows, wxStaticBoxSizer* sizer, ExplorerBox box);
    BoxFiller(const BoxFiller&) = delete;
    BoxFiller& operator=(const BoxFiller&) = delete;
    // Builds up to max_rows more rows; true once everything is built.
    bool fill_some(std::size_t max_rows, std::vector<wxWindow*>& hidden);
    bool done() const { return stack_.empty(); }
    const ExplorerBox& box() const { return box_; }

   private:
    struct Frame {
      wxStaticBoxSizer* sizer = nullptr;
      const ExplorerBox* box = nullptr;
      std::size_t next_row = 0;
      std::size_t next_box = 0;
      bool tabs_done = false;
    };
    ExplorerRows& rows_;
    ExplorerBox box_;  // frames point into it
    std::vector<Frame> stack_;
  };

  bool has_input(const DescriptorParameter& p) const { return parameters_.contains(&p); }
  const ParameterRow* parameter_row(const DescriptorParameter& p) const;
  const CommandRow* command_row(const DescriptorCommand& c) const;
  std::optional<Node> node_of(wxWindow* control) const;

  // Puts a value into its input without counting as a change. False when the parameter has no
  // input (yet).
  bool apply(const InputUpdate& update);
  // What a parameter's input holds, as its apply would send it (null when it cannot say).
  ordered_json input_value(const DescriptorParameter& p) const;
  std::optional<int> choice_selection(const DescriptorParameter& p) const;
  // What each argument input of a command holds, as its exec request sends it (null for an
  // argument without an input or a choice without a selection).
  std::vector<ordered_json> argument_values(const DescriptorCommand& c) const;

  static void mark_changed(wxButton* apply, bool changed);
  static bool marked_changed(const wxButton* apply);

 private:
  static wxWindow* make_input(wxWindow* parent, const ExplorerInput& shape);
  void add_parameter_row(wxWindow* parent, wxSizer* sizer, const ExplorerRow& row,
                         std::vector<wxWindow*>& hidden);
  void add_command_row(wxWindow* parent, wxSizer* sizer, const ExplorerRow& row,
                       std::vector<wxWindow*>& hidden);
  // Binds the changed marker of one input to its row's Apply button (none: nothing to mark).
  void mark_on_change(wxWindow* control, const ExplorerInput& shape, wxButton* apply);

  Handlers handlers_;
  std::map<const DescriptorParameter*, ParameterRow> parameters_;
  std::map<const DescriptorCommand*, CommandRow> commands_;
  std::map<wxWindow*, Node> window_lookup_;
  bool programmatic_ = false;
};

}  // namespace tavrin
