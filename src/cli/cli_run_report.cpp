// What tavrin-cli writes about a whole run once its jobs have ended: the summary line, the file
// of failed addresses that a second run can take as its arguments, and one transcript per unit.
#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli/cli_commands.hpp"
#include "core/atomic_file.hpp"
#include "core/utf8_path.hpp"

namespace tavrin::cli {

namespace fs = std::filesystem;

ordered_json summary_json(const Run& run) {
  const RunSummary s = run.summary();
  ordered_json by_status = ordered_json::object();
  for (const auto& [status, count] : s.by_status) by_status[status] = count;
  return ordered_json{{"summary",
                       {{"total", s.total},
                        {"by_status", std::move(by_status)},
                        {"seconds", std::round(s.seconds * 1000.0) / 1000.0}}}};
}

bool write_run_outputs(const CliOptions& o, const Run& run) {
  bool written = true;
  const auto entries = run.entries();
  if (o.failed_to) {
    std::string text;
    for (const auto& e : entries)
      if (!run.is_success(e.status)) text += e.ip_address + "\n";
    try {
      write_file_atomically(path_from_utf8(*o.failed_to), text);
    } catch (const std::exception& e) {
      error_line("cannot write " + *o.failed_to + ": " + e.what());
      written = false;
    }
  }
  if (o.transcripts) {
    const fs::path dir = path_from_utf8(*o.transcripts);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      error_line("cannot make the folder " + *o.transcripts + ": " + ec.message());
      return false;
    }
    for (const auto& e : entries) {
      // The address names a file only in its plain dotted form; the units come from the
      // command line here, but the same rule holds wherever an address came from.
      const auto name = transcript_file_name(e.ip_address);
      if (!name) {
        error_line("no transcript for '" + e.ip_address + "': not a dotted IPv4 address");
        written = false;
        continue;
      }
      try {
        write_file_atomically(dir / path_from_utf8(*name), e.exchange);
      } catch (const std::exception& ex) {
        error_line("cannot write the transcript of " + e.ip_address + ": " + ex.what());
        written = false;
      }
    }
  }
  return written;
}

}  // namespace tavrin::cli
