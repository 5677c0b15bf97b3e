// SubDeviceList: listing, filling and opening a sub-device's explorer.
#include "gui/sub_device_list.hpp"

#include "core/signals.hpp"

namespace tavrin {

SubDeviceList::SubDeviceList(wxWindow* parent, UnitPtr unit, SignalBus& bus,
                             JobQueue& vavorezi_job_queue, OpenExplorer open_explorer)
    : SubDeviceListLayout(parent, "Sub-Devices of " + wxString::FromUTF8(unit->hostname())),
      unit_(std::move(unit)),
      open_explorer_(std::move(open_explorer)) {
  using Row = SubDeviceEndpointPtr;
  // Every column is read-only (false) and reads one field of the sub-device row.
  sub_device_list->set_columns({
      {"Name", Align::Left, 150, false, [](const Row& r) { return r->name; }, {}},
      {"Class Name", Align::Left, 220, false, [](const Row& r) { return r->classname; }, {}},
      {"Family", Align::Left, 100, false, [](const Row& r) { return r->family; }, {}},
      {"Device State", Align::Left, 100, false, [](const Row& r) { return r->devicestate; }, {}},
  });
  sub_device_list->set_empty_message_from_third(true);
  sub_device_list->set_empty_list_msg("No sub-devices found");
  sub_device_list->on_item_activated = [this](const Row&) { on_open_descriptor(); };
  Bind(wxEVT_CLOSE_WINDOW, &SubDeviceList::on_close, this);

  // The subscription exists before the listing job is queued, so a reply that comes back at once
  // still has a receiver.
  subscription_ =
      bus.subscribe<VAvoreziResponse>([this](const VAvoreziResponse& r) { vavorezi_response(r); });
  vavorezi_job_queue.put(make_list_sub_devices_job(unit_));
}

void SubDeviceList::vavorezi_response(const VAvoreziResponse& response) {
  // Called on worker threads. Only the reply to this unit's listing is kept, and the JSON is
  // copied into the post so fill runs on the UI thread.
  if (!response.job || !is_listing_of(*response.job, unit_)) return;
  ui_([reply = response.response](SubDeviceList& w) { w.fill(reply); });
}

void SubDeviceList::fill(const ordered_json& response) {
  sub_device_list->set_objects(sub_device_rows(response));
}

void SubDeviceList::on_open_descriptor() {
  // Only the first selected row opens an explorer. Nothing happens without a selection or without
  // an opener.
  const auto selected = sub_device_list->get_selected_objects();
  if (selected.empty() || !open_explorer_) return;
  open_explorer_(sub_device_explorer_request(unit_, *selected.front()));
}

void SubDeviceList::on_close(wxCloseEvent&) {
  // A listing still running ends on the worker and changes only the unit.
  subscription_.reset();
  Destroy();
}

}  // namespace tavrin
