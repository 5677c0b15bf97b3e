// VAvoreziFields: waiting for the descriptor, the lazily built tabs, queries and replies, the
// hidden-row toggle, the descriptor download and closing.
#include "gui/vavorezi_fields.hpp"

#include <filesystem>
#include <fstream>

#include <wx/msgdlg.h>

#include "core/logging.hpp"
#include "core/signals.hpp"
#include "core/utf8_path.hpp"
#include "gui/ui_post.hpp"

namespace tavrin {

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static auto channel = log::channel("VAvorezi Explorer");
  return channel;
}

constexpr int kWidth = 900;
constexpr int kHeight = 700;

wxString from_utf8(const std::string& s) {
  return wxString::FromUTF8(s);
}

}  // namespace

wxString explorer_title(const UnitPtr& unit) {
  return "VAvorezi " + from_utf8(unit->ip_address()) + " :: " + from_utf8(unit->hostname());
}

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
                                   [this](DescriptorCommand& c) { on_command_apply(c); },
                                   [this](wxWindow* parent, const std::vector<ExplorerTab>& tabs) {
                                     return add_item_book(parent, tabs);
                                   }}) {
  query_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_query(); });
  show_hidden_button->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) { on_show_hidden(); });
  download_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_download_descriptor(); });
  close_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_cancel(); });
  Bind(wxEVT_CLOSE_WINDOW, &VAvoreziFields::on_close, this);
  Bind(
      wxEVT_TIMER, [this](wxTimerEvent&) { check_config(); }, timer_.GetId());

  // The receiver runs on a worker thread: it keeps only what it needs and reaches the window
  // through the weak post, so a reply arriving after close touches nothing.
  if (context_.bus) {
    const WindowPost<VAvoreziFields> post{this};
    subscription_ =
        context_.bus->subscribe<VAvoreziResponse>([post, unit = unit_](const VAvoreziResponse& r) {
          if (!r.job || !reply_is_for(*r.job, unit)) return;
          post([response = r.response](VAvoreziFields& w) { w.vavorezi_response(response); });
        });
  }
  wait_for_vavorezi_config();
}

VAvoreziFields::~VAvoreziFields() {
  timer_.Stop();
  subscription_.reset();
}

void VAvoreziFields::wait_for_vavorezi_config() {
  time_out_ = kLoadTicks;
  timer_.Start(1000);
}

void VAvoreziFields::check_config() {
  if (unit_->loading_config()) {
    if (--time_out_ <= 0) {
      timer_.Stop();
      on_cancel();
    }
    return;
  }
  timer_.Stop();
  load_vavorezi_config();
}

void VAvoreziFields::load_vavorezi_config() {
  // Building ends the wait, however it was reached: a later tick must not rebuild the form.
  timer_.Stop();
  fills_.clear();
  early_values_.clear();
  ++fill_generation_;
  step_pending_ = false;
  rows_.clear();
  hidden_objs_.clear();
  tab_sets_.clear();
  paths_.reset();
  root_.reset();
  if (notebook_) {
    body_box->Detach(notebook_);
    notebook_->Destroy();
    notebook_ = nullptr;
  }
  if (!unit_->has_vavorezi_config()) {
    message(from_utf8(descriptor_load_failed_text(unit_->hostname(), unit_->status())),
            from_utf8(std::string(kDescriptorLoadFailedTitle)));
  } else {
    root_ = read_descriptor(unit_->vavorezi_config(), unit_->ip_address());
    paths_ = std::make_unique<DescriptorPathIndex>(*root_);
    build_notebook();
    Layout();
    on_query();
  }
  body_scroll->Layout();
  body_scroll->FitInside();
  SetSize(wxSize(kWidth, kHeight));
  Layout();
}

void VAvoreziFields::build_notebook() {
  notebook_ = new wxNotebook(body_box->GetStaticBox(), wxID_ANY);
  body_box->Add(notebook_, 1, wxEXPAND | wxALL, 5);
  auto set = std::make_unique<TabSet>();
  set->notebook = notebook_;
  tab_sets_.push_back(std::move(set));
  add_tabs(*tab_sets_.front(), explorer_tabs(*root_));
  if (!tab_sets_.front()->pages.empty()) ensure_page_built(*tab_sets_.front(), 0);
}

VAvoreziFields::TabPage VAvoreziFields::make_page(wxWindow* parent, const ExplorerTab& tab) {
  TabPage p;
  p.tab = tab;
  p.page = new wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxHSCROLL | wxVSCROLL);
  p.page->SetScrollRate(5, 5);
  p.box = new wxStaticBoxSizer(wxVERTICAL, p.page, from_utf8(tab.label));
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(p.box, 1, wxEXPAND | wxALL, 5);
  p.page->SetSizer(outer);
  return p;
}

// An array's items get no page until they are opened: a device may announce thousands.
wxWindow* VAvoreziFields::add_item_book(wxWindow* parent, const std::vector<ExplorerTab>& tabs) {
  std::vector<wxString> labels;
  labels.reserve(tabs.size());
  for (const auto& tab : tabs) labels.push_back(from_utf8(tab.label));
  // The set is found by its item control when an item is opened, as top-level tabs are found
  // by their tab control.
  auto* book =
      new ArrayItemBook(parent, std::move(labels), [this](ArrayItemBook& b, std::size_t i) {
        // Building a page may add tab sets: find the set first, then build.
        TabSet* set = nullptr;
        for (auto& s : tab_sets_)
          if (s->items == &b) set = s.get();
        if (set) ensure_page_built(*set, i);
      });
  auto set = std::make_unique<TabSet>();
  set->items = book;
  set->pages.resize(tabs.size());
  for (std::size_t i = 0; i < tabs.size(); ++i) set->pages[i].tab = tabs[i];
  tab_sets_.push_back(std::move(set));
  book->select(0);
  return book;
}

std::vector<ArrayItemBook*> VAvoreziFields::item_books() const {
  std::vector<ArrayItemBook*> out;
  for (const auto& s : tab_sets_)
    if (s->items) out.push_back(s->items);
  return out;
}

void VAvoreziFields::add_tabs(TabSet& set, const std::vector<ExplorerTab>& tabs) {
  for (const auto& tab : tabs) {
    TabPage p = make_page(set.notebook, tab);
    set.notebook->AddPage(p.page, from_utf8(tab.label));
    set.pages.push_back(p);
  }
  // The set is found by its tab control when a page is selected, so a handler holds no pointer
  // that clearing the form could leave dangling.
  wxNotebook* notebook = set.notebook;
  notebook->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this, notebook](wxBookCtrlEvent& e) {
    e.Skip();
    if (e.GetEventObject() != notebook || e.GetSelection() < 0) return;
    TabSet* set = nullptr;
    for (auto& s : tab_sets_)
      if (s->notebook == notebook) set = s.get();
    if (set) ensure_page_built(*set, static_cast<std::size_t>(e.GetSelection()));
  });
}

namespace {

void collect_parameters(const ExplorerBox& box, std::set<const DescriptorParameter*>& out) {
  for (const auto& row : box.rows)
    if (row.parameter) out.insert(row.parameter);
  for (const auto& nested : box.boxes) collect_parameters(nested, out);
}

}  // namespace

void VAvoreziFields::ensure_page_built(TabSet& set, std::size_t index) {
  if (index >= set.pages.size() || set.pages[index].built) return;
  set.pages[index].built = true;
  if (set.items && !set.pages[index].page) {
    TabPage made = make_page(set.items->page_parent(), set.pages[index].tab);
    set.pages[index].page = made.page;
    set.pages[index].box = made.box;
    set.items->set_page(index, made.page);
  }
  // Copied: filling the page may add tab sets, which can move the pages of this one.
  const TabPage page = set.pages[index];
  PageFill fill;
  fill.page = page.page;
  fill.tab = page.tab;
  fill.filler =
      std::make_unique<ExplorerRows::BoxFiller>(rows_, page.box, build_page(*root_, page.tab));
  collect_parameters(fill.filler->box(), fill.parameters);
  // The newest page goes first: it is the one the user is looking at.
  fills_.push_back(std::move(fill));
  auto it = std::prev(fills_.end());
  const bool complete = fill_page(*it, kFirstRows);
  if (page.tab.queries_when_built()) query_section(page.tab);
  if (complete) fills_.erase(it);
  schedule_fills();
}

void VAvoreziFields::schedule_fills() {
  if (fills_.empty()) {
    early_values_.clear();
    return;
  }
  if (step_pending_) return;
  step_pending_ = true;
  CallAfter([this, generation = fill_generation_] { continue_fills(generation); });
}

bool VAvoreziFields::fill_page(PageFill& fill, std::size_t rows) {
  fill.page->Freeze();
  const std::size_t first_hidden = hidden_objs_.size();
  const bool complete = fill.filler->fill_some(rows, hidden_objs_);
  if (context_.preferences && context_.preferences->show_hidden)
    for (std::size_t i = first_hidden; i < hidden_objs_.size(); ++i) hidden_objs_[i]->Show();
  fill.page->Layout();
  fill.page->FitInside();
  fill.page->Thaw();
  // Values that came before their rows.
  for (auto v = early_values_.begin(); v != early_values_.end();)
    v = rows_.apply(v->second) ? early_values_.erase(v) : std::next(v);
  return complete;
}

// One step per turn of the event loop, so the window keeps answering the user in between.
void VAvoreziFields::continue_fills(unsigned generation) {
  if (generation != fill_generation_) return;  // the form was rebuilt since
  step_pending_ = false;
  if (fills_.empty()) return;
  auto it = std::prev(fills_.end());
  if (fill_page(*it, kRowsPerStep)) fills_.erase(it);
  schedule_fills();
}

void VAvoreziFields::apply_update(const InputUpdate& update) {
  if (rows_.apply(update)) return;
  for (const auto& f : fills_)
    if (f.parameters.contains(update.parameter)) {
      early_values_.insert_or_assign(update.parameter, update);
      return;
    }
}

void VAvoreziFields::query_section(const ExplorerTab& tab) {
  for (const auto& u : populate_constants(tab.general() ? *root_ : *tab.object)) apply_update(u);
  if (auto q = section_query(*root_, tab)) queue(std::move(*q));
}

void VAvoreziFields::on_query() {
  if (!root_) return;
  for (const auto& u : populate_constants(*root_)) apply_update(u);
  queue(big_command(*root_));
}

void VAvoreziFields::queue(Command command) {
  if (!context_.queue_job) return;
  auto job = make_job(unit_, std::make_shared<Command>(std::move(command)));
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
  if (auto request = choice_apply_request(p, rows_.choice_selection(p))) queue(std::move(*request));
}

void VAvoreziFields::on_command_apply(DescriptorCommand& c) {
  queue(exec_request(c, rows_.argument_values(c)));
}

void VAvoreziFields::vavorezi_response(const ordered_json& response) {
  if (!root_) return;
  // A row still waiting to be built counts as shown: its value is kept until the row exists.
  const ExplorerReply reply = handle_reply(*paths_, response, [this](const DescriptorParameter& p) {
    if (rows_.has_input(p)) return true;
    for (const auto& f : fills_)
      if (f.parameters.contains(&p)) return true;
    return false;
  });
  if (reply.error_message)
    message(from_utf8(*reply.error_message), from_utf8(std::string(kConnectionErrorTitle)));
  for (const auto& u : reply.updates) apply_update(u);
}

void VAvoreziFields::on_show_hidden() {
  bool& setting = context_.preferences->show_hidden;
  const ShowHiddenChange change = toggle_show_hidden(setting);
  for (wxWindow* w : hidden_objs_) w->Show(change.show_hidden);
  show_hidden_button->SetLabel(from_utf8(std::string(change.button_label)));
  show_hidden_button->SetValue(change.show_hidden);
  setting = change.show_hidden;
  Layout();
  if (!tab_sets_.empty())
    for (const auto& p : tab_sets_.front()->pages)
      if (p.built) {
        p.page->Layout();
        p.page->FitInside();
      }
}

void VAvoreziFields::on_download_descriptor() {
  Preferences* prefs = context_.preferences;
  const wxString folder = from_utf8(
      prefs && prefs->last_descriptor_path ? *prefs->last_descriptor_path : context_.storage_path);
  if (!context_.choose_save_file) return;
  const wxString chosen =
      context_.choose_save_file("Where to save file", folder, "JSON Files (*.json;)|*.json");
  if (chosen.empty()) return;
  const std::filesystem::path path = path_from_utf8(chosen.utf8_string());
  if (prefs) prefs->last_descriptor_path = utf8_of(path.parent_path());
  if (context_.save) context_.save();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    logger()->error("Unable to write descriptor to {}", chosen.utf8_string());
    return;
  }
  out << descriptor_file_text(unit_->vavorezi_config());
}

void VAvoreziFields::on_cancel() {
  timer_.Stop();
  subscription_.reset();
  Destroy();
}

void VAvoreziFields::on_close(wxCloseEvent&) {
  on_cancel();
}

int VAvoreziFields::message(const wxString& text, const wxString& caption) {
  if (context_.message_box) return context_.message_box(text, caption, wxOK);
  return wxMessageBox(text, caption, wxOK, this);
}

}  // namespace tavrin
