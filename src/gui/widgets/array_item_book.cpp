// ArrayItemBook: a virtual list of item names beside the page of the item selected.
#include "gui/widgets/array_item_book.hpp"

#include <algorithm>

#include <wx/dc.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/vlbox.h>

namespace tavrin {

// Draws only the rows in view: the list holds the item count, not a row per item.
class ArrayItemList : public wxVListBox {
 public:
  ArrayItemList(wxWindow* parent, const std::vector<wxString>& labels)
      : wxVListBox(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_THEME),
        labels_(labels) {
    row_height_ = GetCharHeight() + 6;
    int widest = 0;
    // The first rows give the width: item names of one array share their form.
    for (std::size_t i = 0; i < std::min<std::size_t>(labels_.size(), 64); ++i)
      widest = std::max(widest, GetTextExtent(labels_[i]).GetWidth());
    SetMinSize(wxSize(std::clamp(widest + 24, 120, 260), -1));
    SetItemCount(labels_.size());
  }

 private:
  void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override {
    dc.SetTextForeground(wxSystemSettings::GetColour(IsSelected(n) ? wxSYS_COLOUR_HIGHLIGHTTEXT
                                                                   : wxSYS_COLOUR_LISTBOXTEXT));
    dc.DrawText(labels_[n], rect.x + 6, rect.y + (rect.height - dc.GetCharHeight()) / 2);
  }
  wxCoord OnMeasureItem(size_t) const override { return row_height_; }

  const std::vector<wxString>& labels_;
  wxCoord row_height_ = 20;
};

ArrayItemBook::ArrayItemBook(wxWindow* parent, std::vector<wxString> labels,
                             std::function<void(ArrayItemBook&, std::size_t)> on_open)
    : wxPanel(parent, wxID_ANY), labels_(std::move(labels)), on_open_(std::move(on_open)) {
  list_ = new ArrayItemList(this, labels_);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(list_, 0, wxEXPAND | wxRIGHT, 5);
  SetSizer(row);
  list_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& e) {
    if (e.GetSelection() >= 0) open(static_cast<std::size_t>(e.GetSelection()));
  });
}

void ArrayItemBook::set_page(wxWindow* page) {
  if (page_ || !page) return;
  page_ = page;
  GetSizer()->Add(page_, 1, wxEXPAND);
  Layout();
}

void ArrayItemBook::select(std::size_t index) {
  if (index >= labels_.size()) return;
  list_->SetSelection(static_cast<int>(index));
  open(index);
}

void ArrayItemBook::open(std::size_t index) {
  selected_ = index;
  opened_.insert(index);
  if (on_open_) on_open_(*this, index);
}

}  // namespace tavrin
