// Main window: opening VAvorezi explorer windows.
#include "gui/tavrin_frame.hpp"
#include "gui/vavorezi_fields.hpp"

namespace tavrin {

// Gives each explorer the bus, the preferences by pointer, saving and the dialog hooks; its jobs
// go to the "vavorezi" queue without a run.
ExplorerContext Tavrin_Frame::explorer_context() {
  ExplorerContext c;
  c.bus = &bus();
  c.queue_job = [this](JobPtr job) { engine().queue_job("vavorezi", std::move(job)); };
  c.preferences = &preferences;
  c.save = [this] { save_config(); };
  c.storage_path = storage_path;
  c.message_box = hooks_.message_box;
  c.choose_save_file = hooks_.choose_save_file;
  return c;
}

VAvoreziFields* Tavrin_Frame::open_explorer(const UnitPtr& unit,
                                            const std::optional<std::string>& target) {
  // The window is a child of this frame and is shown without being modal; this method returns at
  // once.
  auto* window = new VAvoreziFields(this, explorer_context(), unit, target);
  window->Show();
  return window;
}

VAvoreziFields* Tavrin_Frame::open_sub_device_explorer(const SubDeviceExplorerRequest& request) {
  SubDeviceDownload download = make_sub_device_download(request);
  // The download job is queued first, then an explorer opens on the unit the download fills,
  // addressed to the request's target.
  engine().queue_job("vavorezi", download.job);
  return open_explorer(download.unit, request.target);
}

void Tavrin_Frame::on_vavorezi_explorer() {
  if (check_for_none_selected()) return;
  for (const auto& unit : main_list->get_selected_objects()) {
    // Each selected unit is marked as loading and its configuration request is queued; the
    // explorer opens at once, without waiting for the reply.
    unit->set_loading_config(true);
    auto job = make_job(unit);
    job->job = "get_configuration";
    engine().queue_job("vavorezi", job);
    open_explorer(unit);
  }
}

}  // namespace tavrin
