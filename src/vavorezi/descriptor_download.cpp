// Descriptor download over an open session.
#include "vavorezi/descriptor_download.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/logging.hpp"
#include "net/exchange_limit.hpp"
#include "net/tcp_connection.hpp"
#include "vavorezi/codec.hpp"
#include "vavorezi/vavorezi_session.hpp"

namespace tavrin {

using nlohmann::ordered_json;

// The reply is simply the next one received after the request is sent;
// descriptor_location_from_reply checks its form.
std::string request_descriptor_location(VAvoreziSession& session, const JobPtr& job,
                                        const std::optional<std::string>& target) {
  session.send_to_unit(kDescriptorLocationRequest, job, target);
  return session.receive_from_unit(job);
}

std::string descriptor_location_from_reply(std::string_view reply) {
  // A reply with no "@get " is quoted with only its first 60 bytes in b'...' form, keeping the
  // message short for long or binary replies.
  if (reply.find("@get ") == std::string_view::npos)
    throw std::runtime_error("Unexpected descriptorlocation response: " +
                             bytes_literal(reply.substr(0, 60)));
  ordered_json parsed = parse_reply(reply, "@get ", false);
  if (!parsed.is_object() || !parsed.contains("value"))
    throw std::runtime_error("Unable to get VAvorezi descriptor");
  const auto& value = parsed["value"];
  // A text value is returned as it stands; any other JSON value, such as a number or object, comes
  // back as its compact dump.
  return value.is_string() ? value.get<std::string>() : dump_compact(value);
}

ordered_json download_descriptor_file(VAvoreziSession& session, const JobPtr& job,
                                      const std::string& location,
                                      const std::optional<std::string>& target) {
  auto log = log::channel("VavoreziJobs");
  ordered_json begin = {
      {"blocksize", kDescriptorBlockSize}, {"path", location}, {"state", "begin"}};
  session.send_to_unit("getfile " + dump_compact(begin), job, target);

  std::string buffer;
  std::string collected;
  ordered_json length = nullptr;
  std::size_t scanned = 0;  // bytes of buffer known to hold no LF
  while (true) {
    // Searching resumes at scanned, so bytes already known to hold no LF are not searched again
    // after each new chunk.
    auto lf = buffer.find('\n', scanned);
    if (lf == std::string::npos) {
      scanned = buffer.size();
      std::string chunk = session.connection().receive_some(65536);
      // An empty chunk means the connection ended before the end block arrived.
      if (chunk.empty()) throw NetError(std::string(kConnectionClosedUnexpectedly));
      buffer += chunk;
      // What is collected and what waits for its line end together: a device that never
      // finishes its descriptor must not use up memory.
      if (buffer.size() + collected.size() > kMaxExchangeBytes) {
        // The session is closed before the throw, so the transfer is abandoned with the
        // connection.
        session.close();
        throw NetError(std::string(kReplyTooLong));
      }
      continue;
    }
    std::string line = strip_address_prefix(std::string_view(buffer).substr(0, lf));
    buffer.erase(0, lf + 1);
    scanned = 0;

    // The "@getfile" reply to the begin line carries the descriptor's length, kept only so the end
    // line can repeat it. Lines matching neither test are dropped.
    if (line.find("@getfile") != std::string::npos) {
      log->debug("Got @getfile: " + line);
      ordered_json reply = parse_reply(line, "@getfile ", false);
      if (reply.is_object() && reply.contains("length")) length = reply["length"];
    } else if (line.find("block") != std::string::npos) {
      ordered_json block = parse_reply(line, "block ", false);
      session.publish_received(job, line);
      log->debug("Got block: " + line);
      if (!block.is_object()) throw std::runtime_error("Unexpected block from device");
      if (block.contains("data")) {
        const auto& data = block["data"];
        if (!data.is_string()) throw std::runtime_error("Block data is not text");
        collected += data.get_ref<const std::string&>();
        ordered_json ack = {{"blockno", block.contains("blockno") ? block["blockno"] : nullptr}};
        std::string ack_text = dump_compact(ack);
        log->debug("Sending @block: " + ack_text);
        session.send_to_unit("@block " + ack_text, job, target);
      } else {
        // The end block is acknowledged with an empty object before the end line is sent.
        session.send_to_unit("@block {}", job, target);
        // The end line repeats the announced length; any other number would be made up.
        if (!length.is_number_integer())
          throw std::runtime_error(
              "The device announced no whole-number length for its descriptor: " +
              dump_compact(length));
        ordered_json end = {{"length", length}, {"state", "end"}};
        session.send_to_unit("getfile " + dump_compact(end), job, target);
        // Only its arrival matters; the descriptor is complete already.
        session.receive_from_unit(job);
        break;
      }
    }
  }
  // The blocks are pieces of one Base64 text, so they are joined first and decoded once. Bad
  // Base64 throws from base64_decode, and bad JSON throws from parse.
  return ordered_json::parse(base64_decode(collected));
}

ordered_json download_descriptor(VAvoreziSession& session, const JobPtr& job,
                                 const std::optional<std::string>& target) {
  // The location reply goes straight to the check here, with no test for "TLS Required" in
  // between.
  std::string location =
      descriptor_location_from_reply(request_descriptor_location(session, job, target));
  return download_descriptor_file(session, job, location, target);
}

}  // namespace tavrin
