// tavrin-cli check: the editor's checks over command files, for scripts and reviews. A file is
// read exactly as the application and its editor read it, and each field is judged by the text
// the editor shows for it, so a file refused or marked here is refused or marked there too.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli_commands.hpp"
#include "core/command_loader.hpp"
#include "core/config_validation.hpp"
#include "core/utf8_path.hpp"

namespace tavrin::cli {

namespace {

// The loader words its box for a person ("Unable read commands from this file", the path, the
// reason); a line that already names the file needs only the reason.
std::string reason_of(const std::string& box_text, const std::string& path) {
  const std::string lead = "Unable read commands from this file\n" + path + "\n";
  return box_text.starts_with(lead) ? box_text.substr(lead.size()) : box_text;
}

void print_refused(const std::string& path, const std::string& reason) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["file"] = path;
  line["error"] = reason;
  print_json_line(line);
}

std::optional<ConfigurationFile> load(const std::string& path) {
  const std::filesystem::path file = path_from_utf8(path);
  ordered_json json;
  try {
    json = read_command_file(file);
  } catch (const std::exception& e) {
    print_refused(path, e.what());
    return std::nullopt;
  }
  std::string box_text;
  LoaderCallbacks callbacks;
  callbacks.show_error = [&](const std::string&, const std::string& text) { box_text = text; };
  auto config = open_configuration_file(json, file, callbacks);
  if (!config) print_refused(path, reason_of(box_text, utf8_of(file)));
  return config;
}

}  // namespace

int check_subcommand(const CliOptions& options) {
  bool clean = true;
  for (const std::string& path : options.files) {
    const auto config = load(path);
    if (!config) {
      clean = false;
      continue;
    }
    // A file the editor cannot show is refused there, so it is refused here with its words.
    if (auto refusal = editor_refusal(*config)) {
      print_refused(path, *refusal);
      clean = false;
      continue;
    }
    for (const FieldMark& mark : validate_configuration(*config).invalid()) {
      clean = false;
      nlohmann::ordered_json line = nlohmann::ordered_json::object();
      line["file"] = path;
      if (mark.ref.field == EditorField::configuration_name)
        line["command"] = nullptr;
      else
        line["command"] = config->commands.at(mark.ref.command).name.value_or("");
      line["field"] = field_path(mark.ref);
      line["message"] = mark.tip;
      print_json_line(line);
    }
  }
  return clean ? 0 : 1;
}

}  // namespace tavrin::cli
