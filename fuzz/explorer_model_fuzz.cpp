// Fuzzes the explorer model: the input is read as a descriptor, whose every tab and item tab is
// built, filled with its constants and queried, and whose parameters then take replies carrying
// their own defaults; the same input is also handed to a small fixed form as a device reply.
// Nothing a device sends may throw or put a value outside an input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/logging.hpp"
#include "vavorezi/explorer_model.hpp"

namespace {

using namespace tavrin;

void check_spins(const ExplorerForm& form) {
  for (const DescriptorParameter* p : form.parameters()) {
    const auto shown = form.shown_value(*p);
    if (!shown) std::abort();
    const InputKind kind = input_kind_for(p->htype);
    if (kind == InputKind::integer_spin || kind == InputKind::decimal_spin) {
      const auto [lo, hi] = spin_range(*p);
      const double v = shown->get<double>();
      if (lo <= hi && (v < lo || v > hi)) std::abort();
    }
  }
}

void build(DescriptorObject& root, const ExplorerTab& tab, ExplorerForm& form, int depth) {
  if (depth > 8) return;
  const ExplorerBox page = build_page(root, tab);
  form.add(page);
  for (const auto& u : populate_constants(tab.general() ? root : *tab.object)) form.apply(u);
  section_query(root, tab);
  std::vector<const ExplorerBox*> boxes{&page};
  while (!boxes.empty()) {
    const ExplorerBox* box = boxes.back();
    boxes.pop_back();
    for (const auto& nested : box->boxes) boxes.push_back(&nested);
    for (const auto& item : box->item_tabs) build(root, item, form, depth + 1);
  }
}

void feed(DescriptorObject& root, ExplorerForm& form, const ordered_json& response) {
  const DescriptorPathIndex paths(root);
  const auto reply = handle_reply(
      paths, response, [&form](const DescriptorParameter& p) { return form.has_input(p); });
  for (const auto& u : reply.updates) form.apply(u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    log::channel("Descriptor Model")->set_level(spdlog::level::off);
    log::channel("VAvorezi Explorer")->set_level(spdlog::level::off);
    return true;
  }();
  (void)quiet;
  auto doc = ordered_json::parse(reinterpret_cast<const char*>(data),
                                 reinterpret_cast<const char*>(data) + size, nullptr, false);
  if (doc.is_discarded()) return 0;

  auto root = read_descriptor(doc, "fuzz");
  ExplorerForm form;
  for (const auto& tab : explorer_tabs(*root)) build(*root, tab, form, 0);
  big_command(*root);
  ordered_json replies = ordered_json::array();
  for (const DescriptorParameter* p : form.parameters())
    replies.push_back({{"path", p->hpath.value_or("")}, {"value", p->default_value}});
  feed(*root, form, replies);
  for (const DescriptorParameter* p : form.parameters())
    apply_value_from_text(*p, p->default_value.is_string() ? p->default_value.get<std::string>()
                                                           : p->default_value.dump());
  check_spins(form);

  // The same bytes as a reply to a device the form knows.
  static const ordered_json switcher = ordered_json::parse(R"({".kind": "obj",
    "v": {".kind": "param", ".type": "STRING", ".access": "c", ".default": "1.0.0.0"},
    "o": {".kind": "obj",
      "s": {".kind": "param", ".type": "STRING"}, "b": {".kind": "param", ".type": "BOOLEAN"},
      "e": {".kind": "param", ".type": "ENUM", ".enums": ["Auto On", "On", "Off"]},
      "i": {".kind": "param", ".type": "INTEGER", ".max": 5000},
      "f": {".kind": "param", ".type": "FLOAT", ".min": 5, ".max": -5},
      "c": {".kind": "command", "arguments": {"a": {".type": "STRING"}}}},
    "r": {".kind": "array", ".size": 3, ".prototype": {".kind": "obj",
      "x": {".kind": "param", ".type": "INTEGER", ".min": -1e300, ".max": 1e300}}}})");
  if (!switcher.is_discarded()) {
    auto known = read_descriptor(switcher, "fuzz");
    ExplorerForm shown;
    for (const auto& tab : explorer_tabs(*known)) build(*known, tab, shown, 0);
    feed(*known, shown, doc);
    check_spins(shown);
  }
  return 0;
}
