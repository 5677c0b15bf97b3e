// The VAvorezi worker: command steps, descriptor downloads, sub-device listing, file transfer.
#include "vavorezi/vavorezi_jobs.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/debug_line.hpp"
#include "core/json_text.hpp"
#include "core/logging.hpp"
#include "core/signals.hpp"
#include "core/text_util.hpp"
#include "net/platform.hpp"
#include "net/tcp_connection.hpp"
#include "vavorezi/descriptor_download.hpp"
#include "vavorezi/file_transfer.hpp"

namespace tavrin {

namespace {

using nlohmann::ordered_json;

// Asks the unit for the endpoints it has discovered; list_sub_devices keeps the ones that are its
// own containers.
constexpr std::string_view kListRequest = R"(list {"command":"discovered"})";
// Asks the unit for its name, which refresh_parent_name reads after a successful listing.
constexpr std::string_view kParentNameRequest = R"(disco {"params":["name"]})";
// A device's refusal of a plain connection. is_error matches it as the whole "error" value, while
// get_configuration and list_sub_devices search for it in the raw reply.
constexpr std::string_view kTlsRequired = "TLS Required";

std::shared_ptr<spdlog::logger> logger() {
  // Looked up once, on the first call, and shared by every worker of the process.
  static auto channel = log::channel("VavoreziJobs");
  return channel;
}

std::string describe_job(const Job& job) {
  // Each missing part reads "None": a job with no unit, no command, job name file_transfer and no
  // target gives "Job(unit=None, command=None, job=file_transfer, target=None)".
  std::string out = "Job(unit=";
  out += job.unit ? job.unit->ip_address() : std::string("None");
  out += ", command=";
  out += job.command && job.command->name ? *job.command->name : std::string("None");
  out += ", job=";
  out += job.job.value_or("None");
  out += ", target=";
  out += job.target.value_or("None");
  out += ")";
  return out;
}

JobPtr shared_job(Job& job) {
  // When a shared pointer owns the job, the worker shares that ownership for the whole run,
  // including any TLS rerun. Otherwise the aliasing constructor with an empty owner points at the
  // job but owns nothing, so the caller's job must outlive the synchronous run.
  if (auto owned = job.weak_from_this().lock()) return owned;
  // A job that no shared pointer owns (made on the stack by a caller): borrow it for the run.
  return JobPtr(std::shared_ptr<Job>(), &job);
}

// The seconds of a "wait" step: a JSON integer, a decimal (cut to a whole number) or text
// holding a whole number.
long long wait_seconds(const ordered_json& command) {
  // Worked cases: 5 gives 5, and 2.9 is cut to 2. Text goes through parse_whole_number, and an
  // empty result throws. A boolean or null leaves value empty and throws.
  std::optional<long long> value;
  if (command.is_number_integer())
    value = command.get<long long>();
  else if (command.is_number_float())
    value = static_cast<long long>(command.get<double>());
  else if (command.is_string())
    value = parse_whole_number(command.get_ref<const std::string&>());
  if (!value)
    throw std::runtime_error("Wait needs a whole number of seconds, not " + dump_compact(command));
  // -0.5 is cut to 0 first and so passes, while -1 throws. Anything above kMaxWaitSeconds is
  // capped to it.
  if (*value < 0) throw std::runtime_error("sleep length must be non-negative");
  return std::min(*value, kMaxWaitSeconds);
}

bool is_error(const ordered_json& response, std::string_view text) {
  // Only an object whose "error" equals text exactly matches: {"error":"TLS Required"} does, but
  // an error text that merely contains it does not.
  return response.is_object() && response.contains("error") && response["error"] == text;
}

VAvoreziResponse response_signal(const JobPtr& job) {
  // Gathers what a listener needs to match the reply to its request: the job, the unit's address
  // ("" without a unit), and the target, command, step number and response as they are at
  // publication.
  return VAvoreziResponse{job,
                          job->unit ? job->unit->ip_address() : std::string(),
                          job->target,
                          job->command,
                          job->step_number,
                          job->response};
}

}  // namespace

VAvoreziJobs::VAvoreziJobs(SignalBus& bus, VAvoreziJobsOptions options)
    : bus_(bus),
      options_(std::move(options)),
      context_{bus, options_.local_host_name ? *options_.local_host_name : host_name()} {
  // Cancellations come in through the bus and are read by a running transfer, so both sides of
  // cancelled_ take cancel_m_.
  shutdown_sub_ = bus_.subscribe<Shutdown>([this](const Shutdown&) { shutdown_signal(); });
  cancel_sub_ = bus_.subscribe<FileTransferCancel>(
      [this](const FileTransferCancel& s) { file_transfer_cancel(s.ip_address); });
}

void VAvoreziJobs::run(Job& job) {
  if (shutdown_) return;  // the process is ending; queued work is dropped
  // An operation's own failure does not escape run_operation; its catch reports the failure on the
  // unit.
  run_operation(shared_job(job));
}

void VAvoreziJobs::run_operation(const JobPtr& job) {
  try {
    // A job without a job name is a list of command steps. Every other operation is chosen by
    // name, and an unknown name is only logged.
    if (!job->job) {
      custom_command(job);
    } else if (*job->job == "get_configuration") {
      get_configuration(job);
    } else if (*job->job == "get_sub_device_configuration") {
      get_sub_device_configuration(job);
    } else if (*job->job == "list_sub_devices") {
      list_sub_devices(job);
    } else if (*job->job == "file_transfer") {
      file_transfer(job);
    } else {
      logger()->error("Unknown VAvorezi job: {}", *job->job);
    }
  } catch (const std::exception& e) {
    // Every operation handles its own failures; this is the last guard for the worker.
    logger()->error("VAvorezi job failed: {}", e.what());
    // Without a unit there is nowhere to show the failure, so it is only logged.
    if (job->unit) {
      set_status(job->unit, e.what());
      refresh_unit(job->unit);
    }
  }
}

void VAvoreziJobs::refresh_unit(const UnitPtr& unit) {
  bus_.publish(RefreshUnit{unit});
}

void VAvoreziJobs::set_status(const UnitPtr& unit, std::string status) {
  unit->set_status(std::move(status));
}

std::optional<VAvoreziSession> VAvoreziJobs::connect_or_report(const UnitPtr& unit,
                                                               std::chrono::milliseconds timeout) {
  // Turns a failed connection into the unit's status, a refresh and a warning, and answers nothing
  // so the caller simply returns.
  try {
    return connect(unit, timeout);
  } catch (const std::exception& e) {
    set_status(unit, e.what());
    refresh_unit(unit);
    logger()->warn("Unable to connect error: {}", e.what());
    return std::nullopt;
  }
}

VAvoreziSession VAvoreziJobs::connect(const UnitPtr& unit, std::chrono::milliseconds timeout) {
  return VAvoreziSession::connect(context_, unit, options_.port, timeout);
}

// ---- command steps ----

void VAvoreziJobs::custom_command(const JobPtr& job) {
  logger()->debug("Got a custom vavorezi command: {}", describe_job(*job));
  const UnitPtr& unit = job->unit;
  const std::optional<std::string>& target = job->target;

  // The status is shown before connecting, so the list shows progress while the connection is
  // tried.
  set_status(unit, "Connecting");
  refresh_unit(unit);
  std::optional<VAvoreziSession> session = connect_or_report(unit, options_.timeout);
  if (!session) {
    // The single command window shows its jobs' lines only; the status alone would leave its
    // log silent about why nothing came back.
    bus_.publish(Debug{debug_line(unit->ip_address(), marker::kFailed, unit->status()), job});
    return;
  }

  try {
    // Thrown inside the try, so the error becomes the job's published error response like any
    // failed step.
    if (!job->command) throw std::runtime_error("The job has no command to run");
    const Command& command = *job->command;
    // Steps run in order over the one session; a TLS rerun or a thrown error ends the loop early.
    for (std::size_t index = 0; index < command.steps.size(); ++index) {
      const Step& step = command.steps[index];
      const std::string action = step.action.value_or("");
      const std::string attribute = step.attribute_text();

      if (action == "set") {
        ordered_json body = step.command;
        // With an attribute, the step's stored value (or null when there is none) replaces "value"
        // in the body; without one, the body goes out as written.
        if (!attribute.empty()) {
          if (!body.is_object())
            throw std::runtime_error("A set step needs an object to carry the value");
          body["value"] = step.stored_value ? ordered_json(*step.stored_value) : ordered_json();
        }
        session->send_to_unit("set " + dump_compact(body), job, target);
        job->response = parse_reply(session->receive_from_unit(job), "@set ", true);
        // True when the device refused the plain connection and the whole job was run again over
        // TLS from its first step. This pass must stop, so that no step runs twice.
        if (send_response(job, session->is_tls())) return;

      } else if (action == "get") {
        session->send_to_unit("get " + dump_compact(step.command), job, target);
        job->response = parse_reply(session->receive_from_unit(job), "@get ", true);
        // Only get steps record their index; responses of other steps carry whatever index was
        // recorded last.
        job->step_number = static_cast<int>(index);
        if (send_response(job, session->is_tls())) return;
        // The returned value is stored on each column whose attribute text equals the step's
        // attribute; a reply without "value" changes nothing.
        if (job->response.is_object() && job->response.contains("value") && !attribute.empty()) {
          for (const Column& column : command.columns)
            if (column.attribute_text() == attribute)
              unit->set_attribute(column.get_attribute(), job->response["value"]);
        }

      } else if (action == "exec") {
        session->send_to_unit("exec " + dump_compact(step.command), job, target);
        std::string reply = session->receive_from_unit(job);
        // A bare "@exec" reply (white space trimmed) means success with nothing to report, and
        // becomes an empty object instead of being parsed.
        if (trim_whitespace(reply) == "@exec")
          job->response = ordered_json::object();
        else
          job->response = parse_reply(reply, "@exec ", true);
        if (send_response(job, session->is_tls())) return;

      } else if (action == "wait") {
        const std::string text = "Waiting " + step.command_text() + " seconds, as requested";
        // The note goes to the job's own debug lines before the sleep, which blocks this worker
        // for up to kMaxWaitSeconds.
        bus_.publish(Debug{debug_line(unit->ip_address(), marker::kNote, text), job});
        logger()->debug(text);
        std::this_thread::sleep_for(std::chrono::seconds(wait_seconds(step.command)));

      } else if (action == "disco") {
        set_status(unit, "Connecting");
        refresh_unit(unit);
        session->send_to_unit("disco " + dump_compact(step.command), job, target);
        job->response = parse_reply(session->receive_from_unit(job), "@disco ", true);
        // Refused for want of TLS like any other step, though no response is published.
        if (rerun_over_tls(job, session->is_tls())) return;
        // The params list is checked only after the step was sent and answered, so a disco step
        // without one still reaches the device before it fails.
        const bool has_params = step.command.is_object() && step.command.contains("params") &&
                                step.command["params"].is_array();
        if (!has_params) throw std::runtime_error("A disco step needs a \"params\" list");
        // For params ["name","version"] and the reply {"name":"x"}, only columns whose attribute
        // text is "name" are set. Names that are not text or not in the reply are skipped.
        if (job->response.is_object()) {
          for (const auto& name_json : step.command["params"]) {
            if (!name_json.is_string()) continue;
            const std::string& name = name_json.get_ref<const std::string&>();
            if (!job->response.contains(name)) continue;
            for (const Column& column : command.columns)
              if (column.attribute_text() == name)
                unit->set_attribute(column.get_attribute(), job->response[name]);
          }
        }

      } else if (action == "query") {
        // get_configuration connects on its own and catches its own failures, so a failed query
        // lets the remaining steps run and the job still ends in Success.
        get_configuration(job, target);
      }
      // Any other action is skipped.
    }
    // Reached only when every step ran without a rerun or an error.
    set_status(unit, "Success");
    refresh_unit(unit);
    session->close();
  } catch (const std::exception& e) {
    const std::string text = e.what();
    logger()->debug("Custom command had an error: {}", text);
    // A device's error reply is already a "<<<" line; a time-out or a lost connection has none.
    if (dynamic_cast<const NetError*>(&e))
      bus_.publish(Debug{debug_line(unit->ip_address(), marker::kFailed, text), job});
    // The error text becomes the job's response, which send_response publishes so the window sees
    // why the job ended.
    job->response = ordered_json{{"error", text}};
    set_status(unit, text);
    refresh_unit(unit);
    // If the caught text is exactly "TLS Required", this too reruns the job over TLS.
    send_response(job, session->is_tls());
    session->close();
  }
}

bool VAvoreziJobs::rerun_over_tls(const JobPtr& job, bool connection_is_tls) {
  // A TLS connection that is still refused is not rerun, so this check cannot restart the job
  // endlessly.
  if (!is_error(job->response, kTlsRequired) || connection_is_tls) return false;
  const UnitPtr& unit = job->unit;
  bus_.publish(Debug{debug_line(unit->ip_address(), marker::kNote, "Switching to TLS"), job});
  // The unit's TLS flag is set before the rerun, which runs the whole job again through the
  // dispatcher.
  unit->set_tls_required(true);
  run_operation(job);
  return true;
}

bool VAvoreziJobs::send_response(const JobPtr& job, bool connection_is_tls) {
  // The rerun runs to completion first, so a refused step's response is published after all of the
  // rerun's own responses.
  const bool reran = rerun_over_tls(job, connection_is_tls);
  bus_.publish(response_signal(job));
  return reran;
}

// ---- descriptor download ----

void VAvoreziJobs::get_configuration(const JobPtr& job, const std::optional<std::string>& target) {
  const UnitPtr& unit = job->unit;
  set_status(unit, "Connecting");
  refresh_unit(unit);
  std::optional<VAvoreziSession> session;
  // The descriptor location is asked for first and then downloaded over the same session.
  try {
    session.emplace(connect(unit, options_.timeout));
    std::string reply = request_descriptor_location(*session, job, target);
    // The raw reply is searched for the TLS text before it is parsed. On a plain connection the
    // session is closed and the whole download starts over.
    if (reply.find(kTlsRequired) != std::string::npos && !session->is_tls()) {
      unit->set_tls_required(true);
      session->close();
      get_configuration(job, target);
    } else {
      std::string location = descriptor_location_from_reply(reply);
      ordered_json descriptor = download_descriptor_file(*session, job, location, target);
      unit->set_vavorezi_config(std::move(descriptor));
      set_status(unit, "Success");
      refresh_unit(unit);
    }
  } catch (const std::exception& e) {
    set_status(unit, e.what());
    refresh_unit(unit);
    logger()->debug("Configure had an error: {}", e.what());
  }
  // Cleared whether the download worked, failed or was rerun.
  unit->set_loading_config(false);
  if (session) session->close();
}

void VAvoreziJobs::get_sub_device_configuration(const JobPtr& job) {
  // The job's own target routes the request through the parent to the sub-device.
  get_configuration(job, job->target);
}

// ---- sub-device listing ----

ordered_json filter_sub_devices(const ordered_json& endpoints, const std::string& parent_ip) {
  ordered_json kept = ordered_json::array();
  // An endpoints value that is not an array throws, and list_sub_devices turns that into an error
  // response.
  if (!endpoints.is_array()) throw std::runtime_error("The list reply's endpoints are not a list");
  for (const auto& e : endpoints) {
    if (!e.is_object()) continue;
    // Kept are entries marked "container" whose realIP equals the listed unit's address. For such
    // an entry named "cam1" with no other members, the row is name "cam1" and five "" members.
    if (!e.contains("container") || e["container"] != "container") continue;
    if (!e.contains("realIP") || e["realIP"] != parent_ip) continue;
    ordered_json row = ordered_json::object();
    for (const char* member : {"name", "classname", "guid", "model", "family", "devicestate"})
      row[member] = e.contains(member) ? e[member] : ordered_json("");
    kept.push_back(std::move(row));
  }
  return kept;
}

void VAvoreziJobs::list_sub_devices(const JobPtr& job) {
  const UnitPtr& unit = job->unit;
  set_status(unit, "Connecting");
  refresh_unit(unit);
  std::optional<VAvoreziSession> session;
  try {
    session.emplace(connect(unit, options_.timeout));
    session->send_to_unit(kListRequest, job);
    std::string reply = session->receive_from_unit(job);
    // Same TLS check as the descriptor download: the plain session is closed and the listing
    // starts over.
    if (reply.find(kTlsRequired) != std::string::npos && !session->is_tls()) {
      unit->set_tls_required(true);
      session->close();
      list_sub_devices(job);  // the rerun publishes the response
      return;
    }
    ordered_json parsed = parse_reply(reply, "@list ", false);
    // A reply without "endpoints" lists nothing rather than failing.
    ordered_json endpoints = parsed.is_object() && parsed.contains("endpoints")
                                 ? parsed["endpoints"]
                                 : ordered_json::array();
    job->response = filter_sub_devices(endpoints, unit->ip_address());
    set_status(unit, "Success");
    // The parent's name is asked for on the same session, only after a successful listing; its own
    // failures are only logged.
    refresh_parent_name(job, *session);
  } catch (const std::exception& e) {
    // An error response is what sub_device_rows reads as no rows.
    job->response = ordered_json{{"error", e.what()}};
    set_status(unit, e.what());
    logger()->debug("List sub-devices had an error: {}", e.what());
  }
  // One refresh, after both the status and a possible new host name are set.
  refresh_unit(unit);
  if (session) session->close();
  // Published once, on success and on failure alike.
  bus_.publish(response_signal(job));
}

void VAvoreziJobs::refresh_parent_name(const JobPtr& job, VAvoreziSession& session) {
  try {
    session.send_to_unit(kParentNameRequest, job);
    ordered_json reply = parse_reply(session.receive_from_unit(job), "@disco ", false);
    // A missing, non-text or empty name leaves the unit's host name as it was.
    if (reply.is_object() && reply.contains("name") && reply["name"].is_string() &&
        !reply["name"].get_ref<const std::string&>().empty())
      job->unit->set_hostname(reply["name"].get<std::string>());
  } catch (const std::exception& e) {
    logger()->debug("Unable to refresh parent name: {}", e.what());
  }
}

// ---- file transfer ----

void VAvoreziJobs::file_transfer_cancel(const std::string& ip_address) {
  std::lock_guard l(cancel_m_);
  // Cancellations are kept per address, and each push adds one; a request stays until a transfer
  // to that address takes it.
  cancelled_.push_back(ip_address);
}

bool VAvoreziJobs::take_cancel(const std::string& ip_address) {
  std::lock_guard l(cancel_m_);
  // Removes a single occurrence, so two requests for one address answer two checks.
  auto it = std::find(cancelled_.begin(), cancelled_.end(), ip_address);
  if (it == cancelled_.end()) return false;
  cancelled_.erase(it);
  return true;
}

std::vector<std::string> VAvoreziJobs::cancelled_file_transfers() const {
  std::lock_guard l(cancel_m_);
  // Returns a copy made under the lock, so the caller can read it while new requests arrive.
  return cancelled_;
}

void VAvoreziJobs::file_transfer(const JobPtr& job) {
  logger()->debug("Got a file transfer vavorezi command: {}", describe_job(*job));
  const UnitPtr& unit = job->unit;
  const std::string ip = unit->ip_address();
  take_cancel(ip);  // left over from an earlier transfer to this unit

  set_status(unit, "File Transfer");
  refresh_unit(unit);
  // The progress bar is shown before the wait for the checksum, so it appears even while the
  // record is still being filled.
  ProgressBar show;
  show.job = job;
  show.show = true;
  bus_.publish(show);

  auto fail = [&](const std::string& text) {
    set_status(unit, text);
    refresh_unit(unit);
    logger()->critical("Transfer Failed: {}", text);
  };

  const auto transfer = job->file_transfer;
  // fail only reports; returning its void result ends the job.
  if (!transfer) return fail("The job has no file to transfer");
  // Waits in steps of ready_poll. After each timed-out step it checks whether the record failed,
  // so a failed read ends the job within one step.
  while (!transfer->wait_ready(options_.ready_poll)) {
    // A file that cannot be read never becomes ready; waiting on would hold the worker forever.
    if (auto error = transfer->error()) return fail(*error);
  }

  // The file-transfer timeout applies here instead of the command timeout.
  std::optional<VAvoreziSession> session = connect_or_report(unit, options_.file_transfer_timeout);
  if (!session) return;

  try {
    std::vector<std::chrono::steady_clock::duration> durations;
    UploadHooks hooks;
    hooks.on_block = [&](long long index, long long total,
                         std::chrono::steady_clock::duration took) {
      // Every block's time so far is kept, so the estimate uses the average of them all.
      durations.push_back(took);
      const auto sum = std::accumulate(durations.begin(), durations.end(),
                                       std::chrono::steady_clock::duration::zero());
      const auto average = sum / static_cast<long long>(durations.size());
      // Worked example: blocks taking 2 s and 4 s average 3 s. With index 1 of total 10 that is 3
      // s × 9 = 27 s, shown as "0:00:27".
      const auto remaining =
          std::chrono::duration_cast<std::chrono::microseconds>(average * (total - index));
      ProgressBar p;
      p.job = job;
      p.current = index;
      p.max = total;
      p.estimate = format_remaining_time(remaining);
      bus_.publish(p);
    };
    // Asked after each block; taking the request consumes it, so one cancel stops one transfer.
    hooks.cancelled = [&] { return take_cancel(ip); };
    // Marks the bar finished once every block was acknowledged, before the closing exchange.
    hooks.on_blocks_sent = [&] {
      ProgressBar p;
      p.job = job;
      p.finished = true;
      bus_.publish(p);
    };
    // A cancelled upload ends without the closing exchange; the session is closed and the unit
    // shows the cancellation.
    if (upload_file(*session, *transfer, hooks) == UploadOutcome::cancelled) {
      set_status(unit, "Transfer Cancelled!");
      refresh_unit(unit);
      session->close();
      return;
    }
    session->close();
    set_status(unit, "Transfer Complete");
    refresh_unit(unit);
  } catch (const std::exception& e) {
    // A failed exchange or a reply that does not parse in upload_file ends here, with its text as
    // the unit's status.
    fail(e.what());
    session->close();
  }
}

// ---- pool runner ----

std::function<void(Job&)> make_vavorezi_workers(SignalBus& bus, VAvoreziJobsOptions options,
                                                VAvoreziWorkerFactory make) {
  // Holds one worker per pool thread; the mutex guards only the map, and jobs run outside it.
  struct Workers {
    // Spelled out: clang before 16 cannot make_shared an aggregate from parentheses.
    Workers(SignalBus& b, VAvoreziJobsOptions o, VAvoreziWorkerFactory f)
        : bus(b), options(std::move(o)), make(std::move(f)) {}
    SignalBus& bus;
    VAvoreziJobsOptions options;
    VAvoreziWorkerFactory make;
    std::mutex m;
    std::map<std::thread::id, std::unique_ptr<VAvoreziJobs>> by_thread;
  };
  // Without a factory, each worker is a plain VAvoreziJobs built from the shared options.
  if (!make)
    make = [](SignalBus& b, const VAvoreziJobsOptions& o) {
      return std::make_unique<VAvoreziJobs>(b, o);
    };
  auto workers = std::make_shared<Workers>(bus, std::move(options), std::move(make));
  // Every copy of the returned function shares the same Workers, so a thread keeps its worker
  // across jobs.
  return [workers](Job& job) {
    VAvoreziJobs* worker = nullptr;
    try {
      std::lock_guard l(workers->m);
      auto& slot = workers->by_thread[std::this_thread::get_id()];
      // A thread's worker is built on its first job and kept. Nothing here removes map entries, so
      // the pointer stays valid after the lock is released.
      if (!slot) slot = workers->make(workers->bus, workers->options);
      worker = slot.get();
    } catch (const std::exception& e) {
      // The job ends like any failed job; the thread's next job tries to build the worker again.
      logger()->error("Unable to start a VAvorezi worker: {}", e.what());
      if (job.unit) {
        job.unit->set_status(e.what());
        workers->bus.publish(RefreshUnit{job.unit});
      }
      return;
    }
    // Runs outside the lock, so jobs on different threads run at the same time.
    worker->run(job);
  };
}

}  // namespace tavrin
