/*
 * Builds one debug line by joining the formatted time stamp, source, marker and text with single
 * spaces; the three-argument form stamps the line with the local time now and passes it to the
 * four-argument form.
 */
#include "core/debug_line.hpp"

namespace tavrin {

std::string debug_line(std::string_view source, std::string_view marker, std::string_view text) {
  return debug_line(now_local(), source, marker, text);
}

std::string debug_line(TimePoint when, std::string_view source, std::string_view marker,
                       std::string_view text) {
  std::string out = format_debug_time(when);
  // The extra 3 bytes are the three separating spaces.
  out.reserve(out.size() + source.size() + marker.size() + text.size() + 3);
  out += ' ';
  out += source;
  out += ' ';
  out += marker;
  out += ' ';
  out += text;
  return out;
}

}  // namespace tavrin
