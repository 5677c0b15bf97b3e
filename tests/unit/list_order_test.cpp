// Sorting and filtering a list's rows for display: cell comparison by column kind, the kind a
// column's values suggest, and the rows a filtered, sorted view shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/list_order.hpp"

using namespace tavrin;

namespace {

int sign(int v) {
  return (v > 0) - (v < 0);
}

struct CompareCase {
  const char* a;
  const char* b;
  SortKind kind;
  int expected;  // sign of compare_cells(a, b)
};

TEST(CompareCells, OrdersByColumnKind) {
  const CompareCase cases[] = {
      // addresses by value, not by text
      {"10.0.0.9", "10.0.0.10", SortKind::IpAddress, -1},
      {"10.0.0.10", "10.0.0.9", SortKind::IpAddress, 1},
      {"9.255.255.255", "10.0.0.0", SortKind::IpAddress, -1},
      {"192.168.1.2", "192.168.1.2", SortKind::IpAddress, 0},
      {" 10.0.0.2", "10.0.0.10", SortKind::IpAddress, -1},
      // addresses before text that is not one
      {"10.0.0.1", "pending", SortKind::IpAddress, -1},
      {"10.0.0.256", "10.0.0.3", SortKind::IpAddress, 1},
      // numbers by value
      {"9", "10", SortKind::Number, -1},
      {"-3", "2", SortKind::Number, -1},
      {"2.5", "2.25", SortKind::Number, 1},
      {"100", "100.0", SortKind::Number, 0},
      {"n/a", "7", SortKind::Number, 1},
      // "nan" and "inf" are words a device may send, not values: text after every number
      {"nan", "7", SortKind::Number, 1},
      {"7", "NaN", SortKind::Number, -1},
      {"inf", "1e300", SortKind::Number, 1},
      {"-inf", "-5", SortKind::Number, 1},
      {"+infinity", "nan", SortKind::Number, -1},
      // 12-hour clock times as times of day
      {"11:59:59AM", "12:00:00PM", SortKind::Time, -1},
      {"12:00:01AM", "01:00:00AM", SortKind::Time, -1},
      {"01:05:09PM", "11:00:00AM", SortKind::Time, 1},
      {"01:05:09PM", "01:05:09pm", SortKind::Time, 0},
      {"09:00:00", "13:00:00", SortKind::Time, -1},
      // text without regard to case
      {"alpha", "Beta", SortKind::Text, -1},
      {"BETA", "alpha", SortKind::Text, 1},
      {"Ctrl", "ctrl", SortKind::Text, 0},
      {"ab", "abc", SortKind::Text, -1},
      // empty values after everything else, of any kind
      {"", "zzz", SortKind::Text, 1},
      {"zzz", "  ", SortKind::Text, -1},
      {"", "10.0.0.1", SortKind::IpAddress, 1},
      {"", "1", SortKind::Number, 1},
      {"", "01:00:00AM", SortKind::Time, 1},
      {"", "", SortKind::Text, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sign(compare_cells(c.a, c.b, c.kind)), c.expected)
        << '"' << c.a << "\" vs \"" << c.b << "\" kind " << static_cast<int>(c.kind);
}

TEST(CompareCells, GuessesTheKindFromEveryNonEmptyValue) {
  EXPECT_EQ(guess_sort_kind({"10.0.0.1", "", "192.168.1.20"}), SortKind::IpAddress);
  EXPECT_EQ(guess_sort_kind({"01:05:09PM", "11:00:00AM"}), SortKind::Time);
  EXPECT_EQ(guess_sort_kind({"3", "-1.5", ""}), SortKind::Number);
  EXPECT_EQ(guess_sort_kind({"3", "three"}), SortKind::Text);
  EXPECT_EQ(guess_sort_kind({"10.0.0.1", "host"}), SortKind::Text);
  EXPECT_EQ(guess_sort_kind({"", ""}), SortKind::Text);
}

TEST(RowMatches, FindsTheTextInAnyCellWithoutRegardToCase) {
  const std::vector<std::string> row{"01:05:09PM", "192.168.1.23", "00:60:9F:12:AB:CD", "Ctrl-7"};
  EXPECT_TRUE(row_matches(row, ""));
  EXPECT_TRUE(row_matches(row, "ctrl"));
  EXPECT_TRUE(row_matches(row, "9f:12"));
  EXPECT_TRUE(row_matches(row, "168.1.2"));
  EXPECT_FALSE(row_matches(row, "ctrl-8"));
  EXPECT_FALSE(row_matches(row, "1.23 00"));  // never across two cells
  EXPECT_FALSE(row_matches({}, "x"));
}

TEST(ViewOrder, FiltersSortsAndReversesWithEmptiesLast) {
  const std::vector<std::string> ips{"10.0.0.10", "", "10.0.0.9", "192.168.0.1", "10.0.0.9", ""};
  auto cell = [&](std::size_t r) { return ips[r]; };
  auto all = [](std::size_t) { return true; };

  EXPECT_EQ(view_order(ips.size(), all, cell, SortKind::IpAddress, false),
            (std::vector<std::size_t>{2, 4, 0, 3, 1, 5}));
  // Reversed, ties and empties keep the objects' own order.
  EXPECT_EQ(view_order(ips.size(), all, cell, SortKind::IpAddress, true),
            (std::vector<std::size_t>{3, 0, 2, 4, 1, 5}));
  // No sort: the objects' order, less the rows filtered out.
  auto not_ten = [&](std::size_t r) { return ips[r].rfind("10.", 0) != 0; };
  EXPECT_EQ(view_order(ips.size(), not_ten, nullptr, SortKind::Text, false),
            (std::vector<std::size_t>{1, 3, 5}));
  EXPECT_EQ(view_order(ips.size(), not_ten, cell, SortKind::IpAddress, true),
            (std::vector<std::size_t>{3, 1, 5}));
  EXPECT_TRUE(view_order(0, all, cell, SortKind::Text, false).empty());

  // A "nan" among numbers must not tie with every one of them (which leaves the sort's order
  // to chance): the numbers come in order, the words after them.
  const std::vector<std::string> levels{"3", "nan", "-1", "inf", "2", "10"};
  auto level = [&](std::size_t r) { return levels[r]; };
  EXPECT_EQ(guess_sort_kind(levels), SortKind::Text) << "words make a text column";
  EXPECT_EQ(view_order(levels.size(), all, level, SortKind::Number, false),
            (std::vector<std::size_t>{2, 4, 0, 5, 3, 1}));
}

}  // namespace
