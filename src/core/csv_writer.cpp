// CSV writing: always-quoted fields, CR LF rows, header only for a new (empty) file.
#include "core/csv_writer.hpp"
#include "core/utf8_path.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tavrin {
namespace fs = std::filesystem;

// Every field is quoted and each embedded quote doubled, so commas or line breaks inside a value
// stay in one field; e.g. fields {a"b, c} give "a""b","c" then CR LF. An empty vector yields just
// CR LF.
std::string csv_row(const std::vector<std::string>& fields) {
  std::string row;
  bool first = true;
  for (const auto& field : fields) {
    if (!first) row.push_back(',');
    first = false;
    row.push_back('"');
    for (char c : field) {
      if (c == '"') row.push_back('"');
      row.push_back(c);
    }
    row.push_back('"');
  }
  row.append("\r\n");
  return row;
}

void append_units_csv(const fs::path& path, const std::vector<std::string>& columns,
                      const std::vector<UnitPtr>& units) {
  // errno is read first, before any string work can change it; when it is 0, the message carries
  // no system reason.
  auto fail = [&](const char* what) {
    int err = errno;
    throw PermissionError(std::string(what) + " " + utf8_of(path) +
                          (err ? std::string(": ") + std::strerror(err) : std::string()));
  };
  // Cleared so a stale errno from earlier calls is not reported as the reason the open failed.
  errno = 0;
  // Binary mode: the rows carry their own CR LF on every platform.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) fail("Unable to open");

  // All rows are built in memory and then written with one write call.
  std::string text;
  std::error_code ec;
  // The size is read after the append-mode open, which creates a missing file, so a new file reads
  // 0 and gets the header; if the size cannot be read, no header is written.
  auto size = fs::file_size(path, ec);
  if (!ec && size == 0) text += csv_row(columns);
  for (const auto& unit : units) {
    // Null units are skipped and write no row.
    if (!unit) continue;
    std::vector<std::string> fields;
    fields.reserve(columns.size());
    for (const auto& column : columns) fields.push_back(unit->text_of(column));
    text += csv_row(fields);
  }
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Flushing before the check lets a failure of the buffered write show in the stream state.
  out.flush();
  if (!out) fail("Unable to write to");
}

}  // namespace tavrin
