// VAvoreziFields: the VAvorezi explorer window. It waits for a unit's descriptor, builds a form
// of tabs from it (each tab the first time it is shown), reads the device's values and sends the
// values the user applies. Every decision comes from the explorer model; this class only turns
// the model's answers into controls and jobs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/notebook.h>
#include <wx/timer.h>

#include "core/job.hpp"
#include "core/preferences.hpp"
#include "core/signal_bus.hpp"
#include "gui/layouts/vavorezi_fields_layout.hpp"
#include "gui/vavorezi_fields_rows.hpp"
#include "gui/widgets/array_item_book.hpp"

namespace tavrin {

// What an explorer needs of the main window; tests build it around a frame or on their own.
struct ExplorerContext {
  SignalBus* bus = nullptr;
  std::function<void(JobPtr)> queue_job;  // the VAvorezi job queue
  Preferences* preferences = nullptr;     // show_hidden, last_descriptor_path
  std::function<void()> save;             // the state file
  std::string storage_path;
  // Modal message box (wxOK etc. as wxMessageBox).
  std::function<int(const wxString& text, const wxString& caption, long style)> message_box;
  // File-save dialog: the chosen path, or "" on cancel.
  std::function<wxString(const wxString& message, const wxString& folder, const wxString& filter)>
      choose_save_file;
};

class VAvoreziFields : public VAvorezi {
 public:
  static constexpr int kLoadTicks = 30;

  VAvoreziFields(wxWindow* parent, ExplorerContext context, UnitPtr unit,
                 std::optional<std::string> target = std::nullopt);
  ~VAvoreziFields() override;

  // The descriptor is waited for; then the form is built (public so tests can drive them).
  void wait_for_vavorezi_config();
  void check_config();
  void load_vavorezi_config();
  void on_query();
  void on_show_hidden();
  void on_download_descriptor();
  void on_cancel();

  // State for tests and the main window.
  const UnitPtr& unit() const { return unit_; }
  const std::optional<std::string>& target() const { return target_; }
  int time_out() const { return time_out_; }
  bool loaded() const { return root_ != nullptr; }
  wxNotebook* notebook() const { return notebook_; }
  // The item controls of the arrays shown so far, in creation order.
  std::vector<ArrayItemBook*> item_books() const;
  DescriptorObject* descriptor() const { return root_; }
  const ExplorerRows& rows() const { return rows_; }
  wxToggleButton* show_hidden_toggle() const { return show_hidden_button; }
  wxButton* query_all_button() const { return query_button; }
  // The view of the top-level tabs, and those of the arrays' items.
  ExplorerView* view() const { return view_; }
  std::vector<ExplorerView*> item_views() const;
  // Scrolls the row of a parameter or command into view (on the tab or item shown); false when
  // no view shows its page.
  bool scroll_to(const void* node);
  // Whether a built page lays out the row of node (hidden rows only with "Show Hidden").
  bool row_laid_out(const void* node) const;
  // Apply handlers (the rows' buttons call them).
  void on_individual_apply(DescriptorParameter& p);
  void on_chk_apply(DescriptorParameter& p);
  void on_choice_apply(DescriptorParameter& p);
  void on_command_apply(DescriptorCommand& c);

 private:
  struct TopTab {
    ExplorerTab tab;
    wxPanel* page = nullptr;  // the view moves into the page of the tab shown
    std::unique_ptr<ExplorerPage> built;
  };
  // An array's items: one view beside the list, showing the item selected; an item's page is
  // built the first time it is opened.
  struct ItemSet {
    std::vector<ExplorerTab> tabs;
    std::map<std::size_t, std::unique_ptr<ExplorerPage>> pages;
    ArrayItemBook* book = nullptr;
    ExplorerView* view = nullptr;
  };

  void build_notebook();
  void show_tab(std::size_t index);
  std::unique_ptr<ExplorerPage> build(const ExplorerTab& tab);
  wxWindow* make_items(wxWindow* parent, const ExplorerBox& box);
  void open_item(ArrayItemBook& book, std::size_t index);
  bool show_hidden() const;
  void query_section(const ExplorerTab& tab);
  // The built form's tree. A reply is read against it on the worker thread that publishes it,
  // into the form's order; the UI thread only stores the values and shows the rows in view.
  void set_form(std::shared_ptr<const ExplorerFormTree> form);
  // A reply read by reader_; dropped when the form has been rebuilt since it was read.
  void apply_reply(FormReply& reply);
  void queue(Command command);
  void on_close(wxCloseEvent& event);
  int message(const wxString& text, const wxString& caption);
  void destroy_form();

  ExplorerContext context_;
  UnitPtr unit_;
  std::optional<std::string> target_;
  std::shared_ptr<const ExplorerFormTree> form_;
  DescriptorObject* root_ = nullptr;  // form_'s tree
  std::shared_ptr<ExplorerReplyReader> reader_ = std::make_shared<ExplorerReplyReader>();
  int time_out_ = kLoadTicks;
  wxTimer timer_;
  wxNotebook* notebook_ = nullptr;
  ExplorerView* view_ = nullptr;
  std::vector<TopTab> tabs_;
  std::vector<std::unique_ptr<ItemSet>> item_sets_;
  ExplorerRows rows_;
  SignalBus::Subscription subscription_;
};

// The title: "VAvorezi {ip} :: {host name}".
wxString explorer_title(const UnitPtr& unit);

}  // namespace tavrin
