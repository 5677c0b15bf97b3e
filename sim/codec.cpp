// Base64 and MD5 helpers of the simulator.
#include "codec.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace tavrin::sim {

// The padded length is four characters per started group of three bytes, so 5 bytes give 8
// characters.
std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  // Keeps exactly the count of characters that EVP_EncodeBlock reports having written.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

namespace {

// Six-bit value of each byte of the alphabet; kNotBase64 for every other byte, '=' included,
// so padding is only accepted where the decoder looks for it explicitly.
constexpr std::uint8_t kNotBase64 = 0x80;

// Non-alphabet bytes map to 0x80, a bit no six-bit value has, so OR-ing look-ups reveals any
// invalid byte.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotBase64);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr auto kDecodeTable = make_decode_table();

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  // Unpadded text whose length is not a multiple of four is refused.
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string{};
  // Only the last group may end in "=" or "=="; every other '=' fails the table look-up.
  std::size_t pads = 0;
  // "QQ==" gives two pads and an output of 4 / 4 * 3 - 2 = 1 byte.
  if (text.back() == '=') pads = text[text.size() - 2] == '=' ? 2 : 1;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::string out(text.size() / 4 * 3 - pads, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());

  // Invalid bytes are collected and judged once, which keeps the loop free of branches.
  std::uint8_t invalid = 0;
  // With padding, the last group is left out here and decoded separately below.
  const std::size_t whole = pads == 0 ? text.size() : text.size() - 4;
  for (std::size_t i = 0; i < whole; i += 4, o += 3) {
    const std::uint8_t a = kDecodeTable[in[i]], b = kDecodeTable[in[i + 1]],
                       c = kDecodeTable[in[i + 2]], d = kDecodeTable[in[i + 3]];
    invalid |= a | b | c | d;
    // Masking with 0x3f keeps the invalid flag out of the data bits.
    const std::uint32_t group =
        static_cast<std::uint32_t>(a & 0x3f) << 18 | static_cast<std::uint32_t>(b & 0x3f) << 12 |
        static_cast<std::uint32_t>(c & 0x3f) << 6 | static_cast<std::uint32_t>(d & 0x3f);
    o[0] = static_cast<unsigned char>(group >> 16);
    o[1] = static_cast<unsigned char>(group >> 8);
    o[2] = static_cast<unsigned char>(group);
  }
  if (pads > 0) {
    const unsigned char* last = in + whole;
    const std::uint8_t a = kDecodeTable[last[0]], b = kDecodeTable[last[1]];
    // With two pads, the third character is '=' and would read as invalid, so zero is used
    // instead.
    const std::uint8_t c = pads == 1 ? kDecodeTable[last[2]] : 0;
    invalid |= a | b | c;
    const std::uint32_t group = static_cast<std::uint32_t>(a & 0x3f) << 18 |
                                static_cast<std::uint32_t>(b & 0x3f) << 12 |
                                static_cast<std::uint32_t>(c & 0x3f) << 6;
    o[0] = static_cast<unsigned char>(group >> 16);
    if (pads == 1) o[1] = static_cast<unsigned char>(group >> 8);
  }
  // Checked only after all groups are written; any invalid byte discards the whole output.
  if ((invalid & kNotBase64) != 0) return std::nullopt;
  return out;
}

// On failure, the context is freed and an exception thrown, so every constructed object holds an
// initialised MD5 context.
Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    throw std::runtime_error("MD5 unavailable");
  }
}

Md5::~Md5() {
  EVP_MD_CTX_free(ctx_);
}

void Md5::update(std::string_view bytes) {
  EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
}

// Finalises the digest; MD5's 16 bytes give 32 lowercase hex characters.
std::string Md5::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_, digest, &length);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    char pair[3];
    // Each byte becomes two hex digits, 0x0a giving "0a"; the third slot holds snprintf's
    // terminating NUL.
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    out += pair;
  }
  return out;
}

}  // namespace tavrin::sim
