// PcreRegex: a compiled Perl-compatible pattern (named groups written (?P<name>...), multi-line,
// UTF-8) and its search for every non-overlapping match, with a match limit so that a
// catastrophic pattern from a command file fails instead of holding a thread for ever.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin {

// A pattern that does not compile, or a search that hit the match limit; what() is the text a
// user should read.
class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RegexMatch {
  // Every named group in the order of the pattern; nullopt for a group that took no part.
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

class PcreRegex {
 public:
  // Throws RegexError("{reason} at position {offset}") when the pattern does not compile.
  explicit PcreRegex(const std::string& pattern);
  ~PcreRegex();
  PcreRegex(PcreRegex&&) noexcept;
  PcreRegex& operator=(PcreRegex&&) noexcept;

  // Named groups in the order they open in the pattern.
  const std::vector<std::string>& group_names() const { return names_by_number_order_; }

  // All non-overlapping matches, left to right; after an empty match the next search starts one
  // character later. subject must be UTF-8. Throws RegexError when the match limit is reached
  // or the subject is not valid UTF-8.
  std::vector<RegexMatch> find_all(std::string_view subject) const;

  static constexpr unsigned kMatchLimit = 1'000'000;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<std::string> names_by_number_order_;
};

}  // namespace tavrin
