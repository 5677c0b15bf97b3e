// The explorer's decisions without a window. Replies and constants come from the device and the
// descriptor, so every conversion here drops what it cannot show instead of failing: one odd
// value must never stop a reply's other values from reaching the form.
#include "vavorezi/explorer_model.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "core/json_text.hpp"
#include "core/logging.hpp"
#include "core/text_util.hpp"

namespace tavrin {

namespace {

// Created once on first use; every log line in this file goes through the same channel.
std::shared_ptr<spdlog::logger> logger() {
  static auto channel = log::channel("VAvorezi Explorer");
  return channel;
}

// Counts only ASCII digits, so "-1", "+2", " 3" and the empty text all fail; reply_update uses it
// to decide whether a choice reply is a position or a text.
bool only_digits(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A JSON value read as a whole number the way a spin control is set from it: integers as they
// are, decimals cut toward zero, texts only when they are whole numbers.
std::optional<double> whole_number_of(const ordered_json& v) {
  if (v.is_number_integer()) return v.get<double>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // A decimal is cut toward zero (2.7 gives 2, -2.7 gives -2); NaN and infinities give nothing
    // rather than a bad spin value.
    return std::isfinite(d) ? std::optional<double>(std::trunc(d)) : std::nullopt;
  }
  if (v.is_string()) {
    if (auto n = parse_whole_number(v.get<std::string>())) return static_cast<double>(*n);
  }
  return std::nullopt;
}

// The trimmed text is copied because strtod needs a terminated string. All of it must parse: "2.5"
// gives 2.5, "2.5x" gives nothing, and "inf" or "nan" parse but are dropped by the finiteness
// check.
std::optional<double> decimal_of_text(const std::string& text) {
  const std::string_view t = trim_whitespace(text);
  if (t.empty()) return std::nullopt;
  const std::string s(t);
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// Numbers of any JSON kind and numeric texts are read; booleans, null, arrays and objects give
// nothing.
std::optional<double> decimal_of(const ordered_json& v) {
  if (v.is_number()) {
    const double d = v.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (v.is_string()) return decimal_of_text(v.get<std::string>());
  return std::nullopt;
}

// A choice position from a JSON number, when it names one of count choices.
std::optional<int> position_of(const ordered_json& v, std::size_t count) {
  // Texts are not accepted here, and a float counts only when it has no fraction: 2.0 with three
  // choices gives 2, while 2.5, -1 and 3 give nothing.
  double d = 0;
  if (v.is_number_integer())
    d = v.get<double>();
  else if (v.is_number_float() && std::floor(v.get<double>()) == v.get<double>())
    d = v.get<double>();
  else
    return std::nullopt;
  if (d < 0 || d >= static_cast<double>(count)) return std::nullopt;
  return static_cast<int>(d);
}

// Descriptors may give limits the wrong way round; this never fails on them.
double clamp_to(double v, double lo, double hi) {
  // With reversed limits min is applied first and max last, so the result is always lo: v = 5, lo
  // = 10, hi = 0 gives min(5, 0) = 0, then max(10, 0) = 10.
  return std::max(lo, std::min(v, hi));
}

// An integer spin's value as JSON: a whole number when one can hold it, else the number as is.
ordered_json integer_json(double v) {
  // The limit stays just below the long long range (about 9.22e18), so the cast never overflows;
  // NaN fails both tests and is kept as a double.
  constexpr double kLimit = 9.2e18;
  if (v > -kLimit && v < kLimit) return static_cast<long long>(v);
  return v;
}

// Exact, case-sensitive access texts: "ro" locks, "c" marks a constant; any other text, or none,
// is writable.
bool read_only(const std::string& access) {
  return access == "ro";
}
bool constant(const std::string& access) {
  return access == "c";
}

// Every request built here is a one-step "vavorezi" command of type "command"; only the name,
// action and step body differ.
Command query_command(std::string_view name, std::string action, ordered_json body) {
  Command c;
  c.name = std::string(name);
  c.method = "vavorezi";
  c.command_type = "command";
  Step s;
  s.action = std::move(action);
  s.command = std::move(body);
  c.steps.push_back(std::move(s));
  return c;
}

ordered_json get_body(const DescriptorParameter& p) {
  ordered_json body = ordered_json::object();
  body["format"] = "string";
  // A parameter with no path is asked for with an empty path.
  body["path"] = p.hpath.value_or("");
  return body;
}

// Two request shapes: by default one "get" step whose body is an array of every parameter's body;
// in one-per-request mode, one "get" step per parameter.
Command queries_for(const DescriptorObject& root, const std::vector<DescriptorParameter*>& params,
                    std::string_view name) {
  if (!queries_one_per_request(root)) {
    ordered_json all = ordered_json::array();
    for (const auto* p : params) all.push_back(get_body(*p));
    return query_command(name, "get", std::move(all));
  }
  Command c = query_command(name, "get", nullptr);
  // The placeholder step with a null body is dropped so only per-parameter steps remain; with no
  // parameters the command has no steps at all.
  c.steps.clear();
  for (const auto* p : params) {
    Step s;
    s.action = "get";
    s.command = get_body(*p);
    c.steps.push_back(std::move(s));
  }
  return c;
}

// A header line, then each choice on its own indented line; no choices leaves just the header.
std::string available_choices(const std::vector<std::string>& choices) {
  std::string text = "Available choices:";
  for (const auto& c : choices) text += "\n  - " + c;
  return text;
}

ExplorerInput choice_input(const DescriptorParameter& p) {
  ExplorerInput in;
  in.kind = InputKind::choice;
  in.choices = p.enums;
  // The first choice is selected when there is one; an empty list leaves no selection.
  if (!in.choices.empty()) in.selection = 0;
  // Only "ro" disables the control and lists the choices in its tooltip; a constant choice stays
  // enabled here, and parameter_row withholds its Apply instead.
  if (read_only(p.access_text())) {
    in.enabled = false;
    in.tooltip = available_choices(in.choices);
  }
  return in;
}

// This writes into p: when either limit is not a number both are replaced by the defaults, so
// spin_range and later reads of p see the same range as the control.
ExplorerInput spin_input(DescriptorParameter& p, InputKind kind) {
  ExplorerInput in;
  in.kind = kind;
  if (!p.min.is_number() || !p.max.is_number()) {
    p.min = kDefaultSpinMin;
    p.max = kDefaultSpinMax;
  }
  std::tie(in.min, in.max) = spin_range(p);
  // A decimal spin shows at least kDecimalDigits places, more when min or max is written with more
  // decimals (a max of 0.125 asks for 3).
  in.digits = kind == InputKind::decimal_spin
                  ? std::max({kDecimalDigits, decimals_of(p.min), decimals_of(p.max)})
                  : 0;
  in.enabled = !read_only(p.access_text());
  return in;
}

// Gives nothing, after two critical log lines, for a type with no input kind such as "command" or
// an unknown type; the caller then shows no row for it.
std::optional<ExplorerRow> parameter_row(DescriptorParameter& p) {
  ExplorerRow row;
  row.parameter = &p;
  row.label = p.name;
  row.label_tooltip = metadata_tooltip(p.metadata);
  row.hidden = p.hidden;
  const std::string access = p.access_text();
  // Text, check and choice rows treat both "ro" and "c" as locked.
  const bool locked = read_only(access) || constant(access);
  switch (input_kind_for(p.htype)) {
    case InputKind::text:
      row.input.kind = InputKind::text;
      // A locked text box stays readable but not editable, and its Apply is greyed out.
      row.input.read_only = locked;
      row.apply_enabled = !locked;
      break;
    case InputKind::check:
      row.input.kind = InputKind::check;
      row.input.enabled = !locked;
      // Check rows never get an Apply button.
      row.has_apply = false;
      break;
    case InputKind::choice:
      row.input = choice_input(p);
      row.apply_enabled = !locked;
      break;
    case InputKind::integer_spin:
    case InputKind::decimal_spin:
      // A constant's spin stays live with its Apply: only "ro" locks a number row.
      row.input = spin_input(p, input_kind_for(p.htype));
      row.has_apply = !read_only(access);
      break;
    case InputKind::none:
      logger()->critical("Skipping param: {}", p.name);
      logger()->critical("Result UI is none for param: {}", p.name);
      return std::nullopt;
  }
  return row;
}

// Arguments accept fewer types than parameters: "dstring", "boolean", "float" and unknown types
// get a default input after a critical log line. Integer arguments get default limits written into
// a, as for parameters.
ExplorerInput argument_input(DescriptorParameter& a) {
  if (a.htype == "enum") return choice_input(a);
  if (a.htype == "integer") return spin_input(a, InputKind::integer_spin);
  ExplorerInput in;
  if (a.htype == "string" || a.htype == "byte_array") {
    in.kind = InputKind::text;
    return in;
  }
  logger()->critical("Unable to create {}", a.htype);
  return in;
}

// The input kind a command argument gets, without building anything (for the exec request).
InputKind argument_kind(const DescriptorParameter& a) {
  if (a.htype == "enum") return InputKind::choice;
  if (a.htype == "integer") return InputKind::integer_spin;
  if (a.htype == "string" || a.htype == "byte_array") return InputKind::text;
  return InputKind::none;
}

// The names used in exec_request's warning when an argument cannot be sent.
std::string_view kind_name(InputKind kind) {
  switch (kind) {
    case InputKind::text:
      return "text box";
    case InputKind::check:
      return "check box";
    case InputKind::choice:
      return "choice";
    case InputKind::integer_spin:
      return "integer spin control";
    case InputKind::decimal_spin:
      return "decimal spin control";
    case InputKind::none:
      break;
  }
  return "none";
}

// A command row is hidden only through its owning object's hidden flag. Its argument inputs follow
// the command's argument order, which exec_request relies on when it reads values by position.
ExplorerRow command_row(DescriptorCommand& c) {
  ExplorerRow row;
  row.command = &c;
  row.label = c.name;
  row.label_tooltip = metadata_tooltip(c.metadata);
  row.hidden = c.parent && c.parent->hidden;
  for (auto& a : c.arguments) row.arguments.push_back(argument_input(*a));
  return row;
}

// Commands come first, then parameter rows, then children in display order. An array object's
// items become separate tabs, built later, and are not descended into; any other child becomes a
// nested box, filled recursively, so its whole subtree is built now.
void fill_box(ExplorerBox& box, DescriptorObject& object) {
  for (auto& c : object.commands) box.rows.push_back(command_row(*c));
  for (auto& p : object.parameters)
    if (auto row = parameter_row(*p)) box.rows.push_back(std::move(*row));
  const auto children = order_objects_by_display_order(object.objects);
  if (is_array_object(object)) {
    for (auto* item : children)
      box.item_tabs.push_back({capitalize(item->name.value_or("")), item, true});
    return;
  }
  for (auto* child : children) {
    ExplorerBox nested;
    nested.label = capitalize(child->name.value_or(""));
    nested.object = child;
    fill_box(nested, *child);
    box.boxes.push_back(std::move(nested));
  }
}

// Gathers the values to show for constants ("c" with a default) across the whole subtree, array
// items included. A default that cannot be shown in its input kind is skipped with continue, so
// one bad constant never blocks the others.
void collect_constants(const DescriptorObject& o, std::vector<InputUpdate>& out) {
  for (const auto& p : o.parameters) {
    if (!constant(p->access_text()) || p->default_value.is_null()) continue;
    const ordered_json& d = p->default_value;
    InputUpdate u;
    u.parameter = p.get();
    u.kind = input_kind_for(p->htype);
    switch (u.kind) {
      case InputKind::text:
        u.text = display_text(d);
        break;
      case InputKind::integer_spin:
      case InputKind::decimal_spin: {
        auto n = u.kind == InputKind::integer_spin ? whole_number_of(d) : decimal_of(d);
        if (!n) continue;
        const auto [lo, hi] = spin_range(*p);
        u.number = clamp_to(*n, lo, hi);
        if (u.kind == InputKind::decimal_spin) u.digits = decimals_of(d);
        break;
      }
      case InputKind::check:
        // Checked for a true boolean, a nonzero number or exactly the text "true"; "TRUE" or "1"
        // as text leave it unchecked.
        u.checked = (d.is_boolean() && d.get<bool>()) || (d.is_number() && d.get<double>() != 0) ||
                    d == "true";
        break;
      case InputKind::choice:
        // A numeric default is a choice position; any other default must match a choice text
        // exactly, case included.
        if (d.is_number()) {
          auto pos = position_of(d, p->enums.size());
          if (!pos) continue;
          u.selection = *pos;
        } else {
          auto it = std::find(p->enums.begin(), p->enums.end(), display_text(d));
          if (it == p->enums.end()) continue;
          u.selection = static_cast<int>(it - p->enums.begin());
        }
        break;
      case InputKind::none:
        continue;
    }
    out.push_back(std::move(u));
  }
  for (const auto& child : o.objects) collect_constants(*child, out);
}

// Every non-constant parameter of the subtree, depth first, each object's parameters before its
// children; array items are included.
void collect_queries(const DescriptorObject& o, std::vector<DescriptorParameter*>& out) {
  for (const auto& p : o.parameters)
    if (!constant(p->access_text())) out.push_back(p.get());
  for (const auto& child : o.objects) collect_queries(*child, out);
}

// One reply element: the update it makes, if any.
std::optional<InputUpdate> reply_update(
    const DescriptorPathIndex& index, const ordered_json& r,
    const std::function<bool(const DescriptorParameter&)>& has_input) {
  // An empty object is dropped without a log line, unlike other malformed elements.
  if (r.is_object() && r.empty()) return std::nullopt;
  if (!r.is_object() || !r.contains("path") || !r.contains("value")) {
    logger()->info("Response missing required keys: {}", dump_compact(r));
    return std::nullopt;
  }
  const std::string path = display_text(r["path"]);
  // The raw JSON path is looked up, so a non-string path lands in the "unable to find" branch.
  const auto found = index.find(r["path"]);
  if (std::holds_alternative<std::monostate>(found)) {
    logger()->critical("Unable to find param by path? {} ", path);
    return std::nullopt;
  }
  // A path that names an object, not a parameter, is logged and ignored.
  auto* const* param = std::get_if<DescriptorParameter*>(&found);
  if (!param) {
    logger()->info("Don't know how to handle this response: {}", dump_compact(r));
    return std::nullopt;
  }
  DescriptorParameter& p = **param;
  // Parameters whose tab has not been built yet have no input to update, so their values are
  // skipped rather than stored.
  if (!has_input(p)) {
    logger()->debug("Tab not yet built for param: {}", p.name);
    return std::nullopt;
  }
  const ordered_json& v = r["value"];
  InputUpdate u;
  u.parameter = &p;
  u.kind = input_kind_for(p.htype);
  switch (u.kind) {
    case InputKind::check:
      if (v.is_string()) {
        // Only the exact text "true" checks the box; "1", "yes" or "True" as text leave it
        // unchecked.
        u.checked = v.get<std::string>() == "true";
      } else if (v.is_boolean()) {
        u.checked = v.get<bool>();
      } else if (v.is_number()) {
        u.checked = v.get<double>() != 0;
      } else {
        logger()->warn("Unable to determine the result, setting it false for param: {}", p.name);
        u.checked = false;
      }
      return u;
    case InputKind::text:
      u.text = display_text(v);
      u.restores_apply_colour = true;
      return u;
    case InputKind::choice: {
      std::optional<int> pos;
      if (v.is_string()) {
        const std::string text = v.get<std::string>();
        // A digit text is a position: "2" with three choices selects the third. A digit string too
        // long for strtoll saturates and so names no choice.
        if (only_digits(text)) {
          pos = position_of(ordered_json(std::strtoll(text.c_str(), nullptr, 10)), p.enums.size());
        } else {
          // Otherwise the first choice containing the reply, ignoring case, wins: "low" against
          // ["Slow", "Low"] selects "Slow". An empty reply is contained in every choice, so it
          // selects the first.
          const std::string wanted = to_lower_ascii(text);
          for (std::size_t i = 0; i < p.enums.size() && !pos; ++i)
            if (to_lower_ascii(p.enums[i]).find(wanted) != std::string::npos)
              pos = static_cast<int>(i);
        }
      } else {
        pos = position_of(v, p.enums.size());
      }
      if (!pos) return std::nullopt;
      u.selection = *pos;
      u.restores_apply_colour = true;
      return u;
    }
    case InputKind::integer_spin:
    case InputKind::decimal_spin: {
      auto n = u.kind == InputKind::integer_spin ? whole_number_of(v) : decimal_of(v);
      if (!n) return std::nullopt;
      const auto [lo, hi] = spin_range(p);
      u.number = clamp_to(*n, lo, hi);
      if (u.kind == InputKind::decimal_spin) u.digits = decimals_of(v);
      // A read-only spin has no Apply, so there is no Apply colour to restore.
      u.restores_apply_colour = !read_only(p.access_text());
      return u;
    }
    case InputKind::none:
      break;
  }
  // Parameters typed "command" reach here as InputKind::none and get their own log line.
  if (p.htype == "command")
    logger()->info("Got a exec response: {}", dump_compact(r));
  else
    logger()->info("Don't know how to handle this response: {}", dump_compact(r));
  return std::nullopt;
}

}  // namespace

// Objects with a nonzero display_order come first, sorted ascending; the stable sort keeps
// descriptor order among equal values. Objects with no order or order 0 follow in descriptor
// order: orders [3, none, 1, 0] give [1, 3, none, 0].
std::vector<DescriptorObject*> order_objects_by_display_order(
    const std::vector<std::unique_ptr<DescriptorObject>>& objects) {
  std::vector<DescriptorObject*> ordered, rest;
  for (const auto& o : objects)
    (o->display_order && *o->display_order != 0 ? ordered : rest).push_back(o.get());
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    return *a->display_order < *b->display_order;
  });
  ordered.insert(ordered.end(), rest.begin(), rest.end());
  return ordered;
}

// An object with no children is never an array, even if all_of would hold on the empty range.
bool is_array_object(const DescriptorObject& object) {
  return !object.objects.empty() &&
         std::all_of(object.objects.begin(), object.objects.end(),
                     [](const auto& child) { return child->array_index.has_value(); });
}

// Only an array container's tab skips querying when built; its item tabs query their own
// parameters instead.
bool ExplorerTab::queries_when_built() const {
  return array_item || general() || !is_array_object(*object);
}

std::vector<ExplorerTab> explorer_tabs(DescriptorObject& root) {
  std::vector<ExplorerTab> tabs;
  // The General tab exists only when the root itself has commands or parameters; every root child
  // then gets its own tab in display order.
  if (!root.commands.empty() || !root.parameters.empty())
    tabs.push_back({std::string(kGeneralTabLabel), nullptr, false});
  for (auto* o : order_objects_by_display_order(root.objects))
    tabs.push_back({capitalize(o->name.value_or("")), o, false});
  return tabs;
}

ExplorerBox build_page(DescriptorObject& root, const ExplorerTab& tab) {
  ExplorerBox box;
  box.label = tab.label;
  box.object = tab.object;
  // The General page shows only the root's own commands and parameters; child objects appear on
  // their own tabs.
  if (tab.general()) {
    for (auto& c : root.commands) box.rows.push_back(command_row(*c));
    for (auto& p : root.parameters)
      if (auto row = parameter_row(*p)) box.rows.push_back(std::move(*row));
    return box;
  }
  fill_box(box, *tab.object);
  return box;
}

// Returns the new state and the button text that offers the opposite action: when hidden rows are
// shown, they become hidden and the button offers to show them.
ShowHiddenChange toggle_show_hidden(bool show_hidden) {
  if (show_hidden) return {false, kShowHiddenLabel};
  return {true, kHideHiddenLabel};
}

// A "desc" entry becomes the tooltip by itself; any other metadata is shown as compact JSON in
// full.
std::optional<std::string> metadata_tooltip(const ordered_json& metadata) {
  if (metadata.is_null()) return std::nullopt;
  if (metadata.is_object() && metadata.contains("desc")) return display_text(metadata["desc"]);
  return dump_compact(metadata);
}

InputKind input_kind_for(std::string_view htype) {
  if (htype == "string" || htype == "dstring" || htype == "byte_array") return InputKind::text;
  if (htype == "boolean") return InputKind::check;
  if (htype == "enum") return InputKind::choice;
  if (htype == "integer") return InputKind::integer_spin;
  if (htype == "float") return InputKind::decimal_spin;
  return InputKind::none;
}

// Reads without writing: either limit missing gives both defaults, and reversed limits are
// returned as the descriptor gives them.
std::pair<double, double> spin_range(const DescriptorParameter& p) {
  if (!p.min.is_number() || !p.max.is_number()) return {kDefaultSpinMin, kDefaultSpinMax};
  return {p.min.get<double>(), p.max.get<double>()};
}

// Writes the default limits in place across the whole subtree, for parameters with spin inputs and
// integer command arguments, so every later spin_range call returns the stored values.
void set_default_spin_ranges(DescriptorObject& object) {
  auto fill = [](DescriptorParameter& p) {
    if (!p.min.is_number() || !p.max.is_number()) {
      p.min = kDefaultSpinMin;
      p.max = kDefaultSpinMax;
    }
  };
  for (auto& p : object.parameters) {
    const InputKind kind = input_kind_for(p->htype);
    if (kind == InputKind::integer_spin || kind == InputKind::decimal_spin) fill(*p);
  }
  for (auto& c : object.commands)
    for (auto& a : c->arguments)
      if (argument_kind(*a) == InputKind::integer_spin) fill(*a);
  for (auto& child : object.objects) set_default_spin_ranges(*child);
}

std::vector<InputUpdate> populate_constants(const DescriptorObject& section) {
  std::vector<InputUpdate> out;
  collect_constants(section, out);
  return out;
}

std::vector<DescriptorParameter*> query_parameters(const DescriptorObject& section) {
  std::vector<DescriptorParameter*> out;
  collect_queries(section, out);
  return out;
}

// The request shape depends on the first root parameter's default being one of two exact texts; a
// root with no parameters always uses the batched shape.
bool queries_one_per_request(const DescriptorObject& root) {
  if (root.parameters.empty()) return false;
  const ordered_json& d = root.parameters.front()->default_value;
  return d == "1.0.0.0" || d == "1.0.0.1";
}

// Nothing to send for the General tab or for a section with only constants.
std::optional<Command> section_query(const DescriptorObject& root, const ExplorerTab& tab) {
  if (tab.general()) return std::nullopt;
  const auto params = query_parameters(*tab.object);
  if (params.empty()) return std::nullopt;
  return queries_for(root, params, kSectionQueryName);
}

// Queries every non-constant parameter of the whole tree in one command.
Command big_command(const DescriptorObject& root) {
  return queries_for(root, query_parameters(root), kBigCommandName);
}

Command apply_request(const DescriptorParameter& parameter, const ordered_json& value) {
  return parameter.set_command(value);
}

// The choice text, not its position, is sent as the value; a missing or out-of-range selection
// sends nothing.
std::optional<Command> choice_apply_request(const DescriptorParameter& parameter,
                                            std::optional<int> selection) {
  if (!selection || *selection < 0 ||
      static_cast<std::size_t>(*selection) >= parameter.enums.size()) {
    logger()->warn("No valid selection for {}", parameter.name);
    return std::nullopt;
  }
  return parameter.set_command(parameter.enums[static_cast<std::size_t>(*selection)]);
}

// values are read by position, value i for argument i. An argument is left out, with a warning,
// when its type has no input, no value was given or the value is null. "arguments" is sent
// whenever the command has arguments, even if every one was left out.
Command exec_request(const DescriptorCommand& command, const std::vector<ordered_json>& values) {
  ordered_json body = ordered_json::object();
  body["command"] = command.command;
  body["path"] = command.hpath;
  if (!command.arguments.empty()) {
    ordered_json args = ordered_json::object();
    for (std::size_t i = 0; i < command.arguments.size(); ++i) {
      const DescriptorParameter& a = *command.arguments[i];
      const InputKind kind = argument_kind(a);
      if (kind != InputKind::none && i < values.size() && !values[i].is_null())
        args[a.name] = values[i];
      else
        logger()->warn("Unable to handle {} result ui of type {} ", a.name, kind_name(kind));
    }
    body["arguments"] = std::move(args);
  }
  return query_command(command.name, "exec", std::move(body));
}

// Decimal places needed to show a value: digits after the point, minus the exponent, kept within
// 0..20. "2.50" gives 1, "1.5e-3" gives 1 + 3 = 4, "12.5e2" gives 0; integers, booleans and other
// kinds give 0.
int decimals_of(const ordered_json& value) {
  std::string text;
  if (value.is_number_float())
    text = dump_compact(value);  // the shortest text that reads back as the same double
  else if (value.is_string())
    text = std::string(trim_whitespace(value.get_ref<const std::string&>()));
  else
    return 0;
  int exponent = 0;
  if (auto e = text.find_first_of("eE"); e != std::string::npos) {
    // atoi reads a signed exponent such as "+3" or "-7"; the mantissa is then examined alone.
    exponent = std::atoi(text.c_str() + e + 1);
    text.resize(e);
  }
  int decimals = 0;
  if (auto dot = text.find('.'); dot != std::string::npos) {
    // Trailing zeros add nothing to the value ("2.50" is 2.5).
    const auto last = text.find_last_not_of('0');
    // When only zeros follow the point, as in "2.0", the last non-zero is the point itself and no
    // decimals are counted.
    decimals = last > dot ? static_cast<int>(last - dot) : 0;
  }
  return std::clamp(decimals - exponent, 0, 20);
}

// Returns either the JSON value to send or an error text for the user. Text, check and choice
// refuse "ro" and "c", while spins refuse only "ro", matching which rows parameter_row gives an
// Apply.
std::variant<ordered_json, std::string> apply_value_from_text(const DescriptorParameter& p,
                                                              const std::string& text) {
  const std::string access = p.access_text();
  const bool locked = read_only(access) || constant(access);
  const InputKind kind = input_kind_for(p.htype);
  // Limits are written without a fraction when they are whole, so a 0..255 range gives "'300' is
  // outside 0..255".
  auto number_text = [](double d) {
    return dump_compact(std::trunc(d) == d ? integer_json(d) : ordered_json(d));
  };
  auto outside = [&](double lo, double hi) {
    return "'" + text + "' is outside " + number_text(lo) + ".." + number_text(hi);
  };
  switch (kind) {
    case InputKind::text:
      if (locked) break;
      return ordered_json(text);
    case InputKind::check: {
      if (locked) break;
      // true and false are accepted in any case; choices below must match exactly.
      const std::string t = to_lower_ascii(text);
      if (t == "true") return ordered_json(true);
      if (t == "false") return ordered_json(false);
      return std::string("'" + text + "' is not true or false");
    }
    case InputKind::choice: {
      if (locked) break;
      if (std::find(p.enums.begin(), p.enums.end(), text) != p.enums.end())
        return ordered_json(text);
      std::string list;
      for (const auto& e : p.enums) list += (list.empty() ? "" : ", ") + e;
      return std::string("'" + text + "' is not one of the choices (" + list + ")");
    }
    case InputKind::integer_spin:
    case InputKind::decimal_spin: {
      if (read_only(access)) break;
      const auto [lo, hi] = spin_range(p);
      if (kind == InputKind::integer_spin) {
        auto n = parse_whole_number(text);
        if (!n) return std::string("'" + text + "' is not a whole number");
        if (*n < lo || *n > hi) return outside(lo, hi);
        return ordered_json(*n);
      }
      auto d = decimal_of_text(text);
      if (!d) return std::string("'" + text + "' is not a number");
      if (*d < lo || *d > hi) return outside(lo, hi);
      return ordered_json(*d);
    }
    case InputKind::none:
      return std::string("parameters of type '" + p.htype + "' have no input");
  }
  // Reached only by the locked kinds' break.
  return std::string("'" + p.hpath.value_or("") + "' is read only");
}

// Replies to a "list_sub_devices" job are not explorer replies even when they come from the same
// unit.
bool reply_is_for(const Job& job, const UnitPtr& unit) {
  return job.unit == unit && job.job != "list_sub_devices";
}

DescriptorPathIndex::DescriptorPathIndex(const DescriptorObject& root) {
  add(root);
}

// The order of find_by_attribute: an object's parameters, then each child object (itself, then
// what is inside it). The first node of a path keeps it.
void DescriptorPathIndex::add(const DescriptorObject& object) {
  // emplace never replaces, so the first node met with a path keeps it. Parameters without a path
  // and the root itself are not indexed.
  for (const auto& p : object.parameters)
    if (p->hpath) nodes_.emplace(*p->hpath, p.get());
  for (const auto& child : object.objects) {
    nodes_.emplace(child->hpath, child.get());
    add(*child);
  }
}

DescriptorMatch DescriptorPathIndex::find(const ordered_json& path) const {
  // A non-string path finds nothing rather than failing.
  if (!path.is_string()) return std::monostate{};
  auto it = nodes_.find(path.get_ref<const std::string&>());
  return it == nodes_.end() ? DescriptorMatch{} : it->second;
}

ExplorerReply handle_reply(const DescriptorPathIndex& index, const ordered_json& response,
                           const std::function<bool(const DescriptorParameter&)>& has_input) {
  ExplorerReply out;
  // Any "error" key ends handling, so no values are read from such a reply. "invalid path" is only
  // logged; other errors give a message for the user.
  if (response.is_object() && response.contains("error")) {
    if (response["error"] == "invalid path") {
      logger()->warn("Got an invalid path (descriptor/device mismatch): {}",
                     dump_compact(response));
      return out;
    }
    out.error_message = "Unable to connect to unit\n\n" + display_text(response["error"]);
    return out;
  }
  auto take = [&](const ordered_json& r) {
    if (auto u = reply_update(index, r, has_input)) out.updates.push_back(std::move(*u));
  };
  // Each array element is handled on its own, so one bad element does not stop the rest.
  if (response.is_array())
    for (const auto& r : response) take(r);
  else
    take(response);
  return out;
}

std::string descriptor_file_text(const ordered_json& descriptor) {
  return dump_indented(descriptor);
}

std::string descriptor_load_failed_text(const std::string& hostname, const std::string& status) {
  return "Unable to load descriptor for " + hostname + "\n\n" + status;
}

// Records what each fresh input shows, before any reply: empty text, unchecked, the first choice,
// or a spin's minimum. Command rows have no parameter and are skipped. When a parameter appears
// twice, the first box keeps it and order_ records it only once; item tabs are not descended into.
void ExplorerForm::add(const ExplorerBox& box) {
  for (const auto& row : box.rows) {
    if (!row.parameter || row.input.kind == InputKind::none) continue;
    Shown shown{row.input, nullptr};
    switch (row.input.kind) {
      case InputKind::text:
        shown.value = "";
        break;
      case InputKind::check:
        shown.value = false;
        break;
      case InputKind::choice:
        // A choice with no choices keeps a null value.
        if (row.input.selection)
          shown.value = row.input.choices[static_cast<std::size_t>(*row.input.selection)];
        break;
      case InputKind::integer_spin:
        shown.value = integer_json(row.input.min);
        break;
      case InputKind::decimal_spin:
        shown.value = row.input.min;
        break;
      case InputKind::none:
        break;
    }
    if (inputs_.emplace(row.parameter, std::move(shown)).second) order_.push_back(row.parameter);
  }
  for (const auto& nested : box.boxes) add(nested);
}

// Matched by address, so only the same node as the one added counts.
bool ExplorerForm::has_input(const DescriptorParameter& parameter) const {
  return inputs_.contains(&parameter);
}

// Updates for parameters never added are ignored. The form's own input kind chooses the field
// read, and an out-of-range choice selection leaves the value unchanged.
void ExplorerForm::apply(const InputUpdate& u) {
  auto it = inputs_.find(u.parameter);
  if (it == inputs_.end()) return;
  Shown& s = it->second;
  switch (s.input.kind) {
    case InputKind::text:
      s.value = u.text;
      break;
    case InputKind::check:
      s.value = u.checked;
      break;
    case InputKind::choice:
      if (u.selection >= 0 && static_cast<std::size_t>(u.selection) < s.input.choices.size())
        s.value = s.input.choices[static_cast<std::size_t>(u.selection)];
      break;
    case InputKind::integer_spin:
      s.value = integer_json(u.number);
      break;
    case InputKind::decimal_spin:
      s.value = u.number;
      break;
    case InputKind::none:
      break;
  }
}

// Nothing for a parameter never added; a choice without choices gives a null value.
std::optional<ordered_json> ExplorerForm::shown_value(const DescriptorParameter& parameter) const {
  auto it = inputs_.find(&parameter);
  if (it == inputs_.end()) return std::nullopt;
  return it->second.value;
}

}  // namespace tavrin
