// The explorer's rows. A device may publish thousands of parameters, so a page keeps every row's
// value in ExplorerRows and gives controls only to the rows in view: ExplorerView lays a page
// out as lines (box titles, rows, an array's items), binds a few reusable row controls to the
// lines on screen and rebinds them as the page scrolls. The changed marker lives with the
// values too: a user's edit turns the row's Apply button green; values the program puts into
// inputs never do.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include "vavorezi/explorer_model.hpp"
#include "vavorezi/explorer_replies.hpp"

namespace tavrin {

// What one input holds, kept whether or not its row has a control.
struct InputState {
  std::string text;      // text boxes
  bool checked = false;  // check boxes
  int selection = -1;    // choices (-1: none)
  double number = 0;     // spins
  int digits = 0;        // decimals a decimal spin shows
};

// One line of a page as ExplorerView shows it.
struct PageLine {
  enum class Kind { box_title, row, items };
  Kind kind = Kind::row;
  int depth = 0;                     // nesting of boxes (0: the page's own box)
  const ExplorerBox* box = nullptr;  // box_title and items
  const ExplorerRow* row = nullptr;  // row
};

// A built page (a top-level tab or an array item): what the model describes and the lines it
// shows (hidden rows only while "Show Hidden" is on).
struct ExplorerPage {
  ExplorerTab tab;
  ExplorerBox box;
  std::vector<PageLine> lines;
  int scroll = 0;  // where the page was scrolled to when another one was shown in its view
  void set_lines(bool show_hidden);
};

// Controls reused for any row of one shape: a label, its inputs and an Apply button.
struct RowSlot {
  std::string key;
  wxStaticText* label = nullptr;
  std::vector<wxWindow*> inputs;
  std::vector<InputKind> kinds;
  wxButton* apply = nullptr;
  const ExplorerRow* row = nullptr;  // the row shown, or none (a spare slot, hidden)
  // What the controls show now, so a rebind changes only what differs.
  std::string label_text;
  std::optional<std::string> label_tip;
  std::vector<const std::vector<std::string>*> choices;
  bool shown = true;
};

class ExplorerRows {
 public:
  struct Handlers {
    std::function<void(DescriptorParameter&)> on_individual_apply;  // text and spin rows
    std::function<void(DescriptorParameter&)> on_chk_apply;         // check box clicked
    std::function<void(DescriptorParameter&)> on_choice_apply;      // enum rows
    std::function<void(DescriptorCommand&)> on_command_apply;
  };

  // The controls a row in view has at the moment.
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

  // Forgets every row (the form is rebuilt).
  void clear();
  // The form whose rows these are: every parameter of its tree gets a place for its value,
  // which its row takes once its page is built.
  void set_form(std::shared_ptr<const ExplorerFormTree> form);
  // Gives box's rows (and those of its nested boxes) their starting values: a page is built.
  void add(const ExplorerBox& box);

  // Whether the parameter's page is built (its value is kept, in view or not).
  bool has_input(const DescriptorParameter& p) const { return entry(p) != nullptr; }
  const InputState* state(const DescriptorParameter& p) const;
  // Whether the row's Apply button shows the changed marker.
  bool changed(const Node& node) const;

  // The controls of a row in view (none when it is scrolled away, hidden or not built).
  const ParameterRow* parameter_row(const DescriptorParameter& p) const;
  const CommandRow* command_row(const DescriptorCommand& c) const;
  std::optional<Node> node_of(wxWindow* control) const;

  // Puts a value into its input without counting as a change. False when the parameter's page
  // is not built.
  bool apply(const InputUpdate& update);
  // A reply's updates, numbered in this form and in its order: each value is stored (moved out
  // of updates) and only the rows in view are shown again, each once. Updates of parameters
  // whose page is not built are dropped. Returns how many were stored.
  std::size_t apply(std::vector<NumberedUpdate>& updates);
  // What a parameter's input holds, as its apply would send it (null when it cannot say).
  ordered_json input_value(const DescriptorParameter& p) const;
  std::optional<int> choice_selection(const DescriptorParameter& p) const;
  // What each argument input of a command holds, as its exec request sends it (null for an
  // argument without an input or a choice without a selection).
  std::vector<ordered_json> argument_values(const DescriptorCommand& c) const;

  static void mark_changed(wxButton* apply, bool changed);
  static bool marked_changed(const wxButton* apply);

  // For ExplorerView: a slot's controls are made once, then shown for one row after another.
  static std::string slot_key(const ExplorerRow& row);
  std::unique_ptr<RowSlot> make_slot(wxWindow* parent, const ExplorerRow& row);
  void bind(RowSlot& slot, const ExplorerRow& row);
  void unbind(RowSlot& slot);

 private:
  struct ParameterEntry {
    const ExplorerRow* row = nullptr;
    InputState state;
    bool changed = false;
    RowSlot* slot = nullptr;
  };
  struct CommandEntry {
    const ExplorerRow* row = nullptr;
    std::vector<InputState> arguments;
    bool changed = false;
    RowSlot* slot = nullptr;
  };

  static InputState starting_state(const ExplorerInput& shape);
  // The entry of a parameter whose page is built, or null.
  ParameterEntry* entry(const DescriptorParameter& p);
  const ParameterEntry* entry(const DescriptorParameter& p) const;
  static void store(ParameterEntry& entry, InputUpdate& update);
  // The slot's controls show what the row holds (without counting as an edit).
  void show_values(RowSlot& slot);
  // A user's edit in one of the slot's inputs: kept, and the row marked changed.
  void on_edit(RowSlot& slot, bool mark);
  // Copies what the slot's inputs hold into the row's values.
  void take_values(RowSlot& slot);
  void publish_bound(RowSlot& slot);

  Handlers handlers_;
  std::shared_ptr<const ExplorerFormTree> form_;
  // By the parameter's number in form_; an entry without a row belongs to a page not built.
  std::vector<ParameterEntry> parameters_;
  std::unordered_map<const DescriptorCommand*, CommandEntry> commands_;
  std::map<const DescriptorParameter*, ParameterRow> bound_parameters_;
  std::map<const DescriptorCommand*, CommandRow> bound_commands_;
  std::map<wxWindow*, Node> window_lookup_;
  bool programmatic_ = false;
};

// A page of lines in a window of its own scrolling, where only the lines in view have controls.
class ExplorerView : public wxWindow {
 public:
  // make_items builds the control of an array's items (parent: this view).
  ExplorerView(wxWindow* parent, ExplorerRows& rows,
               std::function<wxWindow*(wxWindow* parent, const ExplorerBox& box)> make_items);
  ~ExplorerView() override;

  // Shows page (none: nothing), at the place it was last scrolled to.
  void show_page(ExplorerPage* page);
  ExplorerPage* page() const { return page_; }
  // The page's lines changed (hidden rows shown or hidden).
  void relayout();
  // Scrolls so that the row of node is in view; false when the page has no such line.
  bool scroll_to(const void* node);
  int scroll_offset() const { return offset_; }
  // Controls made so far (the pool), and those showing a row now.
  std::size_t slot_count() const { return slots_.size(); }
  std::size_t rows_in_view() const;
  // The rows of the page's lines between offset and offset + height.
  std::vector<const ExplorerRow*> visible_rows() const;

 private:
  int line_height(const PageLine& line) const;
  void compute_heights();
  void place();
  void set_offset(int offset, bool lines_changed);
  void on_scroll(wxScrollWinEvent& e);
  void on_paint(wxPaintEvent& e);
  void position_slot(RowSlot& slot, int y, int depth);

  ExplorerRows& rows_;
  std::function<wxWindow*(wxWindow*, const ExplorerBox&)> make_items_;
  ExplorerPage* page_ = nullptr;
  std::vector<int> tops_;  // top of each line, then the total height
  int offset_ = 0;
  int row_height_ = 36;
  int title_height_ = 28;
  std::vector<std::unique_ptr<RowSlot>> slots_;
  std::vector<wxRect> titles_drawn_;  // where box titles were drawn, in window coordinates
  std::map<const ExplorerBox*, wxWindow*> items_;  // the array items controls made so far
};

}  // namespace tavrin
