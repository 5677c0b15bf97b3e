// VAvoreziFields: the VAvorezi explorer window. It waits for a unit's descriptor, builds a form
// of tabs from it (each tab the first time it is shown), reads the device's values and sends the
// values the user applies. Every decision comes from the explorer model; this class only turns
// the model's answers into controls and jobs.
#pragma once

#include <list>
#include <map>
#include <set>

#include <functional>
#include <memory>
#include <optional>
#include <set>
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
  // The item controls of the array objects on built pages, in creation order.
  std::vector<ArrayItemBook*> item_books() const;
  DescriptorObject* descriptor() const { return root_.get(); }
  const ExplorerRows& rows() const { return rows_; }
  wxToggleButton* show_hidden_toggle() const { return show_hidden_button; }
  wxButton* query_all_button() const { return query_button; }
  const std::vector<wxWindow*>& hidden_objs() const { return hidden_objs_; }
  // True while a page is still getting its rows (a long page is built a few rows at a time).
  bool building() const { return !fills_.empty(); }
  // Rows built at once when a page is first shown, and per later step.
  static constexpr std::size_t kFirstRows = 24;
  static constexpr std::size_t kRowsPerStep = 24;
  // Apply handlers (the rows' buttons call them).
  void on_individual_apply(DescriptorParameter& p);
  void on_chk_apply(DescriptorParameter& p);
  void on_choice_apply(DescriptorParameter& p);
  void on_command_apply(DescriptorCommand& c);

 private:
  // A tab and its page: top-level tabs and the item tabs of each array tab control.
  struct TabPage {
    ExplorerTab tab;
    wxScrolledWindow* page = nullptr;
    wxStaticBoxSizer* box = nullptr;
    bool built = false;
  };
  // The top-level tabs (a tab control, a page per tab) or the items of an array (pages made as
  // items are opened).
  struct TabSet {
    wxNotebook* notebook = nullptr;
    ArrayItemBook* items = nullptr;
    std::vector<TabPage> pages;
  };

  // A page whose rows are still being built.
  struct PageFill {
    wxScrolledWindow* page = nullptr;
    ExplorerTab tab;
    std::unique_ptr<ExplorerRows::BoxFiller> filler;
    std::set<const DescriptorParameter*> parameters;  // every parameter row it will hold
  };

  void build_notebook();
  // Builds the next rows of fill; true when the page is complete.
  bool fill_page(PageFill& fill, std::size_t rows);
  void continue_fills(unsigned generation);
  void schedule_fills();
  void apply_update(const InputUpdate& update);
  void add_tabs(TabSet& set, const std::vector<ExplorerTab>& tabs);
  wxWindow* add_item_book(wxWindow* parent, const std::vector<ExplorerTab>& tabs);
  // A page with its labelled box, ready for rows.
  static TabPage make_page(wxWindow* parent, const ExplorerTab& tab);
  void ensure_page_built(TabSet& set, std::size_t index);
  void query_section(const ExplorerTab& tab);
  void vavorezi_response(const ordered_json& response);
  void queue(Command command);
  void on_close(wxCloseEvent& event);
  int message(const wxString& text, const wxString& caption);

  ExplorerContext context_;
  UnitPtr unit_;
  std::optional<std::string> target_;
  std::unique_ptr<DescriptorObject> root_;
  std::unique_ptr<DescriptorPathIndex> paths_;  // built with the form, for replies
  int time_out_ = kLoadTicks;
  wxTimer timer_;
  wxNotebook* notebook_ = nullptr;
  // Index 0: the top-level tabs; then one set per array tab control, in creation order.
  std::vector<std::unique_ptr<TabSet>> tab_sets_;
  std::vector<wxWindow*> hidden_objs_;
  ExplorerRows rows_;
  // Pages being built, the newest (the one just shown) first in line; values that arrived for
  // their rows before the rows existed.
  std::list<PageFill> fills_;
  std::map<const DescriptorParameter*, InputUpdate> early_values_;
  unsigned fill_generation_ = 0;
  bool step_pending_ = false;
  SignalBus::Subscription subscription_;
};

// The title: "VAvorezi {ip} :: {host name}".
wxString explorer_title(const UnitPtr& unit);

}  // namespace tavrin
