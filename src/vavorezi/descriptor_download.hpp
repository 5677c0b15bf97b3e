// The descriptor download exchange: ask a device where its descriptor lives, then fetch it in
// Base64 blocks with getfile, acknowledging each block, and parse the result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/job.hpp"

namespace tavrin {

class VAvoreziSession;

inline constexpr std::string_view kDescriptorLocationRequest =
    R"(get {"path":"/configuration/device/descriptorlocation"})";
inline constexpr long long kDescriptorBlockSize = 65536;

// Sends the descriptor-location request (addressed when target is given) and returns the raw
// reply, prefix removed. The caller looks for "TLS Required" in it before going on.
std::string request_descriptor_location(VAvoreziSession& session, const JobPtr& job,
                                        const std::optional<std::string>& target);

// The location named by a descriptor-location reply. Throws std::runtime_error with
// "Unable to get VAvorezi descriptor" when the reply has no "value", and with
// "Unexpected descriptorlocation response: b'...'" when it is not a get reply at all.
std::string descriptor_location_from_reply(std::string_view reply);

// Runs getfile for location and returns the parsed descriptor. Every line sent is addressed
// when target is given. Throws NetError(kReplyTooLong) when the device sends more than
// kMaxExchangeBytes of descriptor, and std::runtime_error when the length it announced is not
// a whole number (the end line has to repeat it).
nlohmann::ordered_json download_descriptor_file(VAvoreziSession& session, const JobPtr& job,
                                                const std::string& location,
                                                const std::optional<std::string>& target);

// The whole download: location request, location check, getfile.
nlohmann::ordered_json download_descriptor(VAvoreziSession& session, const JobPtr& job,
                                           const std::optional<std::string>& target);

}  // namespace tavrin
