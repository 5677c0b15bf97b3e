// The shipped example command files: they load, are written in the record writer's form, and
// every command passes the editor's well-formedness rules (so opening one shows no red field).
#include <gtest/gtest.h>

// PCRE2 needs the code unit width before its header is included; 8 selects the byte-wide library
// that takes std::string data directly.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fstream>
#include <iterator>
#include <set>

#include "core/command_loader.hpp"
#include "core/json_text.hpp"
#include "core/storage.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Every name here must exist in the shipped folder, or the first test fails on opening it.
const char* const kExamples[] = {"VX-RX_TX.json", "DEZiro4v60.json", "VAvorezi.json",
                                 "VID-1300.json", "ZIRedaro.json"};

fs::path shipped_folder() {
  return fs::path(TAVRIN_SOURCE_DIR) / "resources" / "default_configs";
}

// The empty string is not digits, so a blank width or timeout fails the checks below.
bool is_digits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Named groups of a pattern in the Telnet worker's dialect; nullopt when it does not compile.
std::optional<std::set<std::string>> named_groups(const std::string& pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Compiled with the same UTF and multiline options as the Telnet worker uses, so a pattern
  // counts as valid only if that worker could run it.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(),
                                   PCRE2_UTF | PCRE2_MULTILINE, &error, &offset, nullptr);
  if (!code) return std::nullopt;
  uint32_t count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  std::set<std::string> names;
  for (uint32_t i = 0; i < count; ++i)
    names.insert(reinterpret_cast<const char*>(table + i * entry_size + 2));
  pcre2_code_free(code);
  return names;
}

// The editor's checks, as problems found ("" when none).
std::vector<std::string> problems_of(const Command& c) {
  std::vector<std::string> out;
  // Every problem is prefixed with the command name, or "?" when it has none, so a failure points
  // at the command.
  auto fail = [&](const std::string& what) { out.push_back(c.name.value_or("?") + ": " + what); };
  if (c.name.value_or("").empty()) fail("blank name");
  if (c.warning.value_or("").empty()) fail("blank warning");
  const std::string method = c.method.value_or("");
  if (method != "telnet" && method != "vavorezi") fail("method " + method);

  // These sets are filled while the fields, columns and steps are walked, then used at the end to
  // check that every column attribute is fed by some step.
  std::set<std::string> display_names, regex_groups, disco_params, get_attributes, column_attrs;
  for (const auto& f : c.user_input.user_input_fields) {
    std::string n = f.display_name.value_or("");
    if (n.empty()) fail("blank display name");
    // insert reports false for a name already present, which is how duplicates are caught.
    if (!display_names.insert(n).second) fail("duplicate display name " + n);
  }
  std::set<std::string> titles;
  for (const auto& col : c.columns) {
    if (!col.title.is_string() || col.title_text().empty()) fail("blank title");
    if (!titles.insert(col.title_text()).second) fail("duplicate title " + col.title_text());
    if (col.attribute_text().empty()) fail("blank column attribute");
    column_attrs.insert(col.attribute_text());
    // A width may be stored as a string or a number; a number is dumped to text first. So 120
    // passes, while 0 and 1.5 fail.
    std::string width = col.width.is_string() ? col.width.get<std::string>() : col.width.dump();
    if (!is_digits(width) || width == "0") fail("width " + width);
  }
  const std::set<std::string> telnet_actions = {"send", "put",   "read_until",
                                                "wait", "press", "regex"};
  const std::set<std::string> vavorezi_actions = {"set", "get", "exec", "disco", "wait"};
  for (const auto& s : c.steps) {
    const std::string action = s.action.value_or("");
    // The allowed actions depend on the method, so a vavorezi action in a telnet command is
    // reported.
    if (!(method == "telnet" ? telnet_actions : vavorezi_actions).count(action))
      fail("action " + action + " in a " + method + " command");
    if (action == "send" && s.command_text().empty()) fail("blank send");
    if (action == "read_until" && (s.command_text().empty() || !is_digits(s.attribute_text())))
      fail("read_until needs a text and a timeout");
    if (action == "wait" && !is_digits(s.command_text())) fail("wait needs a number");
    if (action == "put" && !display_names.count(s.command_text())) fail("put names no field");
    // Every vavorezi step except wait must carry an object body; this also keeps the contains
    // lookup below on an object.
    if (method == "vavorezi" && action != "wait" && !s.command.is_object())
      fail(action + " body is not an object");
    if (action == "set" && !display_names.count(s.attribute_text())) fail("set names no field");
    if (action == "get") {
      if (!column_attrs.count(s.attribute_text())) fail("get fills no column");
      get_attributes.insert(s.attribute_text());
    }
    if (action == "disco" && s.command.contains("params"))
      for (const auto& p : s.command["params"]) disco_params.insert(p.get<std::string>());
    for (const auto& r : s.regex) {
      auto groups = named_groups(r.pattern.value_or(""));
      // A pattern that does not compile and one with no named group are both reported. Only
      // compiling patterns add their group names.
      if (!groups || groups->empty())
        fail("pattern without named group: " + r.pattern.value_or(""));
      if (groups) regex_groups.insert(groups->begin(), groups->end());
    }
  }
  for (const auto& attr : column_attrs) {
    // A telnet column is fed only by a regex named group of the same name. A vavorezi column is
    // fed by a disco parameter or a get attribute.
    bool fed = method == "telnet" ? regex_groups.count(attr) > 0
                                  : disco_params.count(attr) > 0 || get_attributes.count(attr) > 0;
    if (!fed) fail("column attribute " + attr + " is fed by no step");
  }
  return out;
}

// Each file must load, write back to exactly its own bytes, and have a name and at least four
// commands. Across the files, both methods and both enabled states must appear.
TEST(ExampleConfigs, EveryShippedFileIsWellFormedAndInWriterForm) {
  int enabled = 0, disabled = 0;
  std::set<std::string> methods;
  for (const char* name : kExamples) {
    SCOPED_TRACE(name);
    const fs::path file = shipped_folder() / name;
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LoaderCallbacks cb;
    std::string error;
    // Keeps the loader's last error text so a failed load prints why.
    cb.show_error = [&](const std::string&, const std::string& t) { error = t; };
    auto config = open_configuration_file(ordered_json::parse(text), file, cb);
    ASSERT_TRUE(config) << error;
    // Byte-for-byte equality with the re-dumped configuration is what shows the file is in the
    // record writer's form.
    EXPECT_EQ(dump_indented(to_json(*config)), text);
    EXPECT_FALSE(config->configuration_name.value_or("").empty());
    (config->is_enabled() ? enabled : disabled)++;
    EXPECT_GE(config->commands.size(), 4u);
    for (const auto& c : config->commands) {
      methods.insert(c.method.value_or(""));
      for (const auto& p : problems_of(c)) ADD_FAILURE() << p;
    }
  }
  EXPECT_EQ(methods, (std::set<std::string>{"telnet", "vavorezi"}));
  EXPECT_GT(enabled, 0);
  EXPECT_GT(disabled, 0);
}

// Restores the examples into an empty storage folder and loads it back. No error or debug line may
// be reported, and the groups loaded must be exactly the three named, each with at least one
// command.
TEST(ExampleConfigs, RestoredExamplesLoadAsTheEnabledGroups) {
  testing::TempDir storage;
  ASSERT_TRUE(restore_example_commands(storage.path(), shipped_folder()));
  LoaderCallbacks cb;
  int reports = 0;
  cb.show_error = [&](const std::string&, const std::string&) { ++reports; };
  cb.debug_line = [&](const std::string&) { ++reports; };
  CommandMap map = load_commands(storage.path(), cb);
  EXPECT_EQ(reports, 0);
  std::set<std::string> groups;
  for (const auto& [name, commands] : map.groups) {
    groups.insert(name.value_or(""));
    EXPECT_FALSE(commands.empty());
  }
  EXPECT_EQ(groups, (std::set<std::string>{"VAvorezi", "VX RX/TX", "ZIRedaro"}));
}

TEST(ExampleConfigs, TheChecksCatchBrokenCommands) {
  // The checker above must be able to fail, or the first test proves nothing.
  Command c;
  c.from_json(ordered_json::parse(R"J({"name": "x", "warning": "w", "method": "telnet",
      "steps": [{"action": "read_until", "command": ">", "attribute": "soon"},
                {"action": "put", "command": "Nope"},
                {"action": "regex", "regex": [{"pattern": "(\\d+)"}]}],
      "columns": [{"title": "A", "attribute": "a", "width": 0}, {"title": "A", "attribute": "a"}]})J"));
  // The six problems are the non-numeric timeout, the put naming no field, the pattern without a
  // named group, the zero width, the repeated title, and the column attribute no regex feeds.
  EXPECT_EQ(problems_of(c).size(), 6u) << ::testing::PrintToString(problems_of(c));
}

}  // namespace
}  // namespace tavrin
