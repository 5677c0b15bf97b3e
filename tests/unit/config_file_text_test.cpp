// The command file as the editor saves it: exact bytes for the shipped examples and for an
// untidy file, which members appear when, and the line ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/command_loader.hpp"
#include "core/config_validation.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR bytes intact on every platform, so the comparisons see the exact file. A
// missing file is reported but still yields an empty string.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in) << file;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// As the editor opens a file: the loader's reading and record building.
ConfigurationFile load(const fs::path& file) {
  // Only the last error text is kept, so a failed open prints it beside the failed expectation.
  std::string error;
  LoaderCallbacks cb;
  cb.show_error = [&](const std::string&, const std::string& text) { error = text; };
  // The same read-then-build steps the loader uses; on failure an empty ConfigurationFile is
  // returned, so the test goes on to a byte mismatch instead of stopping.
  auto config = open_configuration_file(read_command_file(file), file, cb);
  EXPECT_TRUE(config) << error;
  return config.value_or(ConfigurationFile{});
}

// Builds records straight from text, with no loader and no error callback; a bad shape throws.
ConfigurationFile parse(const std::string& json) {
  ConfigurationFile f;
  f.from_json(ordered_json::parse(json));
  return f;
}

// TAVRIN_SOURCE_DIR must be defined as a macro at build time and give the source tree root; the
// fixtures are read from there, not from the working folder.
const fs::path kSource = TAVRIN_SOURCE_DIR;

// The shipped examples are kept in the form the editor writes, so saving one unchanged gives
// back the same bytes.
TEST(ConfigFileText, ShippedExamplesAreRewrittenByteForByte) {
  // Writing with "\n" must reproduce each example exactly, so these files use LF only and have no
  // final newline.
  for (const char* name :
       {"VX-RX_TX.json", "DEZiro4v60.json", "VAvorezi.json", "VID-1300.json", "ZIRedaro.json"}) {
    SCOPED_TRACE(name);
    const fs::path file = kSource / "resources" / "default_configs" / name;
    EXPECT_EQ(configuration_file_text(load(file), "\n"), read_bytes(file));
  }
}

TEST(ConfigFileText, UntidyFileIsWrittenInNormalForm) {
  const fs::path dir = kSource / "tests" / "unit" / "fixtures" / "config_text";
  const std::string written = configuration_file_text(load(dir / "untidy.json"), "\n");
  // The expected file holds the normal form; writing that form again must be a fixed point.
  EXPECT_EQ(written, read_bytes(dir / "untidy.expected.json"));
  // Saving the result again changes nothing.
  EXPECT_EQ(configuration_file_text(parse(written), "\n"), written);
}

// Each case wraps one command in a file, writes it, parses the output again and looks up a JSON
// pointer. A nullopt expectation means the member must be missing.
TEST(ConfigFileText, MembersArePresentOnlyWhereTheFormatSaysSo) {
  struct Case {
    const char* what;
    const char* command;                   // one command object
    const char* pointer;                   // into the written file
    std::optional<ordered_json> expected;  // nullopt: the member is absent
  };
  // Some outputs differ from what was read: a null confirm is omitted, warning and description are
  // always written, a wait of 5 becomes the text "5", a branch gains an empty choices list, and
  // width 80 stays a number.
  const Case cases[] = {
      {"confirm absent when not given", R"({"name": "a"})", "/commands/0/confirm", std::nullopt},
      {"confirm null is not a value", R"({"confirm": null})", "/commands/0/confirm", std::nullopt},
      {"confirm kept when given", R"({"confirm": "yes"})", "/commands/0/confirm", "yes"},
      {"command_type kept when given", R"({"command_type": "command"})", "/commands/0/command_type",
       "command"},
      {"command_type absent when not given", R"({})", "/commands/0/command_type", std::nullopt},
      {"warning written when absent", R"({})", "/commands/0/warning", ""},
      {"warning written when null", R"({"warning": null})", "/commands/0/warning", ""},
      {"description written when absent", R"({})", "/commands/0/description", ""},
      {"once_per_group absent without a value",
       R"({"user_input": {"user_input_fields": [{"display_name": "x"}]}})",
       "/commands/0/user_input/once_per_group", std::nullopt},
      {"once_per_group false kept", R"({"user_input": {"once_per_group": false}})",
       "/commands/0/user_input/once_per_group", false},
      {"input_type absent without a value",
       R"({"user_input": {"user_input_fields": [{"display_name": "x"}]}})",
       "/commands/0/user_input/user_input_fields/0/input_type", std::nullopt},
      {"input_type kept",
       R"({"user_input": {"user_input_fields": [{"display_name": "x", "input_type": "text"}]}})",
       "/commands/0/user_input/user_input_fields/0/input_type", "text"},
      {"null inside a step's JSON kept",
       R"({"method": "vavorezi", "steps": [{"action": "set", "command": {"value": null}}]})",
       "/commands/0/steps/0/command", ordered_json::parse(R"({"value": null})")},
      {"null step command left out", R"({"steps": [{"action": "regex", "command": null}]})",
       "/commands/0/steps/0/command", std::nullopt},
      {"wait seconds as text", R"({"steps": [{"action": "wait", "command": 5}]})",
       "/commands/0/steps/0/command", "5"},
      {"missing add_cr is true", R"({"steps": [{"action": "send", "command": "x"}]})",
       "/commands/0/steps/0/add_cr", true},
      {"missing regex is empty", R"({"steps": [{"action": "send"}]})", "/commands/0/steps/0/regex",
       ordered_json::array()},
      {"missing attribute is empty", R"({"steps": [{"action": "send"}]})",
       "/commands/0/steps/0/attribute", ""},
      {"branch only when the step has one", R"({"steps": [{"action": "send"}]})",
       "/commands/0/steps/0/branch", std::nullopt},
      {"branch kept", R"({"steps": [{"action": "branch", "branch": {"user_input_field": "m"}}]})",
       "/commands/0/steps/0/branch", ordered_json::parse(R"({"user_input_field": "m",
                                                              "choices": []})")},
      {"stored value never written",
       R"({"steps": [{"action": "put", "command": "x", "stored_value": "typed"}]})",
       "/commands/0/steps/0/stored_value", std::nullopt},
      {"file path never written", R"({"file_path": "/tmp/f.bin"})", "/commands/0/file_path",
       std::nullopt},
      {"unknown command member dropped", R"({"colour": "red"})", "/commands/0/colour",
       std::nullopt},
      {"unknown step member dropped", R"({"steps": [{"action": "send", "delay": 1}]})",
       "/commands/0/steps/0/delay", std::nullopt},
      {"width stays a number", R"({"columns": [{"title": "T", "width": 80}]})",
       "/commands/0/columns/0/width", 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = ordered_json::parse(configuration_file_text(
        parse(std::string(R"({"configuration_name": "n", "enabled": true, "commands": [)") +
              c.command + "]}"),
        "\n"));
    // Builds a JSON pointer from the case's path string so contains and at can look up the member.
    const ordered_json::json_pointer at(c.pointer);
    if (c.expected) {
      ASSERT_TRUE(file.contains(at));
      EXPECT_EQ(file.at(at), *c.expected);
    } else {
      EXPECT_FALSE(file.contains(at));
    }
  }
}

// Line ends are inserted only between lines. The \r\n inside a string stays escaped, so swapping
// the line end changes only structural breaks, and the file never ends with one.
TEST(ConfigFileText, LineEndSeparatesLinesAndNeverEndsTheFile) {
  const auto config = parse(R"({"configuration_name": "n\r\nm", "enabled": true,
      "commands": [{"name": "a", "warning": "x\ny"}]})");
  const std::string lf = configuration_file_text(config, "\n");
  const std::string crlf = configuration_file_text(config, "\r\n");
  EXPECT_TRUE(lf.starts_with("{\n    \"configuration_name\": \"n\\r\\nm\",\n"));
  EXPECT_TRUE(crlf.starts_with("{\r\n    \"configuration_name\": \"n\\r\\nm\",\r\n"));
  EXPECT_EQ(crlf.back(), '}');
  std::string back;
  // Dropping each CR, after checking that an LF follows it, must give the LF text exactly; so CRLF
  // output differs only by the CR before each LF.
  for (std::size_t i = 0; i < crlf.size(); ++i) {
    if (crlf[i] == '\r') {
      ASSERT_EQ(crlf.at(i + 1), '\n');  // no CR without its LF
      continue;
    }
    back += crlf[i];
  }
  EXPECT_EQ(back, lf);
#ifdef _WIN32
  EXPECT_EQ(platform_line_end(), "\r\n");
#else
  EXPECT_EQ(platform_line_end(), "\n");
#endif
}

}  // namespace
}  // namespace tavrin
