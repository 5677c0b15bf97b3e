// Received-data handling of the Telnet client and terminal: the option parser, escaping for
// debug lines, UTF-8 decoding, backspace and CR LF processing, and read_until time-outs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "net/telnet_stream.hpp"
#include "telnet/telnet_jobs.hpp"
#include "telnet/telnet_text.hpp"
#include "telnet/terminal_text.hpp"

namespace tavrin {
namespace {

using Commands = std::vector<std::pair<int, int>>;

TEST(TelnetStream, SeparatesDataFromCommandsAcrossAnySplit) {
  struct Case {
    const char* name;
    std::string raw;
    std::string data;
    Commands commands;
    std::string sub;
  };
  const std::string iac = "\xff";
  // IAC IAC becomes one 0xFF data byte. Option commands are reported with their option byte, and
  // two-byte commands with option 0. Inside a sub-negotiation the doubled IAC becomes one 0xFF in
  // the set-aside bytes. A trailing IAC stays pending instead of being emitted.
  const Case cases[] = {
      {"plain", "hello", "hello", {}, ""},
      {"IAC IAC is one 0xFF",
       "a" + iac + iac + "b",
       "a\xff"
       "b",
       {},
       ""},
      {"NUL and DC1 dropped",
       std::string("a\0b\x11"
                   "c",
                   5),
       "abc",
       {},
       ""},
      {"options reported, not data", "\xff\xfc\x01x\xff\xfd\x18y", "xy", {{252, 1}, {253, 24}}, ""},
      {"two-byte commands", "\xff\xf1z\xff\xf9", "z", {{241, 0}, {249, 0}}, ""},
      {"sub-negotiation set aside",
       "a\xff\xfa\x18\x01\xff\xff\xff\xf0"
       "b",
       "ab",
       {{250, 0}, {240, 0}},
       "\x18\x01\xff"},
      {"IAC at the end waits for more", "a\xff", "a", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole, and one byte at a time: the result must not depend on how TCP cut the stream.
    for (bool bytewise : {false, true}) {
      TelnetStream stream;
      std::string data;
      Commands commands;
      // Collects each reported command as a (command, option) pair of integers, in arrival order.
      auto sink = [&](std::uint8_t cmd, std::uint8_t opt) { commands.emplace_back(cmd, opt); };
      if (bytewise)
        for (char ch : c.raw) stream.feed(std::string_view(&ch, 1), data, sink);
      else
        stream.feed(c.raw, data, sink);
      EXPECT_EQ(data, c.data);
      EXPECT_EQ(commands, c.commands);
      EXPECT_EQ(stream.sub_negotiation(), c.sub);
    }
  }
}

// CR, LF and tab become backslash letters, and a backslash is doubled. Other C0 controls and DEL
// become \xNN. Valid non-ASCII UTF-8 is kept, but the C1 control U+0085 is escaped by its code
// value, so two input bytes become one \x85.
TEST(TelnetText, EscapesControlCharactersForDebugLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"show ip", "show ip"},
      {"a\r\n\tb", "a\\r\\n\\tb"},
      {"C:\\dir", "C:\\\\dir"},
      {std::string("\x00\x1b[0m\x7f", 6), "\\x00\\x1b[0m\\x7f"},
      {"caf\xc3\xa9 \xc2\x85", "caf\xc3\xa9 \\x85"},  // é kept, NEL (a C1 control) escaped
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_control_characters(in), out) << in;
}

// The message names the offending lead byte and its byte offset. The cases are a lone 0xFF, a lead
// byte followed by a non-continuation, a three-byte character cut short, a surrogate encoding, and
// an overlong lead byte 0xC0.
TEST(TelnetText, StrictDecodingNamesTheBadByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"ok\xff", "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"},
      {"\xc3(", "'utf-8' codec can't decode byte 0xc3 in position 0: invalid continuation byte"},
      {"ab\xe2\x82", "'utf-8' codec can't decode byte 0xe2 in position 2: unexpected end of data"},
      {"\xed\xa0\x80",
       "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
      {"\xc0\xaf", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
  };
  for (const auto& [in, message] : cases) {
    try {
      check_utf8(in);
      ADD_FAILURE() << "accepted " << in;
    } catch (const Utf8Error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  // Valid input, including a four-byte character, comes back unchanged.
  EXPECT_EQ(check_utf8("caf\xc3\xa9 \xf0\x9f\x98\x80"), "caf\xc3\xa9 \xf0\x9f\x98\x80");
}

TEST(TerminalText, BlocksAreDecodedBackspacedAndFreedOfCrLfAfterEnter) {
  struct Case {
    const char* name;
    std::vector<std::string> blocks;
    bool after_enter;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"backspace removes the previous character", {"abc\bd"}, false, {"abd"}},
      {"leading backspace dropped", {"\bxy"}, false, {"xy"}},
      {"backspace never reaches an earlier block", {"ab", "\b\bc"}, false, {"ab", "c"}},
      {"backspace removes a whole UTF-8 character", {"caf\xc3\xa9\b"}, false, {"caf"}},
      {"reply to Enter loses its CR LF pairs", {"\r\nok\r\n> "}, true, {"ok> "}},
      {"lone CR and LF stay", {"a\rb\nc\n\r"}, true, {"a\rb\nc\n\r"}},
      {"without Enter line breaks stay", {"\r\nok\r\n"}, false, {"\r\nok\r\n"}},
      {"invalid bytes dropped",
       {"a\xff"
        "b\xc3("},
       false,
       {"ab("}},
      {"character split across blocks kept whole",
       {"caf\xc3", "\xa9!"},
       false,
       {"caf", "\xc3\xa9!"}},
      {"escape sequences pass unchanged", {"\x1b[1mX\x1b[0m"}, false, {"\x1b[1mX\x1b[0m"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new processor for each case, because it holds an incomplete UTF-8 character over from one
    // block to the next.
    TerminalTextProcessor processor;
    std::vector<std::string> shown;
    // Every block of a case uses the same after_enter flag. Only with that flag set are CR LF
    // pairs removed.
    for (const auto& block : c.blocks) shown.push_back(processor.process(block, c.after_enter));
    EXPECT_EQ(shown, c.shown);
  }
}

// Takes a string or an integer. Strings are trimmed and may have a plus sign. Fractions,
// non-numbers, null and values too large for long long give 5. Zero and negatives are returned as
// they are, without a cap.
TEST(TelnetJobsReadUntil, TimeOutIsAWholeNumberOfSecondsElseFive) {
  const std::pair<ordered_json, long long> cases[] = {
      {"", 5},    {"12", 12}, {" 7 ", 7},   {"2.5", 5}, {"abc", 5}, {"0", 0},
      {"-3", -3}, {12, 12},   {nullptr, 5}, {2.5, 5},   {"+4", 4},  {"99999999999999999999", 5}};
  for (const auto& [attribute, seconds] : cases)
    EXPECT_EQ(read_until_seconds(attribute), seconds) << attribute.dump();
}

}  // namespace
}  // namespace tavrin
