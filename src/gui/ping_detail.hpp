// PingDetail: every result of one ping target, oldest first, reloaded on "Refresh" or once a
// second while "Auto update" is on. It keeps its target, so it goes on showing the history after
// the target was removed or pinging stopped.
#pragma once

#include <wx/timer.h>

#include "gui/layouts/ping_detail_layout.hpp"

namespace tavrin {

class PingDetail : public PingDetailLayout {
 public:
  PingDetail(wxWindow* parent, PingUnitPtr target);
  ~PingDetail() override;

  ObjectListView<PingResultPtr>* list() const { return results_list; }
  wxCheckBox* auto_update_box() const { return auto_update_check; }
  wxButton* refresh() const { return refresh_button; }
  const PingUnitPtr& target() const { return target_; }
  bool auto_update() const { return auto_update_; }

  // Reloads the history; the newest result, if any, is selected and scrolled into view.
  void on_refresh();
  // Flips auto_update; while it is on, a 1-second timer refreshes.
  void on_auto_update();

 private:
  void load();
  void on_close(wxCloseEvent& event);

  PingUnitPtr target_;
  bool auto_update_ = false;
  wxTimer timer_;
};

}  // namespace tavrin
