// Sub-device rows, listing-reply matching and the sub-device explorer's download.
#include "vavorezi/sub_device_model.hpp"

#include <nlohmann/json.hpp>

namespace tavrin {

namespace {

// Reads a member as text, giving "" when the element is not an object or the member is missing or
// is not a string.
std::string text_member(const nlohmann::ordered_json& element, const char* key) {
  if (!element.is_object()) return {};
  auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

JobPtr make_list_sub_devices_job(UnitPtr unit) {
  auto job = make_job(std::move(unit));
  // Only the job name is set; run_operation dispatches on it to the listing, and the job carries
  // no command.
  job->job = kListSubDevicesJob;
  return job;
}

bool is_listing_of(const Job& job, const UnitPtr& unit) {
  // Compares the shared pointers, so an equal copy of the unit does not match, and a null unit
  // matches nothing.
  return unit && job.unit == unit && job.job == kListSubDevicesJob;
}

std::vector<SubDeviceEndpointPtr> sub_device_rows(const nlohmann::ordered_json& response) {
  std::vector<SubDeviceEndpointPtr> rows;
  if (!response.is_array()) return rows;
  rows.reserve(response.size());
  // Every element gives a row; an element that is not an object gives a row of empty members.
  for (const auto& element : response) {
    auto row = std::make_shared<SubDeviceEndpoint>();
    row->name = text_member(element, "name");
    row->classname = text_member(element, "classname");
    row->guid = text_member(element, "guid");
    row->model = text_member(element, "model");
    row->family = text_member(element, "family");
    row->devicestate = text_member(element, "devicestate");
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string sub_device_target(const std::string& parent_hostname, const std::string& name) {
  // For parent "hub" and row "cam1" this gives "hub&cam1".
  return parent_hostname + "&" + name;
}

SubDeviceExplorerRequest sub_device_explorer_request(const UnitPtr& parent,
                                                     const SubDeviceEndpoint& row) {
  SubDeviceExplorerRequest request;
  request.parent = parent;
  request.name = row.name;
  request.target = sub_device_target(parent->hostname(), row.name);
  request.tls_required = parent->tls_required();
  return request;
}

SubDeviceDownload make_sub_device_download(const SubDeviceExplorerRequest& request) {
  UnitFields fields;
  // The sub-device is reached through its parent, so its unit takes the parent's address while its
  // host name is the row's name.
  fields.hostname = request.name;
  fields.ip_address = request.parent->ip_address();
  fields.tls_required = request.tls_required;
  // Marks the unit as loading; get_configuration clears the flag when the download ends, whether
  // it worked or not.
  fields.loading_config = true;
  // The parent's pinned certificate is the one the sub-device's lines travel under.
  fields.tls_fingerprint = request.parent->tls_fingerprint();
  SubDeviceDownload out;
  out.unit = make_unit(std::move(fields));
  out.job = make_job(out.unit);
  // This job name makes the worker download the descriptor using the job's target, the
  // parent-to-sub-device address.
  out.job->job = kSubDeviceConfigurationJob;
  out.job->target = request.target;
  return out;
}

}  // namespace tavrin
