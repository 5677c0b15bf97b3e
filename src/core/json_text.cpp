// Our own single-line JSON writer plus a thin wrapper over nlohmann's indented dump.
#include "core/json_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace tavrin {
namespace {

using ordered_json = nlohmann::ordered_json;

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t unit) {
  char buf[6] = {'\\',
                 'u',
                 kHex[(unit >> 12) & 0xF],
                 kHex[(unit >> 8) & 0xF],
                 kHex[(unit >> 4) & 0xF],
                 kHex[unit & 0xF]};
  out.append(buf, 6);
}

// Decodes one UTF-8 sequence starting at s[i]. Returns its length, or 0 when the bytes are not
// well-formed UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
std::size_t decode_utf8(const std::string& s, std::size_t i, std::uint32_t& cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  unsigned char b0 = p[i];
  auto cont = [&](std::size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return 0;
    cp = (std::uint32_t(b0 & 0x1F) << 6) | (p[i + 1] & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    cp = (std::uint32_t(b0 & 0x0F) << 12) | (std::uint32_t(p[i + 1] & 0x3F) << 6) |
         (p[i + 2] & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    cp = (std::uint32_t(b0 & 0x07) << 18) | (std::uint32_t(p[i + 1] & 0x3F) << 12) |
         (std::uint32_t(p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

// Which ASCII bytes can be copied as they are.
constexpr std::array<bool, 256> make_plain_table() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7F; ++c) t[c] = true;
  t['"'] = false;
  t['\\'] = false;
  return t;
}
constexpr auto kPlain = make_plain_table();

// Escapes s; returns false (leaving out untouched) on invalid UTF-8 so the caller can defer to
// nlohmann's replacement rules, which decide how many bad bytes one U+FFFD stands for.
bool try_append_escaped(std::string& out, const std::string& s) {
  const std::size_t start = out.size();
  if (s.size() > 256) out.reserve(start + s.size() + 2);  // large payloads: one allocation
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    std::size_t run = i;
    while (run < n && kPlain[p[run]]) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == n) break;
    }
    unsigned char c = p[i];
    if (c < 0x80) {
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:
          append_u_escape(out, c);
          break;  // other controls and DEL
      }
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    std::size_t len = decode_utf8(s, i, cp);
    if (len == 0) {
      out.resize(start);
      return false;
    }
    if (cp <= 0xFFFF) {
      append_u_escape(out, cp);
    } else {
      cp -= 0x10000;
      append_u_escape(out, 0xD800 + (cp >> 10));
      append_u_escape(out, 0xDC00 + (cp & 0x3FF));
    }
    i += len;
  }
  out.push_back('"');
  return true;
}

void append_value(std::string& out, const ordered_json& j) {
  switch (j.type()) {
    case ordered_json::value_t::null:
      out.append("null");
      return;
    case ordered_json::value_t::boolean:
      out.append(j.get_ref<const bool&>() ? "true" : "false");
      return;
    case ordered_json::value_t::number_integer: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, j.get_ref<const std::int64_t&>());
      out.append(buf, r.ptr);
      return;
    }
    case ordered_json::value_t::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, j.get_ref<const std::uint64_t&>());
      out.append(buf, r.ptr);
      return;
    }
    case ordered_json::value_t::string:
      append_json_string(out, j.get_ref<const std::string&>());
      return;
    case ordered_json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : j) {
        if (!first) out.append(", ");
        first = false;
        append_value(out, e);
      }
      out.push_back(']');
      return;
    }
    case ordered_json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : j.get_ref<const ordered_json::object_t&>()) {
        if (!first) out.append(", ");
        first = false;
        append_json_string(out, k);
        out.append(": ");
        append_value(out, v);
      }
      out.push_back('}');
      return;
    }
    default:
      // Floats (rare on the wire; nlohmann's shortest round-trip form, NaN as null), binary
      // and discarded values: let the library write them so the text matches its rules.
      out.append(j.dump(-1, ' ', true, ordered_json::error_handler_t::replace));
      return;
  }
}

}  // namespace

void append_json_string(std::string& out, const std::string& s) {
  if (try_append_escaped(out, s)) return;
  out.append(ordered_json(s).dump(-1, ' ', true, ordered_json::error_handler_t::replace));
}

std::string dump_indented(const ordered_json& j) {
  return j.dump(4, ' ', true, ordered_json::error_handler_t::replace);
}

void append_compact(std::string& out, const ordered_json& j) {
  append_value(out, j);
}

std::string dump_compact(const ordered_json& j) {
  std::string out;
  out.reserve(64);
  append_value(out, j);
  return out;
}

std::string display_text(const nlohmann::ordered_json& j) {
  if (j.is_null()) return {};
  if (j.is_string()) return j.get_ref<const std::string&>();
  return dump_compact(j);
}

}  // namespace tavrin
