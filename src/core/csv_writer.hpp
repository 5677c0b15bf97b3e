// Appending units to a CSV file (the unit list's "Export to CSV").
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/unit.hpp"

namespace tavrin {

// The file could not be opened or written (for example another program holds it open).
struct PermissionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Appends one row per unit to path (created when missing). When the file is empty, a header row
// of the attribute names comes first. Every field is double-quoted with embedded quotes doubled,
// rows end in CR LF; arrival_time is written as "2024-05-17 13:05:09.123456" (no fraction when
// it is zero), other values as the text the list shows, a missing attribute as empty.
// Throws PermissionError when the file cannot be opened or written.
void append_units_csv(const std::filesystem::path& path, const std::vector<std::string>& columns,
                      const std::vector<UnitPtr>& units);

// One CSV row (quoted fields, CR LF), exposed for the ping logs and tests.
std::string csv_row(const std::vector<std::string>& fields);

}  // namespace tavrin
