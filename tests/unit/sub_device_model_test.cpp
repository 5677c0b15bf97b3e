// The sub-device list's rules without a window: rows from a listing reply, which replies a
// window takes, and what opening a row's explorer asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vavorezi/sub_device_model.hpp"

namespace tavrin {
namespace {

using Json = nlohmann::ordered_json;

// Builds a unit record with only an address, a hostname and a TLS flag set.
UnitPtr unit_at(const std::string& ip, const std::string& hostname, bool tls = false) {
  UnitFields f;
  f.ip_address = ip;
  f.hostname = hostname;
  f.tls_required = tls;
  return make_unit(std::move(f));
}

// Every array element gives one row, in order, even when the element is not an object.
TEST(SubDeviceModel, AListingGivesOneRowPerElementInOrder) {
  const Json reply = Json::parse(R"([
    {"name": "Amp1", "classname": "Amplifier", "guid": "g-1", "model": "A-200",
     "family": "amps", "devicestate": "online"},
    {"name": "Amp2", "classname": 7, "devicestate": null},
    "not an object"
  ])");
  const auto rows = sub_device_rows(reply);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]->name, "Amp1");
  EXPECT_EQ(rows[0]->classname, "Amplifier");
  EXPECT_EQ(rows[0]->guid, "g-1");
  EXPECT_EQ(rows[0]->model, "A-200");
  EXPECT_EQ(rows[0]->family, "amps");
  EXPECT_EQ(rows[0]->devicestate, "online");
  // what is missing or is not text shows as empty
  EXPECT_EQ(rows[1]->name, "Amp2");
  EXPECT_EQ(rows[1]->classname, "");
  EXPECT_EQ(rows[1]->family, "");
  EXPECT_EQ(rows[1]->devicestate, "");
  EXPECT_EQ(rows[2]->name, "");
}

// An error object, null, plain text and an empty array all give no rows.
TEST(SubDeviceModel, AnErrorReplyGivesNoRows) {
  for (const char* reply : {R"({"error": "Connection refused"})", "null", R"("text")", "[]"})
    EXPECT_TRUE(sub_device_rows(Json::parse(reply)).empty()) << reply;
}

// A window accepts a listing only when the job holds the very same UnitPtr. An equal record at the
// same address does not count, and neither does a job of another kind.
TEST(SubDeviceModel, AWindowTakesOnlyTheListingsOfItsOwnUnitRecord) {
  const UnitPtr unit = unit_at("10.0.0.5", "Ctl7");
  const UnitPtr twin = unit_at("10.0.0.5", "Ctl7");
  EXPECT_TRUE(is_listing_of(*make_list_sub_devices_job(unit), unit));
  EXPECT_FALSE(is_listing_of(*make_list_sub_devices_job(twin), unit)) << "an equal record";
  auto download = make_job(unit);
  download->job = "get_configuration";
  EXPECT_FALSE(is_listing_of(*download, unit));
  // A job from make_job without changes is a command job, not a listing.
  EXPECT_FALSE(is_listing_of(*make_job(unit), unit)) << "a command job";
}

// The request's target joins the parent's hostname and the row name with "&". The download unit is
// a new record named after the row. It copies the parent's address, TLS flag and fingerprint, and
// starts marked as loading.
TEST(SubDeviceModel, OpeningARowAddressesTheSubDeviceThroughItsParent) {
  const UnitPtr parent = unit_at("10.0.0.5", "Ctl7", true);
  parent->set_tls_fingerprint("ab:cd");
  SubDeviceEndpoint row;
  row.name = "Amp1";
  const SubDeviceExplorerRequest request = sub_device_explorer_request(parent, row);
  EXPECT_EQ(request.parent, parent);
  EXPECT_EQ(request.name, "Amp1");
  EXPECT_EQ(request.target, "Ctl7&Amp1");
  EXPECT_TRUE(request.tls_required);

  const SubDeviceDownload d = make_sub_device_download(request);
  ASSERT_TRUE(d.unit && d.job);
  // The download uses a separate record, not the parent itself.
  EXPECT_NE(d.unit, parent);
  EXPECT_EQ(d.unit->hostname(), "Amp1");
  EXPECT_EQ(d.unit->ip_address(), "10.0.0.5");
  EXPECT_TRUE(d.unit->tls_required());
  EXPECT_TRUE(d.unit->loading_config());
  EXPECT_EQ(d.unit->tls_fingerprint(), "ab:cd");
  EXPECT_EQ(d.job->unit, d.unit);
  EXPECT_EQ(d.job->job, "get_sub_device_configuration");
  EXPECT_EQ(d.job->target, "Ctl7&Amp1");
}

// Each request reads the parent's hostname and TLS flag at the moment it is made, so changes made
// between two openings show up in the next one.
TEST(SubDeviceModel, TheTargetAndFlagAreTheParentsAtTheMomentOfOpening) {
  const UnitPtr parent = unit_at("10.0.0.6", "old-name");
  SubDeviceEndpoint row;
  row.name = "Amp2";
  EXPECT_EQ(sub_device_explorer_request(parent, row).target, "old-name&Amp2");
  EXPECT_FALSE(sub_device_explorer_request(parent, row).tls_required);
  // a listing renamed the parent and found it needs TLS
  parent->set_hostname("Ctl7");
  parent->set_tls_required(true);
  EXPECT_EQ(sub_device_explorer_request(parent, row).target, "Ctl7&Amp2");
  EXPECT_TRUE(sub_device_explorer_request(parent, row).tls_required);
}

}  // namespace
}  // namespace tavrin
