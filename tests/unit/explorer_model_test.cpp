// The explorer's decisions without a window, over the simulator's own descriptors: tabs and
// their order, rows and their read-only rules, lazy array items, hidden rows, constants,
// queries, apply and exec requests, and what replies do to the inputs.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "support/log_capture.hpp"
#include "vavorezi/explorer_model.hpp"

namespace tavrin {
namespace {

ordered_json fleet_descriptor(const std::string& name) {
  std::ifstream in(std::filesystem::path(TAVRIN_SOURCE_DIR) / "sim/fleet" / (name + ".json"));
  // EXPECT rather than ASSERT, since an ASSERT cannot return a value from this function; the
  // failure still names the descriptor.
  EXPECT_TRUE(in) << name;
  return ordered_json::parse(in);
}

DescriptorParameter& param(DescriptorObject& root, const std::string& path) {
  // The lookup returns a variant, and get_if accepts only the parameter alternative. Anything else
  // throws, so the test fails naming the path.
  auto found = find_by_attribute(root, "hpath", path);
  auto* p = std::get_if<DescriptorParameter*>(&found);
  if (!p) throw std::runtime_error("no parameter at " + path);
  return **p;
}

ExplorerTab tab_labelled(DescriptorObject& root, const std::string& label) {
  // Returns a copy of the first tab with that label, or throws when none has it.
  for (auto& t : explorer_tabs(root))
    if (t.label == label) return t;
  throw std::runtime_error("no tab " + label);
}

// Depth first: this box's own rows, then each nested box. Rows without a parameter, such as
// command rows, are never matched.
const ExplorerRow* row_of(const ExplorerBox& box, const std::string& path) {
  for (const auto& r : box.rows)
    if (r.parameter && r.parameter->hpath == path) return &r;
  for (const auto& b : box.boxes)
    if (auto* r = row_of(b, path)) return r;
  return nullptr;
}

// One line per step: its action and its compact body. The expected strings in the tests below are
// written in this form.
std::string steps_text(const Command& c) {
  std::string out;
  for (const auto& s : c.steps)
    out += s.action.value_or("?") + " " + dump_compact(s.command) + "\n";
  return out;
}

// A form built the way a window builds it: the first tab, plus the tabs named.
struct BuiltForm {
  // root is declared before paths, so it is built first and the index in the initializer list can
  // read the tree.
  std::unique_ptr<DescriptorObject> root;
  DescriptorPathIndex paths;
  ExplorerForm form;

  BuiltForm(const std::string& descriptor, const std::vector<std::string>& tabs)
      : root(read_descriptor(fleet_descriptor(descriptor), "127.0.0.1")), paths(*root) {
    for (const auto& label : tabs) form.add(build_page(*root, tab_labelled(*root, label)));
  }
  // Builds the array tab's page only to reach its item tabs, then adds the page of item `item`;
  // at() throws for an index past the items.
  void add_item(const std::string& tab, std::size_t item) {
    const ExplorerBox page = build_page(*root, tab_labelled(*root, tab));
    form.add(build_page(*root, page.item_tabs.at(item)));
  }
  ExplorerReply reply(const ordered_json& response) {
    // The predicate tells handle_reply which parameters have an input in this form. Only those get
    // updates, which are then applied here.
    auto out = handle_reply(paths, response,
                            [this](const DescriptorParameter& p) { return form.has_input(p); });
    for (const auto& u : out.updates) form.apply(u);
    return out;
  }
  ordered_json shown(const std::string& path) {
    // "<no input>" marks a parameter the form has no input for, which differs from an empty text
    // input.
    return form.shown_value(param(*root, path)).value_or("<no input>");
  }
};

// ---- tabs ----

TEST(ExplorerTabs, GeneralFirstThenDisplayOrderThenTheRestInDescriptorOrder) {
  struct Case {
    ordered_json descriptor;
    std::vector<std::string> labels;
  };
  // Expected order: "General" when the root has its own commands or parameters, then objects by
  // display order, then the rest in descriptor order. Labels are capitalised, as "IP settings"
  // becomes "Ip settings".
  const std::vector<Case> cases = {
      // Display orders 2, absent, 1, 0; the object named "IP settings".
      {fleet_descriptor("switcher"), {"General", "Ip settings", "Status", "Relays", "Service"}},
      {fleet_descriptor("controller"),
       {"General", "Configuration", "Audio", "Relays", "Inputs", "Led levels"}},
      // Only objects at the root: no "General".
      {ordered_json::parse(R"({".kind": "obj", "b": {".kind": "obj", ".displayorder": 3},
                               "a": {".kind": "obj", ".name": "aUDIO"}})"),
       {"B", "Audio"}},
      // A root command alone is enough for "General".
      {ordered_json::parse(R"({".kind": "obj", "x": {".kind": "command"}})"), {"General"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dump_compact(c.descriptor).substr(0, 60));
    // Read without an address, unlike the fleet forms built by BuiltForm.
    auto root = read_descriptor(c.descriptor);
    std::vector<std::string> labels;
    for (const auto& t : explorer_tabs(*root)) labels.push_back(t.label);
    EXPECT_EQ(labels, c.labels);
  }
}

TEST(ExplorerTabs, ArrayItemsAreTabsOfTheirOwnBuiltAndQueriedOnlyWhenShown) {
  BuiltForm f("switcher", {"General"});
  const ExplorerTab relays = tab_labelled(*f.root, "Relays");
  // The array tab itself queries nothing and its page has no rows or boxes; each of its eight
  // items is a tab that queries once built.
  EXPECT_FALSE(relays.queries_when_built());
  const ExplorerBox page = build_page(*f.root, relays);
  EXPECT_TRUE(page.rows.empty());
  EXPECT_TRUE(page.boxes.empty());
  ASSERT_EQ(page.item_tabs.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(page.item_tabs[i].label, "Relay " + std::to_string(i + 1));
    EXPECT_TRUE(page.item_tabs[i].array_item);
    EXPECT_TRUE(page.item_tabs[i].queries_when_built());
  }
  // Shown first: only the first item gets inputs and its own query.
  f.add_item("Relays", 0);
  auto q = section_query(*f.root, page.item_tabs[0]);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->name, "Section Query");
  // The item's three parameters are asked for in a single get step whose body is an array of path
  // entries.
  EXPECT_EQ(steps_text(*q), R"(get [{"format": "string", "path": "/relay/1/state"}, )"
                            R"({"format": "string", "path": "/relay/1/label"}, )"
                            R"({"format": "string", "path": "/relay/1/mode"}])"
                            "\n");
  // A reply reaching items not built yet changes nothing there; the built one takes its value.
  testing::LogCapture log("VAvorezi Explorer");
  // Only relay 1 is built, so the relay 2 value yields no update and a debug line, while relay 1's
  // label becomes "Gate".
  auto r = f.reply(ordered_json::parse(R"([{"path": "/relay/2/label", "value": "Door"},
                                           {"path": "/relay/1/label", "value": "Gate"}])"));
  EXPECT_EQ(r.updates.size(), 1u);
  EXPECT_EQ(f.shown("/relay/1/label"), "Gate");
  EXPECT_EQ(f.shown("/relay/2/label"), "<no input>");
  EXPECT_TRUE(log.contains("debug|Tab not yet built for param: Label"));
  // Opening the item later builds it; its query asks for it again.
  f.add_item("Relays", 1);
  // The earlier reply was not kept for the unbuilt item, so its new input starts empty.
  EXPECT_EQ(f.shown("/relay/2/label"), "");
}

// ---- rows ----

TEST(ExplorerRows, EachTypeGetsItsInputAndReadOnlyRules) {
  auto root = read_descriptor(fleet_descriptor("switcher"));
  std::vector<ExplorerBox> pages;
  for (const auto& t : explorer_tabs(*root)) pages.push_back(build_page(*root, t));
  // Index 3 is Relays in the tab order General, Ip settings, Status, Relays, Service; its first
  // item is Relay 1.
  pages.push_back(build_page(*root, pages[3].item_tabs[0]));  // Relay 1

  struct Case {
    std::string path;
    InputKind kind;
    bool enabled, read_only, has_apply, apply_enabled;
    double min = 0, max = 0;
  };
  const std::vector<Case> cases = {
      {"/network/hostname", InputKind::text, true, false, true, true},
      {"/network/banner", InputKind::text, true, false, true, true},  // dstring
      {"/network/macaddress", InputKind::text, true, true, true, false},
      {"/network/dhcp", InputKind::check, true, false, false, true},
      {"/status/alarm", InputKind::check, false, false, false, true},
      {"/relay/1/mode", InputKind::choice, true, false, true, true},
      {"/status/powersource", InputKind::choice, false, false, true, false},
      {"/service/debuglevel", InputKind::choice, true, false, true, false},
      // No .min: the whole default range, whatever .max says.
      {"/network/fanspeed", InputKind::integer_spin, true, false, true, true, 0, 65535},
      // A constant number stays live; a read-only one loses its Apply.
      {"/network/ports", InputKind::integer_spin, true, false, true, true, 1, 64},
      {"/status/uptime", InputKind::integer_spin, false, false, false, true, 0, 65535},
      {"/status/temperature", InputKind::decimal_spin, false, false, false, true, -40, 125},
      {"/network/advanced/vlan", InputKind::integer_spin, true, false, true, true, 1, 4094},
  };
  // Each path is looked up across every page, taking the first row found. Spin limits are checked
  // only for the two spin kinds.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ExplorerRow* row = nullptr;
    for (const auto& p : pages)
      if (!row) row = row_of(p, c.path);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->label, row->parameter->name);
    EXPECT_EQ(row->input.kind, c.kind);
    EXPECT_EQ(row->input.enabled, c.enabled);
    EXPECT_EQ(row->input.read_only, c.read_only);
    EXPECT_EQ(row->has_apply, c.has_apply);
    EXPECT_EQ(row->apply_enabled, c.apply_enabled);
    if (c.kind == InputKind::integer_spin || c.kind == InputKind::decimal_spin) {
      EXPECT_EQ(row->input.min, c.min);
      EXPECT_EQ(row->input.max, c.max);
    }
  }
  // The missing limits are written back into the parameter.
  EXPECT_EQ(param(*root, "/network/fanspeed").min, 0);
  EXPECT_EQ(param(*root, "/network/fanspeed").max, 65535);
  // No row for a type the form cannot show.
  EXPECT_EQ(row_of(pages[1], "/network/wins"), nullptr);

  const ExplorerRow& power = *row_of(pages[2], "/status/powersource");
  // A choice's tooltip lists its choices, and the selection starts at 0. Label tooltips can be
  // plain text, compact JSON text, or absent.
  EXPECT_EQ(power.input.tooltip, "Available choices:\n  - Mains\n  - Battery");
  EXPECT_EQ(power.input.selection, 0);
  EXPECT_EQ(row_of(pages[0], "/location")->label_tooltip, "Where the switcher is mounted");
  EXPECT_EQ(row_of(pages[2], "/status/uptime")->label_tooltip, R"({"units": "s", "step": 1})");
  EXPECT_EQ(row_of(pages[1], "/network/hostname")->label_tooltip, std::nullopt);
}

// Done for the whole tree before any row is built: building a row then writes nothing (a reply
// may be read on another thread meanwhile), and the rows get the same ranges as before.
TEST(ExplorerRows, DefaultSpinRangesAreWrittenOnceForTheWholeTree) {
  auto root = read_descriptor(ordered_json::parse(R"({".kind": "obj",
    "a": {".kind": "obj",
      "n": {".kind": "param", ".type": "INTEGER", ".min": 5},
      "f": {".kind": "param", ".type": "FLOAT"},
      "k": {".kind": "param", ".type": "INTEGER", ".min": -3, ".max": 3},
      "s": {".kind": "param", ".type": "STRING"},
      "go": {".kind": "command", "arguments": {
        "at": {".kind": "param", ".type": "INTEGER"},
        "note": {".kind": "param", ".type": "STRING"}}}}})"));
  // An INTEGER or FLOAT missing either limit gets 0..65535, even "n" with its .min of 5. A
  // parameter with both limits keeps them, and a STRING gets none; command arguments are covered
  // too.
  set_default_spin_ranges(*root);
  // The only object under the root is "a", whose parameters are n, f, k and s in that order.
  const DescriptorObject& a = *root->objects.at(0);
  const std::vector<std::pair<ordered_json, ordered_json>> limits = {
      {0, 65535}, {0, 65535}, {-3, 3}, {nullptr, nullptr}};
  ASSERT_EQ(a.parameters.size(), limits.size());
  for (std::size_t i = 0; i < limits.size(); ++i) {
    EXPECT_EQ(a.parameters[i]->min, limits[i].first) << a.parameters[i]->name;
    EXPECT_EQ(a.parameters[i]->max, limits[i].second) << a.parameters[i]->name;
  }
  EXPECT_EQ(a.commands.at(0)->arguments.at(0)->max, 65535);
  EXPECT_TRUE(a.commands.at(0)->arguments.at(1)->max.is_null());
  const ordered_json before = a.parameters[0]->min;
  const ExplorerBox box = build_page(*root, explorer_tabs(*root).at(0));
  // The command "go" takes row 0, so "n" is row 1. Its minimum is compared before and after the
  // build to show building wrote nothing.
  EXPECT_EQ(box.rows.at(1).input.max, 65535);  // "n", after the command
  EXPECT_EQ(a.parameters[0]->min, before);
}

TEST(ExplorerRows, BoxesHoldCommandsThenParametersThenNestedBoxes) {
  auto root = read_descriptor(fleet_descriptor("switcher"));
  // The General page holds the root's own rows and no boxes.
  const ExplorerBox general = build_page(*root, tab_labelled(*root, "General"));
  EXPECT_EQ(general.label, "General");
  ASSERT_EQ(general.rows.size(), 3u);
  EXPECT_EQ(general.rows[0].label, "Locate");
  EXPECT_EQ(general.rows[1].label, "Version");
  EXPECT_TRUE(general.boxes.empty());  // top-level objects have tabs of their own

  const ExplorerBox ip = build_page(*root, tab_labelled(*root, "Ip settings"));
  // A command row comes before the parameter rows, and a nested object becomes a box of its own.
  EXPECT_EQ(ip.rows.front().label, "Renew Lease");
  ASSERT_NE(ip.rows.front().command, nullptr);
  ASSERT_EQ(ip.boxes.size(), 1u);
  EXPECT_EQ(ip.boxes[0].label, "Advanced options");
  EXPECT_EQ(ip.boxes[0].rows.at(0).label, "VLAN");

  // Command rows: one input per argument, in order.
  const ExplorerBox relay1 =
      build_page(*root, build_page(*root, tab_labelled(*root, "Relays")).item_tabs[0]);
  // A command row has one input per argument, in order. Here they are a spin whose minimum is 10
  // and a text input.
  const ExplorerRow& pulse = relay1.rows.at(0);
  EXPECT_EQ(pulse.label, "Pulse");
  ASSERT_EQ(pulse.arguments.size(), 2u);
  EXPECT_EQ(pulse.arguments[0].kind, InputKind::integer_spin);
  EXPECT_EQ(pulse.arguments[0].min, 10);
  EXPECT_EQ(pulse.arguments[1].kind, InputKind::text);
}

TEST(ExplorerRows, HiddenRowsShowOnlyWithShowHidden) {
  auto root = read_descriptor(fleet_descriptor("switcher"));
  const ExplorerBox service = build_page(*root, tab_labelled(*root, "Service"));
  struct Case {
    std::string label;
    bool hidden;
  };
  // Commands of a hidden object and hidden parameters; other parameters of a hidden object are
  // shown normally.
  const std::vector<Case> cases = {
      {"Clear Logs", true}, {"Debug Level", false}, {"Service Token", true}};
  // The Service page shows commands of a hidden object, and hidden parameters, as hidden. They
  // appear only when hidden rows are shown; every row appears then.
  ASSERT_EQ(service.rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    EXPECT_EQ(service.rows[i].label, cases[i].label);
    EXPECT_EQ(service.rows[i].hidden, cases[i].hidden);
    EXPECT_EQ(row_shown(service.rows[i], false), !cases[i].hidden);
    EXPECT_TRUE(row_shown(service.rows[i], true));
  }
  // toggle_show_hidden takes the current state. It returns the new state and the label the button
  // should then carry.
  auto pressed = toggle_show_hidden(false);
  EXPECT_TRUE(pressed.show_hidden);
  EXPECT_EQ(pressed.button_label, "Hide Hidden");
  auto again = toggle_show_hidden(true);
  EXPECT_FALSE(again.show_hidden);
  EXPECT_EQ(again.button_label, "Show Hidden");
}

// ---- constants and queries ----

TEST(ExplorerConstants, DefaultsReachTheInputsByType) {
  auto root = read_descriptor(ordered_json::parse(R"({".kind": "obj",
    "s": {".kind": "param", ".type": "STRING", ".access": "c", ".default": "abc"},
    "n": {".kind": "param", ".type": "DSTRING", ".access": "c", ".default": 12},
    "i": {".kind": "param", ".type": "INTEGER", ".access": "c", ".default": "7", ".min": 0, ".max": 9},
    "big": {".kind": "param", ".type": "INTEGER", ".access": "c", ".default": 99, ".min": 0, ".max": 9},
    "f": {".kind": "param", ".type": "FLOAT", ".access": "c", ".default": "2.5"},
    "bad": {".kind": "param", ".type": "INTEGER", ".access": "c", ".default": "seven"},
    "b1": {".kind": "param", ".type": "BOOLEAN", ".access": "c", ".default": true},
    "b2": {".kind": "param", ".type": "BOOLEAN", ".access": "c", ".default": 2},
    "b3": {".kind": "param", ".type": "BOOLEAN", ".access": "c", ".default": "True"},
    "b4": {".kind": "param", ".type": "BOOLEAN", ".access": "c", ".default": "true"},
    "e1": {".kind": "param", ".type": "ENUM", ".access": "c", ".enums": ["A", "B"], ".default": 1},
    "e2": {".kind": "param", ".type": "ENUM", ".access": "c", ".enums": ["A", "B"], ".default": "B"},
    "e3": {".kind": "param", ".type": "ENUM", ".access": "c", ".enums": ["A", "B"], ".default": "b"},
    "rw": {".kind": "param", ".type": "STRING", ".access": "rw", ".default": "not a constant"},
    "none": {".kind": "param", ".type": "STRING", ".access": "c"},
    "o": {".kind": "obj", "deep": {".kind": "param", ".type": "STRING", ".access": "c", ".default": "d"}}
  })"));
  ExplorerForm form;
  // Tab 0 is General, for the root's own parameters, and tab 1 is the object "o", so every
  // constant has an input.
  form.add(build_page(*root, explorer_tabs(*root).at(0)));
  form.add(build_page(*root, explorer_tabs(*root).at(1)));
  for (const auto& u : populate_constants(*root)) form.apply(u);
  struct Case {
    std::string path;
    ordered_json shown;
  };
  // Defaults are converted per type. "7" becomes 7 and 99 is clamped to 9, while "seven" leaves 0.
  // Any non-zero number is true, but "True" is false and "true" is true. An enum takes a position
  // or an exact choice, otherwise its first choice. A non-constant or default-less parameter stays
  // "".
  const std::vector<Case> cases = {
      {"/s", "abc"}, {"/n", "12"},  {"/i", 7},      {"/big", 9},      {"/f", 2.5},  {"/bad", 0},
      {"/b1", true}, {"/b2", true}, {"/b3", false}, {"/b4", true},    {"/e1", "B"}, {"/e2", "B"},
      {"/e3", "A"},  {"/rw", ""},   {"/none", ""},  {"/o/deep", "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(form.shown_value(param(*root, c.path)), c.shown);
  }
  // A section's constants are its own subtree's only.
  const auto section = populate_constants(*root->objects.at(0));
  ASSERT_EQ(section.size(), 1u);
  EXPECT_EQ(section[0].parameter->hpath, "/o/deep");
}

TEST(ExplorerQueries, OneRequestPerParameterOnlyForTheOldestDescriptorVersions) {
  struct Case {
    std::string descriptor;
    std::string tab;  // "" for "Query All Values"
    std::string steps;
  };
  const std::vector<Case> cases = {
      {"switcher", "Ip settings",
       R"(get [{"format": "string", "path": "/network/hostname"}, )"
       R"({"format": "string", "path": "/network/dhcp"}, )"
       R"({"format": "string", "path": "/network/banner"}, )"
       R"({"format": "string", "path": "/network/fanspeed"}, )"
       R"({"format": "string", "path": "/network/wins"}, )"
       R"({"format": "string", "path": "/network/advanced/vlan"}])"
       "\n"},
      {"switcher", "Service",
       R"(get [{"format": "string", "path": "/service/token"}])"
       "\n"},
      {"amplifier", "Power",  // 1.0.0.1
       R"(get {"format": "string", "path": "/power/standby"})"
       "\n"
       R"(get {"format": "string", "path": "/power/temperature"})"
       "\n"
       R"(get {"format": "string", "path": "/power/mode"})"
       "\n"},
      {"display", "Power",  // 1.0.0.0
       R"(get {"format": "string", "path": "/power/on"})"
       "\n"},
      {"display", "",
       R"(get {"format": "string", "path": "/configuration/device/serialnumber"})"
       "\n"
       R"(get {"format": "string", "path": "/configuration/device/descriptorlocation"})"
       "\n"
       R"(get {"format": "string", "path": "/picture/brightness"})"
       "\n"
       R"(get {"format": "string", "path": "/picture/aspect"})"
       "\n"
       R"(get {"format": "string", "path": "/picture/osdtext"})"
       "\n"
       R"(get {"format": "string", "path": "/power/on"})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.descriptor + " " + c.tab);
    auto root = read_descriptor(fleet_descriptor(c.descriptor));
    if (c.tab.empty()) {
      // The full query covers every parameter of every tab in one command named "Big Command".
      const Command all = big_command(*root);
      EXPECT_EQ(all.name, "Big Command");
      EXPECT_EQ(steps_text(all), c.steps);
    } else {
      auto q = section_query(*root, tab_labelled(*root, c.tab));
      ASSERT_TRUE(q);
      EXPECT_EQ(q->name, "Section Query");
      EXPECT_EQ(q->method, "vavorezi");
      EXPECT_EQ(steps_text(*q), c.steps);
    }
  }

  // "General" fills constants and asks nothing; the full query asks even when there is nothing.
  auto only_constants = read_descriptor(ordered_json::parse(
      R"({".kind": "obj", "v": {".kind": "param", ".type": "STRING", ".access": "c", ".default": "2"},
          "o": {".kind": "obj", "k": {".kind": "param", ".type": "STRING", ".access": "c"}}})"));
  // Section queries skip constants, so a tab holding only constants asks nothing. The full query
  // still sends one get with an empty array.
  EXPECT_FALSE(section_query(*only_constants, explorer_tabs(*only_constants).at(0)));
  EXPECT_FALSE(section_query(*only_constants, explorer_tabs(*only_constants).at(1)));
  EXPECT_EQ(steps_text(big_command(*only_constants)), "get []\n");
}

// ---- requests ----

TEST(ExplorerRequests, ApplyAndExecBodies) {
  auto root = read_descriptor(fleet_descriptor("switcher"));
  struct Case {
    std::string path;
    ordered_json value;
    std::string body;
  };
  // A STRING body carries "format": "string" and a DSTRING body does not. Booleans, numbers and
  // choices go as plain values.
  const std::vector<Case> cases = {
      {"/network/hostname", "sw-2",
       R"({"path": "/network/hostname", "value": "sw-2", "format": "string"})"},
      {"/network/banner", "Hi", R"({"path": "/network/banner", "value": "Hi"})"},
      {"/network/dhcp", false, R"({"path": "/network/dhcp", "value": false})"},
      {"/network/fanspeed", 1800, R"({"path": "/network/fanspeed", "value": 1800})"},
      {"/relay/3/mode", "On", R"({"path": "/relay/3/mode", "value": "On"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Command cmd = apply_request(param(*root, c.path), c.value);
    EXPECT_EQ(steps_text(cmd), "set " + c.body + "\n");
  }
  // Position 1 among Auto On, On and Off is "On". No selection means no request.
  auto chosen = choice_apply_request(param(*root, "/relay/3/mode"), 1);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(steps_text(*chosen), R"(set {"path": "/relay/3/mode", "value": "On"})"
                                 "\n");
  EXPECT_FALSE(choice_apply_request(param(*root, "/relay/3/mode"), std::nullopt));

  // Exec: every argument is sent as its input holds it, under its display name; one without
  // a value is left out.
  auto& relay3 = *root->objects.at(1)->objects.at(2);
  // Checks that root object 1, item 2 is the relay 3 the exec cases expect.
  ASSERT_EQ(relay3.hpath, "/relay/3");
  // Argument values are taken by position and sent under each argument's display name, with the
  // object path ending in a slash. A null value is left out, and a command without arguments gets
  // no "arguments" key.
  const Command pulse = exec_request(*relay3.commands.at(0), {750, "hello"});
  EXPECT_EQ(pulse.name, "Pulse");
  EXPECT_EQ(steps_text(pulse), R"(exec {"command": "pulse", "path": "/relay/3/", )"
                               R"("arguments": {"Duration": 750, "note": "hello"}})"
                               "\n");
  EXPECT_EQ(steps_text(exec_request(*relay3.commands.at(0), {nullptr, "x"})),
            R"(exec {"command": "pulse", "path": "/relay/3/", "arguments": {"note": "x"}})"
            "\n");
  EXPECT_EQ(steps_text(exec_request(*root->commands.at(0), {})),
            R"(exec {"command": "locate", "path": "/"})"
            "\n");
  auto controller = read_descriptor(fleet_descriptor("controller"));
  const auto& device = *controller->objects.at(0)->objects.at(0);
  const Command clock = exec_request(*device.commands.at(1), {"12:00:00", "UTC"});
  EXPECT_EQ(steps_text(clock), R"(exec {"command": "setclock", "path": "/configuration/device/", )"
                               R"("arguments": {"time": "12:00:00", "Zone": "UTC"}})"
                               "\n");
}

TEST(ExplorerRequests, TypedTextBecomesTheValueTheRowWouldSend) {
  auto root = read_descriptor(fleet_descriptor("switcher"));
  struct Case {
    std::string path, text;
    ordered_json value;  // null: an error mentioning `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/network/hostname", "a b", "a b", ""},
      {"/network/dhcp", "TRUE", true, ""},
      {"/network/dhcp", "yes", nullptr, "not true or false"},
      {"/network/fanspeed", "65535", 65535, ""},
      {"/network/fanspeed", "65536", nullptr, "outside 0..65535"},
      {"/network/fanspeed", "1.5", nullptr, "not a whole number"},
      {"/network/ports", "9", 9, ""},  // constant number rows keep their Apply
      {"/relay/1/mode", "Auto On", "Auto On", ""},
      {"/relay/1/mode", "auto on", nullptr, "not one of the choices (Auto On, On, Off)"},
      {"/status/temperature", "40", nullptr, "read only"},
      {"/network/macaddress", "x", nullptr, "read only"},
      {"/network/wins", "1.2.3.4", nullptr, "type 'ipv4'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.text);
    auto got = apply_value_from_text(param(*root, c.path), c.text);
    if (c.value.is_null()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(got));
      EXPECT_NE(std::get<std::string>(got).find(c.error), std::string::npos)
          << std::get<std::string>(got);
    } else {
      ASSERT_TRUE(std::holds_alternative<ordered_json>(got)) << std::get<std::string>(got);
      EXPECT_EQ(std::get<ordered_json>(got), c.value);
      // nlohmann json compares numbers across integer and float types by value, so the type check
      // is what proves 65535 came back as a whole number.
      EXPECT_EQ(std::get<ordered_json>(got).type(), c.value.type());
    }
  }
}

// ---- replies ----

TEST(ExplorerReplies, ValuesReachTheInputsByType) {
  struct Case {
    std::string path;
    ordered_json value;
    ordered_json shown;  // what the input shows afterwards
  };
  // A choice takes a position given as a number or digits, else the first choice containing the
  // text ignoring case; otherwise it is unchanged from "Auto On". Only "true" or a non-zero number
  // turns a box on. A spin clamps to its range, and a value that is not a number, or not whole for
  // an integer spin, is dropped.
  const std::vector<Case> cases = {
      {"/relay/1/mode", "2", "Off"},
      {"/relay/1/mode", "on", "Auto On"},  // the first choice containing it
      {"/relay/1/mode", "OFF", "Off"},
      {"/relay/1/mode", 1, "On"},
      {"/relay/1/mode", "7", "Auto On"},        // no such position: unchanged
      {"/relay/1/mode", "Standby", "Auto On"},  // no choice contains it: unchanged
      {"/relay/1/state", "True", false},
      {"/relay/1/state", "true", true},
      {"/relay/1/state", 1, true},
      {"/relay/1/state", 0, false},
      {"/relay/1/state", true, true},
      {"/relay/1/state", nullptr, false},
      {"/relay/1/label", "Gate", "Gate"},
      {"/relay/1/label", 42, "42"},
      {"/network/fanspeed", "1500", 1500},
      {"/network/fanspeed", "fast", 0},  // not a number: dropped
      {"/network/fanspeed", 99999, 65535},
      {"/status/temperature", "36.25", 36.25},
      {"/status/uptime", "12.5", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + dump_compact(c.value));
    // A fresh form per case, so no earlier reply's value carries into the next check.
    BuiltForm f("switcher", {"General", "Ip settings", "Status"});
    f.add_item("Relays", 0);
    f.reply(ordered_json{{"path", c.path}, {"value", c.value}});
    EXPECT_EQ(f.shown(c.path), c.shown);
  }
}

TEST(ExplorerReplies, NumbersBeyondAWholeNumberStayTheNumbersSent) {
  // Limits and values come from the device: a range wider than any whole number type must not
  // turn a reply into another number.
  auto root = read_descriptor(ordered_json::parse(R"({".kind": "obj",
    "o": {".kind": "obj",
      "i": {".kind": "param", ".type": "INTEGER", ".min": -1e300, ".max": 1e300},
      "f": {".kind": "param", ".type": "FLOAT", ".min": 5, ".max": 1}}})"));
  ExplorerForm form;
  form.add(build_page(*root, explorer_tabs(*root).at(0)));
  auto& i = param(*root, "/o/i");
  // The input starts at the parameter's minimum, -1e300, which no whole number type can hold.
  EXPECT_EQ(form.shown_value(i), -1e300);
  for (const auto& u : handle_reply(DescriptorPathIndex(*root),
                                    ordered_json::parse(R"([{"path": "/o/i", "value": 1e200},
                                                   {"path": "/o/f", "value": 3}])"),
                                    [&](const DescriptorParameter& p) { return form.has_input(p); })
                           .updates)
    form.apply(u);
  EXPECT_EQ(form.shown_value(i), 1e200);
  // Limits given the wrong way round still leave a value between them.
  const double f = form.shown_value(param(*root, "/o/f"))->get<double>();
  // The FLOAT limits 5 and 1 are given reversed, yet the value must still land between them.
  EXPECT_GE(f, 1);
  EXPECT_LE(f, 5);
}

TEST(ExplorerReplies, WholeNumbersBeyond32BitsAndDecimalsKeepTheDevicesDigits) {
  auto root = read_descriptor(ordered_json::parse(R"({".kind": "obj",
    "o": {".kind": "obj",
      "u": {".kind": "param", ".type": "INTEGER", ".min": 0, ".max": 4294967295},
      "g": {".kind": "param", ".type": "FLOAT", ".min": -1000, ".max": 1000.25}}})"));
  const ExplorerBox page = build_page(*root, explorer_tabs(*root).at(0));
  // An integer range up to 4294967295 keeps its exact maximum and no decimals, while a FLOAT row
  // gets kDecimalDigits.
  EXPECT_EQ(row_of(page, "/o/u")->input.max, 4294967295.0);
  EXPECT_EQ(row_of(page, "/o/u")->input.digits, 0);
  EXPECT_EQ(row_of(page, "/o/g")->input.digits, kDecimalDigits);
  ExplorerForm form;
  form.add(page);
  const DescriptorPathIndex paths(*root);
  struct Case {
    const char* path;
    ordered_json value;
    double number;
    int digits;
  } cases[] = {
      {"/o/u", 3000000000LL, 3000000000.0, 0},
      {"/o/u", "4294967295", 4294967295.0, 0},
      {"/o/g", 1.23456, 1.23456, 5},
      {"/o/g", "-0.000125", -0.000125, 6},
      {"/o/g", 2.5, 2.5, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dump_compact(c.value));
    const auto reply =
        handle_reply(paths, ordered_json{{"path", c.path}, {"value", c.value}},
                     [&](const DescriptorParameter& p) { return form.has_input(p); });
    ASSERT_EQ(reply.updates.size(), 1u);
    // Each update carries the number and the decimals the device wrote, so 3000000000 stays whole,
    // and -0.000125 keeps 6 places.
    EXPECT_EQ(reply.updates[0].number, c.number);
    EXPECT_EQ(reply.updates[0].digits, c.digits);
  }
}

TEST(ExplorerReplies, DecimalsOfANumberAsWritten) {
  // Trailing zeros do not count ("2.50" has 1), exponents shift the count (2.5e-3 has 4, 1.5e3 has
  // 0), and spaces are ignored. Null and non-numbers give 0, and 1e-300 is capped at 20.
  const std::pair<ordered_json, int> cases[] = {
      {1.23456, 5}, {"1.23456", 5}, {"2.50", 1},    {2.5e-3, 4},  {"1e-7", 7},  {1.5e3, 0},
      {42, 0},      {"12", 0},      {" 0.125 ", 3}, {nullptr, 0}, {1e-300, 20}, {"x", 0},
  };
  for (const auto& [value, decimals] : cases) EXPECT_EQ(decimals_of(value), decimals) << value;
}

TEST(ExplorerReplies, ThePathIndexFindsWhatTheTreeWalkFinds) {
  auto root = read_descriptor(fleet_descriptor("switcher"), "127.0.0.1");
  const DescriptorPathIndex paths(*root);
  // The probes start with paths that should fail: unknown, a number, null, empty, the array object
  // and an item path. Every parameter and object path of the tree is then added.
  std::vector<ordered_json> probes = {"/nowhere", 7, nullptr, "", "/relay", "/relay/8"};
  std::function<void(const DescriptorObject&)> collect = [&](const DescriptorObject& o) {
    for (const auto& p : o.parameters) probes.push_back(p->hpath.value_or(""));
    for (const auto& child : o.objects) {
      probes.push_back(child->hpath);
      collect(*child);
    }
  };
  collect(*root);
  ASSERT_GT(probes.size(), 40u);
  for (const auto& path : probes)
    EXPECT_EQ(paths.find(path), find_by_attribute(*root, "hpath", path)) << path;
}

TEST(ExplorerReplies, ErrorsAndUnusableRepliesChangeNothing) {
  BuiltForm f("switcher", {"General", "Ip settings"});
  testing::LogCapture log("VAvorezi Explorer");

  // A plain error becomes a message for the user, and no input changes.
  auto busy = f.reply(ordered_json{{"error", "Device busy"}});
  EXPECT_EQ(busy.error_message, "Unable to connect to unit\n\nDevice busy");
  EXPECT_TRUE(busy.updates.empty());

  // An "invalid path" error shows no message and is only logged as a warning.
  auto mismatch = f.reply(ordered_json{{"error", "invalid path"}});
  EXPECT_EQ(mismatch.error_message, std::nullopt);
  EXPECT_TRUE(log.contains(
      R"(warning|Got an invalid path (descriptor/device mismatch): {"error": "invalid path"})"));

  // The entries are an empty object, one lacking a value, an unknown path, and a parameter with no
  // input; none of these update anything. Only the last entry does, and it restores the Apply
  // colour.
  auto odd = f.reply(ordered_json::parse(R"([{}, {"path": "/network/hostname"},
      {"path": "/nowhere", "value": 1}, {"path": "/network/wins", "value": "1.2.3.4"},
      {"path": "/network/hostname", "value": "kept"}])"));
  EXPECT_EQ(odd.error_message, std::nullopt);
  ASSERT_EQ(odd.updates.size(), 1u);
  EXPECT_TRUE(odd.updates[0].restores_apply_colour);
  EXPECT_EQ(f.shown("/network/hostname"), "kept");
  EXPECT_TRUE(
      log.contains(R"(info|Response missing required keys: {"path": "/network/hostname"})"));
  EXPECT_TRUE(log.contains("critical|Unable to find param by path? /nowhere "));

  // A read-only spin keeps the colour it never changes; a check box has no Apply to restore.
  BuiltForm s("switcher", {"Status"});
  auto status = s.reply(ordered_json::parse(R"([{"path": "/status/uptime", "value": "5"},
      {"path": "/status/alarm", "value": "true"}])"));
  ASSERT_EQ(status.updates.size(), 2u);
  // A read-only spin and a check box both leave the Apply colour alone.
  EXPECT_FALSE(status.updates[0].restores_apply_colour);
  EXPECT_FALSE(status.updates[1].restores_apply_colour);
}

TEST(ExplorerReplies, OnlyTheUnitsOwnJobsAndNeverSubDeviceLists) {
  auto unit = make_unit();
  auto other = make_unit();
  auto mine = make_job(unit);
  auto listing = make_job(unit);
  listing->job = "list_sub_devices";
  // A reply counts only for a job of that same unit, and never for a job listing sub-devices.
  EXPECT_TRUE(reply_is_for(*mine, unit));
  EXPECT_FALSE(reply_is_for(*mine, other));
  EXPECT_FALSE(reply_is_for(*listing, unit));
}

TEST(ExplorerDownload, DescriptorFileIsIndentedWithEscapes) {
  const ordered_json d = ordered_json::parse(R"({".kind": "obj", ".name": "Café"})");
  EXPECT_EQ(descriptor_file_text(d),
            "{\n    \".kind\": \"obj\",\n    \".name\": \"Caf\\u00e9\"\n}");
  // The failure text names the unit and puts the reason after a blank line.
  EXPECT_EQ(descriptor_load_failed_text("ctl-9", "Connection refused"),
            "Unable to load descriptor for ctl-9\n\nConnection refused");
}

}  // namespace
}  // namespace tavrin
