// ArrayItemBook: the items of an array object, one page per item, where only the items the
// user opens have a page. The items are named in a virtual list (a row costs nothing until it
// is drawn), so an array of any size opens at once; the page of an item is made the first
// time the item is selected.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <wx/panel.h>
#include <wx/simplebook.h>
#include <wx/string.h>

namespace tavrin {

class ArrayItemList;

class ArrayItemBook : public wxPanel {
 public:
  // on_open(index) runs each time an item is selected; it adds the item's page (set_page)
  // the first time.
  ArrayItemBook(wxWindow* parent, std::vector<wxString> labels,
                std::function<void(ArrayItemBook&, std::size_t)> on_open);

  // The window item pages are created in.
  wxWindow* page_parent() const { return book_; }
  // Gives item index its page (once).
  void set_page(std::size_t index, wxWindow* page);
  // Selects an item as a click on it does, then shows its page.
  void select(std::size_t index);

  std::size_t item_count() const { return labels_.size(); }
  const wxString& item_label(std::size_t index) const { return labels_.at(index); }
  std::optional<std::size_t> selection() const { return selected_; }
  // Pages made so far.
  std::size_t page_count() const { return pages_.size(); }
  wxWindow* page(std::size_t index) const;

 private:
  void open(std::size_t index);

  std::vector<wxString> labels_;
  std::function<void(ArrayItemBook&, std::size_t)> on_open_;
  ArrayItemList* list_ = nullptr;
  wxSimplebook* book_ = nullptr;
  std::map<std::size_t, std::size_t> pages_;  // item -> page of the book
  std::optional<std::size_t> selected_;
};

}  // namespace tavrin
