// The text of a command file as the editor saves it. The editor's fields are texts, so what it
// writes is what its controls hold: a name or warning the file lacked comes back as "", a Telnet
// step's argument (and the seconds of any "wait") as text. Run-time values never reach the file.
#include <string>

#include "core/config_validation.hpp"
#include "core/json_text.hpp"

namespace tavrin {
namespace {

std::string text_of(const ordered_json& v) {
  return display_text(v);
}

bool has_text_argument(const Step& s) {
  static const char* const kTextActions[] = {"send", "read_until", "wait", "put", "press"};
  for (const char* a : kTextActions)
    if (s.action == a) return true;
  return false;
}

ordered_json step_json(const Step& s) {
  ordered_json o = to_json(s);
  o.erase("stored_value");
  if (has_text_argument(s) && o.contains("command")) o["command"] = text_of(s.command);
  return o;
}

ordered_json command_json(const Command& c) {
  ordered_json o = ordered_json::object();
  o["name"] = c.name.value_or("");
  o["warning"] = c.warning.value_or("");
  o["show_warning"] = c.show_warning;
  if (c.method) o["method"] = *c.method;
  o["description"] = c.description;
  ordered_json steps = ordered_json::array();
  for (const auto& s : c.steps) steps.push_back(step_json(s));
  o["steps"] = std::move(steps);
  ordered_json columns = ordered_json::array();
  for (const auto& col : c.columns) {
    ordered_json j = to_json(col);
    j["title"] = col.title_text();
    j["attribute"] = col.attribute_text();
    columns.push_back(std::move(j));
  }
  o["columns"] = std::move(columns);
  ordered_json user_input = to_json(c.user_input);
  for (std::size_t i = 0; i < c.user_input.user_input_fields.size(); ++i) {
    const auto& field = c.user_input.user_input_fields[i];
    ordered_json& j = user_input["user_input_fields"][i];
    if (!field.display_name) {
      // The writer leaves a null out; the editor's text box gives "" in first place.
      ordered_json fixed = ordered_json::object();
      fixed["display_name"] = "";
      for (auto& [key, value] : j.items()) fixed[key] = value;
      j = std::move(fixed);
    }
  }
  o["user_input"] = std::move(user_input);
  if (!c.confirm.is_null()) o["confirm"] = c.confirm;
  if (!c.command_type.is_null()) o["command_type"] = c.command_type;
  return o;
}

}  // namespace

std::string configuration_file_text(const ConfigurationFile& config, const std::string& line_end) {
  ordered_json file = ordered_json::object();
  file["configuration_name"] = config.configuration_name.value_or("");
  file["enabled"] = config.is_enabled();
  ordered_json commands = ordered_json::array();
  for (const auto& c : config.commands) commands.push_back(command_json(c));
  file["commands"] = std::move(commands);

  // Strings escape their line feeds, so every LF of the indented text ends a line.
  const std::string text = dump_indented(file);
  if (line_end == "\n") return text;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char ch : text) {
    if (ch == '\n')
      out += line_end;
    else
      out += ch;
  }
  return out;
}

std::string platform_line_end() {
#ifdef _WIN32
  return "\r\n";
#else
  return "\n";
#endif
}

}  // namespace tavrin
