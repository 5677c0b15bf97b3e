// Runs: the record the workers fill in, its summary and its exports.
#include "core/run_record.hpp"

#include <algorithm>

#include "core/csv_writer.hpp"
#include "core/network_parse.hpp"

namespace tavrin {

namespace {

// Builds one value per distinct, non-empty column attribute of the command. Each value is the
// unit's current attribute, or an empty string when the unit has none. The first column naming an
// attribute wins and later duplicates are skipped. A null command yields an empty object.
ordered_json captured_columns(const Command* command, const TavrinUnit& unit) {
  ordered_json columns = ordered_json::object();
  if (!command) return columns;
  for (const auto& column : command->columns) {
    const std::string attribute = column.get_attribute();
    if (attribute.empty() || columns.contains(attribute)) continue;
    columns[attribute] = unit.attribute(attribute).value_or(ordered_json(""));
  }
  return columns;
}

// Strings go into a cell without JSON quotes and null becomes an empty cell. Anything else is
// written as compact JSON, with invalid UTF-8 replaced instead of throwing. For example, the
// number 5 becomes 5 and the array [1,2] becomes [1,2].
std::string cell_text(const ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

// Both clocks are read here. The local time is what exports show as the dispatch time. The steady
// time is what summary measures seconds from, so a change of the wall clock cannot skew it.
Run::Run(std::uint64_t id, RunKind kind, std::string title, std::string file_path)
    : id_(id),
      kind_(kind),
      title_(std::move(title)),
      file_path_(std::move(file_path)),
      dispatched_at_(now_local()),
      steady_start_(std::chrono::steady_clock::now()) {}

std::size_t Run::add(const JobPtr& job) {
  // The addresses are filled in now, so an entry whose job never ends still names its unit in
  // exports; job_ended overwrites them later.
  RunEntry e;
  e.unit = job->unit;
  if (job->unit) {
    const UnitFields f = job->unit->snapshot();
    e.ip_address = f.ip_address;
    e.mac_address = f.mac_address;
    e.hostname = f.hostname;
  }
  e.command = job->command;
  // As in job_ended, the unit is read before this lock is taken. The entry and its steady start
  // slot are appended together, so both vectors keep the same length that the index checks in
  // job_started and job_ended rely on.
  std::lock_guard l(m_);
  entries_.push_back(std::move(e));
  steady_started_.emplace_back();
  job->run = weak_from_this();
  job->run_index = entries_.size() - 1;
  return job->run_index;
}

void Run::job_started(const Job& job) {
  std::lock_guard l(m_);
  // An index past the end, from a job not added to this run, is ignored.
  if (job.run_index >= entries_.size()) return;
  entries_[job.run_index].started = now_local();
  steady_started_[job.run_index] = std::chrono::steady_clock::now();
}

void Run::job_ended(const Job& job) {
  // Read the unit before taking the run's lock: the unit has locks of its own.
  std::string ip, mac, host, status, exchange;
  ordered_json columns;
  if (job.unit) {
    const UnitFields f = job.unit->snapshot();
    ip = f.ip_address;
    mac = f.mac_address;
    host = f.hostname;
    status = f.status;
    // Columns and exchange are read when the job ends, so they hold what the unit had gathered by
    // then.
    columns = captured_columns(job.command.get(), *job.unit);
    exchange = job.unit->exchange_text_of(&job).value_or("");
  }
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard l(m_);
  if (job.run_index >= entries_.size()) return;
  RunEntry& e = entries_[job.run_index];
  // A job that ends without job_started having run gets its start set to now, so its duration
  // comes out as 0 ms.
  if (!e.started) {
    e.started = now_local();
    steady_started_[job.run_index] = now;
  }
  e.ended = now_local();
  e.duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - steady_started_[job.run_index]);
  e.ip_address = std::move(ip);
  e.mac_address = std::move(mac);
  e.hostname = std::move(host);
  e.status = std::move(status);
  e.columns = std::move(columns);
  e.exchange = std::move(exchange);
  // The steady time of the latest end; summary stops its clock here once every entry has ended.
  last_end_ = now;
}

bool Run::is_success(const std::string& status) const {
  if (kind_ == RunKind::file_transfer) return status == "Transfer Complete" || status == "Success";
  return status == "Success";
}

std::size_t Run::size() const {
  std::lock_guard l(m_);
  return entries_.size();
}

std::vector<RunEntry> Run::entries() const {
  std::lock_guard l(m_);
  return entries_;
}

RunEntry Run::entry(std::size_t index) const {
  std::lock_guard l(m_);
  return entries_.at(index);
}

RunSummary Run::summary() const {
  std::lock_guard l(m_);
  return summary_locked();
}

// Callers must already hold m_.
RunSummary Run::summary_locked() const {
  RunSummary s;
  s.total = entries_.size();
  // Failures in the order they first ended, so a summary does not reshuffle as jobs end.
  std::vector<std::pair<TimePoint, std::size_t>> ended;
  // Only ended entries count toward done and by_status. The stable sort keeps entries with equal
  // end times in dispatch order.
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].ended) ended.emplace_back(*entries_[i].ended, i);
  std::stable_sort(ended.begin(), ended.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Each success text (a transfer may end "Transfer Complete" or "Success") and each failure
  // text counts under its own name.
  std::vector<std::pair<std::string, std::size_t>> successes, failures;
  for (const auto& [when, i] : ended) {
    const std::string& status = entries_[i].status;
    ++s.done;
    // Example: if jobs end with Timeout, Success, Timeout, Refused, then by_status is Success 1,
    // Timeout 2, Refused 1, with successes listed ahead of failures.
    auto& group = is_success(status) ? successes : failures;
    auto it =
        std::find_if(group.begin(), group.end(), [&](const auto& f) { return f.first == status; });
    if (it == group.end())
      group.emplace_back(status, 1);
    else
      ++it->second;
  }
  s.by_status = std::move(successes);
  s.by_status.insert(s.by_status.end(), failures.begin(), failures.end());
  // Unlike by_status, failed lists indexes in dispatch order, not in the order the jobs ended.
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].ended && !is_success(entries_[i].status)) s.failed.push_back(i);
  // With no entries, finished() is true but last_end_ is empty, so now is used, and the next check
  // then forces seconds to 0.
  const auto until = s.finished() && last_end_ ? *last_end_ : std::chrono::steady_clock::now();
  s.seconds = std::chrono::duration<double>(until - steady_start_).count();
  if (s.total == 0) s.seconds = 0;
  return s;
}

std::vector<RunEntry> Run::failed_entries() const {
  std::lock_guard l(m_);
  std::vector<RunEntry> out;
  // The indexes and the entries they pick come from the same locked state, so they cannot drift
  // apart.
  for (std::size_t i : summary_locked().failed) out.push_back(entries_[i]);
  return out;
}

std::string run_csv(const Run& run) {
  // The entries are copied once, so the header and every row come from the same snapshot.
  const auto entries = run.entries();
  std::vector<std::string> column_names;
  for (const auto& e : entries)
    for (const auto& [name, value] : e.columns.items())
      if (std::find(column_names.begin(), column_names.end(), name) == column_names.end())
        column_names.push_back(name);
  std::vector<std::string> header = {"ip_address", "mac_address", "hostname", "status",
                                     "duration_ms"};
  header.insert(header.end(), column_names.begin(), column_names.end());
  header.push_back("exchange");
  std::string out = csv_row(header);
  for (const auto& e : entries) {
    // Status and duration stay blank until the job has ended, so a pending job is not shown with 0
    // ms.
    std::vector<std::string> row = {e.ip_address, e.mac_address, e.hostname,
                                    e.ended ? e.status : std::string(),
                                    e.ended ? std::to_string(e.duration.count()) : std::string()};
    for (const auto& name : column_names)
      row.push_back(e.columns.contains(name) ? cell_text(e.columns[name]) : std::string());
    row.push_back(e.exchange);
    out += csv_row(row);
  }
  return out;
}

ordered_json run_json(const Run& run) {
  const RunSummary s = run.summary();
  ordered_json by_status = ordered_json::object();
  for (const auto& [status, count] : s.by_status) by_status[status] = count;
  ordered_json head = ordered_json::object();
  head["kind"] = run.kind() == RunKind::file_transfer ? "file_transfer" : "command";
  head["title"] = run.title();
  // The file_path key is left out when the path is empty, as it is for a command run.
  if (!run.file_path().empty()) head["file_path"] = run.file_path();
  head["dispatched_at"] = format_iso8601(run.dispatched_at());
  head["total"] = s.total;
  head["done"] = s.done;
  head["by_status"] = std::move(by_status);
  head["seconds"] = s.seconds;
  ordered_json units = ordered_json::array();
  for (const auto& e : run.entries()) {
    ordered_json u = ordered_json::object();
    u["ip_address"] = e.ip_address;
    u["mac_address"] = e.mac_address;
    u["hostname"] = e.hostname;
    // Jobs that have not ended get null for status and duration, not an empty string and 0.
    u["status"] = e.ended ? ordered_json(e.status) : ordered_json(nullptr);
    u["duration_ms"] = e.ended ? ordered_json(e.duration.count()) : ordered_json(nullptr);
    u["columns"] = e.columns;
    u["exchange"] = e.exchange;
    units.push_back(std::move(u));
  }
  return ordered_json{{"run", std::move(head)}, {"units", std::move(units)}};
}

std::optional<std::string> transcript_file_name(const std::string& ip_address) {
  const auto address = parse_ipv4(ip_address);
  if (!address || format_ipv4(*address) != ip_address) return std::nullopt;
  return ip_address + ".txt";
}

}  // namespace tavrin
