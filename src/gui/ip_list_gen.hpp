// IpListGen: the IP-range dialog. Colours each address box while it is typed (green: an
// address, yellow: not one, normal: empty); "Add to List" computes the range, asks before a
// large one, and closes with 1 leaving the addresses in ip_list. Cancel closes with 0.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gui/layouts/add_ip_range_layout.hpp"

namespace tavrin {

class IpListGen : public AddIPRange {
 public:
  using MessageBoxFn = std::function<int(const wxString&, const wxString&, long)>;

  explicit IpListGen(wxWindow* parent, MessageBoxFn message_box = {});

  void on_text(wxCommandEvent& event);
  void on_add(wxCommandEvent& event);
  void on_cancel(wxCommandEvent& event);

  std::vector<std::string> ip_list;

  wxTextCtrl* start_ip() const { return start_ip_text; }
  wxTextCtrl* end_ip() const { return end_ip_text; }
  wxButton* add() const { return add_button; }

 private:
  void close_with(int code);
  MessageBoxFn message_box_;
};

}  // namespace tavrin
