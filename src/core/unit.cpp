// Units: attribute access by name, the unit record's JSON form and the time formats.
#include "core/unit.hpp"

#include <array>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <variant>

#include "core/json_text.hpp"

namespace tavrin {
namespace {

// "YYYY-MM-DD<sep>HH:MM:SS" plus ".ffffff" when the fraction is not zero.
std::string format_date_time(TimePoint t, char sep) {
  const LocalParts s = local_parts(t);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", s.tm.tm_year + 1900,
                        s.tm.tm_mon + 1, s.tm.tm_mday, sep, s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec);
  // The fraction is added only when it is not zero. Example: half a second past gives ".500000",
  // and a whole second gives no fraction.
  if (s.micros != 0) n += std::snprintf(buf + n, sizeof buf - n, ".%06ld", s.micros);
  return std::string(buf, n);
}

// Example message: "unit field 'status' must be a string, found number".
[[noreturn]] void bad_field(const std::string& key, const char* expected, const ordered_json& v) {
  throw std::invalid_argument("unit field '" + key + "' must be " + expected + ", found " +
                              v.type_name());
}

std::string read_string(const std::string& key, const ordered_json& v) {
  // A null text field reads as empty; read_bool returns its fallback for null instead.
  if (v.is_null()) return {};
  if (!v.is_string()) bad_field(key, "a string", v);
  return v.get<std::string>();
}

bool read_bool(const std::string& key, const ordered_json& v, bool fallback) {
  if (v.is_null()) return fallback;
  if (!v.is_boolean()) bad_field(key, "a boolean", v);
  return v.get<bool>();
}

// The declared fields, in record order. Every reader, writer and accessor below walks this one
// table; the kind of member says how a field is read, written and shown.
using TextMember = std::string UnitFields::*;
using FlagMember = bool UnitFields::*;
using TimeMember = TimePoint UnitFields::*;
using JsonMember = ordered_json UnitFields::*;
using OptionalTextMember = std::optional<std::string> UnitFields::*;
using Member = std::variant<TextMember, FlagMember, TimeMember, JsonMember, OptionalTextMember>;

struct DeclaredField {
  const char* name;
  Member member;
};

// The order of this table is the key order of both to_json and append_unit_compact; its size must
// match the number of entries.
const std::array<DeclaredField, 9> kDeclared = {{
    {"hostname", &UnitFields::hostname},
    {"mac_address", &UnitFields::mac_address},
    {"ip_address", &UnitFields::ip_address},
    {"status", &UnitFields::status},
    {"tls_required", &UnitFields::tls_required},
    {"arrival_time", &UnitFields::arrival_time},
    {"vavorezi_config", &UnitFields::vavorezi_config},
    {"loading_config", &UnitFields::loading_config},
    {"tls_fingerprint", &UnitFields::tls_fingerprint},
}};

// A linear scan with an exact, case-sensitive comparison; nullptr means the name is an extra
// attribute.
const DeclaredField* declared(const std::string& name) {
  for (const auto& d : kDeclared)
    if (name == d.name) return &d;
  return nullptr;
}

// Merges the lambdas given to it into one visitor for std::visit; the deduction guide below lets
// Overloaded{...} work out its own type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The field's value as a column attribute (null for an absent optional).
ordered_json field_value(const UnitFields& f, const Member& m) {
  // Times become ISO text with a 'T'; the JSON member is returned as a copy.
  return std::visit(Overloaded{[&](TextMember p) { return ordered_json(f.*p); },
                               [&](FlagMember p) { return ordered_json(f.*p); },
                               [&](TimeMember p) { return ordered_json(format_iso8601(f.*p)); },
                               [&](JsonMember p) { return f.*p; },
                               [&](OptionalTextMember p) {
                                 return f.*p ? ordered_json(*(f.*p)) : ordered_json();
                               }},
                    m);
}

// The field as the list shows it.
std::string field_text(const UnitFields& f, const Member& m) {
  // Times are shown with a blank instead of 'T'; an absent optional shows as empty text.
  return std::visit(Overloaded{[&](TextMember p) { return f.*p; },
                               [&](FlagMember p) { return std::string(f.*p ? "true" : "false"); },
                               [&](TimeMember p) { return format_csv_time(f.*p); },
                               [&](JsonMember p) { return display_text(f.*p); },
                               [&](OptionalTextMember p) { return (f.*p).value_or(""); }},
                    m);
}

// Sets a field from a column value, as forgiving as cell editing must be: text fields take the
// value's text, flags only a boolean, times only a date-time text, JSON anything.
void set_field_value(UnitFields& f, const Member& m, ordered_json& value) {
  // value is a non-const reference because the JSON branch moves from it. A flag given something
  // other than a boolean keeps its old value.
  std::visit(Overloaded{[&](TextMember p) { f.*p = display_text(value); },
                        [&](FlagMember p) {
                          if (value.is_boolean()) f.*p = value.get<bool>();
                        },
                        [&](TimeMember p) {
                          if (!value.is_string()) return;
                          try {
                            f.*p = parse_iso8601(value.get_ref<const std::string&>());
                          } catch (const std::invalid_argument&) {
                            // Not a date-time: the Time column keeps showing the arrival.
                          }
                        },
                        [&](JsonMember p) { f.*p = std::move(value); },
                        [&](OptionalTextMember p) {
                          if (value.is_null())
                            (f.*p).reset();
                          else
                            f.*p = display_text(value);
                        }},
             m);
}

// Reads a field of a saved record strictly: a value of the wrong type throws.
void read_field(UnitFields& f, const DeclaredField& d, const ordered_json& v) {
  const std::string key = d.name;
  // Here, unlike in set_field_value, a wrong type throws. A null flag reads as false, a null time
  // keeps the default, and a null JSON value is stored as null.
  std::visit(Overloaded{[&](TextMember p) { f.*p = read_string(key, v); },
                        [&](FlagMember p) { f.*p = read_bool(key, v, false); },
                        [&](TimeMember p) {
                          if (v.is_null()) return;
                          if (!v.is_string()) bad_field(key, "an ISO 8601 text", v);
                          f.*p = parse_iso8601(v.get<std::string>());
                        },
                        [&](JsonMember p) { f.*p = v; },
                        [&](OptionalTextMember p) {
                          if (!v.is_null()) f.*p = read_string(key, v);
                        }},
             d.member);
}

// Whether the record writer leaves the field out (nulls are never written).
bool field_omitted(const UnitFields& f, const Member& m) {
  // Text, flag and time fields are always written; only a null JSON value or an absent optional is
  // left out.
  if (const auto* p = std::get_if<JsonMember>(&m)) return (f.**p).is_null();
  if (const auto* p = std::get_if<OptionalTextMember>(&m)) return !(f.**p).has_value();
  return false;
}

// Appends the field's compact JSON text.
void append_field(std::string& out, const UnitFields& f, const Member& m) {
  // The optional branch dereferences without a check, so it may be reached only after
  // field_omitted has returned false, as append_unit_compact ensures.
  std::visit(Overloaded{[&](TextMember p) { append_json_string(out, f.*p); },
                        [&](FlagMember p) { out.append(f.*p ? "true" : "false"); },
                        [&](TimeMember p) { append_json_string(out, format_iso8601(f.*p)); },
                        [&](JsonMember p) { append_compact(out, f.*p); },
                        [&](OptionalTextMember p) { append_json_string(out, *(f.*p)); }},
             m);
}

}  // namespace

#ifdef _WIN32
namespace {
// Windows' C runtime has no local time before 1970. 400 Gregorian years are a whole number of
// weeks, so such a time is read 400 years later and the year put back.
constexpr std::time_t k400Years = 146097LL * 86400;
}  // namespace
#endif

std::tm local_tm(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  // Example: t = -86400 (31 Dec 1969) is converted as 31 Dec 2369, which falls on the same
  // weekday, and tm_year then goes back from 469 to 69.
  if (localtime_s(&tm, &t) != 0) {
    const std::time_t later = t + k400Years;
    if (localtime_s(&tm, &later) == 0) tm.tm_year -= 400;
  }
#else
  // If localtime_r fails, tm stays zero-filled.
  localtime_r(&t, &tm);
#endif
  return tm;
}

LocalParts local_parts(TimePoint t) {
  const long long us = t.time_since_epoch().count();
  // Example: us = -1 gives secs 0 and rem -1, which is corrected to secs -1 and rem 999999, one
  // microsecond before the epoch.
  long long secs = us / 1'000'000;
  long long rem = us % 1'000'000;
  if (rem < 0) {  // before 1970: floor, so the fraction stays positive
    rem += 1'000'000;
    --secs;
  }
  return {local_tm(static_cast<std::time_t>(secs)), static_cast<long>(rem)};
}

bool is_declared_unit_field(const std::string& name) {
  return declared(name) != nullptr;
}

TimePoint now_local() {
  // time_point_cast truncates to whole microseconds, the resolution that TimePoint and the time
  // formats use.
  return std::chrono::time_point_cast<std::chrono::microseconds>(Clock::now());
}

// ---- attributes ----

bool TavrinUnit::set_declared_locked(const std::string& name, ordered_json& value) {
  // Called by set_attribute with m_ already held. For a declared name the attributes list is never
  // consulted.
  const DeclaredField* d = declared(name);
  if (!d) return false;
  set_field_value(f_, d->member, value);
  return true;
}

std::optional<ordered_json> TavrinUnit::attribute(const std::string& name) const {
  // The table is constant, so the lookup needs no lock and is done before locking.
  const DeclaredField* d = declared(name);
  std::lock_guard l(m_);
  if (d) return field_value(f_, d->member);
  for (const auto& [k, v] : f_.attributes)
    if (k == name) return v;
  return std::nullopt;
}

void TavrinUnit::set_attribute(const std::string& name, ordered_json value) {
  std::lock_guard l(m_);
  // version_ rises on every call, even when set_field_value ignores the value, so the state file's
  // cache renders this unit again at the next save.
  ++version_;
  if (set_declared_locked(name, value)) return;
  for (auto& [k, v] : f_.attributes) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  // A new name goes to the end, and that is the order in which extra attributes are written.
  f_.attributes.emplace_back(name, std::move(value));
}

bool TavrinUnit::has_attribute(const std::string& name) const {
  if (is_declared_unit_field(name)) return true;
  std::lock_guard l(m_);
  for (const auto& [k, v] : f_.attributes)
    if (k == name) return true;
  return false;
}

// Declared fields always exist. A null extra becomes "" and bumps the version; a value that is not
// null is left as it is and the version does not change.
void TavrinUnit::ensure_attribute(const std::string& name) {
  if (is_declared_unit_field(name)) return;
  std::lock_guard l(m_);
  for (auto& [k, v] : f_.attributes) {
    if (k == name) {
      if (v.is_null()) {
        v = "";
        ++version_;
      }
      return;
    }
  }
  f_.attributes.emplace_back(name, "");
  ++version_;
}

std::string TavrinUnit::text_of(const std::string& name) const {
  const DeclaredField* d = declared(name);
  std::lock_guard l(m_);
  if (d) return field_text(f_, d->member);
  for (const auto& [k, v] : f_.attributes)
    if (k == name) return display_text(v);
  // An unknown name gives empty text, which looks the same as an empty value.
  return {};
}

void TavrinUnit::set_text(const std::string& name, const std::string& value) {
  set_attribute(name, ordered_json(value));
}

// ---- record form ----

ordered_json to_json(const UnitFields& f) {
  ordered_json o = ordered_json::object();
  for (const auto& d : kDeclared)
    if (!field_omitted(f, d.member)) o[d.name] = field_value(f, d.member);
  for (const auto& [k, v] : f.attributes) {
    // Nulls, names that shadow declared fields, and repeated names are skipped, so the first
    // occurrence of a name wins.
    if (v.is_null() || is_declared_unit_field(k) || o.contains(k)) continue;
    o[k] = v;
  }
  return o;
}

ordered_json to_json(const TavrinUnit& u) {
  // The fields are read under the unit's lock, so the record is one consistent state.
  return u.read_locked([](const UnitFields& f, std::uint64_t) { return to_json(f); });
}

// Produces the same keys, in the same order, with the same skips as to_json, but compact, with ",
// " and ": " as separators. The state file caches this text for each unit.
void append_unit_compact(std::string& out, const UnitFields& f) {
  out.push_back('{');
  bool first = true;
  for (const auto& d : kDeclared) {
    if (field_omitted(f, d.member)) continue;
    if (!first) out.append(", ");
    first = false;
    append_json_string(out, d.name);
    out.append(": ");
    append_field(out, f, d.member);
  }
  for (std::size_t i = 0; i < f.attributes.size(); ++i) {
    const auto& [k, v] = f.attributes[i];
    if (v.is_null() || is_declared_unit_field(k)) continue;
    bool repeated = false;  // a JSON object holds each key once; the first wins, as in to_json
    for (std::size_t p = 0; p < i && !repeated; ++p) repeated = f.attributes[p].first == k;
    if (repeated) continue;
    out.append(", ");
    append_json_string(out, k);
    out.append(": ");
    append_compact(out, v);
  }
  out.push_back('}');
}

// A declared key with a wrong type throws invalid_argument out of here. Other keys are kept in
// their order, nulls included; the writers later leave those nulls out.
UnitPtr unit_from_json(const ordered_json& j) {
  if (!j.is_object())
    throw std::invalid_argument(std::string("a unit must be an object, found ") + j.type_name());
  UnitFields f;
  for (const auto& [key, v] : j.items()) {
    if (const DeclaredField* d = declared(key))
      read_field(f, *d, v);
    else
      f.attributes.emplace_back(key, v);
  }
  return make_unit(std::move(f));
}

// ---- time formats ----

std::string format_time_12h(TimePoint t) {
  std::tm tm = local_parts(t).tm;
  // Example: hour 0 gives 12 AM, hour 12 gives 12 PM, and hour 13 gives 01 PM.
  int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%02d:%02d:%02d%s", hour12, tm.tm_min, tm.tm_sec,
                        tm.tm_hour < 12 ? "AM" : "PM");
  return std::string(buf, n);
}

std::string format_iso8601(TimePoint t) {
  return format_date_time(t, 'T');
}

std::string format_csv_time(TimePoint t) {
  return format_date_time(t, ' ');
}

std::string format_debug_time(TimePoint t) {
  const LocalParts s = local_parts(t);
  char buf[16];
  // The microseconds are cut down to milliseconds: 123456 gives "123".
  int n = std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03ld", s.tm.tm_hour, s.tm.tm_min,
                        s.tm.tm_sec, s.micros / 1000);
  return std::string(buf, n);
}

TimePoint parse_iso8601(const std::string& text) {
  auto fail = [&]() -> TimePoint {
    throw std::invalid_argument("not an ISO 8601 date-time: '" + text + "'");
  };
  // YYYY-MM-DDTHH:MM:SS[.f...] with 1 to 6 fraction digits; 'T' or a blank between date and time.
  auto digits = [&](std::size_t pos, std::size_t count, int& out) {
    // Checking the bounds first means a short text fails instead of being read past its end.
    if (pos + count > text.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  if (text.size() < 19 || !digits(0, 4, year) || text[4] != '-' || !digits(5, 2, month) ||
      text[7] != '-' || !digits(8, 2, day) || (text[10] != 'T' && text[10] != ' ') ||
      !digits(11, 2, hour) || text[13] != ':' || !digits(14, 2, minute) || text[16] != ':' ||
      !digits(17, 2, second))
    return fail();
  long micros = 0;
  if (text.size() > 19) {
    // size is at least 20 here, so this cannot wrap. Example: ".123" gives count 3, fraction 123
    // and micros 123000. A lone "." gives count 0 and fails.
    std::size_t count = text.size() - 20;
    int fraction = 0;
    if (text[19] != '.' || count < 1 || count > 6 || !digits(20, count, fraction)) return fail();
    micros = fraction;
    for (std::size_t i = count; i < 6; ++i) micros *= 10;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return fail();
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide from the local rules whether daylight saving time applies.
  tm.tm_isdst = -1;
  std::time_t secs = std::mktime(&tm);
#ifdef _WIN32
  // The same 400-year shift as in local_tm, for dates before 1970.
  if (secs == static_cast<std::time_t>(-1) && tm.tm_year < 71) {
    tm.tm_year += 400;  // see local_tm
    tm.tm_isdst = -1;
    if (const std::time_t later = std::mktime(&tm); later != static_cast<std::time_t>(-1))
      secs = later - k400Years;
    tm.tm_year -= 400;
  }
#endif
  // -1 is both mktime's error value and a real instant, one second before the epoch, so a result
  // that lands on 31 Dec 1969 is accepted.
  if (secs == static_cast<std::time_t>(-1) &&
      !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31))
    return fail();
  // Example: secs 10 and micros 500000 give 10'500'000 microseconds.
  return TimePoint(std::chrono::microseconds(static_cast<long long>(secs) * 1'000'000 + micros));
}

}  // namespace tavrin
