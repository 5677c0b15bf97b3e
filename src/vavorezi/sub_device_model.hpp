// The sub-device list's decisions, kept apart from its window: which listing replies belong to
// a window, the rows a reply gives, and what opening a row's explorer asks for (the target the
// parent forwards to the sub-device, its unit and its descriptor download).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/job.hpp"

namespace tavrin {

// One row of the list: an embedded device of the listed unit.
struct SubDeviceEndpoint {
  std::string name;
  std::string classname;
  std::string guid;
  std::string model;
  std::string family;
  std::string devicestate;
};
using SubDeviceEndpointPtr = std::shared_ptr<SubDeviceEndpoint>;

inline constexpr const char* kListSubDevicesJob = "list_sub_devices";
inline constexpr const char* kSubDeviceConfigurationJob = "get_sub_device_configuration";

// The listing job a window queues for its unit.
JobPtr make_list_sub_devices_job(UnitPtr unit);

// True for the listing replies of `unit` (the same record, not an equal one).
bool is_listing_of(const Job& job, const UnitPtr& unit);

// The rows of a listing reply: one per element of an array, members missing or not text read as
// "". Anything else (an error reply) gives no rows.
std::vector<SubDeviceEndpointPtr> sub_device_rows(const nlohmann::ordered_json& response);

// "{parent host name}&{sub-device name}": the address the parent forwards lines to.
std::string sub_device_target(const std::string& parent_hostname, const std::string& name);

// Opening an explorer on a row: the listed unit, the row's name, the target formed from the
// parent's host name at this moment, and the parent's TLS flag at this moment.
struct SubDeviceExplorerRequest {
  UnitPtr parent;
  std::string name;
  std::string target;
  bool tls_required = false;
};
SubDeviceExplorerRequest sub_device_explorer_request(const UnitPtr& parent,
                                                     const SubDeviceEndpoint& row);

// What the explorer for a request works on: a unit of its own for the sub-device (host name the
// row's name, the parent's address and TLS flag, loading its descriptor; never in the unit list)
// and the job that downloads that descriptor through the parent.
struct SubDeviceDownload {
  UnitPtr unit;
  JobPtr job;
};
SubDeviceDownload make_sub_device_download(const SubDeviceExplorerRequest& request);

}  // namespace tavrin
