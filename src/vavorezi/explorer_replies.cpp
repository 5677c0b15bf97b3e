// The explorer's shared form tree and the reading of replies off the UI thread.
#include "vavorezi/explorer_replies.hpp"

#include <algorithm>

namespace tavrin {

// Order matters here: the default spin ranges are written first and only then are the path index
// and the parameter numbers built, so nothing writes into the tree once it is shared with reply
// threads.
ExplorerFormTree::ExplorerFormTree(std::unique_ptr<DescriptorObject> root)
    : root_(std::move(root)) {
  set_default_spin_ranges(*root_);
  paths_ = std::make_unique<DescriptorPathIndex>(*root_);
  add(*root_);
}

// Numbers parameters depth-first: an object's own parameters first, then each child object's in
// turn. Each number is the parameter's index in parameters_, so parameter(number(p)) gives back p.
void ExplorerFormTree::add(DescriptorObject& object) {
  for (auto& p : object.parameters) {
    // The number is taken from the size before the push, so it matches the slot the pointer lands
    // in.
    numbers_.emplace(p.get(), static_cast<std::uint32_t>(parameters_.size()));
    parameters_.push_back(p.get());
  }
  for (auto& child : object.objects) add(*child);
}

std::optional<std::uint32_t> ExplorerFormTree::number(const DescriptorParameter& parameter) const {
  auto it = numbers_.find(&parameter);
  if (it == numbers_.end()) return std::nullopt;
  return it->second;
}

std::vector<NumberedUpdate> number_updates(const ExplorerFormTree& form,
                                           std::vector<InputUpdate> updates) {
  std::vector<NumberedUpdate> out;
  out.reserve(updates.size());
  // Updates with no parameter, or with a parameter from another tree, are dropped.
  for (auto& u : updates)
    if (auto n = u.parameter ? form.number(*u.parameter) : std::nullopt)
      out.push_back({*n, std::move(u)});
  // A stable sort keeps the reply's order among updates of one parameter, so applying them in
  // order leaves the last one shown.
  std::stable_sort(out.begin(), out.end(), [](const NumberedUpdate& a, const NumberedUpdate& b) {
    return a.number < b.number;
  });
  return out;
}

void ExplorerReplyReader::set_form(std::shared_ptr<const ExplorerFormTree> form) {
  std::lock_guard lock(mutex_);
  form_ = std::move(form);
}

std::shared_ptr<const ExplorerFormTree> ExplorerReplyReader::form() const {
  std::lock_guard lock(mutex_);
  return form_;
}

std::optional<FormReply> ExplorerReplyReader::read(const ordered_json& response) const {
  // Copies the shared pointer under the lock and reads without it. A set_form during the read
  // cannot free this tree, and the result carries the same form it was read against.
  std::shared_ptr<const ExplorerFormTree> form = this->form();
  if (!form) return std::nullopt;  // no form yet: nothing could show it
  ExplorerReply reply =
      handle_reply(form->paths(), response, [](const DescriptorParameter&) { return true; });
  if (!reply.error_message && reply.updates.empty()) return std::nullopt;
  FormReply out;
  out.error_message = std::move(reply.error_message);
  out.updates = number_updates(*form, std::move(reply.updates));
  out.form = std::move(form);
  return out;
}

}  // namespace tavrin
