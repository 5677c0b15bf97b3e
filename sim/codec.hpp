// Base64 and MD5 as the simulated devices need them for descriptor and file transfers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace tavrin::sim {

std::string base64_encode(std::string_view bytes);
// Strict standard Base64 (padding required, no white space); nullopt when malformed.
std::optional<std::string> base64_decode(std::string_view text);

// Running MD5 over data received piece by piece.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void update(std::string_view bytes);
  // 32 lower-case hexadecimal digits.
  std::string hex_digest();

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace tavrin::sim
