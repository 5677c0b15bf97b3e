// VAvorezi line helpers: address prefix removal, reply parsing, the codecs and the upload
// block arithmetic.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vavorezi/codec.hpp"
#include "vavorezi/descriptor_download.hpp"
#include "vavorezi/file_transfer.hpp"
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

class UploadArithmetic : public ::testing::Test {
 protected:
  std::filesystem::path write_file(std::size_t size) {
    auto p = std::filesystem::temp_directory_path() /
             ("tavrin_upload_" + std::to_string(size) + "_" + std::to_string(::getpid()));
    std::ofstream out(p, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7 + 3));
    files_.push_back(p);
    return p;
  }
  ~UploadArithmetic() override {
    for (auto& p : files_) std::filesystem::remove(p);
  }
  std::vector<std::filesystem::path> files_;
};

TEST_F(UploadArithmetic, BlockCountsAndPieces) {
  struct Case {
    std::size_t size;
    long long chunks, total;
    std::vector<std::size_t> texts;
  } cases[] = {
      {1000000, 5, 6, {262144, 262144, 262144, 262144, 262144, 22616}},
      {196608, 1, 2, {262144}},
      {0, 0, 1, {}},
      {196609, 1, 2, {262144, 4}},
  };
  for (const auto& c : cases) {
    VAvoreziFileTransfer t(write_file(c.size));
    EXPECT_FALSE(t.ready());
    t.populate();
    ASSERT_TRUE(t.ready());
    EXPECT_EQ(*t.file_len(), static_cast<long long>(c.size));
    EXPECT_EQ(t.get_total_chunks(262144), c.chunks) << c.size;
    EXPECT_EQ(t.get_total_chunks(262144) + 1, c.total) << c.size;
    std::vector<std::size_t> texts;
    std::string joined;
    auto chunks = t.chunky(262144);
    while (auto text = chunks.next()) {
      texts.push_back(text->size());
      joined += base64_decode(*text);
    }
    EXPECT_EQ(texts, c.texts) << c.size;
    std::ifstream in(t.file_path, std::ios::binary);
    std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(joined, original);
    EXPECT_EQ(*t.check_sum(), md5_hex(original));
  }
  EXPECT_EQ(base64_length(1000000), 1333336);
  EXPECT_EQ(upload_piece_size(262144), 196608);
}

}  // namespace
}  // namespace tavrin
