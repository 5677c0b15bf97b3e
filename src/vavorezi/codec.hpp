// Byte codecs of the VAvorezi exchanges: Base64 (standard alphabet, padded), MD5 as hex,
// UTF-8 validation, and a readable byte-string form of raw replies for messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin {

std::string base64_encode(std::string_view bytes);
// Decodes standard padded Base64; line breaks are skipped. Throws std::runtime_error on any
// other character outside the alphabet or on a bad length or padding.
std::string base64_decode(std::string_view text);

// MD5 of the file's content as 32 lower-case hex digits, read in pieces of 4096 bytes.
// Throws std::runtime_error when the file cannot be read.
std::string md5_file_hex(const std::filesystem::path& path);
std::string md5_hex(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// b'...' form of raw bytes: printable ASCII as is, \t \n \r and \\ escaped, others as \xNN;
// quoted with " when the bytes hold ' but no ", else with '.
std::string bytes_literal(std::string_view bytes);

}  // namespace tavrin
