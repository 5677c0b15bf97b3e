// Reading and writing the records of command-definition files.
//
// Reading keeps what the file says: known keys that hold plain values are taken without a type
// check (text fields keep a non-string as its compact JSON text, flags keep their default), so a
// file with odd values still loads and fails only where the value is used. Keys that hold
// records or lists of records must have the right shape, because nothing could be built from
// anything else; those failures name the place in the file so the user can find it.
#include "core/command_records.hpp"

#include <cstdint>
#include <string>

#include "core/json_text.hpp"

namespace tavrin {
namespace {

// Builds messages like "commands[2]: expected an object, found string", using the JSON type name
// the library reports.
[[noreturn]] void fail_shape(const std::string& where, const char* expected,
                             const ordered_json& found) {
  throw RecordError(where + ": expected " + expected + ", found " + found.type_name());
}

// Prefixes the location of a nested failure ("commands[2].steps[0].branch: ...").
[[noreturn]] void rethrow_within(const std::string& where, const RecordError& e) {
  // Each nesting level adds its own prefix: a bad "steps" value in the third command fails first
  // as "steps: expected an array, found number" and reaches the caller as "commands[2].steps:
  // expected an array, found number".
  throw RecordError(where + "." + e.what());
}

void require_object(const ordered_json& j) {
  // No location is added here; nested records are shape-checked by read_record or append_records
  // before from_json runs, so this message only comes from a record read directly at the top.
  if (!j.is_object()) throw RecordError(std::string("expected an object, found ") + j.type_name());
}

// Null makes the field absent; a number such as 42 becomes the text "42" and an object or array
// its compact JSON text.
void read_text(std::optional<std::string>& field, const ordered_json& v) {
  if (v.is_null())
    field.reset();
  else if (v.is_string())
    field = v.get_ref<const std::string&>();
  else
    field = dump_compact(v);
}

// Same rules as the optional form, except that null gives an empty string.
void read_text(std::string& field, const ordered_json& v) {
  if (v.is_null())
    field.clear();
  else if (v.is_string())
    field = v.get_ref<const std::string&>();
  else
    field = dump_compact(v);
}

void read_flag(bool& field, const ordered_json& v) {
  // A non-boolean value, such as "yes" or 1, leaves the field's current value.
  if (v.is_boolean()) field = v.get<bool>();
}

void read_flag(std::optional<bool>& field, const ordered_json& v) {
  // Null makes the flag absent; any other non-boolean value leaves it as it was.
  if (v.is_null())
    field.reset();
  else if (v.is_boolean())
    field = v.get<bool>();
}

template <class Record>
void read_record(Record& out, const std::string& key, const ordered_json& v) {
  // The shape is checked here so the error names key; the record's own require_object then always
  // passes.
  if (!v.is_object()) fail_shape(key, "an object", v);
  try {
    out.from_json(v);
  } catch (const RecordError& e) {
    rethrow_within(key, e);
  }
}

template <class Record>
void append_records(std::vector<Record>& out, const std::string& key, const ordered_json& v) {
  if (!v.is_array()) fail_shape(key, "an array", v);
  std::size_t index = 0;
  for (const auto& element : v) {
    // Indexes count from zero over every element, so the third element is reported as "key[2]".
    std::string where = key + "[" + std::to_string(index++) + "]";
    if (!element.is_object()) fail_shape(where, "an object", element);
    // Each element starts from a default-constructed record; records read before a failing element
    // stay appended to out.
    Record r;
    try {
      r.from_json(element);
    } catch (const RecordError& e) {
      rethrow_within(where, e);
    }
    out.push_back(std::move(r));
  }
}

// The non-throwing counterpart of read_text for fields kept as raw JSON.
std::string text_of_json(const ordered_json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get_ref<const std::string&>();
  return dump_compact(v);
}

// Writes the key only when a value is set, so an absent optional leaves no key in the output.
void put_if(ordered_json& out, const char* key, const std::optional<std::string>& v) {
  if (v) out[key] = *v;
}
void put_if(ordered_json& out, const char* key, const std::optional<bool>& v) {
  if (v) out[key] = *v;
}
void put_if(ordered_json& out, const char* key, const ordered_json& v) {
  // A field holding JSON null, whether the key was missing or null in the file, is left out of the
  // output.
  if (!v.is_null()) out[key] = v;
}

template <class Record>
ordered_json array_of(const std::vector<Record>& records) {
  // Always an array, so an empty list is written as [].
  ordered_json a = ordered_json::array();
  for (const auto& r : records) a.push_back(to_json(r));
  return a;
}

// Appends the lower-case form of code point cp as UTF-8. Covers the scripts a column title is
// realistically written in (Latin, Greek, Cyrillic); other code points are kept.
std::uint32_t lower_code_point(std::uint32_t cp) {
  // ASCII capitals move up by 0x20; every other ASCII code point stays unchanged.
  if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
  if (cp < 0x80) return cp;
  // Latin-1 capitals U+00C0 to U+00DE lie 0x20 below their lower-case forms; U+00D7 is skipped
  // because it is the multiplication sign.
  if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) return cp + 0x20;
  // In Latin Extended-A capitals are mostly on even code points with the lower case one above
  // (U+0100 to U+0101); the two ranges below have them on odd ones instead (U+0139 to U+013A).
  if (cp >= 0x100 && cp <= 0x17F) {
    // These code points have no single partner in this pairing and are returned as they are.
    if (cp == 0x130 || cp == 0x131 || cp == 0x138 || cp == 0x149 || cp == 0x17F) return cp;
    // U+0178 is the capital of U+00FF, which lies outside this block.
    if (cp == 0x178) return 0xFF;
    bool odd_upper = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
    if (odd_upper) return (cp & 1) ? cp + 1 : cp;
    return (cp & 1) ? cp : cp + 1;
  }
  // Greek capitals map 0x20 up (U+0391 to U+03B1); U+03A2 is unassigned.
  if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 0x20;
  // The accented Greek capitals have irregular offsets, so each group is mapped on its own: U+0388
  // plus 0x25 gives U+03AD.
  if (cp == 0x386) return 0x3AC;
  if (cp >= 0x388 && cp <= 0x38A) return cp + 0x25;
  if (cp == 0x38C) return 0x3CC;
  if (cp == 0x38E || cp == 0x38F) return cp + 0x3F;
  // Cyrillic U+0400 to U+040F pair with U+0450 to U+045F, and U+0410 to U+042F with U+0430 to
  // U+044F.
  if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
  return cp;
}

// UTF-8 encoding for code points below 0x10000: U+00F1 gives the bytes 0xC3 0xB1.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string convert_title_to_attribute(const std::string& title) {
  std::string out;
  out.reserve(title.size());
  const auto* p = reinterpret_cast<const unsigned char*>(title.data());
  const std::size_t n = title.size();
  // Walks the bytes: spaces become underscores, ASCII is lower-cased, valid two-byte sequences are
  // decoded and lower-cased, and every other byte, including parts of longer sequences and stray
  // continuation bytes, is copied unchanged. "Mac Address" gives "mac_address".
  for (std::size_t i = 0; i < n;) {
    unsigned char b = p[i];
    if (b == ' ') {
      out.push_back('_');
      ++i;
    } else if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 0x20 : b));
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      // Every code point with a lower-case form handled above is a two-byte sequence.
      std::uint32_t cp = (std::uint32_t(b & 0x1F) << 6) | (p[i + 1] & 0x3F);
      // Example: "Ñ" is 0xC3 0x91, decoded to U+00D1, lowered to U+00F1 and written back as 0xC3
      // 0xB1.
      append_utf8(out, lower_code_point(cp));
      i += 2;
    } else {
      out.push_back(static_cast<char>(b));
      ++i;
    }
  }
  return out;
}

// ---- reading ----

void Regex::from_json(const ordered_json& j) {
  require_object(j);
  // Keys are read in file order and any key not named here is ignored; the same holds for every
  // from_json below.
  for (const auto& [key, v] : j.items()) {
    if (key == "pattern") read_text(pattern, v);
  }
}

void Choice::from_json(const ordered_json& j) {
  require_object(j);
  for (const auto& [key, v] : j.items()) {
    if (key == "user_choice") {
      read_text(user_choice, v);
    } else if (key == "command") {
      // The command is built in its own object and stored only after it has been read without
      // error, so a failure leaves command as it was.
      auto c = std::make_shared<Command>();
      read_record(*c, key, v);
      command = std::move(c);
    }
  }
}

void Branch::from_json(const ordered_json& j) {
  require_object(j);
  for (const auto& [key, v] : j.items()) {
    if (key == "user_input_field")
      read_text(user_input_field, v);
    else if (key == "choices")
      append_records(choices, key, v);
  }
}

void Step::from_json(const ordered_json& j) {
  require_object(j);
  for (const auto& [key, v] : j.items()) {
    if (key == "action") {
      read_text(action, v);
    } else if (key == "command") {
      // command and attribute are kept as raw JSON of any type; command_text and attribute_text
      // turn them into text.
      command = v;
    } else if (key == "add_cr") {
      read_flag(add_cr, v);
    } else if (key == "regex") {
      append_records(regex, key, v);
    } else if (key == "branch") {
      Branch b;
      // As with a choice's command, branch is set only once the whole branch has been read.
      read_record(b, key, v);
      branch = std::move(b);
    } else if (key == "attribute") {
      attribute = v;
    } else if (key == "stored_value") {
      read_text(stored_value, v);
    }
  }
}

std::string Step::attribute_text() const {
  // Only a string attribute counts; any other value, a number included, gives an empty string,
  // unlike command_text.
  return attribute.is_string() ? attribute.get_ref<const std::string&>() : std::string();
}

std::string Step::command_text() const {
  // Null gives an empty string, a string itself, and any other value its compact JSON text, so a
  // numeric command 5 gives "5".
  return text_of_json(command);
}

void Column::from_json(const ordered_json& j) {
  require_object(j);
  for (const auto& [key, v] : j.items()) {
    // All four values are kept as raw JSON; only the text accessors below convert them.
    if (key == "title")
      title = v;
    else if (key == "attribute")
      attribute = v;
    else if (key == "width")
      width = v;
    else if (key == "justification")
      justification = v;
  }
}

std::string Column::get_attribute() const {
  // The attribute is derived from the title, not from the attribute key: a title "Free Space"
  // gives "free_space".
  return convert_title_to_attribute(title_text());
}
std::string Column::title_text() const {
  return text_of_json(title);
}
std::string Column::attribute_text() const {
  return text_of_json(attribute);
}

void UserInputField::from_json(const ordered_json& j) {
  require_object(j);
  for (const auto& [key, v] : j.items()) {
    if (key == "display_name")
      read_text(display_name, v);
    else if (key == "input_type")
      input_type = v;
    else if (key == "default_value")
      read_text(default_value, v);
    else if (key == "options")
      options = v;
  }
}

void UserInput::from_json(const ordered_json& j) {
  require_object(j);
  for (const auto& [key, v] : j.items()) {
    if (key == "once_per_group")
      read_flag(once_per_group, v);
    else if (key == "user_input_fields")
      append_records(user_input_fields, key, v);
  }
}

void Command::from_json(const ordered_json& j) {
  require_object(j);
  for (const auto& [key, v] : j.items()) {
    if (key == "name") {
      read_text(name, v);
    } else if (key == "warning") {
      read_text(warning, v);
    } else if (key == "show_warning") {
      read_flag(show_warning, v);
    } else if (key == "method") {
      read_text(method, v);
    } else if (key == "description") {
      read_text(description, v);
    } else if (key == "steps") {
      append_records(steps, key, v);
    } else if (key == "columns") {
      append_records(columns, key, v);
    } else if (key == "user_input") {
      UserInput u;
      read_record(u, key, v);
      user_input = std::move(u);
    } else if (key == "confirm") {
      confirm = v;
    } else if (key == "command_type") {
      command_type = v;
    } else if (key == "file_path") {
      read_text(file_path, v);
    }
  }
}

namespace {
// Declared ahead because the two overloads call each other: a command's steps lead, through branch
// choices, to further commands.
void clear_runtime_fields(std::vector<Step>& steps);

void clear_runtime_fields(Command& c) {
  // file_path is reset so put_if leaves it out of the saved JSON.
  c.file_path.reset();
  clear_runtime_fields(c.steps);
}

void clear_runtime_fields(std::vector<Step>& steps) {
  for (auto& s : steps) {
    s.remove_ui_attributes_for_saving();
    // Recursion follows only choices that actually hold a command.
    if (s.branch)
      for (auto& choice : s.branch->choices)
        if (choice.command) clear_runtime_fields(*choice.command);
  }
}
}  // namespace

// Also clears the steps (and branch commands) it owns, so one call prepares a whole command.
void Command::remove_ui_attributes_for_saving() {
  clear_runtime_fields(*this);
}

void ConfigurationFile::from_json(const ordered_json& j) {
  require_object(j);
  for (const auto& [key, v] : j.items()) {
    // enabled stays raw JSON, so whatever value the file holds is kept and written back.
    if (key == "configuration_name")
      read_text(configuration_name, v);
    else if (key == "enabled")
      enabled = v;
    else if (key == "commands")
      append_records(commands, key, v);
  }
}

// ---- writing ----

ordered_json to_json(const Regex& r) {
  ordered_json o = ordered_json::object();
  put_if(o, "pattern", r.pattern);
  return o;
}

ordered_json to_json(const Choice& c) {
  ordered_json o = ordered_json::object();
  // user_choice is written even when empty, unlike the put_if fields.
  o["user_choice"] = c.user_choice;
  if (c.command) o["command"] = to_json(*c.command);
  return o;
}

ordered_json to_json(const Branch& b) {
  ordered_json o = ordered_json::object();
  o["user_input_field"] = b.user_input_field;
  o["choices"] = array_of(b.choices);
  return o;
}

ordered_json to_json(const Step& s) {
  ordered_json o = ordered_json::object();
  put_if(o, "action", s.action);
  put_if(o, "command", s.command);
  // add_cr and regex are always written, regex as [] when the step has none; branch only when
  // present.
  o["add_cr"] = s.add_cr;
  o["regex"] = array_of(s.regex);
  if (s.branch) o["branch"] = to_json(*s.branch);
  put_if(o, "attribute", s.attribute);
  put_if(o, "stored_value", s.stored_value);
  return o;
}

ordered_json to_json(const Column& c) {
  ordered_json o = ordered_json::object();
  put_if(o, "title", c.title);
  put_if(o, "attribute", c.attribute);
  put_if(o, "width", c.width);
  put_if(o, "justification", c.justification);
  return o;
}

ordered_json to_json(const UserInputField& f) {
  ordered_json o = ordered_json::object();
  put_if(o, "display_name", f.display_name);
  put_if(o, "input_type", f.input_type);
  // default_value is written every time, unlike the other fields of this record.
  o["default_value"] = f.default_value;
  put_if(o, "options", f.options);
  return o;
}

ordered_json to_json(const UserInput& u) {
  ordered_json o = ordered_json::object();
  put_if(o, "once_per_group", u.once_per_group);
  o["user_input_fields"] = array_of(u.user_input_fields);
  return o;
}

ordered_json to_json(const Command& c) {
  ordered_json o = ordered_json::object();
  put_if(o, "name", c.name);
  put_if(o, "warning", c.warning);
  // show_warning, description, steps, columns and user_input are always written; the other fields
  // only when set.
  o["show_warning"] = c.show_warning;
  put_if(o, "method", c.method);
  o["description"] = c.description;
  o["steps"] = array_of(c.steps);
  o["columns"] = array_of(c.columns);
  o["user_input"] = to_json(c.user_input);
  put_if(o, "confirm", c.confirm);
  put_if(o, "command_type", c.command_type);
  put_if(o, "file_path", c.file_path);
  return o;
}

ordered_json to_json(const ConfigurationFile& f) {
  ordered_json o = ordered_json::object();
  put_if(o, "configuration_name", f.configuration_name);
  put_if(o, "enabled", f.enabled);
  o["commands"] = array_of(f.commands);
  return o;
}

// ---- command map ----

std::vector<Command>* CommandMap::find(const std::optional<std::string>& name) {
  // A linear search in group order; a nullopt name matches only a group whose key is also nullopt.
  for (auto& [key, commands] : groups)
    if (key == name) return &commands;
  return nullptr;
}

std::vector<Command>& CommandMap::get_or_add(const std::optional<std::string>& name) {
  if (auto* found = find(name)) return *found;
  // A new name becomes the last group, so groups keep the order in which names first appear.
  groups.emplace_back(name, std::vector<Command>{});
  return groups.back().second;
}

}  // namespace tavrin
