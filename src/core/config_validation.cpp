// The editor's checks. Every cross-reference lies inside one command, so rerunning the checks of
// the edited command keeps every mark true to the texts as they are now, including those an edit
// elsewhere in that command made true or false (a column attribute that a new pattern now feeds).
// The checks decide; the window only paints.
//
// The texts come from the records, except where the records cannot hold what is typed (a JSON
// text that does not parse, a width that is not a number): those the window passes in.
#include "core/config_validation.hpp"

#include <algorithm>
#include <string_view>

#include "core/json_text.hpp"
#include "core/pcre_regex.hpp"

namespace tavrin {
namespace {

constexpr const char* kJsonValidatorAddress = "https://jsonlint.com/";
constexpr const char* kRegexTesterAddress = "https://regex101.com/";

// A text counts as blank only when it is empty, so a text of spaces alone passes every not-blank
// rule below.
bool is_not_blank(const std::string& text) {
  return !text.empty();
}

// Only ASCII 0 to 9 count, with no sign, space or decimal point, and the empty text is not all
// digits; the width and timeout checks rely on this to reject "", "-5" and "1.5" alike.
bool is_all_digits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Comparing the optional method with a literal is false when the method is absent, so a command
// without a method is neither Telnet nor VAvorezi and only its method-independent checks mark
// anything.
bool is_telnet(const Command& c) {
  return c.method == "telnet";
}
bool is_vavorezi(const Command& c) {
  return c.method == "vavorezi";
}

bool action_is(const Step& s, const char* action) {
  return s.action == action;
}

// Which steps show a plain main text: the editor's rows for each method.
bool has_main_text(const Command& c, const Step& s) {
  // A Telnet step shows a main text for five of its actions (not "regex"); a VAvorezi step shows
  // one only for "wait".
  if (is_telnet(c))
    return action_is(s, "send") || action_is(s, "read_until") || action_is(s, "wait") ||
           action_is(s, "put") || action_is(s, "press");
  return is_vavorezi(c) && action_is(s, "wait");
}

bool has_json_text(const Command& c, const Step& s) {
  return is_vavorezi(c) && (action_is(s, "set") || action_is(s, "get") || action_is(s, "exec") ||
                            action_is(s, "disco"));
}

// Each Validator is used for one run: run, run_one and run_name read out_, and run and run_one
// move it out. The public functions below therefore build a fresh one per call. It holds
// references to the records, the texts and the cache, so it must not outlive them.
class Validator {
 public:
  Validator(const ConfigurationFile& config, const EditorTexts& texts, PatternCache& patterns)
      : config_(config), texts_(texts), patterns_(patterns) {}

  ConfigValidation run() {
    configuration_name_validation();
    for (std::size_t p = 0; p < config_.commands.size(); ++p) run_command(p);
    // This is set once after every command has been checked, because unparsable_json_ stays true
    // from the first JSON text that fails to parse.
    out_.structure_controls_enabled = !unparsable_json_;
    return std::move(out_);
  }

  // configuration_name_validation always adds exactly one mark to the empty out_ of a fresh
  // Validator, so front() is that mark.
  FieldMark run_name() {
    configuration_name_validation();
    return out_.marks.front();
  }

  ConfigValidation run_one(std::size_t p) {
    run_command(p);
    out_.structure_controls_enabled = !unparsable_json_;
    return std::move(out_);
  }

 private:
  void run_command(std::size_t p) {
    const Command& c = config_.commands.at(p);
    command_name_validation(c, p);
    warning_validation(c, p);
    step_command_validation(c, p);
    integer_validation(c, p);
    json_validation(c, p);
    put_validation(c, p);
    set_user_input_display_name_validation(c, p);
    get_column_attribute_validation(c, p);
    regex_validation(c, p);
    user_input_display_name_validation(c, p);
    column_title_validation(c, p);
    columns_column_attribute_validation(c, p);
    column_width_validation(c, p);
  }

  // ---- texts ----

  std::optional<std::string> override_for(const FieldRef& ref) const {
    // An entry in texts_ wins over the records even when it is empty, so a field the person
    // cleared is judged as "" and not as the stored value.
    auto it = texts_.find(ref);
    if (it == texts_.end()) return std::nullopt;
    return it->second;
  }

  std::string text_of(const FieldRef& ref) const {
    if (auto t = override_for(ref)) return *t;
    return editor_field_text(config_, ref);
  }

  const Command& command(const FieldRef& ref) const { return config_.commands.at(ref.command); }
  const Step& step(const FieldRef& ref) const { return command(ref).steps.at(ref.item); }
  const Column& column(const FieldRef& ref) const { return command(ref).columns.at(ref.item); }

  static FieldRef ref_of(EditorField field, std::size_t command, std::size_t item = 0,
                         std::size_t pattern = 0) {
    FieldRef r;
    r.field = field;
    r.command = command;
    r.item = item;
    r.pattern = pattern;
    return r;
  }

  // ---- marks ----

  // A field visited twice keeps its first place and takes the later outcome.
  void mark(const FieldRef& ref, bool valid, std::string tip = {}) {
    // The tip is cleared on a valid outcome, which keeps a valid mark's tip empty whichever rule
    // text the caller passed.
    if (valid) tip.clear();
    auto it = index_.find(ref);
    // Example: a Telnet "read_until" timeout typed as "" is first marked by
    // step_command_validation with kTipNotBlank, then by integer_validation with kTipNumber. It
    // keeps its first place in marks and ends with kTipNumber.
    if (it != index_.end()) {
      out_.marks[it->second].valid = valid;
      out_.marks[it->second].tip = std::move(tip);
      return;
    }
    index_.emplace(ref, out_.marks.size());
    out_.marks.push_back(FieldMark{ref, valid, std::move(tip)});
  }

  // Marks the field with the tip of the first failing rule, or valid when none fails.
  struct Rule {
    bool passed;
    std::string tip;
  };
  // Every rule's passed value is computed before the call, so all tests run. Only the tip of the
  // first failing one is used.
  void apply(const FieldRef& ref, std::initializer_list<Rule> rules) {
    for (const Rule& r : rules) {
      if (!r.passed) {
        mark(ref, false, r.tip);
        return;
      }
    }
    mark(ref, true);
  }

  // Rules are written as lambdas where a later rule must not run before an earlier one passed
  // (it would read a blank text or compile a pattern needlessly).
  template <class... Tests>
  void apply_lazy(const FieldRef& ref, const std::pair<Tests, const char*>&... rules) {
    // The fold expression runs the rules left to right. After the first failure, done makes the
    // later lambdas return without being called.
    bool done = false;
    auto one = [&](const auto& rule) {
      if (done) return;
      if (!rule.first()) {
        mark(ref, false, rule.second);
        done = true;
      }
    };
    (one(rules), ...);
    if (!done) mark(ref, true);
  }

  // ---- lookups within a command ----

  bool is_a_display_name_in_command(const std::string& text, const Command& c, std::size_t p) {
    for (std::size_t i = 0; i < c.user_input.user_input_fields.size(); ++i)
      if (text_of(ref_of(EditorField::display_name, p, i)) == text) return true;
    return false;
  }

  std::size_t count_display_name(const std::string& text, const Command& c, std::size_t p) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < c.user_input.user_input_fields.size(); ++i)
      if (text_of(ref_of(EditorField::display_name, p, i)) == text) ++n;
    return n;
  }

  std::size_t count_title(const std::string& text, const Command& c, std::size_t p) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < c.columns.size(); ++i)
      if (text_of(ref_of(EditorField::column_title, p, i)) == text) ++n;
    return n;
  }

  bool is_text_in_column_attribute(const std::string& text, const Command& c, std::size_t p) {
    for (std::size_t i = 0; i < c.columns.size(); ++i)
      if (text_of(ref_of(EditorField::column_attribute, p, i)) == text) return true;
    return false;
  }

  // Every step's patterns count, also those a step kept after its action changed: the worker
  // would not run them, but the editor offers them back when the action returns to "regex".
  bool is_text_in_any_regex_group(const std::string& text, const Command& c, std::size_t p) {
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      const Step& step = c.steps[s];
      for (std::size_t r = 0; r < step.regex.size(); ++r) {
        const FieldRef ref = ref_of(EditorField::pattern, p, s, r);
        // A pattern that is neither typed nor stored is skipped, so a missing pattern is never
        // compiled as "" or offered as a group source.
        if (!override_for(ref) && !step.regex[r].pattern) continue;
        const auto& names = patterns_.groups(text_of(ref));
        // A null result means the pattern failed to compile; it contributes no group names.
        if (names && std::find(names->begin(), names->end(), text) != names->end()) return true;
      }
    }
    return false;
  }

  // The JSON a step's checks look into: what its text says when it parses, else what the record
  // kept from the last text that did.
  ordered_json step_json(const Command& c, std::size_t p, std::size_t s) {
    const FieldRef ref = ref_of(EditorField::step_main, p, s);
    if (auto t = override_for(ref)) {
      // Parsing with exceptions turned off yields a discarded value on failure. The check then
      // falls back to the command the record kept.
      auto parsed = ordered_json::parse(*t, nullptr, false);
      if (!parsed.is_discarded()) return parsed;
    }
    return c.steps[s].command;
  }

  bool is_text_in_disco_param(const std::string& text, const Command& c, std::size_t p) {
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      if (!action_is(c.steps[s], "disco")) continue;
      const ordered_json body = step_json(c, p, s);
      if (!body.is_object()) continue;
      auto params = body.find("params");
      if (params == body.end() || !params->is_array()) continue;
      // Non-string entries of "params" are skipped, so only string names can satisfy a column
      // attribute.
      for (const auto& name : *params)
        if (name.is_string() && name.get_ref<const std::string&>() == text) return true;
    }
    return false;
  }

  bool is_text_in_get_attribute(const std::string& text, const Command& c, std::size_t p) {
    for (std::size_t s = 0; s < c.steps.size(); ++s)
      if (action_is(c.steps[s], "get") && text_of(ref_of(EditorField::step_second, p, s)) == text)
        return true;
    return false;
  }

  // ---- the checks ----

  void configuration_name_validation() {
    const FieldRef ref = ref_of(EditorField::configuration_name, 0);
    apply(ref, {{is_not_blank(text_of(ref)), kTipNotBlank}});
  }

  void command_name_validation(const Command&, std::size_t p) {
    const FieldRef ref = ref_of(EditorField::command_name, p);
    apply(ref, {{is_not_blank(text_of(ref)), kTipNotBlank}});
  }

  void warning_validation(const Command&, std::size_t p) {
    const FieldRef ref = ref_of(EditorField::warning, p);
    apply(ref, {{is_not_blank(text_of(ref)), kTipNotBlank}});
  }

  void step_command_validation(const Command& c, std::size_t p) {
    if (!is_telnet(c)) return;
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      std::optional<FieldRef> ref;
      if (action_is(c.steps[s], "send"))
        ref = ref_of(EditorField::step_main, p, s);
      else if (action_is(c.steps[s], "read_until"))
        ref = ref_of(EditorField::step_timeout, p, s);
      // A Telnet "send" is checked on its main text and a "read_until" on its timeout. Other
      // actions get no not-blank rule here.
      if (ref) apply(*ref, {{is_not_blank(text_of(*ref)), kTipNotBlank}});
    }
  }

  void integer_validation(const Command& c, std::size_t p) {
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      const Step& step = c.steps[s];
      std::optional<FieldRef> ref;
      // This applies to "wait" steps of both methods, since has_main_text allows "wait" for Telnet
      // and VAvorezi. Telnet also checks "read_until" timeouts, whose empty record shows
      // kDefaultReadUntilTimeout and so passes.
      if (action_is(step, "wait") && has_main_text(c, step))
        ref = ref_of(EditorField::step_main, p, s);
      else if (is_telnet(c) && action_is(step, "read_until"))
        ref = ref_of(EditorField::step_timeout, p, s);
      if (ref) apply(*ref, {{is_all_digits(text_of(*ref)), kTipNumber}});
    }
  }

  void json_validation(const Command& c, std::size_t p) {
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      if (!has_json_text(c, c.steps[s])) continue;
      const FieldRef ref = ref_of(EditorField::step_main, p, s);
      // accept only tests whether the text parses, without building a value; any failure turns the
      // structure controls off for this run.
      const bool parses = ordered_json::accept(text_of(ref));
      if (!parses) unparsable_json_ = true;
      apply(ref, {{parses, json_tip()}});
    }
  }

  void put_validation(const Command& c, std::size_t p) {
    if (!is_telnet(c)) return;
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      if (!action_is(c.steps[s], "put")) continue;
      const FieldRef ref = ref_of(EditorField::step_main, p, s);
      const std::string text = text_of(ref);
      // The display-name lookup runs only after the text is known to be non-blank. A "put" must
      // therefore name a non-empty display name of its own command.
      apply_lazy(
          ref, std::pair{[&] { return is_not_blank(text); }, kTipNotBlank},
          std::pair{[&] { return is_a_display_name_in_command(text, c, p); }, kTipUserInputName});
    }
  }

  void set_user_input_display_name_validation(const Command& c, std::size_t p) {
    if (!is_vavorezi(c)) return;
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      if (!action_is(c.steps[s], "set")) continue;
      const FieldRef ref = ref_of(EditorField::step_second, p, s);
      // A body that sets its own "value" leaves nothing for the user's input to fill.
      auto body =
          ordered_json::parse(text_of(ref_of(EditorField::step_main, p, s)), nullptr, false);
      // The entry is written only when the main text parses to an object. If it does not parse, or
      // parses to another JSON type, the window keeps the field's current state.
      if (body.is_object()) out_.second_text_enabled[ref] = !body.contains("value");
      const std::string text = text_of(ref);
      apply_lazy(
          ref, std::pair{[&] { return is_not_blank(text); }, kTipNotBlank},
          std::pair{[&] { return is_a_display_name_in_command(text, c, p); }, kTipUserInputName});
    }
  }

  void get_column_attribute_validation(const Command& c, std::size_t p) {
    if (!is_vavorezi(c)) return;
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      if (!action_is(c.steps[s], "get")) continue;
      const FieldRef ref = ref_of(EditorField::step_second, p, s);
      const std::string text = text_of(ref);
      apply_lazy(
          ref, std::pair{[&] { return is_not_blank(text); }, kTipNotBlank},
          std::pair{[&] { return is_text_in_column_attribute(text, c, p); }, kTipColumnAttribute});
    }
  }

  void regex_validation(const Command& c, std::size_t p) {
    if (!is_telnet(c)) return;
    // The tip is kept in a local string because apply_lazy receives only its c_str pointer, which
    // must stay valid until the mark copies it.
    const std::string tip = regex_tip();
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      if (!action_is(c.steps[s], "regex")) continue;
      for (std::size_t r = 0; r < c.steps[s].regex.size(); ++r) {
        const FieldRef ref = ref_of(EditorField::pattern, p, s, r);
        const std::string text = text_of(ref);
        apply_lazy(ref, std::pair{[&] { return is_not_blank(text); }, kTipNotBlank},
                   std::pair{[&] {
                               // The pattern must compile and have at least one named group. A
                               // pattern that compiles with only unnamed groups draws the same tip
                               // as one that fails to compile.
                               const auto& names = patterns_.groups(text);
                               return names && !names->empty();
                             },
                             tip.c_str()});
      }
    }
  }

  void user_input_display_name_validation(const Command& c, std::size_t p) {
    for (std::size_t i = 0; i < c.user_input.user_input_fields.size(); ++i) {
      const FieldRef ref = ref_of(EditorField::display_name, p, i);
      const std::string text = text_of(ref);
      apply_lazy(
          ref, std::pair{[&] { return is_not_blank(text); }, kTipNotBlank},
          std::pair{[&] { return count_display_name(text, c, p) <= 1; }, kTipUniqueDisplayName});
    }
  }

  void column_title_validation(const Command& c, std::size_t p) {
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
      const FieldRef ref = ref_of(EditorField::column_title, p, i);
      const std::string text = text_of(ref);
      apply_lazy(ref, std::pair{[&] { return is_not_blank(text); }, kTipNotBlank},
                 std::pair{[&] { return count_title(text, c, p) <= 1; }, kTipUniqueTitle});
    }
  }

  void columns_column_attribute_validation(const Command& c, std::size_t p) {
    // This is held in a local string for the same pointer-lifetime reason as the regex tip.
    const std::string parameter = parameter_tip();
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
      const FieldRef ref = ref_of(EditorField::column_attribute, p, i);
      const std::string text = text_of(ref);
      // A Telnet column attribute must be a named group of some pattern in the command. A VAvorezi
      // one must be a "disco" params name or a "get" attribute. A command with any other method
      // only needs the text to be non-blank.
      if (is_telnet(c)) {
        apply_lazy(
            ref, std::pair{[&] { return is_not_blank(text); }, kTipNotBlank},
            std::pair{[&] { return is_text_in_any_regex_group(text, c, p); }, kTipRegexGroup});
      } else if (is_vavorezi(c)) {
        apply_lazy(ref, std::pair{[&] { return is_not_blank(text); }, kTipNotBlank},
                   std::pair{[&] {
                               return is_text_in_disco_param(text, c, p) ||
                                      is_text_in_get_attribute(text, c, p);
                             },
                             parameter.c_str()});
      } else {
        apply(ref, {{is_not_blank(text), kTipNotBlank}});
      }
    }
  }

  void column_width_validation(const Command& c, std::size_t p) {
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
      const FieldRef ref = ref_of(EditorField::column_width, p, i);
      const std::string text = text_of(ref);
      // The order decides the tip. "" gives kTipNotBlank, "0" gives kTipWidthZero, "12a" gives
      // kTipNumber, and "9999999999" gives kTipWidthTooLarge. The zero rule matches the exact text
      // "0", so "00" passes all four rules.
      apply(ref, {{is_not_blank(text), kTipNotBlank},
                  {text != "0", kTipWidthZero},
                  {is_all_digits(text), kTipNumber},
                  {column_width_from_text(text).has_value(), kTipWidthTooLarge}});
    }
  }

  const ConfigurationFile& config_;
  const EditorTexts& texts_;
  ConfigValidation out_;
  // This maps each field already marked to its position in out_.marks, so a second visit updates
  // that entry in place instead of appending.
  std::map<FieldRef, std::size_t> index_;
  PatternCache& patterns_;
  bool unparsable_json_ = false;
};

// An absent value is never listed, so a missing method or action is refused like an unknown one.
bool listed(const std::vector<std::string>& list, const std::optional<std::string>& value) {
  return value && std::find(list.begin(), list.end(), *value) != list.end();
}

}  // namespace

const std::vector<std::string>& editor_methods() {
  static const std::vector<std::string> v{"telnet", "vavorezi"};
  return v;
}
const std::vector<std::string>& editor_telnet_actions() {
  static const std::vector<std::string> v{"send", "read_until", "regex", "wait", "put", "press"};
  return v;
}
const std::vector<std::string>& editor_vavorezi_actions() {
  static const std::vector<std::string> v{"set", "get", "exec", "disco", "wait"};
  return v;
}
const std::vector<std::string>& editor_justifications() {
  static const std::vector<std::string> v{"left", "center", "right"};
  return v;
}

std::string editor_field_text(const ConfigurationFile& config, const FieldRef& ref) {
  // The configuration name is answered before commands.at, because its ref names no command and
  // the file may have no commands at all.
  if (ref.field == EditorField::configuration_name) return config.configuration_name.value_or("");
  const Command& c = config.commands.at(ref.command);
  switch (ref.field) {
    case EditorField::configuration_name:
      break;
    case EditorField::command_name:
      return c.name.value_or("");
    case EditorField::warning:
      return c.warning.value_or("");
    case EditorField::step_main: {
      const Step& s = c.steps.at(ref.item);
      // JSON steps show their stored command compactly as JSON. Other steps show command_text,
      // which is "" when the command is null.
      return has_json_text(c, s) ? dump_compact(s.command) : s.command_text();
    }
    case EditorField::step_timeout: {
      std::string text = display_text(c.steps.at(ref.item).attribute);
      // An empty or non-string timeout attribute displays as "", so it shows the worker's default
      // of "5" instead.
      return text.empty() ? kDefaultReadUntilTimeout : text;
    }
    case EditorField::step_second:
      return display_text(c.steps.at(ref.item).attribute);
    case EditorField::pattern:
      return c.steps.at(ref.item).regex.at(ref.pattern).pattern.value_or("");
    case EditorField::display_name:
      return c.user_input.user_input_fields.at(ref.item).display_name.value_or("");
    case EditorField::column_title:
      return c.columns.at(ref.item).title_text();
    case EditorField::column_attribute:
      return c.columns.at(ref.item).attribute_text();
    case EditorField::column_width:
      // Integers in decimal; anything else as its JSON text, which the checks then judge.
      return display_text(c.columns.at(ref.item).width);
  }
  return {};
}

std::optional<int> column_width_from_text(const std::string& text) {
  if (!is_all_digits(text)) return std::nullopt;
  // When the text is all zeros, find_first_not_of gives npos, and min turns it into the length,
  // giving an empty digit string. For example, "000" yields 0 and "007" yields 7.
  const std::size_t first = std::min(text.find_first_not_of('0'), text.size());
  const std::string digits = text.substr(first);
  constexpr std::string_view kMax = "2147483647";
  // Once leading zeros are removed, digit strings of equal length compare like numbers.
  // "2147483648" has the same ten digits as kMax, is greater, and is refused before stoi could
  // throw.
  if (digits.size() > kMax.size() || (digits.size() == kMax.size() && digits > kMax))
    return std::nullopt;
  return digits.empty() ? 0 : std::stoi(digits);
}

std::optional<std::string> editor_refusal(const ConfigurationFile& config) {
  for (const auto& command : config.commands) {
    const std::string name = "\"" + command.name.value_or("") + "\"";
    if (!listed(editor_methods(), command.method))
      return "The command " + name + " has the method \"" + command.method.value_or("") +
             "\"; the editor knows \"telnet\" and \"vavorezi\" only.";
    // Dereferencing is sound here because listed returned true just above, which requires the
    // method to be present.
    const bool vavorezi = *command.method == "vavorezi";
    for (const auto& step : command.steps)
      if (!listed(vavorezi ? editor_vavorezi_actions() : editor_telnet_actions(), step.action))
        return "The command " + name + " has a step with the action \"" + step.action.value_or("") +
               "\", which the editor cannot show.";
    // A justification that is not a string is refused along with an unknown string, and the
    // message shows its JSON text.
    for (const auto& column : command.columns)
      if (!column.justification.is_string() ||
          !listed(editor_justifications(), column.justification.get<std::string>()))
        return "The command " + name + " has a column with the justification " +
               display_text(column.justification) +
               "; the editor knows \"left\", \"center\" and \"right\" only.";
  }
  return std::nullopt;
}

std::string field_path(const FieldRef& ref) {
  // This formats one list position, so at("steps", 3) gives "steps[3]". The command's position is
  // not part of the path.
  auto at = [](const char* list, std::size_t i) {
    return std::string(list) + "[" + std::to_string(i) + "]";
  };
  switch (ref.field) {
    case EditorField::configuration_name:
      return "configuration_name";
    case EditorField::command_name:
      return "name";
    case EditorField::warning:
      return "warning";
    case EditorField::step_main:
      return at("steps", ref.item) + ".command";
    case EditorField::step_timeout:
      return at("steps", ref.item) + ".timeout";
    case EditorField::step_second:
      return at("steps", ref.item) + ".attribute";
    case EditorField::pattern:
      return at("steps", ref.item) + "." + at("regex", ref.pattern);
    case EditorField::display_name:
      return at("user_input_fields", ref.item) + ".display_name";
    case EditorField::column_title:
      return at("columns", ref.item) + ".title";
    case EditorField::column_attribute:
      return at("columns", ref.item) + ".attribute";
    case EditorField::column_width:
      return at("columns", ref.item) + ".width";
  }
  return {};
}

// This copies the failing marks in their visiting order. find below does a linear scan and returns
// a pointer into marks that stays valid only while this result is neither changed nor destroyed.
std::vector<FieldMark> ConfigValidation::invalid() const {
  std::vector<FieldMark> out;
  for (const auto& m : marks)
    if (!m.valid) out.push_back(m);
  return out;
}

const FieldMark* ConfigValidation::find(const FieldRef& ref) const {
  for (const auto& m : marks)
    if (m.ref == ref) return &m;
  return nullptr;
}

const std::optional<std::vector<std::string>>& PatternCache::groups(const std::string& pattern) {
  auto it = cache_.find(pattern);
  if (it != cache_.end()) return it->second;
  // When the cache reaches kMaxPatterns entries it is emptied completely before the new entry goes
  // in. References from earlier groups calls do not survive that clear, so callers use each result
  // before the next lookup.
  if (cache_.size() >= kMaxPatterns) cache_.clear();
  std::optional<std::vector<std::string>> names;
  try {
    // A pattern that fails to compile is stored as nullopt too, so the same bad text is not
    // compiled again on later lookups.
    names = PcreRegex(pattern).group_names();
  } catch (const RegexError&) {
    // A pattern that does not compile feeds no column; its own field carries the mark.
  }
  return cache_.emplace(pattern, std::move(names)).first->second;
}

ConfigValidation validate_configuration(const ConfigurationFile& config, const EditorTexts& texts) {
  // A whole-file run uses its own throwaway cache. Only validate_command reuses the caller's cache
  // across edits.
  PatternCache patterns;
  return Validator(config, texts, patterns).run();
}

FieldMark validate_configuration_name(const ConfigurationFile& config, const EditorTexts& texts) {
  PatternCache patterns;
  return Validator(config, texts, patterns).run_name();
}

ConfigValidation validate_command(const ConfigurationFile& config, std::size_t command,
                                  const EditorTexts& texts, PatternCache& patterns) {
  return Validator(config, texts, patterns).run_one(command);
}

std::string json_tip() {
  // The JSON tip adds a line pointing to an online JSON validator after the rule text.
  return std::string("Must be valid JSON\n\n Please validate at ") + kJsonValidatorAddress;
}

std::string regex_tip() {
  return std::string(
             "Must be a valid regular expression with at least one named capture group, "
             "written (?P<name>...)\n\n"
             "The capture group name will need to match the column name.\n\n"
             "Please verify regex here: ") +
         kRegexTesterAddress;
}

std::string parameter_tip() {
  // This names the two VAvorezi sources a column attribute may come from, matching
  // is_text_in_disco_param and is_text_in_get_attribute.
  return "Must reference a \"disco\" params item or \"get\" attribute";
}

}  // namespace tavrin
