// Command-file listing and the "enabled" rewrite of the selection dialog.
#include "core/command_file_selection.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/utf8_path.hpp"

namespace tavrin {

namespace {

using ordered_json = nlohmann::ordered_json;

// Reads the whole file as bytes and parses it keeping key order; library parse errors are rethrown
// as std::runtime_error with the library's message, so callers catch one type.
ordered_json read_json(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + utf8_of(path));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    return ordered_json::parse(text);
  } catch (const ordered_json::exception& e) {
    throw std::runtime_error(e.what());
  }
}

}  // namespace

std::vector<std::filesystem::path> json_files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // The error_code forms never throw: a missing or unreadable folder sets ec and the loop never
  // starts, and an error while advancing ends it with the paths found so far.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto name = utf8_of(it->path().filename());
    // Compares the last five bytes of the UTF-8 name, so "a.json" and ".json" match but "a.JSON"
    // does not.
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0)
      out.push_back(it->path());
  }
  return out;
}

CommandFileEntry read_command_file_entry(const std::filesystem::path& path) {
  ordered_json doc = read_json(path);
  if (!doc.is_object()) throw std::runtime_error("the file does not hold a JSON object");
  auto commands = doc.find("commands");
  if (commands == doc.end() || !commands->is_array())
    throw std::runtime_error("the file has no \"commands\" list");
  CommandFileEntry entry;
  entry.path = path;
  auto enabled = doc.find("enabled");
  // Any other value, such as the string "true", a number or a missing key, counts as disabled.
  entry.enabled = enabled != doc.end() && enabled->is_boolean() && enabled->get<bool>();
  for (const auto& c : *commands) {
    // find is called only on an object; for anything else name is set to c.end() so the check
    // below throws. The first bad command rejects the whole file.
    auto name = c.is_object() ? c.find("name") : c.end();
    if (!c.is_object() || name == c.end() || !name->is_string())
      throw std::runtime_error("a command has no \"name\"");
    entry.command_names.push_back(name->get<std::string>());
  }
  return entry;
}

std::string commands_tooltip(const std::vector<std::string>& names) {
  std::string text = "Commands Available\n==============\n\n";
  for (const auto& n : names) text += n + "\n";
  return text;
}

void write_command_file_enabled(const std::filesystem::path& path, bool enabled) {
  ordered_json doc = read_json(path);
  if (!doc.is_object()) throw std::runtime_error("the file does not hold a JSON object");
  // On an ordered object this replaces an existing value where it stands and appends a missing key
  // after the others.
  doc["enabled"] = enabled;
  const std::string text = dump_indented(doc);

  auto temp = path;
  // The temp file sits beside the target, e.g. "net.json.saving", so the rename stays on one file
  // system.
  temp += ".saving";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + utf8_of(temp));
    out << text;
    // Flushing before the state check makes a failed write of the buffered text show up here
    // rather than pass unnoticed when the stream closes.
    out.flush();
    if (!out) {
      // The stream is closed before remove so the file is no longer held open.
      out.close();
      std::filesystem::remove(temp);
      throw std::runtime_error("cannot write " + utf8_of(temp));
    }
  }
  std::error_code ec;
  // Keep the file's permission bits: the rename puts a new file in its place.
  auto perms = std::filesystem::status(path, ec).permissions();
  // If the target's status cannot be read, the temp file keeps the permissions it was created
  // with; a failure to copy them is ignored as well.
  if (!ec) std::filesystem::permissions(temp, perms, ec);
  ec.clear();
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    // The message is kept before ec is reused by the cleanup remove.
    const std::string why = ec.message();
    std::filesystem::remove(temp, ec);
    throw std::runtime_error("cannot replace " + utf8_of(path) + ": " + why);
  }
}

}  // namespace tavrin
