// One device of the unit list. Workers write into units from their own threads while the UI
// thread reads them, so every field is behind the unit's own mutex, held for one read or write.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/exchange_log.hpp"

namespace tavrin {

using ordered_json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::microseconds>;

TimePoint now_local();  // current time, microsecond resolution

// Plain copy of a unit's fields, for saving, tests and anything that needs a consistent view.
struct UnitFields {
  std::string hostname;
  std::string mac_address;
  std::string ip_address;
  std::string status;
  bool tls_required = false;
  TimePoint arrival_time = now_local();
  ordered_json vavorezi_config;  // null when none
  bool loading_config = false;
  // SHA-256 of the device's TLS certificate, stored at the first TLS session (trust on first use).
  std::optional<std::string> tls_fingerprint;
  // Column attributes in insertion order: name -> captured JSON value.
  std::vector<std::pair<std::string, ordered_json>> attributes;
};

class TavrinUnit {
 public:
  TavrinUnit() = default;
  explicit TavrinUnit(UnitFields f) : f_(std::move(f)) {}

  UnitFields snapshot() const {
    std::lock_guard l(m_);
    return f_;
  }

  std::string hostname() const {
    std::lock_guard l(m_);
    return f_.hostname;
  }
  std::string mac_address() const {
    std::lock_guard l(m_);
    return f_.mac_address;
  }
  std::string ip_address() const {
    std::lock_guard l(m_);
    return f_.ip_address;
  }
  std::string status() const {
    std::lock_guard l(m_);
    return f_.status;
  }
  bool tls_required() const {
    std::lock_guard l(m_);
    return f_.tls_required;
  }
  TimePoint arrival_time() const {
    std::lock_guard l(m_);
    return f_.arrival_time;
  }
  ordered_json vavorezi_config() const {
    std::lock_guard l(m_);
    return f_.vavorezi_config;
  }
  bool has_vavorezi_config() const {
    std::lock_guard l(m_);
    return !f_.vavorezi_config.is_null();
  }
  bool loading_config() const {
    std::lock_guard l(m_);
    return f_.loading_config;
  }
  std::optional<std::string> tls_fingerprint() const {
    std::lock_guard l(m_);
    return f_.tls_fingerprint;
  }

  // Setters that store an equal value leave version() alone, so a list rebuild that clears
  // statuses already empty does not make the saver serialize every unit again.
  void set_hostname(std::string v) { set_field(f_.hostname, std::move(v)); }
  void set_mac_address(std::string v) { set_field(f_.mac_address, std::move(v)); }
  void set_ip_address(std::string v) { set_field(f_.ip_address, std::move(v)); }
  void set_status(std::string v) { set_field(f_.status, std::move(v)); }
  void set_tls_required(bool v) { set_field(f_.tls_required, v); }
  void set_arrival_time(TimePoint v) { set_field(f_.arrival_time, v); }
  void set_vavorezi_config(ordered_json v) {
    std::lock_guard l(m_);
    f_.vavorezi_config = std::move(v);
    ++version_;
  }
  void set_loading_config(bool v) { set_field(f_.loading_config, v); }
  void set_tls_fingerprint(std::optional<std::string> v) {
    set_field(f_.tls_fingerprint, std::move(v));
  }

  // Column attributes. get returns nullopt when the unit lacks the attribute. A name that is a
  // declared field ("status", "hostname"... e.g. from a column titled Status) reads and writes
  // that field, as the list shows it: text fields take the value's text, flags only a boolean,
  // arrival_time only an ISO 8601 text, vavorezi_config any JSON.
  std::optional<ordered_json> attribute(const std::string& name) const;
  void set_attribute(const std::string& name, ordered_json value);
  bool has_attribute(const std::string& name) const;
  // Sets name to "" when the unit lacks it or holds null (done for every column at a rebuild).
  void ensure_attribute(const std::string& name);

  // Any field by its attribute name ("ip_address", "status", a column attribute...), as text
  // the list shows (JSON strings unquoted, null empty, other JSON compact; empty when missing;
  // arrival_time in its CSV form).
  std::string text_of(const std::string& name) const;
  // Sets a declared text field or a column attribute from text (list cell editing).
  void set_text(const std::string& name, const std::string& value);

  // Several changes under one lock (always counts as a change).
  template <class F>
  auto with_lock(F&& f) {
    std::lock_guard l(m_);
    ++version_;
    return f(f_);
  }
  // A consistent read of several fields; no change.
  template <class F>
  auto read_locked(F&& f) const {
    std::lock_guard l(m_);
    return f(static_cast<const UnitFields&>(f_), version_);
  }

  // The debug lines of the most recent job started on the unit. They stay in memory only (never
  // in the state file) and do not count as a change. job identifies the job: a line from any
  // other job (an older one still running for the same unit) is not kept.
  void begin_exchange(const void* job) {
    std::lock_guard l(exchange_m_);
    exchange_job_ = job;
    exchange_.clear();
  }
  bool append_exchange(const void* job, std::string line) {
    std::lock_guard l(exchange_m_);
    if (job == nullptr || job != exchange_job_) return false;
    exchange_.append(std::move(line));
    return true;
  }
  ExchangeLog last_exchange() const {
    std::lock_guard l(exchange_m_);
    return exchange_;
  }
  // The exchange's text while it is still job's (empty once a later job has begun).
  std::optional<std::string> exchange_text_of(const void* job) const {
    std::lock_guard l(exchange_m_);
    if (job == nullptr || job != exchange_job_) return std::nullopt;
    return exchange_.text();
  }

  // Grows with every change of any field; lets the state saver reuse a unit's serialized text.
  std::uint64_t version() const {
    std::lock_guard l(m_);
    return version_;
  }

 private:
  template <class T, class V>
  void set_field(T& field, V&& v) {
    std::lock_guard l(m_);
    if (field == v) return;
    field = std::forward<V>(v);
    ++version_;
  }
  bool set_declared_locked(const std::string& name, ordered_json& value);

  mutable std::mutex m_;
  UnitFields f_;
  std::uint64_t version_ = 0;
  // Apart from m_: appending a line never waits for a save reading the fields.
  mutable std::mutex exchange_m_;
  const void* exchange_job_ = nullptr;
  ExchangeLog exchange_;
};

using UnitPtr = std::shared_ptr<TavrinUnit>;

inline UnitPtr make_unit(UnitFields f = {}) {
  return std::make_shared<TavrinUnit>(std::move(f));
}

// Record writer and reader for units (declared fields in order, nulls left out, then column
// attributes).
ordered_json to_json(const TavrinUnit& u);
ordered_json to_json(const UnitFields& f);
// The same object as dump_compact(to_json(f)), written straight to text (the state saver's path:
// no copy of the descriptor is made).
void append_unit_compact(std::string& out, const UnitFields& f);
// True for the names of the declared fields (hostname ... tls_fingerprint).
bool is_declared_unit_field(const std::string& name);
// Missing fields take their defaults; throws on a value of the wrong type.
UnitPtr unit_from_json(const ordered_json& j);

// A moment as local calendar fields plus its microseconds (0..999999, also before 1970).
struct LocalParts {
  std::tm tm{};
  long micros = 0;
};
LocalParts local_parts(TimePoint t);
// Local calendar fields of a time_t (localtime_r / localtime_s).
std::tm local_tm(std::time_t t);

// "Time" column text: 01:05:09PM.
std::string format_time_12h(TimePoint t);
// ISO 8601: 2024-05-17T13:05:09.123456 (fraction only when non-zero), local time.
std::string format_iso8601(TimePoint t);
// Throws std::invalid_argument on text that is not an ISO 8601 date-time.
TimePoint parse_iso8601(const std::string& text);
// CSV form: 2024-05-17 13:05:09.123456 (fraction only when non-zero).
std::string format_csv_time(TimePoint t);
// Debug line time: 14:03:27:123 (milliseconds cut, not rounded).
std::string format_debug_time(TimePoint t);

}  // namespace tavrin
