// The editor's checks over a configuration: which text fields are marked invalid and why. The
// editor window applies the marks to its controls; `tavrin-cli check` prints them.
#pragma once

#include <compare>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/command_records.hpp"

namespace tavrin {

// A text field of the editor.
enum class EditorField {
  configuration_name,
  command_name,
  warning,
  step_main,     // the main or JSON text of a step (`command`)
  step_timeout,  // the timeout of a "read_until" step (`attribute`)
  step_second,   // the second text of a "set" or "get" step (`attribute`)
  pattern,       // one pattern of a "regex" step
  display_name,  // a user-input field's display name
  column_title,
  column_attribute,
  column_width,
};

struct FieldRef {
  EditorField field = EditorField::configuration_name;
  std::size_t command = 0;  // position of the command in the file
  std::size_t item = 0;     // position of the step, user-input field or column in its command
  std::size_t pattern = 0;  // position of the pattern in its "regex" step
  auto operator<=>(const FieldRef&) const = default;
};

// The field as a person finds it in the editor: "configuration_name", "name", "warning",
// "steps[3].command", "steps[3].timeout", "steps[3].attribute", "steps[3].regex[0]",
// "user_input_fields[1].display_name", "columns[1].title", "columns[1].attribute",
// "columns[1].width" (positions from 0; the command is named separately).
std::string field_path(const FieldRef& ref);

// Texts the records cannot hold: a step's JSON text that does not parse (the record keeps the
// last value that parsed) and a width text that is not a number (the record keeps its width).
// Every field without an entry here is read from the records.
using EditorTexts = std::map<FieldRef, std::string>;

struct FieldMark {
  FieldRef ref;
  bool valid = true;
  std::string tip;  // empty when valid
};

struct ConfigValidation {
  // One final mark per checked field, in the order the checks visit them (a field covered by two
  // checks appears once, with the later check's outcome).
  std::vector<FieldMark> marks;
  // For each "set" step whose JSON text parses to an object: whether its second text is enabled.
  // Steps absent here keep their enabled state.
  std::map<FieldRef, bool> second_text_enabled;
  // False while any JSON text checked does not parse: the structure-changing controls are off.
  bool structure_controls_enabled = true;

  // The invalid marks only.
  std::vector<FieldMark> invalid() const;
  const FieldMark* find(const FieldRef& ref) const;
};

// The text the editor shows in a field right after it built its panels from these records:
// the editor fills its controls with it and the checks judge it, so a file is marked the same
// whether it is open in a window or checked by `tavrin-cli check`. A "read_until" timeout left
// empty shows "5" (what the worker waits); a value that is not text in the file (a numeric
// timeout, a numeric "set"/"get" attribute, a width) shows as its JSON text ("12").
std::string editor_field_text(const ConfigurationFile& config, const FieldRef& ref);

// The timeout a "read_until" step shows when its file gives none.
inline constexpr const char* kDefaultReadUntilTimeout = "5";

// A width text the editor can store: digits only, at most the widest column the unit list can
// make (a C int). nullopt for anything else; the checks say why.
std::optional<int> column_width_from_text(const std::string& text);

// Why the editor cannot show this configuration (a method, step action or justification outside
// its choice lists), or nullopt when it can. The editor refuses to open such a file and
// `tavrin-cli check` reports it with the same words.
std::optional<std::string> editor_refusal(const ConfigurationFile& config);

// The editor's choice lists.
const std::vector<std::string>& editor_methods();
const std::vector<std::string>& editor_telnet_actions();
const std::vector<std::string>& editor_vavorezi_actions();
const std::vector<std::string>& editor_justifications();

// The named groups of each pattern the checks have compiled (nullopt: it does not compile).
// One run of the checks keeps one; the editor keeps one as long as it lives, so a keystroke does
// not compile again every pattern of the command it re-checks.
class PatternCache {
 public:
  const std::optional<std::vector<std::string>>& groups(const std::string& pattern);
  std::size_t size() const { return cache_.size(); }

  // Patterns typed one keystroke at a time leave a compiled prefix each; past this many the
  // cache starts again rather than grow for as long as the editor stays open.
  static constexpr std::size_t kMaxPatterns = 4096;

 private:
  std::unordered_map<std::string, std::optional<std::vector<std::string>>> cache_;
};

// Runs the editor's fixed sequence of checks over the records and the current texts.
ConfigValidation validate_configuration(const ConfigurationFile& config,
                                        const EditorTexts& texts = {});

// The same sequence split as the editor runs it after an edit. Every check but the first looks
// only inside one command (a "put" step at its own command's user input, a column attribute at its
// own command's patterns, "get" and "disco" steps), so an edit inside a command changes the marks
// of that command alone, and an edit of the configuration name that name's mark alone.
//
// The configuration name's mark.
FieldMark validate_configuration_name(const ConfigurationFile& config,
                                      const EditorTexts& texts = {});
// The marks of the command at `command`, with its "set" steps' enabling; its
// structure_controls_enabled is false while a JSON text of this command does not parse (the
// editor's structure-changing controls are on only while that holds for no command).
ConfigValidation validate_command(const ConfigurationFile& config, std::size_t command,
                                  const EditorTexts& texts, PatternCache& patterns);

// The tool tips of the checks.
inline constexpr const char* kTipNotBlank = "Must not be blank";
inline constexpr const char* kTipNumber = "Must be a number";
inline constexpr const char* kTipUserInputName = "Must match an existing user input display name";
inline constexpr const char* kTipColumnAttribute = "Must match an existing column attribute";
inline constexpr const char* kTipUniqueDisplayName = "Must be a unique display name";
inline constexpr const char* kTipUniqueTitle = "Must be a unique title";
inline constexpr const char* kTipRegexGroup = "Must reference a regex capture group";
inline constexpr const char* kTipWidthZero = "Width of 0 will not be shown";
inline constexpr const char* kTipWidthTooLarge = "Must be at most 2147483647";
std::string json_tip();
std::string regex_tip();
std::string parameter_tip();

// The command file as the editor writes it: indent 4, members per record in the editor's order,
// non-ASCII as \u escapes, `line_end` between lines, no line end after the final brace.
std::string configuration_file_text(const ConfigurationFile& config, const std::string& line_end);

// The platform's line end ("\r\n" on Windows, "\n" elsewhere).
std::string platform_line_end();

}  // namespace tavrin
