// Base64, MD5 (OpenSSL EVP), UTF-8 validation and the byte-string form used in messages.
#include "vavorezi/codec.hpp"
#include "core/utf8_path.hpp"

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

namespace tavrin {

namespace {

// Builds at compile time a 256-entry table from byte value to 6-bit Base64 digit, with -1 for
// every byte outside the alphabet. For example, 'A' maps to 0, 'a' to 26 and '/' to 63.
constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kDecode = make_decode_table();

// Writes each byte as two lower-case hex digits, high nibble first, so a 16-byte MD5 digest
// becomes 32 characters.
std::string hex_of(const unsigned char* md, unsigned int len) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 0xf];
  }
  return out;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Each group of up to 3 input bytes takes 4 characters with padding, so 5 bytes give 4 * ((5 +
  // 2) / 3) = 8. EVP_EncodeBlock returns the count it wrote, and the string is cut to that.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  // acc collects 6 bits per character, and have counts characters in the current group. After four
  // characters, the low 24 bits of acc are three output bytes.
  std::uint32_t acc = 0;
  int have = 0;
  int padding = 0;
  for (char ch : text) {
    if (ch == '\n' || ch == '\r') continue;
    // Padding is only counted here. Any alphabet character after it is rejected below, so '=' may
    // only end the text.
    if (ch == '=') {
      ++padding;
      continue;
    }
    std::int8_t v = kDecode[static_cast<unsigned char>(ch)];
    if (v < 0 || padding > 0) throw std::runtime_error("Invalid Base64 data");
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++have == 4) {
      out += static_cast<char>((acc >> 16) & 0xff);
      out += static_cast<char>((acc >> 8) & 0xff);
      out += static_cast<char>(acc & 0xff);
      acc = 0;
      have = 0;
    }
  }
  // One leftover character carries fewer than 8 bits, and padding must fill the last group to
  // exactly four. 'QQ==' passes with have 2 and padding 2, while 'QQ=' or a lone '==' throws.
  if (have == 1 || (have == 0 && padding != 0) || (have > 0 && have + padding != 4))
    throw std::runtime_error("Invalid Base64 data");
  // Two leftover characters hold 12 bits, whose top 8 are one byte. Three hold 18 bits, giving two
  // bytes. 'QQ==' gives acc 0x410, so one byte 0x41.
  if (have == 2) {
    out += static_cast<char>((acc >> 4) & 0xff);
  } else if (have == 3) {
    out += static_cast<char>((acc >> 10) & 0xff);
    out += static_cast<char>((acc >> 2) & 0xff);
  }
  return out;
}

std::string md5_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 is not available");
  return hex_of(md.data(), len);
}

std::string md5_file_hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Unable to read " + utf8_of(path));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 is not available");
  std::array<char, 4096> piece{};
  // The last read usually ends short, setting failbit and eofbit and ending the loop. gcount still
  // reports the bytes it did get, so they are hashed too.
  while (in) {
    in.read(piece.data(), piece.size());
    auto n = in.gcount();
    if (n > 0) EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(n));
  }
  if (in.bad()) throw std::runtime_error("Unable to read " + utf8_of(path));
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md.data(), &len);
  return hex_of(md.data(), len);
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // Replies are mostly ASCII: skip it eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // Some byte among these eight has its top bit set; the byte-wise path below finds it,
      // starting at i.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra;
    std::uint32_t cp;
    // Lead bytes 0xc0 and 0xc1 could only start overlong two-byte forms, and 0xf5 and above only
    // values past U+10FFFF. Those, and stray continuation bytes 0x80 to 0xbf, fall to the else.
    if (c >= 0xc2 && c <= 0xdf) {
      extra = 1;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      extra = 2;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // All continuation bytes must lie before n, so a 0xe2 at the next-to-last position gives i + 2
    // == n and fails.
    if (i + static_cast<std::size_t>(extra) >= n) return false;
    for (int k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

std::string bytes_literal(std::string_view bytes) {
  bool has_single = bytes.find('\'') != std::string_view::npos;
  bool has_double = bytes.find('"') != std::string_view::npos;
  // Picks the quote that needs no escaping: bytes holding ' and no " are wrapped in ", so it's
  // becomes b"it's". Otherwise ' is used, and each ' inside is escaped.
  char quote = (has_single && !has_double) ? '"' : '\'';
  static const char* hex = "0123456789abcdef";
  std::string out = "b";
  out += quote;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (ch == quote || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    } else {
      out += ch;
    }
  }
  out += quote;
  return out;
}

}  // namespace tavrin
