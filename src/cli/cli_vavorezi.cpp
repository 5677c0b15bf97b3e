// tavrin-cli descriptor, sub-devices and send-file: the named VAvorezi operations, queued as
// the explorer, the sub-device list and the file transfer entry queue them.
#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli/cli_commands.hpp"
#include "cli/transfer_progress_printer.hpp"
#include "core/atomic_file.hpp"
#include "core/json_text.hpp"
#include "core/utf8_path.hpp"
#include "net/platform.hpp"
#include "vavorezi/file_transfer.hpp"

namespace tavrin::cli {

namespace {

namespace fs = std::filesystem;

JobPtr named_job(CliEngine& engine, const std::string& ip, const std::string& name) {
  auto job = make_job(engine.make_unit(ip));
  job->job = name;
  return job;
}

}  // namespace

UnitPtr download_descriptor(const CliOptions& o, CliEngine& engine) {
  auto job = named_job(engine, o.ip_addresses.front(),
                       o.target ? "get_sub_device_configuration" : "get_configuration");
  job->target = o.target;
  job->unit->set_loading_config(true);
  engine.put("vavorezi", job);
  engine.wait_all();
  if (job->unit->status() != "Success" || !job->unit->has_vavorezi_config()) {
    error_line(job->unit->status());
    return nullptr;
  }
  return job->unit;
}

int descriptor_subcommand(const CliOptions& o, CliEngine& engine) {
  const UnitPtr unit = download_descriptor(o, engine);
  if (!unit) return 1;
  const std::string text = dump_indented(unit->vavorezi_config());
  if (!o.output) {
    std::string out = text + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  try {
    write_file_atomically(path_from_utf8(*o.output), text);
  } catch (const std::exception& e) {
    error_line("Unable to write " + *o.output + ": " + e.what());
    return 1;
  }
  return 0;
}

int sub_devices_subcommand(const CliOptions& o, CliEngine& engine) {
  auto job = named_job(engine, o.ip_addresses.front(), "list_sub_devices");
  engine.put("vavorezi", job);
  engine.wait_all();
  // A failed listing leaves {"error": text} as the response and the text as the status.
  if (!job->response.is_array()) {
    error_line(job->unit->status());
    return 1;
  }
  print_json_line(job->response);
  return 0;
}

int send_file_subcommand(const CliOptions& o, CliEngine& engine) {
  const fs::path typed = path_from_utf8(o.file);
  std::error_code ec;
  if (!fs::is_regular_file(typed, ec)) throw UsageError("file to send not found: " + o.file);
  // Devices are told the file's full local path, as the file dialog would give it.
  const fs::path path = fs::absolute(typed, ec);
  if (ec) throw UsageError("file to send not found: " + o.file);
  const auto path_text = path.u8string();

  auto transfer = std::make_shared<VAvoreziFileTransfer>(path);
  std::vector<JobPtr> jobs;
  for (const auto& ip : o.ip_addresses)
    jobs.push_back(make_file_transfer_job(engine.make_unit(ip), transfer,
                                          std::string(path_text.begin(), path_text.end())));
  // Debug lines would tear bars drawn in place, so with --debug progress comes as lines.
  TransferProgressPrinter progress(engine.bus(), jobs, stderr_is_terminal() && !o.debug);
  const RunPtr run =
      engine.begin_run(RunKind::file_transfer, utf8_of(path.filename()), utf8_of(path));
  populate_in_background(transfer);
  for (const auto& job : jobs) engine.put("vavorezi", job, run);
  engine.wait_all();
  progress.all_ended();

  bool all_complete = true;
  for (const auto& job : jobs) {
    const std::string status = job->unit->status();
    all_complete = all_complete && status == "Transfer Complete";
    print_json_line(ordered_json{{"ip_address", job->unit->ip_address()}, {"status", status}});
  }
  if (o.summary) print_json_line(summary_json(*run));
  if (!write_run_outputs(o, *run)) return 1;
  return all_complete ? 0 : 1;
}

}  // namespace tavrin::cli
