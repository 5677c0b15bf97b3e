// Reading descriptors into the node tree (a table of small fixtures), the English plural,
// the search, the request builders and the limits on hostile input.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/log_capture.hpp"
#include "vavorezi/descriptor_model.hpp"

namespace tavrin {
namespace {

// Loads <name>.json from the descriptor fixture folder under TAVRIN_SOURCE_DIR. A missing file is
// reported with its name, and parsing the unopened stream then throws, which ends that test.
ordered_json fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/unit/fixtures/descriptor" /
                   (name + ".json"));
  EXPECT_TRUE(in) << name;
  return ordered_json::parse(in);
}

// EXPECT_LT only records a bad index and lets the test go on, so the checked at() is what stops
// it: an index past the end throws std::out_of_range instead of reading outside the vector.
DescriptorObject& object_at(DescriptorObject& o, std::size_t i) {
  EXPECT_LT(i, o.objects.size());
  return *o.objects.at(i);
}

// One table row. The fixture name also becomes the test's name suffix through the generator below,
// so it must be a valid gtest name. check receives the root read from that fixture.
struct ReaderCase {
  std::string fixture;
  std::function<void(DescriptorObject&)> check;
};

class ReaderTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTable, ReadsFixture) {
  // The second argument names the root node, whose hpath stays empty, so first-level paths such as
  // /configuration begin with a single slash.
  auto root = read_descriptor(fixture(GetParam().fixture), "10.0.0.9");
  EXPECT_EQ(root->name, "10.0.0.9");
  EXPECT_EQ(root->hpath, "");
  GetParam().check(*root);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ReaderTable,
    ::testing::Values(
        ReaderCase{"nested_param",
                   [](DescriptorObject& root) {
                     // Path segments are joined with '/' below the root. The expected name is the
                     // last segment capitalized (serialnumber to Serialnumber), and htype is lower
                     // case.
                     auto& device = object_at(object_at(root, 0), 0);
                     EXPECT_EQ(object_at(root, 0).hpath, "/configuration");
                     EXPECT_EQ(device.hpath, "/configuration/device");
                     ASSERT_EQ(device.parameters.size(), 1u);
                     auto& p = *device.parameters[0];
                     EXPECT_EQ(p.hpath, "/configuration/device/serialnumber");
                     EXPECT_EQ(p.name, "Serialnumber");
                     EXPECT_EQ(p.htype, "string");
                     EXPECT_EQ(p.access_text(), "ro");
                     // A parameter's parent is a variant; for one read under an object it holds
                     // that object's address.
                     EXPECT_EQ(std::get<DescriptorObject*>(p.parent), &device);
                   }},
        ReaderCase{"prototype_array",
                   [](DescriptorObject& root) {
                     auto& relays = object_at(root, 0);
                     EXPECT_EQ(relays.name, "Relays");
                     EXPECT_EQ(relays.hpath, "/relay");
                     // The array node itself carries no index; only its items do.
                     EXPECT_FALSE(relays.array_index);
                     ASSERT_EQ(relays.objects.size(), 3u);
                     // Items number from 1 in name and path but from 0 in array_index: i = 0 gives
                     // Relay 1, /relay/1 and index 0.
                     for (int i = 0; i < 3; ++i) {
                       auto& item = *relays.objects[i];
                       EXPECT_EQ(item.name, "Relay " + std::to_string(i + 1));
                       EXPECT_EQ(item.hpath, "/relay/" + std::to_string(i + 1));
                       EXPECT_EQ(item.array_index, i);
                       ASSERT_EQ(item.parameters.size(), 1u);
                       EXPECT_EQ(item.parameters[0]->hpath,
                                 "/relay/" + std::to_string(i + 1) + "/state");
                     }
                   }},
        ReaderCase{"items_array",
                   [](DescriptorObject& root) {
                     auto& relays = object_at(root, 0);
                     EXPECT_EQ(relays.name, "Relays");
                     ASSERT_EQ(relays.objects.size(), 3u);
                     EXPECT_EQ(relays.objects[0]->name, "Relay 1");
                     EXPECT_EQ(relays.objects[1]->name, "Relay 2");
                     // A listed item with its own name keeps it, while its path and index still
                     // come from its position: third item, /relay/3, index 2. The unnamed second
                     // item is given Relay 2, as the logging test below confirms.
                     EXPECT_EQ(relays.objects[2]->name, "Spare");
                     EXPECT_EQ(relays.objects[2]->hpath, "/relay/3");
                     EXPECT_EQ(relays.objects[2]->array_index, 2);
                     EXPECT_EQ(relays.objects[1]->parameters.at(0)->name, "State");
                   }},
        ReaderCase{"named_prototype",
                   [](DescriptorObject& root) {
                     // Four arrays, one for each prototype shape tested here: named object,
                     // parameter, listed param item and an unsupported kind.
                     ASSERT_EQ(root.objects.size(), 4u);
                     auto& outputs = object_at(root, 0);
                     EXPECT_EQ(outputs.name, "Outputs");
                     ASSERT_EQ(outputs.objects.size(), 2u);
                     // A prototype with a name gives every item that same name; only the path
                     // number tells them apart.
                     EXPECT_EQ(outputs.objects[0]->name, "Output");
                     EXPECT_EQ(outputs.objects[1]->name, "Output");
                     EXPECT_EQ(outputs.objects[1]->hpath, "/outputs/2");
                     // A parameter prototype makes parameters of the array node itself.
                     auto& leds = object_at(root, 1);
                     EXPECT_EQ(leds.name, "Leds");
                     EXPECT_TRUE(leds.objects.empty());
                     ASSERT_EQ(leds.parameters.size(), 2u);
                     EXPECT_EQ(leds.parameters[1]->name, "Led 2");
                     // Parameters follow the same numbering as items: the second LED is Led 2 at
                     // /led/2 with index 1.
                     EXPECT_EQ(leds.parameters[1]->hpath, "/led/2");
                     EXPECT_EQ(leds.parameters[1]->array_index, 1);
                     EXPECT_EQ(leds.parameters[1]->htype, "boolean");
                     // A listed item of kind param becomes an object holding one parameter
                     // keyed by the item's name.
                     auto& zones = object_at(root, 2);
                     ASSERT_EQ(zones.objects.size(), 1u);
                     auto& item = *zones.objects[0];
                     EXPECT_EQ(item.name, "Gain");
                     EXPECT_EQ(item.array_index, 0);
                     ASSERT_EQ(item.parameters.size(), 1u);
                     // The parameter path appends the item's name as it is stored, capital letter
                     // included.
                     EXPECT_EQ(item.parameters[0]->hpath, "/zone/1/Gain");
                     // A prototype of another kind makes no items.
                     EXPECT_EQ(object_at(root, 3).name, "Bads");
                     EXPECT_TRUE(object_at(root, 3).objects.empty());
                     EXPECT_TRUE(object_at(root, 3).parameters.empty());
                   }},
        ReaderCase{
            "commands",
            [](DescriptorObject& root) {
              auto& device = object_at(object_at(root, 0), 0);
              // Commands and events are kept in their own lists on the object, apart from its
              // parameters.
              ASSERT_EQ(device.commands.size(), 2u);
              auto& reboot = *device.commands[0];
              EXPECT_EQ(reboot.command, "reboot");
              EXPECT_EQ(reboot.name, "Reboot");
              // A command's hpath is its object's path with a trailing slash, not a path of its
              // own.
              EXPECT_EQ(reboot.hpath, "/configuration/device/");
              auto& clock = *device.commands[1];
              // display_order is read as a double.
              EXPECT_EQ(clock.display_order, 3.0);
              ASSERT_EQ(clock.arguments.size(), 3u);
              EXPECT_EQ(clock.arguments[0]->name, "time");
              EXPECT_EQ(clock.arguments[1]->name, "Zone");
              // Arguments need not have a path; this one has none, and its allowed values come
              // through as enums in their listed order.
              EXPECT_FALSE(clock.arguments[1]->hpath);
              EXPECT_EQ(clock.arguments[1]->enums, (std::vector<std::string>{"UTC", "Local"}));
              // An argument's parent variant holds the command it belongs to.
              EXPECT_EQ(std::get<DescriptorCommand*>(clock.arguments[0]->parent), &clock);
              ASSERT_EQ(device.events.size(), 1u);
              EXPECT_EQ(device.events[0]->name, "Status Changed");
              EXPECT_EQ(device.events[0]->hpath, "/configuration/device/statuschanged");
              // Event arguments stay raw JSON, so .type keeps its upper-case STRING, unlike the
              // lower-case htype of parameters.
              EXPECT_EQ(device.events[0]->arguments["status"][".type"], "STRING");
            }},
        ReaderCase{"faults",
                   [](DescriptorObject& root) {
                     // Unknown or missing kinds and unreadable parameters are skipped; their
                     // siblings are read.
                     auto& ip = object_at(root, 0);
                     EXPECT_EQ(ip.name, "Ipconfig");
                     ASSERT_EQ(ip.parameters.size(), 2u);
                     // The unreadable parameter leaves an empty-named hidden entry in its place,
                     // and the sibling's min and max are read as numbers.
                     EXPECT_EQ(ip.parameters[0]->name, "");
                     EXPECT_TRUE(ip.parameters[0]->hidden);
                     EXPECT_EQ(ip.parameters[1]->name, "Fine");
                     EXPECT_EQ(ip.parameters[1]->min, 1);
                     EXPECT_EQ(ip.parameters[1]->max, 9);
                     auto& service = object_at(root, 1);
                     // Display order and commands are still read on an object flagged hidden.
                     EXPECT_TRUE(service.hidden);
                     EXPECT_EQ(service.name, "Service");
                     EXPECT_EQ(service.display_order, 2.0);
                     EXPECT_EQ(service.commands.size(), 1u);
                   }}),
    [](const auto& info) { return info.param.fixture; });

TEST(DescriptorReader, LogsWhatItSkips) {
  // Messages sent to the Descriptor Model logger come back as level|text lines.
  testing::LogCapture log("Descriptor Model");
  read_descriptor(fixture("faults"));
  read_descriptor(fixture("named_prototype"));
  read_descriptor(fixture("items_array"));
  auto lines = log.lines();
  // rfind from position 0 can only match at the start, so this tests for a prefix. It serves
  // messages whose tail holds JSON or exception text that is not pinned here.
  auto has_prefix = [&](const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(log.contains("error|Unhandled dot attribute in DescriptorObject: .colour"));
  EXPECT_TRUE(has_prefix("critical|What? no .kind? {\".name\": \"Orphan\"} -- nokind"));
  EXPECT_TRUE(log.contains("error|Unhandled .kind in DescriptorObject: weird "));
  EXPECT_TRUE(has_prefix("critical|Unable to process param array: "));
  EXPECT_TRUE(log.contains("error|Unhandled DescriptorParameter key: .shade"));
  EXPECT_TRUE(log.contains(
      "warning|The ipConfig object doesn't contain a .name, I'm going to name it ipConfig"));
  EXPECT_TRUE(log.contains("error|I dont know how to handle a prototype array of thing"));
  EXPECT_TRUE(log.contains(
      "warning|The 1 array_item doesn't contain a .name, I'm going to name it Relay 2"));
}

TEST(DescriptorReader, HiddenObjectsAndPrototypeArraysNeedNoName) {
  // Hidden objects and parameters get no warning; a visible object does.
  testing::LogCapture log("Descriptor Model");
  // The hidden child and the unnamed root both pass without any missing-name warning.
  read_descriptor(ordered_json::parse(R"({".kind":"obj","svc":{".kind":"obj.hidden"}})"));
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("doesn't contain"), std::string::npos);
}

TEST(DescriptorReader, NestingDeeperThanTheLimitIsCutThere) {
  // 200 nested objects: read down to the limit, the rest logged and skipped, no crash.
  ordered_json d = {{".kind", "obj"}, {"p", {{".kind", "param"}, {".type", "STRING"}}}};
  // Built from the inside out: the object holding parameter p ends up innermost, under 200
  // wrappers named L.
  for (int i = 0; i < 200; ++i) d = ordered_json{{".kind", "obj"}, {".name", "L"}, {"n", d}};
  testing::LogCapture log("Descriptor Model");
  auto root = read_descriptor(d);
  int depth = 0;
  const DescriptorObject* o = root.get();
  // Follows the first child down, checking that depth() counts levels from the root at zero.
  while (!o->objects.empty()) {
    o = o->objects[0].get();
    ++depth;
    EXPECT_EQ(o->depth(), depth);
  }
  // The chain stops at exactly the limit, and the cut is logged rather than thrown.
  EXPECT_EQ(depth, kMaxDescriptorDepth);
  bool logged = false;
  for (const auto& l : log.lines()) logged |= l.find("deeper than 64 levels") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST(DescriptorReader, DeeplyNestedAttributeValuesAreLeftOut) {
  ordered_json deep = 1;
  // 300 nested arrays around the number 1, each one wrapping the last.
  for (int i = 0; i < 300; ++i) deep = ordered_json::array({deep});
  ordered_json d = {
      {".kind", "obj"},
      {"p", {{".kind", "param"}, {".type", "STRING"}, {".metadata", deep}}},
      {"q", {{".kind", "param"}, {".type", "STRING"}, {".metadata", {{"desc", "x"}}}}}};
  auto root = read_descriptor(d);
  ASSERT_EQ(root->parameters.size(), 2u);
  // Only the too-deep value is dropped, to null. The parameter itself stays, and its sibling keeps
  // its metadata.
  EXPECT_TRUE(root->parameters[0]->metadata.is_null());
  EXPECT_EQ(root->parameters[1]->metadata["desc"], "x");
}

TEST(DescriptorReader, HugeArraySizesStopAtTheNodeBudget) {
  ordered_json d = {{".kind", "obj"},
                    {"led",
                     {{".kind", "array"},
                      {".size", 4000000000LL},
                      {".prototype", {{".kind", "param"}, {".type", "BOOLEAN"}}}}}};
  // A size of four billion is not built in full: the array node is still read, and its parameters
  // stop one short of kMaxDescriptorNodes.
  auto root = read_descriptor(d);
  ASSERT_EQ(root->objects.size(), 1u);
  EXPECT_EQ(root->objects[0]->parameters.size(), kMaxDescriptorNodes - 1);
}

TEST(EnglishPlural, Table) {
  // Rows cover -s, -x and -ch endings, consonant and vowel before y, an irregular noun, an
  // all-caps word, and multiword names where only the last word changes. They also cover -is to
  // -es, an unchanged word, -f to -ves, both -o forms, -ix to -ices and the empty string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Relay", "Relays"},
      {"Switch", "Switches"},
      {"Box", "Boxes"},
      {"Bus", "Buses"},
      {"Battery", "Batteries"},
      {"Key", "Keys"},
      {"Child", "Children"},
      {"LED", "LEDs"},
      {"Audio Input", "Audio Inputs"},
      {"Analysis", "Analyses"},
      {"Series", "Series"},
      {"Wolf", "Wolves"},
      {"Display", "Displays"},
      {"Zone", "Zones"},
      {"Echo", "Echoes"},
      {"Radio", "Radios"},
      {"Input Matrix", "Input Matrices"},
      {"", ""},
  };
  for (const auto& [singular, plural] : cases)
    EXPECT_EQ(english_plural(singular), plural) << singular;
}

TEST(Capitalize, FirstUpperRestLower) {
  // Everything after the first character is lowercased, so IP becomes Ip.
  EXPECT_EQ(capitalize("ipConfig"), "Ipconfig");
  EXPECT_EQ(capitalize("IP settings"), "Ip settings");
  EXPECT_EQ(capitalize(""), "");
}

TEST(FindByAttribute, ParametersBeforeDeeperObjectsAndNeverEvents) {
  auto root = read_descriptor(fixture("search"));
  // Searches on a named attribute and returns a variant: a parameter, an object, or monostate when
  // nothing matches.
  auto found = find_by_attribute(*root, "name", "File Extensions");
  ASSERT_TRUE(std::holds_alternative<DescriptorParameter*>(found));
  EXPECT_EQ(std::get<DescriptorParameter*>(found)->hpath, "/ext");

  auto child = find_by_attribute(*root, "name", "Child");
  ASSERT_TRUE(std::holds_alternative<DescriptorObject*>(child));
  EXPECT_EQ(std::get<DescriptorObject*>(child)->hpath, "/child");

  auto cmds = read_descriptor(fixture("commands"));
  // Events and commands are never matched, even by an exact name.
  EXPECT_TRUE(
      std::holds_alternative<std::monostate>(find_by_attribute(*cmds, "name", "Status Changed")));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(find_by_attribute(*cmds, "name", "Reboot")));
  // The same search works on hpath.
  auto by_path = find_by_attribute(*cmds, "hpath", "/configuration/device/gain");
  ASSERT_TRUE(std::holds_alternative<DescriptorParameter*>(by_path));
  EXPECT_EQ(std::get<DescriptorParameter*>(by_path)->name, "Gain");
}

// An input as a window would offer it: a text box has text, other kinds do not.
class FakeInput : public DescriptorInput {
 public:
  // Acts as a window input: the type name it reports and the text it returns are fixed at
  // construction, with nullopt for kinds that hold no text.
  FakeInput(std::string type, std::optional<std::string> text)
      : type_(std::move(type)), text_(std::move(text)) {}
  std::string type_name() const override { return type_; }
  std::optional<std::string> text_value() const override { return text_; }

 private:
  std::string type_;
  std::optional<std::string> text_;
};

TEST(RequestBuilders, ShapesOfGetSetAndExec) {
  auto root = read_descriptor(fixture("commands"));
  auto& device = *root->objects[0]->objects[0];
  auto param = [&](const std::string& name) -> DescriptorParameter& {
    return *std::get<DescriptorParameter*>(find_by_attribute(*root, "name", name));
  };

  // A get builds one command named after the parameter, with a single get step whose JSON holds
  // the path and, for this parameter, the format.
  Command get = param("Label").get_command();
  EXPECT_EQ(get.name, "Label");
  EXPECT_EQ(get.method, "vavorezi");
  EXPECT_EQ(get.command_type, "command");
  ASSERT_EQ(get.steps.size(), 1u);
  EXPECT_EQ(get.steps[0].action, "get");
  // dump keeps insertion order, so these strings pin the order in which the builders add keys:
  // format before path for get, and path, value, then format for set.
  EXPECT_EQ(get.steps[0].command.dump(),
            R"({"format":"string","path":"/configuration/device/label"})");

  EXPECT_EQ(param("Label").set_command("abc").steps[0].command.dump(),
            R"({"path":"/configuration/device/label","value":"abc","format":"string"})");
  // Format follows the parameter, not the value: Notes, given the same string, gets none, and a
  // double is written as a JSON number.
  EXPECT_EQ(param("Notes").set_command("abc").steps[0].command.dump(),
            R"({"path":"/configuration/device/notes","value":"abc"})");
  EXPECT_EQ(param("Gain").set_command(2.5).steps[0].command.dump(),
            R"({"path":"/configuration/device/gain","value":2.5})");
  EXPECT_EQ(param("Label").set_command("abc").steps[0].action, "set");

  Command reboot = device.commands[0]->get_command();
  EXPECT_EQ(reboot.name, "Reboot");
  // A command becomes one exec step holding its command name and its object's path.
  EXPECT_EQ(reboot.steps[0].action, "exec");
  EXPECT_EQ(reboot.steps[0].command.dump(),
            R"({"command":"reboot","path":"/configuration/device/"})");

  auto& clock = *device.commands[1];
  // The clock command's arguments take their values from the inputs attached here.
  clock.arguments[0]->result_ui = std::make_shared<FakeInput>("wxTextCtrl", "12:00:00");
  clock.arguments[1]->result_ui = std::make_shared<FakeInput>("wxChoice", std::nullopt);
  testing::LogCapture log("Descriptor Model");
  // Only the text box yields a value, keyed by argument name. The choice input has no text, so its
  // argument is left out and a warning is logged instead.
  EXPECT_EQ(
      clock.get_command().steps[0].command.dump(),
      R"({"command":"setclock","path":"/configuration/device/","arguments":{"time":"12:00:00"}})");
  EXPECT_TRUE(log.contains("warning|Unable to handle Zone result ui of type wxChoice "));
}

}  // namespace
}  // namespace tavrin
