// ArrayItemBook: the items of an array object — a list of their names beside one page, which
// shows the item selected. The items are named in a virtual list (a row costs nothing until it
// is drawn), so an array of any size opens at once; the owner fills the page for each item the
// user opens.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <wx/panel.h>
#include <wx/string.h>

namespace tavrin {

class ArrayItemList;

class ArrayItemBook : public wxPanel {
 public:
  // on_open(index) runs each time an item is selected, to show the item in the page.
  ArrayItemBook(wxWindow* parent, std::vector<wxString> labels,
                std::function<void(ArrayItemBook&, std::size_t)> on_open);

  // The page: a window made by the owner (parent: this), beside the list.
  void set_page(wxWindow* page);
  wxWindow* page() const { return page_; }
  // Selects an item as a click on it does, then shows it.
  void select(std::size_t index);

  std::size_t item_count() const { return labels_.size(); }
  const wxString& item_label(std::size_t index) const { return labels_.at(index); }
  std::optional<std::size_t> selection() const { return selected_; }
  // Items opened so far.
  std::size_t page_count() const { return opened_.size(); }

 private:
  void open(std::size_t index);

  std::vector<wxString> labels_;
  std::function<void(ArrayItemBook&, std::size_t)> on_open_;
  ArrayItemList* list_ = nullptr;
  wxWindow* page_ = nullptr;
  std::set<std::size_t> opened_;
  std::optional<std::size_t> selected_;
};

}  // namespace tavrin
