// VAvorezi line helpers: address prefix removal, reply parsing and the codecs. (The upload
// block arithmetic is in transfer_blocks_test.cpp.)
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vavorezi/codec.hpp"
#include "vavorezi/descriptor_download.hpp"
#include "vavorezi/vavorezi_session.hpp"

namespace tavrin {
namespace {

using ordered_json = nlohmann::ordered_json;

TEST(StripAddressPrefix, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"[PC1][Unit1&Sub1] @get {\"value\": 1}\n", "@get {\"value\": 1}\n"},
      {"@get {\"value\": \"[x][y] z\"}\n", "@get {\"value\": \"[x][y] z\"}\n"},  // not at start
      {"[a][b]@get {}\n", "[a][b]@get {}\n"},                                    // no blank
      {"[a][b]  x", " x"},                                                       // one blank only
      {"[][] x", "x"},                                                           // empty names
      {"[a] [b] x", "[a] [b] x"},                                                // not "]["
      {"[a][b] [c][d] x", "[c][d] x"},                                           // removed once
      {"[a[b][c] x", "x"},         // "[" allowed inside a name
      {"[a]][b] x", "[a]][b] x"},  // "]" is not
      {"[a\n][b] x", "x"},         // any other byte, LF included
      {"[a][b", "[a][b"},
      {"[a][b]", "[a][b]"},
      {"", ""},
      {"[1, 2]\n", "[1, 2]\n"},  // an array reply stays an array reply
  };
  for (const auto& c : cases) EXPECT_EQ(strip_address_prefix(c.in), c.out) << c.in;
}

TEST(ParseReply, MarkerRemovalAndTrimming) {
  EXPECT_EQ(parse_reply("@get {\"value\": 5}\n", "@get ", true), ordered_json({{"value", 5}}));
  // Every occurrence goes, also inside the JSON text.
  EXPECT_EQ(parse_reply("@set {\"value\": \"@set x\"}\n", "@set ", false)["value"], "x");
  // Without trimming first, a marker preceded by blanks is still removed; white space around
  // the value is ignored by the reader.
  EXPECT_EQ(parse_reply("  @list {\"endpoints\": []}\r\n", "@list ", false),
            ordered_json({{"endpoints", ordered_json::array()}}));
  // An error object without a marker parses as it is.
  EXPECT_EQ(parse_reply("{\"error\": \"TLS Required\"}\n", "@get ", true)["error"], "TLS Required");
  EXPECT_THROW(parse_reply("@exec\n", "@exec ", true), nlohmann::json::exception);
  EXPECT_THROW(parse_reply("@get {\"v\": \"\xff\"}", "@get ", true), nlohmann::json::exception);
  EXPECT_THROW(parse_reply("", "@get ", true), nlohmann::json::exception);
}

TEST(DescriptorLocation, ReplyForms) {
  EXPECT_EQ(descriptor_location_from_reply("@get {\"path\": \"/p\", \"value\": \"/d/desc.b64\"}\n"),
            "/d/desc.b64");
  try {
    descriptor_location_from_reply("@get {\"path\": \"/p\"}\n");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unable to get VAvorezi descriptor");
  }
  try {
    descriptor_location_from_reply("@set {}\n");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unexpected descriptorlocation response: b'@set {}\\n'");
  }
  try {
    descriptor_location_from_reply(std::string(100, 'x'));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unexpected descriptorlocation response: b'" + std::string(60, 'x') + "'");
  }
}

TEST(Codec, Base64RoundTripAndRejects) {
  for (const std::string& s :
       std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(base64_decode(base64_encode(s)), s);
  EXPECT_EQ(base64_encode("hello"), "aGVsbG8=");
  EXPECT_EQ(base64_decode("aGVs\nbG8="), "hello");
  EXPECT_THROW(base64_decode("aGVsbG8"), std::runtime_error);   // bad length
  EXPECT_THROW(base64_decode("aGV*bG8="), std::runtime_error);  // outside the alphabet
  EXPECT_THROW(base64_decode("aG==bG8="), std::runtime_error);  // data after padding
}

TEST(Codec, BytesLiteralAndUtf8) {
  EXPECT_EQ(bytes_literal("@set {}\n"), "b'@set {}\\n'");
  EXPECT_EQ(bytes_literal("it's"), "b\"it's\"");
  EXPECT_EQ(bytes_literal(std::string("\x00\xff\\", 3)), "b'\\x00\\xff\\\\'");
  EXPECT_TRUE(is_valid_utf8("gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("abc\xe2\x82"));   // cut short
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace tavrin
