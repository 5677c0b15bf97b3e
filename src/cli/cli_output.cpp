// Standard output of tavrin-cli: one JSON value per line.
#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/cli_commands.hpp"
#include "core/json_text.hpp"

namespace tavrin::cli {

void print_json_line(const nlohmann::ordered_json& value) {
  static std::mutex m;
  std::string line = dump_compact(value);
  line += '\n';
  std::lock_guard l(m);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tavrin::cli
