// SubDeviceList: the embedded devices one unit reports, listed from a "list_sub_devices" job;
// activating a row asks the opener for an explorer on that sub-device, addressed through the
// unit.
#pragma once

#include <functional>

#include "core/signal_bus.hpp"
#include "core/worker_pool.hpp"
#include "gui/layouts/sub_device_list_layout.hpp"

namespace tavrin {

struct VAvoreziResponse;

class SubDeviceList : public SubDeviceListLayout {
 public:
  // Opens the explorer for a row (the window itself has none to open).
  using OpenExplorer = std::function<void(const SubDeviceExplorerRequest&)>;

  // Subscribes to the listing replies and queues the listing of unit.
  SubDeviceList(wxWindow* parent, UnitPtr unit, SignalBus& bus, JobQueue& vavorezi_job_queue,
                OpenExplorer open_explorer);

  ObjectListView<SubDeviceEndpointPtr>* list() const { return sub_device_list; }
  const UnitPtr& unit() const { return unit_; }

  // Receiver of "VAvorezi Response" (any thread).
  void vavorezi_response(const VAvoreziResponse& response);
  // Row activation: the selected row's explorer.
  void on_open_descriptor();

 private:
  void fill(const ordered_json& response);
  void on_close(wxCloseEvent& event);

  UnitPtr unit_;
  OpenExplorer open_explorer_;
  WindowPost<SubDeviceList> ui_{this};
  SignalBus::Subscription subscription_;
};

}  // namespace tavrin
