/*
 * Orders and filters the rows of a list view by their cell texts. Cells are trimmed of spaces and
 * tabs and, for a non-text kind, parsed as a finite decimal number, a dotted IPv4 address or a
 * clock time, then compared by value. Text that does not parse sorts after parsed values, and
 * blank cells sort after everything. guess_sort_kind picks a kind from sample cells, and
 * row_matches is a case-insensitive substring filter. view_order applies a keep predicate, reads
 * each kept row's text once, then stable-sorts the row indexes with the same rules.
 */
#include "core/list_order.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

namespace tavrin {

namespace {

char lower(char c) {
  // Only A-Z is folded; every other byte, including UTF-8 bytes, passes through unchanged, so
  // comparisons and searches ignore case for ASCII letters only.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<double> as_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // from_chars accepts a leading '-' but not '+', so the plus is dropped first: "+2.5" reads as
  // 2.5.
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed, so "12abc" stops early and stays text instead of reading as
  // 12.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  // from_chars reads "nan" and "inf" too; NaN compares equal to every number, which would
  // leave a sort without an order. Both are words here.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> as_ipv4(std::string_view s) {
  std::uint32_t out = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    unsigned octet = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), octet);
    const auto used = static_cast<std::size_t>(end - s.data());
    // Leading zeros pass here ("010" reads as 10), but an octet of more than three digits such as
    // "0001" is refused.
    if (ec != std::errc() || used == 0 || used > 3 || octet > 255) return std::nullopt;
    out = (out << 8) | octet;
    s.remove_prefix(used);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

// Seconds since midnight for "hh:mm[:ss]" with an optional AM/PM (with or without a space).
std::optional<int> as_time(std::string_view s) {
  int pm = -1;  // -1: 24-hour clock
  if (s.size() >= 2) {
    const char a = lower(s[s.size() - 2]);
    // A trailing "am" or "pm" in any case selects the 12-hour clock and is cut off together with
    // any space before it.
    if (lower(s.back()) == 'm' && (a == 'a' || a == 'p')) {
      pm = a == 'p' ? 1 : 0;
      s = trim(s.substr(0, s.size() - 2));
    }
  }
  int fields[3] = {0, 0, 0};
  int n = 0;
  while (n < 3) {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    const auto used = static_cast<std::size_t>(end - s.data());
    // Each field is one or two digits, so "123:00" is refused; after a third field the loop ends
    // and any leftover text fails the check below.
    if (ec != std::errc() || used == 0 || used > 2) return std::nullopt;
    fields[n++] = v;
    s.remove_prefix(used);
    if (s.empty()) break;
    if (s.front() != ':') return std::nullopt;
    s.remove_prefix(1);
  }
  // Hours and minutes are both needed, so a bare "12" is not a time.
  if (!s.empty() || n < 2) return std::nullopt;
  int h = fields[0];
  if (fields[1] > 59 || fields[2] > 59) return std::nullopt;
  if (pm >= 0) {
    if (h < 1 || h > 12) return std::nullopt;
    // 12 AM maps to hour 0 and 12 PM stays 12: "12:30am" gives 1800 seconds and "1:05pm" gives
    // 13*3600 + 5*60 = 47100.
    h = h % 12 + (pm ? 12 : 0);
  } else if (h > 23) {
    return std::nullopt;
  }
  return h * 3600 + fields[1] * 60 + fields[2];
}

int compare_text(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = lower(a[i]);
    const char y = lower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  // When one text is a prefix of the other, the shorter one sorts first.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

template <class V>
int compare_values(const std::optional<V>& x, const std::optional<V>& y, std::string_view a,
                   std::string_view b) {
  // Equal values give 0 with no text tie-break, so "1.0" and "1" compare equal and keep their row
  // order under a stable sort.
  if (x && y) return *x < *y ? -1 : (*y < *x ? 1 : 0);
  if (x) return -1;  // values of the column's kind before stray text
  if (y) return 1;
  // Neither text reads as the kind, so both compare as text.
  return compare_text(a, b);
}

bool reads_as(std::string_view s, SortKind kind) {
  switch (kind) {
    case SortKind::Number:
      return as_number(s).has_value();
    case SortKind::IpAddress:
      return as_ipv4(s).has_value();
    case SortKind::Time:
      return as_time(s).has_value();
    case SortKind::Text:
      break;
  }
  return true;
}

}  // namespace

int compare_cells(std::string_view a, std::string_view b, SortKind kind) {
  a = trim(a);
  b = trim(b);
  // A blank cell sorts after a non-blank one and two blanks are equal; this runs before any
  // parsing, so only non-empty text reaches the kind comparisons.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  switch (kind) {
    case SortKind::Number:
      return compare_values(as_number(a), as_number(b), a, b);
    case SortKind::IpAddress:
      return compare_values(as_ipv4(a), as_ipv4(b), a, b);
    case SortKind::Time:
      return compare_values(as_time(a), as_time(b), a, b);
    case SortKind::Text:
      break;
  }
  return compare_text(a, b);
}

SortKind guess_sort_kind(const std::vector<std::string>& samples) {
  // A kind is chosen only when at least one non-blank sample exists and every non-blank sample
  // reads as it; an empty or all-blank sample list ends as Text.
  for (SortKind kind : {SortKind::IpAddress, SortKind::Time, SortKind::Number}) {
    bool any = false;
    bool all = true;
    for (const auto& s : samples) {
      const auto t = trim(s);
      if (t.empty()) continue;
      any = true;
      if (!reads_as(t, kind)) {
        all = false;
        // One failing sample rules this kind out and the next kind is tried.
        break;
      }
    }
    if (any && all) return kind;
  }
  return SortKind::Text;
}

bool row_matches(const std::vector<std::string>& cells, std::string_view needle) {
  if (needle.empty()) return true;
  for (const auto& cell : cells) {
    // A cell shorter than the needle cannot contain it.
    if (cell.size() < needle.size()) continue;
    for (std::size_t i = 0; i + needle.size() <= cell.size(); ++i) {
      std::size_t k = 0;
      while (k < needle.size() && lower(cell[i + k]) == lower(needle[k])) ++k;
      if (k == needle.size()) return true;
    }
  }
  return false;
}

std::vector<std::size_t> view_order(std::size_t count, const std::function<bool(std::size_t)>& keep,
                                    const std::function<std::string(std::size_t)>& cell,
                                    SortKind kind, bool descending) {
  std::vector<std::size_t> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    if (!keep || keep(i)) rows.push_back(i);
  // Without a cell function the kept rows come back in index order.
  if (!cell) return rows;
  // Indexed by row number and sized to count, so every kept index fits; rows left out keep an
  // empty string that the sort never reads.
  std::vector<std::string> keys(count);
  for (std::size_t r : rows) keys[r] = cell(r);
  // Rows that compare equal keep their index order in both directions, because descending flips
  // only the comparison result, not the ties.
  std::stable_sort(rows.begin(), rows.end(), [&](std::size_t x, std::size_t y) {
    const std::string_view a = keys[x];
    const std::string_view b = keys[y];
    const bool ea = trim(a).empty();
    const bool eb = trim(b).empty();
    // Blanks are handled here instead of by compare_cells so that reversing the direction cannot
    // lift them to the top; two blanks compare equal.
    if (ea || eb) return !ea && eb;  // empty values last in both directions
    const int c = compare_cells(a, b, kind);
    return descending ? c > 0 : c < 0;
  });
  return rows;
}

}  // namespace tavrin
