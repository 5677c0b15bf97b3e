// PcreRegex: the search the Telnet "regex" step and the editor rely on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/pcre_regex.hpp"

namespace tavrin {
namespace {

using Groups = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct Case {
  const char* name;
  std::string pattern;
  std::string subject;
  std::vector<Groups> matches;
};

TEST(PcreRegex, FindsEveryNonOverlappingMatchWithNamedGroups) {
  const std::optional<std::string> none;
  const Case cases[] = {
      {"device reply",
       R"(IP: (?P<ip>\S+))",
       "show ip\r\nIP: 10.1.2.3 \r\n> ",
       {{{"ip", "10.1.2.3"}}}},
      {"two matches",
       R"(IP: (?P<ip>\S+))",
       "IP: 1.1.1.1\nIP: 2.2.2.2\n",
       {{{"ip", "1.1.1.1"}}, {{"ip", "2.2.2.2"}}}},
      {"^ and $ at every line", R"(^(?P<w>\w+)$)", "ab\ncd\n", {{{"w", "ab"}}, {{"w", "cd"}}}},
      // $ stops before LF only, so the CR of a CR LF line end stays in the group.
      {"CR stays before $", R"(^(?P<w>.+)$)", "ab\r\n", {{{"w", "ab\r"}}}},
      {"dot stops at LF", R"((?P<x>a.b))", "a\nb", {}},
      {"case-sensitive", R"((?P<x>ip))", "IP", {}},
      {"groups in pattern order", R"((?P<z>\d)(?P<a>\d))", "12", {{{"z", "1"}, {"a", "2"}}}},
      {"group that took no part", R"((?P<a>x)?(?P<b>y))", "y", {{{"a", none}, {"b", "y"}}}},
      {"unnamed groups are not reported", R"((\d)(?P<n>\d))", "12", {{{"n", "2"}}}},
      // After an empty match the search goes on one character later, as finditer does.
      {"empty matches",
       R"((?P<e>x*))",
       "axb",
       {{{"e", ""}}, {{"e", "x"}}, {{"e", ""}}, {{"e", ""}}}},
      {"UTF-8 characters", R"((?P<w>é.))", "café!", {{{"w", "é!"}}}},
      {"no named group", R"(\d+)", "a1b22", {{}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Groups> got;
    for (auto& m : PcreRegex(c.pattern).find_all(c.subject)) got.push_back(m.groups);
    EXPECT_EQ(got, c.matches);
  }
}

TEST(PcreRegex, GroupNamesFollowThePattern) {
  EXPECT_EQ(PcreRegex(R"((?P<serial>\S+) (?P<ip>\S+) (?P<a>x))").group_names(),
            (std::vector<std::string>{"serial", "ip", "a"}));
}

TEST(PcreRegex, BadPatternsAndRunawaySearchesThrowReadableErrors) {
  try {
    PcreRegex bad("IP (?P<ip>\\S+");
    FAIL() << "compiled";
  } catch (const RegexError& e) {
    EXPECT_STREQ(e.what(), "missing closing parenthesis at position 13");
  }
  EXPECT_THROW(PcreRegex("(?P<1x>a)"), RegexError);

  // Nested quantifiers on a subject that almost matches: the match limit stops the search.
  const PcreRegex runaway(R"(^(?P<a>(a+)+)$)");
  try {
    runaway.find_all(std::string(40, 'a') + "!");
    FAIL() << "no error";
  } catch (const RegexError& e) {
    EXPECT_NE(std::string(e.what()).find("gave up"), std::string::npos) << e.what();
  }
  EXPECT_THROW(PcreRegex("(?P<a>.)").find_all("\xff"), RegexError);
}

}  // namespace
}  // namespace tavrin
