// CSV export: header once, quoting, CR LF, the arrival time's CSV form, unwritable files.
#include <gtest/gtest.h>

#include "core/csv_writer.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;

// Every field, header included, is wrapped in double quotes, embedded quotes are doubled, and an
// embedded newline stays raw inside its quotes. Rows end in CR LF. Absent fields come out as empty
// quoted strings. serial_number comes from attributes, and the integer 42 is written as "42". The
// ISO 'T' becomes a space, and microseconds are kept only when nonzero.
TEST(CsvWriter, TwoExportsToOneFileWriteTheHeaderOnce) {
  TempDir dir;
  const fs::path file = dir.path() / "units.csv";
  const std::vector<std::string> columns = {"arrival_time", "ip_address",    "mac_address",
                                            "hostname",     "serial_number", "status"};
  UnitFields a;
  a.arrival_time = parse_iso8601("2024-05-17T13:05:09.123456");
  a.ip_address = "10.0.0.1";
  a.hostname = "say \"hi\", ok";
  a.attributes = {{"serial_number", 42}};
  UnitFields b;
  b.arrival_time = parse_iso8601("2024-05-17T13:05:10");
  b.mac_address = "00:60:9f:12:ab:cd";
  b.status = "line1\nline2";
  append_units_csv(file, columns, {make_unit(a)});
  // The null entry adds no row, and this second call finds the file non-empty, so it writes no
  // header.
  append_units_csv(file, columns, {make_unit(b), nullptr});
  EXPECT_EQ(
      read_text(file),
      "\"arrival_time\",\"ip_address\",\"mac_address\",\"hostname\",\"serial_number\","
      "\"status\"\r\n"
      "\"2024-05-17 13:05:09.123456\",\"10.0.0.1\",\"\",\"say \"\"hi\"\", ok\",\"42\",\"\"\r\n"
      "\"2024-05-17 13:05:10\",\"\",\"00:60:9f:12:ab:cd\",\"\",\"\",\"line1\nline2\"\r\n");
}

TEST(CsvWriter, ExistingContentIsKeptAndGetsNoHeader) {
  TempDir dir;
  const fs::path file = dir.path() / "old.csv";
  testing::write_text(file, "kept\r\n");
  // Only the row is appended: one column that make_unit() leaves empty, so the line is a bare pair
  // of quotes.
  append_units_csv(file, {"ip_address"}, {make_unit()});
  EXPECT_EQ(read_text(file), "kept\r\n\"\"\r\n");
}

TEST(CsvWriter, UnwritableTargetIsAPermissionError) {
  TempDir dir;
  // A directory as target and a path under missing directories both throw PermissionError, the
  // second even with no units to write.
  EXPECT_THROW(append_units_csv(dir.path(), {"ip_address"}, {make_unit()}), PermissionError);
  EXPECT_THROW(append_units_csv(dir.path() / "no" / "such" / "x.csv", {"ip_address"}, {}),
               PermissionError);
}

}  // namespace
}  // namespace tavrin
