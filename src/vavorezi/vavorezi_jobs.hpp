// VAvoreziJobs: the body of a VAvorezi worker. For one job it runs a command's steps or one of
// the named operations (descriptor download, sub-device descriptor, sub-device listing, file
// transfer), writes statuses and captured values into the unit, and publishes "Refresh Unit",
// "Debug", "VAvorezi Response" and "Progress Bar". Each worker thread has its own instance:
// the list of cancelled transfers is per worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/job.hpp"
#include "core/signal_bus.hpp"
#include "vavorezi/vavorezi_session.hpp"

namespace tavrin {

struct VAvoreziJobsOptions {
  std::uint16_t port = kVAvoreziPort;
  std::chrono::milliseconds timeout = kVAvoreziTimeout;
  std::chrono::milliseconds file_transfer_timeout = std::chrono::seconds(30);
  // How often a transfer looks whether its file record is ready.
  std::chrono::milliseconds ready_poll = std::chrono::seconds(1);
  // The name addressed lines are signed with; the computer's host name when absent.
  std::optional<std::string> local_host_name;
};

class VAvoreziJobs {
 public:
  explicit VAvoreziJobs(SignalBus& bus, VAvoreziJobsOptions options = {});
  VAvoreziJobs(const VAvoreziJobs&) = delete;
  VAvoreziJobs& operator=(const VAvoreziJobs&) = delete;

  // What a pool thread calls for each job it takes. After "Shutdown" jobs are dropped. Never
  // throws: a failure becomes the unit's status.
  void run(Job& job);
  void shutdown_signal() { shutdown_ = true; }
  bool shutdown() const { return shutdown_; }

  void custom_command(const JobPtr& job);
  void get_configuration(const JobPtr& job, const std::optional<std::string>& target = {});
  void get_sub_device_configuration(const JobPtr& job);
  void list_sub_devices(const JobPtr& job);
  void refresh_parent_name(const JobPtr& job, VAvoreziSession& session);
  void file_transfer(const JobPtr& job);
  // Notes a cancelled transfer to ip_address (receiver of "FileTransfer Cancel").
  void file_transfer_cancel(const std::string& ip_address);
  // Reruns the job over TLS after a "TLS Required" reply on a plain connection, then publishes
  // "VAvorezi Response". True when it reran the job.
  bool send_response(const JobPtr& job, bool connection_is_tls);
  // The rerun alone: when the job's response is the "TLS Required" refusal on a plain
  // connection, marks the unit, runs the whole job again (over TLS) and returns true.
  bool rerun_over_tls(const JobPtr& job, bool connection_is_tls);
  void refresh_unit(const UnitPtr& unit);

  std::vector<std::string> cancelled_file_transfers() const;
  const VAvoreziContext& context() const { return context_; }

 private:
  void run_operation(const JobPtr& job);
  VAvoreziSession connect(const UnitPtr& unit, std::chrono::milliseconds timeout);
  // The session, or nothing after the failure became the unit's status (and was logged).
  std::optional<VAvoreziSession> connect_or_report(const UnitPtr& unit,
                                                   std::chrono::milliseconds timeout);
  // Removes one noted cancel of ip_address; true when there was one.
  bool take_cancel(const std::string& ip_address);
  void set_status(const UnitPtr& unit, std::string status);

  SignalBus& bus_;
  VAvoreziJobsOptions options_;
  VAvoreziContext context_;
  std::atomic<bool> shutdown_{false};
  mutable std::mutex cancel_m_;
  std::vector<std::string> cancelled_;
  SignalBus::Subscription shutdown_sub_;
  SignalBus::Subscription cancel_sub_;
};

// Keeps, in order, the endpoints embedded in the unit at parent_ip ("container" is "container"
// and "realIP" is parent_ip), each reduced to name, classname, guid, model, family and
// devicestate ("" where missing).
nlohmann::ordered_json filter_sub_devices(const nlohmann::ordered_json& endpoints,
                                          const std::string& parent_ip);

// Builds the worker of one pool thread; may throw (the host name cannot be read, ...).
using VAvoreziWorkerFactory =
    std::function<std::unique_ptr<VAvoreziJobs>(SignalBus&, const VAvoreziJobsOptions&)>;

// A runner for a worker pool that gives each pool thread a VAvoreziJobs of its own, built by
// make (plain construction when unset) when the thread takes its first job.
std::function<void(Job&)> make_vavorezi_workers(SignalBus& bus, VAvoreziJobsOptions options = {},
                                                VAvoreziWorkerFactory make = {});

}  // namespace tavrin
