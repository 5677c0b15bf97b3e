// Replies to an explorer window, read off the UI thread. A window builds an ExplorerFormTree once
// per form and shares it, read-only, with the threads that publish replies; an
// ExplorerReplyReader turns each reply there into the updates of the form's parameters, in the
// order of the form, so that the UI thread only stores them and redraws the rows in view.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vavorezi/explorer_model.hpp"

namespace tavrin {

// A built form's descriptor tree, never changed once made: the path index replies are read
// against, and a number for every parameter of the tree (in the tree walk's order), by which a
// window keeps its rows' values in one array.
class ExplorerFormTree {
 public:
  // Writes the spin ranges that building rows would write (set_default_spin_ranges), so that
  // nothing writes to the tree once it is shared.
  explicit ExplorerFormTree(std::unique_ptr<DescriptorObject> root);
  ExplorerFormTree(const ExplorerFormTree&) = delete;
  ExplorerFormTree& operator=(const ExplorerFormTree&) = delete;

  DescriptorObject& root() const { return *root_; }
  const DescriptorPathIndex& paths() const { return *paths_; }
  std::size_t parameter_count() const { return parameters_.size(); }
  // The number of a parameter of this tree (command arguments and other trees' nodes have none).
  std::optional<std::uint32_t> number(const DescriptorParameter& parameter) const;
  DescriptorParameter* parameter(std::uint32_t number) const { return parameters_.at(number); }

 private:
  void add(DescriptorObject& object);

  std::unique_ptr<DescriptorObject> root_;
  std::unique_ptr<DescriptorPathIndex> paths_;
  std::vector<DescriptorParameter*> parameters_;
  std::unordered_map<const DescriptorParameter*, std::uint32_t> numbers_;
};

// One update for the parameter numbered `number` in its form.
struct NumberedUpdate {
  std::uint32_t number = 0;
  InputUpdate update;
};

// A reply as a window applies it.
struct FormReply {
  std::shared_ptr<const ExplorerFormTree> form;  // the form it was read against
  std::optional<std::string> error_message;      // shown titled kConnectionErrorTitle
  // Ordered by number; updates of one parameter keep the reply's order, so the last one wins.
  std::vector<NumberedUpdate> updates;
};

// Orders a reply's updates by their parameters' numbers in form.
std::vector<NumberedUpdate> number_updates(const ExplorerFormTree& form,
                                           std::vector<InputUpdate> updates);

// The form replies are read against, shared by a window (which replaces it when it rebuilds the
// form) and the threads that publish replies. Every member may be called from any thread.
class ExplorerReplyReader {
 public:
  void set_form(std::shared_ptr<const ExplorerFormTree> form);
  std::shared_ptr<const ExplorerFormTree> form() const;
  // The reply read against the form of the moment; nullopt without a form, or when the reply
  // has nothing to show. Which inputs exist is the window's to know: every parameter the reply
  // names gets its update.
  std::optional<FormReply> read(const ordered_json& response) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const ExplorerFormTree> form_;
};

}  // namespace tavrin
