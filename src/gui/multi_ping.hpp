// MultiPing: the multiple ping monitor over the main window's ping model. It lists the targets
// as the model last published them, redraws their counts every second, resets and removes
// targets, switches CSV logging and opens a details window per target. Made once, hidden, by
// the main window; closing it hides it and stops every pinger.
#pragma once

#include <memory>
#include <vector>

#include <wx/menu.h>
#include <wx/timer.h>

#include "core/signal_bus.hpp"
#include "gui/layouts/multi_ping_layout.hpp"
#include "gui/ui_post.hpp"

namespace tavrin {

class PingDetail;

class MultiPing : public MultiPingLayout {
 public:
  MultiPing(wxWindow* parent, std::shared_ptr<MultiPing_Model> model, SignalBus& bus);
  ~MultiPing() override;

  ObjectListView<PingUnitPtr>* list() const { return ping_list; }
  wxCheckBox* log_to_file() const { return log_to_file_check; }
  wxStaticText* log_folder() const { return log_folder_label; }
  wxButton* reset_selected() const { return reset_button; }
  // "Show Details", "Reset Count", "Delete"; shown at the pointer by a right click.
  wxMenu* context_menu() const { return context_menu_.get(); }

  void on_log_to_file();
  void on_reset_selected();
  void on_delete_selected();
  // One details window per selected target; returns them (modeless, already shown).
  std::vector<PingDetail*> on_show_details();
  // Receiver of "Ping Model Update" (UI thread, as add is called there; posted all the same).
  void ping_model_update(std::vector<PingUnitPtr> targets);

 private:
  void build_context_menu();
  void on_redraw();
  void on_close(wxCloseEvent& event);

  std::shared_ptr<MultiPing_Model> model_;
  std::unique_ptr<wxMenu> context_menu_;
  wxTimer redraw_timer_;
  WindowPost<MultiPing> ui_{this};
  SignalBus::Subscription update_sub_;
};

}  // namespace tavrin
