// Fuzzes the readers of device replies: marker removal and JSON parsing, the descriptor
// location reply, Base64 block data, UTF-8 checks and the byte-string form of raw replies.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "vavorezi/codec.hpp"
#include "vavorezi/descriptor_download.hpp"
#include "vavorezi/vavorezi_session.hpp"

namespace {
const char* const kMarkers[] = {"@get ",   "@set ",     "@exec ",    "@disco ", "@list ",
                                "@block ", "@putfile ", "@getfile ", "block ",  "@starttls"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* marker = kMarkers[data[0] % (sizeof kMarkers / sizeof *kMarkers)];
  std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);

  for (bool trim : {true, false}) {
    try {
      auto j = tavrin::parse_reply(reply, marker, trim);
      // What we parsed must survive being written and read back.
      auto text = tavrin::dump_compact(j);
      if (nlohmann::ordered_json::parse(text) != j) std::abort();
    } catch (const nlohmann::json::exception&) {
    }
  }
  try {
    auto location = tavrin::descriptor_location_from_reply(tavrin::strip_address_prefix(reply));
    (void)location;
  } catch (const nlohmann::json::exception&) {
  } catch (const std::runtime_error&) {
  }
  try {
    auto decoded = tavrin::base64_decode(reply);
    if (tavrin::base64_decode(tavrin::base64_encode(decoded)) != decoded) std::abort();
  } catch (const std::runtime_error&) {
  }
  bool utf8 = tavrin::is_valid_utf8(reply);
  // Whatever the UTF-8 check accepts, the JSON reader must accept inside a string.
  if (utf8 && reply.find_first_of(std::string("\"\\\0", 3)) == std::string::npos) {
    bool control = false;
    for (unsigned char c : reply) control = control || c < 0x20;
    if (!control) {
      try {
        if (nlohmann::ordered_json::parse("\"" + reply + "\"").get<std::string>() != reply)
          std::abort();
      } catch (const nlohmann::json::exception&) {
        std::abort();
      }
    }
  }
  for (unsigned char c : tavrin::bytes_literal(reply))
    if (c < 0x20 || c >= 0x7f) std::abort();
  return 0;
}
