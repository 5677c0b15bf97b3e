// PcreRegex over PCRE2 (8-bit code units, UTF mode).
#include "core/pcre_regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>

namespace tavrin {

namespace {

std::string pcre_message(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "regular expression error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

struct CompileContextFree {
  void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

}  // namespace

struct PcreRegex::Impl {
  pcre2_code* code = nullptr;
  std::unique_ptr<pcre2_match_context, MatchContextFree> match_context;
  // group number -> name, only for named groups
  std::vector<std::pair<int, std::string>> named;
  ~Impl() {
    if (code) pcre2_code_free(code);
  }
};

PcreRegex::PcreRegex(const std::string& pattern) : impl_(std::make_unique<Impl>()) {
  std::unique_ptr<pcre2_compile_context, CompileContextFree> cc(
      pcre2_compile_context_create(nullptr));
  // Line ends are LF whatever the library was built with: the dot stops at LF, and ^/$ work at
  // every LF, so a CR before an LF stays part of the line as it does in received text.
  pcre2_set_newline(cc.get(), PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_MULTILINE | PCRE2_UTF, &error, &offset, cc.get());
  if (!impl_->code)
    throw RegexError(pcre_message(error) + " at position " + std::to_string(offset));

  impl_->match_context.reset(pcre2_match_context_create(nullptr));
  pcre2_set_match_limit(impl_->match_context.get(), kMatchLimit);
  pcre2_set_depth_limit(impl_->match_context.get(), kMatchLimit);

  uint32_t count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMETABLE, &table);
  for (uint32_t i = 0; i < count; ++i) {
    PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
    int number = (entry[0] << 8) | entry[1];
    impl_->named.emplace_back(number, reinterpret_cast<const char*>(entry + 2));
  }
  // The name table is sorted by name; captures are reported in the order the groups open.
  std::stable_sort(impl_->named.begin(), impl_->named.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [number, name] : impl_->named) names_by_number_order_.push_back(name);
}

PcreRegex::~PcreRegex() = default;
PcreRegex::PcreRegex(PcreRegex&&) noexcept = default;
PcreRegex& PcreRegex::operator=(PcreRegex&&) noexcept = default;

std::vector<RegexMatch> PcreRegex::find_all(std::string_view subject) const {
  std::unique_ptr<pcre2_match_data, MatchDataFree> md(
      pcre2_match_data_create_from_pattern(impl_->code, nullptr));
  const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
  const PCRE2_SIZE length = subject.size();
  std::vector<RegexMatch> out;
  PCRE2_SIZE start = 0;
  uint32_t options = 0;
  bool checked = false;
  while (start <= length) {
    // The subject is validated once; later searches restart inside it at character boundaries.
    int rc =
        pcre2_match(impl_->code, s, length, start, options | (checked ? PCRE2_NO_UTF_CHECK : 0),
                    md.get(), impl_->match_context.get());
    checked = true;
    if (rc == PCRE2_ERROR_NOMATCH) {
      if (options == 0) break;
      // No non-empty match at this spot after an empty one: step over one character.
      options = 0;
      if (start >= length) break;
      ++start;
      while (start < length && (s[start] & 0xC0) == 0x80) ++start;
      continue;
    }
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT)
      throw RegexError("The regular expression gave up on this response: " + pcre_message(rc));
    if (rc < 0) throw RegexError(pcre_message(rc));

    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    const uint32_t pairs = pcre2_get_ovector_count(md.get());
    RegexMatch m;
    for (const auto& [number, name] : impl_->named) {
      std::optional<std::string> text;
      if (static_cast<uint32_t>(number) < pairs && ov[2 * number] != PCRE2_UNSET)
        text.emplace(subject.substr(ov[2 * number], ov[2 * number + 1] - ov[2 * number]));
      m.groups.emplace_back(name, std::move(text));
    }
    out.push_back(std::move(m));

    const PCRE2_SIZE match_start = ov[0], match_end = ov[1];
    // A \K lookbehind trick can end a match before it starts; never go backwards.
    start = std::max(match_end, start);
    options = (match_end == match_start) ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
  }
  return out;
}

}  // namespace tavrin
