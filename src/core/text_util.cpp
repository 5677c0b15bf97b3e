// Trimming and whole-number parsing shared by the workers and the windows.
#include "core/text_util.hpp"

#include <algorithm>
#include <charconv>

namespace tavrin {

std::string_view trim_whitespace(std::string_view text) {
  // The four separator controls at the end are what make this match Python's ASCII strip().
  constexpr std::string_view kSpace = " \t\n\r\v\f\x1c\x1d\x1e\x1f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::optional<long long> parse_whole_number(std::string_view text) {
  text = trim_whitespace(text);
  // from_chars accepts a minus but no plus, so one plus is removed here. "++5" and "+-5" are
  // rejected, and "+" alone becomes empty and gives nullopt.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // This rejects trailing text such as "12a", inner blanks as in "- 5", and values beyond long
  // long, for which from_chars reports result_out_of_range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

long long cap_seconds(long long seconds) {
  // Example: 20'000'000 gives 10'000'000.
  return std::clamp(seconds, -kMaxWaitSeconds, kMaxWaitSeconds);
}

}  // namespace tavrin
