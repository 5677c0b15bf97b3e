// Fuzzes the descriptor reader: any JSON document read into the node tree, then searched and
// turned into requests. The tree must respect the depth limit and the path rules whatever
// the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/logging.hpp"
#include "vavorezi/descriptor_model.hpp"

namespace {

using tavrin::DescriptorObject;

void check(const DescriptorObject& o, int depth) {
  if (depth > tavrin::kMaxDescriptorDepth || o.depth() != depth) std::abort();
  for (const auto& p : o.parameters) {
    if (!p->hpath || p->hpath->rfind(o.hpath + "/", 0) != 0) std::abort();
    tavrin::dump_compact(tavrin::to_json(p->get_command()));
    tavrin::dump_compact(tavrin::to_json(p->set_command(p->default_value)));
    // Every parameter is found again by its own path.
    auto found = tavrin::find_by_attribute(o, "hpath", *p->hpath);
    if (std::holds_alternative<std::monostate>(found)) std::abort();
  }
  for (const auto& c : o.commands) {
    if (c->hpath != o.hpath + "/") std::abort();
    tavrin::dump_compact(tavrin::to_json(c->get_command()));
  }
  for (const auto& child : o.objects) {
    if (child->hpath.rfind(o.hpath + "/", 0) != 0) std::abort();
    check(*child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    // Hostile descriptors make the reader log on nearly every node.
    tavrin::log::channel("Descriptor Model")->set_level(spdlog::level::off);
    return true;
  }();
  (void)quiet;
  auto doc =
      nlohmann::ordered_json::parse(reinterpret_cast<const char*>(data),
                                    reinterpret_cast<const char*>(data) + size, nullptr, false);
  if (doc.is_discarded()) return 0;
  auto root = tavrin::read_descriptor(doc, "fuzz");
  check(*root, 0);
  tavrin::find_by_attribute(*root, "name", "File Extensions");
  return 0;
}
