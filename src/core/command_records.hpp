// Records of a command-definition file: a configuration groups commands; a command holds steps,
// result columns and user-input fields. Read with from_json, written with the record writer.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin {

using ordered_json = nlohmann::ordered_json;

struct Command;

struct Regex {
  std::optional<std::string> pattern;
  void from_json(const ordered_json& j);
  void remove_ui_attributes_for_saving() {}
};

struct Choice {
  std::string user_choice;
  std::shared_ptr<Command> command;  // null when absent
  void from_json(const ordered_json& j);
};

struct Branch {
  std::string user_input_field;
  std::vector<Choice> choices;
  void from_json(const ordered_json& j);
};

struct Step {
  std::optional<std::string> action;
  // Telnet: a string; VAvorezi: the message body; "wait": digits as a string (a number is read
  // too). Null when absent.
  ordered_json command;
  bool add_cr = true;
  std::vector<Regex> regex;
  std::optional<Branch> branch;
  // A non-string in a file is kept as read (no type check on load); workers convert on use.
  ordered_json attribute = "";
  // Filled at dispatch with the user's value for the field this step refers to; never saved.
  std::optional<std::string> stored_value;
  void from_json(const ordered_json& j);
  void remove_ui_attributes_for_saving() { stored_value.reset(); }
  // attribute as text ("" when it is not a string).
  std::string attribute_text() const;
  // command as text ("" when null; other JSON written compactly).
  std::string command_text() const;
};

struct Column {
  ordered_json title = "";
  ordered_json attribute = "";
  ordered_json width = 120;  // not validated on load: a bad width drops the column in the list
  ordered_json justification = "center";
  void from_json(const ordered_json& j);
  void remove_ui_attributes_for_saving() {}
  // The unit attribute holding this column's values: title lower-cased, spaces -> '_'.
  std::string get_attribute() const;
  std::string title_text() const;
  std::string attribute_text() const;
};

struct UserInputField {
  std::optional<std::string> display_name;
  ordered_json input_type;  // null when absent
  std::string default_value;
  ordered_json options = ordered_json::array();
  void from_json(const ordered_json& j);
  void remove_ui_attributes_for_saving() {}
};

struct UserInput {
  std::optional<bool> once_per_group;
  std::vector<UserInputField> user_input_fields;
  void from_json(const ordered_json& j);
};

struct Command {
  std::optional<std::string> name;
  std::optional<std::string> warning;
  bool show_warning = false;
  std::optional<std::string> method;
  std::string description;
  std::vector<Step> steps;
  std::vector<Column> columns;
  UserInput user_input;
  ordered_json confirm;       // null when absent
  ordered_json command_type;  // null when absent
  // Runtime only: the file to send for file-transfer jobs.
  std::optional<std::string> file_path;
  void from_json(const ordered_json& j);
  void remove_ui_attributes_for_saving();
};

struct ConfigurationFile {
  std::optional<std::string> configuration_name;
  ordered_json enabled = false;  // only a JSON true enables the file
  std::vector<Command> commands;
  void from_json(const ordered_json& j);
  bool is_enabled() const { return enabled.is_boolean() && enabled.get<bool>(); }
};

// Thrown by from_json when a record cannot be built (a non-object where a record is expected,
// a non-array where a list of records is expected).
struct RecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The naming rule shared by columns, the list and the workers.
std::string convert_title_to_attribute(const std::string& title);

// Record writer: declared order, nulls left out at record level (kept inside JSON values).
ordered_json to_json(const Regex& r);
ordered_json to_json(const Choice& c);
ordered_json to_json(const Branch& b);
ordered_json to_json(const Step& s);
ordered_json to_json(const Column& c);
ordered_json to_json(const UserInputField& f);
ordered_json to_json(const UserInput& u);
ordered_json to_json(const Command& c);
ordered_json to_json(const ConfigurationFile& f);

// Group name -> commands, groups in order of first appearance.
struct CommandMap {
  std::vector<std::pair<std::optional<std::string>, std::vector<Command>>> groups;
  std::vector<Command>* find(const std::optional<std::string>& name);
  std::vector<Command>& get_or_add(const std::optional<std::string>& name);
  bool empty() const { return groups.empty(); }
};

}  // namespace tavrin
