// Units: time formats in local time, the unit record's JSON form, attributes and the change count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/json_text.hpp"
#include "core/unit.hpp"
#include "support/env_var.hpp"

namespace tavrin {
namespace {

// A zone with daylight saving time and a non-zero offset, so a formatter that used UTC or
// ignored DST would give other texts.
class LocalTime : public ::testing::Test {
 protected:
  // Records whether TZ was set, and its text, so TearDown can restore it. tzset makes the C
  // library re-read TZ; without it, localtime and mktime would keep the zone read earlier.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    if (old) old_tz_ = old;
    // In POSIX form this is five hours behind UTC, with daylight time from the second Sunday of
    // March to the first Sunday of November.
    tavrin::testing::set_env("TZ", "EST5EDT,M3.2.0,M11.1.0");
    tzset();
  }
  // Puts TZ back, or removes it if it was unset, and re-reads it so later tests see their starting
  // zone.
  void TearDown() override {
    if (had_tz_)
      tavrin::testing::set_env("TZ", old_tz_.c_str());
    else
      tavrin::testing::unset_env("TZ");
    tzset();
  }
  // Builds a TimePoint from local wall-clock fields. tm_isdst of -1 lets mktime decide whether
  // daylight time applies: May 17 resolves under UTC-4 and January 2 under UTC-5. The microseconds
  // are added after mktime, which works in whole seconds.
  static TimePoint local(int y, int mo, int d, int h, int mi, int s, long us) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return TimePoint(std::chrono::seconds(std::mktime(&tm)) + std::chrono::microseconds(us));
  }

 private:
  // Separates an unset TZ from an empty one, so TearDown unsets it instead of setting it empty.
  bool had_tz_ = false;
  std::string old_tz_;
};

// Each case runs all four formatters on one moment and checks that parse_iso8601 reads the ISO
// text back exactly. ISO and CSV omit a zero fraction and otherwise print six digits, while the
// debug form keeps milliseconds after a colon. TimePoint{} is midnight UTC, which is 19:00 the day
// before at UTC-5. Half a second earlier prints 18:59:59.500000: the second is rounded down and
// the fraction counts forward from it.
TEST_F(LocalTime, FormatsOfOneMoment) {
  struct Case {
    TimePoint t;
    const char* twelve_hour;
    const char* iso;
    const char* csv;
    const char* debug;
  };
  const Case cases[] = {
      {local(2024, 5, 17, 13, 5, 9, 123456), "01:05:09PM", "2024-05-17T13:05:09.123456",
       "2024-05-17 13:05:09.123456", "13:05:09:123"},
      {local(2024, 1, 2, 0, 0, 0, 0), "12:00:00AM", "2024-01-02T00:00:00", "2024-01-02 00:00:00",
       "00:00:00:000"},
      {local(2024, 7, 1, 12, 30, 59, 999999), "12:30:59PM", "2024-07-01T12:30:59.999999",
       "2024-07-01 12:30:59.999999", "12:30:59:999"},  // milliseconds cut, not rounded
      {local(2024, 7, 1, 11, 59, 1, 5), "11:59:01AM", "2024-07-01T11:59:01.000005",
       "2024-07-01 11:59:01.000005", "11:59:01:000"},
      // The epoch in this zone, and a moment before it (the fraction stays positive).
      {TimePoint{}, "07:00:00PM", "1969-12-31T19:00:00", "1969-12-31 19:00:00", "19:00:00:000"},
      {TimePoint(std::chrono::microseconds(-500000)), "06:59:59PM", "1969-12-31T18:59:59.500000",
       "1969-12-31 18:59:59.500000", "18:59:59:500"},
  };
  // Labels any failure with the case's ISO text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iso);
    EXPECT_EQ(format_time_12h(c.t), c.twelve_hour);
    EXPECT_EQ(format_iso8601(c.t), c.iso);
    EXPECT_EQ(format_csv_time(c.t), c.csv);
    EXPECT_EQ(format_debug_time(c.t), c.debug);
    EXPECT_EQ(parse_iso8601(c.iso), c.t);
  }
}

TEST_F(LocalTime, ParsingAcceptsShortFractionsAndRejectsOtherText) {
  EXPECT_EQ(parse_iso8601("2024-05-17T13:05:09.5"), local(2024, 5, 17, 13, 5, 9, 500000));
  EXPECT_EQ(parse_iso8601("2024-05-17 13:05:09.123"), local(2024, 5, 17, 13, 5, 9, 123000));
  for (const char* bad :
       {"", "2024-05-17", "2024-05-17T13:05", "2024-13-01T00:00:00", "2024-05-17T24:00:00",
        "2024-05-17T13:05:09.", "2024-05-17T13:05:09.1234567", "2024-05-17T13:05:09Z",
        "2024/05/17T13:05:09", "yesterday at noon!!"})
    EXPECT_THROW(parse_iso8601(bad), std::invalid_argument) << bad;
}

// Declared fields come first in a fixed order, followed by attributes in insertion order. An
// attribute holding null is left out, but a null nested in an object stays. The config and
// fingerprint do not appear here, where they are not set.
TEST_F(LocalTime, UnitRecordHasDeclaredFieldsInOrderThenAttributes) {
  UnitFields f;
  f.hostname = "ctrl-7";
  f.mac_address = "00:60:9f:12:ab:cd";
  f.ip_address = "192.168.1.23";
  f.arrival_time = local(2024, 5, 17, 13, 5, 9, 0);
  f.attributes = {{"serial_number", "CT-1"}, {"gone", nullptr}, {"value", {{"a", nullptr}}}};
  auto unit = make_unit(f);
  EXPECT_EQ(dump_compact(to_json(*unit)),
            R"({"hostname": "ctrl-7", "mac_address": "00:60:9f:12:ab:cd", )"
            R"("ip_address": "192.168.1.23", "status": "", "tls_required": false, )"
            R"("arrival_time": "2024-05-17T13:05:09", "loading_config": false, )"
            R"("serial_number": "CT-1", "value": {"a": null}})");

  // with_lock hands the lambda the fields to change in place. Once these are set, vavorezi_config
  // appears after arrival_time and tls_fingerprint after loading_config.
  unit->with_lock([&](UnitFields& u) {
    u.vavorezi_config = {{"objects", {nullptr, "x\xFF"}}};
    u.tls_fingerprint = "ab:cd";
    u.tls_required = true;
  });
  std::string direct;
  append_unit_compact(direct, unit->snapshot());
  const std::string via_json = dump_compact(to_json(*unit));
  EXPECT_EQ(direct, via_json);
  EXPECT_NE(via_json.find(R"("tls_required": true, "arrival_time": "2024-05-17T13:05:09", )"
                          R"("vavorezi_config": {"objects": [null, "x\ufffd"]}, )"
                          R"("loading_config": false, "tls_fingerprint": "ab:cd", )"),
            std::string::npos)
      << via_json;
}

// A null hostname reads as "", and missing status and TLS fields take defaults. The arrival time
// is read as local time with microseconds. Keys that are not declared fields become attributes in
// file order, with the number 5 kept as a number. Writing and reading again gives the same JSON.
TEST_F(LocalTime, UnitReadBackKeepsEverythingAndDefaultsMissingFields) {
  auto unit = unit_from_json(ordered_json::parse(R"({
      "ip_address": "10.0.0.5", "firmware": "1.2", "arrival_time": "2023-02-03T04:05:06.000007",
      "vavorezi_config": {"a": [null]}, "hostname": null, "serial_number": 5})"));
  auto f = unit->snapshot();
  EXPECT_EQ(f.ip_address, "10.0.0.5");
  EXPECT_EQ(f.hostname, "");
  EXPECT_EQ(f.status, "");
  EXPECT_FALSE(f.tls_required);
  EXPECT_FALSE(f.tls_fingerprint);
  EXPECT_EQ(f.arrival_time, local(2023, 2, 3, 4, 5, 6, 7));
  EXPECT_EQ(f.vavorezi_config, ordered_json::parse(R"({"a": [null]})"));
  ASSERT_EQ(f.attributes.size(), 2u);  // unknown keys, in file order
  EXPECT_EQ(f.attributes[0].first, "firmware");
  EXPECT_EQ(f.attributes[1].second, 5);
  auto again = unit_from_json(to_json(*unit));
  EXPECT_EQ(to_json(*again), to_json(*unit));

  // Taken before the parse, so the check holds however long the parse takes.
  auto before = now_local();
  auto fresh = unit_from_json(ordered_json::object());
  EXPECT_GE(fresh->arrival_time(), before);  // a missing arrival time is "now"

  // A declared field of the wrong JSON type, an unreadable time or a document that is not an
  // object throws instead of falling back to a default.
  EXPECT_THROW(unit_from_json(ordered_json::parse(R"({"hostname": 5})")), std::invalid_argument);
  EXPECT_THROW(unit_from_json(ordered_json::parse(R"({"tls_required": "yes"})")),
               std::invalid_argument);
  EXPECT_THROW(unit_from_json(ordered_json::parse(R"({"arrival_time": "soon"})")),
               std::invalid_argument);
  EXPECT_THROW(unit_from_json(ordered_json::array()), std::invalid_argument);
}

// attribute tests false until ensure_attribute adds "", while text_of gives "" in both cases.
// text_of prints numbers and objects as compact JSON and a null as "". Names of declared fields
// read and write those fields rather than the attribute list, and a tls_required value that is not
// a boolean is not taken as true.
TEST(Unit, AttributesByNameIncludingDeclaredFields) {
  auto u = make_unit();
  EXPECT_FALSE(u->attribute("serial_number"));
  EXPECT_EQ(u->text_of("serial_number"), "");
  u->ensure_attribute("serial_number");
  EXPECT_EQ(u->attribute("serial_number"), "");
  u->set_attribute("serial_number", 42);
  EXPECT_EQ(u->text_of("serial_number"), "42");
  u->set_attribute("list", {{"a", 1}});
  EXPECT_EQ(u->text_of("list"), R"({"a": 1})");
  u->set_attribute("list", nullptr);
  EXPECT_EQ(u->text_of("list"), "");
  u->ensure_attribute("list");
  EXPECT_EQ(u->attribute("list"), "");

  // A column titled Status or Hostname shows and fills the declared field.
  u->set_attribute("status", "captured");
  EXPECT_EQ(u->status(), "captured");
  u->set_text("hostname", "rack-3");
  EXPECT_EQ(u->hostname(), "rack-3");
  u->set_attribute("tls_required", "not a flag");
  EXPECT_FALSE(u->tls_required());
  u->set_attribute("tls_required", true);
  EXPECT_TRUE(u->tls_required());
  EXPECT_EQ(u->text_of("tls_required"), "true");
  EXPECT_TRUE(u->has_attribute("ip_address"));
  auto attrs = u->snapshot().attributes;
  ASSERT_EQ(attrs.size(), 2u);  // no copies of declared fields among the column attributes
  EXPECT_EQ(attrs[0].first, "serial_number");
}

// version rises by one only when a call changes a value. Re-setting status to "" and the second
// ensure_attribute of x leave it alone. The first ensure_attribute, the new status, the config,
// attribute x and loading_config make five.
TEST(Unit, VersionCountsEveryRealChange) {
  auto u = make_unit();
  auto v = u->version();
  u->set_status("");  // same value: nothing to save again
  u->ensure_attribute("x");
  EXPECT_EQ(u->version(), v + 1);
  u->ensure_attribute("x");
  EXPECT_EQ(u->version(), v + 1);
  u->set_status("Connecting");
  u->set_vavorezi_config(ordered_json::object());
  u->set_attribute("x", "1");
  u->with_lock([](UnitFields& f) { f.loading_config = true; });
  EXPECT_EQ(u->version(), v + 5);
  EXPECT_TRUE(u->loading_config());
}

}  // namespace
}  // namespace tavrin
