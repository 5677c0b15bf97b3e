// Command-file records: reading rules, the record writer's exact text, the column naming rule.
#include <gtest/gtest.h>

#include "core/command_records.hpp"
#include "core/json_text.hpp"

namespace tavrin {
namespace {

// Any error from ordered_json::parse or a RecordError from from_json reaches the caller, which the
// shape test relies on.
ConfigurationFile read_file(const char* text) {
  ConfigurationFile f;
  f.from_json(ordered_json::parse(text));
  return f;
}

// Given only a title, the writer fills the defaults; attribute is written as "" rather than the
// name derived from "Port", so the writer does not apply the naming rule.
TEST(CommandRecords, ColumnPortIsWrittenWithDefaultsAndNoWidgetReferences) {
  Column c;
  c.from_json(ordered_json::parse(R"({"title": "Port"})"));
  EXPECT_EQ(dump_indented(to_json(c)),
            "{\n"
            "    \"title\": \"Port\",\n"
            "    \"attribute\": \"\",\n"
            "    \"width\": 120,\n"
            "    \"justification\": \"center\"\n"
            "}");
}

TEST(CommandRecords, StepAndUserInputWrittenInDeclaredOrderWithEmptyArraysAndNestedNulls) {
  Command c;
  c.from_json(ordered_json::parse(R"({
    "user_input": {"user_input_fields": [{"display_name": "Ch\u00e9"}]},
    "steps": [{"attribute": "x", "command": {"path": "/a", "value": null}, "action": "set"}],
    "name": "Set", "stored_value": "ignored key on a command", "confirm": null
  })"));
  EXPECT_EQ(dump_indented(to_json(c)), R"({
    "name": "Set",
    "show_warning": false,
    "description": "",
    "steps": [
        {
            "action": "set",
            "command": {
                "path": "/a",
                "value": null
            },
            "add_cr": true,
            "regex": [],
            "attribute": "x"
        }
    ],
    "columns": [],
    "user_input": {
        "user_input_fields": [
            {
                "display_name": "Ch\u00e9",
                "default_value": "",
                "options": []
            }
        ]
    }
})");
}

// A file already in writer form comes back unchanged: the second choice without a command stays
// without one, the numeric attribute 12 stays a number, and confirm and command_type are kept.
TEST(CommandRecords, WholeFileRoundTripsThroughTheWriter) {
  const char* text = R"J({
    "configuration_name": "Lab",
    "enabled": true,
    "commands": [
        {
            "name": "Pick",
            "warning": "Sure?",
            "show_warning": true,
            "method": "telnet",
            "description": "d",
            "steps": [
                {
                    "action": "branch",
                    "add_cr": false,
                    "regex": [
                        {
                            "pattern": "(?P<a>\\d+)"
                        }
                    ],
                    "branch": {
                        "user_input_field": "mode",
                        "choices": [
                            {
                                "user_choice": "1",
                                "command": {
                                    "name": "inner",
                                    "show_warning": false,
                                    "description": "",
                                    "steps": [],
                                    "columns": [],
                                    "user_input": {
                                        "user_input_fields": []
                                    }
                                }
                            },
                            {
                                "user_choice": "2"
                            }
                        ]
                    },
                    "attribute": 12
                }
            ],
            "columns": [],
            "user_input": {
                "once_per_group": false,
                "user_input_fields": []
            },
            "confirm": "yes",
            "command_type": "command"
        }
    ]
})J";
  ConfigurationFile f = read_file(text);
  ASSERT_EQ(f.commands.size(), 1u);
  ASSERT_TRUE(f.commands[0].steps[0].branch);
  EXPECT_EQ(f.commands[0].steps[0].branch->choices.size(), 2u);
  // Whole-text equality pins key order, four-space indentation and the absence of a final newline.
  EXPECT_EQ(dump_indented(to_json(f)), text);
}

// Plain fields take what they are given without a type check. 7 becomes "7", the name array
// becomes its JSON text, "yes" and 0 leave the flags at false and true, a null description gives
// "", and an unknown key disappears on writing.
TEST(CommandRecords, UnknownKeysIgnoredAndPlainValuesTakenWithoutTypeCheck) {
  ConfigurationFile f = read_file(R"({"configuration_name": 7, "extra": {"x": 1},
    "commands": [{"name": ["a", 1], "show_warning": "yes", "description": null, "method": "telnet",
                  "columns": [{"title": "W", "width": "wide"}],
                  "steps": [{"action": "wait", "command": 5, "add_cr": 0}], "mystery": true}]})");
  EXPECT_EQ(f.configuration_name, "7");
  const Command& c = f.commands.at(0);
  EXPECT_EQ(c.name, "[\"a\", 1]");  // non-string text fields keep their JSON text
  EXPECT_FALSE(c.show_warning);     // a non-boolean leaves the flag at its default
  EXPECT_EQ(c.description, "");
  EXPECT_EQ(c.columns.at(0).width, "wide");  // kept as read; the list drops the column later
  EXPECT_EQ(c.steps.at(0).command, 5);
  EXPECT_TRUE(c.steps.at(0).add_cr);
  EXPECT_EQ(c.steps.at(0).command_text(), "5");
  EXPECT_FALSE(ordered_json(to_json(c)).contains("mystery"));
  EXPECT_FALSE(f.is_enabled());
}

// Only the JSON boolean true enables a file; the string "true", the number 1 and a missing key all
// leave it disabled.
TEST(CommandRecords, EnabledOnlyByJsonTrue) {
  EXPECT_TRUE(read_file(R"({"enabled": true})").is_enabled());
  EXPECT_FALSE(read_file(R"({"enabled": "true"})").is_enabled());
  EXPECT_FALSE(read_file(R"({"enabled": 1})").is_enabled());
  EXPECT_FALSE(read_file(R"({})").is_enabled());
}

// Each message is "path: expected an X, found Y". The path gives zero-based indexes through the
// earlier, well-formed elements; for example, commands[1].steps[1] follows a valid first command
// and step. A wrong top-level value has no path at all.
TEST(CommandRecords, RecordShapedKeysRejectWrongShapesWithTheirPlace) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"commands": {"name": "x"}})", "commands: expected an array, found object"},
      {R"({"commands": null})", "commands: expected an array, found null"},
      {R"({"commands": ["x"]})", "commands[0]: expected an object, found string"},
      {R"({"commands": [{"user_input": null}]})",
       "commands[0].user_input: expected an object, found null"},
      {R"({"commands": [{"columns": [1]}]})",
       "commands[0].columns[0]: expected an object, found number"},
      {R"({"commands": [{}, {"steps": [{}, {"branch": null}]}]})",
       "commands[1].steps[1].branch: expected an object, found null"},
      {R"({"commands": [{"steps": [{"regex": "x"}]}]})",
       "commands[0].steps[0].regex: expected an array, found string"},
      {R"({"commands": [{"steps": [{"branch": {"choices": [{"command": null}]}}]}]})",
       "commands[0].steps[0].branch.choices[0].command: expected an object, found null"},
      {R"({"commands": [{"user_input": {"user_input_fields": [[]]}}]})",
       "commands[0].user_input.user_input_fields[0]: expected an object, found array"},
      {R"([1, 2])", "expected an object, found array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      read_file(c.json);
      ADD_FAILURE() << "no error";
    } catch (const RecordError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // An absent key is fine; an empty object for commands is not an array either.
  EXPECT_NO_THROW(read_file(R"({"commands": [{"name": "n"}]})"));
  // An empty object is still an object, so it is refused where an array is required.
  EXPECT_THROW(read_file(R"({"commands": {}})"), RecordError);
}

// The title is lower-cased, including non-ASCII letters such as Ä, Greek and Cyrillic. Each space
// becomes one underscore, so leading, doubled and trailing spaces stay visible, and other
// characters such as '-' are kept.
TEST(CommandRecords, ColumnAttributeNamingRule) {
  struct Case {
    const char* title;
    const char* attribute;
  };
  const Case cases[] = {
      {"Serial Number", "serial_number"},
      {" Serial", "_serial"},
      {"Firmware  Version", "firmware__version"},
      {"MAC-ID", "mac-id"},
      {"Gerät Ä", "gerät_ä"},
      {"ΑΒΓ", "αβγ"},
      {"Ошибка", "ошибка"},
      {"trailing ", "trailing_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_title_to_attribute(c.title), c.attribute) << c.title;
    Column col;
    col.title = c.title;
    // A column whose attribute is left at its default yields the converted title.
    EXPECT_EQ(col.get_attribute(), c.attribute);
  }
}

// remove_ui_attributes_for_saving clears file_path and every stored_value, down to a step inside a
// command nested in a branch choice.
TEST(CommandRecords, RemovingRuntimeFieldsClearsStoredValuesDeepInside) {
  Command c;
  c.from_json(ordered_json::parse(R"({"file_path": "/tmp/f.bin", "steps": [
      {"action": "put", "stored_value": "secret"},
      {"branch": {"choices": [{"command": {"steps": [{"stored_value": "deep"}]}}]}}]})"));
  EXPECT_EQ(c.steps[0].stored_value, "secret");
  c.remove_ui_attributes_for_saving();
  EXPECT_FALSE(c.file_path);
  EXPECT_FALSE(c.steps[0].stored_value);
  EXPECT_FALSE(c.steps[1].branch->choices[0].command->steps[0].stored_value);
  // Once cleared, stored_value is absent from the written step; the compact form separates entries
  // with ", " and ": ".
  EXPECT_EQ(dump_compact(to_json(c.steps[0])),
            R"({"action": "put", "add_cr": true, "regex": [], "attribute": ""})");
}

// get_or_add returns the existing vector for a repeated name, so B's two pushes share one group.
// Merely asking for "A" creates an empty group, and groups keep first-appearance order.
TEST(CommandRecords, CommandMapKeepsFirstAppearanceOrderAndNullName) {
  CommandMap m;
  m.get_or_add("B").push_back(Command{});
  m.get_or_add(std::nullopt).push_back(Command{});
  m.get_or_add("A");
  m.get_or_add("B").push_back(Command{});
  ASSERT_EQ(m.groups.size(), 3u);
  EXPECT_EQ(m.groups[0].first, "B");
  EXPECT_EQ(m.groups[0].second.size(), 2u);
  EXPECT_EQ(m.groups[1].first, std::nullopt);
  EXPECT_EQ(m.find(std::nullopt)->size(), 1u);
  // find gives nullptr for a name that was never added.
  EXPECT_EQ(m.find("C"), nullptr);
}

}  // namespace
}  // namespace tavrin
