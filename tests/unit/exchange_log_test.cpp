// A unit's last exchange: bounded with the oldest text dropped first and said so, lines of any
// job but the unit's latest refused, and the names transcripts may take.
#include <string>

#include <gtest/gtest.h>

#include "core/exchange_log.hpp"
#include "core/run_record.hpp"
#include "core/unit.hpp"

namespace tavrin {
namespace {

// Each append becomes one line ending in a newline, and every carriage return inside it becomes a
// line break.
TEST(ExchangeLog, KeepsEveryLineWhileItFitsAndBreaksLinesAtCarriageReturns) {
  ExchangeLog log;
  log.append("12:00:00:000 10.0.0.1 >>> ver");
  log.append("12:00:00:001 10.0.0.1 !!!  !!! \rread_until:\r >\rbut got:\r x");
  EXPECT_EQ(log.text(),
            "12:00:00:000 10.0.0.1 >>> ver\n"
            "12:00:00:001 10.0.0.1 !!!  !!! \nread_until:\n >\nbut got:\n x\n");
  EXPECT_EQ(log.dropped_bytes(), 0u);
}

TEST(ExchangeLog, DropsTheOldestTextFirstAndSaysHowMuchWent) {
  ExchangeLog log;  // the real limit
  const std::string filler(1000, 'x');
  // Each line is its number, a space and 1000 x's, so 400 of them exceed the default limit. The
  // kept bytes must stay within one line of it.
  for (int i = 0; i < 400; ++i) log.append(std::to_string(i) + " " + filler);
  EXPECT_LE(log.bytes(), ExchangeLog::kLimitBytes);
  EXPECT_GT(log.bytes(), ExchangeLog::kLimitBytes - 1100);
  EXPECT_GT(log.dropped_lines(), 130u);
  const std::string text = log.text();
  // The text must begin with the notice, and its counts must equal dropped_bytes and
  // dropped_lines.
  EXPECT_EQ(
      text.rfind("[... " + std::to_string(log.dropped_bytes()) + " bytes of older text dropped (" +
                     std::to_string(log.dropped_lines()) + " lines) ...]\n",
                 0),
      0u);
  EXPECT_NE(text.find("\n399 x"), std::string::npos);
  EXPECT_EQ(text.find("\n0 x"), std::string::npos);
  // Lines are numbered from 0 and dropped oldest first, so the first kept line's number equals the
  // count of dropped lines.
  const std::string first_kept = std::to_string(log.dropped_lines()) + " x";
  EXPECT_NE(text.find("\n" + first_kept), std::string::npos);

  // One line longer than the limit keeps its end.
  ExchangeLog small(10);
  small.append("old");
  small.append("0123456789abcdef");
  // With a limit of 10, "old" (3 bytes) goes whole, and the first 6 bytes of the 16-byte line go
  // too. That makes 9 bytes dropped, but only one whole line, and the last ten characters are
  // kept.
  EXPECT_EQ(small.text(), "[... 9 bytes of older text dropped (1 line) ...]\n6789abcdef\n");
}

TEST(ExchangeLog, AUnitKeepsOnlyTheLinesOfTheJobThatBeganLast) {
  auto unit = make_unit();
  // Two distinct ints serve only as job identities by address; their equal values do not matter.
  const int first = 0, second = 0;
  EXPECT_FALSE(unit->append_exchange(&first, "before any job"));
  unit->begin_exchange(&first);
  EXPECT_TRUE(unit->append_exchange(&first, "a"));
  unit->begin_exchange(&second);
  // Once a newer job has begun, lines from the older one are refused, and its text is no longer
  // reachable.
  EXPECT_FALSE(unit->append_exchange(&first, "late line of the older job"));
  EXPECT_TRUE(unit->append_exchange(&second, "b"));
  EXPECT_EQ(unit->last_exchange().text(), "b\n");
  EXPECT_EQ(unit->exchange_text_of(&first), std::nullopt);
  EXPECT_EQ(unit->exchange_text_of(&second), "b\n");
  // Not part of the unit's saved record.
  EXPECT_EQ(to_json(*unit).dump().find("\"b"), std::string::npos);
}

TEST(TranscriptFileName, OnlyACanonicalIpv4AddressNamesAFile) {
  struct Case {
    const char* ip;
    std::optional<std::string> name;
  };
  // Only a dotted quad with no leading zeros, octets up to 255 and nothing around it names a file,
  // as the address plus ".txt". Paths, IPv6, host names and stray spaces get no name.
  for (const Case& c : std::initializer_list<Case>{
           {"10.231.40.11", "10.231.40.11.txt"},
           {"0.0.0.0", "0.0.0.0.txt"},
           {"", std::nullopt},
           {"../../etc/passwd", std::nullopt},
           {"10.0.0.1/../x", std::nullopt},
           {"10.0.0.01", std::nullopt},
           {"10.0.0.256", std::nullopt},
           {"fe80::1", std::nullopt},
           {"ctrl-1", std::nullopt},
           {"10.0.0.1 ", std::nullopt},
           {"C:\\x", std::nullopt},
       }) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(transcript_file_name(c.ip), c.name);
  }
}

}  // namespace
}  // namespace tavrin
