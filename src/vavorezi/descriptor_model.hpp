// The device descriptor as a tree: DescriptorObject, DescriptorParameter, DescriptorCommand and
// DescriptorEvent read from a descriptor's JSON, the English plural used for array names, the
// depth-first search find_by_attribute, and the three builders that turn a node into a
// one-step VAvorezi command.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_records.hpp"

namespace tavrin {

struct DescriptorObject;
struct DescriptorParameter;
struct DescriptorCommand;
struct DescriptorEvent;

// Nodes nested deeper than this below the node a read starts at are logged and skipped.
inline constexpr int kMaxDescriptorDepth = 64;
// One read makes at most this many nodes; the rest is logged and skipped. Array sizes come
// from the descriptor, and nested arrays multiply them.
inline constexpr std::size_t kMaxDescriptorNodes = 250000;

// What the model needs of an input control that a window built for a node (the controls stay
// in the window; the model only asks them).
class DescriptorInput {
 public:
  virtual ~DescriptorInput() = default;
  // The control's kind for log lines ("wxTextCtrl", "wxChoice", ...).
  virtual std::string type_name() const = 0;
  // The current text when the control is a text box; nullopt for every other kind.
  virtual std::optional<std::string> text_value() const = 0;
};

// First character upper case, every other lower case (ASCII letters only): ipConfig -> Ipconfig.
std::string capitalize(std::string_view text);
// The English plural of a noun or of the last word of a name: Relay -> Relays, Switch ->
// Switches, Battery -> Batteries, Child -> Children, LED -> LEDs.
std::string english_plural(std::string_view noun);

using DescriptorParent = std::variant<std::monostate, DescriptorObject*, DescriptorCommand*>;

struct DescriptorParameter {
  DescriptorParent parent;
  std::optional<std::string> hpath;  // absent for command arguments
  std::string name;
  ordered_json min, max, scale, enabled, optional, ordinal;  // null when absent
  ordered_json access;                                       // text; null when absent
  std::string htype;                                         // lower case
  ordered_json hclass, default_value, metadata, flags;       // unchanged; null when absent
  std::vector<std::string> enums;                            // choice texts
  ordered_json display_order;                                // kept, not used for layout
  bool hidden = false;
  std::optional<int> array_index;
  std::shared_ptr<DescriptorInput> result_ui;  // set by an open explorer window
  std::any apply_btn;                          // the window's Apply button, opaque here

  // Reads the attributes. Throws std::runtime_error when an attribute the model relies on has
  // an unusable type (a ".type" that is not text).
  void from_dict(const ordered_json& description);
  std::string access_text() const;
  // The field of that name as JSON (null when absent or unknown), for find_by_attribute.
  ordered_json field(std::string_view attribute) const;

  // {"format": "string", "path": hpath} as a "get" step.
  Command get_command() const;
  // {"path": hpath, "value": value} and, for "string" parameters only, "format": "string".
  Command set_command(const ordered_json& value) const;
};

struct DescriptorCommand {
  DescriptorObject* parent = nullptr;
  std::string command;  // the key sent as "command"
  std::string hpath;    // owning object's path and "/"
  std::string name;
  ordered_json size, prototype, hclass, metadata, flags;
  std::optional<double> display_order;
  std::vector<std::unique_ptr<DescriptorParameter>> arguments;
  std::any apply_btn;

  void from_dict(const ordered_json& description);
  // {"command", "path"} and, when the command has arguments, "arguments" with the text of
  // each argument whose input is a text box.
  Command get_command() const;
};

struct DescriptorEvent {
  DescriptorObject* parent = nullptr;
  std::string hpath;
  std::string name;
  ordered_json arguments;  // raw JSON
  ordered_json metadata;

  void from_dict(const ordered_json& description);
};

struct DescriptorObject {
  DescriptorObject* parent = nullptr;
  std::string hpath;                // empty for the root
  std::optional<std::string> name;  // absent when neither the descriptor nor the reader named it
  ordered_json hclass, htype, access, default_value, scope;  // unchanged; null when absent
  std::optional<double> display_order;
  bool hidden = false;
  std::optional<int> array_index;
  std::vector<std::unique_ptr<DescriptorParameter>> parameters;
  std::vector<std::unique_ptr<DescriptorObject>> objects;
  std::vector<std::unique_ptr<DescriptorCommand>> commands;
  std::vector<std::unique_ptr<DescriptorEvent>> events;
  ordered_json flags, metadata, size;

  DescriptorObject() = default;
  explicit DescriptorObject(std::optional<std::string> root_name) : name(std::move(root_name)) {}
  DescriptorObject(const DescriptorObject&) = delete;
  DescriptorObject& operator=(const DescriptorObject&) = delete;

  // Fills this node (normally the root) from a descriptor object, recursively.
  void from_dict(const ordered_json& description);
  // Adds one child described by description under the path segment key.
  void process_object(const ordered_json& description, const std::string& key);

  std::string access_text() const;
  ordered_json field(std::string_view attribute) const;
  // How many levels this node is below the node its read started at.
  int depth() const { return depth_; }

 private:
  friend struct DescriptorReader;
  int depth_ = 0;
};

// "DescriptorObject -- {hpath}", the way log lines name an object.
std::string describe(const DescriptorObject& object);

// The first node below item whose field attribute equals value: item's parameters in order,
// then each child object (the object itself, then inside it). Commands and events are never
// searched.
using DescriptorMatch = std::variant<std::monostate, DescriptorParameter*, DescriptorObject*>;
DescriptorMatch find_by_attribute(const DescriptorObject& item, std::string_view attribute,
                                  const ordered_json& value);

// Reads a whole descriptor into a root named root_name.
std::unique_ptr<DescriptorObject> read_descriptor(const ordered_json& descriptor,
                                                  std::optional<std::string> root_name = {});

}  // namespace tavrin
