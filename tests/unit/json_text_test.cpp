// JSON text writers: exact bytes of the indented and the single-line forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"

namespace tavrin {
namespace {

using ordered_json = nlohmann::ordered_json;

TEST(JsonText, CompactFormMatchesFixtures) {
  struct Case {
    ordered_json value;
    const char* text;
  };
  const Case cases[] = {
      {ordered_json::parse(R"({"format":"string","path":"/configuration/device/serialnumber"})"),
       R"({"format": "string", "path": "/configuration/device/serialnumber"})"},
      {ordered_json::parse(R"({"b":[1,-2,3000000000,true,null,{}],"a":[],"c":{"d":"e"}})"),
       R"({"b": [1, -2, 3000000000, true, null, {}], "a": [], "c": {"d": "e"}})"},
      {ordered_json(1.5), "1.5"},
      {ordered_json(0.1), "0.1"},
      {ordered_json(1e300), "1e+300"},
      {ordered_json(-0.0), "-0.0"},
      {ordered_json(18446744073709551615ull), "18446744073709551615"},
      {ordered_json(std::numeric_limits<double>::quiet_NaN()), "null"},
      {ordered_json("tab\t nl\n cr\r q\" bs\\ sl/ bell\x07 del\x7f"),
       R"("tab\t nl\n cr\r q\" bs\\ sl/ bell\u0007 del\u007f")"},
      {ordered_json("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),
       R"("caf\u00e9 \u20ac \ud83d\ude00")"},
      {ordered_json::parse(R"({"k\u00e9y": "\b\f"})"), R"({"k\u00e9y": "\b\f"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_compact(c.value), c.text);
}

TEST(JsonText, CompactFormEscapesLikeTheIndentedForm) {
  // Same escaping and numbers as nlohmann: only the white space between tokens differs.
  ordered_json doc = ordered_json::parse(R"({"a": [1.25, 2e-7, 123456789012345678, -5],
      "s": "\u00fc\u4e2d\ud83d\ude00\u0001", "n": null, "o": {"x": {"y": [false]}}})");
  std::string compact = dump_compact(doc);
  // The compact text must parse back to the same document before its spacing is compared.
  EXPECT_EQ(ordered_json::parse(compact), doc);
  std::string nlohmann_compact = doc.dump(-1, ' ', true);
  std::string squeezed;
  bool in_string = false;
  // Drops the spaces outside strings so the text can be compared with nlohmann's ASCII-only
  // compact dump. A quote toggles the in-string state unless the character before it is a
  // backslash.
  for (std::size_t i = 0; i < compact.size(); ++i) {
    char ch = compact[i];
    if (ch == '"' && (i == 0 || compact[i - 1] != '\\')) in_string = !in_string;
    if (!in_string && ch == ' ') continue;
    squeezed += ch;
  }
  EXPECT_EQ(squeezed, nlohmann_compact);
}

TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
  const std::string bad = "ok\xFF\xC3(end\xE2\x82";
  ordered_json doc = ordered_json::object();
  doc["k\xFE"] = bad;
  // The expected text comes from nlohmann's replace handler, which writes U+FFFD for bad bytes.
  // Both writers must match it for values, and neither may throw on a bad key.
  std::string expected =
      ordered_json(bad).dump(-1, ' ', true, ordered_json::error_handler_t::replace);
  EXPECT_NE(expected.find("\\ufffd"), std::string::npos);
  EXPECT_EQ(dump_compact(ordered_json(bad)), expected);
  EXPECT_NO_THROW(dump_compact(doc));
  EXPECT_NO_THROW(dump_indented(doc));
  EXPECT_EQ(dump_indented(ordered_json(bad)), expected);
  // Surrogate code points encoded in UTF-8 and overlong forms are invalid too.
  EXPECT_EQ(dump_compact(ordered_json("\xED\xA0\x80")), R"("\ufffd\ufffd\ufffd")");
  EXPECT_EQ(dump_compact(ordered_json("\xC0\xAF")), R"("\ufffd\ufffd")");
}

TEST(JsonText, IndentedFormUsesFourSpaces) {
  // The indented form uses four spaces per level. Empty arrays and objects stay on one line as []
  // and {}, and there is no trailing newline.
  ordered_json doc = ordered_json::parse(R"({"a": [1, {"b": "\u00e9"}], "e": [], "o": {}})");
  EXPECT_EQ(dump_indented(doc),
            "{\n"
            "    \"a\": [\n"
            "        1,\n"
            "        {\n"
            "            \"b\": \"\\u00e9\"\n"
            "        }\n"
            "    ],\n"
            "    \"e\": [],\n"
            "    \"o\": {}\n"
            "}");
}

}  // namespace
}  // namespace tavrin
