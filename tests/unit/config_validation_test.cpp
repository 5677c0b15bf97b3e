// The editor's checks: every rule with its tool tip, the cross-references between fields, the
// order of the checks and the texts the window passes in place of the records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config_validation.hpp"

namespace tavrin {
namespace {

// Builds records straight from JSON text; a wrong shape throws a RecordError instead of yielding a
// file.
ConfigurationFile config_of(const std::string& json) {
  ConfigurationFile f;
  f.from_json(ordered_json::parse(json));
  return f;
}

// A file holding one command, its members given as JSON text (name and warning set so that only
// the members under test can be marked).
ConfigurationFile one_command(const std::string& members) {
  // Members are spliced in after name and warning, so the caller's text must be comma-separated
  // JSON members with no trailing comma. configuration_name is "Lab" so that it never marks.
  return config_of(
      R"J({"configuration_name": "Lab", "commands": [{"name": "C", "warning": "w", )J" + members +
      "}]}");
}

// item is the step, input field or column index, depending on field, and pattern indexes within a
// step's regex list. The defaults make ref(field) point at the first of each.
FieldRef ref(EditorField field, std::size_t command = 0, std::size_t item = 0,
             std::size_t pattern = 0) {
  FieldRef r;
  r.field = field;
  r.command = command;
  r.item = item;
  r.pattern = pattern;
  return r;
}

// "path: tip" for every invalid field, in the order the checks visit them.
std::vector<std::string> invalid_of(const ConfigurationFile& config,
                                    const EditorTexts& texts = {}) {
  // invalid() keeps only failing marks; each string starts with the command index because
  // field_path does not carry it, for example "0 steps[0].command: Must not be blank".
  std::vector<std::string> out;
  for (const auto& m : validate_configuration(config, texts).invalid())
    out.push_back(std::to_string(m.ref.command) + " " + field_path(m.ref) + ": " + m.tip);
  return out;
}

using Marks = std::vector<std::string>;

// With show_warning false the warning is hidden, yet an absent warning is still marked blank.
// Every other checked field gets a valid mark with an empty tip.
TEST(ConfigValidation, NewConfigurationMarksOnlyItsHiddenWarning) {
  const auto config = config_of(R"J({"configuration_name": "New configuration", "commands": [
      {"name": "New", "show_warning": false, "method": "telnet",
       "steps": [{"action": "send", "command": "command text here"}]}]})J");
  const auto v = validate_configuration(config);
  EXPECT_EQ(invalid_of(config), Marks{"0 warning: Must not be blank"});
  EXPECT_TRUE(v.structure_controls_enabled);
  // Valid fields are marked too (their red and tip removed), with no tip.
  const FieldMark* name = v.find(ref(EditorField::command_name));
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->valid);
  EXPECT_EQ(name->tip, "");
}

// Every case goes through one_command, so only the given members can fail. Several rules show
// here: only an empty text counts as blank, names are compared exactly with case and spaces, and
// read_until's attribute is its timeout.
TEST(ConfigValidation, EachRuleMarksItsFieldWithItsTip) {
  const std::string no_group = regex_tip();
  const std::string parameter = parameter_tip();
  struct Case {
    const char* what;
    std::string members;
    Marks expected;
  };
  // A timeout that is empty or absent is shown as 5, and 12 passes. 2.5 is refused, so the timeout
  // has to be a whole number.
  const Case cases[] = {
      {"blank send",
       R"J("method": "telnet", "steps": [{"action": "send", "command": ""}])J",
       {"0 steps[0].command: Must not be blank"}},
      {"blank of blanks is not blank",
       R"J("method": "telnet", "steps": [{"action": "send", "command": "  "}])J",
       {}},
      {"empty or absent timeout in a file is the 5 the editor shows and the worker waits",
       R"J("method": "telnet", "steps": [{"action": "read_until", "command": ">", "attribute": ""},
                                        {"action": "read_until", "command": ">"}])J",
       {}},
      {"numeric timeouts are judged by the number the editor shows",
       R"J("method": "telnet", "steps": [{"action": "read_until", "command": ">", "attribute": 12},
                                        {"action": "read_until", "command": ">", "attribute": 2.5}])J",
       {"0 steps[1].timeout: Must be a number"}},
      {"numeric set and get attributes are their numbers as text",
       R"J("method": "vavorezi", "steps": [{"action": "set", "command": {}, "attribute": 3},
                                          {"action": "get", "command": {}, "attribute": 7}],
          "columns": [{"title": "Seven", "attribute": 7}],
          "user_input": {"user_input_fields": [{"display_name": "3"}]})J",
       {}},
      {"timeout with a letter",
       R"J("method": "telnet", "steps": [{"action": "read_until", "command": ">", "attribute": "5s"}])J",
       {"0 steps[0].timeout: Must be a number"}},
      {"read_until text itself may be blank",
       R"J("method": "telnet", "steps": [{"action": "read_until", "command": "", "attribute": "12"}])J",
       {}},
      {"telnet wait",
       R"J("method": "telnet", "steps": [{"action": "wait", "command": "-1"}])J",
       {"0 steps[0].command: Must be a number"}},
      {"vavorezi wait",
       R"J("method": "vavorezi", "steps": [{"action": "wait", "command": ""}])J",
       {"0 steps[0].command: Must be a number"}},
      {"wait read as a number",
       R"J("method": "vavorezi", "steps": [{"action": "wait", "command": 3}])J",
       {}},
      {"put blank",
       R"J("method": "telnet", "steps": [{"action": "put", "command": ""}])J",
       {"0 steps[0].command: Must not be blank"}},
      {"put names no field",
       R"J("method": "telnet", "steps": [{"action": "put", "command": "Name"}],
          "user_input": {"user_input_fields": [{"display_name": "name"}]})J",
       {"0 steps[0].command: Must match an existing user input display name"}},
      {"put names a field",
       R"J("method": "telnet", "steps": [{"action": "put", "command": "Name"}],
          "user_input": {"user_input_fields": [{"display_name": "Name"}]})J",
       {}},
      {"set blank",
       R"J("method": "vavorezi", "steps": [{"action": "set", "command": {}}])J",
       {"0 steps[0].attribute: Must not be blank"}},
      {"set names no field",
       R"J("method": "vavorezi", "steps": [{"action": "set", "command": {}, "attribute": "Level "}],
          "user_input": {"user_input_fields": [{"display_name": "Level"}]})J",
       {"0 steps[0].attribute: Must match an existing user input display name"}},
      {"get blank and a column it does not feed",
       R"J("method": "vavorezi", "steps": [{"action": "get", "command": {"path": "/a"}}],
          "columns": [{"title": "A", "attribute": "a"}])J",
       {"0 steps[0].attribute: Must not be blank", "0 columns[0].attribute: " + parameter}},
      {"get names no column",
       R"J("method": "vavorezi", "steps": [{"action": "get", "command": {}, "attribute": "sn"}])J",
       {"0 steps[0].attribute: Must match an existing column attribute"}},
      {"get and column attribute validate each other",
       R"J("method": "vavorezi", "steps": [{"action": "get", "command": {}, "attribute": "sn"}],
          "columns": [{"title": "Serial", "attribute": "sn"}])J",
       {}},
      {"disco params feed columns",
       R"J("method": "vavorezi", "steps": [{"action": "disco", "command": {"params": ["model", "name"]}}],
          "columns": [{"title": "M", "attribute": "name"}, {"title": "X", "attribute": "mac"}])J",
       {"0 columns[1].attribute: " + parameter}},
      {"disco without a params list feeds nothing",
       R"J("method": "vavorezi", "steps": [{"action": "disco", "command": {"params": "name"}},
                                          {"action": "exec", "command": {"params": ["name"]}}],
          "columns": [{"title": "M", "attribute": "name"}])J",
       {"0 columns[0].attribute: " + parameter}},
      {"blank pattern",
       R"J("method": "telnet", "steps": [{"action": "regex", "regex": [{"pattern": ""}]}])J",
       {"0 steps[0].regex[0]: Must not be blank"}},
      {"unnamed group only and a pattern that does not compile",
       R"J("method": "telnet", "steps": [{"action": "regex",
          "regex": [{"pattern": "(\\d+)"}, {"pattern": "(?P<a>\\d+"}, {"pattern": "(?P<b>x)"}]}])J",
       {"0 steps[0].regex[0]: " + no_group, "0 steps[0].regex[1]: " + no_group}},
      {"Python-style named group and column fed by it",
       R"J("method": "telnet", "steps": [{"action": "regex", "regex": [{"pattern": "IP: (?P<ip>\\S+)"}]}],
          "columns": [{"title": "IP", "attribute": "ip"}, {"title": "Mask", "attribute": "IP"}])J",
       {"0 columns[1].attribute: Must reference a regex capture group"}},
      {"patterns of a step no longer a regex step still feed columns",
       R"J("method": "telnet", "steps": [{"action": "send", "command": "x",
                                         "regex": [{"pattern": "(?P<fw>\\S+)"}]}],
          "columns": [{"title": "FW", "attribute": "fw"}])J",
       {}},
      {"a pattern that does not compile feeds nothing",
       R"J("method": "telnet", "steps": [{"action": "regex", "regex": [{"pattern": "(?P<fw>\\S+"}]}],
          "columns": [{"title": "FW", "attribute": "fw"}])J",
       {"0 steps[0].regex[0]: " + no_group,
        "0 columns[0].attribute: Must reference a regex capture group"}},
      {"blank display names are both marked",
       R"J("user_input": {"user_input_fields": [{"display_name": ""}, {}]})J",
       {"0 user_input_fields[0].display_name: Must not be blank",
        "0 user_input_fields[1].display_name: Must not be blank"}},
      {"duplicate display names are both marked, exact comparison",
       R"J("user_input": {"user_input_fields": [{"display_name": "A"}, {"display_name": "A "},
                                               {"display_name": "A"}]})J",
       {"0 user_input_fields[0].display_name: Must be a unique display name",
        "0 user_input_fields[2].display_name: Must be a unique display name"}},
      {"blank title then duplicates",
       R"J("method": "telnet", "steps": [{"action": "regex", "regex": [{"pattern": "(?P<a>.)"}]}],
          "columns": [{"attribute": "a"}, {"title": "T", "attribute": "a"},
                      {"title": "T", "attribute": "a"}])J",
       {"0 columns[0].title: Must not be blank", "0 columns[1].title: Must be a unique title",
        "0 columns[2].title: Must be a unique title"}},
      {"blank column attribute",
       R"J("method": "telnet", "columns": [{"title": "T", "attribute": ""}])J",
       {"0 columns[0].attribute: Must not be blank"}},
      {"widths",
       R"J("method": "telnet", "steps": [{"action": "regex", "regex": [{"pattern": "(?P<a>.)"}]}],
          "columns": [{"title": "1", "attribute": "a", "width": ""},
                      {"title": "2", "attribute": "a", "width": "0"},
                      {"title": "3", "attribute": "a", "width": 0},
                      {"title": "4", "attribute": "a", "width": "8a"},
                      {"title": "5", "attribute": "a", "width": -5},
                      {"title": "6", "attribute": "a", "width": 80},
                      {"title": "7", "attribute": "a", "width": "80"},
                      {"title": "8", "attribute": "a", "width": "2147483647"},
                      {"title": "9", "attribute": "a", "width": "2147483648"},
                      {"title": "10", "attribute": "a", "width": "99999999999999999999"},
                      {"title": "11", "attribute": "a", "width": 9999999999999999999},
                      {"title": "12", "attribute": "a", "width": 1e20}])J",
       {"0 columns[0].width: Must not be blank", "0 columns[1].width: Width of 0 will not be shown",
        "0 columns[2].width: Width of 0 will not be shown", "0 columns[3].width: Must be a number",
        "0 columns[4].width: Must be a number", "0 columns[8].width: Must be at most 2147483647",
        "0 columns[9].width: Must be at most 2147483647",
        "0 columns[10].width: Must be at most 2147483647",
        "0 columns[11].width: Must be a number"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(invalid_of(one_command(c.members)), c.expected);
  }
}

// The first command has no name or warning, so both are blank; the second's " " values are not
// blank, since only empty text is.
TEST(ConfigValidation, ConfigurationCommandNameAndWarningMustNotBeBlank) {
  const auto config = config_of(R"J({"configuration_name": "", "commands": [
      {"method": "telnet"}, {"name": " ", "warning": " ", "method": "vavorezi"}]})J");
  EXPECT_EQ(invalid_of(config),
            (Marks{"0 configuration_name: Must not be blank", "0 name: Must not be blank",
                   "0 warning: Must not be blank"}));
}

// Marks follow the checks, not the step order: timeouts, send texts, waits, puts, then patterns,
// then display names and columns.
TEST(ConfigValidation, MarksFollowTheOrderOfTheChecksAndTheTimeoutAppearsOnce) {
  const auto config = one_command(R"J("method": "telnet", "steps": [
      {"action": "read_until", "command": ">", "attribute": "x"},
      {"action": "send", "command": "go"},
      {"action": "put", "command": "P"},
      {"action": "wait", "command": "1"},
      {"action": "regex", "regex": [{"pattern": "(?P<a>.)"}]}],
      "columns": [{"title": "T", "attribute": "a", "width": 10}],
      "user_input": {"user_input_fields": [{"display_name": "P"}]})J");
  const auto v = validate_configuration(config);
  std::vector<std::string> paths;
  for (const auto& m : v.marks) paths.push_back(field_path(m.ref));
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "configuration_name", "name", "warning", "steps[0].timeout",
                       "steps[1].command", "steps[3].command", "steps[2].command",
                       "steps[4].regex[0]", "user_input_fields[0].display_name", "columns[0].title",
                       "columns[0].attribute", "columns[0].width"}));
  // Not blank by the first check, not a number by the second: the second decides.
  EXPECT_EQ(v.find(ref(EditorField::step_timeout))->tip, "Must be a number");
  // EditorTexts maps a field to the text typed in the window, and that text is judged instead of
  // the record's value.
  const auto fixed = validate_configuration(config, {{ref(EditorField::step_timeout), "12"}});
  EXPECT_TRUE(fixed.find(ref(EditorField::step_timeout))->valid);
}

// Cross-references use the typed texts as well, so renaming one field or retyping one pattern
// affects the steps and columns that depend on it.
TEST(ConfigValidation, TypedTextsOverrideTheRecordsAndCrossReferencesUseThem) {
  const auto config = one_command(R"J("method": "telnet", "steps": [
      {"action": "put", "command": "Name"},
      {"action": "regex", "regex": [{"pattern": "(?P<ip>\\S+)"}]}],
      "columns": [{"title": "IP", "attribute": "ip", "width": 80}],
      "user_input": {"user_input_fields": [{"display_name": "Name"}]})J");
  EXPECT_EQ(invalid_of(config), Marks{});
  // A width typed with a letter never reached the record, which still says 80.
  EXPECT_EQ(invalid_of(config, {{ref(EditorField::column_width), "8a"}}),
            Marks{"0 columns[0].width: Must be a number"});
  // Renaming the field breaks the put step; retyping the pattern breaks the column.
  EXPECT_EQ(invalid_of(config, {{ref(EditorField::display_name), "Label"},
                                {ref(EditorField::pattern, 0, 1, 0), "(?P<addr>\\S+)"}}),
            (Marks{"0 steps[0].command: Must match an existing user input display name",
                   "0 columns[0].attribute: Must reference a regex capture group"}));
}

// editor_field_text gives the text the window shows: an absent timeout is "5", and the numbers 12,
// 4, 9 and 80 become their digits.
TEST(ConfigValidation, FieldsAreJudgedByTheTextTheEditorShows) {
  const auto config = one_command(R"J("method": "telnet", "steps": [
      {"action": "read_until", "command": ">"},
      {"action": "read_until", "command": ">", "attribute": 12},
      {"action": "send", "command": 4}],
      "columns": [{"title": "T", "attribute": 9, "width": 80}])J");
  struct Case {
    FieldRef field;
    std::string shown;
  } cases[] = {
      {ref(EditorField::step_timeout, 0, 0), "5"}, {ref(EditorField::step_timeout, 0, 1), "12"},
      {ref(EditorField::step_main, 0, 2), "4"},    {ref(EditorField::column_attribute), "9"},
      {ref(EditorField::column_width), "80"},
  };
  // The column attribute 9 has no regex step to feed it; it is marked only in the typed-text check
  // below, since only invalid marks are listed there.
  for (const auto& c : cases) EXPECT_EQ(editor_field_text(config, c.field), c.shown);
  // A timeout the user clears in the window is empty, not the "5" of an empty file.
  EXPECT_EQ(invalid_of(config, {{ref(EditorField::step_timeout), ""}}),
            (Marks{"0 steps[0].timeout: Must be a number",
                   "0 columns[0].attribute: Must reference "
                   "a regex capture group"}));
}

TEST(ConfigValidation, WidthTextsTheEditorCanStore) {
  // column_width_from_text takes digits only, with leading zeros allowed, up to 2147483647. A
  // sign, a space, a letter, an empty text or an overflow gives nullopt, while "0" is storable
  // even though validation warns about it.
  const std::pair<std::string, std::optional<int>> cases[] = {
      {"80", 80},
      {"0", 0},
      {"0080", 80},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"00000000002147483647", 2147483647},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"8a", std::nullopt},
      {"-5", std::nullopt},
      {" 80", std::nullopt},
  };
  for (const auto& [text, width] : cases) EXPECT_EQ(column_width_from_text(text), width) << text;
}

TEST(ConfigValidation, FilesOutsideTheEditorsChoiceListsAreRefusedWithTheReason) {
  // editor_refusal returns nullopt when the editor can show the file, otherwise a reason naming
  // the command and the value. An absent method reads as "", branch is refused under telnet, and
  // send is refused under vavorezi.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"J("method": "telnet", "steps": [{"action": "send"}], "columns": [{"justification": "left"}])J",
       std::nullopt},
      {R"J("method": "ssh")J",
       "The command \"C\" has the method \"ssh\"; the editor knows \"telnet\" and \"vavorezi\" "
       "only."},
      {R"J("steps": [])J",
       "The command \"C\" has the method \"\"; the editor knows \"telnet\" and \"vavorezi\" only."},
      {R"J("method": "telnet", "steps": [{"action": "branch"}])J",
       "The command \"C\" has a step with the action \"branch\", which the editor cannot show."},
      {R"J("method": "vavorezi", "steps": [{"action": "send"}])J",
       "The command \"C\" has a step with the action \"send\", which the editor cannot show."},
      {R"J("method": "vavorezi", "columns": [{"justification": "Left"}])J",
       "The command \"C\" has a column with the justification Left; the editor knows \"left\", "
       "\"center\" and \"right\" only."},
  };
  for (const auto& [members, refusal] : cases)
    EXPECT_EQ(editor_refusal(one_command(members)), refusal) << members;
}

// Structure controls turn off while any step's main text fails to parse as JSON. A null body shows
// as "null", which parses, so nothing is marked.
TEST(ConfigValidation, UnparsableJsonIsMarkedAndTurnsStructureControlsOff) {
  const auto config = config_of(R"J({"configuration_name": "Lab", "commands": [
      {"name": "A", "warning": "w", "method": "vavorezi",
       "steps": [{"action": "exec", "command": {"command": "reboot"}}]},
      {"name": "B", "warning": "w", "method": "vavorezi",
       "steps": [{"action": "disco", "command": {"params": ["name"]}},
                 {"action": "exec", "command": null}],
       "columns": [{"title": "N", "attribute": "name"}]}]})J");
  const auto clean = validate_configuration(config);
  EXPECT_TRUE(clean.structure_controls_enabled);
  EXPECT_EQ(invalid_of(config), Marks{});  // a null body is written "null", which parses

  // Command 1's first step gets a JSON text that is never closed.
  const EditorTexts broken = {{ref(EditorField::step_main, 1, 0), R"J({"params": ["name")J"}};
  const auto v = validate_configuration(config, broken);
  EXPECT_FALSE(v.structure_controls_enabled);
  // The column still finds "name" in the body the record kept from the last text that parsed.
  EXPECT_EQ(invalid_of(config, broken), Marks{"1 steps[0].command: " + json_tip()});

  // Empty text, single quotes, a trailing comma and a truncated literal all fail to parse. Any
  // JSON value padded with spaces passes, arrays included.
  for (const char* text : {"", "{'a': 1}", "{\"a\": 1,}", "nul"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(validate_configuration(config, {{ref(EditorField::step_main, 0, 0), text}})
                     .structure_controls_enabled);
  }
  EXPECT_TRUE(validate_configuration(config, {{ref(EditorField::step_main, 0, 0), " [1, 2] "}})
                  .structure_controls_enabled);
}

// second_text_enabled has entries only for set steps whose command is an object: with a value
// member the second text is disabled, and without one it is enabled. The array body and the get
// step have no entry.
TEST(ConfigValidation, SetStepSecondTextEnablingFollowsTheValueMember) {
  const auto config = one_command(R"J("method": "vavorezi", "steps": [
      {"action": "set", "command": {"path": "/a", "value": 1}, "attribute": ""},
      {"action": "set", "command": {"path": "/b"}, "attribute": "L"},
      {"action": "set", "command": [1], "attribute": "L"},
      {"action": "get", "command": {"value": 1}, "attribute": "g"}],
      "columns": [{"title": "G", "attribute": "g"}],
      "user_input": {"user_input_fields": [{"display_name": "L"}]})J");
  const auto v = validate_configuration(config);
  const std::map<FieldRef, bool> expected = {{ref(EditorField::step_second, 0, 0), false},
                                             {ref(EditorField::step_second, 0, 1), true}};
  EXPECT_EQ(v.second_text_enabled, expected);
  // Disabled, yet still checked.
  EXPECT_EQ(invalid_of(config), Marks{"0 steps[0].attribute: Must not be blank"});

  // An unparsable text leaves the enabled state alone; a typed object decides it.
  const auto typed =
      validate_configuration(config, {{ref(EditorField::step_main, 0, 0), "{"},
                                      {ref(EditorField::step_main, 0, 1), R"J({"value": "x"})J"}});
  EXPECT_FALSE(typed.second_text_enabled.contains(ref(EditorField::step_second, 0, 0)));
  EXPECT_FALSE(typed.second_text_enabled.at(ref(EditorField::step_second, 0, 1)));
}

// The path never includes the command index. item picks the step, field or column, and pattern
// picks the entry in that step's regex list.
TEST(ConfigValidation, FieldPaths) {
  const std::pair<FieldRef, const char*> cases[] = {
      {ref(EditorField::configuration_name), "configuration_name"},
      {ref(EditorField::command_name, 2), "name"},
      {ref(EditorField::warning, 1), "warning"},
      {ref(EditorField::step_main, 0, 3), "steps[3].command"},
      {ref(EditorField::step_timeout, 0, 3), "steps[3].timeout"},
      {ref(EditorField::step_second, 0, 3), "steps[3].attribute"},
      {ref(EditorField::pattern, 0, 3, 1), "steps[3].regex[1]"},
      {ref(EditorField::display_name, 0, 1), "user_input_fields[1].display_name"},
      {ref(EditorField::column_title, 0, 1), "columns[1].title"},
      {ref(EditorField::column_attribute, 0, 1), "columns[1].attribute"},
      {ref(EditorField::column_width, 0, 1), "columns[1].width"},
  };
  for (const auto& [r, path] : cases) EXPECT_EQ(field_path(r), path);
}

// Tips may span paragraphs separated by a blank line; the regex tip's second paragraph names the
// group-to-column rule.
TEST(ConfigValidation, LongTipsHaveTheirParagraphs) {
  EXPECT_EQ(parameter_tip(), R"J(Must reference a "disco" params item or "get" attribute)J");
  EXPECT_TRUE(json_tip().starts_with("Must be valid JSON\n\n Please validate at https://"));
  const std::string regex = regex_tip();
  const auto first = regex.find("\n\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(regex.substr(first + 2, regex.find("\n\n", first + 2) - first - 2),
            "The capture group name will need to match the column name.");
  EXPECT_NE(regex.find("\n\nPlease verify regex here: https://"), std::string::npos);
}

}  // namespace
}  // namespace tavrin
