// The flat-object fast path of the simulator's JSON reading.
#include "flat_json.hpp"

#include <algorithm>
#include <cctype>

namespace tavrin::sim {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text whose opening quote is at `pos`, moving `pos` past its closing quote; nullopt when
// it is unterminated or holds anything that needs the general parser's care (escapes, control
// characters, non-ASCII bytes whose UTF-8 must be checked).
std::optional<std::string_view> plain_text(std::string_view text, std::size_t& pos) {
  const std::size_t begin = pos + 1;
  const std::size_t close = text.find('"', begin);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view body = text.substr(begin, close - begin);
  // Collected without branches so the scan of a long text stays a simple loop.
  unsigned char unusual = 0;
  for (char ch : body) {
    const auto c = static_cast<unsigned char>(ch);
    // Below 0x20 or from 0x80 up, in one comparison.
    const bool outside = static_cast<unsigned char>(c - 0x20) >= 0x60;
    unusual |= static_cast<unsigned char>(outside | (c == '\\'));
  }
  if (unusual != 0) return std::nullopt;
  pos = close + 1;
  return body;
}

}  // namespace

std::optional<Json> parse_flat_object(std::string_view text) {
  std::size_t pos = 0;
  auto skip_space = [&] {
    while (pos < text.size() && is_space(text[pos])) ++pos;
  };
  auto at = [&](char c) { return pos < text.size() && text[pos] == c; };

  skip_space();
  if (!at('{')) return std::nullopt;
  ++pos;
  Json out = Json::object();
  skip_space();
  if (at('}')) {
    ++pos;
  } else {
    for (;;) {
      skip_space();
      if (!at('"')) return std::nullopt;
      auto key = plain_text(text, pos);
      if (!key) return std::nullopt;
      std::string name(*key);
      if (out.contains(name)) return std::nullopt;
      skip_space();
      if (!at(':')) return std::nullopt;
      ++pos;
      skip_space();
      if (pos >= text.size()) return std::nullopt;
      Json value;
      if (at('"')) {
        auto body = plain_text(text, pos);
        if (!body) return std::nullopt;
        value = std::string(*body);
      } else {
        // A number or a literal: small, so the general parser reads it alone.
        const std::size_t begin = pos;
        while (pos < text.size() && !is_space(text[pos]) && text[pos] != ',' && text[pos] != '}')
          ++pos;
        const std::string_view token = text.substr(begin, pos - begin);
        // Only the characters of numbers and literals, so nothing the parser would skip
        // (a byte-order mark, say) can slip through in the middle of an object.
        const bool plain = !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
        if (!plain) return std::nullopt;
        value = Json::parse(token, nullptr, false);
        if (value.is_discarded() || value.is_structured() || value.is_string()) return std::nullopt;
      }
      out.emplace(std::move(name), std::move(value));
      skip_space();
      if (at(',')) {
        ++pos;
        continue;
      }
      if (!at('}')) return std::nullopt;
      ++pos;
      break;
    }
  }
  skip_space();
  if (pos != text.size()) return std::nullopt;
  return out;
}

}  // namespace tavrin::sim
