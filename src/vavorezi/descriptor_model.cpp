// Reading descriptors into the node tree, the search and the request builders.
#include "vavorezi/descriptor_model.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "core/json_text.hpp"
#include "core/logging.hpp"
#include "core/text_util.hpp"

namespace tavrin {

namespace {

// The channel is made once, on first call, and shared by every reader, parser and builder in this
// file.
std::shared_ptr<spdlog::logger> logger() {
  static auto channel = log::channel("Descriptor Model");
  return channel;
}

// Keys starting with '.' are attributes of a node; the other keys of an obj description are its
// children.
bool is_attribute_key(const std::string& key) {
  return !key.empty() && key.front() == '.';
}

// True when j holds containers nested more than limit deep. Iterative: the values come from
// outside and the check must not itself recurse without bound.
bool nested_deeper_than(const ordered_json& j, int limit) {
  // Depth-first walk with an explicit stack. With limit 1, {"a":[1]} gives true, since the root is
  // at depth 0 and its array reaches depth 1. {"a":1} gives false, because scalars are never
  // counted.
  std::vector<std::pair<const ordered_json*, int>> todo{{&j, 0}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    if (!node->is_structured()) continue;
    if (depth >= limit) return true;
    for (const auto& child : *node) todo.emplace_back(&child, depth + 1);
  }
  return false;
}

// A copy of an attribute value; values nested too deep for the rest of the program to copy
// and print safely are logged and left out.
ordered_json attribute_value(const ordered_json& v, const std::string& key) {
  // A rejected value becomes null, so the field reads as absent instead of failing the whole
  // descriptor.
  if (nested_deeper_than(v, kMaxDescriptorDepth)) {
    logger()->error("Attribute {} is nested deeper than {} levels; skipped", key,
                    kMaxDescriptorDepth);
    return nullptr;
  }
  return v;
}

std::optional<double> number_or_absent(const ordered_json& v) {
  // Any JSON number, integer or floating, is taken as a double; other types give no value.
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

// A description for log lines, cut short: descriptions can be whole subtrees.
std::string brief(const ordered_json& description) {
  if (nested_deeper_than(description, kMaxDescriptorDepth)) return "<deeply nested value>";
  std::string text = dump_compact(description);
  constexpr std::size_t kMax = 400;
  // Dumps longer than 400 characters keep their first 400 and gain "...".
  if (text.size() > kMax) text = text.substr(0, kMax) + "...";
  return text;
}

// Every request built here is one vavorezi command of one step, whose action (get, set or exec)
// and JSON body come from the caller.
Command one_step_command(const std::string& name, const std::string& action, ordered_json body) {
  Command c;
  c.name = name;
  c.method = "vavorezi";
  c.command_type = "command";
  Step s;
  s.action = action;
  s.command = std::move(body);
  c.steps.push_back(std::move(s));
  return c;
}

}  // namespace

std::string capitalize(std::string_view text) {
  // All letters are lowered before the first is raised, so "fAN speed" becomes "Fan speed".
  std::string out = to_lower_ascii(text);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

std::string english_plural(std::string_view noun) {
  // Only the word after the last space is pluralized, and the head, space included, is kept as is:
  // "Power Supply" gives "Power Supplies". An empty noun, or one ending in a space, comes back
  // unchanged.
  const auto blank = noun.find_last_of(' ');
  const std::string_view head = blank == std::string_view::npos ? "" : noun.substr(0, blank + 1);
  const std::string_view word = blank == std::string_view::npos ? noun : noun.substr(blank + 1);
  if (word.empty()) return std::string(noun);
  const std::string low = to_lower_ascii(word);
  const bool has_lower =
      std::any_of(word.begin(), word.end(), [](unsigned char c) { return std::islower(c); });
  const bool has_upper =
      std::any_of(word.begin(), word.end(), [](unsigned char c) { return std::isupper(c); });
  std::string out(head);
  // Abbreviations written in capitals take a small s: LED -> LEDs.
  if (has_upper && !has_lower && word.size() > 1) return out + std::string(word) + "s";

  // Irregular plurals are stored lower case. The first letter is raised again when the word began
  // with a capital, so "Child" gives "Children".
  auto keep_case = [&](const std::string& plural_lower) {
    std::string p = plural_lower;
    if (std::isupper(static_cast<unsigned char>(word[0])))
      p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    return p;
  };

  static constexpr std::array<std::string_view, 12> kUncountable = {
      "sheep",     "fish", "deer",    "series",   "species",  "information",
      "equipment", "news", "chassis", "firmware", "software", "hardware"};
  // Uncountable words come back in their own case, so "Firmware" stays "Firmware".
  if (std::find(kUncountable.begin(), kUncountable.end(), low) != kUncountable.end())
    return out + std::string(word);

  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kIrregular = {{
      {"child", "children"}, {"person", "people"}, {"man", "men"},         {"woman", "women"},
      {"mouse", "mice"},     {"goose", "geese"},   {"foot", "feet"},       {"tooth", "teeth"},
      {"ox", "oxen"},        {"axis", "axes"},     {"matrix", "matrices"}, {"vertex", "vertices"},
      {"leaf", "leaves"},    {"half", "halves"},   {"shelf", "shelves"},   {"knife", "knives"},
      {"life", "lives"},     {"wife", "wives"},    {"wolf", "wolves"},     {"hero", "heroes"},
      {"echo", "echoes"},
  }};
  // Irregular forms are tried before the suffix rules, so "leaf" gives "leaves", not "leafs".
  for (const auto& [singular, plural] : kIrregular)
    if (low == singular) return out + keep_case(std::string(plural));

  auto ends_with = [&](std::string_view suffix) { return low.ends_with(suffix); };
  auto is_vowel = [](char c) {
    return std::string_view("aeiou").find(c) != std::string_view::npos;
  };
  std::string w(word);
  // Order matters. "analysis" is longer than four letters and ends in sis, so it gives "analyses"
  // before the s rule applies. "box" gives "boxes". "battery" gives "batteries", but "key" gives
  // "keys", because a vowel precedes the y.
  if (low.size() > 4 && ends_with("sis")) return out + w.substr(0, w.size() - 2) + "es";
  if (ends_with("s") || ends_with("x") || ends_with("z") || ends_with("ch") || ends_with("sh"))
    return out + w + "es";
  if (low.size() > 1 && ends_with("y") && !is_vowel(low[low.size() - 2]))
    return out + w.substr(0, w.size() - 1) + "ies";
  return out + w + "s";
}

std::string describe(const DescriptorObject& object) {
  return "DescriptorObject -- " + object.hpath;
}

// ---- reading ----

// One read of a descriptor: keeps the node budget and the depth limit across the recursion.
struct DescriptorReader {
  // Nodes admitted so far in this read, counted across every level of recursion.
  std::size_t nodes = 0;
  // Keeps the over-budget error to one log line, however many nodes are refused after it.
  bool budget_logged = false;

  // Gate for every node before it is built. The depth test comes first, so nodes refused for depth
  // use no budget. Once nodes passes kMaxDescriptorNodes, every later call fails too, because the
  // count only grows.
  bool admit(const DescriptorObject& parent, const std::string& key) {
    if (parent.depth_ + 1 > kMaxDescriptorDepth) {
      logger()->error("Descriptor nested deeper than {} levels; skipping {}/{}",
                      kMaxDescriptorDepth, parent.hpath, key);
      return false;
    }
    if (++nodes > kMaxDescriptorNodes) {
      if (!budget_logged)
        logger()->error("Descriptor holds more than {} nodes; skipping the rest from {}/{}",
                        kMaxDescriptorNodes, parent.hpath, key);
      budget_logged = true;
      return false;
    }
    return true;
  }

  // parent is a plain back link. Each caller pushes the returned node into one of the parent's
  // vectors, which then own it. depth_ is one more than the parent's, which is what admit
  // compares.
  std::unique_ptr<DescriptorObject> child_object(DescriptorObject& parent, std::string path) {
    auto o = std::make_unique<DescriptorObject>();
    o->parent = &parent;
    o->hpath = std::move(path);
    o->depth_ = parent.depth_ + 1;
    return o;
  }

  // Only dot keys are read here. .kind is skipped silently because read_object and add_child act
  // on it, and any other unknown dot key is logged and ignored.
  void read_attributes(DescriptorObject& o, const ordered_json& d) {
    if (!d.is_object()) return;
    for (const auto& [key, v] : d.items()) {
      if (!is_attribute_key(key)) continue;
      if (key == ".name")
        o.name = display_text(v);
      else if (key == ".access")
        o.access = attribute_value(v, key);
      else if (key == ".default")
        o.default_value = attribute_value(v, key);
      else if (key == ".metadata")
        o.metadata = attribute_value(v, key);
      else if (key == ".scope")
        o.scope = attribute_value(v, key);
      else if (key == ".flags")
        o.flags = attribute_value(v, key);
      else if (key == ".size")
        o.size = attribute_value(v, key);
      else if (key == ".class")
        o.hclass = attribute_value(v, key);
      else if (key == ".displayorder" || key == ".displayOrder")
        o.display_order = number_or_absent(v);
      else if (key == ".type")
        o.htype = attribute_value(v, key);
      else if (key != ".kind")
        logger()->error("Unhandled dot attribute in DescriptorObject: {}", key);
    }
  }

  void read_object(DescriptorObject& o, const ordered_json& d) {
    read_attributes(o, d);
    const ordered_json* kind = d.is_object() && d.contains(".kind") ? &d[".kind"] : nullptr;
    if (kind && (*kind == "obj" || *kind == "obj.hidden")) {
      for (const auto& [key, v] : d.items())
        if (!is_attribute_key(key)) add_child(o, v, key);
    } else {
      // An array item or prototype of another kind: the description becomes this node's only
      // child, keyed by the node's own name.
      add_child(o, d, o.name.value_or(""));
    }
  }

  // warn is true for visible objects and for arrays, while hidden objects take the capitalized key
  // silently. Key "fan" with no .name yields "Fan".
  std::string name_or_capitalized(const ordered_json& d, const std::string& key, bool warn) {
    if (d.contains(".name")) return display_text(d[".name"]);
    if (warn)
      logger()->warn("The {} object doesn't contain a .name, I'm going to name it {}", key, key);
    return capitalize(key);
  }

  void add_child(DescriptorObject& parent, const ordered_json& d, const std::string& key) {
    // Each child must be an object with a .kind. Anything else is logged and skipped, using no
    // node budget.
    if (!d.is_object() || !d.contains(".kind")) {
      logger()->critical("What? no .kind? {} -- {}", brief(d), key);
      return;
    }
    const ordered_json& kind_json = d[".kind"];
    const std::string kind = kind_json.is_string() ? kind_json.get<std::string>() : "";
    // Paths join the parent's path and the key with '/', so key "speed" under "/fans/1" gets
    // "/fans/1/speed".
    const std::string path = parent.hpath + "/" + key;
    if (kind == "obj" || kind == "obj.hidden") {
      if (!admit(parent, key)) return;
      auto o = child_object(parent, path);
      o->hidden = kind == "obj.hidden";
      o->name = name_or_capitalized(d, key, kind == "obj");
      read_object(*o, d);
      parent.objects.push_back(std::move(o));
    } else if (kind == "param" || kind == "param.hidden") {
      if (!admit(parent, key)) return;
      auto p = std::make_unique<DescriptorParameter>();
      p->parent = &parent;
      p->hpath = path;
      p->hidden = kind == "param.hidden";
      // Only visible params take a name from their key here, and a .name in the description
      // replaces it either way. If from_dict throws, the param is dropped after admit has already
      // counted it.
      if (kind == "param") p->name = capitalize(key);
      try {
        p->from_dict(d);
      } catch (const std::exception& e) {
        logger()->critical("Unable to process param array: {}", e.what());
        return;
      }
      parent.parameters.push_back(std::move(p));
    } else if (kind == "command") {
      if (!admit(parent, key)) return;
      auto c = std::make_unique<DescriptorCommand>();
      c->parent = &parent;
      c->command = key;
      // A command keeps its key in command and only the parent's path plus '/' in hpath;
      // DescriptorCommand::get_command sends the two separately.
      c->hpath = parent.hpath + "/";
      c->name = capitalize(key);
      c->from_dict(d);
      parent.commands.push_back(std::move(c));
    } else if (kind == "array") {
      add_array(parent, d, key, path);
    } else if (kind == "event") {
      if (!admit(parent, key)) return;
      auto e = std::make_unique<DescriptorEvent>();
      e->parent = &parent;
      e->hpath = path;
      e->from_dict(d);
      parent.events.push_back(std::move(e));
    } else {
      logger()->error("Unhandled .kind in DescriptorObject: {} ", key);
    }
  }

  void add_array(DescriptorObject& parent, const ordered_json& d, const std::string& key,
                 const std::string& path) {
    if (!admit(parent, key)) return;
    auto array = child_object(parent, path);
    // The array is a node of its own, named with the plural of its .name or capitalized key, so
    // key "fan" gives "Fans". Its items hang below it.
    array->name = english_plural(name_or_capitalized(d, key, true));
    const std::string key_name = capitalize(key);

    if (d.contains(".items") && d[".items"].is_array()) {
      const auto& items = d[".items"];
      // Items get 1-based path segments and names but a 0-based array_index. The first item of
      // "/fans" is "/fans/1", named "Fan 1" unless it has a .name, with array_index 0. A refused
      // admit ends the loop, and the later items are dropped.
      for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        if (!admit(*array, number)) break;
        const auto& item = items[i];
        auto o = child_object(*array, array->hpath + "/" + number);
        o->array_index = static_cast<int>(i);
        if (item.is_object() && item.contains(".name")) {
          o->name = display_text(item[".name"]);
        } else {
          o->name = key_name + " " + number;
          logger()->warn("The {} array_item doesn't contain a .name, I'm going to name it {} {}", i,
                         key_name, number);
        }
        // An item whose .kind is not obj is passed whole to read_object, which adds it as the
        // item's only child under the item's name.
        read_object(*o, item);
        array->objects.push_back(std::move(o));
      }
    } else if (d.contains(".prototype")) {
      const auto& proto = d[".prototype"];
      const ordered_json& size_json = d.contains(".size") ? d[".size"] : ordered_json(nullptr);
      // A missing or non-numeric .size gives no items. A fractional one is cut by get<long long>,
      // so 2.7 gives 2.
      long long size = size_json.is_number() ? size_json.get<long long>() : 0;
      const bool named = proto.is_object() && proto.contains(".name");
      const std::string proto_kind =
          proto.is_object() && proto.contains(".kind") && proto[".kind"].is_string()
              ? proto[".kind"].get<std::string>()
              : "";
      // Only obj and param prototypes are expanded. Others leave an empty array node, which is
      // still added to the parent.
      if (proto_kind != "obj" && proto_kind != "param") {
        logger()->error(
            "I dont know how to handle a prototype array of {}",
            proto.is_object() && proto.contains(".type") ? display_text(proto[".type"]) : "None");
        size = 0;
      }
      // A large .size is bounded by the node budget, since the first refused admit breaks the
      // loop. All items come from the same prototype, so a .name in it is shared by every item.
      for (long long i = 0; i < size; ++i) {
        const std::string number = std::to_string(i + 1);
        if (!admit(*array, number)) break;
        const std::string item_name =
            named ? display_text(proto[".name"]) : key_name + " " + number;
        const std::string item_path = array->hpath + "/" + number;
        if (proto_kind == "obj") {
          auto o = child_object(*array, item_path);
          o->array_index = static_cast<int>(i);
          o->name = item_name;
          read_object(*o, proto);
          array->objects.push_back(std::move(o));
        } else {
          auto p = std::make_unique<DescriptorParameter>();
          p->parent = array.get();
          p->hpath = item_path;
          p->array_index = static_cast<int>(i);
          p->name = item_name;
          try {
            p->from_dict(proto);
          } catch (const std::exception& e) {
            logger()->critical("Unable to process param array: {}", e.what());
            // The same prototype is parsed for every item, so a failure would repeat each time;
            // the loop stops at the first one.
            break;
          }
          array->parameters.push_back(std::move(p));
        }
      }
    }
    // The array node is added even when it has neither .items nor .prototype, and then it has no
    // children.
    parent.objects.push_back(std::move(array));
  }
};

void DescriptorObject::from_dict(const ordered_json& description) {
  // Each call makes a fresh reader, so the node budget starts at zero while the depth limit counts
  // on from this node's own depth_.
  DescriptorReader reader;
  reader.read_object(*this, description);
}

void DescriptorObject::process_object(const ordered_json& description, const std::string& key) {
  DescriptorReader reader;
  reader.add_child(*this, description, key);
}

std::unique_ptr<DescriptorObject> read_descriptor(const ordered_json& descriptor,
                                                  std::optional<std::string> root_name) {
  auto root = std::make_unique<DescriptorObject>(std::move(root_name));
  root->from_dict(descriptor);
  return root;
}

void DescriptorParameter::from_dict(const ordered_json& d) {
  // Throws for a non-object, for an .enums that is not a list and for a .type that is not text.
  // The callers here catch it and drop the parameter.
  if (!d.is_object()) throw std::runtime_error("parameter description is not an object");
  for (const auto& [key, v] : d.items()) {
    if (key == ".default")
      default_value = attribute_value(v, key);
    else if (key == ".name")
      name = display_text(v);
    else if (key == ".access")
      access = attribute_value(v, key);
    else if (key == ".min")
      min = attribute_value(v, key);
    else if (key == ".max")
      max = attribute_value(v, key);
    else if (key == ".enabled")
      enabled = attribute_value(v, key);
    else if (key == ".scale")
      scale = attribute_value(v, key);
    else if (key == ".metadata")
      metadata = attribute_value(v, key);
    else if (key == ".ordinal")
      ordinal = attribute_value(v, key);
    else if (key == ".flags")
      flags = attribute_value(v, key);
    else if (key == ".optional")
      optional = attribute_value(v, key);
    else if (key == ".enums") {
      // Each entry becomes text through display_text. The list is cleared first, so it holds only
      // this description's entries.
      enums.clear();
      if (v.is_array())
        for (const auto& e : v) enums.push_back(display_text(e));
      else
        throw std::runtime_error(".enums is not a list");
    } else if (key == ".class")
      hclass = attribute_value(v, key);
    else if (key == ".type") {
      if (!v.is_string()) throw std::runtime_error(".type is not a text: " + brief(v));
      // .type is stored lower case, which set_command's comparison with "string" relies on, so
      // "String" still gets the string format.
      htype = to_lower_ascii(v.get<std::string>());
    } else if (key == ".displayorder" || key == ".displayOrder")
      display_order = attribute_value(v, key);
    else if (key != ".kind")
      logger()->error("Unhandled DescriptorParameter key: {}", key);
  }
}

void DescriptorCommand::from_dict(const ordered_json& d) {
  if (!d.is_object()) return;
  for (const auto& [key, v] : d.items()) {
    if (key == ".name")
      name = display_text(v);
    else if (key == ".metadata")
      metadata = attribute_value(v, key);
    else if (key == ".size")
      size = attribute_value(v, key);
    else if (key == ".flags")
      flags = attribute_value(v, key);
    else if (key == ".prototype")
      prototype = attribute_value(v, key);
    else if (key == ".class")
      hclass = attribute_value(v, key);
    else if (key == ".displayorder" || key == ".displayOrder")
      display_order = number_or_absent(v);
    else if (key == "arguments" || key == ".arguments") {
      // Non-object arguments are logged and skipped, and the rest of the command is still read.
      if (!v.is_object()) {
        logger()->error("Arguments of command {} are not an object", name);
        continue;
      }
      for (const auto& [arg_name, arg] : v.items()) {
        auto p = std::make_unique<DescriptorParameter>();
        p->parent = this;
        // from_dict replaces this with the argument's .name when it has one, and that name is the
        // key get_command sends.
        p->name = arg_name;
        try {
          p->from_dict(arg);
        } catch (const std::exception& e) {
          logger()->critical("Unable to process param array: {}", e.what());
          continue;
        }
        arguments.push_back(std::move(p));
      }
    } else if (key != ".kind")
      logger()->error("Unhandled DescriptorCommand key: {}", key);
  }
}

// Unlike the other from_dict methods, an event keeps its .arguments as one JSON value instead of
// parsing them into parameters.
void DescriptorEvent::from_dict(const ordered_json& d) {
  if (!d.is_object()) return;
  for (const auto& [key, v] : d.items()) {
    if (key == ".name")
      name = display_text(v);
    else if (key == ".arguments")
      arguments = attribute_value(v, key);
    else if (key == ".metadata")
      metadata = attribute_value(v, key);
    else if (key == ".kind")
      continue;
    else if (is_attribute_key(key))
      logger()->error("Unhandled dot attribute in DescriptorEvent: {}", key);
    else
      logger()->error("Unhandled DescriptorEvent key: {}", key);
  }
}

// ---- fields and search ----

std::string DescriptorParameter::access_text() const {
  return display_text(access);
}

std::string DescriptorObject::access_text() const {
  return display_text(access);
}

ordered_json DescriptorParameter::field(std::string_view a) const {
  // Parameters hold hpath as optional and name as plain text, and objects the other way round. An
  // absent optional gives null, and so does an unknown attribute name.
  if (a == "hpath") return hpath ? ordered_json(*hpath) : ordered_json(nullptr);
  if (a == "name") return name;
  if (a == "htype") return htype;
  if (a == "access") return access;
  if (a == "hclass") return hclass;
  if (a == "default") return default_value;
  if (a == "min") return min;
  if (a == "max") return max;
  if (a == "hidden") return hidden;
  if (a == "array_index") return array_index ? ordered_json(*array_index) : ordered_json(nullptr);
  return nullptr;
}

ordered_json DescriptorObject::field(std::string_view a) const {
  if (a == "hpath") return hpath;
  if (a == "name") return name ? ordered_json(*name) : ordered_json(nullptr);
  if (a == "htype") return htype;
  if (a == "access") return access;
  if (a == "hclass") return hclass;
  if (a == "default") return default_value;
  if (a == "scope") return scope;
  if (a == "hidden") return hidden;
  if (a == "array_index") return array_index ? ordered_json(*array_index) : ordered_json(nullptr);
  if (a == "display_order")
    return display_order ? ordered_json(*display_order) : ordered_json(nullptr);
  return nullptr;
}

// Depth-first: item's own parameters come first, then each child object followed by its whole
// subtree before the next sibling. item itself, commands and events are never compared. With an
// attribute that field does not know, a null value matches the first node visited.
DescriptorMatch find_by_attribute(const DescriptorObject& item, std::string_view attribute,
                                  const ordered_json& value) {
  // Recursion is bounded: the reader never builds a tree deeper than kMaxDescriptorDepth.
  for (const auto& p : item.parameters)
    if (p->field(attribute) == value) return p.get();
  for (const auto& child : item.objects) {
    if (child->field(attribute) == value) return child.get();
    auto found = find_by_attribute(*child, attribute, value);
    if (!std::holds_alternative<std::monostate>(found)) return found;
  }
  return std::monostate{};
}

// ---- request builders ----

Command DescriptorParameter::get_command() const {
  ordered_json body = ordered_json::object();
  // A get always asks for the string format, whatever the parameter's type.
  body["format"] = "string";
  body["path"] = hpath.value_or("");
  return one_step_command(name, "get", std::move(body));
}

Command DescriptorParameter::set_command(const ordered_json& value) const {
  ordered_json body = ordered_json::object();
  body["path"] = hpath.value_or("");
  body["value"] = value;
  // Only string parameters add a format to a set. A number parameter at "/a/b" set to 5 sends
  // {"path":"/a/b","value":5}.
  if (htype == "string") body["format"] = "string";
  return one_step_command(name, "set", std::move(body));
}

Command DescriptorCommand::get_command() const {
  ordered_json body = ordered_json::object();
  body["command"] = command;
  body["path"] = hpath;
  // arguments is sent only when the command declares some, and it is an object even when no
  // argument yields text.
  if (!arguments.empty()) {
    ordered_json args = ordered_json::object();
    for (const auto& a : arguments) {
      // An argument is sent only when its result_ui gives a text value. Arguments without one are
      // logged and left out, not sent empty.
      auto text = a->result_ui ? a->result_ui->text_value() : std::nullopt;
      if (text) {
        args[a->name] = *text;
      } else {
        logger()->warn("Unable to handle {} result ui of type {} ", a->name,
                       a->result_ui ? a->result_ui->type_name() : "NoneType");
      }
    }
    body["arguments"] = std::move(args);
  }
  return one_step_command(name, "exec", std::move(body));
}

}  // namespace tavrin
