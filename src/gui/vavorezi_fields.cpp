// VAvoreziFields: waiting for the descriptor, the lazily built tabs, queries and replies, the
// hidden-row toggle, the descriptor download and closing.
#include "gui/vavorezi_fields.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <wx/msgdlg.h>
#include <wx/statbox.h>

#include "core/logging.hpp"
#include "core/signals.hpp"
#include "core/utf8_path.hpp"
#include "gui/ui_post.hpp"

namespace tavrin {

namespace {

// The channel is created on the first call; every later call returns the same logger.
std::shared_ptr<spdlog::logger> logger() {
  static auto channel = log::channel("VAvorezi Explorer");
  return channel;
}

// The size the window is set to each time a load finishes.
constexpr int kWidth = 900;
constexpr int kHeight = 700;

wxString from_utf8(const std::string& s) {
  return wxString::FromUTF8(s);
}

}  // namespace

wxString explorer_title(const UnitPtr& unit) {
  return "VAvorezi " + from_utf8(unit->ip_address()) + " :: " + from_utf8(unit->hostname());
}

// The four row handlers send each row's apply button to the matching on_*_apply method.
VAvoreziFields::VAvoreziFields(wxWindow* parent, ExplorerContext context, UnitPtr unit,
                               std::optional<std::string> target)
    : VAvorezi(parent, explorer_title(unit)),
      context_(std::move(context)),
      unit_(std::move(unit)),
      target_(std::move(target)),
      timer_(this),
      rows_(ExplorerRows::Handlers{[this](DescriptorParameter& p) { on_individual_apply(p); },
                                   [this](DescriptorParameter& p) { on_chk_apply(p); },
                                   [this](DescriptorParameter& p) { on_choice_apply(p); },
                                   [this](DescriptorCommand& c) { on_command_apply(c); }}) {
  query_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_query(); });
  show_hidden_button->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) { on_show_hidden(); });
  download_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_download_descriptor(); });
  close_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_cancel(); });
  Bind(wxEVT_CLOSE_WINDOW, &VAvoreziFields::on_close, this);
  // Bound by the timer's id, so only ticks of timer_ run check_config.
  Bind(
      wxEVT_TIMER, [this](wxTimerEvent&) { check_config(); }, timer_.GetId());

  // The receiver runs on a worker thread: it reads the reply there, against the form of the
  // moment, and reaches the window through the weak post, so a reply arriving after close
  // touches nothing.
  if (context_.bus) {
    // Made here because a WindowPost must be created on the UI thread.
    const WindowPost<VAvoreziFields> post{this};
    subscription_ = context_.bus->subscribe<VAvoreziResponse>(
        [post, unit = unit_, reader = reader_](const VAvoreziResponse& r) {
          // Drops responses that carry no job or answer another unit.
          if (!r.job || !reply_is_for(*r.job, unit)) return;
          std::optional<FormReply> read = reader->read(r.response);
          if (!read) return;
          // Shared, so that handing it over copies none of its values.
          auto reply = std::make_shared<FormReply>(std::move(*read));
          // apply_reply checks again that the reply belongs to the form current by then.
          post([reply](VAvoreziFields& w) { w.apply_reply(*reply); });
        });
  }
  // The form is built only when a later tick finds the descriptor loaded.
  wait_for_vavorezi_config();
}

// Stopping the timer first keeps any tick from running check_config while the window is torn down.
VAvoreziFields::~VAvoreziFields() {
  timer_.Stop();
  subscription_.reset();
  // The views give their rows back while the rows still exist.
  destroy_form();
}

// The notebook is detached from the sizer before it is destroyed. Pages and item sets are cleared
// before rows_, which is cleared last.
void VAvoreziFields::destroy_form() {
  if (notebook_) {
    body_box->Detach(notebook_);
    notebook_->Destroy();
  }
  notebook_ = nullptr;
  view_ = nullptr;
  item_sets_.clear();
  tabs_.clear();
  rows_.clear();
}

void VAvoreziFields::wait_for_vavorezi_config() {
  // One tick per 1000 ms, so with kLoadTicks at 30 the wait lasts about 30 seconds.
  time_out_ = kLoadTicks;
  timer_.Start(1000);
}

void VAvoreziFields::check_config() {
  if (unit_->loading_config()) {
    // For example, starting at 30, the 30th tick still loading brings the count to 0 and closes
    // the window.
    if (--time_out_ <= 0) {
      timer_.Stop();
      on_cancel();
    }
    return;
  }
  // The descriptor has arrived, so the wait ends.
  timer_.Stop();
  load_vavorezi_config();
}

void VAvoreziFields::load_vavorezi_config() {
  // Building ends the wait, however it was reached: a later tick must not rebuild the form.
  timer_.Stop();
  // Dropping the old form first means replies read against it no longer match in apply_reply.
  destroy_form();
  set_form(nullptr);
  // Without a descriptor the user gets a message, and the window stays open with an empty body.
  if (!unit_->has_vavorezi_config()) {
    message(from_utf8(descriptor_load_failed_text(unit_->hostname(), unit_->status())),
            from_utf8(std::string(kDescriptorLoadFailedTitle)));
  } else {
    set_form(std::make_shared<const ExplorerFormTree>(
        read_descriptor(unit_->vavorezi_config(), unit_->ip_address())));
    build_notebook();
    Layout();
    // Asks the device for every value as soon as the form exists.
    on_query();
  }
  body_scroll->Layout();
  body_scroll->FitInside();
  SetSize(wxSize(kWidth, kHeight));
  Layout();
}

// One view serves every top-level tab: it moves into the page of the tab shown, so showing a
// tab rebinds the controls it already has instead of making new ones.
void VAvoreziFields::build_notebook() {
  notebook_ = new wxNotebook(body_box->GetStaticBox(), wxID_ANY);
  body_box->Add(notebook_, 1, wxEXPAND | wxALL, 5);
  // Each tab gets an empty panel here. Its page is built only when the tab is first shown.
  for (const auto& tab : explorer_tabs(*root_)) {
    TopTab t;
    t.tab = tab;
    t.page = new wxPanel(notebook_, wxID_ANY);
    t.page->SetSizer(new wxBoxSizer(wxVERTICAL));
    notebook_->AddPage(t.page, from_utf8(tab.label));
    tabs_.push_back(std::move(t));
  }
  // With no tabs no view is made, and show_tab returns early.
  if (tabs_.empty()) return;
  view_ = new ExplorerView(
      tabs_.front().page, rows_,
      [this](wxWindow* parent, const ExplorerBox& box) { return make_items(parent, box); });
  tabs_.front().page->GetSizer()->Add(view_, 1, wxEXPAND);
  // Skip lets the event travel on. The event-object check ignores page changes from other book
  // controls that reach this handler, and a negative selection means none.
  notebook_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this, notebook = notebook_](wxBookCtrlEvent& e) {
    e.Skip();
    if (e.GetEventObject() != notebook || e.GetSelection() < 0) return;
    show_tab(static_cast<std::size_t>(e.GetSelection()));
  });
  show_tab(0);
}

bool VAvoreziFields::show_hidden() const {
  // Hidden rows stay hidden when there are no preferences.
  return context_.preferences && context_.preferences->show_hidden;
}

// Registers the page's box with rows_, so the page's rows take values from replies and apply
// buttons.
std::unique_ptr<ExplorerPage> VAvoreziFields::build(const ExplorerTab& tab) {
  auto page = std::make_unique<ExplorerPage>();
  page->tab = tab;
  page->box = build_page(*root_, tab);
  page->set_lines(show_hidden());
  rows_.add(page->box);
  return page;
}

void VAvoreziFields::show_tab(std::size_t index) {
  if (index >= tabs_.size() || !view_) return;
  TopTab& t = tabs_[index];
  // Only the first showing builds the page, and it queries the section only if the tab asks for
  // that.
  if (!t.built) {
    t.built = build(t.tab);
    if (t.tab.queries_when_built()) query_section(t.tab);
  }
  // The shared view is moved only when it sits on another tab's page.
  if (view_->GetParent() != t.page) {
    view_->GetContainingSizer()->Detach(view_);
    view_->Reparent(t.page);
    t.page->GetSizer()->Add(view_, 1, wxEXPAND);
    t.page->Layout();
  }
  view_->show_page(t.built.get());
}

// An array's items get no page until they are opened: a device may announce thousands.
wxWindow* VAvoreziFields::make_items(wxWindow* parent, const ExplorerBox& box) {
  auto set = std::make_unique<ItemSet>();
  set->tabs = box.item_tabs;
  std::vector<wxString> labels;
  labels.reserve(set->tabs.size());
  for (const auto& tab : set->tabs) labels.push_back(from_utf8(tab.label));
  set->book = new ArrayItemBook(parent, std::move(labels),
                                [this](ArrayItemBook& b, std::size_t i) { open_item(b, i); });
  set->view = new ExplorerView(
      set->book, rows_, [this](wxWindow* p, const ExplorerBox& b) { return make_items(p, b); });
  set->book->set_page(set->view);
  // The pointer is kept before set is moved into item_sets_.
  ArrayItemBook* book = set->book;
  item_sets_.push_back(std::move(set));
  book->select(0);
  return book;
}

void VAvoreziFields::open_item(ArrayItemBook& book, std::size_t index) {
  // Finds the item set that owns this book by a linear search.
  ItemSet* set = nullptr;
  for (auto& s : item_sets_)
    if (s->book == &book) set = s.get();
  if (!set || index >= set->tabs.size()) return;
  // operator[] inserts an empty entry the first time, which is then built.
  auto& page = set->pages[index];
  if (!page) {
    page = build(set->tabs[index]);
    // Unlike top-level tabs, an item is always queried when it is first opened.
    query_section(set->tabs[index]);
  }
  set->view->show_page(page.get());
}

std::vector<ArrayItemBook*> VAvoreziFields::item_books() const {
  std::vector<ArrayItemBook*> out;
  for (const auto& s : item_sets_) out.push_back(s->book);
  return out;
}

std::vector<ExplorerView*> VAvoreziFields::item_views() const {
  std::vector<ExplorerView*> out;
  for (const auto& s : item_sets_) out.push_back(s->view);
  return out;
}

bool VAvoreziFields::scroll_to(const void* node) {
  // Tries the top-level view first, then each item view in creation order.
  if (view_ && view_->scroll_to(node)) return true;
  for (const auto& s : item_sets_)
    if (s->view->scroll_to(node)) return true;
  return false;
}

bool VAvoreziFields::row_laid_out(const void* node) const {
  // A line matches when its row's parameter or command is node.
  auto in = [node](const ExplorerPage& page) {
    return std::any_of(page.lines.begin(), page.lines.end(), [node](const PageLine& l) {
      return l.row && (static_cast<const void*>(l.row->parameter) == node ||
                       static_cast<const void*>(l.row->command) == node);
    });
  };
  for (const auto& t : tabs_)
    if (t.built && in(*t.built)) return true;
  for (const auto& s : item_sets_)
    for (const auto& [i, page] : s->pages)
      if (in(*page)) return true;
  return false;
}

void VAvoreziFields::query_section(const ExplorerTab& tab) {
  // The general tab takes its constants from the root, and other tabs from their own object.
  // section_query may return no command.
  for (const auto& u : populate_constants(tab.general() ? *root_ : *tab.object)) rows_.apply(u);
  if (auto q = section_query(*root_, tab)) queue(std::move(*q));
}

void VAvoreziFields::on_query() {
  if (!root_) return;
  for (const auto& u : populate_constants(*root_)) rows_.apply(u);
  // Fills the whole tree's constants, then queues one command for everything.
  queue(big_command(*root_));
}

void VAvoreziFields::queue(Command command) {
  // Without a queue_job hook, nothing is sent.
  if (!context_.queue_job) return;
  auto job = make_job(unit_, std::make_shared<Command>(std::move(command)));
  // Every job carries the window's target.
  job->target = target_;
  context_.queue_job(std::move(job));
}

void VAvoreziFields::on_individual_apply(DescriptorParameter& p) {
  queue(apply_request(p, rows_.input_value(p)));
}

void VAvoreziFields::on_chk_apply(DescriptorParameter& p) {
  queue(apply_request(p, rows_.input_value(p)));
}

void VAvoreziFields::on_choice_apply(DescriptorParameter& p) {
  // A choice selection may yield no request, and then nothing is queued.
  if (auto request = choice_apply_request(p, rows_.choice_selection(p))) queue(std::move(*request));
}

void VAvoreziFields::on_command_apply(DescriptorCommand& c) {
  queue(exec_request(c, rows_.argument_values(c)));
}

void VAvoreziFields::set_form(std::shared_ptr<const ExplorerFormTree> form) {
  form_ = std::move(form);
  // root_ points into form_, so the two change together.
  root_ = form_ ? &form_->root() : nullptr;
  rows_.set_form(form_);
  // reader_ is the object the subscription shares, so the worker reads later replies against the
  // new form.
  reader_->set_form(form_);
}

void VAvoreziFields::apply_reply(FormReply& reply) {
  // Replies are compared to the form by pointer. A reply read before a rebuild, or one that
  // arrives with no form, is dropped.
  if (!form_ || reply.form != form_) return;
  if (reply.error_message)
    message(from_utf8(*reply.error_message), from_utf8(std::string(kConnectionErrorTitle)));
  // Every row of a built page keeps its value, whether it is in view or not.
  rows_.apply(reply.updates);
}

// Hidden rows are lines of their pages or not: every built page, top-level tab and array item
// alike, is laid out again.
void VAvoreziFields::on_show_hidden() {
  // The new setting is written back to the preferences, so pages built later use it too.
  bool& setting = context_.preferences->show_hidden;
  const ShowHiddenChange change = toggle_show_hidden(setting);
  setting = change.show_hidden;
  show_hidden_button->SetLabel(from_utf8(std::string(change.button_label)));
  show_hidden_button->SetValue(change.show_hidden);
  for (auto& t : tabs_)
    if (t.built) t.built->set_lines(setting);
  for (auto& s : item_sets_)
    for (auto& [i, page] : s->pages) page->set_lines(setting);
  // Every view is laid out again, since built pages gain or lose lines.
  if (view_) view_->relayout();
  for (auto& s : item_sets_) s->view->relayout();
  Layout();
}

void VAvoreziFields::on_download_descriptor() {
  Preferences* prefs = context_.preferences;
  // Starts in the last folder used, or in the storage folder the first time.
  const wxString folder = from_utf8(
      prefs && prefs->last_descriptor_path ? *prefs->last_descriptor_path : context_.storage_path);
  if (!context_.choose_save_file) return;
  const wxString chosen =
      context_.choose_save_file("Where to save file", folder, "JSON Files (*.json;)|*.json");
  // An empty path means the dialog was cancelled.
  if (chosen.empty()) return;
  const std::filesystem::path path = path_from_utf8(chosen.utf8_string());
  // The folder is remembered and the state saved before the file is written, even if writing
  // fails.
  if (prefs) prefs->last_descriptor_path = utf8_of(path.parent_path());
  if (context_.save) context_.save();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // A failed open is logged only; the user sees no message.
  if (!out) {
    logger()->error("Unable to write descriptor to {}", chosen.utf8_string());
    return;
  }
  out << descriptor_file_text(unit_->vavorezi_config());
}

void VAvoreziFields::on_cancel() {
  // Also reached by the load timeout and the close event. Dropping the subscription stops new
  // replies from being read for this window.
  timer_.Stop();
  subscription_.reset();
  Destroy();
}

// The close event is neither vetoed nor skipped; on_cancel destroys the window.
void VAvoreziFields::on_close(wxCloseEvent&) {
  on_cancel();
}

int VAvoreziFields::message(const wxString& text, const wxString& caption) {
  // The context's message hook is used when set; otherwise a wxMessageBox parented to this window
  // is shown.
  if (context_.message_box) return context_.message_box(text, caption, wxOK);
  return wxMessageBox(text, caption, wxOK, this);
}

}  // namespace tavrin
