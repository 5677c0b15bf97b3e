#include "core/debug_line.hpp"

#include "core/unit.hpp"

namespace tavrin {

std::string debug_line(std::string_view source, std::string_view marker, std::string_view text) {
  std::string out = format_debug_time(now_local());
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
