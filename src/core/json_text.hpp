// JSON text writers: the indented form of files we write (command files, the state file) and the
// single-line ", " / ": " form sent on the VAvorezi wire. Both escape non-ASCII as \u sequences
// and never throw on invalid UTF-8 (device text can be anything; bad bytes become U+FFFD).
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tavrin {

// Four-space indentation, non-ASCII written as \u escapes (surrogate pairs above U+FFFF).
std::string dump_indented(const nlohmann::ordered_json& j);

// One line, ", " between members and elements, ": " after keys, \u escapes, numbers formatted
// exactly as nlohmann formats them.
std::string dump_compact(const nlohmann::ordered_json& j);
// Appends the same text to out (lets callers build a line without extra copies).
void append_compact(std::string& out, const nlohmann::ordered_json& j);

// A value as a list cell or a form field shows it: a string without quotes, null as nothing,
// anything else in its one-line form.
std::string display_text(const nlohmann::ordered_json& j);

// Appends s as a quoted, escaped JSON string (ASCII only).
void append_json_string(std::string& out, const std::string& s);

}  // namespace tavrin
