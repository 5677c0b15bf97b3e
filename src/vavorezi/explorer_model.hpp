// ExplorerModel: every decision of the VAvorezi explorer form that needs no window — the tabs and
// their order, what one tab's box holds (rows by parameter type with their read-only rules,
// nested boxes, lazily built array item tabs, hidden rows), constants, section and full
// queries, apply and exec requests, and what a device reply does to the inputs. A window builds
// controls from an ExplorerBox and applies InputUpdates; tavrin-cli keeps an ExplorerForm.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_records.hpp"
#include "core/job.hpp"
#include "vavorezi/descriptor_model.hpp"

namespace tavrin {

inline constexpr std::string_view kGeneralTabLabel = "General";
inline constexpr std::string_view kSectionQueryName = "Section Query";
inline constexpr std::string_view kBigCommandName = "Big Command";
inline constexpr std::string_view kShowHiddenLabel = "Show Hidden";
inline constexpr std::string_view kHideHiddenLabel = "Hide Hidden";
inline constexpr std::string_view kConnectionErrorTitle = "Connection Error!!";
inline constexpr std::string_view kDescriptorLoadFailedTitle = "Descriptor Load Failed";
// Spin controls of parameters that lack either limit get this range.
inline constexpr double kDefaultSpinMin = 0;
inline constexpr double kDefaultSpinMax = 65535;
// Decimal spins show at least this many decimals, more when a value has more.
inline constexpr int kDecimalDigits = 3;
// Number inputs hold doubles: every whole number up to this size is held exactly.
inline constexpr double kExactWholeNumbers = 9007199254740992.0;  // 2^53

// Sibling objects in the order tabs, nested boxes and item tabs show them: a set, non-zero
// display order first (ascending, ties in descriptor order), then every other object in
// descriptor order.
std::vector<DescriptorObject*> order_objects_by_display_order(
    const std::vector<std::unique_ptr<DescriptorObject>>& objects);
// An object whose child objects are all array items (and that has some).
bool is_array_object(const DescriptorObject& object);

// One tab: a top-level tab ("General" or a top-level object) or an array item's tab.
struct ExplorerTab {
  std::string label;
  DescriptorObject* object = nullptr;  // null for "General": the root's own rows
  bool array_item = false;

  bool general() const { return object == nullptr; }
  // Whether building this tab queries its section: an array object's tab does not (its items
  // are queried as their own tabs are built).
  bool queries_when_built() const;
};

// The top-level tabs in order: "General" when the root has commands or parameters, then one
// per top-level object in display order, labelled with its name capitalised.
std::vector<ExplorerTab> explorer_tabs(DescriptorObject& root);

enum class InputKind { none, text, check, choice, integer_spin, decimal_spin };

// The input control of a parameter row or of a command argument.
struct ExplorerInput {
  InputKind kind = InputKind::none;
  bool enabled = true;     // false: the control is disabled
  bool read_only = false;  // text boxes: shown but not editable
  std::vector<std::string> choices;
  std::optional<int> selection;        // choice preselected when the row is built
  std::optional<std::string> tooltip;  // read-only choices list what they could be
  double min = 0, max = 0;             // spin range; the spin starts at min
  int digits = 0;                      // decimals a spin shows (0 for integer spins)
};

struct ExplorerRow {
  DescriptorParameter* parameter = nullptr;  // a parameter row, or
  DescriptorCommand* command = nullptr;      // a command row
  std::string label;                         // the node's name, unchanged
  std::optional<std::string> label_tooltip;
  bool hidden = false;                   // created hidden (see row_shown)
  ExplorerInput input;                   // parameter rows
  std::vector<ExplorerInput> arguments;  // command rows: one per argument, in order
  bool has_apply = true;
  bool apply_enabled = true;
};

// A box of the form: its rows (commands, then parameters), then either nested boxes (child
// objects in display order) or, for an array object, one item tab per item. Item tabs are
// only described here; build_page builds one when it is first shown.
struct ExplorerBox {
  std::string label;
  DescriptorObject* object = nullptr;
  std::vector<ExplorerRow> rows;
  std::vector<ExplorerBox> boxes;
  std::vector<ExplorerTab> item_tabs;
};

// What a tab's box holds when the tab is first shown. Spin ranges that lack a limit are
// written back into the parameter as 0..65535. Parameters of a type the form cannot show get
// no row (logged).
ExplorerBox build_page(DescriptorObject& root, const ExplorerTab& tab);

// Hidden rows show only while "Show Hidden" is on, on tabs built before or after pressing it.
inline bool row_shown(const ExplorerRow& row, bool show_hidden) {
  return !row.hidden || show_hidden;
}
// Pressing the toggle: the new setting and the button's new label.
struct ShowHiddenChange {
  bool show_hidden = false;
  std::string_view button_label;
};
ShowHiddenChange toggle_show_hidden(bool show_hidden);

// The label's tooltip: the metadata's "desc", else the whole metadata as one line of JSON;
// none without metadata.
std::optional<std::string> metadata_tooltip(const ordered_json& metadata);
// The input a parameter of this type gets (none for types the form does not show).
InputKind input_kind_for(std::string_view htype);
// The spin range of a parameter: its limits, or 0..65535 when either is missing.
std::pair<double, double> spin_range(const DescriptorParameter& parameter);
// Writes 0..65535 into every number parameter and integer command argument of object's subtree
// that lacks either limit, as building its row would. A window does this once for the whole
// descriptor, so that the rows it builds later write nothing while other threads read the tree.
void set_default_spin_ranges(DescriptorObject& object);

// A value to put into one input (constants and device replies).
struct InputUpdate {
  DescriptorParameter* parameter = nullptr;
  InputKind kind = InputKind::none;
  std::string text;      // text
  bool checked = false;  // check
  int selection = 0;     // choice
  double number = 0;     // spins (within the spin range)
  int digits = 0;        // decimals needed to show number as the device gave it
  // The row's Apply button gets its normal colour back (the value came from the device).
  bool restores_apply_colour = false;
};

// The constants (access "c" with a default) of section and its subtree; the whole descriptor
// when section is the root.
std::vector<InputUpdate> populate_constants(const DescriptorObject& section);

// The parameters a query of section asks for: every non-constant one of its subtree, an
// object's own before those of its child objects.
std::vector<DescriptorParameter*> query_parameters(const DescriptorObject& section);
// Devices whose first top-level parameter defaults to "1.0.0.0" or "1.0.0.1" are asked one
// parameter per request; every other device one array request per query.
bool queries_one_per_request(const DescriptorObject& root);
// The "Section Query" a tab sends when built: none for "General" (constants only) or when its
// section has nothing to ask.
std::optional<Command> section_query(const DescriptorObject& root, const ExplorerTab& tab);
// "Query All Values": every non-constant parameter of the descriptor ("Big Command"; the
// array form is sent even when empty).
Command big_command(const DescriptorObject& root);

// The apply request for a parameter row: value is what the input holds (text, true/false,
// the chosen choice's text, an integer or a decimal number). "format": "string" goes with
// "string" parameters only.
Command apply_request(const DescriptorParameter& parameter, const ordered_json& value);
// An enum row's apply: nullopt (logged) when nothing is selected.
std::optional<Command> choice_apply_request(const DescriptorParameter& parameter,
                                            std::optional<int> selection);
// A command row's exec request. values[i] is what argument i's input holds, as a parameter
// row's input would send it (text, a whole number, the chosen choice's text); an argument
// without an input or without a value (null, or values too short) is logged and left out.
Command exec_request(const DescriptorCommand& command, const std::vector<ordered_json>& values);

// How many decimals it takes to show a number as it was written: "1.23456" and 1.23456 give 5,
// 2.5e-3 gives 4, whole numbers 0. Never more than 20.
int decimals_of(const ordered_json& value);

// Turns text typed for a parameter into the value its row's input would send, or an error
// text when the row could not hold it (no Apply, not a number, outside the spin range, not one
// of the choices).
std::variant<ordered_json, std::string> apply_value_from_text(const DescriptorParameter& parameter,
                                                              const std::string& text);

// Whether a published reply concerns an explorer on unit: its own jobs, not sub-device lists.
bool reply_is_for(const Job& job, const UnitPtr& unit);

// A form's descriptor nodes by path, built once when the form is built: every reply element
// names its node by path, and a reply of thousands of values must not walk the tree for each.
class DescriptorPathIndex {
 public:
  explicit DescriptorPathIndex(const DescriptorObject& root);
  // The node find_by_attribute(root, "hpath", path) finds (the first in its order).
  DescriptorMatch find(const ordered_json& path) const;
  std::size_t size() const { return nodes_.size(); }

 private:
  void add(const DescriptorObject& object);
  std::unordered_map<std::string, DescriptorMatch> nodes_;
};

// What a reply does: an error message to show, or updates to apply in order.
struct ExplorerReply {
  std::optional<std::string> error_message;  // shown titled kConnectionErrorTitle
  std::vector<InputUpdate> updates;
};
// has_input tells whether a parameter's input exists (its tab is built); replies for the
// others are dropped.
ExplorerReply handle_reply(const DescriptorPathIndex& index, const ordered_json& response,
                           const std::function<bool(const DescriptorParameter&)>& has_input);

// The "Download Descriptor" file: indented by 4, non-ASCII as \u escapes.
std::string descriptor_file_text(const ordered_json& descriptor);
// "Unable to load descriptor for {host}\n\n{status}".
std::string descriptor_load_failed_text(const std::string& hostname, const std::string& status);

// The values a built form shows, input by input, for a front end without controls (and for
// tests): inputs start as a window builds them, then take updates.
class ExplorerForm {
 public:
  // Adds the inputs of every parameter row of box and its nested boxes (not item tabs).
  void add(const ExplorerBox& box);
  bool has_input(const DescriptorParameter& parameter) const;
  void apply(const InputUpdate& update);
  // What the input shows: text, true/false, the chosen choice's text (null without one), an
  // integer or a decimal number; nullopt when the parameter has no input.
  std::optional<ordered_json> shown_value(const DescriptorParameter& parameter) const;
  // Parameters with inputs, in the order their rows were added.
  const std::vector<DescriptorParameter*>& parameters() const { return order_; }

 private:
  struct Shown {
    ExplorerInput input;
    ordered_json value;
  };
  std::map<const DescriptorParameter*, Shown> inputs_;
  std::vector<DescriptorParameter*> order_;
};

}  // namespace tavrin
