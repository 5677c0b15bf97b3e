// ObjectListView: a virtual report list whose rows are shared objects and whose columns are
// bound to them through getter/setter specs; double-click cell editing, an empty-list message,
// single-row refresh by identity, the selection, and a view order of its own: a click on a
// column header sorts the rows shown (again reverses) and a filter text hides the rows that do
// not contain it. Sorting and filtering change only what is shown; the objects keep their order.
#pragma once

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <wx/dataview.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "core/list_order.hpp"
#include "core/logging.hpp"
#include "gui/ui_post.hpp"

namespace tavrin {

enum class Align { Left, Center, Right };

template <class T>
struct ColumnSpec {
  std::string title;
  Align align = Align::Center;
  int width = 120;
  bool editable = false;
  std::function<std::string(const T&)> getter;               // text shown
  std::function<void(const T&, const std::string&)> setter;  // for editable columns
};

// T is a std::shared_ptr<X>; rows are told apart by pointer identity, so the same object can be
// refreshed or removed without searching the list.
template <class T>
class ObjectListView : public wxPanel {
 public:
  explicit ObjectListView(wxWindow* parent, long style = 0)
      : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL) {
    ctrl_ = new wxDataViewCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               wxDV_MULTIPLE | wxDV_ROW_LINES | style);
    model_ = wxObjectDataPtr<Model>(new Model(*this));
    ctrl_->AssociateModel(model_.get());

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(ctrl_, 1, wxEXPAND);
    SetSizer(sizer);

    // The message sits in a window of its own so that it can be raised above the list body.
    empty_panel_ = new wxPanel(this, wxID_ANY);
    empty_panel_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
    empty_text_ = new wxStaticText(empty_panel_, wxID_ANY, wxString());
    empty_text_->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    auto* empty_sizer = new wxBoxSizer(wxVERTICAL);
    empty_sizer->Add(empty_text_, 0, wxALL | wxALIGN_CENTER, 4);
    empty_panel_->SetSizer(empty_sizer);
    empty_panel_->Hide();

    ctrl_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, &ObjectListView::on_activated, this);
    ctrl_->Bind(wxEVT_DATAVIEW_ITEM_START_EDITING, &ObjectListView::on_start_editing, this);
    ctrl_->Bind(wxEVT_DATAVIEW_ITEM_EDITING_DONE, &ObjectListView::on_editing_done, this);
    ctrl_->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &ObjectListView::on_context_menu, this);
    ctrl_->Bind(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, &ObjectListView::on_header_click, this);
    // Key presses arrive at the main window on the generic control and at the control itself
    // on GTK; an open cell editor keeps its own keys either way.
    ctrl_->GetMainWindow()->Bind(wxEVT_KEY_DOWN, &ObjectListView::on_key, this);
    Bind(wxEVT_SIZE, &ObjectListView::on_size, this);
  }

  ~ObjectListView() override {
    // The control asks the model for values while it goes away; the model reads our members,
    // so the control has to go first.
    model_->detach();
    DestroyChildren();
  }

  ObjectListView(const ObjectListView&) = delete;
  ObjectListView& operator=(const ObjectListView&) = delete;

  void set_columns(std::vector<ColumnSpec<T>> cols) {
    ctrl_->ClearColumns();
    columns_ = std::move(cols);
    sort_kinds_.assign(columns_.size(), std::nullopt);
    sort_column_ = -1;
    for (unsigned i = 0; i < columns_.size(); ++i) {
      const auto& spec = columns_[i];
      const wxAlignment align = to_wx(spec.align);
      // Editability is fixed when the renderer is made (the toolkit connects its edit signals
      // only then); editors that we did not ask for are vetoed in on_start_editing.
      auto* renderer = new wxDataViewTextRenderer(
          "string", spec.editable ? wxDATAVIEW_CELL_EDITABLE : wxDATAVIEW_CELL_INERT,
          align | wxALIGN_CENTER_VERTICAL);
      auto* column =
          new wxDataViewColumn(wxString::FromUTF8(spec.title), renderer, i, spec.width, align,
                               wxDATAVIEW_COL_RESIZABLE | wxDATAVIEW_COL_SORTABLE);
      ctrl_->AppendColumn(column);
    }
    rebuild_view();
  }

  void set_objects(std::vector<T> objects) {
    objects_ = std::move(objects);
    rebuild_index();
    rebuild_view();
    update_empty_message();
  }

  void add_object(T object) {
    const std::size_t at = objects_.size();
    index_[object.get()] = at;
    objects_.push_back(std::move(object));
    row_of_.push_back(kHidden);
    if (passes_filter(at)) {
      // Into its place in the sorted order; a reset would drop the selection.
      std::size_t row = view_.size();
      if (sort_column_ >= 0) {
        const auto kind = sort_kind(sort_column_);
        const std::string key = cell_string(at, static_cast<unsigned>(sort_column_));
        auto it = std::upper_bound(
            view_.begin(), view_.end(), key, [&](const std::string& k, std::size_t other) {
              return sorts_before(k, cell_string(other, static_cast<unsigned>(sort_column_)), kind);
            });
        row = static_cast<std::size_t>(it - view_.begin());
      }
      view_.insert(view_.begin() + static_cast<std::ptrdiff_t>(row), at);
      for (std::size_t r = row; r < view_.size(); ++r) row_of_[view_[r]] = r;
      if (row + 1 == view_.size())
        model_->RowAppended();
      else
        model_->RowInserted(static_cast<unsigned>(row));
    }
    update_empty_message();
    notify_view_changed();
  }

  void add_objects(std::vector<T> objects) {
    if (objects.empty()) return;
    objects_.reserve(objects_.size() + objects.size());
    for (auto& o : objects) {
      index_[o.get()] = objects_.size();
      objects_.push_back(std::move(o));
    }
    rebuild_view();
    update_empty_message();
  }

  void remove_objects(const std::vector<T>& gone) {
    if (gone.empty()) return;
    std::unordered_set<const void*> drop;
    for (const auto& o : gone) drop.insert(o.get());
    const auto before = objects_.size();
    std::erase_if(objects_, [&](const T& o) { return drop.count(o.get()) != 0; });
    if (objects_.size() == before) return;
    rebuild_index();
    rebuild_view();
    update_empty_message();
  }

  void refresh_object(const T& object) {
    auto it = index_.find(object.get());
    if (it == index_.end() || row_of_[it->second] == kHidden) return;
    model_->RowChanged(static_cast<unsigned>(row_of_[it->second]));
  }

  // Values are fetched from the getters when rows are drawn, so a repaint shows them all anew
  // and keeps the selection (a model reset would drop it).
  void refresh_all() { ctrl_->Refresh(); }

  const std::vector<T>& get_objects() const { return objects_; }

  // The objects shown, top to bottom.
  std::vector<T> get_shown_objects() const {
    std::vector<T> out;
    out.reserve(view_.size());
    for (std::size_t i : view_) out.push_back(objects_[i]);
    return out;
  }
  std::size_t shown_count() const { return view_.size(); }

  // Shows only the rows that contain `text` (without regard to case) in any column; an empty
  // text shows them all. Rows it hides leave the selection.
  void set_filter(const std::string& text) {
    if (text == filter_) return;
    filter_ = text;
    rebuild_view_keeping_selection();
  }
  const std::string& filter() const { return filter_; }

  // What a header click does; column -1 goes back to the objects' order.
  void sort_by(int column, bool descending) {
    if (column >= static_cast<int>(columns_.size())) return;
    if (sort_column_ >= 0 && sort_column_ < static_cast<int>(ctrl_->GetColumnCount()))
      ctrl_->GetColumn(static_cast<unsigned>(sort_column_))->UnsetAsSortKey();
    sort_column_ = column < 0 ? -1 : column;
    sort_descending_ = descending;
    if (sort_column_ >= 0)
      ctrl_->GetColumn(static_cast<unsigned>(sort_column_))->SetSortOrder(!descending);
    rebuild_view_keeping_selection();
  }
  // How a header click sorts `column`; until this is set the kind is read from the values shown.
  void set_sort_kind(int column, SortKind kind) {
    if (column >= 0 && column < static_cast<int>(sort_kinds_.size()))
      sort_kinds_[static_cast<std::size_t>(column)] = kind;
  }
  int sort_column() const { return sort_column_; }
  bool sort_descending() const { return sort_descending_; }

  std::vector<T> get_selected_objects() const {
    wxDataViewItemArray items;
    ctrl_->GetSelections(items);
    // In the objects' order, whatever the view's, so that what acts on the selection does not
    // depend on how the list happens to be sorted.
    std::vector<std::size_t> picked;
    picked.reserve(items.size());
    for (const auto& item : items) {
      const unsigned row = model_->GetRow(item);
      if (row < view_.size()) picked.push_back(view_[row]);
    }
    std::sort(picked.begin(), picked.end());
    std::vector<T> out;
    out.reserve(picked.size());
    for (std::size_t i : picked) out.push_back(objects_[i]);
    return out;
  }

  void select_objects(const std::vector<T>& objects) {
    wxDataViewItemArray items;
    for (const auto& o : objects) {
      auto it = index_.find(o.get());
      if (it != index_.end() && row_of_[it->second] != kHidden)
        items.push_back(model_->GetItem(static_cast<unsigned>(row_of_[it->second])));
    }
    ctrl_->SetSelections(items);
  }

  void set_empty_list_msg(const wxString& msg) {
    empty_text_->SetLabel(msg);
    empty_panel_->Layout();
    update_empty_message();
  }

  // Wide enough for every column, the vertical scroll bar and the border.
  int get_best_width() const {
    int width = 0;
    for (const auto& c : columns_) width += c.width;
    return width + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this) + 4;
  }

  void start_cell_edit(const T& object, int column) {
    auto it = index_.find(object.get());
    if (it == index_.end() || column < 0 || column >= static_cast<int>(columns_.size())) return;
    if (!columns_[column].editable || row_of_[it->second] == kHidden) return;
    wxDataViewColumn* col = ctrl_->GetColumn(column);
    const wxDataViewItem item = model_->GetItem(static_cast<unsigned>(row_of_[it->second]));
    ctrl_->EnsureVisible(item, col);
    // The toolkit reports the edit by row number when it ends; rows may have moved by then (an
    // arrival sorted in above), so the value goes to the object whose cell was opened.
    edit_object_ = object;
    edit_column_ = column;
    edit_requested_ = true;
    ctrl_->EditItem(item, col);
    edit_requested_ = false;
  }

  // True while a cell editor is open.
  bool is_editing() const { return editing_; }

  // The underlying control, for callers that need its window (focus, pop-up position).
  wxDataViewCtrl* control() const { return ctrl_; }
  // Shown when the list has no rows.
  bool is_empty_msg_shown() const { return empty_panel_->IsShown(); }

  // Places the empty-list message from a third of the list's height down, across the whole
  // client area, instead of in the middle.
  void set_empty_message_from_third(bool on) {
    empty_from_third_ = on;
    if (auto* item = empty_panel_->GetSizer()->GetItem(empty_text_))
      item->SetFlag(on ? wxALL | wxALIGN_CENTER_HORIZONTAL : wxALL | wxALIGN_CENTER);
    empty_panel_->Layout();
    update_empty_message();
  }

  std::function<void()> on_cell_edit_finished;
  // A row activated (double click or Enter) outside an editable cell.
  std::function<void(const T&)> on_item_activated;
  std::function<void(const wxPoint& screen_pos)> on_item_right_click;
  std::function<bool(wxKeyEvent&)> on_key_down;
  // The rows shown changed in number or order (objects added or removed, filter, sort).
  std::function<void()> on_view_changed;
  // Rows whose object it holds for are drawn in bold.
  std::function<bool(const T&)> row_bold;

 private:
  class Model : public wxDataViewVirtualListModel {
   public:
    explicit Model(ObjectListView& owner) : owner_(&owner) {}
    void detach() { owner_ = nullptr; }

    void GetValueByRow(wxVariant& value, unsigned row, unsigned col) const override {
      value = owner_ ? owner_->cell_text(row, col) : wxString();
    }

    bool SetValueByRow(const wxVariant& value, unsigned row, unsigned col) override {
      return owner_ && owner_->apply_edit(row, col, value.GetString());
    }

    bool GetAttrByRow(unsigned row, unsigned, wxDataViewItemAttr& attr) const override {
      if (!owner_ || !owner_->is_row_bold(row)) return false;
      attr.SetBold(true);
      return true;
    }

   private:
    ObjectListView* owner_;
  };

  static wxAlignment to_wx(Align a) {
    switch (a) {
      case Align::Left:
        return wxALIGN_LEFT;
      case Align::Right:
        return wxALIGN_RIGHT;
      case Align::Center:
        break;
    }
    return wxALIGN_CENTER_HORIZONTAL;
  }

  static constexpr std::size_t kHidden = static_cast<std::size_t>(-1);

  wxString cell_text(unsigned row, unsigned col) const {
    if (row >= view_.size()) return {};
    return wxString::FromUTF8(cell_string(view_[row], col));
  }

  bool is_row_bold(unsigned row) const {
    return row_bold && row < view_.size() && row_bold(objects_[view_[row]]);
  }

  // The text of an object's cell, by the object's index.
  std::string cell_string(std::size_t index, unsigned col) const {
    if (index >= objects_.size() || col >= columns_.size() || !columns_[col].getter) return {};
    // A throwing getter must not unwind through the toolkit's drawing code.
    try {
      return columns_[col].getter(objects_[index]);
    } catch (const std::exception& e) {
      log::general()->error("Column \"{}\" could not show a value: {}", columns_[col].title,
                            e.what());
    }
    return {};
  }

  bool passes_filter(std::size_t index) const {
    if (filter_.empty()) return true;
    std::vector<std::string> cells;
    cells.reserve(columns_.size());
    for (unsigned c = 0; c < columns_.size(); ++c) cells.push_back(cell_string(index, c));
    return row_matches(cells, filter_);
  }

  SortKind sort_kind(int column) const {
    if (const auto& set = sort_kinds_[static_cast<std::size_t>(column)]) return *set;
    std::vector<std::string> samples;
    samples.reserve(objects_.size());
    for (std::size_t i = 0; i < objects_.size(); ++i)
      samples.push_back(cell_string(i, static_cast<unsigned>(column)));
    return guess_sort_kind(samples);
  }

  // The order view_order gives, for one new key against a row already placed.
  bool sorts_before(const std::string& a, const std::string& b, SortKind kind) const {
    const int c = compare_cells(a, b, kind);
    if (compare_cells(a, "", kind) == 0 || compare_cells(b, "", kind) == 0) return c < 0;
    return sort_descending_ ? c > 0 : c < 0;
  }

  void rebuild_view() {
    std::function<std::string(std::size_t)> key;
    SortKind kind = SortKind::Text;
    if (sort_column_ >= 0) {
      kind = sort_kind(sort_column_);
      key = [this](std::size_t i) { return cell_string(i, static_cast<unsigned>(sort_column_)); };
    }
    view_ = view_order(
        objects_.size(), [this](std::size_t i) { return passes_filter(i); }, key, kind,
        sort_descending_);
    row_of_.assign(objects_.size(), kHidden);
    for (std::size_t r = 0; r < view_.size(); ++r) row_of_[view_[r]] = r;
    model_->Reset(static_cast<unsigned>(view_.size()));
    notify_view_changed();
  }

  void rebuild_view_keeping_selection() {
    const auto selected = get_selected_objects();
    rebuild_view();
    select_objects(selected);
  }

  void notify_view_changed() {
    if (on_view_changed) on_view_changed();
  }

  // Handled here, not skipped: the toolkit's own sorting cannot sort a virtual list.
  void on_header_click(wxDataViewEvent& event) {
    const wxDataViewColumn* column = event.GetDataViewColumn();
    if (!column) return;
    const int index = static_cast<int>(column->GetModelColumn());
    sort_by(index, index == sort_column_ ? !sort_descending_ : false);
  }

  bool apply_edit(unsigned row, unsigned col, const wxString& text) {
    T target = std::move(edit_object_);
    edit_object_ = T();
    if (col >= columns_.size() || !columns_[col].setter) return false;
    if (!target || static_cast<int>(col) != edit_column_) {
      if (row >= view_.size()) return false;
      target = objects_[view_[row]];
    }
    try {
      columns_[col].setter(target, text.utf8_string());
    } catch (const std::exception& e) {
      log::general()->error("Column \"{}\" could not take a value: {}", columns_[col].title,
                            e.what());
      return false;
    }
    // Let the toolkit finish closing the editor before the caller reacts (it may even rebuild
    // the list, destroying this view).
    post_to(this, [](ObjectListView& view) {
      if (view.on_cell_edit_finished) view.on_cell_edit_finished();
    });
    return true;
  }

  void rebuild_index() {
    index_.clear();
    index_.reserve(objects_.size());
    for (std::size_t i = 0; i < objects_.size(); ++i) index_[objects_[i].get()] = i;
  }

  void update_empty_message() {
    const bool show = objects_.empty() && !empty_text_->GetLabel().empty();
    if (show) place_empty_message();
    if (show != empty_panel_->IsShown()) empty_panel_->Show(show);
    if (show) empty_panel_->Raise();
  }

  void place_empty_message() {
    const wxSize area = GetClientSize();
    if (empty_from_third_) {
      // Inside the list's border, which the message would otherwise paint over.
      const wxSize border = ctrl_->GetWindowBorderSize();
      const int top = area.y / 3;
      empty_panel_->SetSize(border.x / 2, top, std::max(0, area.x - border.x),
                            std::max(0, area.y - top - border.y / 2));
      empty_panel_->Layout();
      return;
    }
    const wxSize best = empty_panel_->GetBestSize();
    empty_panel_->SetSize((area.x - best.x) / 2, (area.y - best.y) / 2, best.x, best.y);
  }

  void on_size(wxSizeEvent& event) {
    event.Skip();
    if (empty_panel_->IsShown())
      post_to(this, [](ObjectListView& view) { view.place_empty_message(); });
  }

  void on_activated(wxDataViewEvent& event) {
    if (!event.GetItem().IsOk()) return;
    const unsigned row = model_->GetRow(event.GetItem());
    if (row >= view_.size()) return;
    const T& object = objects_[view_[row]];
    int column = event.GetColumn();
    if (column < 0) column = column_under_pointer();
    if (column >= 0 && column < static_cast<int>(columns_.size()) && columns_[column].editable)
      start_cell_edit(object, column);
    else if (on_item_activated)
      on_item_activated(object);
  }

  int column_under_pointer() const {
    wxDataViewItem item;
    wxDataViewColumn* column = nullptr;
    ctrl_->HitTest(ctrl_->ScreenToClient(wxGetMousePosition()), item, column);
    return column ? static_cast<int>(column->GetModelColumn()) : -1;
  }

  // The toolkits open an editor on a plain click of a selected editable cell; only the edits
  // that start_cell_edit asks for (double click, or a caller) may go ahead.
  void on_start_editing(wxDataViewEvent& event) {
    if (!edit_requested_) {
      event.Veto();
      return;
    }
    editing_ = true;
    event.Skip();
  }

  void on_editing_done(wxDataViewEvent& event) {
    editing_ = false;
    event.Skip();
  }

  void on_context_menu(wxDataViewEvent& event) {
    if (event.GetItem().IsOk() && on_item_right_click) on_item_right_click(wxGetMousePosition());
  }

  void on_key(wxKeyEvent& event) {
    if (on_key_down && on_key_down(event)) return;
    // Ctrl+A selects every row shown. GTK's list does it by itself; the list Windows gets does
    // not, and a technician expects it there as much.
    if (event.GetModifiers() == wxMOD_CONTROL && event.GetKeyCode() == 'A') {
      ctrl_->SelectAll();
      return;
    }
    event.Skip();
  }

  wxDataViewCtrl* ctrl_ = nullptr;
  wxObjectDataPtr<Model> model_;
  wxPanel* empty_panel_ = nullptr;
  wxStaticText* empty_text_ = nullptr;
  std::vector<ColumnSpec<T>> columns_;
  std::vector<T> objects_;
  std::unordered_map<const void*, std::size_t> index_;
  std::vector<std::size_t> view_;    // row shown -> object index
  std::vector<std::size_t> row_of_;  // object index -> row shown, or kHidden
  std::vector<std::optional<SortKind>> sort_kinds_;
  std::string filter_;
  int sort_column_ = -1;
  bool sort_descending_ = false;
  bool edit_requested_ = false;
  bool editing_ = false;
  T edit_object_;  // the object of the cell editor opened last, until its value arrives
  int edit_column_ = -1;
  bool empty_from_third_ = false;
};

}  // namespace tavrin
